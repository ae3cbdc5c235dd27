// The device feature table, the firmware probe and the device URLs against
// the fake device.
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/connection/DRVProtocolManager.h"

#include <QJsonArray>

using devicetest::object;
using testkit::Reply;

namespace {

using ValueDone = testkit::Completion<std::optional<QJsonValue>, QString>;
using ManagerDone = testkit::Completion<DRVProtocolManager::Ptr, QString>;

// The entries cover each rule of the table: a disabled feature, one without "conf", a number used
// as a flag, and one name given twice. Three names remain: apis, func_perm and app_baidu, the last
// with "multi_users" true.
const char *kSampleFeatureReply = R"({"result": true, "data": {"firmware": {"ver": "5.3.1"}, "feature": [
  {"name": "apis", "enable": true, "conf": {"zip": true, "ups": false}},
  {"name": "hls", "enable": false, "conf": {}},
  {"name": "app_note", "enable": true},
  {"name": "func_perm", "enable": true, "conf": {"private_rw": 1, "info": 0}},
  {"name": "app_baidu", "enable": true, "conf": {"multi_users": false}},
  {"name": "app_baidu", "enable": true, "conf": {"multi_users": true}}]}})";

class DRVProtocolManagerTest : public devicetest::DeviceTest {
 protected:
  // The base fixture starts signed in. Signing out keeps the session member out of the requests,
  // so a test can compare a whole body.
  void SetUp() override {
    DeviceTest::SetUp();
    signOut();  // a case signs in where it needs a session
  }
  // Runs the probe on the fake device and waits for its one completion.
  void probe(ValueDone &done) {
    // The second, short run of the event loop comes after the completion has arrived, so that a
    // second one would be counted. A failed ASSERT leaves only this helper, not the test that
    // called it.
    m_manager->getSystemInfoWithURL(address(), done.callback());
    ASSERT_TRUE(done.wait(10000));
    testkit::spin(20);
    EXPECT_EQ(done.calls(), 1);
    EXPECT_TRUE(done.onMainThread());
  }
  // The table is filled through a real probe, so the device has recorded a request afterwards. A
  // test that counts requests must clear them first.
  void loadSampleTable() {
    device().route("POST", "/drvapi/v1/sys", Reply::json(kSampleFeatureReply));
    ValueDone done;
    probe(done);
  }

  // Made anew with each test's fixture, so every test begins with a manager that has seen no
  // feature reply.
  DRVProtocolManager::Ptr m_manager = DRVProtocolManager::createProtocolManager();
};

TEST_F(DRVProtocolManagerTest, FeatureReplyFillsTheTableAndCompletesWithTheFirmware) {
  device().route("POST", "/drvapi/v1/sys", Reply::json(kSampleFeatureReply));
  ValueDone done;
  probe(done);
  // The completion's value is the reply's "firmware" object alone; the feature list is reached
  // only through the manager's table.
  EXPECT_EQ(done.arg<0>(), QJsonValue(object(R"({"ver": "5.3.1"})")));
  EXPECT_EQ(done.arg<1>(), "识别协议类型成功");
  // Disabled entries and entries without "conf" are not kept; the later of
  // two entries with one name wins.
  EXPECT_EQ(m_manager->systemFeatureDic().keys().size(), 3);
  EXPECT_FALSE(m_manager->systemFeatureDic().contains("hls"));
  EXPECT_FALSE(m_manager->systemFeatureDic().contains("app_note"));
  ASSERT_EQ(device().requestCount(), 1);
  const auto request = device().request(0);
  EXPECT_EQ(request.path, "/drvapi/v1/sys");
  // Comparing the whole body also shows that no session is sent while signed out.
  EXPECT_EQ(request.jsonObject(), object(R"({"method": "feature", "params": {}})"));
}

struct CodeCase {
  int code;
  const char *expected;  // JSON of the answer, nullptr for nothing
};

