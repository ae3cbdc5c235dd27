// Crash and resume: a client process moving uploads (to the demo device) and
// downloads (from a real nginx) is killed with SIGKILL at random points,
// started again from its record store each time, and finally left to finish.
// Every third kill, from the second on, comes at the end of an upload:
// the device has stored a file's last chunk and holds its answer, so the
// client dies before reading it. Between a kill and the next start some downloads not yet in place are
// replaced on the server by a new version (of the same size, or larger).
// The device's upload folder holds older files of the same names as some
// uploads, of the same length or of another; uploads are of one chunk (the
// device names none of them before their one answer) or of several.
// Every file must then be byte-exact on the other side (a download as its
// latest version), each upload there once (the override setting is off, so a
// second copy would show) under its own name or, beside an older file, as
// the device names it ("u1(1).bin"), every older file left as it was, and the
// store must pass SQLite's integrity check and hold every task as finished.
//
// The run is seeded (TRANSFER_CRASH_SEED, printed on failure) so a failure
// can be replayed. The normal run is a small sample; TRANSFER_CRASH_CAMPAIGN=1
// runs the full campaign: 20 uploads (every third of one chunk, the others
// of 4 to 50 MiB) and 20 downloads (1 to 50 MiB) and 24 kills.
//
// The client is this test binary itself, re-run with TRANSFER_CRASH_CHILD
// naming its configuration (the ChildClient case, disabled otherwise).
#include "NginxDevice.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"
#include "tools/DemoDeviceHarness.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <sqlite3.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

namespace TransferQueuesCrashRealPeerTestFile {  // own names in a unity batch

using namespace transfertest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const RecordScope kScope{QStringLiteral("alice"), QStringLiteral("SN-1")};

struct Plan {
  QString store;
  QString downloadRoot;
  QString uploadBase;
  QString session;
  QString downloadBase;
};

std::shared_ptr<TransferRecords> recordsAt(const QString &storePath) {
  auto store = std::make_shared<DBManager>(storePath);
  return std::make_shared<TransferRecords>(store, [] { return std::optional<RecordScope>(kScope); });
}

// The two queues of a client, as the child runs them (a fast loop) or as the
// parent uses them to queue the tasks (a loop never started).
struct Client {
  std::shared_ptr<NetworkUpload> upload;
  std::shared_ptr<NetworkDownload> download;

