// Every device-envelope operation of the services manager against the fake
// device, one table row each: the request it sends (path, "method", session,
// the exact params, so absent keys show too), the result it passes from a
// scripted reply with its text, how a device error and an expired session
// read, its transport texts and what it gives with no session at all. Then
// the services error table itself, the share title and the secrets that must
// stay out of the log.
#include "network/Manager/DeviceTestKit.h"

#include "common/DRVUserDefault.h"
#include "fakes/LogCapture.h"
#include "network/Manager/services/NetworkOthersManager.h"

using namespace devicetest;
using Sink = DeviceCapture::Sink;
using testkit::Reply;

namespace {

// How an operation's failures read.
enum class Kind {
  // The fallback case: no test below names this kind, so a new kind without a branch of its own in
  // those tests is checked against the Standard texts.
  Standard,        // table text; "请求超时"/"请求失败"; "请求失败" with neither
  CameraAdd,       // "添加摄像头失败,<table text>"
  BaiduGeneric,    // no text with neither a reply nor an error
  Contacts,        // transport text carries the code
  ContactsFilter,  // as Contacts, and a failed reply gives no text
  DownloadAuth,    // as Contacts; without a session the firmware gate answers
};

// The flag becomes a number in the request: the two add rows expect "online":1 for true and
// "online":0 for false. Space 500, cycle 7 and time_switch 1 are expected there too but are not
// set here, so a change to where they come from breaks those rows rather than this helper.
CameraUnSettedDirectInfo foundCamera(bool online) {
  CameraUnSettedDirectInfo info;
  info.did = QStringLiteral("cam-1");
  info.name = QStringLiteral("door");
  info.model = QStringLiteral("chuangmi.camera.v4");
  info.isOnline = online;
  return info;  // no desc: left out
}

// Shared by the set-up and check-answer rows. Their expected params spell the same qid and answer
// out as JSON text, so a change here has to be made in both rows as well.
const QJsonArray kQna{QJsonObject{{"qid", 1}, {"answer", "a1"}}};

using OpCase = OperationRow<NetworkOthersManager, Kind>;

// Many operations share one path, so a path alone does not identify a request. On this one,
// "safebox", "star", "share" and "info" are told apart by the method column, and within a method
// the "cmd" in the params picks the action.
constexpr const char *kFile = "/drvapi/v1/file";
constexpr const char *kBaidu = "/drvapi/app/netdisk/baidu";
constexpr const char *kCamera = "/drvapi/camera";
constexpr const char *kBackup = "/drvapi/backup";
constexpr const char *kEtm = "/drvapi/v1/app/etm";
constexpr const char *kDownload = "/drvapi/v1/app/download";
// The text that goes with a success where an operation has no wording of its own. Rows with
// nullptr in this column expect the completion to carry no text, which is not the same as an empty
// one.
constexpr const char *kOk = "请求成功";

// Columns: test name, call, path, "method", params, scripted reply, expected result, expected
// text, and a kind where the failures differ. The expected result shows how much of the reply is
// handed on: kDataReply against kData means just the "data" part, kDataReply twice means the whole
// reply. For SafeBoxStatus, {"result":true,"data":{"status":"uninited"}} arrives as
// {"status":"uninited"}. A nullptr result beside a success text, as in the offline camera row, is
// a success whose reply had no data. In the params column nullptr and "{}" differ: one row sends
// none, the other an empty object.
const OpCase kOps[] = {
    // ---- Safe box ----
    {"SafeBoxStatus", DEVICE_CALL(doGetSafeBoxStatusWithCompletion(done)), kFile, "safebox",
     R"({"cmd":"status"})", R"({"result":true,"data":{"status":"uninited"}})", R"({"status":"uninited"})",
     kOk},
    {"SafeBoxQuestions", DEVICE_CALL(doListSafeBoxQuestionWithCompletion(done)), kFile, "safebox",
     R"({"cmd":"listquestions"})", R"({"result":true,"data":[{"qid":1,"question":"q"}]})",
     R"([{"qid":1,"question":"q"}])", kOk},
    {"SafeBoxSetUp", DEVICE_CALL(doSetupSafeBoxPassword("pw1", kQna, done)), kFile, "safebox",
     R"({"cmd":"setup","passwd":"pw1","qna":[{"qid":1,"answer":"a1"}]})", kDataReply, kDataReply, kOk},
    {"SafeBoxOpen", DEVICE_CALL(doOperateSafeBoxWithCmd("open", "pw1", done)), kFile, "safebox",
     R"({"cmd":"open","passwd":"pw1"})", kDataReply, kDataReply, kOk},
    {"SafeBoxClose", DEVICE_CALL(doOperateSafeBoxWithCmd("close", QString(), done)), kFile, "safebox",
     R"({"cmd":"close"})", kDataReply, kDataReply, kOk},
    {"SafeBoxReset", DEVICE_CALL(doOperateSafeBoxWithCmd("delete", "pw1", done)), kFile, "safebox",
     R"({"cmd":"delete","passwd":"pw1"})", kDataReply, kDataReply, kOk},
    {"SafeBoxChangePassword", DEVICE_CALL(doModifyPasswordSafeBoxWithOldPassword("pw1", "pw2", done)), kFile,
     "safebox", R"({"cmd":"modify","oldpass":"pw1","newpass":"pw2"})", kDataReply, kDataReply, kOk},
    {"SafeBoxStoredQuestions", DEVICE_CALL(doGetSafeBoxStorageQuestionWithCompletion(done)), kFile, "safebox",
     R"({"cmd":"forgot","act":"getquestion"})", kDataReply, kData, kOk},
    {"SafeBoxCheckAnswers", DEVICE_CALL(doCheckSafeBoxAnswerWithQnaArray(kQna, done)), kFile, "safebox",
     R"({"cmd":"forgot","act":"checkanswer","qna":[{"qid":1,"answer":"a1"}]})",
     R"({"result":true,"data":{"reqid":"r-9"}})", R"({"reqid":"r-9"})", kOk},
    {"SafeBoxSetForgottenPassword",
     DEVICE_CALL(doModifyPasswordSafeBoxWithReqid(QJsonValue("r-9"), "pw3", done)), kFile, "safebox",
     R"({"cmd":"forgot","act":"setpasswd","reqid":"r-9","passwd":"pw3"})", kDataReply, kDataReply, kOk},
    {"SafeBoxSetForgottenPasswordWithoutReqid",
     DEVICE_CALL(doModifyPasswordSafeBoxWithReqid(QJsonValue(QJsonValue::Undefined), "pw3", done)), kFile,
     "safebox", R"({"cmd":"forgot","act":"setpasswd","passwd":"pw3"})", kDataReply, kDataReply, kOk},
    // ---- Favourites, shares, details ----
    {"Favourites", DEVICE_CALL(doGetStarFileListWithPage(2, 50, done)), kFile, "star",
     R"({"cmd":"list","page":2,"num":50,"order":"name_asc"})", kDataReply, kData, kOk},
    {"AddFavouritesByPathOnly",
     DEVICE_CALL(doOperateStarWithCmd("add", std::nullopt, QStringList{"/a"}, done)), kFile, "star",
     R"({"cmd":"add","path":["/a"]})", kDataReply, kDataReply, kOk},
    {"RemoveFavouritesByIdAndPath",
     DEVICE_CALL(doOperateStarWithCmd("remove", QJsonArray{7}, QStringList{"/a"}, done)), kFile, "star",
     R"({"cmd":"remove","id":[7],"path":["/a"]})", kDataReply, kDataReply, kOk},
    {"SharesFromMe", DEVICE_CALL(doGetFenXiangFileListWithType("from_me", 0, 10000000, done)), kFile, "share",
     R"({"cmd":"list","type":"from_me","page":0,"limit":10000000})", kDataReply, kData, kOk},
    {"FilesOfShare", DEVICE_CALL(doGetFenXiangFileListWithSid(12, done)), kFile, "share",
     R"({"cmd":"info","sid":12})", kDataReply, kData, kOk},
    {"ShareOneFile",
     DEVICE_CALL(doAddFenXiangFileWithPathArray({"/a/b.txt"}, 1700000000, QJsonArray{1001}, done)), kFile,
     "share",
     R"({"cmd":"new","pathes":["/a/b.txt"],"force":true,"title":"b.txt","ctime":1700000000,"touser":[1001]})",
     kDataReply, kDataReply, kOk},
    {"ShareThreeFiles",
     DEVICE_CALL(
         doAddFenXiangFileWithPathArray({"/a/b.txt", "/c", "/d"}, 1700000000, QJsonArray{1001, 1002}, done)),
     kFile, "share",
     R"({"cmd":"new","pathes":["/a/b.txt","/c","/d"],"force":true,"title":"“b.txt”等3个文件","ctime":1700000000,)"
     R"("touser":[1001,1002]})",
     kDataReply, kDataReply, kOk},
    {"LeaveShares", DEVICE_CALL(doDeleteFenXiangFileWithSids(QJsonArray{3, 4}, "quit", done)), kFile, "share",
     R"({"cmd":"quit","sids":[3,4]})", kDataReply, kDataReply, kOk},
    {"DetailsByPathOnly",
     DEVICE_CALL(doGetFileListDetailWithPathArray(QStringList{"/a"}, std::nullopt, done)), kFile, "info",
     R"({"path":["/a"]})", R"({"result":true,"data":[{"id":5}]})", R"([{"id":5}])", kOk},
    // ---- Baidu netdisk ----
    {"BaiduGenericBind",
     DEVICE_CALL(getBaiduMultiMethod(
         "bind", QJsonObject{{"refresh_token", "rt"}, {"access_token", "at"}, {"expires_in", 60}}, done)),
     kBaidu, "bind", R"({"refresh_token":"rt","access_token":"at","expires_in":60})", kDataReply, kData, kOk,
     Kind::BaiduGeneric},
    {"BaiduGenericWithoutParams", DEVICE_CALL(getBaiduMultiMethod("auth", std::nullopt, done)), kBaidu,
     "auth", nullptr, kDataReply, kData, kOk, Kind::BaiduGeneric},
    {"BaiduRegister", DEVICE_CALL(doRegisterBaiduAccessToken("at", done)), kBaidu, "register",
     R"({"access_token":"at"})", kDataReply, kData, "设备绑定百度账号成功"},
    {"BaiduUpload", DEVICE_CALL(doAddBaiduUploadTaskWithFileArray(QJsonArray{"/a"}, "/apps", done)), kBaidu,
     "upload", R"({"path":["/a"],"to_dir":"/apps"})", kDataReply, kData, kOk},
    {"BaiduDownload",
     DEVICE_CALL(doAddBaiduDownloadTaskWithFileArray(
         QJsonArray{QJsonObject{{"id", "9"}, {"path", "/n"}, {"size", 3}, {"type", 0}}}, "/home/d", done)),
     kBaidu, "download", R"({"files":[{"id":"9","path":"/n","size":3,"type":0}],"to_dir":"/home/d"})",
     kDataReply, kData, kOk},
    {"BaiduTaskList", DEVICE_CALL(doGetBaiduTaskListWithType(2, 3, done)), kBaidu, "list",
     R"({"type":2,"status":3})", R"({"result":true,"data":[{"task_id":1}]})", R"([{"task_id":1}])", kOk},
    {"BaiduManageTask", DEVICE_CALL(doManagerBaiduTaskWithType(1, 44, 7, done)), kBaidu, "manage",
     R"({"type":1,"id":44,"action":7})", kDataReply, kData, kOk},
    {"BaiduCleanTasks", DEVICE_CALL(doCleanBaiduTasksWithType(1, 2, done)), kBaidu, "clean",
     R"({"type":1,"status":2})", kDataReply, kData, kOk},
    {"BaiduUnbindSendsEmptyParams", DEVICE_CALL(doUnbindBaiduWithCompletion(done)), kBaidu, "unbind", "{}",
     kDataReply, kData, kOk},
    // ---- Cameras ----
    {"CameraListWithoutDid", DEVICE_CALL(doFetcherCameraListWithCompletion(done, QString())), kCamera, "mi",
     R"({"cmd":"list"})", R"({"result":true,"data":[]})", "[]", kOk},
    {"CameraListOfOne", DEVICE_CALL(doFetcherCameraListWithCompletion(done, "cam-1")), kCamera, "mi",
     R"({"cmd":"list","did":"cam-1"})", kDataReply, kData, kOk},
    {"CameraAddOnline", DEVICE_CALL(doAddCameraWithInfo(foundCamera(true), "4321", done)), kCamera, "mi",
     R"({"cmd":"add","space":500,"did":"cam-1","pin_code":"4321","online":1,"time_switch":1,"name":"door",)"
     R"("model":"chuangmi.camera.v4","cycle":7})",
     kDataReply, kData, "添加摄像头成功", Kind::CameraAdd},
    {"CameraAddOfflineWithoutPinOrSetting",
     DEVICE_CALL(doAddCameraWithInfo(foundCamera(false), QString(), done)), kCamera, "mi",
     R"({"cmd":"add","space":500,"did":"cam-1","online":0,"time_switch":1,"name":"door",)"
     R"("model":"chuangmi.camera.v4","cycle":7})",
     R"({"result":true})", nullptr, "添加摄像头成功", Kind::CameraAdd},
    {"CameraHours", DEVICE_CALL(doFetcherHourListWithDid("cam-1", QJsonValue("2024-01-02"), done)), kCamera,
     "mi", R"({"cmd":"hour","did":"cam-1","date":"2024-01-02"})", kDataReply, kData, kOk},
    {"CameraDates", DEVICE_CALL(doFetcherDateListWithDid("cam-1", done)), kCamera, "mi",
     R"({"cmd":"date","did":"cam-1"})", kDataReply, kData, kOk},
    {"CameraVideosOfDay",
     DEVICE_CALL(doFetcherVideoListWithDid("cam-1", QJsonValue("2024-01-02"),
                                           QJsonValue(QJsonValue::Undefined), done)),
     kCamera, "mi", R"({"cmd":"videos","did":"cam-1","date":"2024-01-02"})", kDataReply, kData, kOk},
    {"CameraVideosOfHour",
     DEVICE_CALL(doFetcherVideoListWithDid("cam-1", QJsonValue("2024-01-02"), QJsonValue("05"), done)),
     kCamera, "mi", R"({"cmd":"videos","did":"cam-1","date":"2024-01-02","hour":"05"})", kDataReply, kData,
     kOk},
    {"CameraRename", DEVICE_CALL(doModifyCameraInfoWithDid("cam-1", "door", "front", done)), kCamera, "mi",
     R"({"cmd":"update","did":"cam-1","name":"door","desc":"front"})", kDataReply, kData, kOk},
    {"CameraTimerWithoutTimes",
     DEVICE_CALL(doModifyCameraTimerWithDid(
         "cam-1", QJsonValue(1), QJsonValue(2), QJsonValue(QJsonValue::Undefined),
         QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined), done)),
     kCamera, "mi", R"({"cmd":"update_timer","did":"cam-1","time_switch":1,"type":2})", kDataReply, kData,
     kOk},
    {"CameraTimer",
     DEVICE_CALL(doModifyCameraTimerWithDid("cam-1", QJsonValue(1), QJsonValue(2), QJsonValue(3),
                                            QJsonValue(60), QJsonValue(120), done)),
     kCamera, "mi",
     R"({"cmd":"update_timer","did":"cam-1","time_switch":1,"type":2,"type_param":3,"st_time":60,"end_time":120})",
     kDataReply, kData, kOk},
    {"CameraCycle", DEVICE_CALL(doModifyStorageTimeCycleWithDid("cam-1", QJsonValue(14), done)), kCamera,
     "mi", R"({"cmd":"update_cycle","did":"cam-1","cycle":14})", kDataReply, kData, "修改循环自动删除成功！"},
    {"CameraSwitch", DEVICE_CALL(doSwitchWithDid("cam-1", 1, done)), kCamera, "mi",
     R"({"cmd":"switch","did":"cam-1","record_switch":1})", kDataReply, kData, kOk},
    {"CameraClearVideos",
     DEVICE_CALL(doClearVideoWithDid("cam-1", QJsonValue(QJsonValue::Undefined), QJsonArray{5, 6}, done)),
     kCamera, "mi", R"({"cmd":"clear","did":"cam-1","id":[5,6]})", kDataReply, kData, "删除成功"},
    {"CameraRemove", DEVICE_CALL(doRemoveCameraWithDid("cam-1", done)), kCamera, "mi",
     R"({"cmd":"remove","did":"cam-1"})", kDataReply, kData, "解绑摄像机成功"},
    // ---- Contacts backup: whole reply, no text ----
    {"ContactBackups", DEVICE_CALL(doContactsListRecordsWithCompletion(done)), kBackup, "contacts",
     R"({"cmd":"records","page":0})", kDataReply, kDataReply, nullptr, Kind::Contacts},
    {"ContactsOfBackupCutTo32Bits",
     DEVICE_CALL(doContactsListContactsWithRecordID(QJsonValue(8), 4294967301LL, 20, done)), kBackup,
     "contacts", R"({"cmd":"list","id":8,"page":5,"num":20})", kDataReply, kDataReply, nullptr,
     Kind::Contacts},
    {"ContactsBeginUpload", DEVICE_CALL(doContactsBeginUploadWithCompletion(done)), kBackup, "contacts",
     R"({"cmd":"request","cli_sn":"CLI-1","client":"mac","app_ver":"3.1.0"})", kDataReply, kDataReply,
     nullptr, Kind::Contacts},
    {"ContactsPushTakesTheIdsNumber",
     DEVICE_CALL(doContactsUploadWithRecordID(QJsonValue("17"), QJsonArray{QJsonObject{{"n", "amy"}}}, done)),
     kBackup, "contacts", R"({"cmd":"push","id":17,"contacts":[{"n":"amy"}]})", kDataReply, kDataReply,
     nullptr, Kind::Contacts},
    {"ContactsPushWithoutId",
     DEVICE_CALL(doContactsUploadWithRecordID(QJsonValue(QJsonValue::Undefined), QJsonArray{}, done)),
     kBackup, "contacts", R"({"cmd":"push","id":0,"contacts":[]})", kDataReply, kDataReply, nullptr,
     Kind::Contacts},
    {"ContactsDelete", DEVICE_CALL(doContactsDeleteWithRecordID(QJsonValue(8), done)), kBackup, "contacts",
     R"({"cmd":"delete","id":8})", kDataReply, kDataReply, nullptr, Kind::Contacts},
    {"ContactsOfClient", DEVICE_CALL(doContactsFilterWithKey("CLI-2", done)), kBackup, "contacts",
     R"({"cmd":"records","page":0,"num":1,"filter":{"cli_sn":"CLI-2"}})", kDataReply, kDataReply, nullptr,
     Kind::ContactsFilter},
    // ---- Xunlei app ----
    {"XunleiAllowed", DEVICE_CALL(testETMIsAllowedWithCompletion(done)), kEtm, "auth", "{}",
     R"({"result":true,"data":{"auth":1}})", R"({"auth":1})", kOk},
    {"XunleiPage", DEVICE_CALL(doFetcherETMUrlWithCompletion(done)), kEtm, "url", "{}",
     R"({"result":true,"data":{"url":"http://127.0.0.1:9000/"}})", R"({"url":"http://127.0.0.1:9000/"})",
     kOk},
    // ---- Offline-download permission: whole reply, no text ----
    {"DownloadPermission", DEVICE_CALL(doTestBTAuthWithCompletion(done)), kDownload, "auth", nullptr,
     kDataReply, kDataReply, nullptr, Kind::DownloadAuth},
    {"DownloadPermissionMode", DEVICE_CALL(doOptBTAuthConfWithMode(QJsonValue(2), done)), kDownload, "auth",
     R"({"cmd":"conf","mode":2})", kDataReply, kDataReply, nullptr, Kind::DownloadAuth},
    {"DownloadPermissionNoMode",
     DEVICE_CALL(doOptBTAuthConfWithMode(QJsonValue(QJsonValue::Undefined), done)), kDownload, "auth",
     R"({"cmd":"conf"})", kDataReply, kDataReply, nullptr, Kind::DownloadAuth},
    {"DownloadTasksRescan", DEVICE_CALL(doNotifyRescanBTTaskWithCompletion(done)), kDownload, "scan", "{}",
     kDataReply, kDataReply, nullptr, Kind::DownloadAuth},
};

