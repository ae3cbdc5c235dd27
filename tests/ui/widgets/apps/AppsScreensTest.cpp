// The apps mode's screens offscreen over recording fakes: the tools list per
// role with its hover and click, the tools page with three tabs, the
// local-mode page and the services grid in both looks; a screenshot of each.
#include "ui/widgets/apps/AppListScreen.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/apps/LocalModeListScreen.h"
#include "ui/widgets/apps/SambaMainListView.h"
#include "ui/widgets/apps/ThirdServerListScreen.h"

#include "fakes/FakeAppsPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

namespace {

using appsfakes::AnsweringLocalModeService;
using appsfakes::AnsweringXunleiService;
using appsfakes::FixedDeviceModel;
using appsfakes::RecordingAppGate;
using appsfakes::RecordingUrlOpener;
using testkit::shoot;

UserInfo user(qint64 admin) {
  UserInfo record;
  record.setAdmin(admin);
  record.setUserName(QStringLiteral("alice"));
  record.setUid(QStringLiteral("uid-7"));
  record.setSysVerno(5030000);
  record.setBaseUrl(QStringLiteral("http://127.0.0.1:43210"));
  return record;
}

class AppsScreensTest : public ::testing::Test {
 protected:
  AppsScreensTest() { m_session.record = user(1); }

  sessionfakes::FakeSessionFacts m_session;
  testkit::RecordingToasts m_toasts;
  homefakes::FakeHomeDialogs m_dialogs;
  QStringList m_log;
  RecordingAppGate m_gate{m_log};
};

TEST_F(AppsScreensTest, ToolsListPerRoleWithHoverAndClick) {
  const struct {
    qint64 admin;
    int tiles;
    int headers;
    const char *shot;
  } cases[] = {{1, 8, 2, "AppList_admin"}, {0, 5, 2, "AppList_user"}};
  for (const auto &c : cases) {
    m_session.record = user(c.admin);
    AppListScreen screen(
        std::make_unique<AppListViewModel>(AppListViewModel::Services{&m_session, &m_toasts, &m_gate}));
    screen.resize(900, 560);
    screen.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(screen.tiles().size(), c.tiles);
    ASSERT_EQ(screen.headers().size(), c.headers);
    EXPECT_EQ(screen.headers()[0]->text(), "常用工具");
    EXPECT_EQ(screen.headers()[1]->text(), "三方工具");
    for (AppListViewItem *tile : screen.tiles()) EXPECT_EQ(tile->size(), QSize(232, 80));
    // Three tiles a line at this width, side by side.
    EXPECT_EQ(screen.tiles()[1]->y(), screen.tiles()[0]->y());
    EXPECT_GT(screen.tiles()[1]->x(), screen.tiles()[0]->x());
    shoot(&screen, c.shot);
  }

  m_session.record = user(1);
  AppListScreen screen(
      std::make_unique<AppListViewModel>(AppListViewModel::Services{&m_session, &m_toasts, &m_gate}));
  screen.resize(900, 560);
  screen.show();
  AppListViewItem *tile = screen.tiles()[3];
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(tile, &enter);
  EXPECT_TRUE(tile->titleLabel()->styleSheet().contains(AppListViewItem::kHover.name()));
  EXPECT_TRUE(tile->contentLabel()->styleSheet().contains(AppListViewItem::kHover.name()));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(tile, &leave);
  EXPECT_TRUE(tile->titleLabel()->styleSheet().contains("black"));
  EXPECT_TRUE(tile->contentLabel()->styleSheet().contains("rgb(153,153,153)"));

  AppListRecord chosen;
  QObject::connect(screen.viewModel(), &AppListViewModel::toolChosen,
                   [&](const AppListRecord &r) { chosen = r; });
  QTest::mouseClick(tile, Qt::LeftButton);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->title, "本地模式");
  EXPECT_EQ(m_log, QStringList{"check "});
}

