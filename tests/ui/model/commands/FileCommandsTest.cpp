// Open by type through the viewers, the large-file question, and new folder,
// delete (recycle-bin rule), move and copy through the kit's dialogs with the
// space as their screen.
#include "CommandTestKit.h"
#include "utils/FileUtils.h"

namespace {

// Everything around FileCommands is a fake here. Requests are recorded and stay open until the
// test answers them, the oldest first, so the tests check both what is sent and how each reply
// reaches the screen.
class FileCommandsTest : public ::testing::Test {
 protected:
  CommandKit k;
};

// The opened entry selects which neighbours go along. Audio and video share one play list, so
// b.mp3 is at index 1 behind a.mp4, and audio:1 reflects the opened file. The picture list holds
// only p.png, and the document goes alone.
TEST_F(FileCommandsTest, OpenUsesTheListingForPlayListsAndPictures) {
  // The listing has to be loaded first, because play lists and pictures are drawn from it.
  k.space.vm->reloadCurrentPage();
  k.space.answer({entry("/home/u", "a.mp4", "video"), entry("/home/u", "n.txt"),
                  entry("/home/u", "b.mp3", "audio"), entry("/home/u", "p.png", "pic")},
                 0, 1);
  k.commands->openFile(entry("/home/u", "b.mp3", "audio"));
  k.commands->openFile(entry("/home/u", "p.png", "pic"));
  k.commands->openFile(entry("/home/u", "n.txt"));
  EXPECT_EQ(k.viewers.log, QStringList({"player 1 [/home/u/a.mp4,/home/u/b.mp3] audio:1",
                                        "pictures 0 [/home/u/p.png]", "document /home/u/n.txt"}));
}

// 20971520 bytes is 20 × 1024 × 1024, a size that already triggers the question. Cancel does
// nothing. OK queues a download and still opens nothing, as the file is not on this machine yet.
TEST_F(FileCommandsTest, LargeFileAsksAndDownloadsOnOkWithoutOpening) {
  k.dialogs.answer = IDialogs::kCancel;
  k.commands->openFile(entry("/home/u", "big.iso", "bin", 20971520));
  EXPECT_TRUE(k.handOff.log.isEmpty());
  k.dialogs.answer = IDialogs::kOk;
  k.commands->openFile(entry("/home/u", "big.iso", "bin", 20971520));
  EXPECT_EQ(k.dialogs.log, QStringList(2, "confirm 提示: 文件太大，是否下载后打开？"));
  EXPECT_EQ(k.handOff.log, QStringList({"download normal /home/u/big.iso"}));
  EXPECT_TRUE(k.viewers.log.isEmpty());
  EXPECT_EQ(k.toasts(), QStringList({"showToast 已加入下载队列"}));
}

TEST_F(FileCommandsTest, DeleteFollowsTheRecycleBinRuleOfEachEntry) {
  // The display path of the private space begins with "我的空间", the public
  // space's with "公共空间"; a USB disk deletes for good.
  const QString privateFile = QStringLiteral("/home/u/a.txt");
  const QString usbFile = QStringLiteral("/sata/usbdisk/sda1/b.txt");
  // Checks the display path first, since the recycle-bin rule rests on it. Should that text
  // change, the test stops here rather than at a less telling failure below.
  ASSERT_TRUE(FileUtils::getTextWith(privateFile, false).startsWith(QStringLiteral("我的空间")))
      << FileUtils::getTextWith(privateFile, false).toStdString();
  EXPECT_TRUE(FileCommands::usesRecycleBin(*entry("/home/u", "a.txt")));
  EXPECT_FALSE(FileCommands::usesRecycleBin(*entry("/sata/usbdisk/sda1", "b.txt")));

  k.commands->deleteFiles({entry("/home/u", "a.txt")});
  k.commands->deleteFiles({entry("/sata/usbdisk/sda1", "b.txt")});
  k.commands->deleteFiles({});
  // A selection spanning places (favourites, search): one request per kind.
  k.commands->deleteFiles({entry("/home/u", "a.txt"), entry("/sata/usbdisk/sda1", "b.txt")});
  const QString toBin = "confirm 删除项目: 被删除文件可在回收站中查看或还原，是否删除文件？";
  const QString forGood = "confirm 删除项目: 确认删除这1个文件吗";
  // Four calls give five questions: one each for the private file, the USB file and the empty
  // selection, and two for the mixed selection, which is split by kind.
  EXPECT_EQ(k.dialogs.log, QStringList({toBin, forGood, toBin, toBin, forGood}));
  // Nothing selected: the question, and nothing sent on OK.
  EXPECT_EQ(k.requests.calls,
            QStringList({"delete " + privateFile + " clean:0", "delete " + usbFile + " clean:1",
                         "delete " + privateFile + " clean:0", "delete " + usbFile + " clean:1"}));
  // A failed delete shows the reply on the space and still reloads it.
  const qsizetype lists = k.space.files.lists.size();
  k.requests.answer(false, "删除失败");
  // Four deletes were sent but only the first has been answered, hence four spinners and one hide.
  EXPECT_EQ(k.feedback.calls(), QStringList({"showSpinner space", "showSpinner space", "showSpinner space",
                                             "showSpinner space", "hide", "makeToast space 删除失败"}));
  // Unlike a failed move, a failed delete reloads the folder.
  EXPECT_EQ(k.space.files.lists.size(), lists + 1);
}

// Something already in the bin cannot be recycled again, so deleting it is final.
TEST_F(FileCommandsTest, RecycledEntriesGoForGoodAndTheBinsCommandsAskFirst) {
  for (const char *folder :
       {"/.recycle", "/.recycle/old", "public/.recycle/", "/sata/download/.recycle/.samba"})
    EXPECT_FALSE(FileCommands::usesRecycleBin(*entry(folder, "a.txt"))) << folder;
  // The folder name must match as a whole component: .recycled is an ordinary folder.
  EXPECT_TRUE(FileCommands::usesRecycleBin(*entry("/home/u/.recycled", "a.txt")));
  k.commands->deleteFiles({entry("/.recycle", "a.txt")});
  k.commands->restoreRecycleFiles({entry("/.recycle", "a.txt"), entry("/.recycle", "b.txt")});
  // An empty selection asks nothing here, unlike deleteFiles, so the four calls leave three
  // questions.
  k.commands->restoreRecycleFiles({});
  k.commands->cleanRecycle();
  EXPECT_EQ(k.dialogs.log,
            QStringList({"confirm 删除项目: 确认删除这1个文件吗", "confirm 还原文件: 是否恢复这2个文件？",
                         "confirm 提示: 是否确定清空回收站"}));
}

// Nothing is sent until the picker reports a folder. Each request then carries the entries given
// when its command was called, so the later copy does not disturb the move.
TEST_F(FileCommandsTest, MoveAndCopyCaptureTheSelectionAndUseThePickedFolder) {
  k.commands->moveFiles({entry("/home/u", "a.txt")});
  ASSERT_TRUE(k.folderPicker.chosen);
  k.folderPicker.chosen(entry("/home/u", "Target", "dir"));
  k.folderPicker.newFolderIn(entry("/home/u/Target", "Inner", "dir"));
  k.commands->copyFiles({entry("/home/u", "b.txt"), entry("/home/u", "c.txt")});
  k.folderPicker.chosen(entry("/home/u", "Other", "dir"));
  EXPECT_EQ(k.folderPicker.log, QStringList({"pick move anchored:1", "pick copy anchored:1"}));
  EXPECT_EQ(k.requests.calls, QStringList({"move /home/u/a.txt to /home/u/Target",
                                           "copy /home/u/b.txt,/home/u/c.txt to /home/u/Other"}));
  EXPECT_EQ(k.dialogs.log, QStringList({"input 新建文件夹: 请输入文件夹名："}));
  // The sheet was opened from the move's picker and is answered only now, so its request comes
  // third. It still uses the folder it was opened for, with a slash added at the end.
  k.dialogs.ok(0, "Deeper");
  EXPECT_EQ(k.requests.calls.last(), "mkdir /home/u/Target/Inner/ [Deeper]");
  // The flows reach the screen: its spinner, toast and reload.
  k.requests.answer(false, "移动文件失败");
  EXPECT_EQ(k.space.files.lists.size(), 0) << "a failed move does not reload";
  // Answers the copy, the second request sent.
  k.requests.answer(true, "复制文件成功");
  EXPECT_EQ(k.space.files.lists.size(), 1) << "refresh re-reads the folder";
  // The spinner and toast belong to the move. The copy shows no spinner and, when it succeeds, no
  // toast.
  EXPECT_EQ(k.feedback.calls(), QStringList({"showSpinner space", "hide", "makeToast space 移动文件失败"}));
}

// The same sheet takes three attempts: a bad name, a refused request and a success. Only the last
// one closes it, reloads the space and announces the change.
TEST_F(FileCommandsTest, NewFolderAndHandedOnCommands) {
  int announced = 0;
  QObject::connect(&k.events, &AppEvents::refreshFileList, [&announced] { ++announced; });
  k.commands->newFolder("/home/u");
  EXPECT_EQ(k.dialogs.log, QStringList({"input 新建文件夹: 请输入文件夹名："}));
  // A refused name and a refused request are told on the sheet, which stays.
  k.dialogs.ok(0, "a:b");
  k.dialogs.ok(0, "docs");
  k.requests.answer(false, "新建目录失败");
  EXPECT_FALSE(k.dialogs.sheets.at(0)->dismissed);
  EXPECT_EQ(k.feedback.calls(),
            QStringList({"makeToast sheet 禁止包含特殊字符", "makeToast sheet 新建目录失败"}));
  k.dialogs.ok(0, "docs");
  k.requests.answer(true, "新建目录成功");
  // OK was pressed three times but two requests went out: "a:b" was turned down before reaching
  // the device.
  EXPECT_EQ(k.requests.calls, QStringList(2, "mkdir /home/u/ [docs]"));
  EXPECT_TRUE(k.dialogs.sheets.at(0)->dismissed);
  EXPECT_EQ(k.space.files.lists.size(), 1);
  EXPECT_EQ(announced, 1);
  k.commands->newFolder("");
  EXPECT_EQ(k.dialogs.log.size(), 1) << "no folder, no sheet";
  const auto f = entry("/home/u", "a.txt");
  k.commands->showRenameDialog(f);
  k.commands->showAttributes(f);
  k.commands->showShareWindow({f});
  // FileCommands passes these three on to the other commands object with the entry unchanged.
  EXPECT_EQ(k.others.calls, QStringList({"showRenameDialog /home/u/a.txt", "showAttributes /home/u/a.txt",
                                         "showShareWindow /home/u/a.txt"}));
}

}  // namespace