// The client identity the contacts backup sends.
class ServicesDeviceTest : public DeviceTest {
 protected:
  // The base fixture is set up first, then the identity is laid on top. The ContactsBeginUpload
  // row depends on both values: it expects "cli_sn":"CLI-1" and "app_ver":"3.1.0".
  void SetUp() override {
    DeviceTest::SetUp();
    m_version = QCoreApplication::applicationVersion();
    // The application version belongs to the whole process, not to this fixture, which is why the
    // previous value is kept one line earlier and put back in TearDown. Swapping these two lines
    // would save "3.1.0" as the old version.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.0"));
    // This stored value is what the upload request sends as "cli_sn". ContactsOfClient is
    // independent of it, since it passes its own key, "CLI-2".
    DRVUserDefault::setValue(QStringLiteral("MAIN_KEY_CHAIN_ID"), QStringLiteral("CLI-1"));
  }
  // Undoes the set-up in reverse order: the version goes back while the base fixture is still up,
  // and the base is taken down last.
  void TearDown() override {
    QCoreApplication::setApplicationVersion(m_version);
    DeviceTest::TearDown();
  }

 private:
  // The application version found before the test, valid from SetUp until TearDown.
  QString m_version;
};

// Fixture for the tests that are not driven by the table. The table tests get the same identity
// because DeviceOperationTest below is also given ServicesDeviceTest as its base.
class NetworkOthersManagerTest : public ServicesDeviceTest {
 protected:
  // Calls the operation and waits for its completion.
  void run(const std::function<void(NetworkOthersManager &, Sink)> &call, DeviceCapture &got) {
    runOperation(m_manager, call, got);
  }

