// The file manager's further families (preferred folders, duplicates,
// operation records, smart album, media filter) against the fake device, one
// table row per operation: the exact request, what it passes from a scripted
// reply with or without the device's "sk_addr_list_v1" feature, and its
// failure texts.
#include "network/Manager/DeviceTestKit.h"

#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/files/NetworkFileManager.h"

// The operation-record page as JSON, for the shared completion sink.
inline QJsonValue toJson(const OperationFilePage &page) {
  // Numbers the page does not hold are left out instead of being written as 0, so a row can tell a
  // missing total from a total of zero. A reply with just "page":1 is expected as
  // {"files":[],"page":1}: the file list is written even when empty.
  QJsonObject out{{"files", devicetest::toJson(page.files)}};
  if (page.page) out.insert("page", *page.page);
  if (page.pages) out.insert("pages", *page.pages);
  if (page.total) out.insert("total", *page.total);
  return out;
}

using namespace devicetest;
using Sink = DeviceCapture::Sink;
using testkit::Reply;

namespace {

// Stands for an argument the caller does not give. Undefined is a different value from JSON null.
// In the row that adds a preferred folder with three of these, title and desc vanish from the
// request while source becomes "manual".
const QJsonValue kNone(QJsonValue::Undefined);

// The two lists hold different markers so that a result shows which key it was taken from. With
// the feature on, person pictures must give ["p"] and thing pictures ["f"].
constexpr const char *kPictures = R"({"result":true,"data":{"list":["p"],"files":["f"]}})";
// The data object of the reply above, expected untouched when the feature is off. Change the two
// together, or the rows without the feature fail.
constexpr const char *kPicturesData = R"({"list":["p"],"files":["f"]})";

// Writes to the protocol manager reached through its static accessor, so the setting is not tied
// to one test or one file manager and has to be put back afterwards. Off is expressed by a table
// built from an empty list, not by an entry whose flag is false.
void setAddressListFeature(bool on) {
  QJsonArray features;
  if (on)
    features.append(QJsonObject{
        {"name", "app_album"}, {"enable", true}, {"conf", QJsonObject{{"sk_addr_list_v1", true}}}});
  DRVProtocolManager::getProtocolManagerHandler()->setSystemFeatureDic(
      DRVProtocolManager::featureTableFromList(features));
}

// The columns these rows add to the shared row type. They come last in a row, so the final text is
// the failure word, and a trailing true turns the feature on. Rows that leave it out run with the
// feature off.
struct Album {
  const char *failureWord;
  bool feature = false;  // the device reports "sk_addr_list_v1"
};
using OpCase = OperationRow<NetworkFileManager, Album>;

// The operation records, duplicates, preferred folders and media filter go to this path, the smart
// album rows to the next one. The string after the path in a row, such as "typedir" or "person",
// names the family within it.
constexpr const char *kFile = "/drvapi/v1/file";
constexpr const char *kKit = "/drvapi/v1/smartkit";
// These four are the expected user texts, compared literally. Which pair a row uses cannot be
// guessed from its command: Persons and Memories send "list" yet expect the general texts, and
// RemoveOperationRecords combines the general success text with the list failure text.
constexpr const char *kOk = "请求成功";
constexpr const char *kFailed = "请求失败";
constexpr const char *kListOk = "获取文件列表成功";
constexpr const char *kListFailed = "获取文件列表失败";

// Optional inputs are dropped from the request, not sent empty: a count of 0 leaves "count" out
// and an empty folder array leaves "dir" out. The coordinates, such as 30.25, are exact in binary,
// so widening float to double keeps them equal to the JSON numbers; 30.1f would not match 30.1.
// Where a row has nullptr for the result, the call succeeds without a value because the reply
// lacks the key to unwrap, "files" or "dir".
const OpCase kOps[] = {
    // ---- Preferred folders, duplicates, operation records ----
    {"PreferredFolders",
     DEVICE_CALL(doFetcherPreferdirWithSource(QJsonValue("auto"), QJsonValue("pic"), done)), kFile, "typedir",
     R"({"cmd":"list","ftype":"pic","source":"auto"})", kDataReply, kData, kListOk, kListFailed},
    {"AddPreferredFolderWithoutSourceIsManual",
     DEVICE_CALL(doAddPreferdirWithFtype(QJsonValue("pic"), kNone, kNone, kNone, QJsonValue(77), done)),
     kFile, "typedir", R"({"cmd":"add","ftype":"pic","source":"manual","client":"mac","fid":77})", kDataReply,
     kData, kOk, kFailed},
    {"AddPreferredFolder",
     DEVICE_CALL(doAddPreferdirWithFtype(QJsonValue("pic"), QJsonValue("t"), QJsonValue("auto"),
                                         QJsonValue("d"), QJsonValue(77), done)),
     kFile, "typedir",
     R"({"cmd":"add","ftype":"pic","title":"t","source":"auto","desc":"d","client":"mac","fid":77})",
     kDataReply, kData, kOk, kFailed},
    {"RemovePreferredFolderById",
     DEVICE_CALL(doRemovePreferdirWithID(QJsonValue(3), kNone, QJsonValue("pic"), done)), kFile, "typedir",
     R"({"cmd":"remove","ftype":"pic","id":3})", kDataReply, kData, kOk, kFailed},
    {"DuplicatesWithoutFolders", DEVICE_CALL(doGetRedundantListWithPathArray(QJsonArray{}, done)), kFile,
     "redundant", R"({"cmd":"list"})", kDataReply, kData, kOk, kFailed},
    {"DuplicatesInFolders", DEVICE_CALL(doGetRedundantListWithPathArray(QJsonArray{"/a"}, done)), kFile,
     "redundant", R"({"cmd":"list","dir":["/a"]})", kDataReply, kData, kOk, kFailed},
    {"DuplicateDetails", DEVICE_CALL(doGetRedundantInfoWithMD5Array(QJsonArray{"m1"}, std::nullopt, done)),
     kFile, "redundant", R"({"cmd":"info","md5":["m1"]})", kDataReply, kData, kOk, kFailed},
    {"OperationDates", DEVICE_CALL(doFetcherOperationDateWithCompletion(done)), kFile, "operation",
     R"({"cmd":"date"})", kDataReply, kData, kListOk, kListFailed},
    {"OperationGroups", DEVICE_CALL(doFetcherOperationGroupWithDate(QJsonValue("2024-01-02"), done)), kFile,
     "operation", R"({"cmd":"group","date":"2024-01-02"})", kDataReply, kData, kListOk, kListFailed},
    {"OperationFiles", DEVICE_CALL(doFetcherOperationFileListWithTag(QJsonValue("g1"), 1, 30, done)), kFile,
     "operation", R"({"cmd":"file","tag":"g1","page":1,"num":30})",
     R"({"result":true,"data":{"files":[{"path":"/a"}],"page":1,"pages":2,"total":31}})",
     R"({"files":[{"path":"/a","sid":0,"fid":0}],"page":1,"pages":2,"total":31})", kListOk, kListFailed},
    {"OperationFilesWithoutFiles",
     DEVICE_CALL(doFetcherOperationFileListWithTag(QJsonValue("g1"), 1, 30, done)), kFile, "operation",
     R"({"cmd":"file","tag":"g1","page":1,"num":30})", R"({"result":true,"data":{"page":1}})",
     R"({"files":[],"page":1})", kListOk, kListFailed},
    {"RemoveOperationRecords",
     DEVICE_CALL(doDeleteOperationRecordsWithTags(QJsonValue(QJsonArray{"g1"}), done)), kFile, "operation",
     R"({"cmd":"remove","tag":["g1"]})", kDataReply, kData, kOk, kListFailed},
    // ---- Places, status, persons ----
    {"PlacesWithFeature", DEVICE_CALL(doFetcherLocationFileListWithPage(QJsonValue(0), 20, done)), kKit,
     "addr", R"({"cmd":"list_v1","page":0,"num":20})", kDataReply, kData, kListOk, kListFailed, true},
    {"PlacesWithoutFeature", DEVICE_CALL(doFetcherLocationFileListWithPage(QJsonValue(0), 20, done)), kKit,
     "addr", R"({"cmd":"list","page":0,"num":20})", kDataReply, kData, kListOk, kListFailed},
    {"PlacesInArea",
     DEVICE_CALL(doFetcherFileListWithSw_lng(120.5f, 30.25f, 121.0f, 31.0f, QJsonValue(0), 20, done)), kKit,
     "addr",
     R"({"cmd":"bounds","sw_lng":120.5,"sw_lat":30.25,"ne_lng":121.0,"ne_lat":31.0,"page":0,"num":20})",
     kDataReply, kData, kListOk, kListFailed},
    {"AlbumStatusSendsEmptyParams", DEVICE_CALL(doFetcherSmartKitStatusWithCompletion(done)), kKit, "status",
     "{}", kDataReply, kData, kOk, kFailed},
    {"Persons", DEVICE_CALL(doFetcherPersonListIsShowHidden(1, done)), kKit, "person",
     R"({"cmd":"list","show_hidden":1.0})", kDataReply, kData, kOk, kFailed},
    {"DeletePerson", DEVICE_CALL(doDeletePersonListWithCid(QJsonValue(4), done)), kKit, "person",
     R"({"cmd":"delete","cid":4})", kDataReply, kData, kOk, kFailed},
    {"PersonPicturesWithFeatureUnwrapList",
     DEVICE_CALL(doFetcherPersonPicListWithCID(QJsonValue(4), QJsonValue(0), QJsonValue(50), done)), kKit,
     "person", R"({"cmd":"images","cid":4,"page":0,"num":50})", kPictures, R"(["p"])", kOk, kFailed, true},
    {"PersonPicturesWithoutFeature",
     DEVICE_CALL(doFetcherPersonPicListWithCID(QJsonValue(4), QJsonValue(0), QJsonValue(50), done)), kKit,
     "person", R"({"cmd":"images","cid":4,"page":0,"num":50})", kPictures, kPicturesData, kOk, kFailed},
    {"PersonVideo", DEVICE_CALL(doFetcherPersonVideoWithCID(QJsonValue(4), done)), kKit, "person",
     R"({"cmd":"video","cid":4})", kDataReply, kData, kOk, kFailed},
    {"RenamePerson", DEVICE_CALL(doFetcherRenamePersonWithCID(QJsonValue(4), QJsonValue("amy"), done)), kKit,
     "person", R"({"cmd":"rename","name":"amy","cid":4})", kDataReply, kData, kOk, kFailed},
    {"MovePictures",
     DEVICE_CALL(doChangePicsCidWithPicArray(QJsonArray{9}, QJsonValue(4), QJsonValue(5), done)), kKit,
     "person", R"({"cmd":"correct","cid":4,"dst_cid":5,"fid":[9]})", kDataReply, kData, kOk, kFailed},
    {"MergePersons", DEVICE_CALL(doMergeSetPersonWithDSTCid(QJsonValue(4), QJsonArray{5, 6}, done)), kKit,
     "person", R"({"cmd":"merge","dst":4,"src":[5,6]})", kDataReply, kData, kOk, kFailed},
    {"NotThePerson", DEVICE_CALL(doSetNotThePersonWithCID(QJsonValue(4), QJsonValue(9), done)), kKit,
     "person", R"({"cmd":"remove","cid":4,"fid":9})", kDataReply, kData, kOk, kFailed},
    {"HidePerson", DEVICE_CALL(doFetcherSetPersonStateWithCID(QJsonValue(4), 1, done)), kKit, "person",
     R"({"cmd":"state","hidden":1,"cid":4})", kDataReply, kData, kOk, kFailed},
    {"MinimumShown", DEVICE_CALL(doOptPersonMinshowWithCount(3, done)), kKit, "person",
     R"({"cmd":"min_shown","count":3})", kDataReply, kData, kOk, kFailed},
    {"MinimumShownZeroLeavesCountOut", DEVICE_CALL(doOptPersonMinshowWithCount(0, done)), kKit, "person",
     R"({"cmd":"min_shown"})", kDataReply, kData, kOk, kFailed},
    {"PersonCover", DEVICE_CALL(doSetPersonCoverWithCid(QJsonValue(4), 9, done)), kKit, "person",
     R"({"cmd":"avatar","cid":4,"fid":9})", kDataReply, kData, kOk, kFailed},
    // ---- Memories and things ----
    {"Memories", DEVICE_CALL(doFetcherMemoryListWithCompletion(done)), kKit, "memory", R"({"cmd":"list"})",
     kDataReply, kData, kOk, kFailed},
    {"DeleteMemory", DEVICE_CALL(doDeleteMemoryCid(QJsonValue(2), done)), kKit, "memory",
     R"({"cmd":"delete","cid":2})", kDataReply, kData, kOk, kFailed},
    {"RenameMemory", DEVICE_CALL(doRenameMemoryCid(2, QJsonValue("trip"), done)), kKit, "memory",
     R"({"cmd":"rename","cid":2,"name":"trip"})", kDataReply, kData, kOk, kFailed},
    {"MemoryPictures", DEVICE_CALL(doFetcherMemoryPicListWithMID(2, done)), kKit, "memory",
     R"({"cmd":"images","mid":2})", kDataReply, kData, kOk, kFailed},
    {"EveryThing", DEVICE_CALL(doFetcherThingsListIsAll(true, done)), kKit, "thing", R"({"cmd":"list_all"})",
     kDataReply, kData, kOk, kFailed},
    {"Things", DEVICE_CALL(doFetcherThingsListIsAll(false, done)), kKit, "thing", R"({"cmd":"list"})",
     kDataReply, kData, kOk, kFailed},
    {"ThingAvatars", DEVICE_CALL(getThingsAvatarListWithCID(QJsonValue(8), done)), kKit, "thing",
     R"({"cmd":"avatar","cid":8})", kDataReply, kData, kOk, kFailed},
    {"ThingPicturesWithFeatureUnwrapFiles",
     DEVICE_CALL(doFetcherThingsPicListWithCID(QJsonValue(8), QJsonValue(0), QJsonValue(50), done)), kKit,
     "thing", R"({"cmd":"images","cid":8,"page":0,"num":50})", kPictures, R"(["f"])", kOk, kFailed, true},
    {"ThingPicturesWithFeatureWithoutFiles",
     DEVICE_CALL(doFetcherThingsPicListWithCID(QJsonValue(8), QJsonValue(0), QJsonValue(50), done)), kKit,
     "thing", R"({"cmd":"images","cid":8,"page":0,"num":50})", kDataReply, nullptr, kOk, kFailed, true},
    {"ThingPicturesWithoutFeature",
     DEVICE_CALL(doFetcherThingsPicListWithCID(QJsonValue(8), QJsonValue(0), QJsonValue(50), done)), kKit,
     "thing", R"({"cmd":"images","cid":8,"page":0,"num":50})", kPictures, kPicturesData, kOk, kFailed},
    {"NotTheScene", DEVICE_CALL(doSetNotTheSceneWithCID(QJsonValue(8), QJsonValue(9), done)), kKit, "thing",
     R"({"cmd":"remove","cid":8,"fid":9})", kDataReply, kData, kOk, kFailed},
    {"ImageCluster", DEVICE_CALL(doFetcherImageClusterWithFid(9, done)), kKit, "thing",
     R"({"cmd":"get_img_cluster","fid":9})", kDataReply, kData, kOk, kFailed},
    {"SetImageCluster", DEVICE_CALL(doSetImageClusterWithMid(QJsonValue(1), QJsonValue(8), done)), kKit,
     "thing", R"({"cmd":"set_img_cluster","mid":1,"cid":8})", kDataReply, kData, kOk, kFailed},
    // ---- Media filter ----
    {"MediaFilter", DEVICE_CALL(doFetcherMediaFilterListWithType(QJsonValue("pic"), done)), kFile,
     "media_filter", R"({"cmd":"regexp","type":"pic"})", R"({"result":true,"data":{"dir":["/a"]}})",
     R"(["/a"])", kOk, kFailed},
    {"MediaFilterWithoutDir", DEVICE_CALL(doFetcherMediaFilterListWithType(QJsonValue("pic"), done)), kFile,
     "media_filter", R"({"cmd":"regexp","type":"pic"})", kDataReply, nullptr, kOk, kFailed},
    {"UpdateMediaFilter",
     DEVICE_CALL(doUpdateMediaFilterListWithType(QJsonValue("pic"), QJsonArray{"/a"}, done)), kFile,
     "media_filter", R"({"cmd":"update_dir","type":"pic","dir":["/a"]})", kDataReply, kData, kOk, kFailed},
};

// Runs each row of the table with the device feature that the row asks for, and restores the
// feature to off afterwards.
class NetworkFileManagerAlbumTest : public DeviceOperationTest<NetworkFileManager, Album> {
 protected:
  // The feature has to be in place before the test body makes its call, because the places request
  // already depends on it when it is sent: "list_v1" with the feature, "list" without.
  void SetUp() override {
    DeviceOperationTest::SetUp();
    setAddressListFeature(GetParam().more.feature);
  }
  // Without the reset, a row with the feature on would leak into whatever test runs next in the
  // process, where a places call would send "list_v1" and picture lists would come back unwrapped.
  void TearDown() override {
    setAddressListFeature(false);
    DeviceOperationTest::TearDown();
  }
};

// The success half of a row. The fixture has already applied the feature, so the same reply can be
// expected in two shapes: kPictures gives a bare list in one row and the whole data object in
// another.
TEST_P(NetworkFileManagerAlbumTest, SendsItsRequestAndDecodesTheReply) {
  expectTheRowsExchange();
}

// Failures are checked for each operation and not once for the manager, since the failure word
// differs between rows while the session and timeout texts are the same for them all.
TEST_P(NetworkFileManagerAlbumTest, FailuresReadThroughTheFileTableAndTheShortText) {
  {
    // The trace lasts until the end of this block, so a failure in the transport checks below is
    // not labelled as a session failure.
    SCOPED_TRACE("expired session");
    DeviceCapture got;
    // The body carries the device's own error code, and that code decides the outcome: the user
    // sees the session text and not the failure word of the row.
    runWithReply(got, Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})"), 500));
    // A failed call must hand over no result at all, which is different from handing over an empty
    // one.
    EXPECT_FALSE(got.result.has_value());
    EXPECT_EQ(got.text, QStringLiteral("token失效正在刷新，稍候重试！"));
    // Exactly one refresh is expected for the one expired reply. The check stands before the
    // transport failures, so nothing they do can change the count.
    EXPECT_EQ(refreshes(), 1);
  }
  // The failure word comes from the row, so a list operation is held to the list text here. The
  // timeout text is passed separately because it does not vary by row.
  expectTransportFailures(QString::fromUtf8(GetParam().more.failureWord), QStringLiteral("请求超时"));
}

