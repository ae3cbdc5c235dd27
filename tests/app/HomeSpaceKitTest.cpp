// The home window's space screens end to end: signed in to the demo device,
// the home window shows the private space's listing; a download from the
// space screen and two uploads (the tool bar's picker, a drop on the home
// screen) go through the transfer engine's queues and arrive byte-exact.
// The side-bar spaces: pictures page in, the recycle bin restores and
// empties, a fast folder is pinned and removed, a disk is browsed and
// ejected. The offline downloads, in front of a real aria2c and
// qbittorrent-nox: the task list shows their tasks and a link added in the
// dialog joins it.
#include "app/ClientApp.h"
#include "app/HomeSpaceKit.h"

#include "ClientAppTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/OfflineDownloadPeers.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "fakes/ShownWidgets.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/commands/FileCommands.h"
#include "ui/model/commands/ServiceActions.h"
#include "ui/model/kit/ToolbarManager.h"
#include "ui/model/spaceview/DirectoryTreeItemModel.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/model/spaceview/USBViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/NotifyPanel.h"
#include "ui/widgets/commands/LocalItemsPicker.h"
#include "ui/widgets/home/HomeController.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/kit/SortOrderMenuController.h"
#include "ui/widgets/offline/AddOfflineTaskWindow.h"
#include "ui/widgets/offline/OfflineTaskListWindow.h"
#include "ui/widgets/space/AttributePanel.h"
#include "ui/widgets/space/DeviceFolderPicker.h"
#include "ui/widgets/space/DirectoryBrowserWindow.h"
#include "ui/widgets/space/SpaceScreen.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFileSystemModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedLayout>
#include <QTest>
#include <QTreeView>

namespace HomeSpaceKitTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 30000;

QByteArray randomBytes(qsizetype size, quint32 seed) {
  QByteArray out(size, Qt::Uninitialized);
  QRandomGenerator rng(seed);
  for (char &c : out) c = char(rng.bounded(256));
  return out;
}

int rowNamed(SpaceScreen *screen, const QString &name) {
  SpaceItemModel *model = screen->itemModel();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, SpaceItemModel::NameColumn).data().toString() == name) return row;
  return -1;
}

bool arrived(const QString &path, const QByteArray &expected) {
  return testkit::waitUntil([&] { return demotest::readFile(path) == expected; }, kWaitMs);
}

template <class W, class Match>
W *waitForTopLevel(const Match &match) {
  return testkit::waitForShown<W>(match, kWaitMs);
}

// Expands the picker's rows along the names (each level listed by the
// device) and answers the last one's index (invalid when a name never shows).
QModelIndex expandTo(DirectoryBrowserView *view, const QStringList &names) {
  QAbstractItemModel *items = view->treeView()->model();
  QModelIndex at;
  for (qsizetype level = 0; level < names.size(); ++level) {
    QModelIndex found;
    testkit::waitUntil(
        [&] {
          for (int row = 0; row < items->rowCount(at) && !found.isValid(); ++row)
            if (items->index(row, 0, at).data().toString() == names[level]) found = items->index(row, 0, at);
          return found.isValid();
        },
        kWaitMs);
    if (!found.isValid()) return {};
    if (level + 1 < names.size()) view->treeView()->expand(found);
    at = found;
  }
  return at;
}