  Client(const Plan &plan, const std::shared_ptr<TransferRecords> &records, bool fastLoops) {
    NetworkUpload::Services u;
    u.records = records;
    u.makeExchange = [plan](NetworkUpload &queue) {
      NetworkUploadExchange::Services e;
      e.endpoint = [plan] { return std::optional<DeviceEndpoint>({plan.uploadBase, plan.session}); };
      // Off: an upload sent twice would leave a second copy beside the first.
      e.overwrite = [] { return false; };
      return std::make_unique<NetworkUploadExchange>(queue, std::move(e));
    };
    u.executor = inlineExecutor();
    u.limit = [] { return qint64(3); };
    u.deviceSerial = [] { return std::optional<QString>(kScope.devicemac); };
    if (fastLoops)
      u.runner = std::make_unique<ThreadPassRunner>("upload-loop", std::chrono::milliseconds(50));
    else
      u.runner = std::make_unique<ManualPassRunner>();
    upload = std::make_shared<NetworkUpload>(2, false, std::move(u));

    NetworkDownload::Services d;
    d.records = records;
    d.executor = inlineExecutor();
    d.limit = [] { return qint64(3); };
    d.deviceSerial = [] { return std::optional<QString>(kScope.devicemac); };
    d.endpoint = [plan] { return std::optional<DeviceEndpoint>({plan.downloadBase, QStringLiteral("S")}); };
    d.downloadRoot = plan.downloadRoot;
    if (fastLoops)
      d.runner = std::make_unique<ThreadPassRunner>("download-loop", std::chrono::milliseconds(50));
    else
      d.runner = std::make_unique<ManualPassRunner>();
    download = std::make_shared<NetworkDownload>(false, std::move(d));
  }
};

QJsonObject toJson(const Plan &p) {
  return {{"store", p.store},
          {"downloadRoot", p.downloadRoot},
          {"uploadBase", p.uploadBase},
          {"session", p.session},
          {"downloadBase", p.downloadBase}};
}

Plan fromJson(const QJsonObject &o) {
  return {o["store"].toString(), o["downloadRoot"].toString(), o["uploadBase"].toString(),
          o["session"].toString(), o["downloadBase"].toString()};
}

bool anyFailed(const QList<TaskElementPtr> &tasks) {
  return std::any_of(tasks.cbegin(), tasks.cend(), [](const TaskElementPtr &t) {
    return t->taskState == TaskState::Failed || t->taskState == TaskState::Paused;
  });
}

QString integrityCheck(const QString &path) {
  sqlite3 *db = nullptr;
  QString result = QStringLiteral("cannot open");
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result;
}

class TransferQueuesCrashRealPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsEmpty("TRANSFER_CRASH_CHILD")) return;  // the child needs no servers
    ASSERT_TRUE(testkit::NginxServer::available()) << "nginx is not installed (scripts/deps.sh installs it)";
    ASSERT_TRUE(m_nginx.start()) << m_nginx.lastError().toStdString();
    ASSERT_TRUE(QDir().mkpath(m_demo.root() + "/up"));
  }

  // Runs the client once; killAfterMs >= 0 kills it then, or (with killWhen)
  // once killWhen holds, within killAfterMs. True when it ran to its end.
  bool runChild(const QString &config, int index, int killAfterMs, int *exitCode,
                const std::function<bool()> &killWhen = {}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TRANSFER_CRASH_CHILD", config);
    child.setProcessEnvironment(env);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({"--gtest_also_run_disabled_tests",
                        "--gtest_filter=TransferQueuesCrashRealPeerTest.DISABLED_ChildClient"});
    child.setStandardOutputFile(m_dir.filePath(QStringLiteral("child-%1.log").arg(index)));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    if (!child.waitForStarted(10000)) return false;
    if (killWhen) {
      QElapsedTimer waited;
      waited.start();
      while (!killWhen() && waited.elapsed() < killAfterMs && !child.waitForFinished(5)) {
      }
    }
    if (killAfterMs >= 0 &&
        (killWhen ? child.state() != QProcess::NotRunning : !child.waitForFinished(killAfterMs))) {
      ::kill(pid_t(child.processId()), SIGKILL);
      child.waitForFinished(10000);
      return false;
    }
    if (killAfterMs < 0) child.waitForFinished(600000);
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return true;
  }

  QTemporaryDir m_dir;
  demotest::DemoDeviceHarness m_demo;
  NginxDevice m_nginx;
};

// The client: resumes whatever its store holds and runs until every task has
// finished (exit 0) or one failed (a test failure).
TEST_F(TransferQueuesCrashRealPeerTest, DISABLED_ChildClient) {
  const QString configPath = qEnvironmentVariable("TRANSFER_CRASH_CHILD");
  ASSERT_FALSE(configPath.isEmpty()) << "the client half of the crash test; runs only as its child";
  const Plan plan = fromJson(QJsonDocument::fromJson(readBytes(configPath)).object());
  const auto records = recordsAt(plan.store);
  Client client(plan, records, true);
  client.upload->startUpload();
  client.download->startDownload();
  const bool done = testkit::waitUntil(
      [&] {
        const auto up = client.upload->uploadArray();
        const auto down = client.download->downloadArray();
        return (up.isEmpty() && down.isEmpty()) || anyFailed(up) || anyFailed(down);
      },
      600000);
  ASSERT_TRUE(done);
  EXPECT_FALSE(anyFailed(client.upload->uploadArray()));
  EXPECT_FALSE(anyFailed(client.download->downloadArray()));
  records->flush();
}

