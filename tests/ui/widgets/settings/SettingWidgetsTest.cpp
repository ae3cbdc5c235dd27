// The settings area's widgets offscreen: the section list (hover and
// selection colours, a click reporting its section), the rows over their
// records, the two pages over their view models with recording fakes, the
// item button and the settings window's shell; screenshots of each screen.
#include "ui/widgets/settings/FileDialogFolderChooser.h"
#include "ui/widgets/settings/SettingAppAndSysWindow.h"
#include "ui/widgets/settings/SettingCells.h"
#include "ui/widgets/settings/SettingItemButton.h"
#include "ui/widgets/settings/SettingLeftBar.h"
#include "ui/widgets/settings/SettingScreens.h"

#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSettingsPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using sessionfakes::FakeSettingsStore;

using testkit::shoot;

// There is no real mouse pointer to move offscreen, so the enter or leave event is built by hand.
// sendEvent delivers it before returning, and the colour can be checked right afterwards.
void hover(QWidget *widget, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
  }
}

TEST(SettingLeftBarTest, HoverAndSelectionColoursAndAClickReportsItsSection) {
  QWidget home;
  home.resize(200, 560);
  auto *list = new SettingLeftBar(&home);
  list->resize(200, 560);
  QStringList reports;
  // The titles are collected in order, so the test can check both what was reported and that a
  // separator adds nothing.
  list->setItemHandler([&](const QString &title) { reports << title; });
  ASSERT_EQ(list->rowCount(), 18);
  // Nine sections alternate with nine separators: even rows are 36 high and are row views, odd
  // rows are 8 high and are not. Section n therefore sits in row 2n.
  for (int r = 0; r < 18; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(list->row(r)->height(), r % 2 ? 8 : 36);
    EXPECT_EQ(qobject_cast<SettingRowView *>(list->row(r)) != nullptr, r % 2 == 0);
  }
  auto *first = qobject_cast<SettingRowView *>(list->row(0));
  // The third section has index 2 and so lies in row 4.
  auto *third = qobject_cast<SettingRowView *>(list->row(4));
  EXPECT_TRUE(first->isSelected()) << "the first section is selected when the list loads";
  EXPECT_EQ(first->background(), QColor(232, 232, 232));
  EXPECT_EQ(third->background(), QColor(250, 250, 250));
  hover(third, true);
  EXPECT_EQ(third->background(), QColor(240, 240, 240));
  // Hovering over the selected row must leave its colour alone, since the selection takes
  // precedence over the hover colour.
  hover(first, true);
  EXPECT_EQ(first->background(), QColor(232, 232, 232)) << "the selection wins";
  hover(first, false);
  // The pointer is still over the third section at this point, so the screenshot shows a selected,
  // a hovered and a plain row together.
  list->show();
  shoot(list, QStringLiteral("SettingLeftBar"));
  hover(third, false);
  EXPECT_EQ(third->background(), QColor(250, 250, 250));

  QTest::mouseClick(third, Qt::LeftButton);
  EXPECT_EQ(reports, QStringList{"传输设置"});
  EXPECT_TRUE(third->isSelected());
  EXPECT_FALSE(first->isSelected());
  // Row 5 is odd and thus a separator. The report count stays at 1.
  QTest::mouseClick(list->row(5), Qt::LeftButton);
  EXPECT_EQ(reports.size(), 1) << "a separator is not a choice";

  // The firmware prompt on a list that has loaded.
  list->setSelectedIndex(8);
  list->reportSelectedItem();
  EXPECT_EQ(reports.last(), "版本升级");
  EXPECT_TRUE(qobject_cast<SettingRowView *>(list->row(16))->isSelected());
  EXPECT_NE(SettingLeftBar::make(&home).sections, nullptr);
}