TEST(HomeSpaceKitTest, ThePrivateSpaceListsTheDeviceAndMovesFilesByteExactThroughTheQueues) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  testkit::FakeHttpServer center;
  const QString downloads = sandbox.root() + QStringLiteral("/downloads");
  QDir().mkpath(downloads);
  DRVUserDefault::setDownloadPathSetting(downloads);
  // Larger than one chunk read, so the transfers take more than one step.
  const QByteArray movie = randomBytes(700 * 1024, 1);
  const QByteArray picked = randomBytes(300 * 1024 + 17, 2);
  const QByteArray dropped = randomBytes(5000, 3);
  demotest::writeFile(demo.root() + QStringLiteral("/movie.bin"), movie);
  demotest::writeFile(sandbox.home() + QStringLiteral("/picked.bin"), picked);
  demotest::writeFile(sandbox.home() + QStringLiteral("/dropped.bin"), dropped);
  // Documents anywhere on the device, and a non-document beside one.
  demotest::writeFile(demo.root() + QStringLiteral("/report.pdf"), "pdf");
  QDir().mkpath(demo.root() + QStringLiteral("/work"));
  demotest::writeFile(demo.root() + QStringLiteral("/work/notes.txt"), "notes");

  ASSERT_NO_FATAL_FAILURE(signInForHome(center, demo.device().baseUrl(), kWaitMs, 1));
  ClientApp::Options options = sandboxOptions(sandbox);
  {
    ClientApp client(options);
    // As the sign-in does: the facade with the engine's queues, started.
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    HomeWindow *home = client.showHomeWindow();
    auto *controller = home->findChild<HomeController *>();
    ASSERT_NE(controller, nullptr);
    auto *space = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::MySpace));
    ASSERT_NE(space, nullptr) << "the private space is the real screen";
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget(), space);
    EXPECT_EQ(space->objectName(), QStringLiteral("PrivateSpaceViewController"));
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("movie.bin")) >= 0; }, kWaitMs));
    EXPECT_GE(rowNamed(space, QStringLiteral("docs")), 0);
    EXPECT_GE(rowNamed(space, QStringLiteral("photos")), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_privateSpace")).isEmpty());

    // Download: the selected row, as the context menu does it.
    space->viewModel()->selectRow(rowNamed(space, QStringLiteral("movie.bin")));
    space->viewModel()->contextMenuDownloadFile();
    EXPECT_TRUE(arrived(downloads + QStringLiteral("/movie.bin"), movie));

    // Upload through the tool bar's picker into the folder shown ("/").
    space->viewModel()->uploadFile();
    auto *dialog = waitForTopLevel<LocalItemsDialog>([](LocalItemsDialog *) { return true; });
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return dialog->model()->rowCount(dialog->model()->index(sandbox.home())) >= 2; }, kWaitMs));
    dialog->selectPaths({sandbox.home() + QStringLiteral("/picked.bin")});
    dialog->accept();
    EXPECT_TRUE(arrived(demo.root() + QStringLiteral("/picked.bin"), picked));

    // A file dropped on the home screen, confirmed, goes to the same folder.
    controller->viewModel().dropUrls({QUrl::fromLocalFile(sandbox.home() + QStringLiteral("/dropped.bin"))});
    auto *question = waitForTopLevel<NotifyPanel>(
        [](NotifyPanel *panel) { return panel->messageLabel->text() == HomeViewModel::kDropToMySpace; });
    ASSERT_NE(question, nullptr);
    question->okBtn->click();
    EXPECT_TRUE(arrived(demo.root() + QStringLiteral("/dropped.bin"), dropped));

    // The documents screen lists the device's documents wherever they are.
    controller->viewModel().showSpaceButton(HomeChild::Documents);
    auto *documents = qobject_cast<SpaceScreen *>(controller->viewModel().child(HomeChild::Documents));
    ASSERT_NE(documents, nullptr) << "the documents space is the real screen";
    EXPECT_EQ(documents->objectName(), QStringLiteral("DocumentViewController"));
    EXPECT_EQ(home->homeScreen()->childStack()->currentWidget(), documents);
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          return rowNamed(documents, QStringLiteral("report.pdf")) >= 0 &&
                 rowNamed(documents, QStringLiteral("notes.txt")) >= 0;
        },
        kWaitMs));
    EXPECT_LT(rowNamed(documents, QStringLiteral("movie.bin")), 0);
    EXPECT_LT(rowNamed(documents, QStringLiteral("work")), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(home, QStringLiteral("HomeWindow_documents")).isEmpty());

    // Move: the device folder picker lists the folders, the chosen one
    // receives the file.
    controller->viewModel().showSpaceButton(HomeChild::MySpace);
    space->viewModel()->refresh();
    ASSERT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("picked.bin")) >= 0; }, kWaitMs));
    space->viewModel()->selectRow(rowNamed(space, QStringLiteral("picked.bin")));
    space->viewModel()->contextMenuMoveFile();
    auto *picker = waitForTopLevel<DirectoryBrowserWindow>([](DirectoryBrowserWindow *) { return true; });
    ASSERT_NE(picker, nullptr);
    auto *view = picker->findChild<DirectoryBrowserView *>();
    ASSERT_NE(view, nullptr);
    const QModelIndex docs = expandTo(view, {QStringLiteral("我的空间"), QStringLiteral("docs")});
    ASSERT_TRUE(docs.isValid());
    view->treeView()->selectionModel()->setCurrentIndex(docs, QItemSelectionModel::ClearAndSelect);
    QCoreApplication::processEvents();
    EXPECT_FALSE(testkit::saveScreenshot(picker, QStringLiteral("DirectoryBrowser_move")).isEmpty());
    picker->findChild<QPushButton *>(QStringLiteral("confirm"))->click();
    EXPECT_TRUE(arrived(demo.root() + QStringLiteral("/docs/picked.bin"), picked));
    EXPECT_FALSE(QFileInfo::exists(demo.root() + QStringLiteral("/picked.bin")));
    EXPECT_FALSE(picker->isVisible());
    // The move's answer reaches the space (which reloads) before the client
    // and its toasts go: a completion never outlives the services it reports to.
    EXPECT_TRUE(
        testkit::waitUntil([&] { return rowNamed(space, QStringLiteral("picked.bin")) < 0; }, kWaitMs));
    delete home;
  }
  DRVNetworkManager::resetForTesting();
  DRVUserDefault::setStoreFile(QString());
}