TEST_F(TransferQueuesCrashRealPeerTest, EveryTransferResumesByteExactAfterKills) {
  const bool campaign = qEnvironmentVariableIntValue("TRANSFER_CRASH_CAMPAIGN") == 1;
  const quint32 seed = qEnvironmentVariableIsSet("TRANSFER_CRASH_SEED")
                           ? quint32(qEnvironmentVariableIntValue("TRANSFER_CRASH_SEED"))
                           : 20261213u;
  SCOPED_TRACE("TRANSFER_CRASH_SEED=" + std::to_string(seed));
  const int files = campaign ? 20 : 3;
  const int kills = campaign ? 24 : 3;
  const qint64 maxSize = campaign ? 50 * kMiB : 6 * kMiB;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<qint64> size(kMiB, maxSize);
  // Every third upload is of one chunk (a kill after the device stored it
  // leaves no upload identifier on record), the others of more: a kill after
  // the device stored the last one leaves an upload the device has forgotten.
  std::uniform_int_distribution<qint64> oneChunkSize(1, NetworkUploadExchange::kChunkBytes);
  std::uniform_int_distribution<qint64> uploadSize(NetworkUploadExchange::kChunkBytes + 1,
                                                   std::max(maxSize, 8 * kMiB));
  // What the device's folder holds of an upload's name before it starts:
  // an older file of another length, of the same length, or nothing.
  enum class Older { OtherLength, SameLength, None };
  const auto olderOf = [](int i) {
    return i % 4 == 0 ? Older::OtherLength : i % 2 ? Older::SameLength : Older::None;
  };
  std::uniform_int_distribution<int> delay(campaign ? 200 : 100, campaign ? 3000 : 600);
  // Downloads changed between a kill and the next start, at most.
  const int changesPerKill = campaign ? 3 : 1;

  Plan plan;
  plan.store = m_dir.filePath(QStringLiteral("store/") + DBManager::kFileName);
  plan.downloadRoot = m_dir.filePath(QStringLiteral("downloads"));
  plan.uploadBase = m_demo.device().baseUrl();
  plan.session = m_demo.login();
  plan.downloadBase = m_nginx.baseUrl();
  ASSERT_FALSE(plan.session.isEmpty());
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath("store")) && QDir().mkpath(m_dir.filePath("src")));

  // The tasks, queued once in the store as a client would have queued them.
  QList<QByteArray> ups, downs, olders;
  {
    const auto records = recordsAt(plan.store);
    Client seeder(plan, records, false);
    FileRecords upFiles, downFiles;
    for (int i = 0; i < files; ++i) {
      ups << patternBytes(i % 3 == 0 ? oneChunkSize(rng) : uploadSize(rng), 100 + i);
      const Older older = olderOf(i);
      olders << (older == Older::None ? QByteArray()
                                      : patternBytes(older == Older::SameLength ? ups.last().size()
                                                                                : ups.last().size() / 2 + 1,
                                                     400 + i));
      if (older != Older::None)
        ASSERT_TRUE(writeBytes(m_demo.root() + QStringLiteral("/up/u%1.bin").arg(i), olders.last()));
      const QString path = m_dir.filePath(QStringLiteral("src/u%1.bin").arg(i));
      ASSERT_TRUE(writeBytes(path, ups.last()));
      auto info = localFile(QStringLiteral("u%1.bin").arg(i), ups.last().size(), QStringLiteral("/up"));
      info->fullName = QStringLiteral("file://") + path;
      upFiles << info;

      downs << patternBytes(size(rng), 200 + i);
      ASSERT_TRUE(m_nginx.put(QStringLiteral("/d%1.bin").arg(i), downs.last()));
      auto remote = std::make_shared<FileAttributeInfo>();
      remote->fileName = QStringLiteral("d%1.bin").arg(i);
      remote->fullName = QStringLiteral("/d%1.bin").arg(i);
      remote->fileType = QStringLiteral("default");
      remote->fileLength = downs.last().size();
      remote->savePath = plan.downloadRoot + QStringLiteral("/d%1.bin").arg(i);
      downFiles << remote;
    }
    seeder.upload->setUploadFiles(upFiles);
    seeder.download->setDownloadFiles(downFiles);
    records->flush();
  }
  const QString config = m_dir.filePath("plan.json");
  ASSERT_TRUE(writeBytes(config, QJsonDocument(toJson(plan)).toJson()));

  int exitCode = -1;
  int run = 0;  // the number of the last client run
  bool ended = false;
  int endOfUploadKills = 0, changedDownloads = 0;
  QDateTime modified = QDateTime::currentDateTimeUtc();
  const QString uploadPath = QStringLiteral("/drvapi/v1/file/upload");
  while (run < kills && !ended) {
    if (run % 3 == 1) {
      // Killed after the device stored an upload's last chunk, before the
      // client read the answer (when an upload is still to come).
      demo::DemoFault hold;
      hold.holdStoredUpload = true;
      m_demo.device().setFault(uploadPath, hold);
      ended = runChild(config, ++run, 60000, &exitCode, [&] { return m_demo.device().stalledCount() > 0; });
      if (!ended && m_demo.device().stalledCount() > 0) ++endOfUploadKills;
      m_demo.device().clearFaults();
      m_demo.device().releaseStalled();
    } else {
      ended = runChild(config, ++run, delay(rng), &exitCode);
    }
    if (ended) continue;
    // Downloads not yet in place get a new version on the server: of the
    // same size or larger, modified later.
    QList<int> pending;
    for (int i = 0; i < files; ++i)
      if (!QFileInfo::exists(plan.downloadRoot + QStringLiteral("/d%1.bin").arg(i))) pending << i;
    std::shuffle(pending.begin(), pending.end(), rng);
    for (qsizetype n = 0; n < pending.size() && n < changesPerKill; ++n) {
      const int i = pending[n];
      const qint64 grow =
          changedDownloads % 2 == 0 ? 0 : std::uniform_int_distribution<qint64>(1, 3 * kMiB)(rng);
      downs[i] = patternBytes(downs[i].size() + grow, 300 + 10 * run + i);
      modified = modified.addSecs(10);
      ASSERT_TRUE(m_nginx.replace(QStringLiteral("/d%1.bin").arg(i), downs[i], modified));
      ++changedDownloads;
    }
  }
  if (!ended) {
    ASSERT_TRUE(runChild(config, ++run, -1, &exitCode));
  }
  std::printf(
      "crash campaign (seed %u): %d client runs, %d kills (%d after an upload's last chunk was stored), "
      "%d downloads changed between a kill and the next start\n",
      seed, run, run - 1, endOfUploadKills, changedDownloads);
  if (exitCode != 0) {
    // The child's own failure lines and its last words.
    const QList<QByteArray> lines =
        readBytes(m_dir.filePath(QStringLiteral("child-%1.log").arg(run))).split('\n');
    QByteArray why;
    for (qsizetype i = 0; i < lines.size(); ++i)
      if (lines[i].contains("Failure") || lines[i].contains("STATE_FAILED") || lines[i].contains(" failed") ||
          i + 15 >= lines.size())
        why += lines[i] + '\n';
    ADD_FAILURE() << "the last client run ended with " << exitCode << ":\n" << why.toStdString();
  }

  QStringList uploaded;
  int exact = 0;
  for (int i = 0; i < files; ++i) {
    // Beside an older file the device stores the upload as "u<i>(1).bin".
    const QString name =
        olderOf(i) == Older::None ? QStringLiteral("u%1.bin").arg(i) : QStringLiteral("u%1(1).bin").arg(i);
    const bool up = readBytes(m_demo.root() + QStringLiteral("/up/") + name) == ups[i];
    if (olderOf(i) != Older::None) {
      EXPECT_TRUE(readBytes(m_demo.root() + QStringLiteral("/up/u%1.bin").arg(i)) == olders[i])
          << "older file " << i << " left as it was";
      uploaded << QStringLiteral("u%1.bin").arg(i);
    }
    const bool down = readBytes(plan.downloadRoot + QStringLiteral("/d%1.bin").arg(i)) == downs[i];
    EXPECT_TRUE(up) << "upload " << i;
    EXPECT_TRUE(down) << "download " << i << " (its latest version)";
    exact += int(up) + int(down);
    uploaded << name;
  }
  uploaded.sort();
  QStringList found = QDir(m_demo.root() + QStringLiteral("/up")).entryList(QDir::Files);
  found.sort();
  EXPECT_EQ(found.join(u',').toStdString(), uploaded.join(u',').toStdString()) << "each upload once";
  std::printf("crash campaign (seed %u): %d of %d files byte-exact\n", seed, exact, 2 * files);
  EXPECT_EQ(integrityCheck(plan.store), QStringLiteral("ok"));
  const auto records = recordsAt(plan.store);
  EXPECT_TRUE(records->query(TaskModel::Upload)->isEmpty());
  EXPECT_TRUE(records->query(TaskModel::Download)->isEmpty());
  EXPECT_EQ(records->query(TaskModel::FinishedUpload)->size(), files);
  EXPECT_EQ(records->query(TaskModel::FinishedDownload)->size(), files);
}

}  // namespace

}  // namespace TransferQueuesCrashRealPeerTestFile
