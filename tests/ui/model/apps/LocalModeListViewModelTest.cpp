// The local-mode page: its rows, the reads of the account and the state,
// the switch with the device's refusal, and the password row.
#include "ui/model/apps/LocalModeListViewModel.h"

#include "fakes/FakeAppsPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace LocalModeListViewModelTestFile {  // own names in a unity batch

namespace {

using appsfakes::AnsweringLocalModeService;

// The session's name differs from the stored one set in SetUp() and from those in the replies, so
// the text in the user row tells which source won. The uid turns up again in the info command.
UserInfo user(qint64 admin, qint64 loginMode = 0) {
  UserInfo record;
  record.setAdmin(admin);
  record.setLoginMode(loginMode);
  record.setUserName(QStringLiteral("session-name"));
  record.setUid(QStringLiteral("uid-7"));
  return record;
}

class LocalModeListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session.record = user(1);
    // A stored record beside the session's own. Its name fills the user row on load and stays
    // there when the account read gets no reply.
    UserInfo stored;
    stored.setUserName(QStringLiteral("stored-name"));
    m_session.stored = stored;
    m_container.setObjectName("local");
    m_model.setContainer(&m_container);
  }
  LocalModeListViewModel::Services services() {
    // The last service is a callback that opens the password sheet. It writes to the same log as
    // the device requests, so a test can see that a tap led to the sheet and to no request.
    return {&m_session, &m_service, &m_toasts, &m_dialogs, [this] { m_log << "lan sheet"; }};
  }
  QString userRow() const { return m_model.rows()[1].rightT; }
  bool switchOn() const { return m_model.rows()[0].switchStatus; }

  sessionfakes::FakeSessionFacts m_session;
  QStringList m_log;
  AnsweringLocalModeService m_service{m_log};
  testkit::RecordingToasts m_toasts;
  homefakes::FakeHomeDialogs m_dialogs;
  QObject m_container;
  // Has to stay below the other members: services() takes their addresses while the model is being
  // built, and the model is then destroyed before them.
  LocalModeListViewModel m_model{services()};
};

TEST_F(LocalModeListTest, RowsAndFirstReads) {
  m_model.load();
  const auto &rows = m_model.rows();
  // A hard assertion, because the loop below indexes four rows.
  ASSERT_EQ(rows.size(), 4);
  const struct {
    const char *title;
    const char *right;
    bool isSwitch, isRow;
  } expected[] = {{"本地模式", "", true, false},
                  {"用户名", "stored-name", false, false},
                  {"修改访问密码", "", false, true},
                  {"使用说明", "", false, true}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].title, expected[i].title);
    EXPECT_EQ(rows[i].rightT, expected[i].right);
    EXPECT_EQ(rows[i].isSwitch, expected[i].isSwitch);
    EXPECT_EQ(rows[i].isRow, expected[i].isRow);
    EXPECT_FALSE(rows[i].switchStatus);
    EXPECT_TRUE(rows[i].detail.isEmpty());
    // The item value equals the row's position, so the tests below can address rows by number: 0
    // is the switch, 1 the user name, 2 the password, 3 the instructions.
    EXPECT_EQ(static_cast<int>(rows[i].item), i);
  }
  // Loading asks for the account first and the state second. Neither has been answered yet, so the
  // rows above show the starting values: switch off and the stored name.
  EXPECT_EQ(m_log, (QStringList{"account", R"(native {"cmd":"info","username":"uid-7"})"}));
}

TEST_F(LocalModeListTest, AccountNames) {
  // A non-empty alisname wins over username. A reply without a usable name, whether of another
  // type, missing or 100000 characters long, falls back to the session's name, while no reply at
  // all leaves the stored one.
  const struct {
    const char *name;
    std::optional<QJsonObject> reply;
    const char *shown;
  } cases[] = {
      {"alisname wins", QJsonObject{{"data", QJsonObject{{"username", "u"}, {"alisname", "a"}}}}, "a"},
      {"empty alisname", QJsonObject{{"data", QJsonObject{{"username", "u"}, {"alisname", ""}}}}, "u"},
      {"names of other types", QJsonObject{{"data", QJsonObject{{"username", 3}, {"alisname", true}}}},
       "session-name"},
      {"no data", QJsonObject{{"code", 0}}, "session-name"},
      {"huge name", QJsonObject{{"data", QJsonObject{{"username", QString(100000, 'x')}}}}, "session-name"},
      {"no reply", std::nullopt, "stored-name"},
  };
  for (const auto &c : cases) {
    m_model.load();
    m_service.answerAccount(c.reply);
    EXPECT_EQ(userRow(), c.shown) << c.name;
    // Each load() starts an account read and a state read. What this round left unanswered is
    // dropped, so the next round's answer cannot meet an old request.
    m_service.accounts.clear();
    m_service.natives.clear();
  }
}

