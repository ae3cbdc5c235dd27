// Opening the safe-box transfer window: one window per process, made with
// ports of its own over the signed-in session (none here), offscreen.
#include "app/safebox/TransferListScreens.h"

#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/FakeTransferListPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/safebox/SafeBoxTaskListWindow.h"

#include <gtest/gtest.h>
#include <QTableWidget>

namespace {

// Opens the window twice through one registry: the second call has to hand back the first pointer,
// not a second window. It then changes segments and steps the clock with no session, where the
// table must stay at zero rows and no request may be left pending.
TEST(TransferListScreensTest, TheSafeBoxWindowIsMadeOnceAndShowsNothingWithoutASession) {
  testkit::SessionSandbox sandbox;
  DRVNetworkManager::resetForTesting();
  testkit::FakeScheduler clock;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  WindowRegistryCore registry;
  // The shell holds plain pointers to the fakes. They are declared ahead of registry, so they are
  // destroyed after it.
  const TransferListShell shell{&dialogs, &toasts, &clock};
  RegisteredWindow *first = TransferListScreens::showSafeBoxTaskList(registry, shell);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TransferListScreens::showSafeBoxTaskList(registry, shell), first);
  auto *window = qobject_cast<SafeBoxTaskListWindow *>(registry.controller(WindowSlot::SafeBoxTaskList));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->table()->rowCount(), 0);
  window->chooseSegment(3);
  // Steps the fake clock by exactly one refresh interval, so a refresh that is due can run without
  // real waiting.
  clock.advance(SafeBoxTaskListViewModel::kRefreshMs);
  EXPECT_EQ(window->table()->rowCount(), 0);
  window->chooseSegment(2);
  EXPECT_TRUE(window->viewModel()->isRequestCopyPasteOK()) << "no device: no request is outstanding";
}

// A finished safe-box picture or video opens in the session's viewers, as in
// the main transfer list, not as a whole download first.
TEST(TransferListScreensTest, TheSafeBoxWindowOpensPicturesAndMediaInTheViewers) {
  testkit::SessionSandbox sandbox;
  DRVNetworkManager::resetForTesting();
  testkit::FakeScheduler clock;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  commandfakes::RecordingViewers viewers;
  WindowRegistryCore registry;
  TransferListShell shell{&dialogs, &toasts, &clock};
  shell.viewers = &viewers;
  TransferListScreens::showSafeBoxTaskList(registry, shell);
  auto *window = qobject_cast<SafeBoxTaskListWindow *>(registry.controller(WindowSlot::SafeBoxTaskList));
  ASSERT_NE(window, nullptr);
  // Both tasks are finished safe-box uploads and differ in name and type: the picture has to reach
  // the picture viewer, the video the player.
  for (const auto &[name, type] : {std::pair{"p.jpg", "pic"}, std::pair{"v.mp4", "video"}}) {
    auto task =
        testkit::transferTask(name, TaskModel::FinishedSafeBoxUpload, TaskState::Finished, 1, 10, type);
    task->isSafeBox = true;
    task->transferArray().first()->fileInfo->fullName = QStringLiteral("/.SafeBox/") + name;
    window->viewModel()->actions()->open(task, window);
  }
  // The whole log is compared, so the order counts and an extra open fails as a missing one does.
  EXPECT_EQ(viewers.log, (QStringList{"pictures 0 [/.SafeBox/p.jpg]", "player 0 [/.SafeBox/v.mp4] audio:0"}));
}

}  // namespace
