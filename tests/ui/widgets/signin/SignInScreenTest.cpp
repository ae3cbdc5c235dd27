// The sign-in window's content drawn from its view model, offscreen, with a
// screenshot of every state.
#include "ui/widgets/signin/SignInScreen.h"

#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"
#include "ui/model/signin/SignInTestKit.h"
#include "ui/model/signin/SignInViewModel.h"
#include "ui/widgets/MainWindows.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Drives the sign-in screen through its view model, with the server, routes, scheduler and toasts
// replaced by test doubles, and reads the widgets after each step. A test calls model.load(), then
// plays the server by answering open calls by name ("newCode", "codeState"), and the screen
// follows the model with no redraw asked for by the test. Declaration order matters here: the
// doubles stand before the model that uses them, and the window holding the screen comes after the
// model, so it is destroyed first.
class SignInScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<SignInWindow>(&registry);
    auto *layout = new QVBoxLayout(window->contentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new SignInScreen(model, window->contentArea());
    layout->addWidget(screen);
    window->show();
  }
  // The assertion returns from this helper alone, so a refused answer is recorded as a failure
  // while the calling test runs on.
  void answerState(int state) { ASSERT_TRUE(server.answer("codeState", QJsonObject{{"state", state}})); }

  testkit::SessionSandbox sandbox;
  testkit::FakeScheduler scheduler;
  testkit::RecordingToasts toasts;
  signintest::RecordingRoutes routes;
  signintest::ScriptedSignInServer server;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  // The clock returns one fixed value, so nothing the model works out from the current time
  // differs between runs.
  SignInViewModel model{
      server, routes, scheduler, toasts, facts, settings, [] { return qint64(1'700'000'000); }};
  WindowRegistryCore registry;
  std::unique_ptr<SignInWindow> window;
  // Owned by the window through its content area; this pointer only reaches the widgets.
  SignInScreen *screen = nullptr;
};

TEST_F(SignInScreenTest, DrawsEveryStateOfTheCode) {
  model.load();
  testkit::saveScreenshot(window.get(), QStringLiteral("SignInWindow-NoCode"));
  ASSERT_TRUE(server.answer("newCode", QJsonObject{{"code", "4f9c2a7e1b"}}));
  EXPECT_FALSE(screen->codeImageView->image().isNull());
  EXPECT_EQ(screen->codeImageView->size(), QSize(150, 150));
  EXPECT_FALSE(screen->codeStateView->isVisible());
  EXPECT_FALSE(testkit::saveScreenshot(window.get(), QStringLiteral("SignInWindow-Waiting")).isEmpty());

  // In state 2 the overlay reports success and offers no retry. The refresh button must be hidden
  // and also have height 0, so that it leaves no gap under the text.
  answerState(2);
  EXPECT_TRUE(screen->codeStateView->isVisible());
  EXPECT_EQ(screen->codeStatusBtn->text(), QStringLiteral("扫码成功"));
  EXPECT_FALSE(screen->codeStatusBtn->icon().isNull());
  EXPECT_FALSE(screen->refreshBtn->isVisible());
  EXPECT_EQ(screen->refreshBtn->height(), 0);
  testkit::saveScreenshot(window.get(), QStringLiteral("SignInWindow-Scanned"));

  // The fake scheduler is moved on by hand before the next state is answered, so no real time
  // passes between the two states.
  scheduler.advance(1000);
  answerState(-2);
  EXPECT_TRUE(screen->codeStateView->isVisible());
  EXPECT_EQ(screen->codeStatusBtn->text(), QStringLiteral("扫码失败"));
  EXPECT_TRUE(screen->refreshBtn->isVisible());
  EXPECT_EQ(screen->refreshBtn->height(), 16);
  testkit::saveScreenshot(window.get(), QStringLiteral("SignInWindow-Failed"));

  // The first newCode call was answered above, so the one open call is this click's own. The
  // overlay goes at once, before any reply.
  QTest::mouseClick(screen->refreshBtn, Qt::LeftButton);
  EXPECT_FALSE(screen->codeStateView->isVisible());
  EXPECT_EQ(server.open("newCode"), 1);
  // The refresh button's request is still unanswered, so this click adds a second open call and is
  // not swallowed by the first.
  QTest::mouseClick(screen->codeImageView, Qt::LeftButton);
  EXPECT_EQ(server.open("newCode"), 2) << "a click on the image asks for a new code too";
}

// No code could be had (the account server cannot be reached): the grey box
// says so, and its refresh button asks again.
TEST_F(SignInScreenTest, TheBoxSaysWhenNoCodeCanBeHadAndAsksAgain) {
  model.load();
  // A null value with an error text plays a failed call. The box shows its own wording, not the
  // 网络错误 that came with the reply.
  ASSERT_TRUE(server.answer("newCode", QJsonValue(), QStringLiteral("网络错误")));
  EXPECT_TRUE(screen->codeImageView->image().isNull());
  EXPECT_TRUE(screen->codeStateView->isVisible());
  EXPECT_EQ(screen->codeStatusBtn->text(), QStringLiteral("获取二维码失败"));
  EXPECT_FALSE(screen->codeStatusBtn->icon().isNull());
  EXPECT_TRUE(screen->refreshBtn->isVisible());
  EXPECT_EQ(screen->refreshBtn->height(), 16);
  EXPECT_EQ(screen->refreshBtn->text(), QStringLiteral("刷新二维码"));
  EXPECT_FALSE(testkit::saveScreenshot(window.get(), QStringLiteral("SignInWindow-NoCodeToBeHad")).isEmpty());

  QTest::mouseClick(screen->refreshBtn, Qt::LeftButton);
  EXPECT_FALSE(screen->codeStateView->isVisible());
  EXPECT_EQ(server.open("newCode"), 1) << "asked again";
  ASSERT_TRUE(server.answer("newCode", QJsonObject{{"code", "4f9c2a7e1b"}}));
  EXPECT_FALSE(screen->codeImageView->image().isNull());
  EXPECT_FALSE(screen->codeStateView->isVisible());
}

TEST_F(SignInScreenTest, ButtonsOpenTheSheets) {
  model.load();
  QTest::mouseClick(screen->loginBtn, Qt::LeftButton);
  QTest::mouseClick(screen->localBtn, Qt::LeftButton);
  // Comparing the whole list also shows that each click made one call and that loading the model
  // opened nothing.
  EXPECT_EQ(routes.calls, (QStringList{"web 0", "local 0"}));
}

TEST(SignInScreenIconTest, TheOverlayIconsExistByAssetName) {
  EXPECT_FALSE(SignInScreen::statusIcon(QStringLiteral("login_code_om_icon")).isNull());
  EXPECT_FALSE(SignInScreen::statusIcon(QStringLiteral("login_coe_error_icon")).isNull());
  // An unknown name gives a null icon, not some default picture.
  EXPECT_TRUE(SignInScreen::statusIcon(QStringLiteral("other")).isNull());
}

}  // namespace
