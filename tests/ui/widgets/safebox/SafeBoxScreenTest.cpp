// The safe box's gate offscreen: its four views (screenshots), the reveal
// toggle, Return in the sign-in fields, the pickers and the answers.
#include "ui/widgets/safebox/SafeBoxScreen.h"

#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

QJsonArray catalogue(const QString &long_ = QString()) {
  QJsonArray list{QJsonObject{{"qid", "1"}, {"question", "你的出生地是哪里？"}},
                  QJsonObject{{"qid", "2"}, {"question", "你母亲的名字是什么？"}},
                  QJsonObject{{"qid", "3"}, {"question", "你就读的小学叫什么名字？"}},
                  QJsonObject{{"qid", "4"}, {"question", "你最喜欢的颜色？"}}};
  if (!long_.isEmpty()) list.append(QJsonObject{{"qid", "5"}, {"question", long_}});
  return list;
}

class SafeBoxScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo user;
    user.setUserName("alice");
    user.setNickname(QString::fromUtf8("小明"));
    m_session.setUser(user);
    m_screen = std::make_unique<SafeBoxScreen>(SafeBoxViewModel::Services{&m_device, &m_session, &m_toasts});
    m_screen->setOpenedHandler([this] { ++m_opened; });
    m_screen->resize(880, 640);
  }
  void show() {
    m_screen->show();
    QApplication::processEvents();
  }
  void shoot(const QString &name) {
    QApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(m_screen.get(), name).isEmpty());
  }

  safeboxfakes::FakeSafeBoxService m_device;
  sessionfakes::FakeSessionFacts m_session;
  testkit::RecordingToasts m_toasts;
  std::unique_ptr<SafeBoxScreen> m_screen;
  int m_opened = 0;
};

TEST_F(SafeBoxScreenTest, SignInViewWithTheRevealToggleAndReturn) {
  m_screen->showLoginView();
  show();
  EXPECT_EQ(m_device.log, QStringList{"listquestions"}) << "the catalogue is read as the screen appears";
  m_device.answer(catalogue());
  EXPECT_EQ(m_screen->shownView(), m_screen->loginView());
  EXPECT_EQ(m_screen->userNameButton()->text(), QString::fromUtf8("小明"));
  EXPECT_EQ(m_screen->loginPasswordField()->echoMode(), QLineEdit::Password);
  shoot("SafeBoxViewController_signIn");

  // Return in an empty field does nothing.
  QTest::keyClick(m_screen->loginPasswordField(), Qt::Key_Return);
  EXPECT_EQ(m_device.log.size(), 1);

  QTest::keyClicks(m_screen->loginPasswordField(), "secret");
  EXPECT_EQ(m_screen->eyeTag(), SafeBoxScreen::kEyeHidden);
  m_screen->eyeButton()->click();
  EXPECT_EQ(m_screen->eyeTag(), SafeBoxScreen::kEyeShown);
  EXPECT_TRUE(m_screen->loginPasswordField()->isHidden());
  EXPECT_FALSE(m_screen->loginPasswordShowField()->isHidden());
  EXPECT_EQ(m_screen->loginPasswordShowField()->text(), "secret");
  shoot("SafeBoxViewController_signInRevealed");
  // Typed while revealed, Return signs in with what the user sees.
  QTest::keyClicks(m_screen->loginPasswordShowField(), "-1");
  QTest::keyClick(m_screen->loginPasswordShowField(), Qt::Key_Return);
  EXPECT_EQ(m_device.log.last(), "open secret-1");
  m_device.fail("密码错误");
  EXPECT_EQ(m_toasts.calls().last(), "makeToast safeboxBGView 密码错误");

  m_screen->eyeButton()->click();
  EXPECT_EQ(m_screen->eyeTag(), SafeBoxScreen::kEyeHidden);
  EXPECT_EQ(m_screen->loginPasswordField()->text(), "secret-1");
  EXPECT_FALSE(m_screen->loginPasswordField()->isHidden());
  QTest::keyClick(m_screen->loginPasswordField(), Qt::Key_Return);
  EXPECT_EQ(m_device.log.last(), "open secret-1");
  m_device.answer();
  EXPECT_EQ(m_opened, 1);

  // A space is told on the screen itself.
  m_screen->loginPasswordField()->setText("a b c d");
  m_screen->enterButton()->click();
  EXPECT_EQ(m_toasts.calls().last(), "makeToast SafeBoxViewController 密码不允许含空格!");
}

