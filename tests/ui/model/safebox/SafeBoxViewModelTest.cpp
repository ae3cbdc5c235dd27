// The safe box's gate without widgets: the sign-in, the first set-up with
// the question catalogue and the pickers, the recovery through the stored
// questions, and what a bad reply does.
#include "ui/model/safebox/SafeBoxViewModel.h"

#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

namespace SafeBoxViewModelTestFile {  // own names in a unity batch

namespace {

// The texts the user reads, written out as the rules and flows must show them.
const QString kHasSpace = QStringLiteral("密码不允许含空格!");
// Used for blank input: an empty password at the sign-in, or one made of tabs.
const QString kInvalid = QStringLiteral("请输入有效的密码");
// Covers two cases of the first set-up: passwords that differ, and two empty ones.
const QString kIncorrect = QStringLiteral("请输入正确的密码");
const QString kLength = QStringLiteral("密码长度应该为6-20位");
const QString kPasswordSet = QStringLiteral("密码设置成功");
const QString kAnswerEmpty = QStringLiteral("答案不能为空");
const QString kDuplicateQuestion = QStringLiteral("不能回答重复问题");
const QString kChooseQuestion = QStringLiteral("请务必选择问题");

using safeboxfakes::FakeSafeBoxService;

// Builds a device reply from pairs of id and text. The id is a QJsonValue so that tests can pass
// numbers, text or null.
QJsonArray questions(const QList<std::pair<QJsonValue, QString>> &entries) {
  QJsonArray list;
  for (const auto &[qid, question] : entries) {
    QJsonObject entry{{"question", question}};
    // An undefined value leaves the key out. A default QJsonValue() is null, not undefined, and is
    // inserted as null.
    if (!qid.isUndefined()) entry.insert("qid", qid);
    list.append(entry);
  }
  return list;
}

// The device's five catalogue questions, ids as text.
const QJsonArray kCatalogue = questions({{"1", "你的出生地？"},
                                         {"2", "你母亲的名字？"},
                                         {"3", "你的小学名称？"},
                                         {"4", "你最喜欢的颜色？"},
                                         {"5", "你的第一只宠物？"}});

// Holds one view model on fakes for the device, the session and the toasts. Tests walk it from
// view to view and answer each request by hand: m_device.log shows what was sent, texts() what the
// user was told, and m_opened how often the box was opened. The two anchors differ by object name,
// which makes the place of a toast visible in the log.
class SafeBoxViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_screen.setObjectName("screen");
    m_background.setObjectName("background");
    UserInfo user;
    user.setUserName("alice");
    m_session.setUser(user);
    m_vm = std::make_unique<SafeBoxViewModel>(SafeBoxViewModel::Services{&m_device, &m_session, &m_toasts});
    m_vm->setAnchors(&m_screen, &m_background);
    // Counts instead of setting a flag, so that opening the box twice would fail a test.
    m_vm->setOpenedHandler([this] { ++m_opened; });
  }
  QStringList texts() const {
    QStringList out;
    // Keeps the toasts and drops other calls such as the spinner's. Cutting the 10 characters of
    // "makeToast " leaves the anchor's name and the text, as in "background" followed by the
    // message.
    for (const QString &call : m_toasts.calls())
      if (call.startsWith("makeToast")) out << call.mid(10);
    return out;
  }
  // The first set-up up to its questions, with the catalogue answered.
  void toSetupQuestions(const QJsonArray &catalogue = kCatalogue) {
    // Accepting the password is what asks for the catalogue, so there is a request to answer.
    // "secret-1" is therefore the password seen in later setup requests. Callers need
    // ASSERT_NO_FATAL_FAILURE, as the ASSERT ends just this helper.
    m_vm->showPasswordSetupView();
    m_vm->submitNewPassword("secret-1", "secret-1");
    m_device.answer(catalogue);
    ASSERT_EQ(m_vm->view(), SafeBoxView::SetupQuestions);
  }