TEST_F(AppsScreensTest, PageWithThreeTabs) {
  AnsweringXunleiService xunlei(m_log);
  RecordingUrlOpener opener(m_log);
  AnsweringLocalModeService local(m_log);
  AppToolMakers makers;
  int selectedLocal = 0;
  makers.set(AppToolKind::Offline, [](QWidget *parent) {
    auto *label = new QLabel(QStringLiteral("离线下载的文件"), parent);
    label->setObjectName("offlineScreen");
    return AppToolScreen{label};
  });
  makers.set(AppToolKind::LocalMode, [&](QWidget *parent) {
    auto *screen =
        new LocalModeListScreen(std::make_unique<LocalModeListViewModel>(LocalModeListViewModel::Services{
                                    &m_session, &local, &m_toasts, &m_dialogs, {}}),
                                parent);
    return AppToolScreen{screen, [&] { ++selectedLocal; }};
  });
  AppListTipsScreen page(
      {{&m_session, &m_toasts, &m_dialogs, &m_gate, &xunlei, &opener}, {&m_session, &m_toasts, &m_gate}},
      makers);
  page.resize(1000, 640);
  page.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(page.tabViews().size(), 1);
  EXPECT_FALSE(page.tabViews()[0]->closeBtn()->isVisibleTo(page.tabViews()[0]));
  EXPECT_TRUE(page.toolsList()->isVisible());
  shoot(&page, "AppListTips_tools");

  // Open three tools through the list's tiles.
  AppListScreen *list = page.toolsList();
  const auto tileOf = [&](const QString &title) -> AppListViewItem * {
    for (AppListViewItem *tile : list->tiles())
      if (tile->model()->title == title) return tile;
    return nullptr;
  };
  QTest::mouseClick(tileOf("离线下载"), Qt::LeftButton);
  EXPECT_TRUE(page.screenOf(AppToolKind::Offline)->isVisible());
  EXPECT_FALSE(list->isVisible());
  page.tabViews()[0]->tapBlock();
  QTest::mouseClick(tileOf("本地模式"), Qt::LeftButton);
  EXPECT_EQ(selectedLocal, 1);
  local.answerAccount(QJsonObject{{"data", QJsonObject{{"username", "admin"}, {"alisname", "家庭存储"}}}});
  local.answerNative(QJsonObject{{"state", 1}, {"loginame", "admin"}});
  page.tabViews()[0]->tapBlock();
  QTest::mouseClick(tileOf("Samba"), Qt::LeftButton);
  ASSERT_EQ(page.tabViews().size(), 4);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(page.tabViews()[i]->closeBtn()->isVisibleTo(page.tabViews()[i]));
  // Samba has no screen yet: its placeholder.
  EXPECT_EQ(page.screenOf(AppToolKind::Samba)->objectName(), "toolPlaceholder");
  EXPECT_TRUE(page.screenOf(AppToolKind::Samba)->isVisible());
  page.tabViews()[2]->tapBlock();
  EXPECT_EQ(selectedLocal, 2);
  EXPECT_TRUE(page.screenOf(AppToolKind::LocalMode)->isVisible());
  shoot(&page, "AppListTips_threeTabs");

  // Closing the local-mode tab selects the last one.
  QTest::mouseClick(page.tabViews()[2]->closeBtn(), Qt::LeftButton);
  ASSERT_EQ(page.tabViews().size(), 3);
  EXPECT_EQ(page.tabViews()[2]->titleLabel()->text(), "Samba");
  EXPECT_TRUE(page.screenOf(AppToolKind::Samba)->isVisible());
  EXPECT_FALSE(page.screenOf(AppToolKind::LocalMode)->isVisible());

  // In a local-mode session 百度网盘 is refused with the sheet and opens no
  // empty tab: the page stays as it was.
  m_session.record->setLoginMode(1);
  m_dialogs.calls.clear();
  QTest::mouseClick(tileOf("百度网盘"), Qt::LeftButton);
  EXPECT_EQ(m_dialogs.calls,
            QStringList{"confirm 功能不可用 在本地模式下，该功能不可用，请使用在线账号登陆。 cancel:0"});
  ASSERT_EQ(page.tabViews().size(), 3);
  EXPECT_TRUE(page.screenOf(AppToolKind::Samba)->isVisible());
  shoot(&page, "AppListTips_refusedInLocalMode");
}

