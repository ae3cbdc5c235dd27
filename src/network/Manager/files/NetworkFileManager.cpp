// The file manager's own parts: its error table, texts, decoders and the
// listing, search, tag and photo operations. File management, attributes and
// tasks are in NetworkFileManagerEdit.cpp; notes and fast folders in
// NetworkFileManagerApps.cpp.
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceText.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/FileManagerRequest.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

using namespace filemanager;

// Class-level names for the device paths; the operations below send to kFilePath, except the user
// list, which goes to kUserPath.
const QString NetworkFileManager::kFilePath = DevicePath::kFile;
const QString NetworkFileManager::kUserPath = DevicePath::kUser;
const QString NetworkFileManager::kTaskPath = DevicePath::kFileTaskV1;
const QString NetworkFileManager::kNotePath = DevicePath::kNoteV1;
const QString NetworkFileManager::kFastFolderPath = DevicePath::kFileV1;

// The handler is held weakly: doSearch has to lock it before use and falls back to the shared one
// when the lock fails.
NetworkFileManager::NetworkFileManager()
    : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}

// ---- Texts and helpers -------------------------------------------------------

const DeviceErrorTable &NetworkFileManager::errorTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The row for -40001 is the one that carries an effect besides its text, a token refresh.
  static const DeviceErrorTable kTable{
      QStringLiteral("file"),
      {
          {-40001, QStringLiteral("token失效正在刷新，稍候重试！"), DeviceErrorEffect::RefreshToken},
          {-40010, QStringLiteral("未检测到硬盘！")},
          {-40012, QStringLiteral("系统已休眠")},
          {-40013, QStringLiteral("打开数据库失败")},
          {-40014, QStringLiteral("数据库操作失败")},
          {-40020, QStringLiteral("未检测到新版本")},
          {-40000, QStringLiteral("请求失败")},
          {-42032, QStringLiteral("快捷文件夹已经存在")},
      },
      UnknownCodeText::MsgOrNothing,
      std::nullopt,  // no reply: no text
      std::nullopt,  // neither reply nor error: no text
  };
  return kTable;
}

std::optional<QString> NetworkFileManager::getErrorMsg(const std::optional<QJsonObject> &reply) {
  return errorTable().message(reply);
}

// Words a failure of the transport, where getErrorMsg words an error code found in a device reply.
QString NetworkFileManager::getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                                      const std::optional<QString> &description) {
  return DeviceFailureText::shortText(error, description);
}

// Cuts at the last slash and drops it: "/a/b.txt" gives "/a", "/a/b/" gives "/a/b", and "/a" gives
// the empty text, not "/". A path without a slash also gives the empty text.
QString NetworkFileManager::getDirPath(const QString &path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QStringLiteral("") : path.left(slash);
}

// The value for "show_hidden". From system version 5020801 on it is 1 whatever the user's setting
// says; below that, or with no user record, the stored setting decides.
int NetworkFileManager::hiddenFilesFlag() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (record && record->sysVerno() >= 5020801) return 1;
  return DRVUserDefault::getIsShowHiddenFile() ? 1 : 0;
}

// ---- Decoders ------------------------------------------------------------------

namespace {

using DeviceJson::int32Value;
using DeviceJson::integerValue;
using DeviceJson::textForm;
using DeviceJson::textValue;

// Data that is not an object, or has no "files" array, gives an empty array, so the callers' loops
// simply do not run.
QJsonArray filesOf(const QJsonValue &data) {
  const QJsonValue files = data.toObject().value(QStringLiteral("files"));
  return files.toArray();
}

// What both decoders derive from the type, name and size.
void fillDerived(FileAttributeInfo &info) {
  // Reads fileLength, fileType and fileName, so a decoder must fill those three before calling
  // fillDerived; a later change to them is not carried over.
  info.fileSize = FileUtils::getFileSizeFormat(info.fileLength);
  // An absent type compares unequal to "enc" and so counts as not encrypted.
  info.fileEncrypt = info.fileType == QStringLiteral("enc") ? 1 : 0;
  info.fileIcon =
      FileUtils::getFileIcon(info.fileType.value_or(QString()), info.fileName.value_or(QString()));
}

// Builds the record of an entry in a "files" list. Unlike arrayRecord it fills updateTime, but it
// leaves sid, chtime and fid at 0, so code that needs the device's file identifier cannot take it
// from these records.
FileAttributeInfoPtr listRecord(const QJsonObject &entry) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = textValue(entry.value(QStringLiteral("name")));
  info->fullName = textValue(entry.value(QStringLiteral("path")));
  info->fileType = textValue(entry.value(QStringLiteral("type")));
  info->fileLength = integerValue(entry.value(QStringLiteral("size")));
  info->star = integerValue(entry.value(QStringLiteral("star")));
  fillDerived(*info);
  // Times are read whole: a 32-bit cut would turn dates after 2038 negative.
  info->fileTime = integerValue(entry.value(QStringLiteral("time")));
  info->photoTime = integerValue(entry.value(QStringLiteral("cttime")));
  // Derived from fileTime, so it must stay after the line that reads "time".
  info->updateTime = DateText::of(info->fileTime);
  info->uid = textForm(entry.value(QStringLiteral("uid")));
  info->gid = textForm(entry.value(QStringLiteral("gid")));
  info->perm = textValue(entry.value(QStringLiteral("perm")));
  return info;
}

