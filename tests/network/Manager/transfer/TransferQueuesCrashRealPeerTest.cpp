// Crash and resume: a client process moving uploads (to the demo device) and
// downloads (from a real nginx) is killed with SIGKILL at seeded random
// points of its progress, started again from its record store each time, and
// finally left to finish. A kill comes once the run has moved a seeded share
// of the uploads' or the downloads' remaining bytes (as seen on disk: the
// device's partial and stored uploads, the client's partial and finished
// downloads), never after a span of time, so a fast machine is killed as
// often as a slow one. Every third kill, from the second on, comes at the
// end of an upload: the device has stored a file's last chunk and holds its
// answer, so the client dies before reading it. The campaign fails when it
// made fewer kills than it asked for, and reports the kills it made.
// Between a kill and the next start some downloads not yet in place are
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
// can be replayed (the kill points are the same shares of the work; where
// the work stands at a kill varies a little with the machine). The normal
// run is a small sample; TRANSFER_CRASH_CAMPAIGN=1 runs the full campaign:
// 20 uploads (every third of one chunk, the others of 4 to 50 MiB) and 20
// downloads (1 to 50 MiB) and 24 kills.
//
// The client is this test binary itself, re-run with TRANSFER_CRASH_CHILD
// naming its configuration (the ChildClient case, disabled otherwise).
#include "NginxDevice.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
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
#include <limits>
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

// What the campaign sees of the work on disk, file by file: the bytes the
// device holds of each upload (its partial "<pid>.part", named in
// "<pid>.json", then the stored copy) and the bytes the client holds of each
// download (its partial file, then the file). Growth adds up every increase
// between two looks, so bytes sent again after a kill count as work too.
class WorkSeen {
 public:
  WorkSeen(QString uploadTemp, QStringList storedUploads, QStringList downloads)
      : m_temp(std::move(uploadTemp)),
        m_stored(std::move(storedUploads)),
        m_downloads(std::move(downloads)),
        m_up(m_stored.size(), 0),
        m_down(m_downloads.size(), 0) {
    for (qsizetype i = 0; i < m_stored.size(); ++i) m_index.insert(QStringLiteral("u%1.bin").arg(i), int(i));
  }

  void look() {
    std::vector<qint64> up(m_up.size(), 0), down(m_down.size(), 0);
    const QDir temp(m_temp);
    for (const QFileInfo &part : temp.entryInfoList({QStringLiteral("*.part")}, QDir::Files)) {
      const QString pid = part.completeBaseName();
      if (!m_names.contains(pid)) {
        const QByteArray saved = readBytes(m_temp + u'/' + pid + QStringLiteral(".json"));
        if (saved.isEmpty()) continue;
        m_names.insert(pid, QJsonDocument::fromJson(saved).object().value(QStringLiteral("name")).toString());
      }
      const int i = m_index.value(m_names.value(pid), -1);
      if (i >= 0) up[i] = std::max(up[i], part.size());
    }
    m_storedCount = 0;
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
      const QFileInfo stored(m_stored[i]);
      if (stored.isFile()) {
        up[i] = stored.size();
        ++m_storedCount;
      }
    }
    for (qsizetype i = 0; i < m_downloads.size(); ++i) {
      const QFileInfo done(m_downloads[i]);
      down[i] = done.isFile() ? done.size()
                              : QFileInfo(NetworkStreamController::partialFilePath(m_downloads[i])).size();
    }
    for (size_t i = 0; i < up.size(); ++i) m_upGrown += std::max<qint64>(0, up[i] - m_up[i]);
    for (size_t i = 0; i < down.size(); ++i) m_downGrown += std::max<qint64>(0, down[i] - m_down[i]);
    m_up = std::move(up);
    m_down = std::move(down);
  }
  void restartGrowth() { m_upGrown = m_downGrown = 0; }
  qint64 upGrown() const { return m_upGrown; }
  qint64 downGrown() const { return m_downGrown; }
  int storedUploads() const { return m_storedCount; }
  // Whether an upload begun on the device has only its last chunk to come.
  bool anUploadAtItsLastChunk(const QList<QByteArray> &files, qint64 chunk) const {
    for (qsizetype i = 0; i < files.size(); ++i) {
      const qint64 held = m_up[size_t(i)];
      if (held > 0 && held < files[i].size() && files[i].size() - held <= chunk) return true;
    }
    return false;
  }
  // The bytes not yet held of files of the given sizes, at the last look.
  qint64 upLeft(const QList<QByteArray> &files) const { return left(files, m_up); }
  qint64 downLeft(const QList<QByteArray> &files) const { return left(files, m_down); }

 private:
  static qint64 left(const QList<QByteArray> &files, const std::vector<qint64> &held) {
    qint64 sum = 0;
    for (qsizetype i = 0; i < files.size(); ++i)
      sum += std::max<qint64>(0, files[i].size() - held[size_t(i)]);
    return sum;
  }

  const QString m_temp;
  const QStringList m_stored, m_downloads;
  QHash<QString, int> m_index;      // an upload's name -> its number
  QHash<QString, QString> m_names;  // a partial's pid -> its upload's name
  std::vector<qint64> m_up, m_down;
  qint64 m_upGrown = 0, m_downGrown = 0;
  int m_storedCount = 0;
};

class TransferQueuesCrashRealPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsEmpty("TRANSFER_CRASH_CHILD")) return;  // the child needs no servers
    ASSERT_TRUE(testkit::NginxServer::available()) << "nginx is not installed (scripts/deps.sh installs it)";
    ASSERT_TRUE(m_nginx.start()) << m_nginx.lastError().toStdString();
    ASSERT_TRUE(QDir().mkpath(m_demo.root() + "/up"));
  }

  enum class RunEnd { Killed, Ended, Stuck };
  // Runs the client once. With killWhen, kills it (SIGKILL) as soon as
  // killWhen holds (asked every kPollMs); else waits for its end. A run that
  // reaches neither within kRunBoundMs is killed and reported stuck.
  RunEnd runChild(const QString &config, int index, int *exitCode,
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
    if (!child.waitForStarted(10000)) return RunEnd::Stuck;
    QElapsedTimer waited;
    waited.start();
    while (!child.waitForFinished(kPollMs)) {
      const bool kill = killWhen && killWhen();
      if (kill || waited.elapsed() > kRunBoundMs) {
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        return kill ? RunEnd::Killed : RunEnd::Stuck;
      }
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return RunEnd::Ended;
  }

  static constexpr int kPollMs = 2;
  static constexpr int kRunBoundMs = 600000;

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
  // A kill comes once the run moved this share of what is left of the
  // uploads' or the downloads' bytes, over the kills still to come.
  std::uniform_real_distribution<double> share(0.25, 1.0);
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

  // Where the device stores each upload: beside an older file as "u<i>(1).bin".
  const auto storedName = [&](int i) {
    return olderOf(i) == Older::None ? QStringLiteral("u%1.bin").arg(i) : QStringLiteral("u%1(1).bin").arg(i);
  };
  QStringList storedUploads, downloadPaths;
  for (int i = 0; i < files; ++i) {
    storedUploads << m_demo.root() + QStringLiteral("/up/") + storedName(i);
    downloadPaths << plan.downloadRoot + QStringLiteral("/d%1.bin").arg(i);
  }
  WorkSeen seen(m_demo.tempDir(), storedUploads, downloadPaths);

  // Runs 2, 5, 8, ... end at an upload's end.
  const auto endsAtAnUpload = [](int runNumber) { return runNumber % 3 == 2; };
  int endOfUploadKillsAsked = 0;
  for (int r = 1; r <= kills; ++r) endOfUploadKillsAsked += int(endsAtAnUpload(r));
  int exitCode = -1;
  int run = 0;  // the number of the last client run
  bool ended = false;
  int killsMade = 0, endOfUploadKills = 0, changedDownloads = 0;
  QDateTime modified = QDateTime::currentDateTimeUtc();
  const QString uploadPath = QStringLiteral("/drvapi/v1/file/upload");
  while (run < kills && !ended) {
    const int number = run + 1;
    seen.look();
    seen.restartGrowth();
    std::function<bool()> killWhen;
    if (endsAtAnUpload(number)) {
      // Killed after the device stored an upload's last chunk, before the
      // client read the answer.
      demo::DemoFault hold;
      hold.holdStoredUpload = true;
      m_demo.device().setFault(uploadPath, hold);
      killWhen = [&] { return m_demo.device().stalledCount() > 0; };
    } else {
      const int killsLeft = kills - run;
      const qint64 upLeft = seen.upLeft(ups), downLeft = seen.downLeft(downs);
      const qint64 never = std::numeric_limits<qint64>::max();
      const qint64 upTarget =
          upLeft > 0 ? std::max<qint64>(1, qint64(upLeft * share(rng) / (killsLeft + 1))) : never;
      const qint64 downTarget =
          downLeft > 0 ? std::max<qint64>(1, qint64(downLeft * share(rng) / (killsLeft + 1))) : never;
      // Uploads still to be stored are kept for the kills at an upload's end still to come.
      int holdsLeft = 0;
      for (int r = number + 1; r <= kills; ++r) holdsLeft += int(endsAtAnUpload(r));
      const int storedBefore = seen.storedUploads();
      // Before a run that ends at an upload's end, an upload left at its
      // last chunk makes that run short, so the downloads go on in the runs
      // that follow rather than in its wait.
      const bool toLastChunk = endsAtAnUpload(number + 1);
      killWhen = [&seen, &ups, upTarget, downTarget, holdsLeft, storedBefore, files, toLastChunk] {
        seen.look();
        if (seen.upGrown() >= upTarget || seen.downGrown() >= downTarget) return true;
        if (toLastChunk && seen.upGrown() > 0 &&
            seen.anUploadAtItsLastChunk(ups, NetworkUploadExchange::kChunkBytes))
          return true;
        return seen.storedUploads() > storedBefore && files - seen.storedUploads() <= holdsLeft + 1;
      };
    }
    const RunEnd end = runChild(config, ++run, &exitCode, killWhen);
    if (endsAtAnUpload(number)) {
      if (end == RunEnd::Killed) ++endOfUploadKills;
      m_demo.device().clearFaults();
      m_demo.device().releaseStalled();
    }
    seen.look();
    std::printf("  run %d: %s, %lld upload and %lld download bytes moved, %lld and %lld left\n", run,
                end == RunEnd::Ended    ? "ended"
                : end == RunEnd::Killed ? "killed"
                                        : "stuck",
                static_cast<long long>(seen.upGrown()), static_cast<long long>(seen.downGrown()),
                static_cast<long long>(seen.upLeft(ups)), static_cast<long long>(seen.downLeft(downs)));
    if (end == RunEnd::Stuck) {
      ADD_FAILURE() << "client run " << run << " reached neither its kill point nor its end";
      break;
    }
    ended = end == RunEnd::Ended;
    if (ended) continue;
    ++killsMade;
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
    ASSERT_EQ(runChild(config, ++run, &exitCode), RunEnd::Ended) << "the last client run ends by itself";
  }
  std::printf(
      "crash campaign (seed %u): %d client runs, %d of %d kills (%d of %d after an upload's last chunk was "
      "stored), %d downloads changed between a kill and the next start\n",
      seed, run, killsMade, kills, endOfUploadKills, endOfUploadKillsAsked, changedDownloads);
  RecordProperty("kills", killsMade);
  RecordProperty("endOfUploadKills", endOfUploadKills);
  RecordProperty("changedDownloads", changedDownloads);
  // A campaign that did not make its kills proved nothing.
  EXPECT_EQ(killsMade, kills) << "kills made";
  EXPECT_EQ(endOfUploadKills, endOfUploadKillsAsked) << "kills after an upload's last chunk was stored";
  EXPECT_GT(changedDownloads, 0) << "downloads changed between a kill and the next start";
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
    const QString name = storedName(i);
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
