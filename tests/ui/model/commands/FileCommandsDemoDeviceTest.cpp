// The dialog-driven commands end to end: FileCommands, the kit's dialogs
// (ToolbarManager over NetworkToolbarRequests) and the device managers
// (NetworkCommandDevice) against the demo device, the sheets answered by the
// test.
#include "CommandTestKit.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/commands/LocalCopyViewers.h"
#include "ui/model/commands/NetworkCommandDevice.h"
#include "ui/model/kit/NetworkToolbarRequests.h"
#include "utils/FileUtils.h"

#include <QFileInfo>

namespace {

// Thirty seconds, given to the sign-in and to each waitUntil here. The result is asserted, so a
// wait that runs out fails the test instead of letting it read files that are not there yet.
constexpr int kWaitMs = 30000;

// Runs FileCommands against a signed-in demo device, while the dialogs, pickers, hand-off and
// space stay the kit's fakes. A command travels through the sheets the test answers to the device,
// whose files lie under m_h.root(). The result can therefore be checked on disk, and the end of a
// flow is seen as one more listing request in k.space.files.lists.
class FileCommandsDemoDeviceTest : public ::testing::Test {
 protected:
  // The sign-in asserts inside a helper, and a fatal failure there returns from the helper only.
  // ASSERT_NO_FATAL_FAILURE stops SetUp as well, so nothing is built without a session.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_h.device().baseUrl(), kWaitMs));
    // The kit's requests reach the device through the shared facade.
    DRVNetworkManager::createNetworkManagerHandler();
    m_device = std::make_unique<NetworkCommandDevice>(std::make_shared<NetworkFileManager>(),
                                                      std::make_shared<NetworkOthersManager>());
    // Replaces the instance the kit built over its fake device. toolbar(&m_requests) swaps in the
    // real requests but keeps the kit's dialogs and feedback. The null is the receiver of rename,
    // attributes and share, which no test in this fixture uses.
    k.commands = std::make_unique<FileCommands>(
        FileCommandServices{m_device.get(), &k.handOff, &k.viewers, &k.filePicker, &k.folderPicker,
                            k.toolbar(&m_requests), &k.dialogs, &k.executor, nullptr, &k.facts, &k.settings});
    // The kit's constructor set the space on the instance just replaced, so the new one needs it
    // again or its flows have no screen to refresh.
    k.commands->setSpace(k.space.vm.get());
  }
  // Runs before the members are destroyed, so the shared handler is reset while the demo device
  // still exists.
  void TearDown() override { DRVNetworkManager::resetForTesting(); }

  // Plain joining, so the device path must start with a slash: "/docs/readme.txt" becomes the root
  // followed by "/docs/readme.txt".
  QString local(const QString &devicePath) const { return m_h.root() + devicePath; }
  // Builds an entry from its path alone, with the last component as its name. It sets no length,
  // unlike entry() in the kit, and folders must be passed with type "dir".
  static FileAttributeInfoPtr at(const QString &devicePath, const QString &type = "txt") {
    auto info = std::make_shared<FileAttributeInfo>();
    info->fullName = devicePath;
    info->fileName = FileUtils::lastPathComponent(devicePath);
    info->fileType = type;
    return info;
  }
  // The space re-read its folder: the flow ended in the screen's refresh.
  bool refreshed(qsizetype before) {
    // The count must be taken before the step that triggers the reload. Taken later, it could
    // already include that reload and the wait would run out.
    return testkit::waitUntil([&] { return k.space.files.lists.size() > before; }, kWaitMs);
  }

  // Declared first and so destroyed last: the device outlives the kit, the requests and the
  // managers that talk to it.
  demotest::DemoDeviceHarness m_h;
  CommandKit k{"/docs"};
  NetworkToolbarRequests m_requests;
  std::unique_ptr<NetworkCommandDevice> m_device;
};

