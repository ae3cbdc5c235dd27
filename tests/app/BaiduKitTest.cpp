// The Baidu page end to end in the home window on the demo device (its Baidu
// app serving several users, firmware that runs the tasks itself) with the
// netdisk open API on a stand-in HTTPS host: the page lists the netdisk and
// pages on, a pull of two entries and a push of a device file become tasks
// the device-side task list shows reaching their end, and an unbinding
// brings the placeholder back.
#include "app/BaiduKit.h"

#include "BaiduHomeTestKit.h"

#include "DemoBaidu.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/Screenshot.h"
#include "fakes/ShownWidgets.h"
#include "network/server/BaiduSettings.h"
#include "ui/model/commands/ServiceActions.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/baidu/BaiduSyncScreen.h"
#include "ui/widgets/baidu/BaiduTaskListWindows.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/space/DeviceFolderPicker.h"
#include "ui/widgets/space/DirectoryBrowserWindow.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QJsonDocument>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

namespace BaiduKitTestFile {  // own names in a unity batch

namespace {

constexpr int kWait = 30000;

int rowNamed(SpaceScreen *screen, const QString &name) {
  SpaceItemModel *model = screen->itemModel();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, SpaceItemModel::NameColumn).data().toString() == name) return row;
  return -1;
}

// Expands the picker's rows along the names and answers the last one.
QModelIndex expandTo(DirectoryBrowserView *view, const QStringList &names) {
  QAbstractItemModel *items = view->treeView()->model();
  QModelIndex at;
  for (const QString &name : names) {
    QModelIndex found;
    testkit::waitUntil(
        [&] {
          for (int row = 0; row < items->rowCount(at) && !found.isValid(); ++row)
            if (items->index(row, 0, at).data().toString() == name) found = items->index(row, 0, at);
          return found.isValid();
        },
        kWait);
    if (!found.isValid()) return {};
    view->treeView()->expand(found);
    at = found;
  }
  return at;
}

// Confirms the picker on the entry at names.
void pick(const QStringList &names) {
  auto *picker =
      testkit::waitForShown<DirectoryBrowserWindow>([](DirectoryBrowserWindow *) { return true; }, kWait);
  ASSERT_NE(picker, nullptr);
  auto *view = picker->findChild<DirectoryBrowserView *>();
  ASSERT_NE(view, nullptr);
  const QModelIndex target = expandTo(view, names);
  ASSERT_TRUE(target.isValid()) << names.join('/').toStdString();
  view->treeView()->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
  view->okBtn()->click();
}

QStringList taskNames(BaiduDirectoryTaskListWindow *window) {
  QStringList out;
  QAbstractItemModel *rows = window->list()->model();
  for (int row = 0; row < rows->rowCount(); ++row) out << rows->index(row, 0).data().toString();
  return out;
}

class BaiduPageDemoTest : public testkit::BaiduHomeTest {
 protected:
  void SetUp() override {
    BaiduHomeTest::SetUp();
    demotest::writeFile(m_demo.root() + QStringLiteral("/docs/报告.txt"), "push me");
    // The netdisk open API: the demo netdisk's folders, in pages.
    m_pan.routePrefix("GET", QStringLiteral("/rest/2.0/xpan/file"), [this](const testkit::RecordedRequest &r) {
      if (m_badReply == BadReply::NotAList)
        return testkit::Reply::json(QByteArray(R"({"errno":0,"list":{"fs_id":1,"path":"/a"}})"));
      if (m_badReply == BadReply::WrongTypes)
        return testkit::Reply::json(QByteArray(
            R"({"errno":0,"list":[5,"x",{"fs_id":"7"},{"path":"/no-id"},{"fs_id":8,"path":7},)"
            R"({"fs_id":9,"path":"/../../逃逸.txt","isdir":0,"size":10},{"fs_id":10,"path":"/好.txt","isdir":0,"size":-4}]})"));
      if (m_badReply == BadReply::TokenLost)
        return testkit::Reply::json(QByteArray(R"({"errno":-6,"errmsg":"Invalid Bduss","request_id":1})"));
      if (m_badReply == BadReply::Huge) {
        QByteArray body = R"({"errno":0,"list":[)";
        for (int i = 0; i < 100000; ++i)
          body += (i ? "," : "") +
                  QStringLiteral(R"({"fs_id":%1,"path":"/f%1","isdir":0,"size":1})").arg(i + 1).toUtf8();
        return testkit::Reply::json(body + "]}");
      }
      const QJsonObject reply = demo::DemoBaidu::netdiskListReply(
          r.query.value(QStringLiteral("dir")), r.query.value(QStringLiteral("page")).toLongLong(),
          r.query.value(QStringLiteral("num")).toLongLong());
      return testkit::Reply::json(reply);
    });
    DRVUserDefault::setValue(BaiduSettings::kPanHostKey, QUrl(m_pan.baseUrl()).authority());
    DRVUserDefault::setValue(BaiduSettings::kClientSecretKey,
                             QStringLiteral("demoSecretDemoSecretDemoSecret01"));
    ASSERT_NO_FATAL_FAILURE(openHome(m_demo));
  }
  void clickTool(SpaceScreen *screen, int tag) { screen->performTag(tag); }