  // googletest builds a new fixture object per test, so no manager state carries over between
  // tests. Within one test the calls of a loop do share this manager.
  NetworkOthersManager m_manager;
};

using NetworkOthersManagerOpTest = DeviceOperationTest<NetworkOthersManager, Kind, ServicesDeviceTest>;

// One run per row of kOps, so a new operation is covered by adding a row. Some rows pin
// conversions as well as keys: page 4294967301 is 2^32 + 5 and must go out as 5, and the id "17"
// must go out as the number 17. An undefined id is sent as 0 by the contacts push, whereas an
// undefined reqid, hour or mode leaves its key out.
TEST_P(NetworkOthersManagerOpTest, SendsItsRequestAndPassesTheReply) {
  expectTheRowsExchange();
}

// Works out the expected text from the table text and then adjusts it for the two kinds that
// differ. The remaining kinds, including those that pass the whole reply on success, must show the
// table text unchanged and give no result.
TEST_P(NetworkOthersManagerOpTest, DeviceErrorsReadThroughTheServicesTable) {
  const Kind kind = GetParam().more;
  struct ErrorCase {
    const char *reply;
    int status;
    // An empty optional means the completion must carry no text at all. An empty string would not
    // compare equal to it.
    std::optional<QString> tableText;
  };
  const ErrorCase cases[] = {
      {R"({"result":false,"error":{"code":-42017,"msg":"m"}})", 200, QStringLiteral("密码错误")},
      // An expired session in an HTTP error body: no text, no refresh.
      {R"({"result":false,"error":{"code":-40001}})", 500, std::nullopt},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.reply);
    DeviceCapture got;
    runWithReply(got, Reply::json(QByteArray(c.reply), c.status));
    EXPECT_FALSE(got.result.has_value());
    // Starts from the table text; the two adjustments below are exclusive because a row has one
    // kind. For CameraAdd, code -42017 becomes "添加摄像头失败,密码错误", while -40001, which has no table
    // text, leaves the bare prefix without a comma. For ContactsFilter both codes end up with no
    // text.
    std::optional<QString> expected = c.tableText;
    if (kind == Kind::CameraAdd)
      expected = QStringLiteral("添加摄像头失败") + (c.tableText ? "," + *c.tableText : QString());
    if (kind == Kind::ContactsFilter) expected = std::nullopt;
    EXPECT_EQ(got.text, expected);
  }
  // Checked after the loop, so it covers both replies: neither the wrong password nor the expired
  // session delivered with status 500 may start a session refresh.
  EXPECT_EQ(refreshes(), 0);
}