  FakeSafeBoxService m_device;
  sessionfakes::FakeSessionFacts m_session;
  testkit::RecordingToasts m_toasts;
  QObject m_screen;
  QObject m_background;
  // Declared after the fakes, so it is destroyed before the objects it points to.
  std::unique_ptr<SafeBoxViewModel> m_vm;
  int m_opened = 0;
};

TEST_F(SafeBoxViewModelTest, SignInChecksTheRulesThenOpensTheBox) {
  struct Case {
    QString password;
    QString toast;  // "<where> <text>"; empty: sent
  };
  // The message about spaces goes to the screen, the others to the background. Six tabs would
  // satisfy the length but count as blank, and 21 characters are one more than the limit of 20.
  const Case cases[] = {
      {"abc de", "screen " + kHasSpace},
      {"", "background " + kInvalid},
      {"\t\t\t\t\t\t", "background " + kInvalid},
      {"abcde", "background " + kLength},
      {QStringLiteral("a").repeated(21), "background " + kLength},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.password.toStdString());
    m_toasts.clear();
    m_vm->signIn(c.password);
    EXPECT_EQ(texts(), QStringList{c.toast});
  }
  EXPECT_TRUE(m_device.log.isEmpty()) << "nothing reaches the device before the rules pass";

  m_toasts.clear();
  m_vm->signIn("secret-1");
  // An accepted password shows the spinner and no toast; the request is now waiting for its reply.
  EXPECT_EQ(m_toasts.calls(), QStringList{"showSpinner background"});
  m_device.fail("密码错误");
  EXPECT_EQ(texts(), QStringList{"background 密码错误"});
  EXPECT_EQ(m_opened, 0);
  EXPECT_EQ(m_vm->view(), SafeBoxView::SignIn) << "the user may try again";
  // Six characters meet the lower limit exactly, and the device receives the non-ASCII text
  // unchanged.
  m_vm->signIn(QString::fromUtf8("保险箱密码好"));
  m_device.answer();
  EXPECT_EQ(m_opened, 1);
  EXPECT_EQ(m_device.log, QStringList({"open secret-1", QString::fromUtf8("open 保险箱密码好")}));
  EXPECT_EQ(m_vm->userName(), "alice");
}

TEST_F(SafeBoxViewModelTest, FirstSetupSendsThePasswordWithTheExactAnswers) {
  m_vm->showPasswordSetupView();
  EXPECT_EQ(m_vm->view(), SafeBoxView::Password);
  // Three refusals in turn: two passwords that differ, two empty ones, and a matching pair of five
  // characters.
  m_vm->submitNewPassword("secret-1", "secret-2");
  m_vm->submitNewPassword("", "");
  m_vm->submitNewPassword("abcde", "abcde");
  EXPECT_EQ(texts(),
            QStringList({"background " + kIncorrect, "background " + kIncorrect, "background " + kLength}));
  EXPECT_TRUE(m_device.log.isEmpty());

  QSignalSpy cleared(m_vm.get(), &SafeBoxViewModel::answersCleared);
  m_vm->submitNewPassword("secret-1", "secret-1");
  EXPECT_EQ(m_vm->view(), SafeBoxView::SetupQuestions);
  EXPECT_EQ(m_vm->questionTitle(), SafeBoxViewModel::kSetupTitle);
  // The answer fields are cleared on entering the questions, so nothing typed earlier is left in
  // them.
  EXPECT_EQ(cleared.size(), 1);
  EXPECT_EQ(m_device.log, QStringList{"listquestions"}) << "nothing is set up before the answers";
  m_device.answer(kCatalogue);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_vm->pickers()[i].items.size(), 5);
    EXPECT_EQ(m_vm->pickers()[i].chosen, i) << "the pickers start on three different questions";
  }
  // Moves the third picker from index 2 to index 4. Its question has the id "5", which is what the
  // request must carry.
  m_vm->choose(2, 4);
  m_vm->submitAnswers({"  北京", "李四 ", "\t蓝色"});
  // The answers keep their leading and trailing blanks: they are checked for being blank but sent
  // as typed. "answer" stands before "qid" because QJsonObject keeps its keys sorted.
  EXPECT_EQ(m_device.log.last(),
            QString::fromUtf8(R"(setup secret-1 [{"answer":"  北京","qid":"1"},{"answer":"李四 ","qid":"2"},)"
                              R"({"answer":"\t蓝色","qid":"5"}])"));
  m_device.answer();
  EXPECT_EQ(texts().last(), "background " + kPasswordSet);
  EXPECT_EQ(m_opened, 1);
}

