// Names with markup in them, planted on the demo device, show as they stand
// in the home window: a folder named "<img src=&#47;dev&#47;zero>" opens and
// its name shows literally in the list and the path bar; and every screen
// of the home window, the attribute panel, the notebook and a toast, loaded
// with a hostile name as a file, folder, group, favourite, note and device
// name and with a device's refusal carrying one, renders none of them as
// markup. (The windows this walk does not reach have their own walk over
// their fakes: tests/ui/widgets/OutsideTextScreensTest.cpp.)
#include "app/ClientApp.h"

#include "ClientAppTestKit.h"

#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/OutsideTextWalk.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/ShownWidgets.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/ToastService.h"
#include "ui/widgets/apps/AppListScreen.h"
#include "ui/widgets/apps/AppListTipsScreen.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/kit/PathBar.h"
#include "ui/widgets/notebook/NoteBookMainScreen.h"
#include "ui/widgets/space/AttributePanel.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <sys/resource.h>

#include <httplib.h>

#include <algorithm>
#include <set>

namespace OutsideTextDemoTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;

int rowNamed(SpaceScreen *screen, const QString &name) {
  SpaceItemModel *model = screen->itemModel();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, SpaceItemModel::NameColumn).data().toString() == name) return row;
  return -1;
}

// While it lives, the process may map at most 1.5 GiB more than it has:
// a label that takes "<img src=&#47;dev&#47;zero>" as markup reads that
// device until an allocation fails, and the test fails with it instead of
// the machine running out of memory.
class AddressSpaceCap {
 public:
  AddressSpaceCap() {
    getrlimit(RLIMIT_AS, &m_old);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return;
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("VmSize:")) {
        const rlim_t mapped = line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
        rlimit capped = m_old;
        capped.rlim_cur = std::min<rlim_t>(m_old.rlim_max, mapped + (rlim_t(3) << 29));
        m_set = setrlimit(RLIMIT_AS, &capped) == 0;
      }
  }
  ~AddressSpaceCap() {
    if (m_set) setrlimit(RLIMIT_AS, &m_old);
  }
  AddressSpaceCap(const AddressSpaceCap &) = delete;
  AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;
  bool isSet() const { return m_set; }

 private:
  rlimit m_old{};
  bool m_set = false;
};

TEST(OutsideTextDemoTest, AFolderNamedLikeAPictureOfADeviceFileOpensWithItsNameAsItStands) {
  const AddressSpaceCap cap;
  ASSERT_TRUE(cap.isSet());
  const QString name = QStringLiteral("<img src=&#47;dev&#47;zero>");
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  ASSERT_TRUE(QDir().mkpath(demo.root() + QLatin1Char('/') + name));
  demotest::writeFile(demo.root() + QLatin1Char('/') + name + QStringLiteral("/inside.txt"), "in\n");
  ASSERT_NO_FATAL_FAILURE(signInForHome(center, demo.device().baseUrl(), kWaitMs, 1));
  {
    ClientApp client(sandboxOptions(sandbox));
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
    ASSERT_NE(space, nullptr);
    ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, name) >= 0; }, kWaitMs));
    QCoreApplication::processEvents();

    // The list: the row's name and its tooltip as they stand.
    CustomTableView *table = space->tableView();
    const QModelIndex folder = table->model()->index(rowNamed(space, name), SpaceItemModel::NameColumn);
    EXPECT_EQ(folder.data().toString().toStdString(), name.toStdString());
    const QString tip = testkit::askItemToolTip(table, folder);
    if (!tip.isEmpty()) EXPECT_EQ(testkit::shownToolTip(tip).toStdString(), name.toStdString());
    EXPECT_TRUE(testkit::markupLeaks(home).isEmpty())
        << testkit::markupLeaks(home).join(QLatin1Char('\n')).toStdString();

    // Opened as a click and a double click open it.
    const QPoint cell = table->visualRect(folder.siblingAtColumn(SpaceItemModel::SizeColumn)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("inside.txt")) >= 0; }, kWaitMs));
    QCoreApplication::processEvents();
    const QList<PathSegmentButton *> segments = space->pathBar()->segmentButtons();
    ASSERT_FALSE(segments.isEmpty());
    QLabel *last = segments.last()->label();
    EXPECT_EQ(testkit::shownText(last->text(), last->textFormat()).toStdString(), name.toStdString())
        << "the path bar's last segment";
    EXPECT_TRUE(testkit::markupLeaks(home).isEmpty())
        << testkit::markupLeaks(home).join(QLatin1Char('\n')).toStdString();
    testkit::saveScreenshot(home, QStringLiteral("HomeWindow_folderNamedLikeAPicture"));
    delete home;
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());
}

