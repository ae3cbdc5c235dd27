// The local picker picks files and folders together and answers once, after
// it closes; cancel answers nothing picked.
#include "fakes/EventLoop.h"
#include "fakes/FakeExecutor.h"
#include "fakes/OutsideTextWalk.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/QtTranslations.h"
#include "ui/widgets/commands/DesktopFileOpener.h"
#include "ui/widgets/commands/LocalItemsPicker.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>
#include <optional>

namespace {

// Drives the picker and its dialog over a small temporary tree, without a user: a test starts a
// pick, takes the open dialog, waits until the file model has listed the folder, selects paths by
// code and then accepts or rejects. The answer arrives through the callback given at the start of
// the pick. The folder of an accepted pick is kept in the picker, so tests of it reuse one picker
// for several picks. Where mounted disks matter, a fake executor holds back first the read and
// then its delivery, so the places can be checked between the two steps.
class LocalItemsPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // mkpath creates Pics and Pics/a in one go, and it has to come before the loop because opening
    // a file for writing does not create its parent folders.
    QDir().mkpath(path("Pics/a"));
    for (const char *name : {"notes.txt", ".hidden", "Pics/a/b.jpg"}) {
      QFile f(path(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  QString path(const QString &rel) const { return m_dir.path() + "/" + rel; }
  // Waits until the tree has listed a folder's rows.
  static bool loaded(LocalItemsDialog *dialog, const QString &folder, int rows = 2) {
    // QFileSystemModel lists folders in the background, so rowCount can be 0 at first. fetchMore
    // starts the listing of a folder that no view has expanded, such as Pics/a. The default of 2
    // rows fits the top folder (Pics and notes.txt); a folder with one entry needs rows = 1, or
    // the wait fails.
    return testkit::waitUntil([&] {
      const QModelIndex root = dialog->model()->index(folder);
      if (dialog->model()->canFetchMore(root)) dialog->model()->fetchMore(root);
      return dialog->model()->rowCount(root) >= rows;
    });
  }
  static QStringList listed(LocalItemsDialog *dialog, const QString &folder) {
    QStringList names;
    const QModelIndex root = dialog->model()->index(folder);
    for (int r = 0; r < dialog->model()->rowCount(root); ++r)
      names << dialog->model()->fileName(dialog->model()->index(r, 0, root));
    // The sort goes by character code, so capitals come first: "Pics" stands before "notes.txt" in
    // the expected lists.
    names.sort();
    return names;
  }
  QTemporaryDir m_dir;
};

TEST_F(LocalItemsPickerTest, PicksFilesAndFoldersTogether) {
  LocalItemsPicker picker(m_dir.path());
  std::optional<QStringList> answer;
  picker.pickLocalItems(nullptr, [&](QStringList paths) { answer = paths; });
  LocalItemsDialog *dialog = picker.openDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(loaded(dialog, m_dir.path()));
  EXPECT_EQ(listed(dialog, m_dir.path()), QStringList({"Pics", "notes.txt"})) << "dotfiles are left out";
  dialog->selectPaths({path("notes.txt"), path("Pics")});
  testkit::saveScreenshot(dialog, QStringLiteral("local-items-picker"));
  EXPECT_FALSE(answer.has_value());
  dialog->accept();
  ASSERT_TRUE(answer.has_value());
  QStringList sorted = *answer;
  sorted.sort();
  EXPECT_EQ(sorted, QStringList({path("Pics"), path("notes.txt")}));
}

TEST_F(LocalItemsPickerTest, TheNextPickStartsInTheFolderOfTheLastOne) {
  LocalItemsPicker picker(m_dir.path());
  picker.pickLocalItems(nullptr, [](QStringList) {});
  EXPECT_EQ(picker.openDialog()->currentFolder(), m_dir.path());
  // The dialog starts in the top folder, so Pics/a has to be listed separately before its file is
  // selected.
  ASSERT_TRUE(loaded(picker.openDialog(), path("Pics/a"), 1));
  picker.openDialog()->selectPaths({path("Pics/a/b.jpg")});
  picker.openDialog()->accept();

  picker.pickLocalItems(nullptr, [](QStringList) {});
  ASSERT_NE(picker.openDialog(), nullptr);
  // The remembered folder is the parent of the picked path: Pics/a/b.jpg gives Pics/a.
  EXPECT_EQ(picker.openDialog()->currentFolder(), path("Pics/a"));
  picker.openDialog()->reject();
  // Cancelling keeps the last folder.
  picker.pickLocalItems(nullptr, [](QStringList) {});
  EXPECT_EQ(picker.openDialog()->currentFolder(), path("Pics/a"));
  picker.openDialog()->reject();
}

TEST_F(LocalItemsPickerTest, CancelAnswersNothingPicked) {
  LocalItemsPicker picker(m_dir.path());
  std::optional<QStringList> answer;
  picker.pickLocalItems(nullptr, [&](QStringList paths) { answer = paths; });
  ASSERT_TRUE(loaded(picker.openDialog(), m_dir.path()));
  // Something is selected before the reject, so the empty answer shows that cancelling drops the
  // selection and still calls back.
  picker.openDialog()->selectPaths({path("notes.txt")});
  picker.openDialog()->reject();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->isEmpty());
}

// Qt's own words in Chinese, kinds the Chinese way, sizes and dates as the
// client's file lists write them, and the usual places beside the tree: a
// click on one shows its tree.
TEST_F(LocalItemsPickerTest, SpeaksChineseAndOffersTheUsualPlaces) {
  // The translator has to stay alive for the whole test: a QTranslator takes itself out of the
  // application when it is destroyed, and the Chinese texts would go with it.
  const std::unique_ptr<QTranslator> chinese = installQtTranslations();
  ASSERT_TRUE(chinese);
  QFile sized(path("notes.txt"));
  ASSERT_TRUE(sized.open(QIODevice::WriteOnly));
  // 44636 / 1024 = 43.59, which the size column rounds to "43.6 KB".
  sized.write(QByteArray(44636, 'x'));
  const QDateTime modified(QDate(2023, 11, 14), QTime(22, 13, 23));
  // setFileTime needs an open file, so it comes before close(), and after the write, which would
  // itself move the modification time.
  ASSERT_TRUE(sized.setFileTime(modified, QFileDevice::FileModificationTime));
  sized.close();
  LocalItemsPicker picker(m_dir.path());
  picker.pickLocalItems(nullptr, [](QStringList) {});
  LocalItemsDialog *dialog = picker.openDialog();
  ASSERT_TRUE(loaded(dialog, m_dir.path()));
  QFileSystemModel *model = dialog->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("名称"));
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("大小")) << "as every list says";
  EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("修改日期"));
  const QModelIndex notes = model->index(path("notes.txt"));
  // The file's details are gathered in the background too; the wait makes sure the new size is in
  // the model before the column texts are compared.
  ASSERT_TRUE(testkit::waitUntil([&] { return model->size(notes) == 44636; }));
  EXPECT_EQ(model->index(notes.row(), 1, notes.parent()).data().toString(), QStringLiteral("43.6 KB"));
  EXPECT_EQ(model->index(notes.row(), 2, notes.parent()).data().toString(), QStringLiteral("TXT 文件"));
  const QModelIndex pics = model->index(path("Pics"));
  EXPECT_EQ(model->index(pics.row(), 2, pics.parent()).data().toString(), QStringLiteral("文件夹"));
  EXPECT_EQ(model->index(notes.row(), 3, notes.parent()).data().toString(),
            QStringLiteral("2023-11-14 22:13:23"));
  testkit::saveScreenshot(dialog, QStringLiteral("local-items-picker-places"));

  const QList<LocalPlace> places = dialog->places();
  // Only the first and last places are fixed here; what stands between them may differ from one
  // machine to another.
  ASSERT_GE(places.size(), 2);
  EXPECT_EQ(places.first(), (LocalPlace{QStringLiteral("主文件夹"), QDir::homePath()}));
  EXPECT_EQ(places.last(), (LocalPlace{QStringLiteral("文件系统"), QDir::rootPath()}));
  dialog->openPlace(static_cast<int>(places.size()) - 1);
  EXPECT_EQ(dialog->rootFolder(), QDir::rootPath());
  dialog->openPlace(0);
  EXPECT_EQ(dialog->rootFolder(), QDir::homePath());
  dialog->reject();
}