// Builds the record of an entry in a bare array. It also reads "sid", "chtime" and "id" (into
// fid), but leaves updateTime absent, so a view that needs a date text has to derive it from
// fileTime.
FileAttributeInfoPtr arrayRecord(const QJsonObject &entry) {
  auto info = std::make_shared<FileAttributeInfo>();
  if (entry.contains(QStringLiteral("sid"))) info->sid = integerValue(entry.value(QStringLiteral("sid")));
  info->fileName = textValue(entry.value(QStringLiteral("name")));
  info->fileType = textValue(entry.value(QStringLiteral("type")));
  info->fullName = textValue(entry.value(QStringLiteral("path")));
  info->fileLength = integerValue(entry.value(QStringLiteral("size")));
  fillDerived(*info);
  info->fileTime = integerValue(entry.value(QStringLiteral("time")));
  info->photoTime = integerValue(entry.value(QStringLiteral("cttime")));
  info->chtime = integerValue(entry.value(QStringLiteral("chtime")));
  info->star = int32Value(entry.value(QStringLiteral("star")));
  info->uid = textForm(entry.value(QStringLiteral("uid")));
  info->gid = textForm(entry.value(QStringLiteral("gid")));
  info->perm = textValue(entry.value(QStringLiteral("perm")));
  info->fid = integerValue(entry.value(QStringLiteral("id")));
  return info;
}

}  // namespace

// Expects the reply's "data" object and looks for "files" inside it. The result has one record per
// array element, in the device's order; an element that is not an object is read as an empty one,
// not skipped.
FileRecords NetworkFileManager::decodeFileListWithResult(const QJsonValue &data) {
  FileRecords records;
  for (const QJsonValue &entry : filesOf(data)) records.append(listRecord(entry.toObject()));
  return records;
}

// Expects the array itself, not an object around it; passing a "data" object that holds "files"
// would give an empty list.
FileRecords NetworkFileManager::decodeFileListWithFileArray(const QJsonValue &entries) {
  FileRecords records;
  for (const QJsonValue &entry : entries.toArray()) records.append(arrayRecord(entry.toObject()));
  return records;
}

// A missing name becomes an empty text instead of being skipped, so the names keep the positions
// of the device's entries.
QStringList NetworkFileManager::decodeFileNameListWithResult(const QJsonValue &data) {
  QStringList names;
  for (const QJsonValue &entry : filesOf(data))
    names.append(textValue(entry.toObject().value(QStringLiteral("name"))).value_or(QString()));
  return names;
}

QList<TagInfo> NetworkFileManager::decodeTagList(const QJsonValue &entries) {
  QList<TagInfo> tags;
  for (const QJsonValue &entry : entries.toArray()) {
    const QJsonObject tag = entry.toObject();
    // Filled by position: the values must stay in the order in which TagInfo declares its fields
    // (id, uid, name, color). Swapping two of the numbers would still compile.
    tags.append({integerValue(tag.value(QStringLiteral("id"))),
                 integerValue(tag.value(QStringLiteral("uid"))), textValue(tag.value(QStringLiteral("name"))),
                 integerValue(tag.value(QStringLiteral("color")))});
  }
  return tags;
}

// ---- Result shapes of the file manager -------------------------------------------

