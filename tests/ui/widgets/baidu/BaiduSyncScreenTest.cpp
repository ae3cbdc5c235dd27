// The Baidu page offscreen: the unbound placeholder and its button, the list
// with the Baidu tool bar once bound, the columns, and where the tool bar's
// tags go; screenshots of the placeholder and of the bound list.
#include "../space/SpaceScreenTestKit.h"

#include "common/UserInfo.h"
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/Screenshot.h"
#include "ui/model/spaceview/SpaceViewRules.h"
#include "ui/widgets/baidu/BaiduSyncScreen.h"
#include "ui/widgets/kit/PathBar.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QHeaderView>
#include <QPushButton>

namespace {

using baidufakes::FakeBaiduRequests;

FileAttributeInfoPtr netdiskEntry(const QString &name, qint64 fsId, bool dir, qint64 length) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fullName = QStringLiteral("/") + name;
  info->fileName = name;
  info->fs_id = fsId;
  info->fileLength = length;
  info->fileSize = dir ? QString() : QStringLiteral("%1KB").arg(length / 1024);
  info->fileType = dir ? QStringLiteral("dir") : name.section('.', -1);
  info->fileTime = 1764581400;
  return info;
}

FileRecords netdiskRows() {
  return {netdiskEntry("我的资源", 11, true, 0),
          netdiskEntry("来自：分享", 12, true, 0),
          netdiskEntry("旅行照片 2026", 13, true, 0),
          netdiskEntry("毕业论文终稿.docx", 14, false, 2457600),
          netdiskEntry("家庭相册.zip", 15, false, 734003200),
          netdiskEntry("西湖夜景.jpg", 16, false, 3145728),
          netdiskEntry("会议录音.mp3", 17, false, 10485760)};
}

struct BaiduScreenKit {
  spacescreen::ScreenKit kit;
  FakeBaiduRequests requests;
  baidufakes::FakeBaiduBindWindow bindWindow;
  commandfakes::FakeFolderPicker picker;
  sessionfakes::FakeSessionFacts facts;
  QList<int> extraTags;
  std::unique_ptr<SpaceScreen> screen;

  explicit BaiduScreenKit(QSet<int> features = {57}) {
    UserInfo user;
    user.setSn(QStringLiteral("SN1"));
    user.setSysVerno(5010601);
    facts.record = user;
    facts.features = std::move(features);
    SpaceServices space = kit.spaceServices();
    space.facts = &facts;
    BaiduSyncServices baidu;
    baidu.requests = &requests;
    baidu.bindWindow = &bindWindow;
    baidu.picker = &picker;
    baidu.toasts = &kit.toasts;
    SpaceScreenServices screenServices = kit.screenServices();
    screenServices.extraTags = [this](int tag) {
      extraTags << tag;
      return true;
    };
    screen.reset(makeBaiduSyncScreen(space, baidu, screenServices));
    screen->resize(1000, 640);
  }
  BaiduSyncScreen *page() const { return static_cast<BaiduSyncScreen *>(screen.get()); }
  // Shows the page and answers its binding check.
  void showWith(const baidu::BaiduResult &check) {
    screen->show();
    QApplication::processEvents();
    baidufakes::Call call = requests.take("auth");
    ASSERT_TRUE(call.valid()) << requests.log.join('|').toStdString();
    call.done(check);
    QApplication::processEvents();
  }
  void showBound(const FileRecords &rows) {
    showWith(baidu::BaiduResult::success(
        QJsonObject{{"oauth_valid", 0}, {"access_token", "bt"}, {"device_id", "bd"}}));
    baidufakes::Call list = requests.take("list");
    ASSERT_TRUE(list.valid()) << requests.log.join('|').toStdString();
    list.rows(rows);
    QApplication::processEvents();
  }
};

TEST(BaiduSyncScreenTest, UnboundDeviceShowsThePlaceholderAboveTheMiddleWithoutHeaderOrStrip) {
  BaiduScreenKit k;
  k.showWith(baidu::BaiduResult::failure("-48003"));
  BaiduLoginView *login = k.page()->loginView();
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(login->size(), QSize(300, 227));
  EXPECT_EQ(login->x(), (k.screen->width() - 300) / 2);
  EXPECT_EQ(login->geometry().top(), (k.screen->height() - 227) / 2 - 60);
  EXPECT_FALSE(k.screen->topBgView()->isVisible());
  EXPECT_FALSE(k.screen->header()->isVisible());
  EXPECT_FALSE(k.screen->emptyView()->isVisible());
  // The browser's refresh lists nothing while unbound.
  k.screen->refreshAction();
  EXPECT_FALSE(k.requests.waiting("list"));
  testkit::shoot(k.screen.get(), "baidu_unbound_placeholder");

  // The button opens the binding window; a finished binding checks again and lists.
  login->loginButton()->click();
  ASSERT_EQ(k.bindWindow.opened, 1);
  k.bindWindow.done(true);
  baidufakes::Call check = k.requests.take("auth");
  ASSERT_TRUE(check.valid());
  check.ok(QJsonObject{{"oauth_valid", 0}, {"access_token", "bt"}, {"device_id", "bd"}});
  k.requests.take("list / 0 200").rows(netdiskRows());
  QApplication::processEvents();
  EXPECT_EQ(k.page()->loginView(), nullptr);
  EXPECT_TRUE(k.screen->topBgView()->isVisible());
  EXPECT_TRUE(k.screen->header()->isVisible());
  EXPECT_EQ(k.screen->itemModel()->rowCount(), 7);
}

