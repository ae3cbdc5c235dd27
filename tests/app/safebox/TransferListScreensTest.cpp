// Opening the safe-box transfer window: one window per process, made with
// ports of its own over the signed-in session (none here), offscreen.
#include "app/safebox/TransferListScreens.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/safebox/SafeBoxTaskListWindow.h"

#include <gtest/gtest.h>
#include <QTableWidget>

namespace {

TEST(TransferListScreensTest, TheSafeBoxWindowIsMadeOnceAndShowsNothingWithoutASession) {
  testkit::SessionSandbox sandbox;
  DRVNetworkManager::resetForTesting();
  testkit::FakeScheduler clock;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  WindowRegistryCore registry;
  const TransferListShell shell{&dialogs, &toasts, &clock};
  RegisteredWindow *first = TransferListScreens::showSafeBoxTaskList(registry, shell);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TransferListScreens::showSafeBoxTaskList(registry, shell), first);
  auto *window = qobject_cast<SafeBoxTaskListWindow *>(registry.controller(WindowSlot::SafeBoxTaskList));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->table()->rowCount(), 0);
  window->chooseSegment(3);
  clock.advance(SafeBoxTaskListViewModel::kRefreshMs);
  EXPECT_EQ(window->table()->rowCount(), 0);
  window->chooseSegment(2);
  EXPECT_TRUE(window->viewModel()->isRequestCopyPasteOK()) << "no device: no request is outstanding";
}

}  // namespace