// The context menu's 重命名 and 属性 of a space reach the kit's rename sheet
// and attribute panels (through the commands' hand-on), and a rename there
// reloads the space the commands act on.
TEST(SpaceCommandSheetsTest, RenameAndAttributesReachTheKitsSheets) {
  kitfakes::FakeToolbarRequests requests;
  kitfakes::ScriptedDialogs dialogs;
  kitfakes::RecordingPanels panels;
  auto *sheets = new SpaceCommandSheets(nullptr);
  FileCommandServices services;
  services.toolbar.requests = &requests;
  services.toolbar.dialogs = &dialogs;
  services.toolbar.panels = &panels;
  services.others = sheets;
  auto commands = std::make_unique<FileCommands>(services);
  sheets->setCommands(commands.get());
  auto file = std::make_shared<FileAttributeInfo>();
  file->fileName = QStringLiteral("a.txt");
  file->fullName = QStringLiteral("/docs/a.txt");
  file->fileType = QStringLiteral("txt");

  ISpaceCommands &asSpace = *commands;
  asSpace.showRenameDialog(file);
  ASSERT_EQ(dialogs.inputs.size(), 1);
  EXPECT_EQ(dialogs.inputs.first().request.text, QStringLiteral("a.txt"));
  asSpace.showAttributes(file);
  EXPECT_EQ(panels.calls, QStringList{"file /docs/a.txt anchored:0"});
  QPointer<SpaceCommandSheets> gone(sheets);
  commands.reset();
  EXPECT_TRUE(gone.isNull()) << "the sheets go with their commands";
}

}  // namespace

namespace {

// The home window of a client signed in to a demo device, as the private
// space's test above builds it.
class HomeOnDemo {
 public:
  explicit HomeOnDemo(demotest::DemoDeviceHarness &demo) : m_demo(demo) {
    m_center.routePrefix("*", QStringLiteral("/api/"),
                         testkit::Reply::json(QByteArray(R"({"result":true,"data":{}})")));
    DRVUserDefault::setValue(QStringLiteral("CENTER_IP"), m_center.baseUrl());
  }
  ~HomeOnDemo() {
    delete m_home;
    m_client.reset();
    DRVNetworkManager::resetForTesting();
    DRVUserDefault::setStoreFile(QString());
  }