TEST_F(LocalModeListTest, StateReplies) {
  const QString huge(100000, 'n');
  // The state has to be a number: 1 and 2 mean on, 0 means off, and the text "1" counts as off.
  // The loginame is shown only with the switch on, so "bob" is ignored beside a text state. An
  // overlong name is dropped without turning the switch off.
  const struct {
    const char *name;
    std::optional<QJsonValue> data;
    bool on;
    QString shown;
  } cases[] = {
      {"on with a name", QJsonObject{{"state", 1}, {"loginame", "bob"}, {"password", "secret"}}, true, "bob"},
      {"off", QJsonObject{{"state", 0}}, false, "stored-name"},
      {"state as text", QJsonObject{{"state", "1"}, {"loginame", "bob"}}, false, "stored-name"},
      {"no state", QJsonObject{{"loginame", "bob"}}, false, "stored-name"},
      {"huge name", QJsonObject{{"state", 2}, {"loginame", huge}}, true, "stored-name"},
      {"not an object", QJsonValue(QJsonArray{1, 2}), false, "stored-name"},
      {"no answer", std::nullopt, false, "stored-name"},
  };
  for (const auto &c : cases) {
    m_model.load();
    m_service.answerNative(c.data);
    EXPECT_EQ(switchOn(), c.on) << c.name;
    EXPECT_EQ(userRow(), c.shown) << c.name;
    // The first reply carries a password, which must not reach the text of any row.
    for (const auto &row : m_model.rows()) EXPECT_NE(row.rightT, "secret");
    m_service.accounts.clear();
    m_service.natives.clear();
  }
}

TEST_F(LocalModeListTest, SwitchSendsThenReadsAgainAndShowsARefusal) {
  m_model.load();
  // Puts the switch on first, so that the tap below sends "close"; from off it would send "open".
  m_service.answerNative(QJsonObject{{"state", 1}});
  m_log.clear();
  m_model.tapSwitch(0);
  EXPECT_EQ(m_log, QStringList{R"(native {"cmd":"close"})"});
  // The record itself is not changed by the click.
  EXPECT_TRUE(switchOn());
  // The device refuses. Its message goes to a toast, and the state is read again so that the
  // switch follows the device and not the click.
  m_service.answerNative(std::nullopt, "权限不足");
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast local 权限不足"});
  EXPECT_EQ(m_log.last(), R"(native {"cmd":"info","username":"uid-7"})");
  m_service.answerNative(QJsonObject{{"state", 1}});
  EXPECT_TRUE(switchOn());
  // One tap costs one command and one read; the answer to that read must not start another
  // request.
  EXPECT_TRUE(m_service.natives.empty());
}

TEST_F(LocalModeListTest, SwitchFromOffOpensAndOtherRowsDoNothing) {
  m_model.load();
  // The state read is dropped unanswered, so the switch keeps its starting value, off.
  m_service.natives.clear();
  m_log.clear();
  // Row 1 is no switch and 7 is past the last row; both taps must be ignored without a request.
  m_model.tapSwitch(1);
  m_model.tapSwitch(7);
  EXPECT_TRUE(m_log.isEmpty());
  m_model.tapSwitch(0);
  EXPECT_EQ(m_log, QStringList{R"(native {"cmd":"open"})"});
  // An empty object is still an answer, so there is no toast. The two log entries are the "open"
  // command and the state read that follows it.
  m_service.answerNative(QJsonObject{});
  EXPECT_TRUE(m_toasts.calls().isEmpty());
  EXPECT_EQ(m_log.size(), 2);
}

TEST_F(LocalModeListTest, NonAdministratorSwitchSpringsBack) {
  for (qint64 admin : {0, -1}) {
    m_session.record = user(admin);
    m_model.load();
    m_service.natives.clear();
    m_log.clear();
    m_toasts.clear();
    // No command is sent, yet one redraw is needed: the view has already flipped its switch and
    // must draw the unchanged record again.
    int redraws = 0;
    auto c = QObject::connect(&m_model, &LocalModeListViewModel::rowsChanged, [&] { ++redraws; });
    m_model.tapSwitch(0);
    // The lambda holds a reference to redraws, which ends with this round; a connection left in
    // place would write to a dead variable in the next.
    QObject::disconnect(c);
    EXPECT_TRUE(m_log.isEmpty());
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast local 请使用管理员账号进行操作!"});
  }
}

TEST_F(LocalModeListTest, PasswordRowOpensTheSheetForEveryUserOrRefusesInLocalMode) {
  m_model.load();
  // The row asks for no administrator: every user sets the password of the
  // LAN account; a local-mode session gets the notice instead.
  const struct {
    // The outcome depends on loginMode alone; the administrator value varies to show that it plays
    // no part.
    qint64 admin, loginMode;
    bool sheet;
  } cases[] = {{1, 0, true}, {0, 0, true}, {-1, 0, true}, {1, 1, false}, {0, 1, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "admin " << c.admin << " loginMode " << c.loginMode);
    m_session.record = user(c.admin, c.loginMode);
    m_log.clear();
    m_dialogs.calls.clear();
    // Only the first of these taps, on the password row, may leave a trace. The other three rows
    // must add nothing to the log or the dialogs, so each expectation below holds at most one
    // entry.
    m_model.tapRow(2);
    m_model.tapRow(3);
    m_model.tapRow(0);
    m_model.tapRow(1);
    EXPECT_EQ(m_log, c.sheet ? QStringList{"lan sheet"} : QStringList{});
    EXPECT_EQ(m_dialogs.calls,
              c.sheet ? QStringList{}
                      : QStringList{
                            "confirm 功能不可用 在本地模式下，该功能不可用，请使用在线账号登陆。 cancel:0"});
  }
}

}  // namespace

}  // namespace LocalModeListViewModelTestFile
