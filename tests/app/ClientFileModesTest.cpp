// Every file the client writes of its own is its user's alone: mode 0600 in
// a folder of mode 0700, whatever the file mask. Each writer runs here in a
// home of the test's own (with the mask at 022), every file it makes is
// listed, and the application's data folder is walked so that a file no
// list names is checked as well.
#include "app/CrashCatcher.h"
#include "app/DevicesEntry.h"
#include "app/SingleInstance.h"

#include "ClientAppTestKit.h"
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "db/DBManager.h"
#include "fakes/UmaskGuard.h"
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"
#include "network/Manager/transfer/engine/TransferEngine.h"
#include "network/PPT/TunnelEngineConfig.h"
#include "utils/PathUtils.h"

#include <sys/stat.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An environment variable set while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const QByteArray &value)
      : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (m_had)
      qputenv(m_name, m_old);
    else
      qunsetenv(m_name);
  }

 private:
  const char *m_name;
  bool m_had;
  QByteArray m_old;
};

unsigned modeOf(const QString &path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ClientFileModesTest, EveryFileTheClientWritesIsTheUsersAlone) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const ScopedEnv data("XDG_DATA_HOME", home.filePath("data").toUtf8());
  const ScopedEnv cache("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
  const ScopedEnv config("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
  const ScopedEnv runtime("XDG_RUNTIME_DIR", home.filePath("runtime").toUtf8());
  ASSERT_TRUE(QDir().mkpath(home.filePath("runtime")));
  ASSERT_TRUE(QFile::setPermissions(home.filePath("runtime"),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const testkit::UmaskGuard mask(022);
  const QString appData = PathUtils::applicationDataPath();
  ASSERT_TRUE(appData.startsWith(home.path()));

  // The settings.
  const QString settings = home.filePath("config/com.marvek.fermival.conf");
  DRVUserDefault::setStoreFile(settings);
  DRVUserDefault::setValue(QStringLiteral("isPrintLog_setting"), true);
  DRVUserDefault::setStoreFile(QString());
  // The log and the crash report, written by a client process that ends on
  // an exception with logging on.
  QProcess crash;
  crash.start(QStringLiteral(CRASH_HELPER_PATH), {QStringLiteral("throw"), CrashCatcher::reportPath(appData),
                                                  CrashCatcher::logPath(appData), QStringLiteral("1")});
  ASSERT_TRUE(crash.waitForFinished(30000));
  // The transfer store with its journal.
  {
    DBManager store(TransferEngine::defaultDatabasePath());
    ASSERT_TRUE(
        store.insertTransferRecord({"alice", "SN-1"}, TaskRecordRow{"a", 0, 2, "/up", 1, 0, "(null)"}, {}));
    // The download history, at the place the shared tool keeps it (the
    // shared tool itself may have been made by an earlier test of this
    // process, in that test's home).
    ResumableDownLoadTool history(QDir(appData).filePath(ResumableDownLoadTool::kFileName));
    history.downLoadData(QStringLiteral("http://127.0.0.1/drvapi/file/download?path=a"), -1001,
                         QByteArray("resume"));
    // A thumbnail.
    ASSERT_TRUE(PathUtils::getSDThumbImageCache().store(QStringLiteral("k"), QByteArray("jpeg")));
    // The tunnel engine's configuration.
    const QString source = home.filePath("PPTunnel.cfg");
    QFile templ(source);
    ASSERT_TRUE(templ.open(QIODevice::WriteOnly));
    templ.write("(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}}}");
    templ.close();
    ASSERT_FALSE(TunnelEngineConfig::write(DevicesEntry::tunnelHome(), source).path.isEmpty());
    // Checked while the store is open: its -wal and -shm are there.
    const QString db = TransferEngine::defaultDatabasePath();
    const QString thumbs = PathUtils::getSDThumbImageCache().directory();
    const struct {
      const char *what;
      QString path;
    } files[] = {
        {"settings", settings},
        {"log", CrashCatcher::logPath(appData)},
        {"crash report", CrashCatcher::reportPath(appData)},
        {"transfer store", db},
        {"its write-ahead log", db + "-wal"},
        {"its shared memory", db + "-shm"},
        {"download history", appData + "/" + ResumableDownLoadTool::kFileName},
        {"thumbnail", QDir(thumbs).entryInfoList(QDir::Files).value(0).filePath()},
        {"tunnel configuration", DevicesEntry::tunnelHome() + "/" + TunnelEngineConfig::kFileName},
    };
    for (const auto &f : files) {
      SCOPED_TRACE(f.what);
      ASSERT_TRUE(QFileInfo::exists(f.path)) << qPrintable(f.path);
      EXPECT_EQ(modeOf(f.path), 0600u) << qPrintable(f.path);
    }
    const QStringList folders = {appData, thumbs, DevicesEntry::tunnelHome(),
                                 QFileInfo(SingleInstance::defaultName()).path()};
    for (const QString &folder : folders) EXPECT_EQ(modeOf(folder), 0700u) << qPrintable(folder);

    // Nothing else in the data folder is open to others (the engine's own
    // tree lies behind its 0700 home).
    QDirIterator it(appData, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo entry(it.next());
      if (entry.filePath().startsWith(DevicesEntry::tunnelHome() + "/") &&
          entry.fileName() != QLatin1String(TunnelEngineConfig::kFileName))
        continue;
      EXPECT_EQ(modeOf(entry.filePath()), entry.isDir() ? 0700u : 0600u) << qPrintable(entry.filePath());
    }
  }
}

}  // namespace
