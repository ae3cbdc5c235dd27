// The download command: files at once, folders walked on the device and
// handed over exactly once, unsafe names refused, safe-box routing by path.
#include "CommandTestKit.h"

#include <QFileInfo>

namespace {

using commandfakes::FakeCommandDevice;

// Plays the device by hand: each size or listing request is kept until the test answers it, so a
// test decides the order of answers and can look at the state between two of them.
class FileCommandsDownloadTest : public ::testing::Test {
 protected:
  CommandKit k;

  // The index counts size requests in the order they were made over the whole test, and a failed
  // one keeps its place.
  void answerSize(qsizetype i, qint64 size, qint64 files) {
    k.device.sizes.at(i).done(FolderSize{size, files}, "请求成功");
  }
  // Finds the request by path, since sub-folder listings are open together. Answering one makes
  // the walk ask for the folders in it, so a parent must be answered before its children can be
  // found. The assertion ends only this helper, not the calling test.
  void answerListing(const QString &path, FileRecords rows) {
    const qsizetype i = k.device.listingOf(path);
    ASSERT_GE(i, 0) << path.toStdString();
    k.device.listings.at(i).done(std::move(rows), "获取文件列表成功");
  }
};

// Each file is its own hand-over, but the selection gets a single toast. The local path is written
// into the entries passed in, which is why a and b can be checked afterwards.
TEST_F(FileCommandsDownloadTest, FilesAreHandedOverOneByOneWithTheirLocalPathAndOneToast) {
  const auto a = entry("/home/u", "a.txt");
  const auto b = entry("/home/u", "b.jpg", "pic");
  k.commands->downloadFiles({a, b});
  ASSERT_EQ(k.handOff.downloads.size(), 2);
  EXPECT_EQ(k.handOff.log, QStringList({"download normal /home/u/a.txt", "download normal /home/u/b.jpg"}));
  EXPECT_EQ(*a->savePath, k.downloads() + "/a.txt");
  EXPECT_EQ(*b->savePath, k.downloads() + "/b.jpg");
  EXPECT_EQ(k.toasts(), QStringList({"showToast 已加入下载队列"}));
}

// Only a path whose first component is exactly .SafeBox counts. The second entry has it deeper
// down and the third merely starts with the same letters, so both go to the normal queue.
TEST_F(FileCommandsDownloadTest, SafeBoxEntriesGoToTheSafeBoxQueueByTheirOwnPath) {
  // The screen does not matter: the entry's own path decides.
  k.commands->downloadFiles(
      {entry("/.SafeBox/u", "s.txt"), entry("/home/u/.SafeBox", "t.txt"), entry("/.SafeBoxes", "x.txt")});
  EXPECT_EQ(k.handOff.log,
            QStringList({"download safebox /.SafeBox/u/s.txt", "download normal /home/u/.SafeBox/t.txt",
                         "download normal /.SafeBoxes/x.txt"}));
}

// The limit is inclusive and applies to the whole selection: with 501 entries none is queued,
// rather than the first 500.
TEST_F(FileCommandsDownloadTest, FiveHundredPassAndFiveHundredOneShowTheLimitSheet) {
  k.commands->downloadFiles(spacefakes::records("/home/u", 501));
  EXPECT_TRUE(k.handOff.log.isEmpty());
  EXPECT_EQ(k.dialogs.log, QStringList({"confirm 提示: 最多不能超过500个文件或目录？"}));
  k.commands->downloadFiles(spacefakes::records("/home/u", 500));
  EXPECT_EQ(k.handOff.downloads.size(), 500);
  EXPECT_EQ(k.dialogs.log.size(), 1);
}

TEST_F(FileCommandsDownloadTest, TraversalNamesAreRefusedAndReported) {
  // Covers the names as typed and after percent-decoding: "%2e%2e" is ".." and "a%2fb" is "a/b".
  // U+202E turns the reading direction, so "photo", that mark and "gnp.exe" display as
  // "photoexe.png". QStringLiteral keeps the text after the NUL, where conversion from a plain C
  // string would stop.
  const QStringList bad = {"..", ".", "", "a/b", "a\\b", QStringLiteral("nul\u0000x"), "line\nbreak",
                           "%2e%2e", "%2E%2e", "a%2fb", "a%5cb", "%00",
                           // Names another user chose that read as something else.
                           QStringLiteral("photo\u202Egnp.exe"), QStringLiteral("a\u2067b"), "%E2%80%AEx"};
  FileRecords files;
  for (const QString &name : bad) files << entry("/home/u", name);
  files << entry("/home/u", "fine%20name.txt");  // decodes to a harmless name: kept as typed
  k.commands->downloadFiles(files);
  ASSERT_EQ(k.handOff.downloads.size(), 1);
  EXPECT_EQ(*k.handOff.downloads.first().files.first()->savePath, k.downloads() + "/fine%20name.txt");
  // All refused names share one toast carrying their number, shown before the one for the file
  // that was queued.
  EXPECT_EQ(k.toasts(),
            QStringList({QStringLiteral("showToast 已跳过%1个名称不安全的文件或文件夹").arg(bad.size()),
                         "showToast 已加入下载队列"}));
  // Nothing was created outside the download folder.
  EXPECT_FALSE(QFileInfo::exists(k.dir.path() + "/b"));
}

TEST_F(FileCommandsDownloadTest, NothingQueuedShowsNoQueuedToast) {
  k.commands->downloadFiles({});
  EXPECT_TRUE(k.toasts().isEmpty());
}

// The walk counts open listings and hands over when the last one has answered. After Top, a and b
// are open; a adds deep, b adds empty, and only the answer for empty leaves none.
TEST_F(FileCommandsDownloadTest, NestedFolderAnsweringOutOfOrderIsHandedOverOnceWithExactPaths) {
  const auto top = entry("/home/u", "Top", "dir");
  k.commands->downloadFiles({top});
  // The local folder is there before the device has answered anything.
  EXPECT_TRUE(QFileInfo(k.downloads() + "/Top").isDir());
  ASSERT_EQ(k.device.sizes.size(), 1);
  // Deliberately wrong figures: the task below carries 4 files and 15 bytes, so its totals come
  // from the files collected, not from this answer.
  answerSize(0, 999, 5);
  answerListing("/home/u/Top", {entry("/home/u/Top", "a", "dir"), entry("/home/u/Top", "b", "dir"),
                                entry("/home/u/Top", "root.txt", "txt", 1)});
  // Sub-folder listings are in flight together; the deepest answers first.
  answerListing("/home/u/Top/a",
                {entry("/home/u/Top/a", "deep", "dir"), entry("/home/u/Top/a", "a1.txt", "txt", 2)});
  answerListing("/home/u/Top/a/deep", {entry("/home/u/Top/a/deep", "d1.bin", "bin", 4)});
  EXPECT_TRUE(k.handOff.folders.isEmpty()) << "handed over before every listing answered";
  answerListing("/home/u/Top/b",
                {entry("/home/u/Top/b", "b1.txt", "txt", 8), entry("/home/u/Top/b", "empty", "dir")});
  EXPECT_TRUE(k.handOff.folders.isEmpty());
  answerListing("/home/u/Top/b/empty", {});
  ASSERT_EQ(k.handOff.folders.size(), 1);
  const DownloadFolderTask &task = k.handOff.folders.first().task;
  EXPECT_FALSE(k.handOff.folders.first().safeBox);
  EXPECT_EQ(task.taskName, "Top");
  EXPECT_EQ(task.savePath, k.downloads() + "/Top");
  EXPECT_EQ(task.devmac, k.device.mac);
  EXPECT_EQ(task.totalFileNum, 4);
  EXPECT_EQ(task.totalLength, 1 + 2 + 4 + 8);
  QStringList saved;
  for (const DownloadFolderFile &f : task.files) {
    // The local path is kept both in the task and in the entry, and the two must agree.
    EXPECT_EQ(*f.fileInfo->savePath, f.savePath);
    saved << f.savePath.mid(k.downloads().size());
  }
  saved.sort();
  EXPECT_EQ(saved, QStringList({"/Top/a/a1.txt", "/Top/a/deep/d1.bin", "/Top/b/b1.txt", "/Top/root.txt"}));
  // A folder without files adds nothing to the task but is still created locally.
  EXPECT_TRUE(QFileInfo(k.downloads() + "/Top/b/empty").isDir());
  EXPECT_EQ(k.toasts(), QStringList({"showToast 已加入下载队列"}));
  // A late duplicate answer changes nothing.
  answerListing("/home/u/Top/b/empty", {entry("/home/u/Top/b/empty", "late.txt")});
  EXPECT_EQ(k.handOff.folders.size(), 1);
  EXPECT_EQ(k.handOff.folders.first().task.files.size(), 4);
}

// Three of the four rows are refused, so the totals count one file even though the size answer
// said 3. The folder's own path also sends the whole task to the safe box.
TEST_F(FileCommandsDownloadTest, UnsafeNamesInsideAFolderAreSkippedAndReported) {
  k.commands->downloadFiles({entry("/.SafeBox/u", "Box", "dir")});
  answerSize(0, 10, 3);
  answerListing("/.SafeBox/u/Box",
                {entry("/.SafeBox/u/Box", "..", "dir"), entry("/.SafeBox/u/Box", "../../evil"),
                 entry("/.SafeBox/u/Box", "%2e%2e", "dir"), entry("/.SafeBox/u/Box", "ok.txt")});
  EXPECT_EQ(k.device.listings.size(), 1) << "an unsafe folder is never listed";
  ASSERT_EQ(k.handOff.folders.size(), 1);
  EXPECT_TRUE(k.handOff.folders.first().safeBox);
  EXPECT_EQ(k.handOff.folders.first().task.files.size(), 1);
  EXPECT_EQ(k.handOff.folders.first().task.totalFileNum, 1);
  EXPECT_EQ(k.toasts(),
            QStringList({"showToast 已跳过3个名称不安全的文件或文件夹", "showToast 已加入下载队列"}));
}

// Three downloads in one test, so the size requests are answered by index 0, 1 and 2.
TEST_F(FileCommandsDownloadTest, FailuresAreReportedAndEmptyFoldersNeverHandedOver) {
  // The size request fails: nothing queued, the message shown.
  k.commands->downloadFiles({entry("/home/u", "Gone", "dir")});
  k.device.sizes.at(0).done(std::nullopt, "-40004");
  // The folder is listed only after its size has been answered, so a failed size request ends the
  // download here.
  EXPECT_TRUE(k.device.listings.isEmpty());
  // An empty folder: the local folder exists, nothing is queued or announced.
  k.commands->downloadFiles({entry("/home/u", "Empty", "dir")});
  answerSize(1, 0, 0);
  answerListing("/home/u/Empty", {});
  EXPECT_TRUE(QFileInfo(k.downloads() + "/Empty").isDir());
  // A failing sub-folder listing: what was collected is handed over, the failure shown.
  k.commands->downloadFiles({entry("/home/u", "Part", "dir")});
  answerSize(2, 3, 2);
  answerListing("/home/u/Part",
                {entry("/home/u/Part", "sub", "dir"), entry("/home/u/Part", "x.txt", "txt", 3)});
  k.device.listings.at(k.device.listingOf("/home/u/Part/sub"))
      .done(std::nullopt, "获取文件列表失败,超时(-1001)");
  ASSERT_EQ(k.handOff.folders.size(), 1);
  EXPECT_EQ(k.handOff.folders.first().task.taskName, "Part");
  EXPECT_EQ(k.handOff.folders.first().task.totalFileNum, 1);
  EXPECT_EQ(k.handOff.folders.first().task.totalLength, 3);
  // The empty folder adds no toast. The partial one adds two, the failure first and then the
  // queued message for x.txt.
  EXPECT_EQ(k.toasts(), QStringList({"showToast -40004", "showToast 获取文件列表失败,超时(-1001)",
                                     "showToast 已加入下载队列"}));
}

// The walk must own what it needs, because its answers arrive after FileCommands is gone. The
// files still reach the queue, but there is no longer a screen to show a toast on.
TEST_F(FileCommandsDownloadTest, AWalkOutlivingItsCommandsStillHandsOverSilently) {
  k.commands->downloadFiles({entry("/home/u", "Late", "dir")});
  k.commands.reset();
  answerSize(0, 1, 1);
  answerListing("/home/u/Late", {entry("/home/u/Late", "f.txt", "txt", 1)});
  EXPECT_EQ(k.handOff.folders.size(), 1);
  EXPECT_TRUE(k.toasts().isEmpty());
}

TEST_F(FileCommandsDownloadTest, SettingThatIsNotAnAbsolutePathFallsBackToTheDownloadRootPlusName) {
  // Overrides the absolute path the kit's constructor stored. It must come before the download,
  // which reads the setting to build the save path.
  DRVUserDefault::setDownloadPathSetting(QStringLiteral("relative/place"));
  const auto a = entry("/home/u", "a.txt");
  k.commands->downloadFiles({a});
  EXPECT_EQ(*a->savePath, DRVGlobalInfo::getDownloadPath() + "/a.txt");
}

}  // namespace
