// Families no screen calls yet: preferred folders, duplicates, operation
// records, the smart album and the media filter.
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/FileManagerRequest.h"
#include "network/Manager/files/NetworkFileManager.h"

using namespace filemanager;

namespace {

// The place list's newer command and the picture lists' unwrapping follow it.
constexpr int kAddressListV1Feature = 26;

// The default for the four request builders below. An operation passes its own texts only where
// the wording must differ, so a change here reaches each call that leaves the last argument out.
const DeviceTexts kPlain = DeviceText::plain(FailureForm::Short);
// Success text, failure text and failure form, in that order. Used by the folder list, the
// operation record queries and the two place queries; the person, memory and thing lists keep
// kPlain.
const DeviceTexts kListing{QStringLiteral("获取文件列表成功"), QStringLiteral("获取文件列表失败"),
                           FailureForm::Short};

// Builds a request for the file family without sending it; DeviceCall::start in the calling
// operation does that. The method argument names the device method, while the finer choice, such
// as "list" or "remove", travels as "cmd" inside params.
DeviceRequest fileV1(const char *method, const DeviceParams &params, const DeviceTexts &texts = kPlain) {
  return request(DevicePath::kFileV1, QString::fromUtf8(method), params, texts);
}

// The smart album counterpart of fileV1: same texts and same handling of method, but on the smart
// album path. Calling the wrong one of the two sends a valid-looking method name to the other
// path.
DeviceRequest smartKit(const char *method, const DeviceParams &params, const DeviceTexts &texts = kPlain) {
  return request(DevicePath::kSmartKitV1, QString::fromUtf8(method), params, texts);
}

// The lists below (folders, duplicates, records, places, persons, memories,
// things and their pictures) may be as long as the exchange allows.
DeviceRequest largeFileV1(const char *method, const DeviceParams &params, const DeviceTexts &texts = kPlain) {
  return DeviceCall::largeReply(fileV1(method, params, texts));
}

// Choose this builder over smartKit by the expected length of the reply, not by whether the
// command reads or writes: "status" and "get_img_cluster" read too, yet go through plain smartKit.
// A new command that returns a list belongs here.
DeviceRequest largeSmartKit(const char *method, const DeviceParams &params,
                            const DeviceTexts &texts = kPlain) {
  return DeviceCall::largeReply(smartKit(method, params, texts));
}

// True only when the feature table is still alive and holds an entry for code. An expired or never
// set handler counts as a missing feature, so callers fall back to the older command or reply
// shape instead of failing.
bool hasFeature(const std::weak_ptr<DRVProtocolManager> &handler, int code) {
  // The locked pointer keeps the table alive for the lookup on the next line; the manager itself
  // holds only a weak reference.
  const auto protocol = handler.lock();
  return protocol && protocol->systemFeatureConfig(code).has_value();
}

// A member of the reply's data; nothing when it is absent.
std::optional<QJsonValue> dataMember(const QJsonObject &reply, const QString &key) {
  // toObject() gives an empty object when "data" is missing, null or an array, so those replies
  // end in the undefined case below and need no check of their own.
  const QJsonValue value = reply.value(QStringLiteral("data")).toObject().value(key);
  // Only an absent key gives nothing. A key that is present with JSON null is returned as a null
  // value: {"data":{"page":null}} gives null, {"data":{}} gives nothing.
  if (value.isUndefined()) return std::nullopt;
  return value;
}

// "data", or with the feature the member key of it, decided at the reply.
DeviceDecoder<QJsonValue> unwrapWithFeature(std::weak_ptr<DRVProtocolManager> handler, const char *key) {
  // The lambda owns copies of the weak reference and of the key text, since it runs when the reply
  // arrives, after the calling operation has returned. It captures no manager pointer and does not
  // prolong the table's life.
  return [handler = std::move(handler), key = QString::fromUtf8(key)](const QJsonObject &reply) {
    // With the feature, {"data":{"list":[1,2]}} and key "list" give [1,2]; without it the same
    // reply gives the object {"list":[1,2]}. With the feature but no such member the decoder
    // returns nothing. If the table is gone by now, the whole data is given.
    return hasFeature(handler, kAddressListV1Feature) ? dataMember(reply, key) : DeviceCall::replyData(reply);
  };
}

// Turns both an absent and an empty list into an undefined value, which the parameters leave out.
// So no list and [] send the same request, without "dir", while ["/a"] is sent as it stands.
QJsonValue nonEmpty(const std::optional<QJsonArray> &list) {
  return list && !list->isEmpty() ? QJsonValue(*list) : QJsonValue(QJsonValue::Undefined);
}

}  // namespace

