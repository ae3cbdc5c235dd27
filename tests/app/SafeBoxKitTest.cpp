// The safe box end to end in the home window on the demo device: the first
// set-up opens its space, a dropped file arrives in the box through the
// safe-box queue, the lock, the sign-in, the recovery through the answers,
// the password change and the reset, after which the first set-up shows
// again; no typed secret reaches the log. And the reset's records go even
// while the record store is busy, without the GUI thread waiting for it.
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "db/DBManager.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeTransferQueues.h"
#include "fakes/LogCapture.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/ShownWidgets.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/transfer/UploadQueue.h"
#include "network/Manager/transfer/records/TransferRecords.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/safebox/NetworkSafeBoxServices.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/FieldPanel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/kit/HomeListCell.h"
#include "ui/widgets/safebox/ResetPasswordFieldPanel.h"
#include "ui/widgets/safebox/SafeBoxMenuPopover.h"
#include "ui/widgets/safebox/SafeBoxScreen.h"
#include "ui/widgets/safebox/SafeBoxSpaceScreen.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <condition_variable>
#include <thread>

namespace SafeBoxKitTestFile {  // own names in a unity batch

namespace {

// Two tests with separate set-ups. The first runs a whole client against a demo device and uses
// SafeBoxJourney to turn screen changes into bounded waits; its steps build on the password, file
// and record left by the steps before, so they cannot be reordered. The second has no window: it
// fills a real record store, puts fake queues behind NetworkSafeBoxTransfers, checks the order of
// the queue calls, and then has another thread hold the store while the records are deleted.
constexpr int kWaitMs = 30000;

// The accepted passwords and the answers typed in the first test. Its last loop searches the log
// for these strings, so a new secret typed there has to be added here or a leak of it goes
// unnoticed.
const QStringList kSecrets{"box-pass-1", "box-pass-2", "box-pass-3", "北京西城", "李华华", "蓝绿色"};

// Borrows the controller, which is a child of the home window, so a journey is usable only until
// that window is deleted. The waiting helpers report a timeout as null or false; callers assert on
// the result before they use it.
class SafeBoxJourney {
 public:
  explicit SafeBoxJourney(HomeController *controller) : m_controller(controller) {}

  HomeViewModel &vm() { return m_controller->viewModel(); }
  // The gate shown as the current child, on the view wanted.
  SafeBoxScreen *gateOn(QWidget *(SafeBoxScreen::*view)() const) {
    SafeBoxScreen *gate = nullptr;
    // The current child is fetched again on each poll because another screen may take its place
    // during the wait. The cast gives null for a child of another type, and the wait then goes on.
    testkit::waitUntil(
        [&] {
          gate = qobject_cast<SafeBoxScreen *>(vm().childContent());
          return gate && gate->isVisible() && gate->shownView() == (gate->*view)();
        },
        kWaitMs);
    // Asked again because the result of the wait is dropped: after a timeout the pointer may hold
    // a gate on another view, and that must come back as null.
    return gate && gate->shownView() == (gate->*view)() ? gate : nullptr;
  }
  // The space shown as the current child, open and listed.
  SafeBoxSpaceScreen *openSpace() {
    SafeBoxSpaceScreen *space = nullptr;
    testkit::waitUntil(
        [&] {
          space = qobject_cast<SafeBoxSpaceScreen *>(vm().childContent());
          return space && space->isVisible() && space->canMoveIntoSafeBox() &&
                 space->contentStack()->isVisible();
        },
        kWaitMs);
    // After a timeout the pointer can hold a space that is not open yet, so its state decides
    // here, not the pointer alone.
    return space && space->canMoveIntoSafeBox() ? space : nullptr;
  }
  // Answers the three questions shown (the pickers as they start).
  void answer(SafeBoxScreen *gate) {
    // Set-up and recovery both come through here, so the recovery gives exactly the answers that
    // were stored at set-up. The order follows the answer fields 0 to 2.
    const QString answers[] = {"北京西城", "李华华", "蓝绿色"};
    for (int i = 0; i < 3; ++i) gate->answerField(i)->setText(answers[i]);
    gate->answerButton()->click();
  }
  // OK on the shown confirmation whose message is given.
  bool confirm(const QString &message) {
    // Matching on the message keeps another panel that happens to be open from being confirmed by
    // mistake.
    auto *panel = testkit::waitForShown<NotifyPanel>(
        [&](NotifyPanel *p) { return p->messageLabel->text() == message; }, kWaitMs);
    if (!panel) return false;
    panel->okBtn->click();
    return true;
  }
  // The toasts on screen now.
  static QList<QPointer<ToastView>> toasts() {
    // QPointer turns null when a toast is destroyed. A later toast that gets the same address is
    // therefore still seen as new, which raw pointers could not tell.
    QList<QPointer<ToastView>> shown;
    for (QWidget *top : QApplication::topLevelWidgets())
      for (ToastView *toast : top->findChildren<ToastView *>()) shown.append(toast);
    return shown;
  }
  // Whether a new toast with the text shows (the device's answer has come).
  bool toasted(const QString &text, const QList<QPointer<ToastView>> &before) {
    // The list must be taken before the click that causes the toast. The first test expects the
    // same text twice, and without the list a toast left from the first refusal could pass for the
    // second.
    return testkit::sawShown<ToastView>(
        [&](ToastView *t) { return !before.contains(t) && t->contentLabel()->text() == text; }, kWaitMs);
  }
  SafeBoxMenuPopover *menu() {
    vm().requestMenu(HomeMenu::SafeBox, m_controller->sideBar());
    return qobject_cast<SafeBoxMenuPopover *>(m_controller->lastMenu());
  }