// The mounted disks are read off the GUI thread (the read stats every mount,
// and a stale network mount hangs it) and join the places, before the file
// system's root, when the read answers; a read under way serves every dialog
// opened meanwhile, one closed first takes nothing, and the next opening
// reads again.
TEST_F(LocalItemsPickerTest, TheMountedDisksJoinThePlacesWhenTheirReadAnswers) {
  testkit::FakeExecutor executor;
  int reads = 0;
  const LocalPlace disk{QStringLiteral("U盘 <b>1</b>"), path("Pics")};
  // The counter tells when the disk read really runs: handing the reader over or opening a dialog
  // must leave it at 0.
  const MountedDisks disks(&executor, [&] {
    ++reads;
    return QList<LocalPlace>{disk};
  });
  LocalItemsPicker picker(m_dir.path(), disks);
  picker.pickLocalItems(nullptr, [](QStringList) {});
  LocalItemsDialog *dialog = picker.openDialog();
  ASSERT_NE(dialog, nullptr);
  const QList<LocalPlace> opened = dialog->places();
  EXPECT_EQ(reads, 0) << "nothing is read on the GUI thread while the dialog opens";
  EXPECT_EQ(opened, LocalItemsDialog::folderPlaces());
  EXPECT_EQ(opened.last(), (LocalPlace{QStringLiteral("文件系统"), QDir::rootPath()}));

  // This dialog asks for the disks and is destroyed before they are read, so the later delivery
  // must not touch it.
  auto closedFirst = std::make_unique<LocalItemsDialog>(m_dir.path(), nullptr, disks);
  closedFirst.reset();
  LocalItemsDialog other(m_dir.path(), nullptr, disks);
  EXPECT_EQ(executor.runBackground(), 1) << "one read for the three dialogs";
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(dialog->places(), opened) << "the answer waits for the GUI thread";

  executor.runMain();
  QList<LocalPlace> withDisk = opened;
  // The disk goes in just before the last place: with n places at opening it gets index n - 1, and
  // the file system's root moves to n.
  withDisk.insert(withDisk.size() - 1, disk);
  EXPECT_EQ(dialog->places(), withDisk);
  EXPECT_EQ(other.places(), withDisk);
  auto *list = dialog->findChild<QListWidget *>(QStringLiteral("places"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), withDisk.size());
  // The root is last, so the disk's row is the size minus 2. Its name holds markup, and the item's
  // text has to equal it character for character.
  const int row = static_cast<int>(withDisk.size()) - 2;
  EXPECT_EQ(list->item(row)->text(), disk.name);
  EXPECT_EQ(list->item(row)->toolTip(), disk.path);
  EXPECT_EQ(list->item(row + 1)->text(), QStringLiteral("文件系统"));
  dialog->openPlace(row);
  EXPECT_EQ(dialog->rootFolder(), path("Pics"));
  ASSERT_TRUE(loaded(dialog, path("Pics"), 1));
  testkit::saveScreenshot(dialog, QStringLiteral("local-items-picker-disk"));
  dialog->reject();

  // The first read has been answered, so this opening starts another one and the count goes from 1
  // to 2.
  picker.pickLocalItems(nullptr, [](QStringList) {});
  EXPECT_EQ(executor.runBackground(), 1);
  executor.runMain();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(picker.openDialog()->places(), withDisk);
  picker.openDialog()->reject();
}