TEST_F(SafeBoxViewModelTest, AnswersAndPickersAreCheckedInOrder) {
  struct Case {
    std::array<QString, 3> answers;
    std::array<int, 3> chosen;  // -1: leave as it is
    QString toast;
  };
  // Before any catalogue the pickers show their placeholders.
  m_vm->submitAnswers({"a", "b", "c"});
  EXPECT_EQ(texts(), QStringList{"background " + kChooseQuestion});
  ASSERT_NO_FATAL_FAILURE(toSetupQuestions());
  // The second row has both a blank answer and question 1 chosen twice, and the answer is
  // reported, so answers are checked first. The three duplicate rows cover each pair of pickers:
  // first and second, second and third, first and third.
  const Case cases[] = {
      {{"", "b", "c"}, {0, 1, 2}, kAnswerEmpty},        {{"a", " \t ", "c"}, {1, 0, 1}, kAnswerEmpty},
      {{"a", "b", "c"}, {0, 0, 2}, kDuplicateQuestion}, {{"a", "b", "c"}, {0, 1, 1}, kDuplicateQuestion},
      {{"a", "b", "c"}, {3, 1, 3}, kDuplicateQuestion},
  };
  // The set-up has already logged its request for the catalogue, so the count is compared with
  // this value and not with zero.
  const int sent = m_device.log.size();
  for (const Case &c : cases) {
    m_toasts.clear();
    for (int i = 0; i < 3; ++i) m_vm->choose(i, c.chosen[i]);
    m_vm->submitAnswers(c.answers);
    EXPECT_EQ(texts(), QStringList{"background " + c.toast});
  }
  EXPECT_EQ(m_device.log.size(), sent) << "a refused answer sends nothing";
}

TEST_F(SafeBoxViewModelTest, QuestionIdsAreReadAsNumbersOrDecimalText) {
  // The ids come out as 7, 12, 2 and 3: the last two fall back to their positions, counted from 0.
  const QJsonArray catalogue = questions({{QJsonValue(7), "a?"},       // a number
                                          {QJsonValue(" 12 "), "b?"},  // decimal text
                                          {QJsonValue(), "c?"},        // none: its position
                                          {QJsonValue("x9"), "d?"}});  // not a number: its position
  ASSERT_NO_FATAL_FAILURE(toSetupQuestions(catalogue));
  // Picks both fallback entries and the numeric one, so the request carries 2, 3 and 7, written as
  // text whatever their form in the reply.
  m_vm->choose(0, 2);
  m_vm->choose(1, 3);
  m_vm->choose(2, 0);
  m_vm->submitAnswers({"1", "2", "3"});
  EXPECT_EQ(m_device.log.last(), QStringLiteral(R"(setup secret-1 [{"answer":"1","qid":"2"},)"
                                                R"({"answer":"2","qid":"3"},{"answer":"3","qid":"7"}])"));
  // No picker chose this entry, so its id is read from the catalogue; the blanks around 12 were
  // ignored.
  EXPECT_EQ(m_vm->catalogue()[1].qid, 12);
}