 private:
  HomeController *m_controller;
};

// The password goes from box-pass-1 at set-up to box-pass-2 at the recovery and box-pass-3 at the
// menu's change; the reset is then tried with the second and done with the third.
TEST(SafeBoxKitTest, SetupUploadLockSignInRecoverChangeAndResetOnTheDemoDevice) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  const QByteArray dropped = "a private note for the box\n";
  demotest::writeFile(sandbox.home() + QStringLiteral("/dropped.bin"), dropped);

  // A fatal failure inside a helper only leaves the helper; the macro ends the test here too,
  // before a client is started without a session.
  ASSERT_NO_FATAL_FAILURE(signInForHome(center, demo.device().baseUrl(), kWaitMs, 1));
  ClientApp::Options options = sandboxOptions(sandbox);
  // Declared outside the block so that it also catches what the client logs while it is torn down,
  // and can be read afterwards.
  testkit::LogCapture log;
  {
    ClientApp client(options);
    const auto facade = DRVNetworkManager::createNetworkManagerHandler();
    facade->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    SafeBoxJourney journey(controller);

    // An uninitialised box: the first set-up, then the space.
    journey.vm().showSafeBoxSpace(true);
    SafeBoxScreen *gate = journey.gateOn(&SafeBoxScreen::passwordView);
    ASSERT_NE(gate, nullptr) << "the password of the first set-up";
    gate->newPasswordField()->setText("box-pass-1");
    gate->confirmPasswordField()->setText("box-pass-1");
    gate->modifyPasswordButton()->click();
    // The answers are given to the questions the pickers start with, so the question lists must
    // have arrived first. The last of the three pickers stands for them.
    ASSERT_TRUE(testkit::waitUntil([&] { return gate->picker(2)->count() == 5; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_safeBoxSetup")).isEmpty());
    journey.answer(gate);
    SafeBoxSpaceScreen *space = journey.openSpace();
    ASSERT_NE(space, nullptr) << "set up and open";

    // A dropped file goes into the box through the safe box's queue.
    journey.vm().dropUrls({QUrl::fromLocalFile(sandbox.home() + QStringLiteral("/dropped.bin"))});
    ASSERT_TRUE(journey.confirm(HomeViewModel::kDropToSafeBox));
    // Comparing the whole content, not just the presence of the file, keeps a half-written upload
    // from ending the wait.
    EXPECT_TRUE(testkit::waitUntil(
        [&] { return demotest::readFile(demo.root() + QStringLiteral("/.SafeBox/dropped.bin")) == dropped; },
        kWaitMs));
    const auto history = facade->safeboxUploadHandler()->history();
    ASSERT_TRUE(history);
    // The record has to be seen here first; otherwise the empty list expected after the reset
    // would prove nothing. An answer without a value counts as not yet, not as zero records.
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
          const auto finished = history->finishedRecords(TaskModel::FinishedSafeBoxUpload);
          return finished && finished->size() == 1;
        },
        kWaitMs));
    space->viewModel()->refresh();
    ASSERT_TRUE(testkit::waitUntil([&] { return space->itemModel()->rowCount() == 1; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_safeBoxOpen")).isEmpty());

    // The lock: the sign-in, where a wrong password is refused.
    space->performTag(SafeBoxSpaceViewModel::kLockTag);
    ASSERT_TRUE(journey.confirm(SafeBoxSpaceViewModel::kLockMessage));
    gate = journey.gateOn(&SafeBoxScreen::loginView);
    ASSERT_NE(gate, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_safeBoxSignIn")).isEmpty());
    gate->loginPasswordField()->setText("wrong-pass");
    // Taken before the click, so the refusal's toast cannot already be in the list.
    QList<QPointer<ToastView>> before = SafeBoxJourney::toasts();
    gate->enterButton()->click();
    EXPECT_TRUE(journey.toasted(QStringLiteral("密码错误"), before));
    EXPECT_EQ(journey.vm().childContent(), gate) << "a refused sign-in stays";
    gate->loginPasswordField()->setText("box-pass-1");
    gate->enterButton()->click();
    ASSERT_NE(journey.openSpace(), nullptr);

    // Locked again, the password is recovered through the answers.
    space->performTag(SafeBoxSpaceViewModel::kLockTag);
    ASSERT_TRUE(journey.confirm(SafeBoxSpaceViewModel::kLockMessage));
    gate = journey.gateOn(&SafeBoxScreen::loginView);
    ASSERT_NE(gate, nullptr);
    gate->forgetButton()->click();
    // The set-up waited for five entries in a picker; the recovery waits for a single one, the
    // question to be answered.
    ASSERT_TRUE(testkit::waitUntil([&] { return gate->picker(0)->count() == 1; }, kWaitMs));
    journey.answer(gate);
    // Compared with the earlier pointer: the recovery must go on in the same screen, which only
    // changes its view.
    ASSERT_EQ(journey.gateOn(&SafeBoxScreen::passwordView), gate);
    gate->newPasswordField()->setText("box-pass-2");
    gate->confirmPasswordField()->setText("box-pass-2");
    gate->modifyPasswordButton()->click();
    ASSERT_NE(journey.openSpace(), nullptr);

    // The menu's change, then its reset with the changed password.
    SafeBoxMenuPopover *menu = journey.menu();
    ASSERT_NE(menu, nullptr);
    menu->modifyButton()->click();
    auto *change = testkit::waitForShown<ResetPasswordFieldPanel>([](auto *) { return true; }, kWaitMs);
    ASSERT_NE(change, nullptr);
    change->inputField->setText("box-pass-2");
    change->inputField2->setText("box-pass-3");
    change->inputField3->setText("box-pass-3");
    // The panel may be deleted when it closes, so the wait below asks a guarded pointer; calling
    // isVisible() through the plain one could touch freed memory.
    QPointer<ResetPasswordFieldPanel> changing(change);
    change->okBtn->click();
    // The change must be finished before the reset is tried, since the reset expects the old
    // password to be refused and the new one to work.
    ASSERT_TRUE(testkit::waitUntil([&] { return !changing || !changing->isVisible(); }, kWaitMs));

    menu = journey.menu();
    ASSERT_NE(menu, nullptr);
    menu->resetButton()->click();
    auto *reset = testkit::waitForShown<FieldPanel>([](auto *) { return true; }, kWaitMs);
    ASSERT_NE(reset, nullptr);
    reset->securityInputField->setText("box-pass-2");
    before = SafeBoxJourney::toasts();
    reset->okBtn->click();
    EXPECT_TRUE(journey.toasted(QStringLiteral("密码错误"), before));
    EXPECT_TRUE(reset->isVisible()) << "the old password no longer resets";
    reset->securityInputField->setText("box-pass-3");
    reset->okBtn->click();
    gate = journey.gateOn(&SafeBoxScreen::passwordView);
    ASSERT_NE(gate, nullptr) << "the first set-up shows again";
    EXPECT_FALSE(QFileInfo::exists(demo.root() + QStringLiteral("/.SafeBox/dropped.bin")));
    // Polled because the records are deleted in the background and may outlast the return of the
    // set-up screen.
    EXPECT_TRUE(testkit::waitUntil(
        [&] {
          const auto finished = history->finishedRecords(TaskModel::FinishedSafeBoxUpload);
          return finished && finished->isEmpty();
        },
        kWaitMs))
        << "the safe box's records are gone";
    EXPECT_TRUE(journey.vm().safeBoxTailIcon().isEmpty());
    // The window goes while the client still exists; the client itself ends with the block.
    delete home;
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());

  const QString lines = log.all();
  // Guards the loop below: with an empty capture, no secret would be found and the check would
  // pass without testing anything.
  EXPECT_TRUE(lines.contains(QStringLiteral("safebox"))) << "the requests were logged";
  for (const QString &secret : kSecrets) EXPECT_FALSE(lines.contains(secret)) << secret.toStdString();
}

TEST(SafeBoxKitTest, AResetForgetsTheSafeBoxRecordsWithoutWaitingForABusyStore) {
  // Declared first and so destroyed last, after the store whose file lies in this folder.
  QTemporaryDir dir;
  auto store = std::make_shared<DBManager>(dir.filePath(DBManager::kFileName));
  const RecordScope scope{QStringLiteral("admin"), QStringLiteral("SN-1")};
  auto records =
      std::make_shared<TransferRecords>(store, [scope] { return std::optional<RecordScope>(scope); });
  const QList<TaskModel> safeBox{TaskModel::SafeBoxDownload, TaskModel::FinishedSafeBoxDownload,
                                 TaskModel::SafeBoxUpload, TaskModel::FinishedSafeBoxUpload};
  // One record for each safe-box model plus an ordinary upload as the control. The control has the
  // same savePath, so a deletion that went by the path instead of the model would remove it and
  // fail the last check.
  for (TaskModel model : safeBox + QList<TaskModel>{TaskModel::Upload}) {
    TaskElement task;
    task.model = model;
    task.taskName = QStringLiteral("task-%1").arg(int(model));
    task.savePath = QStringLiteral("/.SafeBox/");
    auto file = std::make_shared<TransferElement>();
    file->fileInfo = std::make_shared<FileAttributeInfo>();
    file->fileInfo->fileName = *task.taskName;
    file->model = model;
    task.setTransferArray({file});
    task.setCompleteTime(QStringLiteral("2024-01-01 00:00:00"));
    ASSERT_TRUE(records->insert(task, model));
  }
  // A query without an answer gives -1, so a store that cannot be read is not taken for an empty
  // one.
  const auto count = [&](TaskModel model) {
    const auto found = records->query(model);
    return found ? found->size() : -1;
  };
  for (TaskModel model : safeBox) ASSERT_EQ(count(model), 1);

  // Both fakes write to one log, which makes the order of calls across the two queues visible.
  auto calls = std::make_shared<testkit::TransferCallLog>();
  auto uploads = std::make_shared<testkit::FakeUploadQueue>(QStringLiteral("safeboxUpload"), calls);
  uploads->records = records;
  auto downloads = std::make_shared<testkit::FakeDownloadQueue>(QStringLiteral("safeboxDownload"), calls);
  // Handed over by pointer, so it is declared before the transfers and outlives them.
  QtExecutor executor;
  NetworkSafeBoxTransfers transfers(uploads, downloads, &executor);
  transfers.pause();
  EXPECT_EQ(calls->entries(),
            QStringList({"safeboxDownload:stopAllDownloadFiles", "safeboxUpload:stopAllUploadFiles"}));
  calls->clear();
  transfers.stopAndClear();
  EXPECT_EQ(calls->entries(),
            QStringList({"safeboxDownload:stopAllDownloadFiles", "safeboxUpload:stopAllUploadFiles",
                         "safeboxDownload:clearList", "safeboxUpload:clearList"}));

  // A second thread holds the store until it is told the call returned; a
  // call that waited for the store would find it released first (the thread
  // gives up after a minute, so such a fault fails instead of hanging).
  std::mutex mutex;
  std::condition_variable wake;
  // Shared by both threads and touched only under the mutex. The holder sets holding and released,
  // the test sets returned.
  bool holding = false, returned = false, released = false;
  std::thread holder([&] {
    auto hold = store->holdForTesting();
    std::unique_lock lock(mutex);
    holding = true;
    wake.notify_all();
    wake.wait_for(lock, std::chrono::minutes(1), [&] { return returned; });
    // Set before the store is let go. A deletion blocked on the store can return only after the
    // reset below, so it would find this flag true; in the other order the flag could be missed.
    released = true;
    hold.reset();
  });
  {
    std::unique_lock lock(mutex);
    // Without this wait the deletion might run before the store is held, and the test would pass
    // without a busy store.
    wake.wait(lock, [&] { return holding; });
  }
  transfers.deleteRecords();
  {
    std::lock_guard g(mutex);
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is not joined,
    // which ends the program.
    EXPECT_FALSE(released) << "the deletion waited for the store";
    returned = true;
  }
  wake.notify_all();
  holder.join();
  // The call above only started the work; now that the store is free, the four counts must fall
  // from 1 to 0.
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        return std::all_of(safeBox.begin(), safeBox.end(),
                           [&](TaskModel model) { return count(model) == 0; });
      },
      kWaitMs));
  EXPECT_EQ(count(TaskModel::Upload), 1) << "only the safe box's records go";
}

}  // namespace

}  // namespace SafeBoxKitTestFile