// A place's tooltip is its path as it stands, whatever a folder's or a
// disk's name holds ("&", an entity, markup: a disk's label is whatever
// formatted it).
TEST_F(LocalItemsPickerTest, ThePlacesTooltipsShowTheirPathsAsTheyStand) {
  const testkit::MarkerPicture picture;
  // Read as rich text, the second name would turn its entity into "<" and fold its two spaces into
  // one, so a tooltip that is not escaped fails the comparison.
  for (const QString &name : {QStringLiteral("R&D"), QStringLiteral("a&lt;b  c"), picture.name()}) {
    SCOPED_TRACE(name.toStdString());
    const QString home = path(name);
    ASSERT_TRUE(QDir().mkpath(home));
    // The optional keeps an unset HOME apart from an empty one, so that it can be put back exactly
    // as it was.
    const std::optional<QByteArray> realHome =
        qEnvironmentVariableIsSet("HOME") ? std::optional(qgetenv("HOME")) : std::nullopt;
    qputenv("HOME", home.toUtf8());
    LocalItemsDialog dialog(m_dir.path());  // the places are read here
    // HOME is put back right after the dialog is built and before the next assertion, which could
    // leave the test early and hand the changed value on to later tests.
    realHome ? qputenv("HOME", *realHome) : qunsetenv("HOME");
    ASSERT_EQ(dialog.places().first().path, home);
    auto *places = dialog.findChild<QListWidget *>(QStringLiteral("places"));
    ASSERT_NE(places, nullptr);
    dialog.show();
    EXPECT_EQ(
        testkit::shownToolTip(testkit::askItemToolTip(places, places->model()->index(0, 0))).toStdString(),
        home.toStdString());
    EXPECT_TRUE(testkit::markupLeaks(places).isEmpty());
  }
}

// A folder and a missing path are both turned down, so the opener's answer does not rest on the
// name's suffix alone.
TEST(DesktopFileOpenerTest, RefusesWhatIsNotAnExistingFile) {
  QTemporaryDir dir;
  DesktopFileOpener opener;
  EXPECT_FALSE(opener.openLocalFile(dir.path()));
  EXPECT_FALSE(opener.openLocalFile(dir.path() + "/missing.txt"));
}

}  // namespace
