/*
 * Checks the folder layout, the file moves and removals, the cache cleanup and the URL search
 * behind PathUtils. The file tests run on real files below a SessionSandbox, so the paths derived
 * from the home folder and the user record lead into a throwaway tree. Many of them plant a
 * sentinel file that an operation must leave alone and look for it afterwards. Free-name moves are
 * driven by a table, since the answered name and whether anything moved are separate results. The
 * image caches and the cleaner callback are shared state that outlives a single call.
 */
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/SessionSandbox.h"
#include "utils/PathUtils.h"
#include "utils/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

namespace {

// QFileInfo::exists() follows links and answers false for a dangling one. The second test still
// counts such a link as present, so a leftover link can't pass for a removed one.
bool exists(const QString &path) {
  return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own sandbox and
// leaves no files for the next.
class PathUtilsTest : public ::testing::Test {
 protected:
  QString docs() const { return m_sandbox.home() + "/Documents"; }
  testkit::SessionSandbox m_sandbox;
};

TEST_F(PathUtilsTest, FolderLayout) {
  UserInfo record;
  // A nickname with "../" parts would climb out of the download folder if it were joined to the
  // path as it stands.
  record.setNickname(QStringLiteral("../../escape"));
  record.setUserName(QStringLiteral("alice"));
  DRVGlobalInfo::setGlobalUserInfo(record);

  EXPECT_EQ(PathUtils::getDownloadPath(), docs() + "/download");
  const QString userDownload = PathUtils::getDownloadUserPath();
  EXPECT_EQ(QFileInfo(userDownload).path(), docs() + "/download");  // one component, inside the root
  const QString temp = PathUtils::getTempPath();
  EXPECT_EQ(temp, DRVGlobalInfo::getProcessTemporaryPath() + "/temp");
  // The temporary folder is named by the user name, not by the nickname that the record also
  // carries.
  EXPECT_EQ(PathUtils::getTempUserPath(), temp + "/alice");
  EXPECT_EQ(PathUtils::getDownloadCameraDecodeVideoPath(),
            DRVGlobalInfo::getProcessTemporaryPath() + "/decodeVideo");
  // Nothing in this test creates these folders, so their presence shows that asking for the path
  // makes them.
  for (const QString &folder :
       {userDownload, temp + "/alice", DRVGlobalInfo::getProcessTemporaryPath() + "/decodeVideo"})
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  EXPECT_TRUE(temp.startsWith(m_sandbox.home() + "/.cache/"));
}

TEST_F(PathUtilsTest, DownloadUserPathFallsBackOnTheLastStoredRecord) {
  UserInfo last;
  last.setNickname(QStringLiteral("bob"));
  // No global record is set here, so the name can only come from the stored one.
  DRVUserDefault::setLastUserInfo(last);
  EXPECT_EQ(PathUtils::getDownloadUserPath(), docs() + "/download/bob");
}

TEST_F(PathUtilsTest, TempPathLeavesTheDocumentsTempFolderAlone) {
  const QString sentinel = testkit::writeFile(docs() + "/temp/keep.txt");
  PathUtils::getTempPath();
  EXPECT_TRUE(exists(sentinel));
}

TEST_F(PathUtilsTest, InboxOnlyWhenPresent) {
  // Must come before the mkpath below: the answer is empty while the folder is absent, and a path
  // once it is there.
  EXPECT_EQ(PathUtils::getInboxPath(), std::nullopt);
  QDir().mkpath(PathUtils::applicationDataPath() + "/Inbox");
  EXPECT_EQ(PathUtils::getInboxPath(), PathUtils::applicationDataPath() + "/Inbox");
}

TEST_F(PathUtilsTest, RemoveAndMove) {
  const QString root = m_sandbox.root();
  EXPECT_FALSE(PathUtils::removePath(root + "/missing"));
  EXPECT_TRUE(PathUtils::removePath(testkit::writeFile(root + "/f")));
  testkit::writeFile(root + "/dir/sub/f");
  EXPECT_TRUE(PathUtils::removePath(root + "/dir"));
  EXPECT_FALSE(exists(root + "/dir"));
  // A link goes, its target stays.
  const QString sentinel = testkit::writeFile(root + "/target/keep.txt");
  // Following the link would delete keep.txt, so removal has to act on the link itself and not
  // recurse through it.
  ASSERT_TRUE(QFile::link(root + "/target", root + "/link"));
  EXPECT_TRUE(PathUtils::removePath(root + "/link"));
  EXPECT_TRUE(exists(sentinel));

  const QString a = testkit::writeFile(root + "/a", "A");
  const QString b = testkit::writeFile(root + "/b", "B");
  // The destination exists, so the move is refused and both files stay. The next line moves the
  // same source to a free name, and after that the source is gone, so a further move from it
  // fails.
  EXPECT_FALSE(PathUtils::moveFileFrom(a, b));
  EXPECT_TRUE(PathUtils::moveFileFrom(a, root + "/c"));
  EXPECT_FALSE(PathUtils::movePath(a, root + "/d"));
  EXPECT_TRUE(PathUtils::movePath(root + "/c", root + "/d"));
  EXPECT_TRUE(exists(root + "/d"));
}

// One move into a prepared folder. The answered name and the moved flag are kept apart because a
// name is answered even when the source stays where it was.
struct FreeNameCase {
  const char *name;
  QStringList taken;   // names already in the folder
  const char *target;  // the destination's name
  bool isUnOverride;
  const char *answer;  // the name answered
  bool moved;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const FreeNameCase &c, std::ostream *os) {
  *os << c.name;
}

class PathUtilsFreeNameTest : public ::testing::TestWithParam<FreeNameCase> {
 protected:
  testkit::SessionSandbox m_sandbox;
};

TEST_P(PathUtilsFreeNameTest, MovesToTheFirstFreeName) {
  const FreeNameCase &c = GetParam();
  const QString folder = m_sandbox.root() + "/dest";
  QDir().mkpath(folder);
  for (const QString &name : c.taken) testkit::writeFile(folder + "/" + name, "old");
  const QString source = testkit::writeFile(m_sandbox.root() + "/source", "new");
  // This three-argument form answers a path, unlike the two-argument one above, whose answer is
  // only success or failure. A caller can't tell from the path alone whether the file moved.
  const QString answer = PathUtils::movePath(source, folder + "/" + QLatin1String(c.target), c.isUnOverride);
  EXPECT_EQ(answer, folder + "/" + QLatin1String(c.answer));
  EXPECT_EQ(!exists(source), c.moved);
  if (c.moved) {
    // Taken names were written with "old", so reading "new" proves that the answered path holds
    // the source and not a file that was there before.
    QFile f(answer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
  }
}

QStringList takenUpTo99() {
  QStringList names{"a.txt"};
  for (int i = 0; i < 99; ++i) names << QStringLiteral("a_%1.txt").arg(i);
  return names;
}

// The counter goes in before the last dot, so a.tar.gz becomes a.tar_0.gz, and a name without a
// dot gains one: a becomes "a_0.". With isUnOverride true no other name is tried: a taken target
// is answered unchanged and nothing moves, while a free one is used as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, PathUtilsFreeNameTest,
    ::testing::Values(FreeNameCase{"Free", {}, "a.txt", false, "a.txt", true},
                      FreeNameCase{"Taken", {"a.txt"}, "a.txt", false, "a_0.txt", true},
                      FreeNameCase{"TwoTaken", {"a.txt", "a_0.txt"}, "a.txt", false, "a_1.txt", true},
                      FreeNameCase{"NoExtension", {"a"}, "a", false, "a_0.", true},
                      FreeNameCase{"LastDotCounts", {"a.tar.gz"}, "a.tar.gz", false, "a.tar_0.gz", true},
                      FreeNameCase{"AllTaken", takenUpTo99(), "a.txt", false, "a_99.txt", false},
                      FreeNameCase{"OverrideRefusedByExisting", {"a.txt"}, "a.txt", true, "a.txt", false},
                      FreeNameCase{"Override", {}, "a.txt", true, "a.txt", true}));

TEST_F(PathUtilsTest, MissingSourceMovesNothing) {
  const QString dest = m_sandbox.root() + "/x.txt";
  // The wished path comes back although nothing was moved, so a caller has to check the file
  // itself.
  EXPECT_EQ(PathUtils::movePath(m_sandbox.root() + "/none", dest, false), dest);
  EXPECT_FALSE(exists(dest));
}

TEST_F(PathUtilsTest, MkDirIfNotExist) {
  const QString root = m_sandbox.root();
  EXPECT_TRUE(PathUtils::mkDirIfNotExist(root + "/new/deep"));
  EXPECT_TRUE(QFileInfo(root + "/new/deep").isDir());
  // A folder that already exists counts as success, so callers may repeat the call.
  EXPECT_TRUE(PathUtils::mkDirIfNotExist(root + "/new/deep"));
  // A folder can't be made below a plain file, so this must report failure.
  EXPECT_FALSE(PathUtils::mkDirIfNotExist(testkit::writeFile(root + "/file") + "/below"));
}

TEST_F(PathUtilsTest, CleanDirectory) {
  const QString root = m_sandbox.root();
  testkit::writeFile(root + "/flat/a");
  // A listing without QDir::Hidden would miss this dot file and leave the folder non-empty, and
  // the check below lists hidden entries for the same reason.
  testkit::writeFile(root + "/flat/.hidden");
  EXPECT_TRUE(PathUtils::cleanDirectory(root + "/flat"));
  EXPECT_TRUE(QDir(root + "/flat").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

  // The nested file goes with its folder, and its own removal then fails.
  testkit::writeFile(root + "/nested/sub/f");
  EXPECT_FALSE(PathUtils::cleanDirectory(root + "/nested"));
  // Despite the false result the folder is emptied and itself kept, so false doesn't mean that
  // files were left.
  EXPECT_TRUE(QFileInfo(root + "/nested").isDir());
  EXPECT_TRUE(QDir(root + "/nested").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

  // Links are removed, never entered.
  const QString sentinel = testkit::writeFile(root + "/outside/keep.txt");
  testkit::writeFile(root + "/withlink/a");
  ASSERT_TRUE(QFile::link(root + "/outside", root + "/withlink/link"));
  EXPECT_TRUE(PathUtils::cleanDirectory(root + "/withlink"));
  EXPECT_TRUE(exists(sentinel));
  ASSERT_TRUE(QFile::link(root + "/outside", root + "/rootlink"));
  // Here the folder to clean is itself a link. The call refuses it, since listing it would delete
  // files of the folder it points to.
  EXPECT_FALSE(PathUtils::cleanDirectory(root + "/rootlink"));
  EXPECT_TRUE(exists(sentinel));
}

// Plants files of other programs and of the user beside the application's own, runs the full
// cleanup once and checks both lists. The Inbox and fileDownLoadHistory.plist names appear in
// both: those under Documents must stay, those under the application data path must go.
TEST_F(PathUtilsTest, FullCleanupTouchesOnlyTheApplicationFolders) {
  const QString home = m_sandbox.home();
  const QString tmp = m_sandbox.root() + "/tmp";
  const QStringList sentinels = {
      testkit::writeFile(home + "/.cache/other-program/cache.bin"),
      testkit::writeFile(tmp + "/other-program.sock"),
      testkit::writeFile(home + "/.Trash/trashed.txt"),
      testkit::writeFile(home + "/.local/share/Trash/files/trashed.txt"),
      testkit::writeFile(docs() + "/.Trash/trashed.txt"),
      testkit::writeFile(docs() + "/temp/mine.txt"),
      testkit::writeFile(docs() + "/Inbox/mine.txt"),
      testkit::writeFile(docs() + "/fileDownLoadHistory.plist"),
      testkit::writeFile(docs() + "/download/default/movie.mkv"),
      testkit::writeFile(home + "/.local/share/other-program/data"),
  };
  // Our paths are asked from the same getters that the rest of the program uses, so the list
  // follows a change of layout.
  const QString caches = DRVGlobalInfo::getCachesPath();
  const QString processTmp = DRVGlobalInfo::getProcessTemporaryPath();
  const QStringList ours = {
      testkit::writeFile(caches + "/c/file"),
      testkit::writeFile(processTmp + "/t"),
      testkit::writeFile(PathUtils::getTempUserPath() + "/note.tmp"),
      testkit::writeFile(PathUtils::applicationDataPath() + "/Inbox/in.txt"),
      testkit::writeFile(PathUtils::applicationDataPath() + "/fileDownLoadHistory.plist"),
  };
  ASSERT_TRUE(PathUtils::getSDImageCache().store(QStringLiteral("k"), "img"));
  ASSERT_TRUE(PathUtils::getSDThumbImageCache().store(QStringLiteral("k"), "thumb"));
  int cleanerCalls = 0;
  // The callback stands in for the clearing of transfer records and only counts, so the test can
  // require exactly one call.
  PathUtils::setTransferRecordsCleaner([&cleanerCalls] { ++cleanerCalls; });

  EXPECT_TRUE(PathUtils::cleanAllTempDirectory());
  // The lambda refers to the local cleanerCalls and the setter is static, so it must be
  // unregistered before this function returns. Otherwise a later cleanup would write to a dead
  // variable.
  PathUtils::setTransferRecordsCleaner(nullptr);

  for (const QString &path : sentinels) EXPECT_TRUE(exists(path)) << path.toStdString();
  for (const QString &path : ours) EXPECT_FALSE(exists(path)) << path.toStdString();
  // An empty answer means that neither the memory copy nor the file of the image survived.
  EXPECT_EQ(PathUtils::getSDImageCache().data(QStringLiteral("k")), std::nullopt);
  EXPECT_EQ(PathUtils::getSDThumbImageCache().data(QStringLiteral("k")), std::nullopt);
  EXPECT_EQ(cleanerCalls, 1);
  EXPECT_TRUE(QFileInfo(PathUtils::applicationDataPath() + "/Inbox").isDir());  // emptied, kept
}

TEST_F(PathUtilsTest, ReduceCacheClearsOnlyImageCaches) {
  const QString sentinel = testkit::writeFile(m_sandbox.home() + "/.Trash/trashed.txt");
  ASSERT_TRUE(PathUtils::getSDImageCache().store(QStringLiteral("k"), "img"));
  EXPECT_TRUE(PathUtils::reduceCache());
  EXPECT_EQ(PathUtils::getSDImageCache().data(QStringLiteral("k")), std::nullopt);
  EXPECT_TRUE(exists(sentinel));
}

TEST_F(PathUtilsTest, NamedImageCaches) {
  // Equal addresses show that each call returns the same cache, which the cleanup tests rely on
  // when they store through one call and read through another.
  EXPECT_EQ(&PathUtils::getSDImageCache(), &PathUtils::getSDImageCache());
  EXPECT_EQ(PathUtils::getSDImageCache().nameSpace(), QStringLiteral("DrevanCache"));
  EXPECT_EQ(PathUtils::getSDThumbImageCache().nameSpace(), QStringLiteral("DrevanThumbCache"));
  EXPECT_EQ(PathUtils::getSDThumbImageCache().directory(),
            DRVGlobalInfo::getCachesPath() + "/DrevanThumbCache");
}

TEST_F(PathUtilsTest, SizeOfTheCleanableFolders) {
  EXPECT_EQ(PathUtils::getAllTempDirSize(), QStringLiteral("0.00K"));
  testkit::writeFile(DRVGlobalInfo::getCachesPath() + "/a", QByteArray(1000, 'a'));
  // The temporary root lies inside the temporary folder: both walks count it.
  testkit::writeFile(PathUtils::getTempPath() + "/b/c", QByteArray(250, 'b'));
  testkit::writeFile(PathUtils::applicationDataPath() + "/Inbox/d", QByteArray(36, 'd'));
  testkit::writeFile(m_sandbox.home() + "/.Trash/e", QByteArray(4096, 'e'));  // not ours
  // The sum is 1000 + 2 * 250 + 36 = 1536 bytes, and 1536 / 1024 gives 1.50K. The 4096 bytes in
  // the trash would show as 5.50K if they were counted.
  EXPECT_EQ(PathUtils::getAllTempDirSize(), QStringLiteral("1.50K"));
}

TEST(PathUtilsUrlTest, FindsUrlsInOrder) {
  // Matches keep their letter case and their order in the text. A scheme isn't required, and a
  // closing "!" stays part of the match.
  const std::pair<const char *, QStringList> table[] = {
      {"see https://example.com/a?b=1 and www.test.org/x!", {"https://example.com/a?b=1", "www.test.org/x!"}},
      {"FTP://Files.Example.NET:21/pub", {"FTP://Files.Example.NET:21/pub"}},
      {"http://127.0.0.1:8080/x", {}},  // the top-level part must be letters
      {"plain text, no links", {}},
      {"", {}}};
  for (const auto &[text, urls] : table)
    EXPECT_EQ(PathUtils::getURLFromStr(QString::fromLatin1(text)), urls) << text;
}

}  // namespace