TEST_F(DRVProtocolManagerTest, FeatureCodesAnswerFromTheTable) {
  loadSampleTable();
  // Codes are of two kinds. With the sample, 29 gives the whole "conf" of its feature without
  // looking at a member, while 31 gives the same object only because its member is true. For 38
  // the member is the number 1, which counts as true. 50 and 57 depend on the second app_baidu
  // entry, since the first has "multi_users" false.
  const CodeCase cases[] = {
      {29, R"({"zip": true, "ups": false})"},   // first kind: the value itself
      {31, R"({"zip": true, "ups": false})"},   // second kind, member true: the container
      {36, nullptr},                            // member false
      {30, nullptr},                            // member missing
      {20, nullptr},                            // feature disabled
      {27, nullptr},                            // feature without "conf"
      {38, R"({"private_rw": 1, "info": 0})"},  // a true number counts
      {28, nullptr},
      {57, R"({"multi_users": true})"},
      {50, R"({"multi_users": true})"},
      {46, nullptr},
      {51, nullptr},
      {56, nullptr},
      {58, nullptr},
      {-1, nullptr},
      {2, nullptr},
  };
  for (const CodeCase &c : cases) {
    EXPECT_EQ(m_manager->systemFeatureConfig(c.code), devicetest::jsonOrNothing(c.expected)) << c.code;
  }
}

TEST_F(DRVProtocolManagerTest, EveryListedCodeAnswersOnceItsFeatureIsOn) {
  // A table where every feature is on and every member true: each listed code
  // answers, every other code in and around the range does not.
  QJsonArray features;
  // Several codes may share a feature and differ only in the member, so the members are gathered
  // by feature before any entry is built.
  QHash<QString, QJsonObject> confs;
  for (const auto &row : DRVProtocolManager::featureCodes())
    if (row.subKey) confs[QString::fromLatin1(row.key)].insert(QString::fromLatin1(row.subKey), true);
  // A feature with several codes is listed once per code. That does no harm: the later entry wins
  // and each copy has the same complete "conf". A feature without members gets an empty "conf",
  // which still keeps it in the table.
  for (const auto &row : DRVProtocolManager::featureCodes())
    features.append(QJsonObject{{"name", row.key}, {"enable", true}, {"conf", confs.value(row.key)}});
  // The table is built from the list directly, with no request to the device.
  m_manager->setSystemFeatureDic(DRVProtocolManager::featureTableFromList(features));
  QSet<int> listed;
  for (const auto &row : DRVProtocolManager::featureCodes()) listed.insert(row.code);
  // The comparison works both ways: a listed code without an answer fails, and so does an unlisted
  // code that has one. The listed codes come from the same table as the features, so a new row is
  // covered without a change here, provided its code is at most 60.
  for (int code = -2; code <= 60; ++code)
    EXPECT_EQ(m_manager->systemFeatureConfig(code).has_value(), listed.contains(code)) << code;
}

TEST_F(DRVProtocolManagerTest, EveryCodeAnswersNothingBeforeTheFirstFeatureReply) {
  for (const auto &row : DRVProtocolManager::featureCodes())
    EXPECT_FALSE(m_manager->systemFeatureConfig(row.code)) << row.code;
}

// ---- Version fallback -------------------------------------------------------

struct VersionCase {
  const char *name;
  Reply feature;      // the answer to the feature request
  Reply version;      // the answer to the version request
  const char *value;  // JSON of the completion's value, nullptr for nothing
  const char *text;
  // Set only where the delay is the point of the case; elsewhere a short limit could turn a slow
  // run into a false time-out.
  bool shortTimeouts = false;
  friend void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }
};

class DRVProtocolManagerVersionTest : public DRVProtocolManagerTest,
                                      public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DRVProtocolManagerVersionTest, FallsBackToTheVersionNumber) {
  const VersionCase &c = GetParam();
  // The table is filled first so that the later comparison means something: an empty table would
  // look untouched even if the fallback had cleared it.
  loadSampleTable();
  const auto tableBefore = m_manager->systemFeatureDic();
  // Removes the loading probe's request, so that only the requests of the probe under test are
  // counted.
  device().clearRequests();
  device().route("POST", "/drvapi/v1/sys", c.feature);
  device().route("POST", "/drvapi/sys", c.version);
  // The limits are shortened only after the table is loaded, so the loading probe keeps the normal
  // ones.
  if (c.shortTimeouts) shortTimeouts();
  ValueDone done;
  probe(done);
  EXPECT_EQ(done.arg<0>(), devicetest::jsonOrNothing(c.value));
  EXPECT_EQ(done.arg<1>(), QString::fromUtf8(c.text));
  // A fallback never touches the table.
  EXPECT_EQ(m_manager->systemFeatureDic(), tableBefore);
  // Exactly one version request is allowed, so a failed one is not repeated. Its body has no
  // "params" member, unlike that of the feature request.
  const auto versionRequests = device().requestsTo("/drvapi/sys");
  ASSERT_EQ(versionRequests.size(), 1);
  EXPECT_EQ(versionRequests[0].jsonObject(), object(R"({"method": "getversion"})"));
}

