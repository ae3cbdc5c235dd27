// The file manager's further families (preferred folders, duplicates,
// operation records, smart album, media filter) against the fake device, one
// table row per operation: the exact request, what it passes from a scripted
// reply with or without the device's "sk_addr_list_v1" feature, and its
// failure texts.
#include "DeviceTestKit.h"

#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/NetworkFileManager.h"

// The operation-record page as JSON, for the shared completion sink.
inline QJsonValue toJson(const OperationFilePage &page) {
  // The sink calls toJson() on a template argument, so an overload declared after the kit is found
  // through the namespace of its argument's type alone. That is why this one stands outside the
  // unnamed namespace below, where the lookup would miss it.
  QJsonObject out{{"files", devicetest::toJson(page.files)}};
  // The counters are written when they are set, so a row can tell "not in the reply" from zero: a
  // reply with just "page":1 gives {"files":[],"page":1}, without "pages" or "total".
  if (page.page) out.insert("page", *page.page);
  if (page.pages) out.insert("pages", *page.pages);
  if (page.total) out.insert("total", *page.total);
  return out;
}

using namespace devicetest;
using Sink = DeviceCapture::Sink;
using testkit::Reply;

namespace {

// The arguments are pasted after "m.", so a row writes a bare method call and names the completion
// "done". Passing the Sink itself lets one macro serve operations of different result types, as it
// converts to the completion each method asks for.
#define CALL(...) [](NetworkFileManager &m, Sink done) { m.__VA_ARGS__; }

// Passed for an argument the caller leaves out. The rows expect no key for it in "params", except
// that a missing source is sent as "manual" when a preferred folder is added.
const QJsonValue kNone(QJsonValue::Undefined);

// "list" and "files" hold different items so that the result shows which one was unwrapped: with
// the feature on, person pictures give ["p"] and thing pictures give ["f"]; with it off, both give
// the whole "data" object.
constexpr const char *kPictures = R"({"result":true,"data":{"list":["p"],"files":["f"]}})";
constexpr const char *kPicturesData = R"({"list":["p"],"files":["f"]})";

// The table goes to the protocol manager's handler, not to the file manager under test, so it can
// outlast a test. With false the table is built from an empty list, which is how the fixtures put
// the state back.
void setAddressListFeature(bool on) {
  QJsonArray features;
  if (on)
    features.append(QJsonObject{
        {"name", "app_album"}, {"enable", true}, {"conf", QJsonObject{{"sk_addr_list_v1", true}}}});
  DRVProtocolManager::getProtocolManagerHandler()->setSystemFeatureDic(
      DRVProtocolManager::featureTableFromList(features));
}

struct OpCase {
  const char *name;
  std::function<void(NetworkFileManager &, Sink)> call;
  // The feature shows up in two ways: for places it changes the request (cmd "list_v1" instead of
  // "list"), for person and thing pictures it leaves the request alone and changes what is taken
  // from the reply.
  bool feature;  // the device reports "sk_addr_list_v1"
  const char *path;
  // This is the "method" key inside the JSON body; the HTTP method is POST for every row.
  const char *method;
  const char *params;  // the exact "params" object
  const char *reply;   // a successful reply
  const char *result;  // what the completion receives (nullptr: nothing)
  const char *success;
  // The text expected when the device answers with a bad HTTP status. An expired session and a
  // time-out have texts of their own, which do not depend on the row.
  const char *failureWord;
  // Makes a failing test show the row's name; without it GoogleTest would print the struct as raw
  // bytes.
  friend void PrintTo(const OpCase &c, std::ostream *os) { *os << c.name; }
};

// Many operations share a path, so the path alone does not identify one: "method" and the "cmd"
// inside "params" do.
constexpr const char *kFile = "/drvapi/v1/file";
constexpr const char *kKit = "/drvapi/v1/smartkit";
constexpr const char *kOk = "请求成功";
constexpr const char *kFailed = "请求失败";
constexpr const char *kListOk = "获取文件列表成功";
constexpr const char *kListFailed = "获取文件列表失败";

const OpCase kOps[] = {
    // ---- Preferred folders, duplicates, operation records ----
    {"PreferredFolders", CALL(doFetcherPreferdirWithSource(QJsonValue("auto"), QJsonValue("pic"), done)),
     false, kFile, "typedir", R"({"cmd":"list","ftype":"pic","source":"auto"})", kDataReply, kData, kListOk,
     kListFailed},
    {"AddPreferredFolderWithoutSourceIsManual",
     CALL(doAddPreferdirWithFtype(QJsonValue("pic"), kNone, kNone, kNone, QJsonValue(77), done)), false,
     kFile, "typedir", R"({"cmd":"add","ftype":"pic","source":"manual","client":"mac","fid":77})", kDataReply,
     kData, kOk, kFailed},
    {"AddPreferredFolder",
     CALL(doAddPreferdirWithFtype(QJsonValue("pic"), QJsonValue("t"), QJsonValue("auto"), QJsonValue("d"),
                                  QJsonValue(77), done)),
     false, kFile, "typedir",
     R"({"cmd":"add","ftype":"pic","title":"t","source":"auto","desc":"d","client":"mac","fid":77})",
     kDataReply, kData, kOk, kFailed},
    {"RemovePreferredFolderById",
     CALL(doRemovePreferdirWithID(QJsonValue(3), kNone, QJsonValue("pic"), done)), false, kFile, "typedir",
     R"({"cmd":"remove","ftype":"pic","id":3})", kDataReply, kData, kOk, kFailed},
    {"DuplicatesWithoutFolders", CALL(doGetRedundantListWithPathArray(QJsonArray{}, done)), false, kFile,
     "redundant", R"({"cmd":"list"})", kDataReply, kData, kOk, kFailed},
    {"DuplicatesInFolders", CALL(doGetRedundantListWithPathArray(QJsonArray{"/a"}, done)), false, kFile,
     "redundant", R"({"cmd":"list","dir":["/a"]})", kDataReply, kData, kOk, kFailed},
    {"DuplicateDetails", CALL(doGetRedundantInfoWithMD5Array(QJsonArray{"m1"}, std::nullopt, done)), false,
     kFile, "redundant", R"({"cmd":"info","md5":["m1"]})", kDataReply, kData, kOk, kFailed},
    {"OperationDates", CALL(doFetcherOperationDateWithCompletion(done)), false, kFile, "operation",
     R"({"cmd":"date"})", kDataReply, kData, kListOk, kListFailed},
    {"OperationGroups", CALL(doFetcherOperationGroupWithDate(QJsonValue("2024-01-02"), done)), false, kFile,
     "operation", R"({"cmd":"group","date":"2024-01-02"})", kDataReply, kData, kListOk, kListFailed},
    {"OperationFiles", CALL(doFetcherOperationFileListWithTag(QJsonValue("g1"), 1, 30, done)), false, kFile,
     "operation", R"({"cmd":"file","tag":"g1","page":1,"num":30})",
     R"({"result":true,"data":{"files":[{"path":"/a"}],"page":1,"pages":2,"total":31}})",
     R"({"files":[{"path":"/a","sid":0,"fid":0}],"page":1,"pages":2,"total":31})", kListOk, kListFailed},
    {"OperationFilesWithoutFiles", CALL(doFetcherOperationFileListWithTag(QJsonValue("g1"), 1, 30, done)),
     false, kFile, "operation", R"({"cmd":"file","tag":"g1","page":1,"num":30})",
     R"({"result":true,"data":{"page":1}})", R"({"files":[],"page":1})", kListOk, kListFailed},
    {"RemoveOperationRecords", CALL(doDeleteOperationRecordsWithTags(QJsonValue(QJsonArray{"g1"}), done)),
     false, kFile, "operation", R"({"cmd":"remove","tag":["g1"]})", kDataReply, kData, kOk, kListFailed},
    // ---- Places, status, persons ----
    {"PlacesWithFeature", CALL(doFetcherLocationFileListWithPage(QJsonValue(0), 20, done)), true, kKit,
     "addr", R"({"cmd":"list_v1","page":0,"num":20})", kDataReply, kData, kListOk, kListFailed},
    {"PlacesWithoutFeature", CALL(doFetcherLocationFileListWithPage(QJsonValue(0), 20, done)), false, kKit,
     "addr", R"({"cmd":"list","page":0,"num":20})", kDataReply, kData, kListOk, kListFailed},
    {"PlacesInArea",
     CALL(doFetcherFileListWithSw_lng(120.5f, 30.25f, 121.0f, 31.0f, QJsonValue(0), 20, done)), false, kKit,
     "addr",
     R"({"cmd":"bounds","sw_lng":120.5,"sw_lat":30.25,"ne_lng":121.0,"ne_lat":31.0,"page":0,"num":20})",
     kDataReply, kData, kListOk, kListFailed},
    {"AlbumStatusSendsEmptyParams", CALL(doFetcherSmartKitStatusWithCompletion(done)), false, kKit, "status",
     "{}", kDataReply, kData, kOk, kFailed},
    {"Persons", CALL(doFetcherPersonListIsShowHidden(1, done)), false, kKit, "person",
     R"({"cmd":"list","show_hidden":1.0})", kDataReply, kData, kOk, kFailed},
    {"DeletePerson", CALL(doDeletePersonListWithCid(QJsonValue(4), done)), false, kKit, "person",
     R"({"cmd":"delete","cid":4})", kDataReply, kData, kOk, kFailed},
    {"PersonPicturesWithFeatureUnwrapList",
     CALL(doFetcherPersonPicListWithCID(QJsonValue(4), QJsonValue(0), QJsonValue(50), done)), true, kKit,
     "person", R"({"cmd":"images","cid":4,"page":0,"num":50})", kPictures, R"(["p"])", kOk, kFailed},
    {"PersonPicturesWithoutFeature",
     CALL(doFetcherPersonPicListWithCID(QJsonValue(4), QJsonValue(0), QJsonValue(50), done)), false, kKit,
     "person", R"({"cmd":"images","cid":4,"page":0,"num":50})", kPictures, kPicturesData, kOk, kFailed},
    {"PersonVideo", CALL(doFetcherPersonVideoWithCID(QJsonValue(4), done)), false, kKit, "person",
     R"({"cmd":"video","cid":4})", kDataReply, kData, kOk, kFailed},
    {"RenamePerson", CALL(doFetcherRenamePersonWithCID(QJsonValue(4), QJsonValue("amy"), done)), false, kKit,
     "person", R"({"cmd":"rename","name":"amy","cid":4})", kDataReply, kData, kOk, kFailed},
    {"MovePictures", CALL(doChangePicsCidWithPicArray(QJsonArray{9}, QJsonValue(4), QJsonValue(5), done)),
     false, kKit, "person", R"({"cmd":"correct","cid":4,"dst_cid":5,"fid":[9]})", kDataReply, kData, kOk,
     kFailed},
    {"MergePersons", CALL(doMergeSetPersonWithDSTCid(QJsonValue(4), QJsonArray{5, 6}, done)), false, kKit,
     "person", R"({"cmd":"merge","dst":4,"src":[5,6]})", kDataReply, kData, kOk, kFailed},
    {"NotThePerson", CALL(doSetNotThePersonWithCID(QJsonValue(4), QJsonValue(9), done)), false, kKit,
     "person", R"({"cmd":"remove","cid":4,"fid":9})", kDataReply, kData, kOk, kFailed},
    {"HidePerson", CALL(doFetcherSetPersonStateWithCID(QJsonValue(4), 1, done)), false, kKit, "person",
     R"({"cmd":"state","hidden":1,"cid":4})", kDataReply, kData, kOk, kFailed},
    {"MinimumShown", CALL(doOptPersonMinshowWithCount(3, done)), false, kKit, "person",
     R"({"cmd":"min_shown","count":3})", kDataReply, kData, kOk, kFailed},
    {"MinimumShownZeroLeavesCountOut", CALL(doOptPersonMinshowWithCount(0, done)), false, kKit, "person",
     R"({"cmd":"min_shown"})", kDataReply, kData, kOk, kFailed},
    {"PersonCover", CALL(doSetPersonCoverWithCid(QJsonValue(4), 9, done)), false, kKit, "person",
     R"({"cmd":"avatar","cid":4,"fid":9})", kDataReply, kData, kOk, kFailed},
    // ---- Memories and things ----
    {"Memories", CALL(doFetcherMemoryListWithCompletion(done)), false, kKit, "memory", R"({"cmd":"list"})",
     kDataReply, kData, kOk, kFailed},
    {"DeleteMemory", CALL(doDeleteMemoryCid(QJsonValue(2), done)), false, kKit, "memory",
     R"({"cmd":"delete","cid":2})", kDataReply, kData, kOk, kFailed},
    {"RenameMemory", CALL(doRenameMemoryCid(2, QJsonValue("trip"), done)), false, kKit, "memory",
     R"({"cmd":"rename","cid":2,"name":"trip"})", kDataReply, kData, kOk, kFailed},
    {"MemoryPictures", CALL(doFetcherMemoryPicListWithMID(2, done)), false, kKit, "memory",
     R"({"cmd":"images","mid":2})", kDataReply, kData, kOk, kFailed},
    {"EveryThing", CALL(doFetcherThingsListIsAll(true, done)), false, kKit, "thing", R"({"cmd":"list_all"})",
     kDataReply, kData, kOk, kFailed},
    {"Things", CALL(doFetcherThingsListIsAll(false, done)), false, kKit, "thing", R"({"cmd":"list"})",
     kDataReply, kData, kOk, kFailed},
    {"ThingAvatars", CALL(getThingsAvatarListWithCID(QJsonValue(8), done)), false, kKit, "thing",
     R"({"cmd":"avatar","cid":8})", kDataReply, kData, kOk, kFailed},
    {"ThingPicturesWithFeatureUnwrapFiles",
     CALL(doFetcherThingsPicListWithCID(QJsonValue(8), QJsonValue(0), QJsonValue(50), done)), true, kKit,
     "thing", R"({"cmd":"images","cid":8,"page":0,"num":50})", kPictures, R"(["f"])", kOk, kFailed},
    {"ThingPicturesWithFeatureWithoutFiles",
     CALL(doFetcherThingsPicListWithCID(QJsonValue(8), QJsonValue(0), QJsonValue(50), done)), true, kKit,
     "thing", R"({"cmd":"images","cid":8,"page":0,"num":50})", kDataReply, nullptr, kOk, kFailed},
    {"ThingPicturesWithoutFeature",
     CALL(doFetcherThingsPicListWithCID(QJsonValue(8), QJsonValue(0), QJsonValue(50), done)), false, kKit,
     "thing", R"({"cmd":"images","cid":8,"page":0,"num":50})", kPictures, kPicturesData, kOk, kFailed},
    {"NotTheScene", CALL(doSetNotTheSceneWithCID(QJsonValue(8), QJsonValue(9), done)), false, kKit, "thing",
     R"({"cmd":"remove","cid":8,"fid":9})", kDataReply, kData, kOk, kFailed},
    {"ImageCluster", CALL(doFetcherImageClusterWithFid(9, done)), false, kKit, "thing",
     R"({"cmd":"get_img_cluster","fid":9})", kDataReply, kData, kOk, kFailed},
    {"SetImageCluster", CALL(doSetImageClusterWithMid(QJsonValue(1), QJsonValue(8), done)), false, kKit,
     "thing", R"({"cmd":"set_img_cluster","mid":1,"cid":8})", kDataReply, kData, kOk, kFailed},
    // ---- Media filter ----
    {"MediaFilter", CALL(doFetcherMediaFilterListWithType(QJsonValue("pic"), done)), false, kFile,
     "media_filter", R"({"cmd":"regexp","type":"pic"})", R"({"result":true,"data":{"dir":["/a"]}})",
     R"(["/a"])", kOk, kFailed},
    {"MediaFilterWithoutDir", CALL(doFetcherMediaFilterListWithType(QJsonValue("pic"), done)), false, kFile,
     "media_filter", R"({"cmd":"regexp","type":"pic"})", kDataReply, nullptr, kOk, kFailed},
    {"UpdateMediaFilter", CALL(doUpdateMediaFilterListWithType(QJsonValue("pic"), QJsonArray{"/a"}, done)),
     false, kFile, "media_filter", R"({"cmd":"update_dir","type":"pic","dir":["/a"]})", kDataReply, kData,
     kOk, kFailed},
};

class NetworkFileManagerAlbumTest : public DeviceOperationTest<NetworkFileManager, OpCase> {
 protected:
  void SetUp() override {
    DeviceOperationTest::SetUp();
    // Set after the base has prepared the sandbox, the device and the session, and before the test
    // body makes its call. The fixture's m_manager already exists by now, so the rows with the
    // feature on pass only if the manager looks the feature up when it is used, not when it is
    // constructed.
    setAddressListFeature(GetParam().feature);
  }
  void TearDown() override {
    // Switched off while the base's sandbox still exists, so that a row with the feature on does
    // not hand it to the next test.
    setAddressListFeature(false);
    DeviceOperationTest::TearDown();
  }
};

TEST_P(NetworkFileManagerAlbumTest, SendsItsRequestAndDecodesTheReply) {
  const OpCase &op = GetParam();
  DeviceCapture got;
  // The reply is routed for the row's path before the call is made, and this returns once the
  // completion has run, so the checks below see a finished exchange.
  runWithReply(got, Reply::json(QByteArray(op.reply)));
  // The "true" demands the session token in every row. The success text is expected even where the
  // result is nullptr: ThingPicturesWithFeatureWithoutFiles gets a good reply that lacks "files",
  // and so no result but still the success text.
  expectExchange(got, {op.path, op.method, true, op.params, op.result, QString::fromUtf8(op.success)});
}

TEST_P(NetworkFileManagerAlbumTest, FailuresReadThroughTheFileTableAndTheShortText) {
  {
    SCOPED_TRACE("expired session");
    // Each exchange needs a capture of its own: the call count is never reset, so wait() on a used
    // one would return at once and the check for exactly one call would fail.
    DeviceCapture got;
    // The reply has both a bad HTTP status and an error code in its body. The expected text is the
    // one for the code, so the body has to be read before the status is turned into the row's
    // failure word.
    runWithReply(got, Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})"), 500));
    EXPECT_FALSE(got.result.has_value());
    EXPECT_EQ(got.text, QStringLiteral("token失效正在刷新，稍候重试！"));
    // SetUp makes a new token keeper for each test, so the count starts at zero and this one
    // refresh comes from the exchange above.
    EXPECT_EQ(refreshes(), 1);
  }
  // This comes last because its time-out half signs the session in to another server and shortens
  // the time-out unit; an exchange placed after it would no longer reach the fake device. TearDown
  // restores the unit.
  expectTransportFailures(QString::fromUtf8(GetParam().failureWord), QStringLiteral("请求超时"));
}