TEST(BaiduSyncScreenTest, BoundPageListsTheNetdiskWithTheBaiduToolBarAndItsColumns) {
  BaiduScreenKit k;
  k.showBound(netdiskRows());
  EXPECT_EQ(k.page()->loginView(), nullptr);
  EXPECT_EQ(k.screen->itemModel()->rowCount(), 7);
  EXPECT_TRUE(k.screen->header()->isVisible());
  // The name column: 1000 less the fixed 380 and the page's 260.
  EXPECT_EQ(k.screen->tableView()->columnWidth(SpaceItemModel::NameColumn), 360);
  EXPECT_EQ(k.screen->itemModel()
                ->headerData(SpaceItemModel::OptionColumn, Qt::Horizontal, Qt::DisplayRole)
                .toString(),
            QString());
  EXPECT_EQ(k.screen->pathBar()->pathArray(), std::optional(QStringList({"/baiduSync/"})));

  // The five buttons; "上传到设备" is dimmed until a row is selected.
  EXPECT_EQ(k.screen->toolbar()->spec(), SpaceViewRules::baiduFolderToolbar(false));
  k.screen->viewModel()->selectRow(3);
  k.screen->viewModel()->reloadToolBar();
  QApplication::processEvents();
  EXPECT_EQ(k.screen->toolbar()->spec(), SpaceViewRules::baiduFolderToolbar(true));
  testkit::shoot(k.screen.get(), "baidu_netdisk_list");

  // Push and pull are the page's own; the rest go to the service actions.
  for (int tag : {3001, 3002, 3003, 3004, 3005}) k.screen->performTag(tag);
  EXPECT_EQ(k.extraTags, QList<int>({3001, 3003, 3004}));
  EXPECT_EQ(k.picker.log, QStringList({"pick push anchored:1", "pick upload anchored:1"}));
}

// The first listing after a valid binding fails: the page still has its five
// buttons and its path bar, and toasts the failure's text over the page (the
// test's toasts only record it: the screenshot shows the bars and no rows).
TEST(BaiduSyncScreenTest, AFailedFirstListingStillShowsTheToolBar) {
  BaiduScreenKit k;
  k.showWith(baidu::BaiduResult::success(
      QJsonObject{{"oauth_valid", 0}, {"access_token", "bt"}, {"device_id", "bd"}}));
  baidufakes::Call list = k.requests.take("list / 0 200");
  ASSERT_TRUE(list.valid());
  list.fail(QStringLiteral("百度请求失败, errno:-7"), -7);
  QApplication::processEvents();
  EXPECT_EQ(k.screen->toolbar()->spec(), SpaceViewRules::baiduFolderToolbar(false));
  EXPECT_TRUE(k.screen->toolbar()->isVisible());
  EXPECT_EQ(k.screen->pathBar()->pathArray(), std::optional(QStringList({"/baiduSync/"})));
  EXPECT_EQ(k.screen->itemModel()->rowCount(), 0);
  EXPECT_EQ(k.kit.toasts.calls().filter(QStringLiteral("makeToast")),
            QStringList({QStringLiteral("makeToast %1 百度请求失败, errno:-7").arg(k.screen->objectName())}));
  testkit::shoot(k.screen.get(), "baidu_failed_first_listing");
}

TEST(BaiduSyncScreenTest, AnExpiredNetdiskTokenAlertsThenShowsThePlaceholder) {
  BaiduScreenKit k;
  k.showBound(netdiskRows());
  k.screen->refreshAction();
  k.requests.take("list").fail("-6");
  QApplication::processEvents();
  ASSERT_TRUE(bool(k.kit.dialogs.pending));
  k.kit.dialogs.pending(IDialogs::kOk);
  QApplication::processEvents();
  ASSERT_NE(k.page()->loginView(), nullptr);
  EXPECT_TRUE(k.page()->loginView()->isVisible());
  // A second placeholder replaces the first.
  k.page()->baidu()->checkBinding();
  k.requests.take("auth").fail("-48003");
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(k.screen->findChildren<BaiduLoginView *>().size(), 1);
}

}  // namespace