namespace {

// The view model and the commands point at each other: a tag runs a command on the current
// selection or folder, and the command reports back through setSpace.
TEST(FileCommandsWiringTest, ToolbarTagsOfTheViewModelReachTheCommands) {
  CommandKit k;
  // A view model whose commands are the real ones, as a screen builds it.
  PrivateSpaceViewModel vm(SpaceServices{&k.space.files, &k.space.session, k.commands.get(), &k.dialogs,
                                         &k.space.scheduler, &k.executor});
  vm.setView(&k.space.view);
  vm.setCurrentPath("/home/u");
  // Takes the place of the kit's own view model, so toasts and reloads go to the one under test.
  k.commands->setSpace(&vm);
  vm.reloadCurrentPage();
  // Answers the newest listing request, the one the reload above has just made.
  k.space.files.reply(k.space.files.lists.size() - 1,
                      spacefakes::listing(spacefakes::records("/home/u", 3), 0, 1));
  // Selects /home/u/f1, the entry that the download and delete below must carry.
  vm.selectRow(1);
  EXPECT_TRUE(vm.performTag(2001));  // download
  EXPECT_TRUE(vm.performTag(2000));  // delete
  EXPECT_TRUE(vm.performTag(2003));  // new folder
  EXPECT_TRUE(vm.performTag(2005));  // move
  EXPECT_EQ(k.handOff.log, QStringList({"download normal /home/u/f1"}));
  // Only the delete was sent: the new folder still waits for its name and the move for a folder.
  EXPECT_EQ(k.requests.calls, QStringList({"delete /home/u/f1 clean:0"}));
  EXPECT_EQ(k.dialogs.log, QStringList({"confirm 删除项目: 被删除文件可在回收站中查看或还原，是否删除文件？",
                                        "input 新建文件夹: 请输入文件夹名："}));
  EXPECT_EQ(k.folderPicker.log, QStringList({"pick move anchored:1"}));
  EXPECT_TRUE(vm.performTag(2002));  // upload: the picker for the current folder
  EXPECT_EQ(k.filePicker.pending.size(), 1);
  // vm is declared after k and so destroyed first. Clearing the space keeps the commands from
  // holding a pointer to it.
  k.commands->setSpace(nullptr);
}

}  // namespace
