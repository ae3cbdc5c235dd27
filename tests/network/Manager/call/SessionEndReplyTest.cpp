// The one rule of the request layer: a reply that lands after its session
// ended (a sign-out, 切换账号, a sign-in of another user since) writes nothing
// and runs no completion, for a device call, a re-send after the device said
// the session expired (-40001), and an account-server call.
#include "network/Manager/DeviceTestKit.h"
#include "network/server/ServerTestFixture.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/SessionGeneration.h"
#include "network/Manager/call/DeviceErrorTable.h"

#include <condition_variable>
#include <mutex>

using namespace devicetest;
using testkit::Reply;

namespace {

// A reply the server holds until the test lets it go.
class HeldReply {
 public:
  explicit HeldReply(Reply reply) : m_reply(std::move(reply)) {}
  // A test that leaves early on a failed ASSERT still wakes a waiting handler here, so the handler
  // does not sit out its ten seconds.
  ~HeldReply() { release(); }
  // The handler keeps a pointer to this object, so the HeldReply must live as long as the server
  // may call it. It blocks the thread it runs on until release() is called, usually from the
  // test's thread.
  testkit::Handler handler() {
    return [this](const testkit::RecordedRequest &) {
      std::unique_lock lock(m_mutex);
      // The predicate covers a release that came before the wait as well as a spurious wake. After
      // ten seconds the reply goes out anyway, so a forgotten release cannot block the server for
      // good.
      m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
      return m_reply;
    };
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }

 private:
  Reply m_reply;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex and never set back: once released, every later request is answered at once.
  bool m_released = false;
};

// The ways a session ends while one of its requests is out. Every road moves
// the session generation first; what it clears afterwards differs.
struct Road {
  const char *name;
  std::function<void()> run;
  friend void PrintTo(const Road &road, std::ostream *os) { *os << road.name; }
};

// Someone else's session on the same device, with a token of their own.
UserInfo otherUser(const QString &baseUrl) {
  UserInfo b;
  b.setBaseUrl(baseUrl);
  b.setUid(QStringLiteral("u-B"));
  b.setSession(QStringLiteral("tok-B"));
  b.setAccess_token(QStringLiteral("acc-B"));
  b.setAccessTokenExpiredTime(4102444800);
  b.setLoginStat(2);
  return b;
}

// The position in this list is the test parameter: 0, 1 and 2 must match Range(0, 3) and the names
// in roadName. The base URL comes as a function because it is asked for only when the third road
// runs, not while the list is built.
std::vector<Road> roads(const std::function<QString()> &baseUrl) {
  return {
      {"sign-out", [] { testkit::SessionSandbox::signOut(); }},
      {"切换账号",
       [] {
         SessionGeneration::end();
         DRVUserDefault::setIsAutoLogin(false);
         DRVUserDefault::clearLastUserSecrets();
         SessionGeneration::forgetSecrets();
       }},
      {"sign-in of another user",
       [baseUrl] {
         // The old session ends before the new record is set. This road leaves a record in place,
         // so a stray write by the late reply has something to change and recordNow() shows it.
         testkit::SessionSandbox::signOut();
         DRVGlobalInfo::setGlobalUserInfo(otherUser(baseUrl()));
       }},
  };
}

// What the current record is, to see that nothing wrote to it.
QByteArray recordNow() {
  // The expiry time is appended separately, so a change to that field alone always shows. "none"
  // stands for no record, which also reveals a record that a late reply brought back.
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  return record ? record->archivedData() + QByteArray::number(record->accessTokenExpiredTime())
                : QByteArray("none");
}

// ---- Device calls --------------------------------------------------------------

constexpr const char *kPath = "/drvapi/v1/sys";
// The table is a function-local static, so the reference handed to a request stays valid for the
// rest of the run. Its single code, -40001, has the effect that marks the token expired and asks
// for a renewal, the path these tests interrupt.
const DeviceErrorTable &expiringTable() {
  static const DeviceErrorTable table{
      QStringLiteral("t"),
      {{-40001, QStringLiteral("expired"), DeviceErrorEffect::ExpireThenRefreshToken}},
      UnknownCodeText::MsgOrNothing,
      QStringLiteral("no reply"),
      QStringLiteral("neither")};
  return table;
}

// The texts matter to the tests: "ok" is what the completion reports after a successful re-send.
DeviceRequest moveRequest() {
  return DeviceCall::request(QString::fromLatin1(kPath), QStringLiteral("manage"),
                             DeviceParams().set("cmd", "move").set("path", "/a").object(),
                             {QStringLiteral("ok"), QStringLiteral("failed"), FailureForm::Full},
                             expiringTable());
}

// The parameter is an index into roads(). The TEST_F case on this fixture has no parameter, so it
// must not call road(): GetParam() aborts outside a TEST_P.
class SessionEndDeviceTest : public DeviceTest, public ::testing::WithParamInterface<int> {
 protected:
  // The base SetUp must have signed in, since the record is used without a check. The token and
  // expiry set here are what a late -40001 would spoil, so recordNow() can reveal it.
  void SetUp() override {
    DeviceTest::SetUp();
    auto record = DRVGlobalInfo::getGlobalUserInfo();
    record->setAccess_token(QStringLiteral("acc-A"));
    record->setAccessTokenExpiredTime(4102444800);
    DRVGlobalInfo::setGlobalUserInfo(*record);
  }
  Road road() const {
    return roads([] { return address(); })[size_t(GetParam())];
  }
  // Starts the call; its completion would write into the current record, as
  // the screens' replies do.
  void start(DeviceRequest r, DeviceCapture &got) {
    // The completion holds got by reference, so the capture must outlive the request. It writes to
    // whatever record is current when it runs, which after the third road would be the other
    // user's.
    DeviceCall::start(std::move(r), [&got](DeviceCall::Outcome outcome) {
      if (auto record = DRVGlobalInfo::getGlobalUserInfo()) {
        record->setDeviceName(QStringLiteral("written by a reply"));
        DRVGlobalInfo::setGlobalUserInfo(*record);
      }
      got.text = outcome.text;
      ++got.calls;
    });
  }
};

// The order carries the test: the road runs only once the device has the request, so the reply is
// certainly outstanding. The record is read after the road, because the road itself may change it.
TEST_P(SessionEndDeviceTest, AReplyLandingAfterTheSessionEndedRunsNothing) {
  SCOPED_TRACE(road().name);
  HeldReply held(Reply::json(QByteArray(R"({"result":true,"data":1})")));
  device().route("POST", kPath, held.handler());
  DeviceCapture got;
  start(moveRequest(), got);
  ASSERT_TRUE(device().waitForRequests(1));
  road().run();
  const QByteArray before = recordNow();
  held.release();
  // Nothing signals that a reply was dropped, so the test runs on for a fixed time in which a
  // wrongly delivered one would show.
  testkit::spin(150);
  EXPECT_EQ(got.calls, 0);
  EXPECT_EQ(recordNow(), before);
}

// Here the reply carries an effect of its own, apart from the completion: -40001 would mark the
// current token expired and start a renewal. Both must be dropped with the ended session.
TEST_P(SessionEndDeviceTest, ALateExpiredAnswerMarksNothingAndAsksNoRenewal) {
  SCOPED_TRACE(road().name);
  HeldReply held(Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})")));
  device().route("POST", kPath, held.handler());
  DeviceCapture got;
  start(moveRequest(), got);
  ASSERT_TRUE(device().waitForRequests(1));
  road().run();
  const QByteArray before = recordNow();
  held.release();
  testkit::spin(150);
  EXPECT_EQ(got.calls, 0);
  EXPECT_EQ(refreshes(), 0);
  EXPECT_EQ(recordNow(), before) << "the current record's token is not marked expired";
}