TEST_P(NetworkOthersManagerOpTest, TransportFailuresReadShort) {
  const Kind kind = GetParam().more;
  // ContactsFilter belongs here although its device errors give no text: it stays silent on a
  // failed reply, but not on a failed transport. CameraAdd is absent because its prefix applies to
  // device errors and not to transport failures.
  const bool withCode = kind == Kind::Contacts || kind == Kind::ContactsFilter || kind == Kind::DownloadAuth;
  // The first text is for a request that failed, the second for one that timed out. A Contacts row
  // must read "请求超时,-1001" on a timeout where a Standard row reads "请求超时".
  expectTransportFailures(withCode ? QStringLiteral("请求失败,-1011") : QStringLiteral("请求失败"),
                          withCode ? QStringLiteral("请求超时,-1001") : QStringLiteral("请求超时"));
}

TEST_P(NetworkOthersManagerOpTest, WithoutSessionCompletesAtOnceAndSendsNothing) {
  DeviceCapture got;
  runWithoutSession(got);
  EXPECT_FALSE(got.result.has_value());
  // Three outcomes without a session. The generic Baidu call gives no text, and the download
  // permission calls report the firmware text, so their version check has to come before the check
  // for a session. The other kinds, CameraAdd and ContactsFilter included, give the plain failure
  // text with no prefix or code.
  if (GetParam().more == Kind::BaiduGeneric) {
    EXPECT_FALSE(got.text.has_value());
  } else if (GetParam().more == Kind::DownloadAuth) {
    EXPECT_EQ(got.text, QStringLiteral("此系统版本不支持离线下载权限管理"));
  } else {
    EXPECT_EQ(got.text, QStringLiteral("请求失败"));
  }
}