// Every tool open: the strip narrows its tabs and then scrolls, the page's
// minimum width stays what it is with one tab, the selected tab stays in view
// and the wheel reaches either end; wherever the strip stops, the tabs in view
// fill the area and none shows a sliver at either edge.
TEST_F(AppsScreensTest, PageWithEveryToolOpenKeepsItsWidth) {
  AnsweringXunleiService xunlei(m_log);
  RecordingUrlOpener opener(m_log);
  AppToolMakers makers;
  AppListTipsScreen page(
      {{&m_session, &m_toasts, &m_dialogs, &m_gate, &xunlei, &opener}, {&m_session, &m_toasts, &m_gate}},
      makers);
  page.resize(760, 560);
  page.show();
  QCoreApplication::processEvents();
  const int oneTab = page.minimumSizeHint().width();
  for (AppListViewItem *tile : page.toolsList()->tiles())
    if (tile->model()->type != AppToolKind::Xunlei) page.viewModel()->openTool(tile->model());
  QCoreApplication::processEvents();
  ASSERT_EQ(page.tabViews().size(), 8);
  EXPECT_EQ(page.minimumSizeHint().width(), oneTab);
  EXPECT_LT(page.minimumSizeHint().width(), 8 * AppListTipHeadView::kMinWidth);
  EXPECT_EQ(page.width(), 760);

  const QRect area(QPoint(0, 0), page.tabArea()->viewport()->size());
  // 728 pixels for five tabs of at least 128: 145 each leaves 3 over.
  ASSERT_EQ(area.width(), 728);
  const auto shownIn = [&](AppListTipHeadView *tab) {
    return QRect(tab->mapTo(page.tabArea()->viewport(), QPoint(0, 0)), tab->size());
  };
  // Each tab is wholly in view or wholly out, and those in view fill the
  // area from edge to edge (the names of those cut, else nothing).
  const auto cut = [&] {
    QStringList names;
    int filled = 0;
    for (AppListTipHeadView *tab : page.tabViews()) {
      const QRect rect = shownIn(tab);
      if (area.intersects(rect) && !area.contains(rect)) names << tab->model()->title;
      if (area.contains(rect)) filled += rect.width();
    }
    if (names.isEmpty() && filled != area.width())
      names << QStringLiteral("%1 of %2 filled").arg(filled).arg(area.width());
    return names.join(QLatin1Char(',')).toStdString();
  };
  const int narrowest = page.tabViews().first()->width() - 1;
  for (AppListTipHeadView *tab : page.tabViews()) {
    EXPECT_GE(tab->width(), AppListTipHeadView::kMinWidth);
    // The pixels left over go one each to some tabs.
    EXPECT_GE(tab->width(), narrowest);
    EXPECT_LE(tab->width(), narrowest + 1);
    EXPECT_EQ(tab->height(), AppListTipHeadView::kSize.height());
  }
  EXPECT_EQ(cut(), "");
  // The last tab opened is selected and wholly in view.
  EXPECT_TRUE(area.contains(shownIn(page.tabViews().last())));
  EXPECT_FALSE(area.contains(shownIn(page.tabViews().first())));
  // Selecting a tab out of view scrolls whole tabs.
  page.viewModel()->selectTab(2);
  QCoreApplication::processEvents();
  EXPECT_TRUE(area.contains(shownIn(page.tabViews()[2])));
  EXPECT_EQ(cut(), "");
  page.viewModel()->selectTab(7);
  QCoreApplication::processEvents();
  EXPECT_EQ(cut(), "");
  // Narrowed, every title still shows whole.
  for (AppListTipHeadView *tab : page.tabViews()) EXPECT_EQ(tab->titleLabel()->text(), tab->model()->title);
  shoot(&page, "AppListTips_everyTool");

  // The wheel scrolls back to the first tab, and a turn the other way to the end.
  const auto turn = [&](int delta) {
    QWheelEvent wheel(QPointF(10, 10), page.tabArea()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(page.tabArea()->viewport(), &wheel);
  };
  turn(2400);
  EXPECT_TRUE(area.contains(shownIn(page.tabViews().first())));
  EXPECT_EQ(cut(), "");
  turn(-120);
  EXPECT_TRUE(area.contains(shownIn(page.tabViews()[1])));
  EXPECT_FALSE(area.intersects(shownIn(page.tabViews().first())));
  EXPECT_EQ(cut(), "");
  turn(-2400);
  EXPECT_TRUE(area.contains(shownIn(page.tabViews().last())));
  EXPECT_EQ(cut(), "");

  // With room, the tabs take their full width again.
  page.resize(1400, 560);
  QCoreApplication::processEvents();
  for (AppListTipHeadView *tab : page.tabViews()) {
    EXPECT_EQ(tab->width(), AppListTipHeadView::kSize.width());
    EXPECT_EQ(tab->titleLabel()->text(), tab->model()->title);
    EXPECT_TRUE(tab->titleLabel()->toolTip().isEmpty());
  }

  // A title longer than a narrowed tab is elided, whole in its tip.
  AppListTipHeadView tab;
  auto record = std::make_shared<AppListModel>();
  record->title = QStringLiteral("一个名字很长很长的工具");
  tab.setModel(record);
  tab.resize(AppListTipHeadView::kMinWidth, AppListTipHeadView::kSize.height());
  tab.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(tab.titleLabel()->text().endsWith(QChar(0x2026))) << tab.titleLabel()->text().toStdString();
  EXPECT_EQ(tab.titleLabel()->toolTip(), record->title);
}

TEST_F(AppsScreensTest, LocalModePageRows) {
  AnsweringLocalModeService local(m_log);
  UserInfo stored;
  stored.setUserName(QStringLiteral("alice"));
  m_session.stored = stored;
  LocalModeListScreen screen(std::make_unique<LocalModeListViewModel>(LocalModeListViewModel::Services{
      &m_session, &local, &m_toasts, &m_dialogs, [&] { m_log << "sheet"; }}));
  screen.resize(760, 520);
  screen.show();
  local.answerAccount(QJsonObject{{"data", QJsonObject{{"username", "admin"}, {"alisname", "家庭存储"}}}});
  local.answerNative(QJsonObject{{"state", 1}, {"loginame", "admin"}});
  QCoreApplication::processEvents();
  const auto rows = screen.rowViews();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0]->titleLabel()->text(), "本地模式");
  EXPECT_TRUE(rows[0]->statSwitch()->isVisible());
  EXPECT_TRUE(rows[0]->statSwitch()->isChecked());
  EXPECT_FALSE(rows[0]->rowImage()->isVisible());
  EXPECT_EQ(rows[1]->detailLabel()->text(), "admin");
  EXPECT_FALSE(rows[1]->statSwitch()->isVisible());
  EXPECT_FALSE(rows[1]->rowImage()->isVisible());
  EXPECT_TRUE(rows[2]->rowImage()->isVisible());
  EXPECT_EQ(rows[0]->descLabel()->height(), 0);
  EXPECT_EQ(screen.bottomView()->detailLabel()->text(), LocalModeListViewModel::kGuide);
  shoot(&screen, "LocalModeList");

  // The switch goes to the model, which sends "close"; the row keeps the
  // device's state until the state is read again.
  m_log.clear();
  QTest::mouseClick(rows[0]->statSwitch(), Qt::LeftButton);
  EXPECT_EQ(m_log, QStringList{R"(native {"cmd":"close"})"});
  EXPECT_TRUE(rows[0]->statSwitch()->isChecked());
  local.answerNative(QJsonObject{});
  local.answerNative(QJsonObject{{"state", 0}, {"loginame", "admin"}});
  EXPECT_FALSE(rows[0]->statSwitch()->isChecked());
  QTest::mouseClick(rows[2], Qt::LeftButton);
  EXPECT_EQ(m_log.last(), "sheet");
}

