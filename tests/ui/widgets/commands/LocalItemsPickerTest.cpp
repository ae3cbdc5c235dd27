// The local picker picks files and folders together and answers once, after
// it closes; cancel answers nothing picked.
#include "fakes/EventLoop.h"
#include "fakes/Screenshot.h"
#include "ui/widgets/commands/DesktopFileOpener.h"
#include "ui/widgets/commands/LocalItemsPicker.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>

namespace {

class LocalItemsPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(path("Pics/a"));
    for (const char *name : {"notes.txt", ".hidden", "Pics/a/b.jpg"}) {
      QFile f(path(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  QString path(const QString &rel) const { return m_dir.path() + "/" + rel; }
  // Waits until the tree has listed a folder's rows.
  static bool loaded(LocalItemsDialog *dialog, const QString &folder, int rows = 2) {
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
  ASSERT_TRUE(loaded(picker.openDialog(), path("Pics/a"), 1));
  picker.openDialog()->selectPaths({path("Pics/a/b.jpg")});
  picker.openDialog()->accept();

  picker.pickLocalItems(nullptr, [](QStringList) {});
  ASSERT_NE(picker.openDialog(), nullptr);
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
  picker.openDialog()->selectPaths({path("notes.txt")});
  picker.openDialog()->reject();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->isEmpty());
}

TEST(DesktopFileOpenerTest, RefusesWhatIsNotAnExistingFile) {
  QTemporaryDir dir;
  DesktopFileOpener opener;
  EXPECT_FALSE(opener.openLocalFile(dir.path()));
  EXPECT_FALSE(opener.openLocalFile(dir.path() + "/missing.txt"));
}

}  // namespace