TEST_P(SessionEndDeviceTest, ARequestWaitingForARenewalIsNotSentAgainForTheNextSession) {
  SCOPED_TRACE(road().name);
  // Holding the renewal stops the request between its refusal and its second sending. The device
  // can therefore answer at once, and no HeldReply is needed.
  keeper().holdRenewals();
  device().route("POST", kPath, Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})")));
  DeviceCapture got;
  start(moveRequest(), got);
  // One waiter proves that the refusal was read while the session still lived, and that the
  // request now hangs on the renewal.
  ASSERT_TRUE(testkit::waitUntil([&] { return keeper().waiting() == 1; }));
  road().run();
  const QByteArray before = recordNow();
  // The renewal ends (renewed, as for the next session, or failed): the
  // request of the ended session goes nowhere.
  for (const bool renewed : {true, false}) {
    keeper().finishRenewals(renewed);
    testkit::spin(100);
  }
  EXPECT_EQ(device().requestCount(), 1) << "user A's move must not reach the device with B's session";
  EXPECT_EQ(got.calls, 0);
  EXPECT_EQ(recordNow(), before);
}

TEST_P(SessionEndDeviceTest, ABlockingCallOfAnEndedSessionReturnsWithoutItsCompletion) {
  SCOPED_TRACE(road().name);
  HeldReply held(Reply::json(QByteArray(R"({"result":true,"data":1})")));
  device().route("POST", kPath, held.handler());
  DeviceRequest r = moveRequest();
  r.blocking = true;
  DeviceCapture got;
  std::atomic<bool> returned{false};
  // A blocking call holds its caller, so it runs on a second thread while the test's thread ends
  // the session and releases the reply. The flag is atomic because both threads use it.
  std::thread worker([&] {
    start(r, got);
    returned = true;
  });
  ASSERT_TRUE(device().waitForRequests(1));
  road().run();
  held.release();
  // The limited wait comes before join(), which has no limit, so a stuck caller is reported first.
  // got is read only after the join, when the worker can no longer touch it.
  EXPECT_TRUE(testkit::waitUntil([&] { return returned.load(); }, 10000)) << "the caller waits forever";
  worker.join();
  EXPECT_EQ(got.calls, 0);
}