// Both tests above run once per row. GoogleTest builds the test names from the row names, so these
// must be unique and made of letters and digits; a duplicate or a space stops the run.
INSTANTIATE_TEST_SUITE_P(Operations, NetworkFileManagerAlbumTest, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

// The picture lists ask for the feature again when the reply arrives: a device
// that reports it between request and reply gets the unwrapped list.
class NetworkFileManagerAlbumFeatureTest : public DeviceTest {
 protected:
  // The test below leaves the feature on, because its handler switches it on halfway through, so
  // it has to be cleared here for the tests that follow.
  void TearDown() override {
    setAddressListFeature(false);
    DeviceTest::TearDown();
  }
};

TEST_F(NetworkFileManagerAlbumFeatureTest, PictureListsDecideAtTheReply) {
  // Starts from a known state: with the feature already on, the test would pass even if the
  // manager decided when sending.
  setAddressListFeature(false);
  // The handler runs once the request has arrived, so the call was made with the feature off. It
  // switches the feature on before it returns the reply, which means the manager finds it on when
  // it handles the answer.
  device().route("POST", kKit, testkit::Handler([](const testkit::RecordedRequest &) {
                   setAddressListFeature(true);
                   return Reply::json(QByteArray(kPictures));
                 }));
  NetworkFileManager manager;
  DeviceCapture got;
  manager.doFetcherPersonPicListWithCID(QJsonValue(4), QJsonValue(0), QJsonValue(50), got.sink());
  // The call finishes later, through the sink. Stopping here on a timeout avoids a second,
  // misleading failure from comparing a result that never came.
  ASSERT_TRUE(got.wait());
  // A choice made when sending would have passed on {"list":["p"],"files":["f"]}; the bare ["p"]
  // shows that the feature was read after the reply came in.
  EXPECT_EQ(got.result, std::optional<QJsonValue>(json(R"(["p"])")));
}

}  // namespace