TEST(SettingCellsTest, EachRowShowsItsRecordAndItsControlActs) {
  FakeSettingsStore settings;
  using Item = SettingSwitchListItem;
  using Cell = SettingCellType;
  QWidget table;
  // A switch row and a button row.
  SettingBaseCell base(&table);
  int taps = 0;
  // The cell just passes the click on. It doesn't change the setting or its own picture, which
  // follow from the next record it is given.
  base.tapSwitchBlock = [&] { ++taps; };
  base.setModel(SettingListModel("自动登录", "启动APP后自动登录账号", Item::AutoLogin, Cell::Switch, true));
  EXPECT_EQ(base.titleLabel()->text(), "自动登录");
  EXPECT_EQ(base.detailLabel()->text(), "启动APP后自动登录账号");
  EXPECT_EQ(base.switchImage(), "icon_switch_on");
  QTest::mouseClick(base.switchBtn(), Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  // The same cell is given one record after another, so each call has to replace what the last one
  // left behind: first the other switch picture, then a text button with no picture.
  base.setModel(SettingListModel("自动登录", "", Item::AutoLogin, Cell::Switch, false));
  EXPECT_EQ(base.switchImage(), "icon_switch_off");
  base.setModel(SettingListModel("清空缓存", "", Item::ClearCache, Cell::Button));
  EXPECT_EQ(base.switchBtn()->text(), "清空");
  EXPECT_TRUE(base.switchImage().isEmpty());
  // The security page's variant shows the record's own text on a button 58 wide, even though the
  // record is of the switch type. A record of the button type hides the control in this variant.
  base.setSafeModel(SettingListModel("局域网", "", Item::AutoLogin, Cell::Switch, false, "修改"));
  EXPECT_EQ(base.switchBtn()->width(), 58);
  EXPECT_EQ(base.switchBtn()->text(), "修改");
  base.setSafeModel(SettingListModel("x", "", Item::AutoLogin, Cell::Button));
  // The cell was never shown, so isVisible() would be false in any case. isHidden() tells whether
  // the button itself was hidden.
  EXPECT_TRUE(base.switchBtn()->isHidden());

  // The pop-up stores the chosen count, then tells the page.
  SettingPopupCell popup(&settings, &table);
  int rebuilt = 0;
  popup.tapPopBtnBlock = [&] { ++rebuilt; };
  // The record carries "3" as the current count. It appears first with a leading blank and is
  // followed by the choices 1 to 5, so 3 is listed twice.
  popup.setModel(SettingListModel("上传并行任务数", "", Item::UploadCount, Cell::Popup, false, "3"));
  QStringList items;
  for (int i = 0; i < popup.popupBtn()->count(); ++i) items << popup.popupBtn()->itemText(i);
  EXPECT_EQ(items, (QStringList{" 3", "1", "2", "3", "4", "5"}));
  // With the current count at position 0, position n holds the count n. Position 5 is "5", and 5
  // is what gets stored.
  popup.tapPopBtn(5);
  EXPECT_EQ(settings.get(Settings::kUploadConcurrency), 5);
  EXPECT_EQ(rebuilt, 1);

  // The two choices read and write the same-name answer.
  SettingTwoSelectCell two(&settings, &table);
  // The record has no value for the choice: the cell reads it from the settings. Overwriting is on
  // at first, so the first picture is the selected one.
  two.setModel(SettingListModel("同名文件处理方式", "", Item::SameName, Cell::TwoSelect));
  EXPECT_EQ(two.images(), std::pair(QString("select_btn"), QString("select_no_btn")));
  // Each button writes its answer and swaps the pictures: the second turns overwriting off, and
  // the first turns it on again.
  QTest::mouseClick(two.twoBtn(), Qt::LeftButton);
  EXPECT_FALSE(settings.get(Settings::kUploadOverride));
  EXPECT_EQ(two.images(), std::pair(QString("select_no_btn"), QString("select_btn")));
  QTest::mouseClick(two.oneBtn(), Qt::LeftButton);
  EXPECT_TRUE(settings.get(Settings::kUploadOverride));
}

class SettingScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.resize(780, 560);
    home.setObjectName("home");
  }
  QWidget home;
  FakeSettingsStore settings;
  settingsfakes::FakeFolderChooser folders;
  settingsfakes::RecordingClientCache cache;
  homefakes::FakeHomeDialogs dialogs;
  testkit::RecordingToasts toasts;
};

