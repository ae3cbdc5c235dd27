// The upload command: the picker, the limit, the preparation off the main
// thread, the layout and total length of a picked folder, links and
// unreadable entries skipped and reported.
#include "CommandTestKit.h"
#include "ui/model/commands/UploadPreparation.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

namespace {

// Parent folders are made first because QFile::open does not create them. The content is exactly
// size bytes of 'x', so the sizes passed here can be compared with the lengths the upload reports.
// ASSERT_TRUE needs a void function and returns only from this helper, so after a failed open the
// calling test still runs on.
void write(const QString &path, qint64 size) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(size, 'x'));
}

// The kit starts in /home/u/Photos, which is why the tests that use pick() expect save paths and
// mkdir requests below that folder.
class FileCommandsUploadTest : public ::testing::Test {
 protected:
  CommandKit k{"/home/u/Photos"};
  // Picked items live under local/ in the kit's own directory, which leaves room beside it for
  // things outside the picked folder.
  QString local(const QString &rel) { return k.dir.path() + "/local/" + rel; }

  // Picks the paths and runs the preparation and the hand-over.
  void pick(const QStringList &paths) {
    // The picker only stores its callback, so the test decides when and with what the user
    // answers. Exactly one pending callback shows that one call opens one picker.
    k.commands->uploadFiles(k.space.vm->currentPath());
    ASSERT_EQ(k.filePicker.pending.size(), 1);
    k.filePicker.pending.takeFirst()(paths);
    // The order matters: the background step prepares the records, and the main step then hands
    // them over and shows the toasts.
    k.executor.runBackground();
    k.executor.runMain();
  }
};

TEST_F(FileCommandsUploadTest, OnePickedFileBecomesOneRecordForTheCurrentFolder) {
  write(local("one.jpg"), 1234);
  pick({local("one.jpg")});
  ASSERT_EQ(k.handOff.uploads.size(), 1);
  const FileAttributeInfoPtr record = k.handOff.uploads.first().files.first();
  EXPECT_FALSE(k.handOff.uploads.first().safeBox);
  EXPECT_EQ(*record->fileName, "one.jpg");
  // The full name is the file URL as text, not the plain local path.
  EXPECT_EQ(*record->fullName, QUrl::fromLocalFile(local("one.jpg")).toString());
  EXPECT_EQ(*record->fileType, "coordinate");
  EXPECT_EQ(*record->savePath, "/home/u/Photos");
  EXPECT_EQ(record->fileLength, 1234);
  EXPECT_EQ(k.toasts(), QStringList({"showToast 已加入上传队列"}));
}

TEST_F(FileCommandsUploadTest, PickedFolderGivesOneTaskWithMirroredDeviceFoldersAndExactTotal) {
  write(local("Pics/x.jpg"), 100);
  write(local("Pics/a/b.jpg"), 250);
  write(local("Pics/a/deeper/.hidden"), 7);
  QDir().mkpath(local("Pics/emptysub"));
  pick({local("Pics")});
  ASSERT_EQ(k.handOff.uploadFolders.size(), 1);
  const UploadFolderTask &task = k.handOff.uploadFolders.first().task;
  EXPECT_EQ(task.taskName, "Pics");
  EXPECT_EQ(task.savePath, "/home/u/Photos/Pics");
  EXPECT_EQ(task.devmac, k.device.mac);
  // 100 + 250 + 7 = 357, so the hidden file counts, and the empty sub-folder adds neither bytes
  // nor a row.
  EXPECT_EQ(task.totalLength, 357);
  QStringList layout;
  for (const UploadFolderFile &f : task.files) {
    // The save path is held twice, in the task row and in its record, and both must name the same
    // device folder.
    EXPECT_EQ(*f.record->savePath, f.savePath);
    EXPECT_EQ(*f.record->fileType, "coordinate");
    EXPECT_GT(f.currentTime, 0);
    layout << f.savePath + " " + *f.record->fileName;
  }
  // Sorting makes the comparison independent of the order in which the folder is walked.
  layout.sort();
  EXPECT_EQ(layout, QStringList({"/home/u/Photos/Pics x.jpg", "/home/u/Photos/Pics/a b.jpg",
                                 "/home/u/Photos/Pics/a/deeper .hidden"}));
  // The picked folder itself is created on the device; sub-folders are not.
  EXPECT_EQ(k.device.requests(), QStringList({"mkdir /home/u/Photos Pics"}));
}