// Shows the kind's screen in the home window as the side bar, the mode bar,
// the services list or the settings list would.
void showScreen(HomeViewModel &vm, HomeChild kind) {
  switch (kind) {
    case HomeChild::MySpace:
    case HomeChild::PublicSpace:
    case HomeChild::GroupSpace:
    case HomeChild::Recycle:
    case HomeChild::Star:
    case HomeChild::FastFolder:
    case HomeChild::Pictures:
    case HomeChild::Videos:
    case HomeChild::Audio:
    case HomeChild::Documents:
    case HomeChild::Shared:
    case HomeChild::SafeBoxSpace:
      vm.showSpaceButton(kind);
      return;
    case HomeChild::TaskList:
    case HomeChild::TaskListSegment:
      vm.showTransfers();
      return;
    case HomeChild::SettingLeftBar:
      vm.showSettings();
      return;
    case HomeChild::SettingDetail:
    case HomeChild::TransDetail:
    case HomeChild::NetworkSetting:
    case HomeChild::SafeSetting:
    case HomeChild::VersionSetting:
    case HomeChild::UserSetting:
    case HomeChild::DeviceSetting:
    case HomeChild::EnergySetting:
    case HomeChild::MemorySetting:
      vm.showSettings();
      vm.tapSettingItem(HomeChildNames::title(kind));
      return;
    case HomeChild::Baidu:
      vm.selectService(QStringLiteral("baidu"));
      return;
    case HomeChild::OWDownload:
      vm.selectService(QStringLiteral("offline_download"));
      return;
    case HomeChild::Usb:
      vm.selectService(QStringLiteral("usb"));
      return;
    case HomeChild::ThirdServerList:  // always beside the side bar
      vm.showFiles();
      return;
    case HomeChild::Offline:
      vm.showOffline();
      return;
    case HomeChild::AppList:
      vm.showApps();
      return;
    case HomeChild::SafeBoxGate:
      vm.showSafeBoxLogin(true);
      return;
  }
}

// Every place of every window shown that renders a planted name as markup.
QStringList leaksOfShownWindows(const QString &where) {
  QStringList leaks;
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->isVisible())
      for (const QString &leak : testkit::markupLeaks(top)) leaks << where + QStringLiteral(": ") + leak;
  return leaks;
}

class OutsideTextWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder and a document in the private space, the folder's file.
    ASSERT_TRUE(QDir().mkpath(m_demo.root() + QLatin1Char('/') + m_name));
    demotest::writeFile(m_demo.root() + QLatin1Char('/') + m_name + QStringLiteral("/in.txt"), "in\n");
    demotest::writeFile(m_demo.root() + QLatin1Char('/') + m_name + QStringLiteral(".txt"), "doc\n");
    ASSERT_NO_FATAL_FAILURE(signInForHome(m_center, m_demo.device().baseUrl(), kWaitMs, 1));
    // The device's name as the session keeps it.
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setDeviceName(m_name);
    DRVGlobalInfo::setGlobalUserInfo(user);
    m_session = user.session().value_or(QString());
    // A group space, a favourite and a note, each named so.
    ASSERT_TRUE(device("/drvapi/v1/user", "group_space",
                       {{QStringLiteral("cmd"), QStringLiteral("add")}, {QStringLiteral("name"), m_name}}));
    ASSERT_TRUE(device(
        "/drvapi/v1/file", "star",
        {{QStringLiteral("cmd"), QStringLiteral("add")},
         {QStringLiteral("path"), QJsonArray{QStringLiteral("/") + m_name + QStringLiteral(".txt")}}}));
    httplib::Client http("127.0.0.1", m_demo.device().port());
    const httplib::MultipartFormDataItems note{
        {"session", m_session.toStdString(), "", ""},
        {"area", "0", "", ""},
        {"name", "note.txt", "", ""},
        {"file", (m_name + QStringLiteral("\nthe note's text\n")).toStdString(), "note.txt", "file"}};
    const auto saved = http.Post("/drvapi/v1/app/note/create", note);
    ASSERT_TRUE(saved && saved->body.find("\"result\":true") != std::string::npos);
  }
  void TearDown() override {
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }
  bool device(const char *path, const char *method, const QJsonObject &params) {
    return m_demo.call(path, QString::fromLatin1(method), params, m_session)
        .value(QStringLiteral("result"))
        .toBool();
  }

  testkit::MarkerPicture m_picture;
  const QString m_name = m_picture.name();
  testkit::SessionSandbox m_sandbox;
  demotest::DemoDeviceHarness m_demo;
  testkit::FakeHttpServer m_center;
  QString m_session;
};