TEST_F(SettingScreensTest, TheTransferPageRebuildsAfterEachChoice) {
  // The folder is set before the view model is built, so the page has a known path from its first
  // rows on.
  settings.values[Setting::DownloadFolder] = QStringLiteral("/home/alice/Documents/Marvek/download/");
  auto *page = new SettingTransScreen(
      std::make_unique<SettingTransViewModel>(SettingTransServices{&settings, &folders, &dialogs}), &home);
  page->resize(home.size());
  ASSERT_EQ(page->rowViews().size(), 4);
  ASSERT_NE(page->rowAt<SettingSetCell>(0), nullptr);
  ASSERT_NE(page->rowAt<SettingPopupCell>(1), nullptr);
  ASSERT_NE(page->rowAt<SettingPopupCell>(2), nullptr);
  ASSERT_NE(page->rowAt<SettingTwoSelectCell>(3), nullptr);
  EXPECT_EQ(page->rowAt<SettingSetCell>(0)->switchBtn()->text(), SettingSetCell::kButtonTitle);
  page->show();
  shoot(page, QStringLiteral("SettingTransViewController"));

  // The chosen folder has Chinese characters and a blank. It is stored percent-encoded with a
  // slash added at the end, so the blank becomes %20, while the row shows the decoded path with
  // the same slash.
  folders.answer = QStringLiteral("/tmp/我的 下载");
  QTest::mouseClick(page->rowAt<SettingSetCell>(0)->switchBtn(), Qt::LeftButton);
  EXPECT_EQ(settings.get(Settings::kDownloadFolder), "/tmp/%E6%88%91%E7%9A%84%20%E4%B8%8B%E8%BD%BD/");
  EXPECT_EQ(page->rowAt<SettingSetCell>(0)->detailLabel()->text(), "/tmp/我的 下载/");

  // The choice is made by calling the cell's handler directly, so no pop-up has to be opened
  // offscreen.
  page->rowAt<SettingPopupCell>(2)->tapPopBtn(4);
  // The rebuild after a choice may be queued, so pending events run before the rows are looked at.
  QCoreApplication::processEvents();
  EXPECT_EQ(settings.get(Settings::kDownloadConcurrency), 4);
  // The row is fetched again after the rebuild, because a pointer taken before it could refer to a
  // row that no longer exists.
  SettingPopupCell *downloads = page->rowAt<SettingPopupCell>(2);
  EXPECT_EQ(downloads->popupBtn()->itemText(0), " 4") << "the rebuilt row shows the new count first";
  EXPECT_EQ(downloads->detailLabel()->text(), "当前允许同时4个下载任务并行进行");
}

