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
  // Waits until the tree has listed the start folder.
  static bool loaded(LocalItemsDialog *dialog, const QString &folder) {
    return testkit::waitUntil([&] {
      const QModelIndex root = dialog->model()->index(folder);
      return dialog->model()->rowCount(root) >= 3;
    });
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
  dialog->selectPaths({path("notes.txt"), path("Pics"), path(".hidden")});
  testkit::saveScreenshot(dialog, QStringLiteral("local-items-picker"));
  EXPECT_FALSE(answer.has_value());
  dialog->accept();
  ASSERT_TRUE(answer.has_value());
  QStringList sorted = *answer;
  sorted.sort();
  EXPECT_EQ(sorted, QStringList({path(".hidden"), path("Pics"), path("notes.txt")}));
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
