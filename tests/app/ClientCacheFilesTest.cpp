// Clearing the client's cache files: with every file present and with none,
// the temporary folders go (an empty one stays), the transfer store that is
// open is started afresh and stays usable, the log file goes; nothing outside
// the application's folders is touched and no setting changes.
#include "app/ClientCacheFiles.h"

#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/transfer/TransferQueueFactory.h"
#include "network/Manager/transfer/engine/TransferEngine.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Creates the parent folders first, because QFile does not create them when it opens a file. A
// failed ASSERT_TRUE returns from this helper only, so the calling test records the failure and
// runs on.
void write(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Places an engine over a store file inside the sandbox in the shared slot, which is where the
// tests and the cache code both find it.
class ClientCacheFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserInfo user;
    user.setUserName(QStringLiteral("alice"));
    DRVGlobalInfo::setGlobalUserInfo(user);
    m_storePath = m_box.root() + QStringLiteral("/data/.db_drevan.db");
    TransferEngine::Parts parts;
    parts.store = std::make_shared<DBManager>(m_storePath);
    // The scope names the same user as the global user info above, so records are kept for alice
    // on one fixed serial number.
    parts.scope = [] {
      return std::optional<RecordScope>({QStringLiteral("alice"), QStringLiteral("SN-1")});
    };
    TransferQueueFactory::setShared(std::make_shared<TransferEngine>(std::move(parts)));
  }
  // Runs before m_box is destroyed, so the shared slot does not go on holding an engine whose
  // store path lies in this test's sandbox.
  void TearDown() override { TransferQueueFactory::setShared(nullptr); }

  testkit::SessionSandbox m_box;
  QString m_storePath;
};

TEST_F(ClientCacheFilesTest, ClearsWhatIsThereAndSkipsWhatIsNot) {
  const QString log = m_box.root() + QStringLiteral("/log/log.txt");
  const QString userFolder = m_box.root() + QStringLiteral("/chosen downloads");
  DRVUserDefault::setDownloadPathSetting(userFolder);
  // The order matters: the first pass clears real files, and the second removes the temporary path
  // and the log beforehand, so the same calls must cope with nothing being there.
  for (bool withFiles : {true, false}) {
    SCOPED_TRACE(withFiles);
    const QString temp = DRVGlobalInfo::getTempUserPath();
    if (withFiles) {
      write(temp + QStringLiteral("/thumb.jpg"));
      write(DRVGlobalInfo::getTempPath() + QStringLiteral("/other/a.bin"));
      write(log);
      write(userFolder + QStringLiteral("/movie.bin"));
      // Using the history before the clearing makes sure resetTransferStore() meets a store that
      // is already open.
      const auto history = TransferQueueFactory::shared()->history();
      ASSERT_TRUE(history->deleteUserRecords(TaskModel::FinishedDownload)) << "the store is open";
    } else {
      DRVGlobalInfo::removePath(DRVGlobalInfo::getTempPath());
      QFile::remove(log);
    }
    const bool printLog = DRVUserDefault::getIsPrintLogForSetting();
    ClientCacheFiles cache(log);
    cache.clearImageCache();
    cache.removeTemporaryFolders();
    EXPECT_TRUE(cache.resetTransferStore());
    cache.restartLogFile();
    EXPECT_TRUE(QFileInfo(temp).isDir()) << "an empty temporary folder remains";
    EXPECT_TRUE(QDir(temp).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(DRVGlobalInfo::getTempPath() + QStringLiteral("/other")));
    EXPECT_FALSE(QFileInfo::exists(log));
    // The suffix marks a store file that was set aside; a healthy store must be started afresh
    // without leaving one.
    EXPECT_FALSE(QFileInfo::exists(m_storePath + QStringLiteral(".bad"))) << "nothing is set aside";
    EXPECT_TRUE(QFileInfo::exists(userFolder + QStringLiteral("/movie.bin")))
        << "the user's folder is not ours";
    EXPECT_EQ(DRVUserDefault::getIsPrintLogForSetting(), printLog);
    // The store opened afresh takes and answers records.
    const auto history = TransferQueueFactory::shared()->history();
    // The history is fetched again after the reset, so this asks the store now in use and not an
    // object kept from before it.
    EXPECT_TRUE(history->deleteUserRecords(TaskModel::FinishedDownload));
    EXPECT_TRUE(QFileInfo::exists(m_storePath));
  }
}

TEST(ClientCacheFilesNoEngineTest, WithoutATransferEngineNothingFails) {
  testkit::SessionSandbox box;
  // Empties the slot explicitly, so the result does not depend on an engine left by an earlier
  // test in the process.
  TransferQueueFactory::setShared(nullptr);
  ClientCacheFiles cache(box.root() + QStringLiteral("/log.txt"));
  EXPECT_FALSE(cache.resetTransferStore()) << "no store was started afresh";
  cache.restartLogFile();
  cache.removeTemporaryFolders();
  EXPECT_TRUE(QFileInfo(DRVGlobalInfo::getTempPath()).isDir());
}

}  // namespace
