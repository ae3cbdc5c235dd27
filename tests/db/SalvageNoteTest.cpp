// The note a cut-short salvage keeps beside the file it set aside: written
// and read back as it was, a note cut short or garbled read as nothing (not
// as part of what it named), a note of an earlier build read line by line,
// and a note that does not read met by the store at its next start.
#include "db/DBManager.h"
#include "db/SalvageNote.h"

#include "fakes/FolderSyncLog.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A note naming every kind of line, names with spaces and other scripts.
UnreadRows sampleNote() {
  UnreadRows note;
  note.runs[0] = {{2, 2}, {7, 19}};
  note.runs[1] = {{40, 4000000000LL}};
  note.all[1] = true;
  DealtTask file;
  file.uid = QStringLiteral("legacy-1");
  file.order = 1;
  file.isFile = true;
  file.left = 100;
  file.taken = 1;
  file.bytes = 90;
  file.lastId = 3;
  DealtTask folder;
  folder.uid = QStringLiteral("legacy-5");
  folder.order = 5;
  folder.left = 200;
  folder.root = QStringLiteral("/照片 a/photos/");
  const QString key = QStringLiteral(
      "alice\x1fSN-1\x1f"
      "0\x1fphotos\x1f/dl/my photos");
  note.deal[key] = {file, folder};
  note.known = {QStringLiteral("legacy-1"), QStringLiteral("6f1c 2b%")};
  return note;
}

void expectSame(const UnreadRows &a, const UnreadRows &b) {
  for (size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(a.runs[t], b.runs[t]) << t;
    EXPECT_EQ(a.all[t], b.all[t]) << t;
  }
  EXPECT_EQ(a.known, b.known);
  ASSERT_EQ(a.deal.keys(), b.deal.keys());
  for (auto it = a.deal.cbegin(); it != a.deal.cend(); ++it) {
    const std::vector<DealtTask> &x = it.value(), &y = b.deal.value(it.key());
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(x[i].uid, y[i].uid);
      EXPECT_EQ(x[i].root, y[i].root);
      EXPECT_EQ(std::tuple(x[i].order, x[i].isFile, x[i].left, x[i].taken, x[i].bytes, x[i].lastId),
                std::tuple(y[i].order, y[i].isFile, y[i].left, y[i].taken, y[i].bytes, y[i].lastId));
    }
  }
}

TEST(UnreadRows, ReadsBackWhatItWroteThroughItsFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("store.bad.unread"));
  const UnreadRows note = sampleNote();
  ASSERT_TRUE(note.save(path));
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
  const std::optional<UnreadRows> read = UnreadRows::load(path);
  ASSERT_TRUE(read);
  expectSame(*read, note);
  // No note at all names nothing.
  const std::optional<UnreadRows> none = UnreadRows::load(dir.filePath(QStringLiteral("absent")));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A note written or rewritten is named on the disk before save returns:
// its folder is synced after the rename, so a power loss brings back
// neither no note nor the one it replaced.
TEST(UnreadRows, ANoteSavedIsNamedOnTheDisk) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("store.bad.unread"));
  testkit::FolderSyncLog folders;
  ASSERT_TRUE(sampleNote().save(path));
  ASSERT_TRUE(UnreadRows().save(path));
  EXPECT_TRUE(folders.unsynced(dir.path()).isEmpty())
      << folders.unsynced(dir.path()).join(u' ').toStdString();
  EXPECT_GE(folders.syncs(dir.path()), 2);
  // The log sees a rename that no sync follows.
  ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".moved")));
  EXPECT_EQ(folders.unsynced(dir.path()).join(u' ').toStdString(), "store.bad.unread store.bad.unread.moved");
}

TEST(UnreadRows, ANoteCutShortAnywhereReadsAsNothing) {
  const QByteArray text = sampleNote().text();
  // Whole but for its last line break, it is still the whole note.
  for (qsizetype n = 0; n + 1 < text.size(); ++n)
    EXPECT_FALSE(UnreadRows::parse(text.left(n))) << "cut at " << n << ": " << text.left(n).toStdString();
  ASSERT_TRUE(UnreadRows::parse(text.left(text.size() - 1)));
}

TEST(UnreadRows, AGarbledNoteOrOneOfAnotherFormatReadsAsNothing) {
  const QByteArray text = sampleNote().text();
  const QList<QByteArray> lines = text.split('\n');
  ASSERT_TRUE(lines.first().startsWith("note "));
  for (const auto &[garble, with] :
       {std::pair<QByteArray, QByteArray>{"tb_task_records 7 19", "tb_task_records 7 1x"},
        {"tb_task_records 7 19", "tb_task_records 19 7"},
        {"tb_transfer_records all", "tb_transfer_records al"},
        {"deal ", "deal x "},
        {"task legacy-1", "task legacy-1 more"},
        {"task legacy-1", "tusk legacy-1"},
        {"note 1", "note 2"},
        {"note 1", "note x"},
        {"\nend", "\nfin"}}) {
    QByteArray changed = text;
    ASSERT_TRUE(changed.contains(garble)) << garble.toStdString();
    changed.replace(changed.indexOf(garble), garble.size(), with);
    EXPECT_FALSE(UnreadRows::parse(changed)) << with.toStdString();
  }
  QByteArray blank = text;
  blank.insert(blank.indexOf("\ntask "), "\n");
  EXPECT_FALSE(UnreadRows::parse(blank)) << "a blank line inside";
}

// Notes of an earlier build name no format: each line that reads is taken.
TEST(UnreadRows, ANoteOfAnEarlierBuildIsReadLineByLine) {
  const std::optional<UnreadRows> read = UnreadRows::parse(
      "tb_task_records 1 5\ngarbage\ntb_transfer_records 9 x\ntask a%20b\n"
      "deal k legacy-3 3 1 100 0 0 -1 -1\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->runs[0], (std::vector<std::pair<qint64, qint64>>{{1, 5}}));
  EXPECT_TRUE(read->runs[1].empty());
  EXPECT_EQ(read->known, QSet<QString>{QStringLiteral("a b")});
  ASSERT_EQ(read->deal.value(QStringLiteral("k")).size(), 1u);
  EXPECT_TRUE(read->deal.value(QStringLiteral("k"))[0].root.isEmpty());
}

// The store meets a note that does not read beside a file set aside: it
// opens, says that what the file still held was not read, keeps the file
// and drops the note, once.
TEST(UnreadRows, AStoreBesideANoteThatDoesNotReadOpensTellsAndKeepsTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(DBManager::kFileName);
  const QString bad = path + QStringLiteral(".bad");
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("set aside");
  }
  {
    QFile f(bad + DBManager::kUnreadSuffix);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(sampleNote().text().left(30));
  }
  std::vector<StoreDamage> told;
  for (int start = 0; start < 2; ++start) {
    DBManager store(path);
    store.setDamageHandler([&](const StoreDamage &d) { told.push_back(d); });
    EXPECT_TRUE(store.queryTransferRecord({"alice", "SN-1"}, 2));
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].resumed);
  EXPECT_EQ(told[0].setAside, bad);
  EXPECT_EQ(told[0].unreadableRuns, 1);
  EXPECT_TRUE(QFileInfo::exists(bad));
  EXPECT_FALSE(QFileInfo::exists(bad + DBManager::kUnreadSuffix));
}

}  // namespace
