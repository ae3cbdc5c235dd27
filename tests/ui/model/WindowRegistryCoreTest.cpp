/*
 * Drives the window registry with fake windows that write each call into one string list, so a
 * test can compare the whole order of closes, stops and button changes at once. The fixture hands
 * windows to windowLoaded(), and the tests then read back the log, the slots and two flags of
 * DRVGlobalInfo. Those flags are process-wide and would leak from one test into the next, so they
 * are reset before and after each fixture test. The last two tests leave the registry: one looks
 * at AppEvents, the other at the order in which the fake scheduler runs its jobs.
 */
#include "ui/model/WindowRegistryCore.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/FakeScheduler.h"
#include "ui/model/AppEvents.h"
#include "ui/model/session/NetworkSessionFacts.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A registered window that writes what is done to it into a shared log.
class RecordingWindow : public QObject, public RegisteredWindow {
 public:
  // The object name doubles as the label in the log, so "close list" means closeWindow() ran on
  // the window named list. The log is borrowed and has to outlive the window.
  RecordingWindow(QString name, QStringList *log) : m_log(log) { setObjectName(std::move(name)); }
  void closeWindow() override { *m_log << QStringLiteral("close ") + objectName(); }
  void bringToFront() override { *m_log << QStringLiteral("front ") + objectName(); }
  void setTitleButtonsShown(bool shown) override {
    *m_log << QStringLiteral("buttons %1 %2")
                  .arg(objectName(), shown ? QStringLiteral("shown") : QStringLiteral("hidden"));
  }
  void stopPlayer() override { *m_log << QStringLiteral("stop ") + objectName(); }

 private:
  QStringList *m_log;
};

class WindowRegistryCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { DRVGlobalInfo::reset(); }
  void TearDown() override { DRVGlobalInfo::reset(); }

  RecordingWindow *add(WindowSlot slot, const char *name) {
    // Made without a parent, so the registry becomes its owner; callers may look at the returned
    // pointer but must not delete it.
    auto *w = new RecordingWindow(QString::fromLatin1(name), &log);
    registry.windowLoaded(slot, w);
    return w;
  }
  // Every slot of the table, each with a window named after it.
  void registerAll() {
    add(WindowSlot::SignIn, "signin");
    add(WindowSlot::Home, "home");
    add(WindowSlot::DeviceList, "list");
    add(WindowSlot::Upgrade, "upgrade");
    add(WindowSlot::SettingAppAndSys, "settings");
    add(WindowSlot::QRCreator, "qr");
    add(WindowSlot::ImageBrowser, "image");
    add(WindowSlot::WPSOnline, "document");
    add(WindowSlot::APlayerMac, "player");
    add(WindowSlot::SafeBoxTaskList, "safeboxtasks");
    add(WindowSlot::SettingShareFiles, "share");
    add(WindowSlot::BaiduTaskList, "baidutasks");
    add(WindowSlot::DirectoryBrowser, "picker");
    add(WindowSlot::BaiduAccountBind, "baidubind");
    add(WindowSlot::OfflineTaskList, "offlinetasks");
    add(WindowSlot::BaiduDirectoryTaskList, "baidudirtasks");
    add(WindowSlot::AddOfflineTask, "addoffline");
    // Loading the home window sets the entered-device flag by itself; this one is raised by hand
    // so that a close run can be seen to clear it. The log is then emptied so that expectations
    // start at the call under test.
    DRVGlobalInfo::setIsNotBindVC(true);
    log.clear();
  }

  // Declared before the registry and therefore destroyed after it: the registry's windows point to
  // this list, and the registry itself points to facts.
  QStringList log;
  NetworkSessionFacts facts;  // the flags of the session core
  WindowRegistryCore registry{&facts};
};

TEST_F(WindowRegistryCoreTest, CloseAllKeepingHomeClosesTheSessionWindowsInOrder) {
  registerAll();
  registry.closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::HomeWindow);
  // Comparing the whole list checks order and absence together: a "close home" or "close share"
  // would fail here. The player takes two entries, stopped first and closed second, and the home
  // buttons come back after the last close.
  EXPECT_EQ(log, (QStringList{"close list", "close upgrade", "close settings", "close qr", "close image",
                              "close document", "stop player", "close player", "close safeboxtasks",
                              "buttons home shown"}));
  EXPECT_TRUE(DRVGlobalInfo::getIsEnterDev()) << "the home window stays, so does its flag";
  EXPECT_FALSE(DRVGlobalInfo::getIsNotBindVC());
}

TEST_F(WindowRegistryCoreTest, CloseAllWithNothingClosesHomeAndClearsBothFlags) {
  registerAll();
  registry.closeAllOtherWindows();
  // Without a window to keep, home is closed second, between the device list and the upgrade
  // window.
  EXPECT_EQ(log.mid(0, 3), (QStringList{"close list", "close home", "close upgrade"}));
  EXPECT_EQ(log.last(), QStringLiteral("buttons home shown"))
      << "the slot stays set, so its buttons come back";
  EXPECT_FALSE(DRVGlobalInfo::getIsEnterDev());
  EXPECT_FALSE(DRVGlobalInfo::getIsNotBindVC());
  // Sign-in, share, Baidu, picker and offline windows are not the session's.
  for (const char *kept : {"signin", "share", "baidutasks", "picker", "baidubind", "offlinetasks",
                           "baidudirtasks", "addoffline"})
    EXPECT_FALSE(log.contains(QStringLiteral("close ") + QLatin1String(kept))) << kept;
  // Slots stay set: the next opening reuses the controllers.
  EXPECT_NE(registry.controller(WindowSlot::Home), nullptr);
  EXPECT_NE(registry.controller(WindowSlot::ImageBrowser), nullptr);
}

