// How the client ends without a dock: the user's close of the last window
// quits (asking first while transfers run) unless a system tray keeps the
// client, whose icon offers 显示 and 退出; Ctrl+Q quits from any window; the
// client's own closes between two windows never quit.
#include "app/AppQuit.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeToolbarPorts.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace {

class AppQuitTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppQuit> make(bool tray) {
    AppQuit::Hooks hooks;
    hooks.dialogs = &dialogs;
    hooks.transfersRunning = [this] { return transfers; };
    hooks.showWindow = [this] { calls << "show"; };
    hooks.exit = [this](int status) { calls << QStringLiteral("exit %1").arg(status); };
    hooks.trayAvailable = [tray] { return tray; };
    return std::make_unique<AppQuit>(std::move(hooks));
  }
  // The user closes the window through the window system.
  static void userCloses(QWidget &window) {
    window.windowHandle()->close();
    QCoreApplication::processEvents();
  }

  kitfakes::ScriptedDialogs dialogs;
  bool transfers = false;
  QStringList calls;
};

TEST_F(AppQuitTest, WithoutATrayClosingTheLastWindowQuits) {
  auto quit = make(false);
  EXPECT_EQ(quit->trayIcon(), nullptr);
  QWidget first, second;
  first.show();
  second.show();
  userCloses(first);
  EXPECT_TRUE(calls.isEmpty()) << "another window is still open";
  // The client's own close of the last window on its way to the next (the
  // sign-in window before the home window) quits nothing, although Qt closes
  // it through the window system as it does the user's close.
  QWidget next;
  second.close();
  next.show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(calls.isEmpty()) << "the client went on to the next window";
  userCloses(next);
  ASSERT_TRUE(testkit::waitUntil([&] { return !calls.isEmpty(); }));
  EXPECT_EQ(calls, QStringList{"exit 0"});
  EXPECT_TRUE(dialogs.confirms.isEmpty());
}

TEST_F(AppQuitTest, WhileTransfersRunTheLastWindowAsksFirst) {
  auto quit = make(false);
  transfers = true;
  QWidget window;
  window.show();
  userCloses(window);
  ASSERT_EQ(dialogs.confirms.size(), 1);
  EXPECT_EQ(dialogs.confirms.last().request.message, AppQuit::kQuestion);
  EXPECT_TRUE(window.isVisible()) << "the window stays while the question is open";
  dialogs.answerConfirm(0);
  EXPECT_TRUE(calls.isEmpty()) << "cancelled: the client goes on";
  userCloses(window);
  ASSERT_EQ(dialogs.confirms.size(), 2);
  dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_EQ(calls, QStringList{"exit 0"});
}

// While transfers run, a last window the client closes on its way to the next
// one closes without a question once the next one is there.
TEST_F(AppQuitTest, WhileTransfersRunTheClientsOwnMoveToTheNextWindowAsksNothing) {
  auto quit = make(false);
  transfers = true;
  QWidget window, next;
  window.show();
  window.close();
  next.show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialogs.confirms.isEmpty());
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_FALSE(window.isVisible()) << "the window closed as the client asked";
  EXPECT_TRUE(next.isVisible());
}

// A sign-in closes its windows before the home window opens (after a device
// request): held, that gap quits nothing; the next window ends the hold.
TEST_F(AppQuitTest, AHeldCloseQuitsNothingUntilTheNextWindowShows) {
  auto quit = make(false);
  QWidget signIn, home;
  signIn.show();
  quit->holdUntilNextWindow();
  signIn.close();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(calls.isEmpty()) << "on the way to the home window";
  home.show();
  userCloses(home);
  ASSERT_TRUE(testkit::waitUntil([&] { return !calls.isEmpty(); }));
  EXPECT_EQ(calls, QStringList{"exit 0"});
}

TEST_F(AppQuitTest, CtrlQQuitsFromAnyWindow) {
  auto quit = make(true);
  QWidget window;
  window.show();
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(calls, QStringList{"exit 0"});
  quit = make(false);
  calls.clear();
  transfers = true;
  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_EQ(dialogs.confirms.size(), 1) << "asks while transfers run";
  dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_EQ(calls, QStringList{"exit 0"});
}

TEST_F(AppQuitTest, WithATrayTheClientStaysAndItsIconShowsOrQuits) {
  auto quit = make(true);
  ASSERT_NE(quit->trayIcon(), nullptr);
  QStringList items;
  for (QAction *action : quit->trayMenu()->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{AppQuit::kShow, AppQuit::kQuit}));
  QWidget window;
  window.show();
  userCloses(window);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(calls.isEmpty()) << "the tray keeps the client";
  quit->trayMenu()->actions().at(0)->trigger();
  EXPECT_EQ(calls, QStringList{"show"});
  quit->trayMenu()->actions().at(1)->trigger();
  EXPECT_EQ(calls, (QStringList{"show", "exit 0"}));
}

}  // namespace