TEST_F(FileCommandsDemoDeviceTest, NewFolderChecksTheNameThenCreatesItAndAnnouncesIt) {
  int announced = 0;
  // Connected before any name is entered, so a refused name that announced a refresh would push
  // the final count above 1.
  QObject::connect(&k.events, &AppEvents::refreshFileList, [&announced] { ++announced; });
  k.commands->newFolder("/docs");
  ASSERT_EQ(k.dialogs.log, QStringList({"input 新建文件夹: 请输入文件夹名："}));
  const QStringList refused = {".cache", "   ", "a:b", "tab\there"};
  for (const QString &name : refused) k.dialogs.ok(0, name);
  // Told on the sheet, which stays.
  EXPECT_EQ(
      k.feedback.calls(),
      QStringList({"makeToast sheet 文件名禁止包含特殊字符", "makeToast sheet 请尽量不要以空格来命名文件夹",
                   "makeToast sheet 禁止包含特殊字符", "makeToast sheet 禁止包含特殊字符"}));
  EXPECT_FALSE(k.dialogs.sheets.at(0)->dismissed);
  const qsizetype before = k.space.files.lists.size();
  k.dialogs.ok(0, "新文件夹 1");
  ASSERT_TRUE(refreshed(before));
  EXPECT_TRUE(QFileInfo(local("/docs/新文件夹 1")).isDir());
  EXPECT_TRUE(k.dialogs.sheets.at(0)->dismissed);
  EXPECT_EQ(announced, 1);
  // An empty folder path shows nothing.
  k.commands->newFolder("");
  // Still the one sheet of the first call.
  EXPECT_EQ(k.dialogs.log.size(), 1);
}

// The path decides the outcome: a file under /docs is moved to /.recycle, one under /sata/usbdisk
// is removed. The question differs too, so the user is told beforehand whether the file can be
// restored.
TEST_F(FileCommandsDemoDeviceTest, DeleteSendsPrivateFilesToTheRecycleBinAndUsbFilesAwayForGood) {
  demotest::writeFile(local("/docs/keep-me.txt"), "x");
  QDir().mkpath(local("/sata/usbdisk/sda1"));
  demotest::writeFile(local("/sata/usbdisk/sda1/gone.txt"), "y");
  qsizetype before = k.space.files.lists.size();
  k.commands->deleteFiles({at("/docs/keep-me.txt")});
  EXPECT_EQ(k.dialogs.log.last(), "confirm 删除项目: 被删除文件可在回收站中查看或还原，是否删除文件？");
  // The request is asynchronous. The disk is only checked once the reload shows that the flow has
  // ended.
  ASSERT_TRUE(refreshed(before));
  EXPECT_FALSE(QFileInfo::exists(local("/docs/keep-me.txt")));
  EXPECT_TRUE(QFileInfo::exists(local("/.recycle/keep-me.txt")));

  before = k.space.files.lists.size();
  k.commands->deleteFiles({at("/sata/usbdisk/sda1/gone.txt")});
  EXPECT_EQ(k.dialogs.log.last(), "confirm 删除项目: 确认删除这1个文件吗");
  ASSERT_TRUE(refreshed(before));
  EXPECT_FALSE(QFileInfo::exists(local("/sata/usbdisk/sda1/gone.txt")));
  // Absence from the bin is what tells a real removal from a move.
  EXPECT_FALSE(QFileInfo::exists(local("/.recycle/gone.txt")));

  // Cancelled: nothing changes.
  k.dialogs.answer = IDialogs::kCancel;
  k.commands->deleteFiles({at("/docs/readme.txt")});
  // When nothing should happen there is no event to wait for, so the loop runs for a moment to let
  // a wrongly sent request take effect.
  testkit::spin(50);
  EXPECT_TRUE(QFileInfo::exists(local("/docs/readme.txt")));
}

// The fake picker keeps the callbacks it was given, and the test plays the user by calling
// newFolderIn and chosen. Choosing a folder is what starts the move or copy.
TEST_F(FileCommandsDemoDeviceTest, MoveAndCopyGoToTheFolderThePickerConfirms) {
  demotest::writeFile(local("/docs/moving.txt"), "m");
  qsizetype before = k.space.files.lists.size();
  k.commands->moveFiles({at("/docs/moving.txt")});
  // The user first makes a target folder from inside the picker, then picks it.
  k.folderPicker.newFolderIn(at("/photos", "dir"));
  k.dialogs.ok(0, "album");
  // The album folder has to exist on the device before it can be picked as the target, so the test
  // waits for its creation here.
  ASSERT_TRUE(refreshed(before));
  ASSERT_TRUE(QFileInfo(local("/photos/album")).isDir());
  // Creating the folder already caused a reload. With the old count the next wait would succeed at
  // once, before the move is done.
  before = k.space.files.lists.size();
  k.folderPicker.chosen(at("/photos/album", "dir"));
  ASSERT_TRUE(refreshed(before));
  EXPECT_FALSE(QFileInfo::exists(local("/docs/moving.txt")));
  EXPECT_EQ(demotest::readFile(local("/photos/album/moving.txt")), "m");
  // One spinner pair for the move; making the folder adds none.
  EXPECT_EQ(k.feedback.calls(), QStringList({"showSpinner space", "hide"}));

  before = k.space.files.lists.size();
  k.commands->copyFiles({at("/docs/readme.txt")});
  k.folderPicker.chosen(at("/photos", "dir"));
  // Waits for the file and then for the reload, so the checks do not depend on which of the two
  // comes first.
  ASSERT_TRUE(testkit::waitUntil([&] { return QFileInfo::exists(local("/photos/readme.txt")); }, kWaitMs));
  ASSERT_TRUE(refreshed(before));
  EXPECT_EQ(demotest::readFile(local("/photos/readme.txt")), "hello demo\n");
  EXPECT_TRUE(QFileInfo::exists(local("/docs/readme.txt")));
  EXPECT_EQ(k.folderPicker.log, QStringList({"pick move anchored:1", "pick copy anchored:1"}));
}

