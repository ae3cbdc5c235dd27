// LocalFs's check of a private folder, which the client's own folders, the
// small downloads into them and the single-instance socket's folder rely on:
// a real folder of this user that nobody else may enter.
#include "utils/LocalFs.h"

#include "fakes/FolderSyncLog.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

TEST(LocalFsTest, APrivateFolderIsAFolderOfTheUsersOwnThatOnlyItsOwnerMayEnter) {
  const auto chmodTo = [](mode_t mode) {
    return [mode](const QString &f) { ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), mode), 0); };
  };
  const struct {
    const char *name;
    std::function<void(const QString &folder)> prepare;
    bool isPrivate;
  } cases[] = {
      {"mode 0700", chmodTo(0700), true},
      {"mode 0500, narrower", chmodTo(0500), true},
      {"mode 0750", chmodTo(0750), false},
      {"mode 0701", chmodTo(0701), false},
      {"the sticky bit", chmodTo(01700), false},
      {"the set-group-id bit", chmodTo(02700), false},
      {"another user's folder",
       [](const QString &f) {
         ASSERT_EQ(::geteuid(), 0u) << "another user's folder needs root";
         ASSERT_EQ(::chown(QFile::encodeName(f).constData(), kOtherUser, kOtherUser), 0);
       },
       false},
      {"a link to a private folder",
       [](const QString &f) {
         ASSERT_TRUE(QDir().rename(f, f + QStringLiteral("-real")));
         ASSERT_TRUE(QFile::link(f + QStringLiteral("-real"), f));
       },
       false},
      {"a file",
       [](const QString &f) {
         ASSERT_TRUE(QDir(f).removeRecursively());
         QFile file(f);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
       },
       false},
      {"nothing", [](const QString &f) { ASSERT_TRUE(QDir(f).removeRecursively()); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("own"));
    ASSERT_TRUE(LocalFs::ensurePrivateFolder(folder));
    c.prepare(folder);
    EXPECT_EQ(LocalFs::isPrivateFolder(folder), c.isPrivate);
    ::chmod(QFile::encodeName(folder).constData(), 0700);  // so the temporary folder can go
  }
}

// A folder is synced itself (what a power loss keeps of the names in it);
// a file or nothing at the path is no folder to sync.
TEST(LocalFsTest, SyncsAFolderAndNothingElse) {
  QTemporaryDir dir;
  {
    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  testkit::FolderSyncLog folders;
  EXPECT_TRUE(LocalFs::syncFolder(dir.path()));
  EXPECT_EQ(folders.syncs(dir.path()), 1);
  EXPECT_FALSE(LocalFs::syncFolder(dir.filePath(QStringLiteral("file"))));
  EXPECT_FALSE(LocalFs::syncFolder(dir.filePath(QStringLiteral("nothing"))));
  EXPECT_EQ(folders.syncs(dir.filePath(QStringLiteral("file"))), 0);
}

}  // namespace