TEST_F(SafeBoxViewModelTest, RecoveryAnswersTheStoredQuestionsWithTheirOwnIdsThenSetsThePassword) {
  // Loads the catalogue beforehand, so that the recovery has to replace pickers that are already
  // filled.
  m_vm->loadQuestionList();
  m_device.answer(kCatalogue);
  m_vm->signIn("forgot-it");  // a failed sign-in first
  m_device.fail("密码错误");
  QSignalSpy answers(m_vm.get(), &SafeBoxViewModel::answersCleared);
  QSignalSpy passwords(m_vm.get(), &SafeBoxViewModel::newPasswordsCleared);
  // Clears the answers and the new passwords, and asks the device for the stored questions.
  m_vm->forgetPassword();
  EXPECT_EQ(m_vm->view(), SafeBoxView::RecoveryQuestions);
  EXPECT_EQ(m_vm->questionTitle(), SafeBoxViewModel::kRecoveryTitle);
  EXPECT_EQ(answers.size(), 1);
  EXPECT_EQ(passwords.size(), 1);
  // The stored questions carry ids of their own, unlike the catalogue's.
  m_device.answer(
      questions({{"41", "你的小学名称？"}, {QJsonValue(42), "你的出生地？"}, {"43", "你最喜欢的颜色？"}}));
  // Each picker offers just its own stored question and has it chosen already, so the user has
  // nothing to pick.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_vm->pickers()[i].items.size(), 1);
    EXPECT_TRUE(m_vm->pickers()[i].isChosen());
  }
  EXPECT_EQ(m_vm->pickers()[1].title(), QString::fromUtf8("你的出生地？"));
  // A late catalogue leaves the recovery's pickers alone.
  m_vm->loadQuestionList();
  m_device.answer(kCatalogue);
  EXPECT_EQ(m_vm->pickers()[0].items.size(), 1);

  m_vm->submitAnswers({"一小", "北京", "蓝"});
  // The ids are 41, 42 and 43 as stored. The same questions have the ids 3, 1 and 4 in the
  // catalogue, so a mix-up would show here.
  EXPECT_EQ(m_device.log.last(),
            QString::fromUtf8(R"(checkanswer [{"answer":"一小","qid":"41"},)"
                              R"({"answer":"北京","qid":"42"},{"answer":"蓝","qid":"43"}])"));
  m_device.fail("密保答案错误");
  // Wrong answers leave the user on the questions, and the same view accepts the next attempt.
  EXPECT_EQ(m_vm->view(), SafeBoxView::RecoveryQuestions);
  m_vm->submitAnswers({"一小", "北京", "蓝"});
  // The request id in this reply is what permits a new password; with it the view model moves on
  // to the password view.
  m_device.answer(QJsonObject{{"reqid", "req-77"}});
  EXPECT_EQ(m_vm->view(), SafeBoxView::Password);
  EXPECT_TRUE(m_vm->hasRequestId());
  m_vm->submitNewPassword("fresh-pass", "fresh-pass");
  // Holding a request id, submitNewPassword() sends the password at once instead of going on to
  // the set-up questions.
  EXPECT_EQ(m_device.log.last(), "setpasswd req-77 fresh-pass");
  m_device.answer();
  EXPECT_EQ(texts().last(), "background " + kPasswordSet);
  EXPECT_EQ(m_opened, 1);
  // The id and the stored questions are dropped after success, so a later password cannot be sent
  // with them.
  EXPECT_FALSE(m_vm->hasRequestId());
  EXPECT_TRUE(m_vm->storedQuestions().isEmpty());
}

