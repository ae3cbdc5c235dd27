// The notebook's port over the real managers against the demo device: a
// note created, read back, updated, listed, moved to the private area (which
// lists after the safe box's unlock) and deleted; a text over the read-back limit reads as too large; unknown
// and path-like nids fail without a path; the safe box's status and unlock; and every completion arrives
// after its call returned.
#include "ui/model/notebook/NetworkNoteBookService.h"

#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// An upper bound in milliseconds, 30 s, shared by the sign-in and each wait below.
constexpr int kWaitMs = 30000;
using notebook::ContentStatus;
using DataDone = testkit::Completion<std::optional<QJsonValue>, QString>;
using ContentDone = testkit::Completion<ContentStatus, QByteArray>;

// Runs the service over real file and safe box managers against a demo device, signed in before
// each test. The helpers turn the callback style into blocking calls, so a test reads as a plain
// sequence of steps.
class NetworkNoteBookServiceTest : public ::testing::Test {
 protected:
  // A fatal failure inside the sign-in helper would otherwise only end that helper. Wrapped like
  // this it ends SetUp too, and gtest then skips the test body.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_h.device().baseUrl(), kWaitMs)); }
  // The limits are set through a static call, so they outlive the fixture. Without this, the 64
  // byte limit of one test would still hold in the next.
  void TearDown() override { NetworkStreamController::setSizeLimitsForTesting(0, 0); }

  // Hands the callback to the call, waits for it and returns the data. An empty optional means the
  // call failed; the error text is dropped. DataDone here is the waiting object,
  // notebook::DataDone the callback type it produces.
  std::optional<QJsonValue> data(const std::function<void(notebook::DataDone)> &call) {
    DataDone done;
    call(done.callback());
    EXPECT_TRUE(done.wait(kWaitMs));
    return done.arg<0>();
  }
  std::pair<ContentStatus, QByteArray> content(const QString &nid) {
    ContentDone done;
    m_notes.content(nid, done.callback());
    EXPECT_TRUE(done.wait(kWaitMs));
    return {done.arg<0>(), done.arg<1>()};
  }
  // Lists an area without a search pattern. A failed call and an empty area both give an empty
  // list, so an empty result alone does not tell a locked area from one without notes.
  QStringList titles(int area) {
    QStringList out;
    const auto list = data([&](notebook::DataDone d) { m_notes.list(area, QString(), d); });
    for (const QJsonValue &entry : list.value_or(QJsonValue()).toArray()) out << entry["title"].toString();
    return out;
  }

  // Declared before m_notes, so the device is up before the service is built and goes down after
  // it is gone.
  demotest::DemoDeviceHarness m_h{
      std::map<QString, QString>{{QStringLiteral("notes"), QStringLiteral("off")}}};
  NetworkNoteBookService m_notes{std::make_shared<NetworkFileManager>(),
                                 std::make_shared<NetworkOthersManager>()};
};

TEST_F(NetworkNoteBookServiceTest, ANoteGoesThroughItsWholeLife) {
  // No nid means a new note; the reply is an object carrying the nid the later steps need.
  const auto created = data([&](notebook::DataDone d) { m_notes.save("菜单\n米饭", 0, std::nullopt, d); });
  ASSERT_TRUE(created && created->isObject());
  const QString nid = created->toObject().value("nid").toString();
  ASSERT_FALSE(nid.isEmpty());
  EXPECT_EQ(content(nid), std::make_pair(ContentStatus::Fetched, QByteArray("菜单\n米饭")));

  // The same save with a nid overwrites the note. The first line is unchanged, so the single title
  // in the list below shows that no second note was made.
  ASSERT_TRUE(data([&](notebook::DataDone d) { m_notes.save("菜单\n面条", 0, nid, d); }));
  EXPECT_EQ(content(nid).second, QByteArray("菜单\n面条"));
  EXPECT_EQ(titles(0), QStringList{"菜单"});

  ASSERT_TRUE(data([&](notebook::DataDone d) { m_notes.move({nid}, notebook::kPrivateArea, d); }));
  EXPECT_TRUE(titles(0).isEmpty());
  // The private area is the safe box's: open to this session after its unlock.
  EXPECT_TRUE(titles(4).isEmpty());
  // The box is set up straight on the device through the harness, with a password and three
  // question and answer pairs. The unlock further down has to use the same password.
  QJsonArray qna;
  for (const char *qid : {"1", "2", "3"}) qna.append(QJsonObject{{"qid", qid}, {"answer", "a"}});
  ASSERT_TRUE(m_h.call("/drvapi/v1/file", QStringLiteral("safebox"),
                       {{"cmd", "setup"}, {"passwd", "box-pass-1"}, {"qna", qna}}, m_h.login())
                  .value("result")
                  .toBool());
  testkit::Completion<bool, QString> unlocked;
  m_notes.unlockSafeBox(QStringLiteral("box-pass-1"), unlocked.callback());
  ASSERT_TRUE(unlocked.wait(kWaitMs));
  ASSERT_TRUE(unlocked.arg<0>());
  // The same call gave an empty list before the unlock, though the note had been moved by then.
  EXPECT_EQ(titles(4), QStringList{"菜单"});
  ASSERT_TRUE(data([&](notebook::DataDone d) { m_notes.remove({nid}, d); }));
  EXPECT_TRUE(titles(4).isEmpty());
}