  void open() {
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_demo.device().baseUrl(), kWaitMs));
    UserInfo user = *DRVGlobalInfo::getGlobalUserInfo();
    user.setLoginMode(1);
    user.setUsbPerm(1);
    user.setPublicPerm(1);
    DRVGlobalInfo::setGlobalUserInfo(user);
    // The feature table as the sign-in reads it (fast folders are feature 5).
    bool read = false;
    DRVProtocolManager::createProtocolManager()->getSystemInfoWithURL(
        m_demo.device().baseUrl(), [&read](std::optional<QJsonValue>, QString) { read = true; });
    ASSERT_TRUE(testkit::waitUntil([&] { return read; }, kWaitMs));
    ClientApp::Options options = sandboxOptions(m_sandbox);
    m_client = std::make_unique<ClientApp>(options);
    DRVNetworkManager::createNetworkManagerHandler()->startTask();
    m_home = m_client->showHomeWindow();
    m_controller = m_home->findChild<HomeController *>();
    ASSERT_NE(m_controller, nullptr);
  }

  // Shows a side-bar space and answers its screen.
  SpaceScreen *show(HomeChild kind) {
    m_controller->viewModel().showSpaceButton(kind);
    auto *screen = qobject_cast<SpaceScreen *>(m_controller->viewModel().child(kind));
    EXPECT_NE(screen, nullptr) << HomeChildNames::className(kind).toStdString();
    if (screen) {
      EXPECT_EQ(m_home->homeScreen()->childStack()->currentWidget(), screen);
    }
    return screen;
  }
  // Opens the offline downloads as the home's entry does (after the device's
  // app check) and answers their screen once it is shown.
  SpaceScreen *showOffline() {
    m_controller->viewModel().showOffline();
    SpaceScreen *screen = nullptr;
    testkit::waitUntil(
        [&] {
          screen = qobject_cast<SpaceScreen *>(m_controller->viewModel().child(HomeChild::Offline));
          return screen && m_home->homeScreen()->childStack()->currentWidget() == screen;
        },
        kWaitMs);
    return screen;
  }
  // Answers the next confirmation sheet whose message matches with OK.
  static void confirm(const QString &message) {
    auto *question = waitForTopLevel<NotifyPanel>(
        [&](NotifyPanel *panel) { return panel->messageLabel->text() == message; });
    ASSERT_NE(question, nullptr) << message.toStdString();
    question->okBtn->click();
  }
  HomeWindow *home() const { return m_home; }

 private:
  demotest::DemoDeviceHarness &m_demo;
  testkit::SessionSandbox m_sandbox;
  testkit::FakeHttpServer m_center;
  std::unique_ptr<ClientApp> m_client;
  HomeWindow *m_home = nullptr;
  HomeController *m_controller = nullptr;
};

bool rowsAre(SpaceScreen *screen, const QStringList &names) {
  return testkit::waitUntil(
      [&] {
        QStringList shown;
        for (int row = 0; row < screen->itemModel()->rowCount(); ++row)
          shown << screen->itemModel()->index(row, SpaceItemModel::NameColumn).data().toString();
        return shown == names;
      },
      kWaitMs);
}

void select(SpaceScreen *screen, const QString &name) {
  screen->viewModel()->clearSelection();
  const int row = rowNamed(screen, name);
  ASSERT_GE(row, 0) << name.toStdString();
  screen->viewModel()->selectRow(row);
}

int listings(demotest::DemoDeviceHarness &demo) {
  return int(demo.device().calls().count(QStringLiteral("listdb")));
}

