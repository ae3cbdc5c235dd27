// The safe box's space screen offscreen: nothing of the box shows while it
// is locked; open, it lists with its eight-button tool bar, whose lock and
// transfer-window buttons reach the view model (screenshots of both states).
#include "ui/widgets/safebox/SafeBoxSpaceScreen.h"

#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/space/SpaceScreenTestKit.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QJsonObject>

namespace {

using namespace spacescreen;

// One folder and three files directly under the box's root, so the open screen is expected to show
// four rows.
FileRecords boxRows() {
  const QString box = SafeBoxSpaceViewModel::kRootPath;
  return {spacefakes::record(box, "私人相册", "dir"), spacefakes::record(box, "护照扫描件.pdf", "file"),
          spacefakes::record(box, "合同 2024.docx", "file"), spacefakes::record(box, "密码本.txt", "file")};
}

class SafeBoxSpaceScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The box gets its own fakes for the device, the transfers and the events, while the general
    // space and screen services come from the kit. The last entry is the callback that opens the
    // transfer window; here it only leaves a word in the log.
    SafeBoxSpaceViewModel::SafeBoxServices box{&m_device, &m_transfers, &m_events,
                                               [this] { m_log << "taskList"; }};
    m_screen.reset(makeSafeBoxSpaceScreen(m_kit.spaceServices(), box, m_kit.screenServices()));
    m_screen->resize(1000, 640);
    IHomeSafeBoxSpace::Handlers handlers;
    handlers.login = [this] { m_log << "login"; };
    handlers.mount = [this] { m_log << "mount"; };
    handlers.status = [this](const QString &s) { m_log << "status " + s; };
    m_screen->setHandlers(handlers);
  }

  ScreenKit m_kit;
  safeboxfakes::FakeSafeBoxService m_device;
  QStringList m_log;
  // The transfers fake writes into m_log, which is why m_log is declared before it. The screen
  // comes last, so it is destroyed before the services it points to.
  safeboxfakes::FakeSafeBoxTransfers m_transfers{m_log};
  AppEvents m_events;
  std::unique_ptr<SafeBoxSpaceScreen> m_screen;
};

TEST_F(SafeBoxSpaceScreenTest, LockedShowsNothingOpenListsTheBox) {
  m_screen->show();
  QApplication::processEvents();
  EXPECT_TRUE(m_kit.files.lists.isEmpty()) << "a locked box is not listed when shown";
  EXPECT_FALSE(m_screen->topBgView()->isVisible());
  EXPECT_FALSE(m_screen->contentStack()->isVisible());
  m_screen->loadSafeBox();
  // A "mounted" answer alone does not open the box: the log holds only "login", and moving files
  // in stays refused until setSafeBoxOpen(true) is called.
  m_device.answer(QJsonObject{{"status", "mounted"}});
  EXPECT_EQ(m_log, QStringList{"login"});
  EXPECT_FALSE(m_screen->canMoveIntoSafeBox());
  EXPECT_FALSE(testkit::saveScreenshot(m_screen.get(), "SafeBoxSpaceViewController_locked").isEmpty());

  // The flag only marks the box open. The load that follows asks for the listing, and answerLast
  // hands it the four rows.
  m_screen->setSafeBoxOpen(true);
  m_screen->loadSafeBox();
  m_kit.answerLast(boxRows(), 0, 1);
  EXPECT_TRUE(m_screen->isSafeBoxOpen());
  EXPECT_TRUE(m_screen->canMoveIntoSafeBox());
  EXPECT_TRUE(m_screen->topBgView()->isVisible());
  EXPECT_TRUE(m_screen->contentStack()->isVisible());
  EXPECT_EQ(m_screen->itemModel()->rowCount(), 4);
  m_screen->viewModel()->reloadToolBar();
  QApplication::processEvents();
  const QList<BarIconBtn *> buttons = m_screen->toolbar()->buttons();
  EXPECT_EQ(buttons.size(), 8);
  EXPECT_FALSE(testkit::saveScreenshot(m_screen.get(), "SafeBoxSpaceViewController_open").isEmpty());

  // The tool bar's own tags.
  m_screen->performTag(SafeBoxSpaceViewModel::kTaskListTag);
  EXPECT_EQ(m_log.last(), "taskList");
  m_screen->performTag(SafeBoxSpaceViewModel::kLockTag);
  // Locking first asks through a dialog, whose callback waits in pending. The assertion ends the
  // test here if no dialog was raised, since calling an empty callback would throw.
  ASSERT_TRUE(m_kit.dialogs.pending);
  m_kit.dialogs.pending(IDialogs::kOk);
  // The word "pause" comes from the transfers fake, none of the fixture's own handlers writes it:
  // confirming the lock pauses the transfers as well as closing the box.
  EXPECT_EQ(m_log.mid(m_log.size() - 1), QStringList{"pause"});
  EXPECT_FALSE(m_screen->isSafeBoxOpen());
  m_screen->viewModel()->reloadCurrentPage();
  EXPECT_FALSE(m_screen->contentStack()->isVisible()) << "locking hides the box again";
}

}  // namespace