TEST_F(FileCommandsUploadTest, EmptyFolderStillBecomesATaskAndIsCreated) {
  QDir().mkpath(local("Nothing"));
  pick({local("Nothing")});
  ASSERT_EQ(k.handOff.uploadFolders.size(), 1);
  // With no file to carry a save path, the mkdir request below is the only thing that makes the
  // folder appear on the device.
  EXPECT_TRUE(k.handOff.uploadFolders.first().task.files.isEmpty());
  EXPECT_EQ(k.handOff.uploadFolders.first().task.totalLength, 0);
  EXPECT_EQ(k.device.requests(), QStringList({"mkdir /home/u/Photos Nothing"}));
}

TEST_F(FileCommandsUploadTest, LinkLoopsAndUnreadableEntriesAreSkippedAndReported) {
  write(local("Tree/keep.txt"), 5);
  // These 9 bytes can only be reached through the link made below. If links were followed, the
  // total would be 14 and not 5.
  write(k.dir.path() + "/outside/secret.txt", 9);
  QDir().mkpath(local("Tree/sub"));
  ASSERT_TRUE(QFile::link(local("Tree"), local("Tree/sub/loop")));            // a loop
  ASSERT_TRUE(QFile::link(k.dir.path() + "/outside", local("Tree/escape")));  // out of the folder
  ASSERT_TRUE(QFile::link(local("Tree/missing"), local("Tree/dangling")));    // leads nowhere
  // Opening a FIFO for reading waits for a writer, and none exists here, so an attempt to read
  // this entry would hang the run.
  ASSERT_EQ(mkfifo(local("Tree/pipe").toLocal8Bit().constData(), 0600), 0);   // never read
  pick({local("Tree")});
  ASSERT_EQ(k.handOff.uploadFolders.size(), 1);
  const UploadFolderTask &task = k.handOff.uploadFolders.first().task;
  ASSERT_EQ(task.files.size(), 1);
  EXPECT_EQ(*task.files.first().record->fileName, "keep.txt");
  EXPECT_EQ(task.totalLength, 5);
  // The four skipped entries are the loop, the link out of the folder, the dangling link and the
  // pipe. They are counted in one message after the normal success toast.
  EXPECT_EQ(k.toasts(), QStringList({"showToast 已加入上传队列", "showToast 已跳过4个链接或无法读取的文件"}));
}

TEST_F(FileCommandsUploadTest, LimitCancelMissingPathsAndSafeBoxRouting) {
  // Cancelled: nothing at all.
  k.commands->uploadFiles("/home/u");
  // A cancelled picker answers through the same callback with an empty list.
  k.filePicker.pending.takeFirst()({});
  EXPECT_TRUE(k.toasts().isEmpty());
  // 501 items: the limit sheet, nothing prepared.
  QStringList many;
  // 501 is one past the limit of 500. None of these paths exist, which does not matter because the
  // count is checked before any of them is looked at.
  for (int i = 0; i < 501; ++i) many << local(QString::number(i));
  k.commands->uploadFiles("/home/u");
  k.filePicker.pending.takeFirst()(many);
  EXPECT_EQ(k.dialogs.log, QStringList({"confirm 提示: 最多不能超过500个文件或目录？"}));
  // Zero jobs run, so the refusal comes before the preparation is even queued.
  EXPECT_EQ(k.executor.runBackground(), 0);
  // A path gone before its preparation: skipped without a word; the safe box
  // is decided by the folder the upload was started for.
  write(local("s.txt"), 3);
  k.commands->uploadFiles("/.SafeBox/u");
  k.filePicker.pending.takeFirst()({local("gone.txt"), local("s.txt")});
  k.space.vm->setCurrentPath("/home/u");  // the user moves on meanwhile
  k.executor.runBackground();
  k.executor.runMain();
  // Comparing the whole log proves that gone.txt produced no hand-over of its own and that s.txt
  // still went through as a safe box upload.
  EXPECT_EQ(k.handOff.log, QStringList({"upload safebox " + QUrl::fromLocalFile(local("s.txt")).toString()}));
  EXPECT_EQ(*k.handOff.uploads.first().files.first()->savePath, "/.SafeBox/u");
}

TEST(UploadPreparationTest, DeviceFoldersJoinWithoutDoubledSlashes) {
  // Plain joining with a slash would give "//Pics/a" here, and "/home/u//Pics" for the next case.
  EXPECT_EQ(UploadPreparation::joinDevicePath("/", "Pics/a"), "/Pics/a");
  EXPECT_EQ(UploadPreparation::joinDevicePath("/home/u/", "Pics"), "/home/u/Pics");
  EXPECT_EQ(UploadPreparation::joinDevicePath("/home/u", "Pics"), "/home/u/Pics");
  // An empty relative part gives the base folder back without a trailing slash.
  EXPECT_EQ(UploadPreparation::joinDevicePath("/home/u", ""), "/home/u");
}

}  // namespace