TEST(HomeSpaceKitTest, PicturesPageInOneNextPageAtATime) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  QFile::remove(demo.root() + QStringLiteral("/photos/cat.jpg"));  // the harness's one picture
  QDir().mkpath(demo.root() + QStringLiteral("/album"));
  for (int i = 0; i < 450; ++i)
    demotest::writeFile(demo.root() + QStringLiteral("/album/p%1.jpg").arg(i, 3, 10, QChar('0')), "jpg");
  HomeOnDemo home(demo);
  ASSERT_NO_FATAL_FAILURE(home.open());
  SpaceScreen *pictures = home.show(HomeChild::Pictures);
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(pictures->objectName(), QStringLiteral("PictureViewController"));
  ASSERT_TRUE(testkit::waitUntil([&] { return pictures->itemModel()->rowCount() == 200; }, kWaitMs));
  EXPECT_EQ(pictures->viewModel()->pages(), 3);
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(home.home(), QStringLiteral("HomeWindow_pictures")).isEmpty());
  // Asked again and again while the page is out, the next page is asked once.
  for (int step : {400, 450}) {
    const int before = listings(demo);
    for (int i = 0; i < 3; ++i) pictures->viewModel()->loadNextPage();
    ASSERT_TRUE(testkit::waitUntil([&] { return pictures->itemModel()->rowCount() >= step; }, kWaitMs));
    EXPECT_EQ(pictures->itemModel()->rowCount(), step);
    EXPECT_EQ(listings(demo), before + 1);
  }
  QSet<QString> names;
  for (int row = 0; row < pictures->itemModel()->rowCount(); ++row)
    names.insert(pictures->itemModel()->index(row, SpaceItemModel::NameColumn).data().toString());
  EXPECT_EQ(names.size(), 450) << "every picture once";
  // After the last page nothing more is asked; a re-read then asks for the
  // 600 rows shown in one request and shows each picture once.
  const int before = listings(demo);
  pictures->viewModel()->loadNextPage();
  pictures->viewModel()->reloadCurrentPage();
  ASSERT_TRUE(testkit::waitUntil([&] { return listings(demo) > before; }, kWaitMs));
  ASSERT_TRUE(testkit::waitUntil([&] { return !pictures->viewModel()->isLoading(); }, kWaitMs));
  EXPECT_EQ(listings(demo), before + 1);
  EXPECT_EQ(pictures->itemModel()->rowCount(), 450);
}

