// The space ports over the device managers: the requests they send and what
// their completions pass on, against the fake device.
#include "fakes/FakeSessionPorts.h"
#include "network/Manager/DeviceTestKit.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/space/NetworkSpaceServices.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace devicetest;

namespace {

// Each test scripts the fake device's reply with route(), calls the service and then waits for the
// completion with waitUntil(). The request is checked only after that wait, when it has certainly
// reached the device. Every request here is a JSON body, so tests tell calls apart by the method
// and params in it rather than by the URL.
class NetworkSpaceFileServiceTest : public DeviceTest {
 protected:
  // The two managers are created together with the service and shared with nobody else, and gtest
  // builds a new fixture per test, so no test sees another's manager objects.
  NetworkSpaceFileService m_service{std::make_shared<NetworkFileManager>(),
                                    std::make_shared<NetworkOthersManager>()};

  // Reads the last request only. A test that makes several calls must check one call's params
  // before it starts the next, or it looks at the wrong request. A missing params object reads as
  // an empty one, so the value checks then fail instead of crashing.
  QJsonObject sentParams() const { return device().lastRequest().jsonObject().value("params").toObject(); }
  QString sentMethod() const { return device().lastRequest().jsonObject().value("method").toString(); }
};

// Records what a listing completion received. The call count is kept apart from the listing
// because a failure also completes, with an empty listing: calls == 1 and no listing means
// "answered with an error", calls == 0 means "not answered yet".
struct ListingGot {
  int calls = 0;
  std::optional<SpaceListing> listing;
  QString text;
  // The returned function captures this, so the ListingGot must stay alive and in place until the
  // completion has run.
  SpaceListCompletion sink() {
    return [this](std::optional<SpaceListing> l, const QString &t) {
      listing = std::move(l);
      text = t;
      ++calls;
    };
  }
};

// Covers both directions of a listing: the arguments as they go into the request, and the reply's
// fields as they come out in the listing.
TEST_F(NetworkSpaceFileServiceTest, ListFolderAsksOnePageAndPassesItsNumbers) {
  // The page arrives as a number and the page count as the string "5". Both must come out as
  // integers, 2 and 5, so the parsing has to accept either form.
  device().route(
      "POST", "/drvapi/file",
      testkit::Reply::json(
          R"({"result":true,"data":{"page":2,"pages":"5","files":[{"name":"a","path":"/r/a","type":"dir"}]}})"));
  ListingGot got;
  m_service.listFolder("/r", 2, 200, "size_desc", got.sink());
  ASSERT_TRUE(testkit::waitUntil([&] { return got.calls > 0; }));
  EXPECT_EQ(sentMethod(), "list");
  const QJsonObject params = sentParams();
  // The folder goes out as an array of one path, whereas a search sends its path as a plain
  // string.
  EXPECT_EQ(params.value("path").toArray(), QJsonArray{"/r"});
  EXPECT_EQ(params.value("page").toInteger(), 2);
  EXPECT_EQ(params.value("num").toInteger(), 200);
  EXPECT_EQ(params.value("ftype").toString(), "all");
  EXPECT_EQ(params.value("order").toString(), "size_desc") << "the sort key given, not a stored one";
  ASSERT_TRUE(got.listing.has_value());
  ASSERT_EQ(got.listing->files.size(), 1);
  EXPECT_EQ(got.listing->files[0]->fullName, "/r/a");
  EXPECT_EQ(got.listing->page, 2);
  EXPECT_EQ(got.listing->pages, 5);
  // The reply holds no message, so this success text is supplied on the client side and handed on
  // with the listing.
  EXPECT_EQ(got.text, "获取文件列表成功");
}

// Two different kinds of absence: a good reply without page numbers still gives a listing, with
// both numbers empty and not 0, while an error reply gives no listing at all but does give a text.
TEST_F(NetworkSpaceFileServiceTest, ListingWithoutNumbersOrWithAnErrorPassesNothing) {
  device().route("POST", "/drvapi/file", testkit::Reply::json(R"({"result":true,"data":{"files":[]}})"));
  ListingGot got;
  m_service.listFolder("/r", 0, 200, "name_asc", got.sink());
  ASSERT_TRUE(testkit::waitUntil([&] { return got.calls > 0; }));
  ASSERT_TRUE(got.listing.has_value());
  EXPECT_EQ(got.listing->page, std::nullopt);
  EXPECT_EQ(got.listing->pages, std::nullopt);

  // The same method and path are routed a second time, so the test depends on the later reply
  // taking over from the first.
  device().route("POST", "/drvapi/file",
                 testkit::Reply::json(R"({"result":false,"error":{"code":-40005,"msg":"x"}})"));
  // A fresh recorder starts at calls == 0. Reusing the first one would end the wait at once,
  // before the error reply arrived.
  ListingGot failed;
  m_service.listFolder("/r", 0, 200, "name_asc", failed.sink());
  ASSERT_TRUE(testkit::waitUntil([&] { return failed.calls > 0; }));
  EXPECT_FALSE(failed.listing.has_value());
  EXPECT_FALSE(failed.text.isEmpty());
}

// The caller passes a path, a page and a keyword but no page size or file type, so the 200 and
// "all" checked below come from the service side.
TEST_F(NetworkSpaceFileServiceTest, SearchAsksThePageGivenBelowThePath) {
  device().route("POST", "/drvapi/file",
                 testkit::Reply::json(R"({"result":true,"data":{"files":[],"pages":1}})"));
  ListingGot got;
  m_service.search("/sata/usbdisk/u1", 3, "kw", got.sink());
  ASSERT_TRUE(testkit::waitUntil([&] { return got.calls > 0; }));
  const QJsonObject params = sentParams();
  EXPECT_EQ(params.value("path").toString(), "/sata/usbdisk/u1");
  EXPECT_EQ(params.value("pattern").toString(), "kw");
  EXPECT_EQ(params.value("page").toInteger(), 3);
  EXPECT_EQ(params.value("num").toInteger(), 200);
  EXPECT_EQ(params.value("ftype").toString(), "all");
}

TEST_F(NetworkSpaceFileServiceTest, FavouritesDetailsAndFastFolders) {
  // Starring, details and the fast folder add all post to this one path, so a single reply serves
  // the three calls and only the method name in the body tells them apart.
  device().route("POST", "/drvapi/v1/file", testkit::Reply::json(R"({"result":true,"data":[{"id":7}]})"));
  // The counter runs through the whole test, so each wait names the next total: 1, 2, then 3.
  int calls = 0;
  bool ok = false;
  m_service.operateStar("remove", {"/a", "/b"}, [&](bool success, const QString &) {
    ok = success;
    ++calls;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 1; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(sentMethod(), "star");
  EXPECT_EQ(sentParams().value("cmd").toString(), "remove");
  EXPECT_EQ(sentParams().value("path").toArray(), (QJsonArray{"/a", "/b"}));
  // Favourites are addressed by path alone; no id may slip into the request.
  EXPECT_FALSE(sentParams().contains("id"));

  std::optional<QJsonValue> data;
  // The data value is passed on unparsed, as the whole array from the reply, so the caller has to
  // pick the first entry itself.
  m_service.fileDetail("/a", [&](std::optional<QJsonValue> d, const QString &) {
    data = std::move(d);
    ++calls;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 2; }));
  EXPECT_EQ(sentMethod(), "info");
  EXPECT_EQ(sentParams().value("path").toArray(), QJsonArray{"/a"});
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->toArray().first().toObject().value("id").toInteger(), 7);

  m_service.addFastFolder(7, [&](bool success, const QString &) {
    ok = success;
    ++calls;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 3; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(sentMethod(), "shortcutdir");
  EXPECT_EQ(sentParams().value("fid").toInteger(), 7);
}

// Three ports share one file manager here, and the replies are routed up front because the calls
// go to three different paths.
TEST_F(NetworkSpaceFileServiceTest, TheSideBarSpacesPortsSendTheirRequests) {
  auto files = std::make_shared<NetworkFileManager>();
  NetworkRecycleListService recycle(files);
  NetworkFastFolderService fast(files);
  NetworkUsbDiskService disks(files, std::make_shared<NetworkSystemManager>());
  device().route(
      "POST", "/drvapi/file",
      testkit::Reply::json(R"({"result":true,"data":{"page":0,"pages":1,"files":[{"name":"a"}]}})"));
  device().route("POST", "/drvapi/v1/file",
                 testkit::Reply::json(R"({"result":true,"data":[{"sid":3,"id":9}]})"));
  device().route("POST", "/drvapi/v1/sys", testkit::Reply::json(R"({"result":true,"data":[{"name":"u"}]})"));
  int calls = 0;
  // An empty listing adds 100 instead of 1, so a failure makes the wait for calls == 1 time out
  // rather than pass. Both paths go out in one request, exactly as given: the missing leading
  // slash and the trailing slash of the second are kept.
  recycle.listRecycleFolders({"/.recycle", "public/.recycle/"}, 1, 400, "time_desc",
                             [&](std::optional<SpaceListing> l, const QString &) { calls += l ? 1 : 100; });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 1; }));
  EXPECT_EQ(sentMethod(), "list");
  EXPECT_EQ(sentParams().value("path").toArray(), (QJsonArray{"/.recycle", "public/.recycle/"}));
  EXPECT_EQ(sentParams().value("order").toString(), "time_desc");
  EXPECT_EQ(sentParams().value("page").toInteger(), 1);
  EXPECT_EQ(sentParams().value("num").toInteger(), 400);