TEST_F(NetworkNoteBookServiceTest, TextsThatCannotBeReadInFail) {
  // The text is 64 bytes long and meets the limits 63 and 64 in turn: 64 is over 63 and reads as
  // too large, while 64 under a limit of 64 is still fetched. The limit itself is thus allowed.
  const auto created =
      data([&](notebook::DataDone d) { m_notes.save(QByteArray(64, 'x'), 0, std::nullopt, d); });
  ASSERT_TRUE(created);
  const QString nid = created->toObject().value("nid").toString();
  NetworkStreamController::setSizeLimitsForTesting(0, 63);
  EXPECT_EQ(content(nid).first, ContentStatus::TooLarge);
  NetworkStreamController::setSizeLimitsForTesting(0, 64);
  EXPECT_EQ(content(nid).first, ContentStatus::Fetched);
  // One nid climbs to a parent folder, one holds a slash and one is well formed but names no note.
  // The three give the same result, a failure with no bytes.
  for (const QString &odd : {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral("n404")})
    EXPECT_EQ(content(odd), std::make_pair(ContentStatus::Failed, QByteArray())) << odd.toStdString();
  // A refused save is a failure too.
  EXPECT_FALSE(data([&](notebook::DataDone d) { m_notes.save("x", 0, QStringLiteral("n404"), d); }));
}

// No setup call runs here, so the box is still uninited and an unlock has to be refused, with the
// reason in the second argument.
TEST_F(NetworkNoteBookServiceTest, TheSafeBoxStatusAndUnlock) {
  EXPECT_EQ(data([&](notebook::DataDone d) { m_notes.safeBoxStatus(d); }),
            QJsonValue(QJsonObject{{"status", "uninited"}}));
  testkit::Completion<bool, QString> refused;
  m_notes.unlockSafeBox(QStringLiteral("box-pass-1"), refused.callback());
  ASSERT_TRUE(refused.wait(kWaitMs));
  EXPECT_FALSE(refused.arg<0>());
  EXPECT_FALSE(refused.arg<1>().isEmpty()) << "the device's text";
}

// Without managers the three calls must still complete, as failures, and not from inside the call
// itself. Each failure adds 1 and a success would add 100, so a sum of 3 stands for exactly three
// failures.
TEST(NetworkNoteBookServiceNoManagerTest, EveryCompletionComesAfterItsCall) {
  NetworkNoteBookService none(nullptr, nullptr);
  int calls = 0;
  none.list(0, QString(), [&](std::optional<QJsonValue> d, const QString &) { calls += d ? 100 : 1; });
  none.content("n1",
               [&](ContentStatus s, const QByteArray &) { calls += s == ContentStatus::Failed ? 1 : 100; });
  none.unlockSafeBox("p", [&](bool ok, const QString &) { calls += ok ? 100 : 1; });
  // Still 0 here: a completion run inside its call would have counted already.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(testkit::waitUntil([&] { return calls == 3; }, kWaitMs));
}

}  // namespace