// ---- Preferred folders --------------------------------------------------------------

void NetworkFileManager::doFetcherPreferdirWithSource(const QJsonValue &source, const QJsonValue &ftype,
                                                      DataCompletion done) {
  // An undefined ftype or source drops its key, so the request then carries less than the full
  // filter. Unlike the add operation below, no default source is filled in here.
  DeviceCall::start(
      largeFileV1("typedir", DeviceParams().set("cmd", "list").set("ftype", ftype).set("source", source),
                  kListing),
      DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doAddPreferdirWithFtype(const QJsonValue &ftype, const QJsonValue &title,
                                                 const QJsonValue &source, const QJsonValue &description,
                                                 const QJsonValue &fid, DataCompletion done) {
  // Both undefined and JSON null count as no source and become "manual"; an empty string counts as
  // given and is sent. The other arguments have no default, so an undefined title, description or
  // fid simply leaves its key out. Note that description travels as "desc", and that "client" is a
  // fixed value.
  DeviceCall::start(fileV1("typedir", DeviceParams()
                                          .set("cmd", "add")
                                          .set("ftype", ftype)
                                          .set("title", title)
                                          .set("source", source.isUndefined() || source.isNull()
                                                             ? QJsonValue(QStringLiteral("manual"))
                                                             : source)
                                          .set("desc", description)
                                          .set("client", "mac")
                                          .set("fid", fid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doRemovePreferdirWithID(const QJsonValue &id, const QJsonValue &fid,
                                                 const QJsonValue &ftype, DataCompletion done) {
  // Both identifiers are passed on as given, and nothing here checks that at least one is present:
  // with id and fid undefined the request holds only "cmd" and "ftype".
  DeviceCall::start(
      fileV1("typedir",
             DeviceParams().set("cmd", "remove").set("ftype", ftype).set("fid", fid).set("id", id)),
      DeviceCall::replyData, std::move(done));
}

// ---- Duplicates ---------------------------------------------------------------------

void NetworkFileManager::doGetRedundantListWithPathArray(const std::optional<QJsonArray> &paths,
                                                         DataCompletion done) {
  // Leaving "dir" out rather than sending an empty array is the job of nonEmpty; passing paths
  // directly would make an empty list a different request from no list.
  DeviceCall::start(largeFileV1("redundant", DeviceParams().set("cmd", "list").set("dir", nonEmpty(paths))),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doGetRedundantInfoWithMD5Array(const QJsonValue &md5s,
                                                        const std::optional<QJsonArray> &paths,
                                                        DataCompletion done) {
  // Only the paths are filtered through nonEmpty. md5s is passed on unchanged, so an empty array
  // stays an empty array, and only an undefined value drops the key.
  DeviceCall::start(
      largeFileV1("redundant",
                  DeviceParams().set("cmd", "info").set("md5", md5s).set("dir", nonEmpty(paths))),
      DeviceCall::replyData, std::move(done));
}

// ---- Operation records --------------------------------------------------------------

void NetworkFileManager::doFetcherOperationDateWithCompletion(DataCompletion done) {
  // The operation record commands share one method and differ by "cmd": "date" takes no argument,
  // "group" takes a date, and "file" and "remove" take a tag.
  DeviceCall::start(largeFileV1("operation", DeviceParams().set("cmd", "date"), kListing),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherOperationGroupWithDate(const QJsonValue &date, DataCompletion done) {
  DeviceCall::start(largeFileV1("operation", DeviceParams().set("cmd", "group").set("date", date), kListing),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherOperationFileListWithTag(const QJsonValue &tag, qint64 page, qint64 num,
                                                           DeviceCompletion<OperationFilePage> done) {
  // Returns a page for any reply it is given, even one without "data"; page, pages and total are
  // then absent. Callers must therefore test those three and not take a delivered page as proof
  // that they exist. The decoder calls only static and free functions, so it needs no manager when
  // the reply arrives.
  auto decode = [](const QJsonObject &reply) -> std::optional<OperationFilePage> {
    OperationFilePage out;
    out.files = decodeFileListWithResult(reply.value(QStringLiteral("data")));
    out.page = dataMember(reply, QStringLiteral("page"));
    out.pages = dataMember(reply, QStringLiteral("pages"));
    out.total = dataMember(reply, QStringLiteral("total"));
    return out;
  };
  // page and num are plain integers and so are always sent, zero and negative values included; no
  // range is checked here.
  DeviceCall::start(
      largeFileV1("operation",
                  DeviceParams().set("cmd", "file").set("tag", tag).set("page", page).set("num", num),
                  kListing),
      decode, std::move(done));
}

void NetworkFileManager::doDeleteOperationRecordsWithTags(const QJsonValue &tags, DataCompletion done) {
  // Uses the same "tag" key as the file query above, but takes whatever JSON value the caller
  // hands over, so a list of tags goes under the singular name. The reply is expected to be short,
  // hence fileV1 and not largeFileV1.
  DeviceCall::start(fileV1("operation", DeviceParams().set("cmd", "remove").set("tag", tags),
                           {DeviceText::requestOk(), QStringLiteral("获取文件列表失败"), FailureForm::Short}),
                    DeviceCall::replyData, std::move(done));
}

// ---- Smart album: places, status, persons -------------------------------------------

void NetworkFileManager::doFetcherLocationFileListWithPage(const QJsonValue &page, qint64 num,
                                                           DataCompletion done) {
  // Here the feature is read once, when the request is built, because it selects the command. The
  // picture lists below ask at the reply instead, because there it selects how the data is read.
  // Without a live table the older "list" is sent.
  const char *cmd = hasFeature(m_protocolHandler, kAddressListV1Feature) ? "list_v1" : "list";
  DeviceCall::start(
      largeSmartKit("addr", DeviceParams().set("cmd", cmd).set("page", page).set("num", num), kListing),
      DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherFileListWithSw_lng(float swLng, float swLat, float neLng, float neLat,
                                                     const QJsonValue &page, qint64 num,
                                                     DataCompletion done) {
  // Widening to double is exact, so the device receives the float's own value and not the decimal
  // the caller wrote: 116.4f goes out as about 116.4000015. Between 64 and 128 degrees
  // neighbouring floats lie about 0.0000076 degrees apart, which limits how finely an area can be
  // given.
  DeviceCall::start(largeSmartKit("addr",
                                  DeviceParams()
                                      .set("cmd", "bounds")
                                      .set("sw_lng", double(swLng))
                                      .set("sw_lat", double(swLat))
                                      .set("ne_lng", double(neLng))
                                      .set("ne_lat", double(neLat))
                                      .set("page", page)
                                      .set("num", num),
                                  kListing),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherSmartKitStatusWithCompletion(DataCompletion done) {
  // Sends empty parameters, so unlike the other smart album operations here it has no "cmd".
  DeviceCall::start(smartKit("status", DeviceParams()), DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherPersonListIsShowHidden(qint64 showHidden, DataCompletion done) {
  // The value passes through single precision before it is stored as a double. 0 and 1 survive
  // unchanged; whole numbers above 16777216 may be rounded, for example 16777217 to 16777216.
  DeviceCall::start(
      largeSmartKit(
          "person",
          DeviceParams().set("cmd", "list").set("show_hidden", double(static_cast<float>(showHidden)))),
      DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doDeletePersonListWithCid(const QJsonValue &cid, DataCompletion done) {
  // "delete" goes with cid alone, whereas "remove" in doSetNotThePersonWithCID also carries a fid.
  // The two commands are distinct and must not be swapped.
  DeviceCall::start(smartKit("person", DeviceParams().set("cmd", "delete").set("cid", cid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherPersonPicListWithCID(const QJsonValue &cid, const QJsonValue &page,
                                                       const QJsonValue &num, DataCompletion done) {
  // The decoder gets its own copy of the weak reference at this point, so a later
  // setProtocolHandler does not affect a request already under way. The table's contents, though,
  // are read only at the reply. The member taken out is "list" here and "files" for things.
  DeviceCall::start(
      largeSmartKit("person",
                    DeviceParams().set("cmd", "images").set("cid", cid).set("page", page).set("num", num)),
      unwrapWithFeature(m_protocolHandler, "list"), std::move(done));
}

void NetworkFileManager::doFetcherPersonVideoWithCID(const QJsonValue &cid, DataCompletion done) {
  DeviceCall::start(largeSmartKit("person", DeviceParams().set("cmd", "video").set("cid", cid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherRenamePersonWithCID(const QJsonValue &cid, const QJsonValue &newName,
                                                      DataCompletion done) {
  DeviceCall::start(
      smartKit("person", DeviceParams().set("cmd", "rename").set("name", newName).set("cid", cid)),
      DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doChangePicsCidWithPicArray(const QJsonValue &pictures, const QJsonValue &srcCid,
                                                     const QJsonValue &dstCid, DataCompletion done) {
  // The source person travels as plain "cid" and only the target has a prefixed key, "dst_cid".
  // The picture list goes under "fid".
  DeviceCall::start(smartKit("person", DeviceParams()
                                           .set("cmd", "correct")
                                           .set("cid", srcCid)
                                           .set("dst_cid", dstCid)
                                           .set("fid", pictures)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doMergeSetPersonWithDSTCid(const QJsonValue &dstCid, const QJsonValue &srcCids,
                                                    DataCompletion done) {
  // Unlike "correct" above, merging names the two sides "dst" and "src", without "cid" in either
  // key.
  DeviceCall::start(
      smartKit("person", DeviceParams().set("cmd", "merge").set("dst", dstCid).set("src", srcCids)),
      DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doSetNotThePersonWithCID(const QJsonValue &cid, const QJsonValue &fid,
                                                  DataCompletion done) {
  DeviceCall::start(smartKit("person", DeviceParams().set("cmd", "remove").set("cid", cid).set("fid", fid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherSetPersonStateWithCID(const QJsonValue &cid, qint64 hidden,
                                                        DataCompletion done) {
  // The cast keeps the low 32 bits, so 0 and 1 pass unchanged but 4294967296 would arrive as 0.
  // Keep the argument within the 32-bit range.
  DeviceCall::start(
      smartKit("person",
               DeviceParams().set("cmd", "state").set("hidden", static_cast<qint32>(hidden)).set("cid", cid)),
      DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doOptPersonMinshowWithCount(qint64 count, DataCompletion done) {
  // Held as a value of its own because the temporary it is built from ends with this statement,
  // while the next line may still add to it.
  DeviceParams params = DeviceParams().set("cmd", "min_shown");
  // A count of 0 or below sends "min_shown" without "count", so the caller cannot pass 0 on as a
  // number: 3 gives "count" 3, while 0 and -1 both give the bare command.
  if (count > 0) params.set("count", count);
  DeviceCall::start(smartKit("person", params), DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doSetPersonCoverWithCid(const QJsonValue &cid, qint64 fid, DataCompletion done) {
  // "avatar" here sets the cover and sends a fid; the same command word on the "thing" method, in
  // getThingsAvatarListWithCID, fetches a list and sends only the cid.
  DeviceCall::start(smartKit("person", DeviceParams().set("cmd", "avatar").set("cid", cid).set("fid", fid)),
                    DeviceCall::replyData, std::move(done));
}

// ---- Smart album: memories and things -----------------------------------------------

void NetworkFileManager::doFetcherMemoryListWithCompletion(DataCompletion done) {
  DeviceCall::start(largeSmartKit("memory", DeviceParams().set("cmd", "list")), DeviceCall::replyData,
                    std::move(done));
}

void NetworkFileManager::doDeleteMemoryCid(const QJsonValue &cid, DataCompletion done) {
  DeviceCall::start(smartKit("memory", DeviceParams().set("cmd", "delete").set("cid", cid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doRenameMemoryCid(qint64 cid, const QJsonValue &name, DataCompletion done) {
  // cid is an integer here and is always sent, whereas doDeleteMemoryCid takes a JSON value whose
  // undefined form drops the key. Only name can be left out of this request.
  DeviceCall::start(smartKit("memory", DeviceParams().set("cmd", "rename").set("cid", cid).set("name", name)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherMemoryPicListWithMID(qint64 mid, DataCompletion done) {
  // The pictures of a memory are asked for by "mid", while deleting and renaming one use "cid".
  // There is no paging, so the whole list comes in a single reply, which is why the large form is
  // used.
  DeviceCall::start(largeSmartKit("memory", DeviceParams().set("cmd", "images").set("mid", mid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherThingsListIsAll(bool all, DataCompletion done) {
  DeviceCall::start(largeSmartKit("thing", DeviceParams().set("cmd", all ? "list_all" : "list")),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::getThingsAvatarListWithCID(const QJsonValue &cid, DataCompletion done) {
  // Goes through the large form because the reply is a list, although the command word is the
  // singular "avatar".
  DeviceCall::start(largeSmartKit("thing", DeviceParams().set("cmd", "avatar").set("cid", cid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherThingsPicListWithCID(const QJsonValue &cid, const QJsonValue &page,
                                                       const QJsonValue &num, DataCompletion done) {
  // Works like the person picture list, including the feature test at the reply, but unwraps
  // "files". With the feature a reply of {"data":{"files":[7]}} gives [7]; without it the caller
  // gets the object and must look inside it.
  DeviceCall::start(
      largeSmartKit("thing",
                    DeviceParams().set("cmd", "images").set("cid", cid).set("page", page).set("num", num)),
      unwrapWithFeature(m_protocolHandler, "files"), std::move(done));
}

void NetworkFileManager::doSetNotTheSceneWithCID(const QJsonValue &cid, const QJsonValue &fid,
                                                 DataCompletion done) {
  DeviceCall::start(smartKit("thing", DeviceParams().set("cmd", "remove").set("cid", cid).set("fid", fid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doFetcherImageClusterWithFid(qint64 fid, DataCompletion done) {
  // Looks up by picture, with fid always sent as a number. Its counterpart below does not take a
  // fid: it sends "mid" and "cid".
  DeviceCall::start(smartKit("thing", DeviceParams().set("cmd", "get_img_cluster").set("fid", fid)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkFileManager::doSetImageClusterWithMid(const QJsonValue &mid, const QJsonValue &cid,
                                                  DataCompletion done) {
  DeviceCall::start(
      smartKit("thing", DeviceParams().set("cmd", "set_img_cluster").set("mid", mid).set("cid", cid)),
      DeviceCall::replyData, std::move(done));
}

// ---- Media filter -------------------------------------------------------------------

void NetworkFileManager::doFetcherMediaFilterListWithType(const QJsonValue &type, DataCompletion done) {
  // Takes out "dir", the same key the update below writes. Data without that member makes the
  // decoder return nothing, while an empty list is returned as an empty list.
  auto decode = [](const QJsonObject &reply) { return dataMember(reply, QStringLiteral("dir")); };
  DeviceCall::start(largeFileV1("media_filter", DeviceParams().set("cmd", "regexp").set("type", type)),
                    decode, std::move(done));
}

void NetworkFileManager::doUpdateMediaFilterListWithType(const QJsonValue &type, const QJsonValue &dirs,
                                                         DataCompletion done) {
  // dirs does not go through nonEmpty, so an empty array is handed on as a value and is not
  // treated as absent; only an undefined value leaves "dir" out.
  DeviceCall::start(
      fileV1("media_filter", DeviceParams().set("cmd", "update_dir").set("type", type).set("dir", dirs)),
      DeviceCall::replyData, std::move(done));
}