  std::optional<FileRecords> pins;
  fast.fastFolders([&](std::optional<FileRecords> r, const QString &) {
    pins = std::move(r);
    ++calls;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 2; }));
  EXPECT_EQ(sentMethod(), "shortcutdir");
  EXPECT_EQ(sentParams().value("cmd").toString(), "list");
  ASSERT_TRUE(pins && pins->size() == 1);
  EXPECT_EQ(pins->first()->sid, 3);

  // The result counts 1 only if records came back, as above. The request asks for 1000000 entries,
  // so the folder is meant to arrive in one page.
  disks.storageDiskEntries([&](std::optional<FileRecords> r, const QString &) { calls += r ? 1 : 100; });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 3; }));
  EXPECT_EQ(sentParams().value("path").toString(), "/sata/storagedisk/");
  EXPECT_EQ(sentParams().value("num").toInteger(), 1000000);
  std::optional<QJsonValue> list;
  disks.diskList([&](std::optional<QJsonValue> d, const QString &) {
    list = std::move(d);
    ++calls;
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return calls == 4; }));
  EXPECT_EQ(sentMethod(), "usbList");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->toArray().size(), 1);

  // Without a system manager the disk list and the eject end at once.
  NetworkUsbDiskService unsigned_(files, nullptr);
  // Starts empty, so the check below also proves that the completion ran, and ran before eject()
  // returned, since nothing waits here.
  std::optional<EjectOutcome> outcome;
  unsigned_.eject("/sata/usbdisk/u", [&](EjectOutcome o, const QString &) { outcome = o; });
  EXPECT_EQ(outcome, EjectOutcome::NoAnswer);
  // Starts false for the same reason: it turns true only if the completion is called, within the
  // call, with no value.
  bool none = false;
  unsigned_.diskList([&](std::optional<QJsonValue> d, const QString &) { none = !d; });
  EXPECT_TRUE(none);
}

}  // namespace