namespace filemanager {

// A reply without files gives an empty list, not std::nullopt; the optional is there to give the
// function the shape of the decoders handed to DeviceCall::start.
std::optional<FileRecords> records(const QJsonObject &reply) {
  return NetworkFileManager::decodeFileListWithResult(reply.value(QStringLiteral("data")));
}

// Like records, this gives a result even when "data" is missing; the page then has no files.
std::optional<FilePage> page(const QJsonObject &reply) {
  const QJsonObject data = DeviceJson::objectMember(reply, QStringLiteral("data"));
  FilePage result;
  result.files = NetworkFileManager::decodeFileListWithResult(data);
  // The two members are set when the device sent them and keep their FilePage defaults otherwise.
  // They are passed on as raw JSON values, with no conversion to a number.
  if (data.contains(QStringLiteral("page"))) result.page = data.value(QStringLiteral("page"));
  if (data.contains(QStringLiteral("pages"))) result.pages = data.value(QStringLiteral("pages"));
  return result;
}

// Null pointers are skipped as well, so the result can be shorter than files, and an index into it
// need not match an index into files.
QJsonArray pathList(const FileRecords &files) {
  QJsonArray paths;
  for (const FileAttributeInfoPtr &file : files) {
    // A record without a path names nothing on the device; it is left out
    // rather than sent as null.
    if (file && file->fullName) paths.append(*file->fullName);
  }
  return paths;
}

QJsonArray everyArea() {
  return QJsonArray{0, 1, 2, 3};
}

// Read from the settings on each call, so a changed sort order takes effect with the next request.
QString sortOrder() {
  return DRVUserDefault::getLastSortParam();
}

// Binds the file manager's error table to the request, so operations that build their requests
// here word the device's error codes alike.
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts) {
  return DeviceCall::request(path, method, std::move(params), std::move(texts),
                             NetworkFileManager::errorTable());
}

}  // namespace filemanager

// ---- Folder and category listings -----------------------------------------------------

namespace {

// The three list texts share their wording and differ in the FailureForm alone, which selects how
// a failure is described. An operation picks one of them by the form its callers expect.
const DeviceTexts kListTimeout{QStringLiteral("获取文件列表成功"), QStringLiteral("获取文件列表失败"),
                               FailureForm::Timeout};
const DeviceTexts kListShort{QStringLiteral("获取文件列表成功"), QStringLiteral("获取文件列表失败"),
                             FailureForm::Short};
const DeviceTexts kListFull{QStringLiteral("获取文件列表成功"), QStringLiteral("获取文件列表失败"),
                            FailureForm::Full};

// Every operation below answers with a list (of files, users, tags, months,
// places): its reply may be as long as the exchange allows.
DeviceRequest listing(const QString &path, const QString &method, const DeviceParams &params,
                      const DeviceTexts &texts) {
  // Goes through filemanager::request, so the error table is attached before the reply limit is
  // raised.
  return DeviceCall::largeReply(request(path, method, params, texts));
}

// The file types that stand for "documents" as a group. Both doFetcherFileListWithFileType and
// doFetcherDocumentListWithType expand to this list, so a type added here reaches both.
QJsonArray documentCategories() {
  return QJsonArray{QStringLiteral("txt"), QStringLiteral("doc"), QStringLiteral("xls"),
                    QStringLiteral("ppt"), QStringLiteral("pdf")};
}

}  // namespace

void NetworkFileManager::doFetcherFileListWithPathArray(const QStringList &paths, qint64 page, qint64 num,
                                                        PageCompletion done) {
  // Same listing with the stored sort key; the five-argument overload does the work.
  doFetcherFileListWithPathArray(paths, page, num, sortOrder(), std::move(done));
}

void NetworkFileManager::doFetcherFileListWithPathArray(const QStringList &paths, qint64 page, qint64 num,
                                                        const QString &order, PageCompletion done) {
  // The user record may be null; the log then shows version 0.
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  LogHelpers::write(QStringLiteral("sys: %1 m3: %2")
                        .arg(record ? record->sysVerno() : 0)
                        .arg(DRVGlobalInfo::getM3() ? 1 : 0));
  const DeviceParams params = DeviceParams()
                                  .set("path", paths)
                                  .set("order", order)
                                  .set("ftype", "all")
                                  .set("page", page)
                                  .set("num", num)
                                  .set("show_hidden", hiddenFilesFlag());
  // The function needs its namespace here because the parameter named page hides it; the other
  // operations with such a parameter do the same.
  DeviceCall::start(listing(kFilePath, "list", params, kListTimeout), filemanager::page, std::move(done));
}