TEST_F(WindowRegistryCoreTest, CloseAllWithNothingRegisteredDoesNothing) {
  // Both flags are raised with every slot empty, so a close run that reset them unconditionally
  // would show up as false below.
  DRVGlobalInfo::setIsEnterDev(true);
  DRVGlobalInfo::setIsNotBindVC(true);
  registry.closeAllOtherWindows();
  EXPECT_TRUE(log.isEmpty());
  EXPECT_TRUE(DRVGlobalInfo::getIsEnterDev()) << "flags change only with the windows they belong to";
  EXPECT_TRUE(DRVGlobalInfo::getIsNotBindVC());
}

TEST_F(WindowRegistryCoreTest, LoadStepsOfTheMainWindows) {
  // The order matters: home must be in its slot before sign-in loads, because that load is what
  // closes it.
  add(WindowSlot::Home, "home");
  EXPECT_TRUE(DRVGlobalInfo::getIsEnterDev()) << "the home window's load sets the entered-device flag";
  log.clear();
  add(WindowSlot::SignIn, "signin");
  EXPECT_EQ(log, QStringList{"close home"}) << "the sign-in window closes a registered home window";
  EXPECT_EQ(registry.controller(WindowSlot::Home)->objectName(), QStringLiteral("home"))
      << "its slot stays set";
  registry.clear(WindowSlot::Home);
  EXPECT_EQ(registry.controller(WindowSlot::Home), nullptr);
}

TEST_F(WindowRegistryCoreTest, ShowDeviceListReusesTheRegisteredControllerOrMakesOne) {
  int made = 0;
  // The factory counts its calls. The first show finds an empty slot and makes the window, the
  // second finds it filled, so made stays 1 while "front list" is logged twice.
  registry.setDeviceListFactory([&] {
    ++made;
    return new RecordingWindow(QStringLiteral("list"), &log);
  });
  registry.showDeviceList();
  registry.showDeviceList();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(log, (QStringList{"front list", "front list"}));
  // Any kind of window opens the same way.
  EXPECT_EQ(registry.bringForward(WindowSlot::ImageBrowser, nullptr), nullptr);
  // An empty slot without a factory gave null above and logged nothing; with a factory the new
  // window takes the slot. The factory in the next call returns null, so getting viewer back shows
  // that the registered window was used.
  RegisteredWindow *viewer = registry.bringForward(
      WindowSlot::ImageBrowser, [&] { return new RecordingWindow(QStringLiteral("image"), &log); });
  EXPECT_EQ(registry.bringForward(WindowSlot::ImageBrowser, [] { return nullptr; }), viewer);
  EXPECT_EQ(log.mid(2), (QStringList{"front image", "front image"}));
}

TEST_F(WindowRegistryCoreTest, OwnsParentlessControllersAndReleasesThemOnce) {
  // QPointer turns null when its object is destroyed, so both windows can be checked after the
  // scope without touching freed memory.
  QPointer<QObject> first;
  QPointer<QObject> second;
  {
    WindowRegistryCore local;
    first = new RecordingWindow(QStringLiteral("a"), &log);
    second = new RecordingWindow(QStringLiteral("b"), &log);
    local.windowLoaded(WindowSlot::ImageBrowser, first);
    local.windowLoaded(WindowSlot::ImageBrowser, second);  // a later load replaces the earlier one
    local.windowLoaded(WindowSlot::QRCreator, second);     // one object in two slots
    EXPECT_EQ(local.controller(WindowSlot::ImageBrowser), second.data());
  }
  // The first window lost its slot to the second and must still be freed by now. The second sat in
  // two slots, so a registry that deleted once per slot would delete it twice.
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

TEST_F(WindowRegistryCoreTest, AppEventsCarryTheirNames) {
  AppEvents events;
  QStringList keys;
  QObject::connect(&events, &AppEvents::searchKey, [&](const QString &key) { keys << key; });
  // A connection to a lambda without a context object is direct, so keys is filled before emit
  // returns.
  emit events.searchKey(QStringLiteral("照片"));
  EXPECT_EQ(keys, QStringList{QStringLiteral("照片")});
  EXPECT_EQ(AppEvents::kNotebookSafeBoxPrivacySetting, QStringLiteral("NOETBOOK_SAFEBOX_PRIVACY_SETTING"));
}

TEST(FakeSchedulerTest, RunsJobsInDueOrderAndSkipsDeadContexts) {
  testkit::FakeScheduler clock;
  QStringList ran;
  auto context = std::make_unique<QObject>();
  // Queued out of due order on purpose. The job at 100 queues another one 50 later, and the single
  // advance to 299 has to run that one too, at 150.
  clock.after(300, nullptr, [&] { ran << "300"; });
  clock.after(100, nullptr, [&] {
    ran << "100";
    clock.after(50, nullptr, [&] { ran << "150"; });
  });
  clock.after(200, context.get(), [&] { ran << "dead"; });
  const auto cancelled = clock.after(250, nullptr, [&] { ran << "cancelled"; });
  clock.cancel(cancelled);
  context.reset();
  // Stops one step short of the job at 300. The job at 200 is skipped because its context is
  // already destroyed, the one at 250 because it was cancelled.
  clock.advance(299);
  EXPECT_EQ(ran, (QStringList{"100", "150"}));
  clock.advance(1);
  EXPECT_EQ(ran, (QStringList{"100", "150", "300"}));
  EXPECT_EQ(clock.pending(), 0u);
}

}  // namespace