  enum class BadReply { None, NotAList, WrongTypes, Huge, TokenLost };
  std::atomic<BadReply> m_badReply{BadReply::None};
  demotest::DemoDeviceHarness m_demo{std::map<QString, QString>{{"feature57", "on"}}};
};

TEST_F(BaiduPageDemoTest, ListsPullsAndPushesIntoTasksThatFinishThenUnbinds) {
  m_controller->viewModel().selectService(QStringLiteral("baidu"));
  auto *page = qobject_cast<BaiduSyncScreen *>(m_controller->viewModel().child(HomeChild::Baidu));
  ASSERT_NE(page, nullptr) << "the Baidu page is the real screen";
  EXPECT_EQ(page->objectName(), QStringLiteral("BaiduSyncViewController"));
  // The device's app says the account is bound: the netdisk's first page.
  ASSERT_TRUE(testkit::waitUntil([&] { return page->itemModel()->rowCount() == 200; }, kWait))
      << page->itemModel()->rowCount();
  EXPECT_EQ(page->loginView(), nullptr);
  EXPECT_GE(rowNamed(page, QStringLiteral("我的资源")), 0);
  // A full page lets the next one come: 250 entries in all.
  page->viewModel()->loadPage(1);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->itemModel()->rowCount() == 250; }, kWait));
  EXPECT_FALSE(testkit::saveScreenshot(m_home, QStringLiteral("BaiduSync_demoDevice")).isEmpty());

  // Pull two netdisk entries into the device folder "docs".
  page->viewModel()->selectRow(rowNamed(page, QStringLiteral("资料 001.docx")));
  page->viewModel()->selectRow(rowNamed(page, QStringLiteral("旅行照片 2026")));
  clickTool(page, BaiduSyncViewModel::kPullTag);
  ASSERT_NO_FATAL_FAILURE(pick({QStringLiteral("我的空间"), QStringLiteral("docs")}));
  // Push a device file into the netdisk's root.
  clickTool(page, BaiduSyncViewModel::kPushTag);
  ASSERT_NO_FATAL_FAILURE(
      pick({QStringLiteral("我的空间（下拉选子目录）"), QStringLiteral("docs"), QStringLiteral("报告.txt")}));

  // The task list is the device's: the pulls under "上传到个人云", the push
  // under "推送到百度", all of them finished in the end.
  clickTool(page, ServiceActions::kBaiduTaskListTag);
  auto *tasks = testkit::waitForShown<BaiduDirectoryTaskListWindow>(
      [](BaiduDirectoryTaskListWindow *) { return true; }, kWait);
  ASSERT_NE(tasks, nullptr);
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        return taskNames(tasks) == QStringList({"旅行照片 2026", "资料 001.docx"});
      },
      kWait))
      << taskNames(tasks).join(',').toStdString();
  QTest::mouseClick(tasks->segments()->secondBtn(), Qt::LeftButton);
  EXPECT_TRUE(testkit::waitUntil([&] { return taskNames(tasks) == QStringList({"报告.txt"}); }, kWait))
      << taskNames(tasks).join(',').toStdString();
  QTest::mouseClick(tasks->segments()->thirdBtn(), Qt::LeftButton);
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        tasks->viewModel()->doFetcherBaiduTaskList();
        return taskNames(tasks) == QStringList({"旅行照片 2026", "资料 001.docx", "报告.txt"});
      },
      kWait))
      << taskNames(tasks).join(',').toStdString();
  for (const BaiduTaskInfo &task : tasks->viewModel()->rows()) EXPECT_EQ(task.status, 5);
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(tasks, QStringLiteral("BaiduDirectoryTaskList_demoDevice")).isEmpty());
  tasks->closeButton()->click();
  EXPECT_FALSE(tasks->viewModel()->isPolling());

  // Unbinding on the device brings the placeholder back.
  clickTool(page, ServiceActions::kBaiduUnbindTag);
  ASSERT_NO_FATAL_FAILURE(answerSheet(QStringLiteral("提示"), kWait));
  ASSERT_TRUE(testkit::waitUntil([&] { return page->loginView() != nullptr; }, kWait))
      << m_demo.device().calls().join('|').toStdString();
  EXPECT_EQ(page->itemModel()->rowCount(), 0);
  EXPECT_FALSE(static_cast<BaiduSyncViewModel *>(page->viewModel())->isOauthValid());
}