// Lists one folder and hands over the records alone, so the caller does not learn the page count.
// classify is wrapped in an array: "pic" is sent as ["pic"].
void NetworkFileManager::doFetcherFileListWithPath(const QString &path, const QJsonValue &classify,
                                                   const QJsonValue &page, const QJsonValue &num,
                                                   RecordsCompletion done) {
  // This one listing sends the setting alone, whatever the firmware.
  const DeviceParams params = DeviceParams()
                                  .set("path", path)
                                  .set("show_hidden", DRVUserDefault::getIsShowHiddenFile() ? 1 : 0)
                                  .set("order", sortOrder())
                                  .set("ftype", QJsonArray{classify})
                                  .set("num", num)
                                  .set("page", page);
  DeviceCall::start(listing(kFilePath, "list", params, kListShort), records, std::move(done));
}

// Asks for the folders' contents in one reply: no page is sent and num is set to ten million
// instead. classify goes out as given, without the array that the single-path listing puts around
// it.
void NetworkFileManager::doFetcherFileListWithPathArray(const QStringList &paths, const QJsonValue &classify,
                                                        RecordsCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("path", paths)
                                  .set("show_hidden", hiddenFilesFlag())
                                  .set("order", sortOrder())
                                  .set("ftype", classify)
                                  .set("num", 10000000);
  DeviceCall::start(listing(kFilePath, "list", params, kListShort), records, std::move(done));
}

// Chooses the device method and its limits by type. "-1" asks "recent" for 200 entries of type
// "all" and ignores num. The BT seed category asks "listdb" for up to 1000000 entries from all
// four areas, without a path. Other types ask "listdb" with the caller's num and path.
void NetworkFileManager::doFetcherFileListWithFileType(const QString &type, const QString &path, qint64 page,
                                                       qint64 num, PageCompletion done) {
  const bool btSeeds = type == FileUtils::kBtSeedCategory;
  QString kind = type;
  QString method = QStringLiteral("listdb");
  DeviceParams params;
  if (type == QStringLiteral("-1")) {
    method = QStringLiteral("recent");
    params.set("num", 200);
    kind = QStringLiteral("all");
  } else if (btSeeds) {
    params.set("area", everyArea()).set("num", 1000000);
  } else {
    params.set("num", num);
  }
  // Pictures are ordered by creation time, newest first, whatever sort order the user has stored.
  // The test uses kind, not type, because "-1" has become "all" by now.
  params.set("order", kind == QStringLiteral("pic") ? QStringLiteral("cttime_desc") : sortOrder());
  if (kind == QStringLiteral("doc"))
    params.set("ftype", documentCategories());
  else
    params.set("ftype", kind);
  // BT seeds are looked up by area, so the caller's path is not sent for them.
  if (!btSeeds) params.set("path", path);
  params.set("show_hidden", hiddenFilesFlag()).set("page", page);
  DeviceCall::start(listing(kFilePath, method, params, kListFull), filemanager::page, std::move(done));
}

// "ftype" is an array in both cases: "all" becomes the five document types, and a single type such
// as "pdf" becomes ["pdf"].
void NetworkFileManager::doFetcherDocumentListWithType(const QString &type, const QString &path, qint64 page,
                                                       qint64 num, PageCompletion done) {
  const DeviceParams params =
      DeviceParams()
          .set("num", num)
          .set("order", sortOrder())
          .set("ftype", type == QStringLiteral("all") ? documentCategories() : QJsonArray{type})
          .set("path", path)
          .set("page", page)
          .set("show_hidden", hiddenFilesFlag());
  DeviceCall::start(listing(kFilePath, "listdb", params, kListFull), filemanager::page, std::move(done));
}

// The unnamed count is ignored and 200 entries are asked for per page. Neither the sort order nor
// the hidden-files flag is sent. page goes through integerValue, so a number or a numeric text
// serves.
void NetworkFileManager::doFetcherRecentlyFileListWithPage(const QJsonValue &page, qint64,
                                                           PageCompletion done) {
  const DeviceParams params = DeviceParams().set("num", 200).set("page", DeviceJson::integerValue(page));
  DeviceCall::start(listing(kFilePath, "recent", params, kListFull), filemanager::page, std::move(done));
}