TEST(HomeSpaceKitTest, RecycleBinFastFoldersAndDisksOnTheDemoDevice) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  demotest::writeFile(demo.root() + QStringLiteral("/draft.txt"), "draft");
  demotest::writeFile(demo.root() + QStringLiteral("/old.txt"), "old");
  HomeOnDemo home(demo);
  ASSERT_NO_FATAL_FAILURE(home.open());
  SpaceScreen *own = home.show(HomeChild::MySpace);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(own, QStringLiteral("draft.txt")) >= 0; }, kWaitMs));

  // A file deleted in the private space is in the bin, is restored, and a
  // second one is emptied out of the bin.
  select(own, QStringLiteral("draft.txt"));
  own->viewModel()->contextMenuDeleteFile();
  HomeOnDemo::confirm(ToolbarManager::deleteMessage(1, false));
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return QFileInfo::exists(demo.root() + QStringLiteral("/.recycle/draft.txt")); }, kWaitMs));
  SpaceScreen *bin = home.show(HomeChild::Recycle);
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->objectName(), QStringLiteral("RecycleViewController"));
  ASSERT_TRUE(rowsAre(bin, {QStringLiteral("draft.txt")}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(home.home(), QStringLiteral("HomeWindow_recycle")).isEmpty());
  select(bin, QStringLiteral("draft.txt"));
  bin->performTag(2014);
  HomeOnDemo::confirm(QStringLiteral("是否恢复这1个文件？"));
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return QFileInfo::exists(demo.root() + QStringLiteral("/draft.txt")); }, kWaitMs));
  ASSERT_TRUE(rowsAre(bin, {}));
  home.show(HomeChild::MySpace);
  ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(own, QStringLiteral("old.txt")) >= 0; }, kWaitMs));
  select(own, QStringLiteral("old.txt"));
  own->viewModel()->contextMenuDeleteFile();
  HomeOnDemo::confirm(ToolbarManager::deleteMessage(1, false));
  ASSERT_TRUE(testkit::waitUntil(
      [&] { return QFileInfo::exists(demo.root() + QStringLiteral("/.recycle/old.txt")); }, kWaitMs));
  home.show(HomeChild::Recycle);
  ASSERT_TRUE(rowsAre(bin, {QStringLiteral("old.txt")}));
  bin->performTag(2013);
  HomeOnDemo::confirm(QStringLiteral("是否确定清空回收站"));
  ASSERT_TRUE(rowsAre(bin, {}));
  EXPECT_FALSE(QFileInfo::exists(demo.root() + QStringLiteral("/.recycle/old.txt")));
  EXPECT_TRUE(QFileInfo::exists(demo.root() + QStringLiteral("/draft.txt")));

  // A folder pinned from the private space's menu is listed, then removed.
  home.show(HomeChild::MySpace);
  ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(own, QStringLiteral("docs")) >= 0; }, kWaitMs));
  select(own, QStringLiteral("docs"));
  ASSERT_TRUE(own->viewModel()->getContextMenu().contains(SpaceAction::FastFolder));
  own->viewModel()->perform(SpaceAction::FastFolder);
  ASSERT_NE(
      waitForTopLevel<QLabel>([](QLabel *label) { return label->text() == QStringLiteral("添加成功"); }),
      nullptr);
  SpaceScreen *fast = home.show(HomeChild::FastFolder);
  ASSERT_NE(fast, nullptr);
  ASSERT_TRUE(rowsAre(fast, {QStringLiteral("docs")}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(home.home(), QStringLiteral("HomeWindow_fastFolders")).isEmpty());
  select(fast, QStringLiteral("docs"));
  fast->performTag(2026);
  HomeOnDemo::confirm(QStringLiteral("确定移除快捷文件夹“docs”？"));
  ASSERT_TRUE(rowsAre(fast, {}));
  EXPECT_TRUE(QFileInfo(demo.root() + QStringLiteral("/docs")).isDir()) << "only the pin goes";

  // A disk is browsed, then ejected.
  SpaceScreen *usb = home.show(HomeChild::Usb);
  ASSERT_NE(usb, nullptr);
  ASSERT_TRUE(rowsAre(usb, {QStringLiteral("SanDisk"), QStringLiteral("备份盘")}));
  usb->openRow(rowNamed(usb, QStringLiteral("SanDisk")), true);
  ASSERT_TRUE(rowsAre(usb, {QStringLiteral("readme.txt")}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(home.home(), QStringLiteral("HomeWindow_usbDisk")).isEmpty());
  usb->doBackAction();
  ASSERT_TRUE(rowsAre(usb, {QStringLiteral("SanDisk"), QStringLiteral("备份盘")}));
  select(usb, QStringLiteral("SanDisk"));
  usb->performTag(2018);
  HomeOnDemo::confirm(USBViewModel::ejectQuestion(QStringLiteral("SanDisk")));
  ASSERT_TRUE(rowsAre(usb, {QStringLiteral("备份盘")}));
}

// ---- Offline downloads --------------------------------------------------------------

// Clicks the screen's tool-bar button with the tag, as the mouse does, once
// the screen shows it (with its first listing).
void clickTool(SpaceScreen *screen, int tag) {
  BarIconBtn *button = nullptr;
  ASSERT_TRUE(testkit::waitUntil([&] { return (button = screen->toolbar()->buttonWithTag(tag)) != nullptr; },
                                 kWaitMs))
      << tag;
  QTest::mouseClick(button->alpha0clickButton(), Qt::LeftButton);
}

// The titles of the task list's rows.
QStringList taskTitles(OfflineTaskListWindow *window) {
  QStringList titles;
  for (int row = 0; row < window->viewModel()->rows()->rowCount(); ++row)
    titles << window->viewModel()->rows()->item(row).title;
  titles.sort();
  return titles;
}

TEST(HomeOfflineRealPeerTest, TheTaskListShowsTheProgramsTasksAndALinkAddedInTheDialogJoinsIt) {
  offlinetest::Aria2Process aria2;
  offlinetest::QbittorrentProcess qbt;
  ASSERT_TRUE(aria2.available()) << "aria2c is not installed";
  ASSERT_TRUE(qbt.available()) << "qbittorrent-nox is not installed";
  ASSERT_TRUE(aria2.start()) << aria2.output().toStdString();
  ASSERT_TRUE(qbt.start()) << qbt.output().toStdString();
  // A magnet without peers on qBittorrent (it waits for its metadata) and a
  // link on aria2 that fails at once (nothing listens on port 9).
  httplib::Client toQbt("127.0.0.1", qbt.port());
  toQbt.set_read_timeout(60, 0);
  const auto added = toQbt.Post(
      "/api/v2/torrents/add",
      httplib::MultipartFormDataItems{
          {"urls", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=waiting-magnet", "",
           ""}});
  ASSERT_TRUE(added && added->body == "Ok.") << (added ? added->body : "no answer");
  httplib::Client toAria2("127.0.0.1", aria2.port());
  toAria2.set_read_timeout(60, 0);
  const auto link = toAria2.Post(
      "/jsonrpc",
      R"({"jsonrpc":"2.0","id":"1","method":"aria2.addUri","params":[["http://127.0.0.1:9/gone.iso"],{"max-tries":"1"}]})",
      "application/json");
  ASSERT_TRUE(link && link->status == 200) << (link ? link->body : "no answer");

  demotest::DemoDeviceHarness demo({{QStringLiteral("aria2-port"), QString::number(aria2.port())},
                                    {QStringLiteral("qbt-port"), QString::number(qbt.port())}});
  // The download folder, as a device has it.
  QDir().mkpath(demo.root() + QStringLiteral("/sata/download/complete"));
  HomeOnDemo home(demo);
  ASSERT_NO_FATAL_FAILURE(home.open());
  SpaceScreen *offline = home.showOffline();
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->objectName(), QStringLiteral("OfflineViewController"));

  // "任务列表": the magnet among the running tasks; the failed link, which
  // never learnt its file's path, among the finished ones, named by its
  // address.
  ASSERT_NO_FATAL_FAILURE(clickTool(offline, ServiceActions::kOfflineTaskListTag));
  auto *tasks = waitForTopLevel<OfflineTaskListWindow>([](OfflineTaskListWindow *) { return true; });
  ASSERT_NE(tasks, nullptr);
  EXPECT_TRUE(testkit::waitUntil([&] { return taskTitles(tasks) == QStringList{"waiting-magnet"}; }, kWaitMs))
      << taskTitles(tasks).join(',').toStdString();
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(tasks, QStringLiteral("OfflineTaskList_demoDevice")).isEmpty());
  tasks->chooseSegment(1);
  EXPECT_TRUE(testkit::waitUntil([&] { return taskTitles(tasks) == QStringList{QStringLiteral("gone.iso")}; },
                                 kWaitMs))
      << taskTitles(tasks).join(',').toStdString();
  tasks->chooseSegment(0);

  // "新建下载任务": a magnet on the link tab joins the running tasks.
  ASSERT_NO_FATAL_FAILURE(clickTool(offline, ServiceActions::kNewOfflineTaskTag));
  auto *add = waitForTopLevel<AddOfflineTaskWindow>([](AddOfflineTaskWindow *) { return true; });
  ASSERT_NE(add, nullptr);
  add->didSelectSegment(1);
  add->linkField()->setText(
      QStringLiteral("magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=added-in-the-dialog"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(add, QStringLiteral("AddOfflineTask_demoDevice")).isEmpty());
  add->okBtn()->click();
  HomeOnDemo::confirm(AddOfflineViewModel::kSuccessNotice);
  EXPECT_TRUE(testkit::waitUntil(
      [&] {
        return taskTitles(tasks) == QStringList{"added-in-the-dialog", "waiting-magnet"};
      },
      kWaitMs))
      << taskTitles(tasks).join(',').toStdString();
}