namespace {

// Tests the session that reads the global user record and the feature table. Both are reached
// through static accessors, so whatever a test writes there outlives its fixture unless it is put
// back.
class DeviceSpaceSessionTest : public DeviceTest {
 protected:
  // Empties the feature table so that a feature switched on by one test is not still on in the
  // next, where hasFastFolders() is expected to start false.
  void TearDown() override {
    DRVProtocolManager::getProtocolManagerHandler()->setSystemFeatureDic({});
    DeviceTest::TearDown();
  }
  // Copies the global record, changes three fields and stores the copy, so the other fields keep
  // their values. The global record must exist, as it is dereferenced unchecked.
  static void setRecord(qint64 publicPerm, qint64 loginMode, qint64 sysVerno) {
    UserInfo record(*DRVGlobalInfo::getGlobalUserInfo());
    record.setPublicPerm(publicPerm);
    record.setLoginMode(loginMode);
    record.setSysVerno(sysVerno);
    DRVGlobalInfo::setGlobalUserInfo(record);
  }
  // Built without session facts. publicPerm() and isLocalMode() still work, as they follow the
  // global record, but usbPerm(), isAdmin() and isP7Family() need facts, as the unbound session
  // further down shows.
  DeviceSpaceSession m_session;
};

// One session object is asked before and after the record changes and must give the new values, so
// it may not keep what it read first. Login mode 1 means local mode, 0 does not.
TEST_F(DeviceSpaceSessionTest, ReadsTheSessionRecordAndTheFeatureTable) {
  setRecord(0, 1, 5020801);
  EXPECT_EQ(m_session.publicPerm(), 0);
  EXPECT_TRUE(m_session.isLocalMode());
  setRecord(1, 0, 5020801);
  EXPECT_EQ(m_session.publicPerm(), 1);
  EXPECT_FALSE(m_session.isLocalMode());

  EXPECT_FALSE(m_session.hasFastFolders());
  DRVProtocolManager::getProtocolManagerHandler()->setSystemFeatureDic(
      {{"user_shortcut_dir", QJsonValue(1)}});
  EXPECT_TRUE(m_session.hasFastFolders());
}

TEST(DeviceSpaceSessionFactsTest, ExternalStorageRightAdministratorAndFamilyComeFromTheSessionFacts) {
  struct Case {
    // An empty optional leaves the field at the default of UserInfo. In the last case that gives a
    // permission of 0 and no administrator right, which differs from the -1 returned when there is
    // no record at all.
    std::optional<qint64> usbPerm, admin;
    QString model;
    qint64 perm;
    bool isAdmin, p7;
  } cases[] = {
      {1, 1, "K-RVQ840-00", 1, true, true},
      {0, 0, "K-RVQ841-05", 0, false, true},
      {-1, 2, "K-RVQ841-07", -1, true, true},
      {1, 1, "K-RVQ676-00", 1, true, false},
      {1, 1, "", 1, true, false},
      {std::nullopt, std::nullopt, "DEMO-1", 0, false, false},
  };
  for (const Case &c : cases) {
    sessionfakes::FakeSessionFacts facts;
    UserInfo user;
    if (c.usbPerm) user.setUsbPerm(*c.usbPerm);
    if (c.admin) user.setAdmin(*c.admin);
    if (!c.model.isEmpty()) user.setModel(c.model);
    facts.record = user;
    // The session is given the address of facts, so facts is declared first and outlives it.
    const DeviceSpaceSession session(&facts);
    EXPECT_EQ(session.usbPerm(), c.perm) << c.model.toStdString();
    EXPECT_EQ(session.isAdmin(), c.isAdmin) << c.model.toStdString();
    EXPECT_EQ(session.isP7Family(), c.p7) << c.model.toStdString();
  }
  // The facts exist but their record is never filled. That case and a session without facts must
  // give the same answers.
  sessionfakes::FakeSessionFacts signedOut;
  const DeviceSpaceSession none(&signedOut), unbound;
  for (const DeviceSpaceSession *session : {&none, &unbound}) {
    EXPECT_EQ(session->usbPerm(), -1);
    EXPECT_FALSE(session->isAdmin());
    EXPECT_FALSE(session->isP7Family());
  }
}

// The stored permission is 0, yet version 5020600 yields 1. The answer comes inside the call,
// hence no wait, and without any request. Version 5020801, used in the next test, does ask the
// device.
TEST_F(DeviceSpaceSessionTest, OldFirmwareGrantsWithoutAsking) {
  setRecord(0, 0, 5020600);
  std::optional<qint64> got;
  m_session.refreshPermissions([&](qint64 perm) { got = perm; });
  EXPECT_EQ(got, 1);
  EXPECT_EQ(device().requestCount(), 0);
}

TEST_F(DeviceSpaceSessionTest, FailedRefreshKeepsTheLastKnownPermission) {
  setRecord(0, 0, 5020801);
  // The prefix covers every POST below /drvapi, so the refresh fails whichever of those paths it
  // uses.
  device().routePrefix("POST", "/drvapi", testkit::Reply::text("busy", 503));
  std::optional<qint64> got;
  m_session.refreshPermissions([&](qint64 perm) { got = perm; });
  ASSERT_TRUE(testkit::waitUntil([&] { return got.has_value(); }));
  // 0 is the value stored by setRecord above. A failed refresh must still complete, and must not
  // turn into the 1 that old firmware gets.
  EXPECT_EQ(got, 0);
}

}  // namespace