// Delivers whole records in a FilePage, not bare names; a caller takes the names from them. No
// page or num is sent, which leaves the amount to the device.
void NetworkFileManager::doFetcherFileNameListWithPath(const QString &path, const QJsonValue &classify,
                                                       PageCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("path", path)
                                  .set("order", sortOrder())
                                  .set("ftype", classify)
                                  .set("show_hidden", hiddenFilesFlag());
  DeviceCall::start(listing(kFilePath, "list", params, kListTimeout), filemanager::page, std::move(done));
}

// Selects by area and not by path. The categories are sent as given: "doc" stays "doc" here and is
// not expanded to the five document types, so a caller who wants them has to list them. areas is
// passed on as the optional it is.
void NetworkFileManager::doFetcherFileClassifyWithPathArray(const std::optional<QJsonArray> &areas,
                                                            qint64 page, qint64 num,
                                                            const QStringList &categories,
                                                            PageCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("area", areas)
                                  .set("order", sortOrder())
                                  .set("ftype", categories)
                                  .set("page", page)
                                  .set("num", num)
                                  .set("show_hidden", hiddenFilesFlag());
  DeviceCall::start(listing(kFilePath, "listdb", params, kListFull), filemanager::page, std::move(done));
}

// The type "dir" limits the listing to folders. No order, page or num is sent.
void NetworkFileManager::doFetcherDirectoryListWithPath(const QString &path, RecordsCompletion done) {
  const DeviceParams params =
      DeviceParams().set("path", path).set("show_hidden", hiddenFilesFlag()).set("ftype", "dir");
  DeviceCall::start(listing(kFilePath, "list", params, kListFull), records, std::move(done));
}

// ---- Search ------------------------------------------------------------------------

void NetworkFileManager::doSearch(qint64 kind, const QJsonValue &classify, const QJsonValue &page,
                                  const std::optional<QString> &path, const QString &keyword,
                                  PageCompletion done) {
  // The private and public spaces are searched in the device's file database;
  // anything else (USB disks, no path at all) by walking the folders.
  QString method = QStringLiteral("search");
  if (path) {
    // The choice rests on the display text, not on the raw path: it must begin with the words for
    // "my space" or "public space". If getTextWith words these spaces differently, searches in
    // them change to the folder walk.
    const QString display = FileUtils::getTextWith(*path, false);
    if (display.startsWith(QStringLiteral("我的空间")) || display.startsWith(QStringLiteral("公共空间")))
      method = QStringLiteral("searchdb");
  }
  // The default folders come from the manager's protocol (the shared one when
  // the manager's has gone).
  std::shared_ptr<const NetworkProtocol> protocol = m_protocolHandler.lock();
  // The local shared pointer keeps the protocol alive while the default folder is read from it
  // below.
  if (!protocol) protocol = DRVProtocolManager::getProtocolManagerHandler();
  DeviceParams params;
  // Kind 1 falls back to the public folder and other kinds to the user's root folder when the
  // caller gives no path. Kind 11 sends no path at all, even when one is given, though that path
  // has still chosen the method above.
  if (kind == 1)
    params.set("path", path ? *path : protocol->getPublicPath());
  else if (kind != 11)
    params.set("path",
               path ? *path : protocol->getRootPathWithUserInfo(DRVGlobalInfo::getGlobalUserInfo().get()));
  // The number of hits per page is fixed at 200, so a caller reaches further hits through page.
  params.set("order", sortOrder())
      .set("ftype", classify)
      .set("pattern", keyword)
      .set("num", 200)
      .set("page", DeviceJson::integerValue(page));
  DeviceCall::start(listing(kFilePath, method, params, kListFull), filemanager::page, std::move(done));
}

// ---- Users and tags -----------------------------------------------------------------

void NetworkFileManager::doFetcherUsersWithCompletion(DeviceCompletion<QList<ShareUserInfo>> done) {
  // Users sit one level down, in "users" inside "data". A reply without them gives an empty list,
  // not a missing result, and an entry without a uid or name is kept.
  auto decode = [](const QJsonObject &reply) -> std::optional<QList<ShareUserInfo>> {
    QList<ShareUserInfo> users;
    const QJsonObject data = DeviceJson::objectMember(reply, QStringLiteral("data"));
    for (const QJsonValue &entry : data.value(QStringLiteral("users")).toArray()) {
      const QJsonObject user = entry.toObject();
      users.append(
          {textValue(user.value(QStringLiteral("uid"))), textValue(user.value(QStringLiteral("username")))});
    }
    return users;
  };
  DeviceCall::start(listing(kUserPath, "list", DeviceParams().set("type", "all"),
                            {QStringLiteral("获取用户列表成功"), QStringLiteral("获取用户列表失败")}),
                    decode, std::move(done));
}