TEST_F(SettingScreensTest, TheClientPageSwitchesAndClearsTheCache) {
  auto *page = new SettingDetailScreen(
      std::make_unique<SettingDetailViewModel>(SettingDetailServices{&settings, &cache, &toasts}), &home);
  page->resize(home.size());
  ASSERT_EQ(page->rowViews().size(), 3);
  page->show();
  shoot(page, QStringLiteral("SettingDetailViewController"));
  // Row 1 is the log switch, which starts as on. After one click the stored value is false, and
  // the rebuilt row must show the matching picture.
  QTest::mouseClick(page->rowAt<SettingBaseCell>(1)->switchBtn(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(settings.get(Settings::kPrintLog));
  EXPECT_EQ(page->rowAt<SettingBaseCell>(1)->switchImage(), "icon_switch_off");
  QTest::mouseClick(page->rowAt<SettingBaseCell>(2)->switchBtn(), Qt::LeftButton);
  // The list fixes both the steps and their order, with the log cleared last. The toast that
  // follows reports success.
  EXPECT_EQ(cache.steps, (QStringList{"imageCache", "tempFolders", "transferStore", "log"}));
  EXPECT_EQ(toasts.calls(), QStringList{"makeToast SettingDetailViewController 清空成功"});
}

// A delegate that counts its clicks.
class CountingDelegate : public QObject, public SettingItemButtonDelegate {
 public:
  // Holds the tag of the clicked button for each click, so a test can check the number of clicks
  // and their source at once.
  QList<int> clicked;
  void settingItemButtonClicked(SettingItemButton *button) override { clicked << button->atag(); }
};

TEST(SettingItemButtonTest, LabelCheckMarkAndClicks) {
  QWidget owner;
  owner.resize(240, 120);
  // A button that was never set up keeps the default tag 100 and has no label yet, and a click on
  // it must do nothing.
  SettingItemButton bare(&owner);
  EXPECT_EQ(bare.atag(), 100);
  EXPECT_EQ(bare.labelView(), nullptr);
  QTest::mouseClick(&bare, Qt::LeftButton);  // no delegate: nothing

  // Owned by the test and not by a button, so it can be destroyed while both buttons are still in
  // use.
  auto delegate = std::make_unique<CountingDelegate>();
  SettingItemButton plain(&owner);
  plain.setGeometry(0, 0, 200, 30);
  plain.setAtag(1003);
  plain.setupWithLabelName(QStringLiteral("切换设备"), false, delegate.get());
  EXPECT_EQ(plain.labelView()->text(), "切换设备");
  EXPECT_EQ(plain.labelView()->x(), 10);
  EXPECT_TRUE(plain.checkSubMenuView()->isHidden());
  SettingItemButton checked(&owner);
  // The geometry is set before the setup, and the check mark is placed from it: x is 200 - 24 - 1
  // = 175, and y is (30 - 24) / 2 = 3.
  checked.setGeometry(0, 40, 200, 30);
  checked.setupWithLabelName(QStringLiteral("保险箱"), true, delegate.get());
  EXPECT_FALSE(checked.checkSubMenuView()->isHidden());
  EXPECT_EQ(checked.checkSubMenuView()->geometry(), QRect(175, 3, 24, 24)) << "1 point from the right edge";
  owner.show();
  shoot(&owner, QStringLiteral("SettingItemButton"));

  QTest::mouseClick(&plain, Qt::LeftButton);
  EXPECT_EQ(delegate->clicked, QList<int>{1003});
  // The button must notice that its delegate has been destroyed. With an unguarded pointer the
  // next click would call into freed memory.
  delegate.reset();
  QTest::mouseClick(&plain, Qt::LeftButton);  // the delegate is gone: nothing
}

TEST(FileDialogFolderChooserTest, AFolderIsWritableOnlyWhenTheClientMayCreateFilesInIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FileDialogFolderChooser chooser;
  EXPECT_TRUE(chooser.isWritable(dir.path()));
  // A path that doesn't exist counts as not writable even though its parent is, and so does the
  // empty path below.
  EXPECT_FALSE(chooser.isWritable(dir.path() + QStringLiteral("/missing")));
  EXPECT_FALSE(chooser.isWritable(QString()));
}

TEST(SettingAppAndSysWindowTest, OpensInItsSlotAndCloseAllClosesIt) {
  WindowRegistryCore registry;
  SettingAppAndSysWindow *window = SettingAppAndSysWindow::open(registry);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(registry.controller(WindowSlot::SettingAppAndSys), window);
  EXPECT_TRUE(window->isVisible());
  // Opening while the slot is taken returns the window already there, so two settings windows
  // can't exist side by side in one registry.
  EXPECT_EQ(SettingAppAndSysWindow::open(registry), window) << "one window";
  shoot(window, QStringLiteral("SettingAppAndSysWindow"));
  // The guarded pointer is made while the window still exists, so that its deletion can be
  // observed further down.
  QPointer<SettingAppAndSysWindow> gone(window);
  registry.closeAllOtherWindows();
  // The window is closed but its deletion is only queued, so the plain pointer may still be used
  // here. After the deferred deletes have been sent it may not.
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(registry.controller(WindowSlot::SettingAppAndSys), nullptr) << "closing empties the slot";
  // Deferred deletes normally wait for the event loop, which this test doesn't run, so they are
  // sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
  // With the slot empty again, open() must build a new window. It is closed at the end while the
  // registry, a local variable, still exists.
  SettingAppAndSysWindow *again = SettingAppAndSysWindow::open(registry);
  ASSERT_NE(again, nullptr);
  again->close();
}

}  // namespace