// The row name becomes the last part of the test name. googletest accepts only letters, digits and
// underscores there and requires the names to be unique, so a copied row needs a new name.
INSTANTIATE_TEST_SUITE_P(Operations, NetworkOthersManagerOpTest, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });

// Pins the boundary from both sides: 5010401 is still refused and 5010402 is the first version let
// through, so the comparison is strictly greater.
TEST_F(NetworkOthersManagerTest, DownloadPermissionNeedsFirmwareAfter5010401) {
  const std::function<void(NetworkOthersManager &, Sink)> calls[] = {
      DEVICE_CALL(doTestBTAuthWithCompletion(done)),
      DEVICE_CALL(doOptBTAuthConfWithMode(QJsonValue(1), done)),
      DEVICE_CALL(doNotifyRescanBTTaskWithCompletion(done)),
  };
  // The three operations post to the same path, so one route answers them all. It is in place
  // before the refused calls too, which means that the zero count below comes from the version
  // check and not from a missing route.
  device().route("POST", kDownload, Reply::json(kDataReply));
  for (const auto &call : calls) {
    signIn(address(), {.sysVerno = 5010401});
    DeviceCapture old;
    // Called directly and not through run, which waits for the completion. Only without that wait
    // does the count of 1 on the next line prove that the refusal was delivered before the call
    // returned.
    call(m_manager, old.sink());
    EXPECT_EQ(old.calls, 1) << "answered before the call returned";
    EXPECT_FALSE(old.result.has_value());
    EXPECT_EQ(old.text, QStringLiteral("此系统版本不支持离线下载权限管理"));
    EXPECT_EQ(device().requestCount(), 0);

    // Signing in again with the higher version lets the same manager object through, so the
    // manager must look at the current session on each call and not remember the first refusal.
    signIn(address(), {.sysVerno = 5010402});
    DeviceCapture current;
    run(call, current);
    EXPECT_EQ(current.result, object(kDataReply));
    EXPECT_EQ(device().requestCount(), 1);
    // The next operation starts by expecting zero requests, so the one just counted has to be
    // dropped. The route must survive this, as the later operations still need their reply.
    device().clearRequests();
  }
}

