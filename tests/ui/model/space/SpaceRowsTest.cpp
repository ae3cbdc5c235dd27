// The compact row store: what it keeps of a record and how it orders rows.
#include "ui/model/space/SpaceRows.h"

#include <gtest/gtest.h>

namespace {

// Fills a row store through append and reads it back by index, so what survives storage can be
// compared with what went in. This helper sets five fields of a record; a test that needs more,
// such as ids or flags, sets them before appending. Sorting goes through sortKeyOf, which turns a
// key string into the argument of sorted, and the result is a separate store. The sort cases run
// as one parameterised test over the same four rows.
FileAttributeInfo entry(const QString &name, const QString &path, const QString &type, qint64 size,
                        qint64 time) {
  FileAttributeInfo info;
  info.fileName = name;
  info.fullName = path;
  info.fileType = type;
  info.fileLength = size;
  info.fileTime = time;
  return info;
}

TEST(SpaceRowsTest, KeepsWhatARowAndACommandNeed) {
  FileAttributeInfo in = entry("a.enc", "/share/x/a.enc", "enc", 2048, 1700000000);
  in.star = 1;
  in.fileEncrypt = 1;
  in.fid = 1LL << 40;  // ids are 64-bit end to end
  in.sid = 77;
  in.adminPerm = true;
  in.uid = "9";  // not kept
  SpaceRows rows;
  rows.append(in);
  const FileAttributeInfoPtr out = rows.fileInfo(0);
  EXPECT_EQ(out->fileName, "a.enc");
  EXPECT_EQ(out->fullName, "/share/x/a.enc");
  EXPECT_EQ(out->fileType, "enc");
  EXPECT_EQ(out->fileLength, 2048);
  EXPECT_EQ(out->fileTime, 1700000000);
  EXPECT_EQ(out->star, 1);
  EXPECT_EQ(out->fileEncrypt, 1);
  EXPECT_EQ(out->fid, 1LL << 40);
  EXPECT_EQ(out->sid, 77);
  EXPECT_TRUE(out->adminPerm);
  // The input never set fileSize: the text is worked out from fileLength, 2048 / 1024 = 2.0.
  EXPECT_EQ(out->fileSize, "2.0 KB");
  EXPECT_FALSE(out->uid.has_value());
}

TEST(SpaceRowsTest, PathsThatDoNotEndInTheNameAreKeptWhole) {
  // A path has to come back exactly as given, whatever the name says. "/x/ba" ends in the letter
  // of the name "a", yet its last component is "ba". A missing path stays nullopt and does not
  // turn into an empty string.
  const QList<std::pair<FileAttributeInfo, std::optional<QString>>> cases{
      {entry("a", "/x/a", "dir", 0, 0), "/x/a"},   {entry("a", "/x/b", "dir", 0, 0), "/x/b"},  // another name
      {entry("a", "/x/ba", "txt", 0, 0), "/x/ba"},  // a suffix but not a component
      {entry("a", "a", "txt", 0, 0), "a"},          // no folder
      {entry("", "/x/", "txt", 0, 0), "/x/"},      {FileAttributeInfo{}, std::nullopt},
  };
  SpaceRows rows;
  // The cases share one store, so row i answers for cases[i] and append must keep the order.
  for (const auto &c : cases) rows.append(c.first);
  for (int i = 0; i < rows.count(); ++i) EXPECT_EQ(rows.fileInfo(i)->fullName, cases[i].second) << i;
  EXPECT_FALSE(rows.fileInfo(5)->fileName.has_value());
  EXPECT_FALSE(rows.fileInfo(5)->fileType.has_value());
}

TEST(SpaceRowsTest, FolderKinds) {
  SpaceRows rows;
  rows.append(entry("d", "/d", "dir", 0, 0));
  rows.append(entry("g", "/g", "group", 0, 0));
  rows.append(entry("f", "/f", "txt", 0, 0));
  EXPECT_TRUE(rows.isFolderLike(0));
  EXPECT_TRUE(rows.isFolderLike(1));
  EXPECT_FALSE(rows.isFolderLike(2));
}

struct SortCase {
  const char *name;
  QString key;
  QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of raw
// bytes.
void PrintTo(const SortCase &c, std::ostream *os) {
  *os << c.name;
}

class SpaceRowsSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SpaceRowsSortTest, FoldersFirstThenByKey) {
  SpaceRows rows;
  // Among the files, names give A b c, sizes A c b and times b c A, so a mixed-up key shows. zdir
  // has the last name but the smallest size and time, so its first place in both directions can
  // come only from the folder rule.
  rows.append(entry("b", "/r/b", "txt", 300, 10));
  rows.append(entry("A", "/r/A", "txt", 100, 30));
  rows.append(entry("zdir", "/r/zdir", "dir", 0, 5));
  rows.append(entry("c", "/r/c", "txt", 200, 20));
  const SpaceRows sorted = rows.sorted(SpaceRows::sortKeyOf(GetParam().key));
  QStringList names;
  for (int i = 0; i < sorted.count(); ++i) names.append(sorted.fileName(i));
  EXPECT_EQ(names, GetParam().expected);
  EXPECT_EQ(sorted.fullName(0), "/r/zdir");
  EXPECT_EQ(rows.fileName(0), "b");  // the original is untouched
}

// The key "bogus" expects the same order as name_asc, which pins the fallback.
INSTANTIATE_TEST_SUITE_P(Keys, SpaceRowsSortTest,
                         ::testing::Values(SortCase{"NameAsc", "name_asc", {"zdir", "A", "b", "c"}},
                                           SortCase{"NameDesc", "name_desc", {"zdir", "c", "b", "A"}},
                                           SortCase{"SizeAsc", "size_asc", {"zdir", "A", "c", "b"}},
                                           SortCase{"SizeDesc", "size_desc", {"zdir", "b", "c", "A"}},
                                           SortCase{"TimeAsc", "time_asc", {"zdir", "b", "c", "A"}},
                                           SortCase{"TimeDesc", "time_desc", {"zdir", "A", "c", "b"}},
                                           SortCase{"Unknown", "bogus", {"zdir", "A", "b", "c"}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SpaceRowsTest, SamePathsComparesOrderAndPaths) {
  SpaceRows a;
  SpaceRows b;
  a.append(entry("x", "/r/x", "txt", 0, 0));
  // Size and time differ from the row in a on purpose: they must not count in the comparison.
  b.append(entry("x", "/r/x", "txt", 5, 9));
  EXPECT_TRUE(a.samePaths(b));
  b.append(entry("y", "/r/y", "txt", 0, 0));
  EXPECT_FALSE(a.samePaths(b));
  SpaceRows c;
  c.append(entry("x", "/s/x", "txt", 0, 0));
  EXPECT_FALSE(a.samePaths(c));
}

}  // namespace