// Copy through the folder picker into a folder of the public space and
// into a disk; the attributes of a folder as the device counts them; the
// grid's sort button re-orders the listing.
TEST(HomeSpaceKitTest, CopiesThroughTheFolderPickerShowsFolderAttributesAndSortsTheGrid) {
  testkit::SessionSandbox sandbox;
  demotest::DemoDeviceHarness demo;
  demotest::writeFile(demo.root() + QStringLiteral("/memo.txt"), "memo of the day");
  QDir().mkpath(demo.root() + QStringLiteral("/public/家庭"));
  QDir().mkpath(demo.root() + QStringLiteral("/sorting/inner"));
  demotest::writeFile(demo.root() + QStringLiteral("/sorting/a_big.bin"), QByteArray(3000, 'a'));
  demotest::writeFile(demo.root() + QStringLiteral("/sorting/b_small.bin"), QByteArray(10, 'b'));
  demotest::writeFile(demo.root() + QStringLiteral("/sorting/c_mid.bin"), QByteArray(500, 'c'));
  HomeOnDemo home(demo);
  ASSERT_NO_FATAL_FAILURE(home.open());
  SpaceScreen *own = home.show(HomeChild::MySpace);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return rowNamed(own, QStringLiteral("memo.txt")) >= 0; }, kWaitMs));

  struct Target {
    QStringList rows;  // in the picker
    QString arrives;   // under the demo root
  } targets[] = {
      {{QStringLiteral("公共空间"), QStringLiteral("家庭")}, QStringLiteral("/public/家庭/memo.txt")},
      {{QStringLiteral("外部存储"), QStringLiteral("SanDisk")},
       QStringLiteral("/sata/usbdisk/SanDisk/memo.txt")},
  };
  for (const Target &target : targets) {
    SCOPED_TRACE(target.arrives.toStdString());
    select(own, QStringLiteral("memo.txt"));
    own->viewModel()->contextMenuCopyFile();
    auto *picker = waitForTopLevel<DirectoryBrowserWindow>([](DirectoryBrowserWindow *) { return true; });
    ASSERT_NE(picker, nullptr);
    auto *view = picker->findChild<DirectoryBrowserView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->okBtn()->text(), QStringLiteral("拷贝到此处"));
    const QModelIndex folder = expandTo(view, target.rows);
    ASSERT_TRUE(folder.isValid());
    view->treeView()->selectionModel()->setCurrentIndex(folder, QItemSelectionModel::ClearAndSelect);
    view->okBtn()->click();
    EXPECT_TRUE(arrived(demo.root() + target.arrives, "memo of the day"));
    EXPECT_FALSE(picker->isVisible());
  }
  EXPECT_TRUE(QFileInfo::exists(demo.root() + QStringLiteral("/memo.txt"))) << "a copy leaves the file";

  // The attributes of a folder: its size and counts as the device gives them.
  select(own, QStringLiteral("sorting"));
  own->viewModel()->perform(SpaceAction::Attributes);
  auto *panel = waitForTopLevel<AttributePanel>([](AttributePanel *p) { return p->isFolderPanel(); });
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->sizeLabel->text(), QStringLiteral("3.4KB"));
  EXPECT_EQ(panel->fileNumLabel->text(), QStringLiteral("3个文件"));
  EXPECT_EQ(panel->folderNumLabel->text(), QStringLiteral("1个文件夹"));
  EXPECT_EQ(panel->filenameLabel->toolTip(), QStringLiteral("sorting"));
  panel->closePanelAction();

  // The grid's sort button: the popover's "大小" re-reads the listing by size.
  own->openRow(rowNamed(own, QStringLiteral("sorting")), true);
  // The device lists folders first in every order.
  const QStringList byName = {QStringLiteral("inner"), QStringLiteral("a_big.bin"),
                              QStringLiteral("b_small.bin"), QStringLiteral("c_mid.bin")};
  ASSERT_TRUE(rowsAre(own, byName));
  own->showCollection();
  QCoreApplication::processEvents();
  ASSERT_TRUE(own->sortButton()->isVisible());
  own->sortButton()->click();
  SortOrderMenuController *popover = own->sortPopover();
  ASSERT_NE(popover, nullptr);
  QTest::mouseClick(popover->row(SortOrderMenuModel::Size), Qt::LeftButton, {},
                    popover->row(SortOrderMenuModel::Size)->rect().center());
  EXPECT_TRUE(rowsAre(own, {QStringLiteral("inner"), QStringLiteral("b_small.bin"),
                            QStringLiteral("c_mid.bin"), QStringLiteral("a_big.bin")}));
  QTest::mouseClick(popover->row(SortOrderMenuModel::Descending), Qt::LeftButton, {},
                    popover->row(SortOrderMenuModel::Descending)->rect().center());
  EXPECT_TRUE(rowsAre(own, {QStringLiteral("inner"), QStringLiteral("a_big.bin"), QStringLiteral("c_mid.bin"),
                            QStringLiteral("b_small.bin")}));
  popover->close();
  own->showTable();
}

}  // namespace

}  // namespace HomeSpaceKitTestFile