// The tree holds three files of 5, 3 and 1 bytes on three levels, hence the totals of 3 files and
// 9 bytes. Only the listing and the local folders are real: the hand-off is a recorder, so no file
// content is fetched.
TEST_F(FileCommandsDemoDeviceTest, FolderDownloadWalksTheDeviceTreeAndHandsOverOnce) {
  QDir().mkpath(local("/tree/a/b"));
  demotest::writeFile(local("/tree/top.txt"), "12345");
  demotest::writeFile(local("/tree/a/mid.txt"), "123");
  demotest::writeFile(local("/tree/a/b/deep.txt"), "1");
  k.commands->downloadFiles({at("/tree", "dir")});
  ASSERT_TRUE(testkit::waitUntil([&] { return !k.handOff.folders.isEmpty(); }, kWaitMs));
  // Gives a second hand-over time to arrive, since the wait above ends at the first one.
  testkit::spin(50);
  ASSERT_EQ(k.handOff.folders.size(), 1);
  const DownloadFolderTask &task = k.handOff.folders.first().task;
  EXPECT_EQ(task.totalFileNum, 3);
  EXPECT_EQ(task.totalLength, 9);
  QStringList saved;
  // Cuts off the temporary download folder, which differs on each run. The list is sorted because
  // the order in which listings answer is not fixed.
  for (const DownloadFolderFile &f : task.files) saved << f.savePath.mid(k.downloads().size());
  saved.sort();
  EXPECT_EQ(saved, QStringList({"/tree/a/b/deep.txt", "/tree/a/mid.txt", "/tree/top.txt"}));
  // The walk itself creates the local folders, before any file is downloaded.
  EXPECT_TRUE(QFileInfo(k.downloads() + "/tree/a/b").isDir());
}

}  // namespace

namespace {

// Reads the file at the moment it is opened, so a test can tell whether the copy was already
// complete then and not merely later. Returning true counts as a successful open.
class RecordingOpener : public IFileOpener {
 public:
  bool openLocalFile(const QString &path) override {
    opened << path;
    contents << demotest::readFile(path);
    return true;
  }
  QStringList opened;
  QList<QByteArray> contents;
};

// Adds a LocalCopyOpener over the real device to the signed-in fixture. It copies a device file
// into folder(), passes the copy to m_opener, and sends failure messages to m_reports.
class LocalCopyOpenerDemoTest : public FileCommandsDemoDeviceTest {
 protected:
  QString folder() const { return k.dir.path() + "/open"; }
  RecordingOpener m_opener;
  QStringList m_reports;
  // The opener holds raw pointers to fixture members and a callback that captures this, so it must
  // not outlive the fixture. Each test keeps it in a local variable.
  std::unique_ptr<LocalCopyOpener> opener() {
    return std::make_unique<LocalCopyOpener>(
        m_device.get(), &m_opener, [this](const QString &text) { m_reports << text; }, folder());
  }
};

TEST_F(LocalCopyOpenerDemoTest, OpensOnlyACompleteCopy) {
  auto copies = opener();
  LocalCopyViewers viewers(copies.get());
  viewers.openDocument(at("/docs/readme.txt"));
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_opener.opened.isEmpty(); }, kWaitMs));
  EXPECT_EQ(m_opener.opened, QStringList({folder() + "/readme.txt"}));
  EXPECT_EQ(m_opener.contents.first(), "hello demo\n");

  // A file the device no longer has: reported, never opened.
  viewers.openDocument(at("/docs/missing.txt"));
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_reports.isEmpty(); }, kWaitMs));
  // Exactly one report also shows that the successful open before it reported nothing.
  EXPECT_EQ(m_reports, QStringList({"打开失败：文件未能取到本机，请下载该文件后再打开。"}));
  EXPECT_FALSE(QFileInfo::exists(folder() + "/missing.txt"));
  EXPECT_EQ(m_opener.opened.size(), 1);
}