// A successful answer, but without "firmware": that alone sends the probe on to the version
// request. Its empty feature list must not replace the table.
const Reply kNoFirmware = Reply::json(R"({"result": true, "data": {"feature": []}})");

// A missing "firmware", a refusal and an HTTP 404 all lead to the version request. The limit lies
// between 5020599, refused as too old, and 5020600, accepted. An accepted version completes with
// the whole "data" object and the number as text; "5030000" given as a string is compared as a
// number but handed back as a string. A reply without "verno" counts as too old, not as a failed
// request. In the time-out case the answer comes after 3000 ms, far beyond the shortened limits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DRVProtocolManagerVersionTest,
    ::testing::Values(
        VersionCase{"LastRefusedVersion", kNoFirmware,
                    Reply::json(R"({"result": true, "data": {"verno": 5020599}})"), nullptr,
                    "当前版本太低-1"},
        VersionCase{"FirstAcceptedVersion", kNoFirmware,
                    Reply::json(R"({"result": true, "data": {"verno": 5020600, "ver": "5.2.6"}})"),
                    R"({"verno": 5020600, "ver": "5.2.6"})", "5020600"},
        VersionCase{"VersionAsText", Reply::json(R"({"result": false})"),
                    Reply::json(R"({"result": true, "data": {"verno": "5030000"}})"),
                    R"({"verno": "5030000"})", "5030000"},
        VersionCase{"NoVersionNumber", Reply::empty(404), Reply::json(R"({"result": true, "data": {}})"),
                    nullptr, "当前版本太低-1"},
        VersionCase{"VersionRefused", kNoFirmware,
                    Reply::json(R"({"result": false, "error": {"code": -40000}})"), nullptr, "访问设备失败"},
        VersionCase{"BadGatewayPage", kNoFirmware,
                    Reply::text("<html><center><h1>502 Bad Gateway</h1></center></html>", 502, "text/html"),
                    nullptr, "访问设备超时(502)"},
        VersionCase{"TimedOut", kNoFirmware,
                    Reply::json(R"({"result": true})").withDelay(std::chrono::milliseconds(3000)), nullptr,
                    "访问设备超时，请重试", true},
        VersionCase{"OtherHttpError", kNoFirmware, Reply::text("not found", 404), nullptr, "访问设备失败"},
        VersionCase{"NotJson", kNoFirmware, Reply::text("hello", 200), nullptr, "访问设备失败"}),
    [](const auto &info) { return std::string(info.param.name); });

// The choice of text is tested without a device, which allows pairs such as a time-out whose body
// mentions 502.
TEST(DRVProtocolManagerTextTest, VersionFailureText) {
  auto error = [](int code, const char *body) {
    // The message is the same "x" for each error, so the chosen text can depend only on the code
    // and the body.
    TransportError e = TransportError::make(code, QStringLiteral("x"));
    e.body = body;
    return std::optional<TransportError>(e);
  };
  // The body is looked at before the code: "upstream said 502" gives the 502 text even for a
  // time-out, and only an empty body lets the time-out text through. No error at all falls back to
  // the general failure.
  const std::pair<std::optional<TransportError>, const char *> cases[] = {
      {error(TransportError::kTimedOut, "upstream said 502"), "访问设备超时(502)"},  // 502 wins over time-out
      {error(TransportError::kBadServerResponse, "502 Bad Gateway"), "访问设备超时(502)"},
      {error(TransportError::kTimedOut, ""), "访问设备超时，请重试"},
      {error(TransportError::kCannotConnectToHost, ""), "访问设备失败"},
      {std::nullopt, "访问设备失败"},
  };
  for (const auto &[e, text] : cases)
    EXPECT_EQ(DRVProtocolManager::versionFailureText(e), QString::fromUtf8(text)) << text;
}