TEST_F(SafeBoxScreenTest, FirstSetupThroughThePasswordAndTheQuestions) {
  m_screen->showPasswordSetupView();
  show();
  m_device.answer(catalogue(QStringLiteral("这是一个非常长的问题").repeated(1000)));
  EXPECT_EQ(m_screen->shownView(), m_screen->passwordView());
  EXPECT_EQ(m_screen->newPasswordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(m_screen->confirmPasswordField()->echoMode(), QLineEdit::Password);
  shoot("SafeBoxViewController_password");

  QTest::keyClicks(m_screen->newPasswordField(), "secret-1");
  QTest::keyClicks(m_screen->confirmPasswordField(), "secret-1");
  m_screen->modifyPasswordButton()->click();
  m_device.answer(catalogue(QStringLiteral("这是一个非常长的问题").repeated(1000)));
  EXPECT_EQ(m_screen->shownView(), m_screen->questionView());
  EXPECT_EQ(m_screen->questionTitleLabel()->text(), SafeBoxViewModel::kSetupTitle);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_screen->picker(i)->count(), 5);
    EXPECT_EQ(m_screen->picker(i)->currentIndex(), i);
  }
  // The long question does not widen its picker.
  m_screen->picker(2)->setCurrentIndex(4);
  emit m_screen->picker(2)->activated(4);
  EXPECT_EQ(m_screen->viewModel().pickers()[2].chosen, 4);
  EXPECT_EQ(m_screen->picker(2)->width(), m_screen->picker(0)->width());
  EXPECT_LE(m_screen->picker(2)->width(), m_screen->width());
  m_screen->answerField(0)->setText(QString::fromUtf8("北京"));
  m_screen->answerField(1)->setText(QString::fromUtf8("李 华"));
  m_screen->answerField(2)->setText(QString::fromUtf8("很长"));
  shoot("SafeBoxViewController_setupQuestions");
  m_screen->answerButton()->click();
  EXPECT_EQ(m_device.log.last(),
            QString::fromUtf8(R"(setup secret-1 [{"answer":"北京","qid":"1"},{"answer":"李 华","qid":"2"},)"
                              R"({"answer":"很长","qid":"5"}])"));
  m_device.answer();
  EXPECT_EQ(m_opened, 1);
}

TEST_F(SafeBoxScreenTest, RecoveryShowsTheStoredQuestionsAndEmptiesTheFields) {
  m_screen->showLoginView();
  show();
  m_device.answer(catalogue());
  m_screen->answerField(0)->setText("old answer");
  m_screen->newPasswordField()->setText("typed");
  m_screen->forgetButton()->click();
  EXPECT_EQ(m_screen->shownView(), m_screen->questionView());
  EXPECT_EQ(m_screen->questionTitleLabel()->text(), SafeBoxViewModel::kRecoveryTitle);
  EXPECT_TRUE(m_screen->answerField(0)->text().isEmpty());
  EXPECT_TRUE(m_screen->newPasswordField()->text().isEmpty());
  m_device.answer(QJsonArray{QJsonObject{{"qid", "2"}, {"question", "你母亲的名字是什么？"}},
                             QJsonObject{{"qid", "4"}, {"question", "你最喜欢的颜色？"}},
                             QJsonObject{{"qid", "1"}, {"question", "你的出生地是哪里？"}}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m_screen->picker(i)->count(), 1);
  EXPECT_EQ(m_screen->picker(0)->currentText(), QString::fromUtf8("你母亲的名字是什么？"));
  shoot("SafeBoxViewController_recoveryQuestions");
  for (int i = 0; i < 3; ++i) m_screen->answerField(i)->setText(QStringLiteral("答%1").arg(i));
  m_screen->answerButton()->click();
  m_device.answer(QJsonObject{{"reqid", "r-9"}});
  EXPECT_EQ(m_screen->shownView(), m_screen->passwordView());
  m_screen->newPasswordField()->setText("fresh-pass");
  m_screen->confirmPasswordField()->setText("fresh-pass");
  m_screen->modifyPasswordButton()->click();
  EXPECT_EQ(m_device.log.last(), "setpasswd r-9 fresh-pass");
  m_device.answer();
  EXPECT_EQ(m_opened, 1);
}

}  // namespace