// ---- The services error table -------------------------------------------------------

TEST_F(NetworkOthersManagerTest, ErrorTableMapsCodesToNothingTheirNumberOrText) {
  // A null msg leaves the key out of the error object, so that a reply with no words of its own
  // can be told from one with empty words.
  const auto reply = [](qint64 code, const char *msg) {
    QJsonObject error{{"code", code}};
    if (msg) error.insert("msg", QString::fromUtf8(msg));
    return QJsonObject{{"result", false}, {"error", error}};
  };
  // Every row gives its text, whatever the device's own words.
  for (const DeviceErrorRow &row : NetworkOthersManager::errorTable().rows) {
    SCOPED_TRACE(row.code);
    // The device's "m" must not show through, not even for a row whose text is empty. Since a code
    // gives one answer, two rows with the same code and different texts cannot both pass here.
    EXPECT_EQ(NetworkOthersManager::getErrorMsg(reply(row.code, "m")), row.text);
  }
  // A few rows by their known texts, in case the table itself goes wrong.
  const std::pair<qint64, std::optional<QString>> known[] = {
      {-40001, std::nullopt},
      {-42017, QStringLiteral("密码错误")},
      {-46004, QStringLiteral("摄像机不存在")},
      {-48003, QStringLiteral("-48003")},
      {-48005, QStringLiteral("百度网盘账号已被当前设备其他用户绑定")},
  };
  for (const auto &[code, text] : known) {
    SCOPED_TRACE(code);
    // Three outcomes are covered: no text for -40001, the code's own number as text for -48003,
    // and ordinary wording for the others. The loop above takes its expectations from the table
    // itself and would not notice a wrong entry; these literals do.
    EXPECT_EQ(NetworkOthersManager::getErrorMsg(reply(code, "m")), text);
  }
  // Not in the table: the device's own words, or nothing.
  const std::pair<std::optional<QJsonObject>, std::optional<QString>> others[] = {
      {reply(-40010, "m"), QStringLiteral("m")},
      {object(R"({"result":false,"error":{"code":"-40002","msg":"as text"}})"), QStringLiteral("as text")},
      {reply(-49999, nullptr), std::nullopt},
      {object(R"({"result":false})"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto &[r, text] : others) {
    SCOPED_TRACE(r ? show(*r) : "no reply");
    // The code must be a JSON number to be looked up: "-40002" as a string is not matched, so the
    // reply's own "as text" is used. With no msg, no error object or no reply, there is nothing to
    // show and the result is empty.
    EXPECT_EQ(NetworkOthersManager::getErrorMsg(r), text);
  }
  // Looking up the text of the expired session code must stay a plain lookup, without starting a
  // refresh.
  EXPECT_EQ(refreshes(), 0);
}

TEST_F(NetworkOthersManagerTest, TransportTextsNeverShowACode) {
  const TransportError timedOut{TransportError::kTimedOut, {}, {}, {}};
  // Carries a code and a description of its own. Neither -1004 nor "refused" may appear in the
  // texts expected below.
  const TransportError refused{-1004, {}, QStringLiteral("refused"), {}};
  EXPECT_EQ(NetworkOthersManager::getSysErrorMsg(timedOut), QStringLiteral("请求超时"));
  EXPECT_EQ(NetworkOthersManager::getSysErrorMsg(refused), QStringLiteral("请求失败"));
  // The order of choice: a timeout wins over the text passed in, then the passed text "d" is used
  // for other errors, and "请求失败" remains when there is neither an error nor a text.
  EXPECT_EQ(NetworkOthersManager::getSystemErrorMsgWithCode(timedOut, QStringLiteral("d")),
            QStringLiteral("请求超时"));
  EXPECT_EQ(NetworkOthersManager::getSystemErrorMsgWithCode(refused, QStringLiteral("d")),
            QStringLiteral("d"));
  EXPECT_EQ(NetworkOthersManager::getSystemErrorMsgWithCode(std::nullopt, std::nullopt),
            QStringLiteral("请求失败"));
}

TEST_F(NetworkOthersManagerTest, BodyThatIsNotJsonGivesTheNeitherText) {
  // The status is 200, so the transport succeeds, yet the body decodes to no reply. The operation
  // is left with neither a reply nor an error, the case in which the generic Baidu call and the
  // others differ. Both calls below use this path and share the route.
  device().route("POST", kBaidu, Reply::text("<html>", 200, "text/html"));
  DeviceCapture generic;
  run(DEVICE_CALL(getBaiduMultiMethod("auth", QJsonObject{}, done)), generic);
  EXPECT_FALSE(generic.result.has_value());
  EXPECT_FALSE(generic.text.has_value());
  DeviceCapture other;
  run(DEVICE_CALL(doUnbindBaiduWithCompletion(done)), other);
  EXPECT_FALSE(other.result.has_value());
  EXPECT_EQ(other.text, QStringLiteral("请求失败"));
}

// ---- Share title, camera PIN, secrets ---------------------------------------------------

TEST_F(NetworkOthersManagerTest, ShareTitleNamesTheFirstFile) {
  // A single file is named bare; from two on, the first name is quoted and the full count follows,
  // so three paths give 3, not 2. "/a/dir/" checks that a trailing slash does not leave the name
  // empty. "100%1.txt" guards against filling name and count by chained QString::arg calls: the
  // second call would replace the %1 inside the name and give "1002.txt".
  const std::pair<QStringList, QString> cases[] = {
      {{"/a/b.txt"}, QStringLiteral("b.txt")},
      {{"/a/b.txt", "/c", "/d"}, QStringLiteral("“b.txt”等3个文件")},
      {{"/a/dir/", "/c"}, QStringLiteral("“dir”等2个文件")},
      {{"/a/100%1.txt", "/c"}, QStringLiteral("“100%1.txt”等2个文件")},
  };
  for (const auto &[paths, title] : cases)
    EXPECT_EQ(NetworkOthersManager::shareTitle(paths), title) << paths.join(',').toStdString();
  // isNull is stricter than isEmpty: an empty list must give a null string, not just a blank one.
  EXPECT_TRUE(NetworkOthersManager::shareTitle({}).isNull());
}

TEST_F(NetworkOthersManagerTest, AShareListOverTheReplyCapGivesTheManagersText) {
  // A list of shares far beyond what the client reads: cut off at the cap,
  // never decoded, the manager's own text.
  constexpr qint64 kLimit = 256 * 1024;
  // The limits are set through the class, not on an object, so they hold for later requests as
  // well and have to be put back. At 256 KiB, the 64 MiB reply below is 256 times too large.
  NetworkStreamController::setSizeLimitsForTesting(kLimit, kLimit);
  struct Restore {
    // A destructor runs however the test leaves its scope, so the small cap cannot spill over into
    // later tests.
    ~Restore() { NetworkStreamController::setSizeLimitsForTesting(0, 0); }
  } restore;
  // The trailing comma lets copies of the entry follow one another inside the "records" array that
  // the streamed reply opens.
  const QByteArray entry = R"({"id":1099511627776,"uid":"1001","title":"t","ctime":1700000000},)";
  // Runs with and without the size announced, so the cap cannot depend on the announcement alone.
  // Both must end in the same text.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced);
    device().routeStreamed("POST", kFile,
                           testkit::StreamedReply::repeated(R"({"result":true,"data":{"records":[)", entry,
                                                            64 * 1024 * 1024, announced));
    DeviceCapture got;
    run(DEVICE_CALL(doGetFenXiangFileListWithType("to_me", 0, 10000000, done)), got);
    EXPECT_FALSE(got.result.has_value());
    EXPECT_EQ(got.text, QStringLiteral("请求失败"));
  }
}

TEST_F(NetworkOthersManagerTest, CameraAddWithoutPinSendsTheConfiguredOne) {
  device().route("POST", kCamera, Reply::json(QByteArray(R"({"result":true})")));
  // Set before the call, which passes a null PIN and so falls back to this value. The offline row
  // of kOps shows the other half: with no PIN and nothing configured, "pin_code" is left out. That
  // row therefore relies on this setting not lasting beyond the test.
  CameraSettings::setDefaultPinCode(QStringLiteral("8642"));
  DeviceCapture got;
  run(DEVICE_CALL(doAddCameraWithInfo(foundCamera(true), QString(), done)), got);
  // Compared as a JSON string: a PIN sent as the number 8642 would not be equal.
  EXPECT_EQ(device().lastRequest().jsonObject().value("params").toObject().value("pin_code"),
            QJsonValue("8642"));
}

TEST_F(NetworkOthersManagerTest, SecretsNeverReachTheLog) {
  // Failed replies are logged in full, so every request and reply is logged.
  device().routePrefix("POST", "/drvapi",
                       Reply::json(QByteArray(R"({"result":false,"error":{"code":-42017}})")));
  CameraSettings::setDefaultPinCode(QStringLiteral("PINSECRET7"));
  // Created before the first call, because the search at the end can cover only what was logged
  // while the capture was in place.
  testkit::LogCapture log;
  const QJsonArray qna{QJsonObject{{"qid", 1}, {"answer", "ANSWERSECRET1"}}};
  // The first two entries hold the local qna by reference, so the list must not outlive this test.
  // Between them the calls send each secret at least once, and the camera is added twice: with a
  // null PIN, which sends the configured PINSECRET7, and with PINSECRET8 passed in.
  const std::function<void(NetworkOthersManager &, Sink)> calls[] = {
      [&](NetworkOthersManager &m, Sink done) { m.doSetupSafeBoxPassword("PASSSECRET2", qna, done); },
      [&](NetworkOthersManager &m, Sink done) { m.doCheckSafeBoxAnswerWithQnaArray(qna, done); },
      DEVICE_CALL(doOperateSafeBoxWithCmd("open", "PASSSECRET2", done)),
      DEVICE_CALL(doModifyPasswordSafeBoxWithOldPassword("PASSSECRET2", "PASSSECRET3", done)),
      DEVICE_CALL(doModifyPasswordSafeBoxWithReqid(QJsonValue("REQIDSECRET4"), "PASSSECRET3", done)),
      DEVICE_CALL(doRegisterBaiduAccessToken("TOKENSECRET5", done)),
      DEVICE_CALL(getBaiduMultiMethod(
          "bind", QJsonObject({{"refresh_token", "TOKENSECRET6"}, {"access_token", "TOKENSECRET5"}}), done)),
      DEVICE_CALL(doAddCameraWithInfo(foundCamera(true), QString(), done)),
      DEVICE_CALL(doAddCameraWithInfo(foundCamera(true), "PINSECRET8", done)),
  };
  for (const auto &call : calls) {
    DeviceCapture got;
    run(call, got);
  }
  const QString all = log.all();
  // Proves that the capture works and that requests were logged. Against an empty log the checks
  // below would pass without testing anything.
  EXPECT_TRUE(all.contains(QStringLiteral("safebox")));
  // The session key is searched for as well, though no call passes it as an argument. The secrets
  // are distinct strings, so the one printed on failure tells which kind of value got into the
  // log.
  for (const char *secret : {"ANSWERSECRET1", "PASSSECRET2", "PASSSECRET3", "REQIDSECRET4", "TOKENSECRET5",
                             "TOKENSECRET6", "PINSECRET7", "PINSECRET8", kSession})
    EXPECT_FALSE(all.contains(QString::fromUtf8(secret))) << secret;
}

}  // namespace