// ---- Reachability test ------------------------------------------------------

struct ReachCase {
  const char *name;
  Reply reply;
  bool reachable;
  bool shortTimeouts = false;  // only where the reply is meant to come too late
  friend void PrintTo(const ReachCase &c, std::ostream *os) { *os << c.name; }
};

class DRVProtocolManagerReachTest : public DRVProtocolManagerTest,
                                    public ::testing::WithParamInterface<ReachCase> {};

TEST_P(DRVProtocolManagerReachTest, AnswersWhetherTheDeviceReplies) {
  // The limits must be shortened before the call starts, since the request below is the one they
  // are meant for.
  if (GetParam().shortTimeouts) shortTimeouts();
  device().route("POST", "/drvapi/sys", GetParam().reply);
  ManagerDone done;
  // The second argument is the time limit, counted in units that shortTimeouts() shrinks; with 1
  // the late reply has a single short unit to arrive in.
  m_manager->startAsyncTestProtocolWithURL(address(), 1, done.callback());
  ASSERT_TRUE(done.wait(10000));
  EXPECT_TRUE(done.onMainThread());
  // Success hands back the manager itself and failure a null pointer, so a caller can tell them
  // apart without reading the text.
  EXPECT_EQ(done.arg<0>(), GetParam().reachable ? m_manager : nullptr);
  EXPECT_EQ(done.arg<1>(), GetParam().reachable ? "识别协议类型成功" : "访问设备失败");
}