TEST_F(OutsideTextWalkTest, NoScreenOfTheHomeWindowRendersAPlantedNameAsMarkup) {
  // As the sign-in leaves it: the facade made (its queues not started).
  DRVNetworkManager::createNetworkManagerHandler();
  ClientApp client(sandboxOptions(m_sandbox));
  HomeWindow *home = client.showHomeWindow();
  auto *controller = home->findChild<HomeController *>();
  ASSERT_NE(controller, nullptr);
  HomeViewModel &vm = controller->viewModel();
  QStringList leaks;

  // The screens that list a planted name show it (so the walk has seen it).
  const std::set<HomeChild> showingTheName{HomeChild::MySpace, HomeChild::Documents, HomeChild::Star,
                                           HomeChild::GroupSpace};
  for (int k = 0; k <= static_cast<int>(HomeChild::SafeBoxGate); ++k) {
    const auto kind = static_cast<HomeChild>(k);
    const QString where = HomeChildNames::className(kind);
    showScreen(vm, kind);
    const auto screen = [&] { return qobject_cast<QWidget *>(vm.child(kind)); };
    if (showingTheName.count(kind))
      EXPECT_TRUE(
          testkit::waitUntil([&] { return screen() && testkit::hostileShown(screen()) > 0; }, kWaitMs))
          << where.toStdString() << " shows the planted name";
    else
      testkit::spin(50);
    leaks << leaksOfShownWindows(where);
  }

  // The private space's panel of the planted folder.
  vm.showSpaceButton(HomeChild::MySpace);
  auto *space = qobject_cast<SpaceScreen *>(vm.child(HomeChild::MySpace));
  ASSERT_NE(space, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(space, m_name) >= 0; }, kWaitMs));
  space->viewModel()->selectRow(rowNamed(space, m_name));
  space->viewModel()->contextMenuShowAttribute();
  auto *panel = testkit::waitForShown<AttributePanel>([](AttributePanel *) { return true; }, kWaitMs);
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return testkit::hostileShown(panel) > 0; }, kWaitMs));
  leaks << leaksOfShownWindows(QStringLiteral("attributes"));
  panel->close();

  // The notebook, a tool of the apps page: the note's row and its title.
  vm.showApps();
  auto *page = qobject_cast<AppListTipsScreen *>(vm.child(HomeChild::AppList));
  ASSERT_NE(page, nullptr);
  for (const AppListSection &section : page->toolsList()->viewModel()->sections())
    for (const AppListRecord &tool : section)
      if (tool->type == AppToolKind::Notebook) page->toolsList()->viewModel()->tapTool(tool);
  NoteBookMainScreen *notebook = nullptr;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        return (notebook = home->findChild<NoteBookMainScreen *>()) && testkit::hostileShown(notebook) > 0;
      },
      kWaitMs));
  leaks << leaksOfShownWindows(QStringLiteral("notebook"));

  // A refusal of the device carrying the name: its toast.
  demo::DemoFault refusal;
  refusal.errorCode = -49999;
  refusal.errorMessage = m_name;
  m_demo.device().setFault(QStringLiteral("/drvapi/v1/file"), refusal);
  vm.showFiles();
  vm.showSpaceButton(HomeChild::MySpace);
  ASSERT_TRUE(testkit::waitUntil([&] { return space->isVisible(); }, kWaitMs));
  space->viewModel()->selectRow(rowNamed(space, m_name));
  space->viewModel()->contextMenuStarFile();
  QStringList toastLeaks;
  EXPECT_TRUE(testkit::sawShown<ToastView>(
      [&](ToastView *toast) {
        if (!testkit::holdsHostile(toast->contentLabel()->text())) return false;
        toastLeaks << testkit::markupLeaks(toast);
        return true;
      },
      kWaitMs))
      << "the refusal is shown";
  m_demo.device().clearFaults();
  leaks << toastLeaks;

  QCoreApplication::processEvents();
  testkit::saveScreenshot(home, QStringLiteral("HomeWindow_plantedNames"));
  EXPECT_TRUE(leaks.isEmpty()) << leaks.join(QLatin1Char('\n')).toStdString();
  delete home;
}

}  // namespace

}  // namespace OutsideTextDemoTestFile