// The row's name becomes the last part of the test's name, as in
// Operations/NetworkFileManagerAlbumTest.SendsItsRequestAndDecodesTheReply/Memories, so one row
// can be run by itself with a filter. GoogleTest requires these names to be unique and without
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Operations, NetworkFileManagerAlbumTest, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

// The picture lists ask for the feature again when the reply arrives: a device
// that reports it between request and reply gets the unwrapped list.
class NetworkFileManagerAlbumFeatureTest : public DeviceTest {
 protected:
  void TearDown() override {
    // The handler in the test switches the feature on; resetting it here also covers a test that
    // stops early at a failed assertion.
    setAddressListFeature(false);
    DeviceTest::TearDown();
  }
};

TEST_F(NetworkFileManagerAlbumFeatureTest, PictureListsDecideAtTheReply) {
  // Starting from "off" is what gives the test its meaning: a choice made when the request is sent
  // would pass on the whole "data" object, with both "list" and "files".
  setAddressListFeature(false);
  device().route("POST", kKit, testkit::Handler([](const testkit::RecordedRequest &) {
                   // The handler runs once the request has reached the device and before the reply
                   // goes back, so the switch falls between the two moments at which the manager
                   // could look.
                   setAddressListFeature(true);
                   return Reply::json(QByteArray(kPictures));
                 }));
  NetworkFileManager manager;
  DeviceCapture got;
  manager.doFetcherPersonPicListWithCID(QJsonValue(4), QJsonValue(0), QJsonValue(50), got.sink());
  ASSERT_TRUE(got.wait());
  // Comparing as optionals makes a missing result an ordinary failure instead of a read from an
  // empty optional.
  EXPECT_EQ(got.result, std::optional<QJsonValue>(json(R"(["p"])")));
}

}  // namespace
