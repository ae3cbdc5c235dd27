/*
 * Builds main windows over a fresh registry and checks which slots they fill, which windows are on
 * screen and which global flags change when one opens or closes. Constructing a window can be
 * enough to change this state; showing it is a separate step through bringToFront(). The registry
 * then closes windows in groups, or a window's own close() brings the others down with it. The
 * DRVGlobalInfo flags are shared by the whole process, so the fixture resets them around the
 * tests.
 */
#include "ui/widgets/MainWindows.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/Screenshot.h"
#include "ui/model/session/NetworkSessionFacts.h"

#include <gtest/gtest.h>
#include <QStackedWidget>

namespace {

class ShellWindowTest : public ::testing::Test {
 protected:
  // The flags are static and outlive the fixture. Resetting before and after keeps a flag left set
  // by one test from satisfying or breaking a check in another.
  void SetUp() override { DRVGlobalInfo::reset(); }
  void TearDown() override { DRVGlobalInfo::reset(); }
  // Must stay declared above the registry, which is built with its address. Members are destroyed
  // in reverse order, so the facts also outlive the registry.
  NetworkSessionFacts facts;  // the flags of the session core
  WindowRegistryCore registry{&facts};
};

TEST_F(ShellWindowTest, MainWindowsRegisterThemselvesByTheirAutosaveNames) {
  auto *home = new HomeWindow(&registry);
  EXPECT_EQ(home->objectName(), QStringLiteral("HomeWindow"));
  EXPECT_EQ(registry.controller(WindowSlot::Home), home);
  EXPECT_EQ(registry.controller(WindowSlot::HomeView), home->homeScreen());
  EXPECT_TRUE(DRVGlobalInfo::getIsEnterDev());
  auto *list = new DeviceListWindow(&registry);
  EXPECT_EQ(list->objectName(), QStringLiteral("NotBindMainController"));
  EXPECT_EQ(list->windowTitle(), QStringLiteral("设备列表"));
  home->bringToFront();
  EXPECT_TRUE(home->isVisible());
  // Nothing shows this window: constructing it already hides the home window. The slot stays
  // filled after that, and only dismiss() below empties it.
  auto *signIn = new SignInWindow(&registry);
  EXPECT_EQ(signIn->objectName(), QStringLiteral("Main"));
  EXPECT_FALSE(home->isVisible()) << "the sign-in window closes the home window";
  EXPECT_EQ(registry.controller(WindowSlot::Home), home) << "and leaves its slot set";
  home->dismiss();
  EXPECT_EQ(registry.controller(WindowSlot::Home), nullptr);
}

TEST_F(ShellWindowTest, CloseAllClosesRealWindowsAndTheHomeComesBack) {
  auto *home = new HomeWindow(&registry);
  auto *list = new DeviceListWindow(&registry);
  auto *viewer =
      new ShellWindow({QStringLiteral("ImageBrowserWindow"), QString(), WindowSlot::ImageBrowser}, &registry);
  // A plain ShellWindow is registered by this explicit call, whereas the constructor of HomeWindow
  // fills its own slot.
  viewer->registerLoaded();
  for (ShellWindow *w : {static_cast<ShellWindow *>(home), static_cast<ShellWindow *>(list), viewer})
    w->bringToFront();
  // This flag and the sheet are put in place first, so the checks after the close show that it
  // also clears the flag and leaves the title buttons shown.
  DRVGlobalInfo::setIsNotBindVC(true);
  home->sheetBegan();
  registry.closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::HomeWindow);
  EXPECT_TRUE(home->isVisible());
  EXPECT_FALSE(list->isVisible());
  EXPECT_FALSE(viewer->isVisible());
  EXPECT_TRUE(home->titleButtonsShown());
  EXPECT_FALSE(DRVGlobalInfo::getIsNotBindVC());
  registry.closeAllOtherWindows();
  EXPECT_FALSE(home->isVisible());
  EXPECT_FALSE(DRVGlobalInfo::getIsEnterDev());
  viewer->bringToFront();
  EXPECT_TRUE(viewer->isVisible()) << "a closed registered window can be shown again";
}

TEST_F(ShellWindowTest, AWindowThatClosesTheSessionTakesTheOthersWithIt) {
  auto *home = new HomeWindow(&registry);
  auto *upgrade = new ShellWindow({QStringLiteral("Upgrade"), QString(), WindowSlot::Upgrade}, &registry);
  upgrade->registerLoaded();
  // The fourth field is true for this window alone, and registerLoaded() is not called on it. Its
  // close() still hides the other two and clears the enter-dev flag.
  auto *safeBox =
      new ShellWindow({QStringLiteral("SafeBoxWindow"), QString(), WindowSlot::Count_, true}, &registry);
  for (ShellWindow *w : {static_cast<ShellWindow *>(home), upgrade, safeBox}) w->bringToFront();
  safeBox->close();
  EXPECT_FALSE(home->isVisible());
  EXPECT_FALSE(upgrade->isVisible());
  EXPECT_FALSE(DRVGlobalInfo::getIsEnterDev());
  // close() leaves the object alive, so the test still owns it and deletes it here.
  delete safeBox;
}

TEST_F(ShellWindowTest, ScreenshotsOfTheMainWindowShells) {
  auto *home = new HomeWindow(&registry);
  home->bringToFront();
  EXPECT_EQ(home->homeScreen()->childContainerView()->objectName(), QStringLiteral("childContainerView"));
  testkit::saveScreenshot(home, QStringLiteral("HomeWindow"));
  auto *list = new DeviceListWindow(&registry);
  list->bringToFront();
  testkit::saveScreenshot(list, QStringLiteral("DeviceListWindow"));
  EXPECT_FALSE(testkit::saveScreenshot(list, QStringLiteral("DeviceListWindow")).isEmpty());
}

}  // namespace