// The device stalls after 1000 of the 262144 bytes and is then stopped, which leaves a transfer
// that began but cannot finish.
TEST_F(LocalCopyOpenerDemoTest, ACutDownloadIsNeverOpened) {
  demotest::writeFile(local("/docs/big.bin"), QByteArray(256 * 1024, 'b'));
  demo::DemoFault fault;
  fault.stallAfterBytes = 1000;
  m_h.device().setFault(QStringLiteral("/drvapi/file/download"), fault);
  auto copies = opener();
  copies->open(at("/docs/big.bin", "bin"));
  // Stopping before the stall could refuse the request outright, and the test would no longer
  // cover a copy cut in the middle.
  ASSERT_TRUE(testkit::waitUntil([&] { return m_h.device().stalledCount() == 1; }, kWaitMs));
  m_h.device().stop();
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_reports.isEmpty(); }, kWaitMs));
  EXPECT_TRUE(m_opener.opened.isEmpty());
  // No partial file may stay under the final name, where it would look like a finished copy.
  EXPECT_FALSE(QFileInfo::exists(folder() + "/big.bin"));
}

TEST(LocalCopyOpenerTest, UnsafeNamesAreRefusedAndMediaGoesToTheMediaViewers) {
  commandfakes::FakeCommandDevice device;
  RecordingOpener files;
  QStringList reports;
  QTemporaryDir dir;
  LocalCopyOpener copies(
      &device, &files, [&](const QString &t) { reports << t; }, dir.path());
  auto dots = std::make_shared<FileAttributeInfo>();
  dots->fileName = "..";
  dots->fullName = "/x/..";
  copies.open(dots);
  // Refused before any request: joined to the copy folder, ".." would name its parent.
  EXPECT_TRUE(device.calls.isEmpty());
  EXPECT_EQ(reports, QStringList({"打开失败：文件未能取到本机，请下载该文件后再打开。"}));

  commandfakes::RecordingViewers media;
  LocalCopyViewers withMedia(&copies, &media);
  // With media viewers given, the player call is passed on unchanged and nothing is copied.
  withMedia.openPlayer({entry("/m", "a.mp4", "video")}, 0, false);
  EXPECT_EQ(media.log, QStringList({"player 0 [/m/a.mp4] audio:0"}));
  LocalCopyViewers without(&copies);
  // Without media viewers the picture at the given index is copied and opened like a document.
  // Index 1 picks q.jpg, and p.jpg is not requested.
  without.openPictures({entry("/m", "p.jpg", "pic"), entry("/m", "q.jpg", "pic")}, 1);
  EXPECT_EQ(device.requests(), QStringList({"copyToLocal /m/q.jpg " + dir.path() + "/q.jpg"}));
  // A failed copy is not opened.
  device.calls.at(0).done(false, QString());
  EXPECT_TRUE(files.opened.isEmpty());
  // An empty list has no entry at index 0, so the request count stays at 1.
  without.openPictures({}, 0);
  EXPECT_EQ(device.calls.size(), 1);
}

// What the user reads says what failed, and never to open the file with a
// local program, which is what failed: the way left is downloading it.
TEST(LocalCopyOpenerTest, AFailureSaysWhatFailedAndToDownloadTheFile) {
  class RefusingOpener : public IFileOpener {
   public:
    bool openLocalFile(const QString &) override { return false; }
  };
  struct Case {
    bool copied;
    const char *report;
  };
  // The first case fails at the copy, so the opener is not reached. In the second the copy
  // succeeds and RefusingOpener returns false. Each stage has its own message.
  for (const Case &c : {Case{false, "打开失败：文件未能取到本机，请下载该文件后再打开。"},
                        Case{true, "打开失败：本机没有能打开此类文件的应用，请下载该文件后另行查看。"}}) {
    commandfakes::FakeCommandDevice device;
    RefusingOpener files;
    QStringList reports;
    QTemporaryDir dir;
    LocalCopyOpener copies(
        &device, &files, [&](const QString &t) { reports << t; }, dir.path());
    copies.open(entry("/docs", "readme.txt", "txt"));
    ASSERT_EQ(device.calls.size(), 1);
    device.calls.at(0).done(c.copied, QString());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(), QString::fromUtf8(c.report));
    EXPECT_FALSE(reports.first().contains(QStringLiteral("本地应用打开")))
        << "opening locally is what failed";
    EXPECT_TRUE(reports.first().contains(QStringLiteral("下载"))) << reports.first().toStdString();
  }
}

}  // namespace