// Netdisk replies that are not a list, entries of the wrong kinds and a
// list of 100,000 entries: refused with the failure toast, skipped, or cut
// at the page's bound; a netdisk name is never a device path. Last, the
// netdisk refuses the token (errno -6 with its own text): the alert asks to
// authorise again and the unbound placeholder comes.
TEST_F(BaiduPageDemoTest, BadNetdiskRepliesAndALostToken) {
  m_controller->viewModel().selectService(QStringLiteral("baidu"));
  auto *page = qobject_cast<BaiduSyncScreen *>(m_controller->viewModel().child(HomeChild::Baidu));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return page->itemModel()->rowCount() == 200; }, kWait));

  m_badReply = BadReply::NotAList;
  page->refreshAction();
  EXPECT_TRUE(testkit::sawShown<ToastView>(
      [](ToastView *t) { return t->contentLabel()->text() == QStringLiteral("百度请求失败"); }, kWait));
  EXPECT_EQ(page->itemModel()->rowCount(), 200) << "the rows stay";

  m_badReply = BadReply::WrongTypes;
  page->refreshAction();
  ASSERT_TRUE(testkit::waitUntil([&] { return page->itemModel()->rowCount() == 2; }, kWait))
      << page->itemModel()->rowCount();
  EXPECT_GE(rowNamed(page, QStringLiteral("逃逸.txt")), 0);
  EXPECT_GE(rowNamed(page, QStringLiteral("好.txt")), 0);

  // Pulling the odd name: the device is asked with the netdisk path as it
  // stands and its own folder; nothing is written outside or inside.
  const auto before = demotest::snapshot(m_demo.root());
  page->viewModel()->selectRow(rowNamed(page, QStringLiteral("逃逸.txt")));
  clickTool(page, BaiduSyncViewModel::kPullTag);
  ASSERT_NO_FATAL_FAILURE(pick({QStringLiteral("我的空间"), QStringLiteral("docs")}));
  EXPECT_TRUE(testkit::sawShown<ToastView>(
      [](ToastView *t) { return t->contentLabel()->text() == QStringLiteral("添加上传任务成功"); }, kWait))
      << m_demo.device().calls().join('|').toStdString();
  EXPECT_EQ(demotest::snapshot(m_demo.root()), before);

  m_badReply = BadReply::Huge;
  page->refreshAction();
  ASSERT_TRUE(
      testkit::waitUntil([&] { return page->itemModel()->rowCount() == baidu::kMaxNetdiskRows; }, kWait))
      << page->itemModel()->rowCount();

  m_badReply = BadReply::TokenLost;
  page->refreshAction();
  ASSERT_NO_FATAL_FAILURE(answerSheetAsking(QStringLiteral("百度登录失效，请重新授权登录"), kWait));
  EXPECT_TRUE(testkit::waitUntil([&] { return page->loginView() != nullptr; }, kWait));
}

}  // namespace

}  // namespace BaiduKitTestFile