// The neighbouring case: within one session a renewal sends the request once
// more with the renewed session, and its completion runs.
TEST_F(SessionEndDeviceTest, WithinTheSessionTheRenewedRequestGoesOnceMore) {
  keeper().holdRenewals();
  device().route("POST", kPath, Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})")));
  DeviceCapture got;
  start(moveRequest(), got);
  ASSERT_TRUE(testkit::waitUntil([&] { return keeper().waiting() == 1; }));
  // The test plays the renewal itself: the new session goes into the record and the route changes
  // to a success before the request is let go. With the old route the second sending would be
  // refused with -40001 again.
  auto record = DRVGlobalInfo::getGlobalUserInfo();
  record->setSession(QStringLiteral("tok-renewed"));
  DRVGlobalInfo::setGlobalUserInfo(*record);
  device().route("POST", kPath, Reply::json(QByteArray(R"({"result":true})")));
  keeper().finishRenewals(true);
  ASSERT_TRUE(got.wait());
  // Two requests are the refused one and its repeat. The repeat carries "tok-renewed", so its
  // session is taken from the record at the time of sending, not copied from the first body.
  ASSERT_EQ(device().requestCount(), 2);
  EXPECT_EQ(device().lastRequest().jsonObject().value("session").toString(), "tok-renewed");
  EXPECT_EQ(got.text, QStringLiteral("ok"));
}

// Test names may hold only letters, digits and underscores, so the road's own name cannot serve.
// The order must follow roads().
std::string roadName(const ::testing::TestParamInfo<int> &info) {
  static const char *const kNames[] = {"SignOut", "ChangeAccount", "SignInOfAnotherUser"};
  return kNames[info.param];
}

// Range excludes its end, giving 0, 1 and 2. A new road needs a larger range here and in the
// server suite, and a name in roadName.
INSTANTIATE_TEST_SUITE_P(Roads, SessionEndDeviceTest, ::testing::Range(0, 3), roadName);

// ---- Account-server calls --------------------------------------------------------

class SessionEndServerTest : public servertest::AccountServerTest, public ::testing::WithParamInterface<int> {
 protected:
  Road road() {
    return roads([this] { return server().baseUrl(); })[size_t(GetParam())];
  }
};

TEST_P(SessionEndServerTest, AReplyLandingAfterTheSessionEndedRunsNothing) {
  SCOPED_TRACE(road().name);
  HeldReply held(Reply::json(QByteArray(R"({"result":true,"data":{"access_token":"acc-late"}})")));
  // Any method and any path below /drvserver/ gets the held reply, so the test does not depend on
  // the address the call uses.
  server().routePrefix("*", QStringLiteral("/drvserver/"), held.handler());
  int calls = 0;
  DRVNetworkServerManager::doFetcherUserInfoToCenterWithCompletion(
      [&calls](const QJsonValue &, const QString &) {
        // The completion stores the late token as a real caller might. If it ran after the road,
        // both the counter and the record comparison would show it.
        auto record = DRVGlobalInfo::getGlobalUserInfo();
        if (record) {
          record->setAccess_token(QStringLiteral("acc-late"));
          DRVGlobalInfo::setGlobalUserInfo(*record);
        }
        ++calls;
      });
  ASSERT_TRUE(server().waitForRequests(1));
  road().run();
  const QByteArray before = recordNow();
  held.release();
  testkit::spin(200);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(recordNow(), before);
}

// The counterpart of the case above: the same call completes while its session lasts, so a count
// of zero there comes from the ended session and not from a call that never completes.
TEST_F(SessionEndServerTest, WithinTheSessionTheReplyIsRead) {
  int calls = 0;
  DRVNetworkServerManager::doFetcherUserInfoToCenterWithCompletion(
      [&calls](const QJsonValue &, const QString &) { ++calls; });
  EXPECT_TRUE(testkit::waitUntil([&] { return calls == 1; }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Roads, SessionEndServerTest, ::testing::Range(0, 3), roadName);

}  // namespace