TEST_F(AppsScreensTest, ServicesGridInBothLooks) {
  FixedDeviceModel model;
  ThirdServerListScreen grid(std::make_unique<ThirdServerListViewModel>(
      ThirdServerListViewModel::Services{&m_session, &model, &m_gate}));
  QStringList chosen;
  grid.setServiceHandler([&](const QString &name) { chosen << name; });
  grid.resize(grid.sizeHint());
  grid.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(grid.items().size(), 3);
  EXPECT_EQ(grid.items()[0]->objectName(), "entry_baidu");
  // The icons carry no text: each names its service in a tip, also when the
  // pointer rests on the icon itself.
  const QStringList names{"百度网盘", "doru", "外部存储"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(grid.items()[i]->toolTip(), names[i]);
    QLabel *icon = grid.items()[i]->iconView();
    const QPoint at = icon->rect().center();
    QHelpEvent tip(QEvent::ToolTip, at, icon->mapToGlobal(at));
    QCoreApplication::sendEvent(icon, &tip);
    EXPECT_EQ(QToolTip::text(), names[i]);
  }
  QToolTip::hideText();
  QTest::mouseClick(grid.items()[1], Qt::LeftButton);
  EXPECT_EQ(chosen, QStringList{"offline_download"});
  EXPECT_EQ(m_log, QStringList{"check owapp"});
  EXPECT_EQ(grid.items()[1]->background(), QColor(241, 242, 243));
  EXPECT_EQ(grid.items()[0]->background(), QColor(Qt::transparent));
  shoot(&grid, "ThirdServerList_icons");

  grid.setTableForm(true);
  grid.resize(grid.sizeHint());
  QCoreApplication::processEvents();
  ASSERT_EQ(grid.items().size(), 3);
  auto *row = qobject_cast<ThirdTableViewItem *>(grid.items()[2]);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->titleLabel()->text(), "外部存储");
  EXPECT_EQ(row->height(), ThirdServerListScreen::kTableItem.height());
  // The rows take the width the column gives them, down to their narrowest.
  grid.resize(ThirdServerListScreen::kTableItem.width() + 20, grid.height());
  QCoreApplication::processEvents();
  EXPECT_EQ(row->width(), ThirdServerListScreen::kTableItem.width());
  EXPECT_LE(grid.minimumSizeHint().width(), 184) << "fits the side bar's column";
  // The marked entry survives the change of look.
  EXPECT_TRUE(grid.items()[1]->isSelected());
  QTest::mouseClick(grid.items()[2], Qt::LeftButton);
  EXPECT_EQ(chosen, (QStringList{"offline_download", "usb"}));
  EXPECT_FALSE(grid.items()[1]->isSelected());
  EXPECT_TRUE(grid.items()[2]->isSelected());
  shoot(&grid, "ThirdServerList_table");
  grid.clearSelection();
  EXPECT_FALSE(grid.items()[2]->isSelected());
}

}  // namespace