void NetworkFileManager::doFetcherTagListWithCompletion(DeviceCompletion<QList<TagInfo>> done) {
  // For tags, "data" is the array itself, so it goes to decodeTagList without a further lookup.
  auto decode = [](const QJsonObject &reply) -> std::optional<QList<TagInfo>> {
    return decodeTagList(reply.value(QStringLiteral("data")));
  };
  DeviceCall::start(listing(kFilePath, "tags", DeviceParams().set("cmd", "list"),
                            {QStringLiteral("获取标签列表成功"), QStringLiteral("获取标签列表失败")}),
                    decode, std::move(done));
}

void NetworkFileManager::doFetcherFileListWithTagID(qint64 tagId, RecordsCompletion done) {
  // The method is "tag" with the command "files", while the tag list above uses "tags" with
  // "list". The files come back in the usual "data" and "files" shape, which is why records can
  // decode them.
  DeviceCall::start(listing(kFilePath, "tag", DeviceParams().set("cmd", "files").set("id", tagId), kListFull),
                    records, std::move(done));
}

// ---- Photos -------------------------------------------------------------------------

namespace {

const DeviceTexts kPlainFull = DeviceText::plain(FailureForm::Full);

}  // namespace

void NetworkFileManager::doFetcherPhotoTimeAxisWithCompletion(DeviceCompletion<QJsonArray> done) {
  // Flattens the groups into one array in the device's order: [{"months": [a, b]}, {"months":
  // [c]}] becomes [a, b, c]. Other members of a group are dropped, so whatever a caller needs must
  // be in the month values themselves.
  auto decode = [](const QJsonObject &reply) -> std::optional<QJsonArray> {
    QJsonArray months;
    for (const QJsonValue &entry : reply.value(QStringLiteral("data")).toArray()) {
      for (const QJsonValue &month : entry.toObject().value(QStringLiteral("months")).toArray())
        months.append(month);
    }
    return months;
  };
  DeviceCall::start(listing(kFilePath, "timeline", DeviceParams().set("ftype", "pic"), kPlainFull), decode,
                    std::move(done));
}

// Lists one month's pictures, newest first. No page is sent, so num has to be large enough for
// what the caller wants to show. The month may come as a number or a numeric text, such as a value
// taken from the time axis.
void NetworkFileManager::doFetcherPhotoWithMonth(const QJsonValue &month, qint64 num, PageCompletion done) {
  const DeviceParams params = DeviceParams()
                                  .set("order", "cttime_desc")
                                  .set("ftype", "pic")
                                  .set("num", num)
                                  .set("month", static_cast<double>(DeviceJson::integerValue(month)));
  DeviceRequest r = listing(kFilePath, "listdb", params, kListFull);
  // A field of the request, not a parameter sent to the device, so it is set after listing has
  // built the request and before the request is moved into start.
  r.blocking = true;
  DeviceCall::start(std::move(r), filemanager::page, std::move(done));
}

// Hands over "data" as raw JSON; the caller has to know its layout.
void NetworkFileManager::doFetcherPhotoCitylistWithCompletion(DataCompletion done) {
  auto decode = [](const QJsonObject &reply) -> std::optional<QJsonValue> {
    const QJsonValue data = reply.value(QStringLiteral("data"));
    // Unlike the list decoders above, this one gives no result when "data" is missing or null. An
    // empty array is still a value and is passed on.
    if (data.isUndefined() || data.isNull()) return std::nullopt;
    return data;
  };
  DeviceCall::start(listing(kFilePath, "locations", DeviceParams().set("type", "city"),
                            {QStringLiteral("城市列表为空"), DeviceText::requestFailed(), FailureForm::Full}),
                    decode, std::move(done));
}

// Uses the method "location", not the "locations" of the city list. The city value is sent
// unchanged, so it must be in the form the device expects. As with the month listing, no page is
// sent and num alone limits the reply.
void NetworkFileManager::doFetcherPhotoWithCity(const QJsonValue &city, qint64 num, PageCompletion done) {
  const DeviceParams params = DeviceParams().set("type", "city").set("location", city).set("num", num);
  DeviceRequest r = listing(kFilePath, "location", params, kListFull);
  r.blocking = true;
  DeviceCall::start(std::move(r), filemanager::page, std::move(done));
}