// An answer alone is not enough: a reply with "result" false, or one that is not JSON, counts as
// unreachable just like a late one, and all three give the same text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DRVProtocolManagerReachTest,
    ::testing::Values(ReachCase{"Answers", Reply::json(R"({"result": true})"), true},
                      ReachCase{"Refuses", Reply::json(R"({"result": false})"), false},
                      // 1 s with 20 ms units: this reply comes far too late.
                      ReachCase{"TooSlow",
                                Reply::json(R"({"result": true})").withDelay(std::chrono::milliseconds(2000)),
                                false, true},
                      ReachCase{"NotJson", Reply::text("<html></html>", 200, "text/html"), false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Session member ---------------------------------------------------------

struct SessionCase {
  const char *name;
  bool signedIn;
  // Has a meaning only when signedIn is true; without a record there is no device to compare with.
  bool sameDevice;
  bool sendsSession;
  friend void PrintTo(const SessionCase &c, std::ostream *os) { *os << c.name; }
};

class DRVProtocolManagerSessionTest : public DRVProtocolManagerTest,
                                      public ::testing::WithParamInterface<SessionCase> {};

TEST_P(DRVProtocolManagerSessionTest, SessionGoesOnlyToTheSessionsDevice) {
  const SessionCase &c = GetParam();
  // For the other device only the record's address differs. The requests below still go to the
  // fake device, so a session found in them would have reached the wrong one.
  if (c.signedIn) signIn(c.sameDevice ? address() : QStringLiteral("http://127.0.0.1:9"));
  // The missing "firmware" makes the probe send its version request as well, so one probe covers
  // both kinds of request.
  device().route("POST", "/drvapi/v1/sys", kNoFirmware);
  device().route("POST", "/drvapi/sys", Reply::json(R"({"result": true, "data": {"verno": 5020600}})"));
  ValueDone probed;
  probe(probed);
  ManagerDone reached;
  m_manager->startAsyncTestProtocolWithURL(address(), 5, reached.callback());
  ASSERT_TRUE(reached.wait());
  // Two requests from the probe, feature and version, and one from the reachability test. The
  // exact count makes sure that the loop below checks all three.
  ASSERT_EQ(device().requestCount(), 3);
  for (const auto &request : device().requests()) {
    EXPECT_EQ(request.jsonObject().contains("session"), c.sendsSession) << request.path.toStdString();
    // value() gives Undefined for a missing member, which is not equal to null. A session sent as
    // null would therefore fail the case.
    EXPECT_EQ(request.jsonObject().value("session"),
              c.sendsSession ? QJsonValue(devicetest::kSession) : QJsonValue(QJsonValue::Undefined));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DRVProtocolManagerSessionTest,
                         ::testing::Values(SessionCase{"NoRecord", false, false, false},
                                           SessionCase{"SameDevice", true, true, true},
                                           SessionCase{"OtherDevice", true, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- URLs, shared instance, fixed values ------------------------------------

TEST(DRVProtocolManagerUrlTest, FileUrlsInsertThePathAsGiven) {
  UserInfo record;
  record.setBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
  // The path is already percent-encoded and also holds a bare "&x". Nothing may be encoded again
  // ("%2F" must not become "%252F"), so encoding is up to the caller. Pieces such as %2F and %20
  // also look like QString::arg place markers and must come through unchanged.
  const QString path = QStringLiteral("%2Fa%20b%26c.txt&x");
  // The two URLs differ only in their action, "open" here and "download" below.
  EXPECT_EQ(DRVProtocolManager().switchRequestMethodGetPath(path, record),
            "http://127.0.0.1:8080/drvapi/file/download?path=%2Fa%20b%26c.txt&x&action=open&client=ios&");
  EXPECT_EQ(DRVProtocolManager::switchRequestMethodGetPathForDownload(path, record),
            "http://127.0.0.1:8080/drvapi/file/download?path=%2Fa%20b%26c.txt&x&action=download&client=ios&");
}

TEST(DRVProtocolManagerUrlTest, FixedValuesThroughTheProtocolInterface) {
  const auto manager = std::make_shared<DRVProtocolManager>();
  // The calls go through a const reference to the interface, so they test the overrides a caller
  // of NetworkProtocol reaches.
  const NetworkProtocol &protocol = *manager;
  UserInfo record;
  record.setBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
  EXPECT_EQ(protocol.getRootPathWithUserInfo(&record), "/");
  // The root path does not depend on the record, so a null one is accepted.
  EXPECT_EQ(protocol.getRootPathWithUserInfo(nullptr), "/");
  EXPECT_EQ(protocol.getPublicPath(), "public/");
  EXPECT_EQ(protocol.getRecyclePath(), "/.recycle/");
  EXPECT_EQ(protocol.getPublicRecyclePath(), "public/.recycle/");
  EXPECT_EQ(protocol.change_GETURL("http://h/x?y=1&z"), "http://h/x?y=1&z");
  EXPECT_EQ(protocol.switchRequestMethodGetPath("p", record),
            "http://127.0.0.1:8080/drvapi/file/download?path=p&action=open&client=ios&");
  EXPECT_EQ(protocol.getSortArray(), (QStringList{"按名称升序", "按名称降序", "按时间升序", "按时间降序",
                                                  "按大小升序", "按大小降序"}));
  EXPECT_EQ(protocol.getSortParmArray(),
            (QStringList{"name_asc", "name_desc", "size_asc", "size_desc", "time_asc", "time_desc"}));
  EXPECT_EQ(protocol.initWithPlistDic({{"k", 1}}), nullptr);

  // The two fields nothing uses yet keep what they are given.
  EXPECT_EQ(manager->networkProtocol(), nullptr);
  // isNull() tells a string that was never set from one set to empty.
  EXPECT_TRUE(manager->versionURL().isNull());
  const auto other = std::make_shared<DRVProtocolManager>();
  manager->setNetworkProtocol(other);
  manager->setVersionURL(QStringLiteral("http://127.0.0.1/v"));
  EXPECT_EQ(manager->networkProtocol(), other);
  EXPECT_EQ(manager->versionURL(), "http://127.0.0.1/v");
}

TEST(DRVProtocolManagerSharedTest, CreateReplacesTheSharedManager) {
  const auto first = DRVProtocolManager::createProtocolManager();
  const auto second = DRVProtocolManager::createProtocolManager();
  // The test still holds the first manager, so the second cannot have been given its address.
  EXPECT_NE(first, second);
  EXPECT_EQ(DRVProtocolManager::getProtocolManagerHandler(), second);
  testkit::Completion<DRVProtocolManager::Ptr, QString> done;
  second->initProtocolContextWithCompletion(done.callback());
  // Checked without a wait: the completion must have run before the call returned. No device is
  // set up here, so the answer cannot depend on a reply.
  ASSERT_TRUE(done.called());  // at once, in the call
  EXPECT_EQ(done.arg<0>(), second);
  EXPECT_EQ(done.arg<1>(), "识别协议类型成功");
}

}  // namespace