TEST_F(SafeBoxViewModelTest, BadRepliesAreToldAndChangeNoPicker) {
  QJsonArray many;
  for (int i = 0; i < 500; ++i)
    many.append(QJsonObject{{"qid", QString::number(i)}, {"question", QString::number(i)}});
  // Of the seven entries just the one with the long text is usable: the others are no objects,
  // lack a question or have a number for it. One question is too few for three pickers.
  QJsonArray odd{1,
                 "text",
                 QJsonValue(),
                 QJsonArray{},
                 QJsonObject{{"qid", "1"}},
                 QJsonObject{{"qid", "2"}, {"question", QStringLiteral("长").repeated(10000)}},
                 QJsonObject{{"qid", "3"}, {"question", 5}}};
  struct Case {
    const char *name;
    QJsonValue catalogue;
    int items;  // what the pickers offer afterwards (0: unchanged from before)
    QStringList toasts;
  };
  const Case cases[] = {
      {"two",
       questions({{"1", "a?"}, {"2", "b?"}}),
       0,
       {"background " + SafeBoxViewModel::kQuestionsUnavailable}},
      {"not a list", QJsonObject{{"qid", "1"}}, 0, {"background " + SafeBoxViewModel::kQuestionsUnavailable}},
      {"non-objects", odd, 0, {"background " + SafeBoxViewModel::kQuestionsUnavailable}},
      {"500", many, SafeBoxQuestions::kMaxQuestions, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new view model per case, so that "unchanged" means pickers with 0 items.
    auto vm =
        std::make_unique<SafeBoxViewModel>(SafeBoxViewModel::Services{&m_device, &m_session, &m_toasts});
    vm->setAnchors(&m_screen, &m_background);
    m_toasts.clear();
    vm->loadQuestionList();
    m_device.answer(c.catalogue);
    EXPECT_EQ(texts(), c.toasts);
    EXPECT_EQ(vm->pickers()[0].items.size(), c.items);
  }
  // The long question is kept whole (the screen elides it).
  odd.append(QJsonObject{{"qid", "4"}, {"question", "b?"}});
  odd.append(QJsonObject{{"qid", "5"}, {"question", "c?"}});
  m_vm->loadQuestionList();
  m_device.answer(odd);
  // With two more good entries the same list now yields exactly three questions, which is enough,
  // and the bad entries are passed over.
  ASSERT_EQ(m_vm->catalogue().size(), 3);
  EXPECT_EQ(m_vm->catalogue()[0].question.size(), 10000);

  // Stored questions other than three, and an answer check without a request id.
  m_vm->forgetPassword();
  // Cleared before the reply, so that the one text compared is the reply's.
  m_toasts.clear();
  m_device.answer(questions({{"1", "a?"}, {"2", "b?"}}));
  EXPECT_EQ(texts(), QStringList{"background " + SafeBoxViewModel::kQuestionsUnavailable});
  m_vm->submitAnswers({"a", "b", "c"});
  EXPECT_EQ(texts().last(), "background " + SafeBoxViewModel::kQuestionsUnavailable)
      << "a recovery without its stored questions sends nothing";
  // "checkanswer" has 11 letters, so this compares the command name of the last request.
  EXPECT_NE(m_device.log.last().left(11), "checkanswer");
  m_vm->forgetPassword();
  m_device.answer(questions({{"1", "a?"}, {"2", "b?"}, {"3", "c?"}}));
  // An absent id, an empty one, a reply that is plain text, and an id that is an object. None
  // gives a usable request id, and the view stays on the questions, so the next pass can submit
  // again without starting over.
  for (const QJsonValue &reply : {QJsonValue(QJsonObject{}), QJsonValue(QJsonObject{{"reqid", ""}}),
                                  QJsonValue("req"), QJsonValue(QJsonObject{{"reqid", QJsonObject{}}})}) {
    m_toasts.clear();
    m_vm->submitAnswers({"a", "b", "c"});
    m_device.answer(reply);
    EXPECT_EQ(texts(), QStringList{"background " + SafeBoxViewModel::kAnswerCheckFailed});
    EXPECT_EQ(m_vm->view(), SafeBoxView::RecoveryQuestions);
  }
}

TEST_F(SafeBoxViewModelTest, RepliesAfterTheScreenWentAreDropped) {
  m_vm->signIn("secret-1");
  m_vm->loadQuestionList();
  // Destroys the view model while the sign-in and the catalogue are both unanswered. The replies
  // that follow must not touch it.
  m_vm.reset();
  m_device.answer();
  m_device.answer(kCatalogue);
  // The opened handler belongs to the fixture, which is still alive, so a sign-in reply that got
  // through would be counted here.
  EXPECT_EQ(m_opened, 0);
}

}  // namespace

}  // namespace SafeBoxViewModelTestFile
