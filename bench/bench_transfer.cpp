// Throughput of the transfer engine side by side with curl, both talking to
// the same local nginx on 127.0.0.1 in the same run. Measured, never asserted.
//
//   bench_transfer [download|small|small-up|upload|memory|all] [runs=7] [MiB=1024]
//   bench_transfer small|small-up [runs=7] [files=1000]
//
// Every figure is the median of `runs` alternating runs after one warm-up
// run of each contender, with the spread (fastest and slowest run):
//  - download: a file of MiB through the download queue (NetworkDownload)
//    into the download folder, and resumed from a 50 % partial file; curl -o
//    and curl -C - on the same file. The queue's partial file is its own: a
//    download of the queue stopped half-way (cut back to exactly half), which
//    a new queue over the same store resumes from what the first one kept;
//    the resume counts as exact only when nginx logged a 206 of the second
//    half alone;
//  - small:    1000 files (or `files`) of 64 KiB as one folder task of the download queue
//    against one curl process fetching the same list (one connection, kept
//    alive), and as many files of 64 KiB as one folder task of the upload queue
//    against one curl process posting them (small-up: that upload alone;
//    bench_transfer_ab.sh runs it with two builds in turn);
//  - upload:   256 chunks of 4 MiB to a receiver that reads and drops them, through
//    the upload exchange (NetworkUploadExchange on libcurl), through each
//    chunk poster alone (libcurl; the HTTP exchange on the main thread), and
//    curl posting the same multipart chunks on one connection;
//  - memory:   peak resident memory of one 4 GiB download (VmHWM before and
//    after), run alone in its process.
// Every result is checked byte for byte against its source, outside the timed
// part (an MD5 of a gigabyte takes seconds and would hide the transfers). The
// download also reports the GUI thread's busy share while the queue runs
// (its CPU time over the wall time, from /proc/self/task/<tid>/stat).
#include "BenchFiles.h"
#include "common/LogHelpers.h"
#include "fakes/NginxServer.h"
#include "network/Manager/transfer/download/NetworkDownload.h"
#include "network/Manager/transfer/engine/TransferPassRunner.h"
#include "network/Manager/transfer/upload/NetworkUploadExchange.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

namespace {

using benchfiles::md5Of;
using benchfiles::writeContent;

constexpr qint64 kMiB = 1024 * 1024;
const RecordScope kScope{QStringLiteral("bench"), QStringLiteral("SN")};

// The "path" value as the client sends it (see NginxDevice in the tests).
QString storedName(const QString &devicePath) {
  QString encoded;
  for (const QChar c : devicePath)
    encoded += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
  const QUrl url(QStringLiteral("http://h/d?path=") + encoded, QUrl::TolerantMode);
  return url.query(QUrl::FullyEncoded).mid(5);
}

struct Contender {
  const char *name;
  std::function<void()> prepare;  // not timed
  std::function<bool()> run;      // timed; true when it went through
  std::function<bool()> check;    // not timed: true when the result is right
};

// Warm-up, then `runs` alternating rounds; prints median and spread per contender.
void measure(const char *title, qint64 bytes, int runs, const std::vector<Contender> &all) {
  std::printf("\n%s (%d runs, median [min..max])\n", title, runs);
  // BENCH_ONLY=<text> keeps the contenders whose name contains it (for profiling one).
  const QString only = qEnvironmentVariable("BENCH_ONLY");
  if (!only.isEmpty()) {
    std::vector<Contender> kept;
    for (const Contender &c : all)
      if (QString::fromLatin1(c.name).contains(only)) kept.push_back(c);
    if (kept.size() != all.size()) {
      if (!kept.empty()) measure(title, bytes, runs, kept);
      return;
    }
  }
  std::vector<std::vector<double>> times(all.size());
  std::vector<bool> exact(all.size(), true);
  for (int round = -1; round < runs; ++round) {
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].prepare) all[i].prepare();
      QElapsedTimer t;
      t.start();
      const bool ok = all[i].run();
      const double s = double(t.nsecsElapsed()) / 1e9;
      if (round >= 0) times[i].push_back(s);
      exact[i] = exact[i] && ok && (!all[i].check || all[i].check());
    }
  }
  double reference = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    std::vector<double> v = times[i];
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    if (i == 0) reference = median;
    std::printf("  %-34s %8.1f MiB/s  %7.3f s [%.3f..%.3f]  %5.2f x %s  %s\n", all[i].name,
                double(bytes) / kMiB / median, median, v.front(), v.back(), reference / median, all[0].name,
                exact[i] ? "exact" : "MISMATCH");
  }
  std::fflush(stdout);
}

bool runCurl(const QStringList &args) {
  static const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  return QProcess::execute(curl, QStringList{QStringLiteral("-s"), QStringLiteral("--fail")} + args) == 0;
}

// A download queue over its own store (or the store at storePath, which
// outlives the rig), stepping its loop by hand.
class QueueRig {
 public:
  QueueRig(const QString &base, const QString &root, const QString &storePath = QString()) {
    m_records = std::make_shared<TransferRecords>(
        std::make_shared<DBManager>(storePath.isEmpty() ? m_dir.filePath(DBManager::kFileName) : storePath),
        [] { return std::optional<RecordScope>(kScope); });
    NetworkDownload::Services s;
    s.records = m_records;
    s.executor = [](std::function<void()> job) { job(); };
    s.limit = [] { return qint64(3); };
    s.deviceSerial = [] { return std::optional<QString>(kScope.devicemac); };
    s.endpoint = [base] { return std::optional<DeviceEndpoint>({base, QStringLiteral("S")}); };
    s.downloadRoot = root;
    s.runner = std::make_unique<ThreadPassRunner>("download-loop", std::chrono::milliseconds(1000));
    queue = std::make_shared<NetworkDownload>(false, std::move(s));
  }
  // Runs the queue until its list is empty; false when a task failed. The
  // thread sleeps in its event loop between looks (a tick wakes it; a time-out
  // given to processEvents would make it spin instead).
  bool drain() {
    queue->startDownload();
    QTimer tick;
    tick.start(20);
    for (;;) {
      const auto tasks = queue->downloadArray();
      if (tasks.isEmpty()) return true;
      for (const auto &t : tasks)
        if (t->taskState == TaskState::Failed) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  std::shared_ptr<NetworkDownload> queue;
  std::shared_ptr<TransferRecords> records() const { return m_records; }

 private:
  QTemporaryDir m_dir;
  std::shared_ptr<TransferRecords> m_records;
};

FileAttributeInfoPtr remote(const QString &devicePath, qint64 length, const QString &dest) {
  auto info = std::make_shared<FileAttributeInfo>();
  info->fileName = devicePath.mid(devicePath.lastIndexOf(QLatin1Char('/')) + 1);
  info->fullName = devicePath;
  info->fileType = QStringLiteral("default");
  info->fileLength = length;
  info->savePath = dest;
  return info;
}

QString deviceUrl(const QString &base, const QString &devicePath) {
  return base + QStringLiteral("/drvapi/file/download?path=") + storedName(devicePath) +
         QStringLiteral("&action=open&client=ios&session=S&action=download");
}

// CPU time of the calling thread in clock ticks (user + system).
qint64 threadTicks() {
  QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(gettid()));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  // The fields after the command name (which may hold spaces) in parentheses.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

void benchDownload(testkit::NginxServer &nginx, const QString &work, qint64 size, int runs) {
  const QString source = nginx.root() + QStringLiteral("/files/") + storedName(QStringLiteral("/big.bin"));
  writeContent(source, size);
  const QByteArray expected = md5Of(source);
  const QString root = work + QStringLiteral("/dl");
  QDir().mkpath(root);
  const QString dest = root + QStringLiteral("/big.bin");
  const QString partial = NetworkStreamController::partialFilePath(dest);
  const QString curlOut = work + QStringLiteral("/curl.bin");
  const QString url = deviceUrl(nginx.baseUrl(), QStringLiteral("/big.bin"));
  const auto clear = [&] {
    QFile::remove(dest);
    QFile::remove(partial);
    QFile::remove(curlOut);
  };
  const auto half = [&](const QString &path) {
    clear();
    QFile::copy(source, path);
    QFile::resize(path, size / 2);
  };
  // The GUI thread's share of the queue's runs: its CPU time over their wall time.
  qint64 guiTicks = 0;
  qint64 queueNs = 0;
  const auto queueRun = [&] {
    QueueRig rig(nginx.baseUrl(), root);
    QElapsedTimer t;
    t.start();
    const qint64 before = threadTicks();
    rig.queue->setDownloadFiles({remote(QStringLiteral("/big.bin"), size, dest)});
    const bool ok = rig.drain();
    guiTicks += threadTicks() - before;
    queueNs += t.nsecsElapsed();
    return ok;
  };
  const auto destIsExact = [&] { return md5Of(dest) == expected; };
  const auto curlIsExact = [&] { return md5Of(curlOut) == expected; };
  measure("download to disk", size, runs,
          {{"curl -o", clear,
            [&] {
              return runCurl({QStringLiteral("-o"), curlOut, url});
            },
            curlIsExact},
           {"download queue", clear, queueRun, destIsExact}});
  std::printf("  (the GUI thread was busy %.1f %% of the download queue's runs)\n",
              100.0 * double(guiTicks) / double(sysconf(_SC_CLK_TCK)) / (double(queueNs) / 1e9));
  // The queue's resume is a real one: a download of the queue stopped
  // half-way (its partial file cut back to exactly half, as curl's), and a new
  // queue over the same store goes on from what the first one kept, its
  // origin included. Not timed: the first half.
  const QString store = work + QStringLiteral("/resume-") + DBManager::kFileName;
  const auto stopHalfWay = [&] {
    clear();
    for (const char *suffix : {"", "-wal", "-shm"}) QFile::remove(store + QLatin1String(suffix));
    {
      QueueRig rig(nginx.baseUrl(), root, store);
      rig.queue->setDownloadFiles({remote(QStringLiteral("/big.bin"), size, dest)});
      rig.queue->startDownload();
      const TaskElementPtr task = rig.queue->downloadArray().first();
      QTimer tick;
      tick.start(5);
      for (;;) {
        const TaskState state = task->taskState;
        if (state != TaskState::Waiting &&
            (state != TaskState::Running || QFileInfo(partial).size() >= size / 2))
          break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
      rig.queue->stopDownloadFile(task);
    }  // the request has ended and the store is written
    QFile::resize(partial, size / 2);
  };
  // The resume asked for the second half alone, and got it.
  const auto resumedExactly = [&] {
    const QStringList log = nginx.accessLog();
    const QString half = QString::number(size / 2);
    return !log.isEmpty() && log.last().endsWith(QStringLiteral("|bytes=%1-|206|%1").arg(half)) &&
           destIsExact();
  };
  measure("resume from a 50 % partial file", size / 2, runs,
          {{"curl -C -", [&] { half(curlOut); },
            [&] {
              return runCurl({QStringLiteral("-C"), QStringLiteral("-"), QStringLiteral("-o"), curlOut, url});
            },
            curlIsExact},
           {"download queue", stopHalfWay,
            [&] {
              QueueRig rig(nginx.baseUrl(), root, store);
              return rig.drain();
            },
            resumedExactly}});
  clear();
  QFile::remove(source);
}

void benchSmall(testkit::NginxServer &nginx, const QString &work, int runs, int fileCount) {
  constexpr qint64 kSize = 64 * 1024;
  QStringList urls;
  QList<QByteArray> sums;
  for (int i = 0; i < fileCount; ++i) {
    const QString devicePath = QStringLiteral("/small/%1.bin").arg(i);
    const QString path = nginx.root() + QStringLiteral("/files/") + storedName(devicePath);
    writeContent(path, kSize, 17 + i);
    sums << md5Of(path);
    urls << deviceUrl(nginx.baseUrl(), devicePath);
  }
  const QString root = work + QStringLiteral("/small");
  const QString curlDir = work + QStringLiteral("/curl-small");
  const QString config = work + QStringLiteral("/curl-small.cfg");
  {
    QFile f(config);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; i < fileCount; ++i)
      f.write(("url = \"" + urls[i] + "\"\noutput = \"" + curlDir + QStringLiteral("/%1.bin\"\n").arg(i))
                  .toUtf8());
  }
  const auto check = [&](const QString &dir) {
    for (int i = 0; i < fileCount; ++i)
      if (md5Of(QStringLiteral("%1/%2.bin").arg(dir).arg(i)) != sums[i]) return false;
    return true;
  };
  measure(qPrintable(QStringLiteral("%1 files of 64 KiB").arg(fileCount)), fileCount * kSize, runs,
          {{"curl, one process",
            [&] {
              QDir(curlDir).removeRecursively();
              QDir().mkpath(curlDir);
            },
            [&] {
              return runCurl({QStringLiteral("-K"), config});
            },
            [&] { return check(curlDir); }},
           {"download queue, one folder task", [&] { QDir(root).removeRecursively(); },
            [&] {
              QDir().mkpath(root);
              QueueRig rig(nginx.baseUrl(), root);
              auto task = std::make_shared<TaskElement>();
              task->taskName = QStringLiteral("small");
              task->savePath = root;
              task->taskState = TaskState::Waiting;
              QList<TransferElementPtr> files;
              for (int i = 0; i < fileCount; ++i) {
                auto file = std::make_shared<TransferElement>();
                file->fileInfo = remote(QStringLiteral("/small/%1.bin").arg(i), kSize,
                                        QStringLiteral("%1/%2.bin").arg(root).arg(i));
                file->savePath = file->fileInfo->savePath;
                file->task = task;
                files << file;
              }
              task->totalLength = fileCount * kSize;
              task->setTransferArray(files);
              rig.queue->setDownloadTaskFolder(task);
              return rig.drain();
            },
            [&] { return check(root); }}});
}

// A poster that answers as a device would ("len" = offset + chunk) while the
// receiver only discards the bytes.
class DeviceLikePoster : public ChunkPoster {
 public:
  explicit DeviceLikePoster(std::unique_ptr<ChunkPoster> inner) : m_inner(std::move(inner)) {}
  ChunkAnswer post(const ChunkRequest &r) override {
    ChunkAnswer a = m_inner->post(r);
    if (a.error) return a;
    const qint64 len = r.fields.value(QStringLiteral("offset")).toString().toLongLong() + r.data.size();
    a.reply = QJsonObject{{"result", true},
                          {"data", QJsonObject{{"pid", "p"}, {"len", len}, {"name", r.fileName}}}};
    return a;
  }
  void cancel() override { m_inner->cancel(); }

 private:
  std::unique_ptr<ChunkPoster> m_inner;
};

// A receiver that reads every request body to its end before it answers
// (nginx's "return" answers first and discards the body after, which lets a
// client stop sending early), one connection at a time, kept alive.
class SinkServer {
 public:
  SinkServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listen, 16);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  // A client may still hold a kept-alive connection open: each reader is
  // woken from its recv by a shutdown of its socket, so the joins end.
  ~SinkServer() {
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    {
      std::lock_guard g(m_openMutex);
      for (const int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    m_thread.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/drvapi/v1/file/upload").arg(m_port); }
  qint64 bodyBytes() const { return m_bodyBytes; }

 private:
  void serve() {
    while (!m_stop) {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) break;
      {
        // Registered before its reader starts; one accepted as the server
        // stops is shut at once (the destructor may have looked already).
        std::lock_guard g(m_openMutex);
        m_open.insert(fd);
        if (m_stop) ::shutdown(fd, SHUT_RDWR);
      }
      std::lock_guard g(m_mutex);
      m_connections.emplace_back([this, fd] { serveConnection(fd); });
    }
    std::lock_guard g(m_mutex);
    for (auto &t : m_connections) {
      t.join();
    }
  }

  void serveConnection(int fd) {
    std::vector<char> buffer(1 << 20);
    std::string pending;
    while (!m_stop) {
      const size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        pending.append(buffer.data(), size_t(n));
        continue;
      }
      std::string head = pending.substr(0, end);
      for (char &c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("content-length:");
      qint64 left = at == std::string::npos ? 0 : std::atoll(head.c_str() + at + 15);
      pending.erase(0, end + 4);
      const qint64 held = std::min<qint64>(left, qint64(pending.size()));
      pending.erase(0, size_t(held));
      left -= held;
      m_bodyBytes += held;
      while (left > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), size_t(std::min<qint64>(left, qint64(buffer.size()))), 0);
        if (n <= 0) break;
        left -= n;
        m_bodyBytes += n;
      }
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"result\":true}";
      if (left > 0 || ::send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL) < 0) break;
    }
    {
      std::lock_guard g(m_openMutex);
      m_open.erase(fd);
    }
    ::close(fd);
  }

  int m_listen = -1;
  quint16 m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<qint64> m_bodyBytes{0};
  std::mutex m_mutex;  // guards m_connections
  std::vector<std::thread> m_connections;
  std::mutex m_openMutex;  // guards m_open
  std::set<int> m_open;    // the sockets of connections still served
  std::thread m_thread;
};

// An upload queue over its own store whose exchange posts through libcurl to
// the sink, answered as a device would.
std::shared_ptr<NetworkUpload> sinkUploadQueue(const QString &work, const QString &url,
                                               std::shared_ptr<TransferRecords> &records) {
  records = std::make_shared<TransferRecords>(
      std::make_shared<DBManager>(work + QStringLiteral("/up-") + DBManager::kFileName),
      [] { return std::optional<RecordScope>(kScope); });
  NetworkUpload::Services s;
  s.records = records;
  s.executor = [](std::function<void()> job) { job(); };
  s.limit = [] { return qint64(3); };
  s.deviceSerial = [] { return std::optional<QString>(kScope.devicemac); };
  s.runner = std::make_unique<ThreadPassRunner>("upload-loop", std::chrono::milliseconds(1000));
  s.makeExchange = [url](NetworkUpload &queue) {
    NetworkUploadExchange::Services e;
    e.makePoster = [] { return std::make_unique<DeviceLikePoster>(makeCurlChunkPoster()); };
    e.endpoint = [url] {
      return std::optional<DeviceEndpoint>({url.left(url.indexOf("/drvapi")), QStringLiteral("S")});
    };
    e.overwrite = [] { return true; };
    return std::make_unique<NetworkUploadExchange>(queue, std::move(e));
  };
  return std::make_shared<NetworkUpload>(2, false, std::move(s));
}

// Runs the upload queue until its list is empty; false when a task failed.
bool drainUploads(NetworkUpload &queue) {
  queue.startUpload();
  while (!queue.uploadArray().isEmpty()) {
    if (queue.uploadArray().first()->taskState == TaskState::Failed) return false;
    QThread::msleep(5);
  }
  return true;
}

// A curl configuration posting each chunk file once, as later chunks, on one connection.
QString curlUploadConfig(const QString &work, const QString &url, const QStringList &chunks,
                         qint64 chunkSize) {
  const QString config = work + QStringLiteral("/curl-upload-%1.cfg").arg(chunks.size());
  QFile f(config);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  for (int i = 0; i < chunks.size(); ++i) {
    if (i) f.write("next\n");
    f.write(QStringLiteral(
                "url = \"%1\"\noutput = \"/dev/null\"\n"
                "form = \"action=upload\"\nform = \"name=upload.bin\"\nform = \"offset=%2\"\n"
                "form = \"pid=p\"\nform = \"session=S\"\nform = \"file=@%3;type=application/octet-stream\"\n"
                "header = \"Expect:\"\n")
                .arg(url)
                .arg(qint64(i) * chunkSize)
                .arg(chunks[i])
                .toUtf8());
  }
  return config;
}

void benchUpload(const QString &work, int runs) {
  constexpr int kChunks = 256;
  constexpr int kQtChunks = 16;  // the Qt road is too slow for the whole gigabyte every run
  const qint64 chunkSize = NetworkUploadExchange::kChunkBytes;
  const QString bigFile = work + QStringLiteral("/upload.bin");
  writeContent(bigFile, kChunks * chunkSize, 98);
  // The same bytes cut into chunk files, for curl's form parts.
  QStringList chunks;
  {
    QFile big(bigFile);
    big.open(QIODevice::ReadOnly);
    for (int i = 0; i < kChunks; ++i) {
      chunks << work + QStringLiteral("/chunk-%1.bin").arg(i);
      QFile c(chunks.last());
      c.open(QIODevice::WriteOnly | QIODevice::Truncate);
      c.write(big.read(chunkSize));
    }
  }
  SinkServer sink;
  const QString url = sink.url();
  const QString config = curlUploadConfig(work, url, chunks, chunkSize);
  const QString qtConfig = curlUploadConfig(work, url, chunks.mid(0, kQtChunks), chunkSize);
  // Each chunk read from the file into one reused buffer, as the worker does.
  const auto postAll = [&](ChunkPoster &poster, int count) {
    QFile f(bigFile);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QByteArray buffer;
    for (int i = 0; i < count; ++i) {
      ChunkRequest r;
      r.url = url;
      r.fields = QJsonObject{{"action", "upload"},
                             {"name", "upload.bin"},
                             {"offset", QString::number(i * chunkSize)},
                             {"pid", "p"},
                             {"session", "S"}};
      r.fileName = QStringLiteral("upload.bin");
      r.mimeType = QStringLiteral("default");
      buffer.resize(chunkSize);
      if (!f.seek(i * chunkSize) || f.read(buffer.data(), chunkSize) != chunkSize) return false;
      r.data = buffer;
      const bool ok = !poster.post(r).error;
      r.data.clear();
      if (!ok) return false;
    }
    return true;
  };
  const auto streamRun = [&] {
    auto poster = makeStreamChunkPoster();
    bool ok = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      ok = postAll(*poster, kQtChunks);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    // The session goes with deleteLater, which only an event loop carries
    // out; this program runs none, so the deletions are delivered here (else
    // every run's session and its kept-alive connection live to the end).
    poster.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok;
  };
  const auto exchangeRun = [&] {
    std::shared_ptr<TransferRecords> records;
    auto queue = sinkUploadQueue(work, url, records);
    auto info = std::make_shared<FileAttributeInfo>();
    info->fileName = QStringLiteral("upload.bin");
    info->fullName = QStringLiteral("file://") + bigFile;
    info->fileType = QStringLiteral("coordinate");
    info->fileLength = kChunks * chunkSize;
    info->savePath = QStringLiteral("/up");
    queue->setUploadFiles({info});
    // The digest is the file's own cost, timed apart below; the transport is what is compared.
    queue->uploadArray().first()->transferArray().first()->setMd5(
        QStringLiteral("0123456789abcdef0123456789abcdef"));
    const bool ok = drainUploads(*queue);
    records->removeAll();
    return ok;
  };
  measure("upload of 256 chunks of 4 MiB", kChunks * chunkSize, runs,
          {{"curl, one connection", nullptr,
            [&] {
              return runCurl({QStringLiteral("-K"), config});
            }},
           {"upload exchange (libcurl)", nullptr, exchangeRun},
           {"poster alone: libcurl", nullptr, [&] {
              auto poster = makeCurlChunkPoster();
              return postAll(*poster, kChunks);
            }}});
  measure("upload of 16 chunks of 4 MiB: the HTTP exchange's road", kQtChunks * chunkSize, std::min(runs, 3),
          {{"curl, one connection", nullptr,
            [&] {
              return runCurl({QStringLiteral("-K"), qtConfig});
            }},
           {"poster alone: HTTP exchange (Qt)", nullptr, streamRun}});
  for (const QString &c : chunks) QFile::remove(c);
  std::printf("  (the receiver read %.0f MiB of request bodies in all)\n", double(sink.bodyBytes()) / kMiB);
  QElapsedTimer t;
  t.start();
  md5Of(bigFile);
  std::printf("  (the MD5 digest of the 1 GiB file, sent with its first chunk: %.2f s)\n",
              t.nsecsElapsed() / 1e9);
}

void benchSmallUpload(const QString &work, int runs, int fileCount) {
  constexpr qint64 kSize = 64 * 1024;
  const QString folder = work + QStringLiteral("/small-up");
  QDir().mkpath(folder);
  QStringList paths;
  for (int i = 0; i < fileCount; ++i) {
    paths << QStringLiteral("%1/%2.bin").arg(folder).arg(i);
    writeContent(paths.last(), kSize, 31 + i);
  }
  SinkServer sink;
  const QString url = sink.url();
  const QString config = work + QStringLiteral("/curl-small-up.cfg");
  {
    QFile f(config);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (int i = 0; i < fileCount; ++i) {
      if (i) f.write("next\n");
      f.write(QStringLiteral("url = \"%1\"\noutput = \"/dev/null\"\n"
                             "form = \"session=S\"\nform = \"name=%2.bin\"\nform = \"action=upload\"\n"
                             "form = \"offset=0\"\nform = \"todir=/up\"\nform = \"size=%3\"\n"
                             "form = \"overwrite=1\"\nform = \"client=mac\"\n"
                             "form = \"file=@%4;type=application/octet-stream\"\nheader = \"Expect:\"\n")
                  .arg(url)
                  .arg(i)
                  .arg(kSize)
                  .arg(paths[i])
                  .toUtf8());
    }
  }
  const qint64 before = sink.bodyBytes();
  measure(qPrintable(QStringLiteral("%1 uploads of 64 KiB").arg(fileCount)), fileCount * kSize, runs,
          {{"curl, one process", nullptr,
            [&] {
              return runCurl({QStringLiteral("-K"), config});
            }},
           {"upload queue, one folder task", nullptr, [&] {
              std::shared_ptr<TransferRecords> records;
              auto queue = sinkUploadQueue(work, url, records);
              auto task = std::make_shared<TaskElement>();
              task->taskName = QStringLiteral("small-up");
              task->savePath = QStringLiteral("/up");
              task->taskType = TaskType::Folder;
              task->model = TaskModel::Upload;
              task->taskState = TaskState::Waiting;
              task->totalLength = fileCount * kSize;
              task->totalFileNum = fileCount;
              QList<TransferElementPtr> files;
              for (int i = 0; i < fileCount; ++i) {
                auto info = std::make_shared<FileAttributeInfo>();
                info->fileName = QStringLiteral("%1.bin").arg(i);
                info->fullName = QStringLiteral("file://") + paths[i];
                info->fileType = QStringLiteral("coordinate");
                info->fileLength = kSize;
                auto file = std::make_shared<TransferElement>();
                file->fileInfo = info;
                file->savePath = QStringLiteral("/up");
                file->model = TaskModel::Upload;
                file->task = task;
                // The digest is the file's own cost; the transport is what is compared.
                file->setMd5(QStringLiteral("0123456789abcdef0123456789abcdef"));
                files << file;
              }
              task->setTransferArray(files);
              queue->setUploadTaskFolder(task);
              const bool ok = drainUploads(*queue);
              records->removeAll();
              return ok;
            }}});
  std::printf("  (the receiver read %.0f MiB of request bodies)\n", double(sink.bodyBytes() - before) / kMiB);
  QDir(folder).removeRecursively();
}

qint64 peakKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

void benchMemory(testkit::NginxServer &nginx, const QString &work, qint64 size) {
  const QString source = nginx.root() + QStringLiteral("/files/") + storedName(QStringLiteral("/huge.bin"));
  writeContent(source, size);
  const QString root = work + QStringLiteral("/mem");
  QDir().mkpath(root);
  const qint64 before = peakKiB();
  QueueRig rig(nginx.baseUrl(), root);
  rig.queue->setDownloadFiles(
      {remote(QStringLiteral("/huge.bin"), size, root + QStringLiteral("/huge.bin"))});
  QElapsedTimer t;
  t.start();
  const bool ok = rig.drain() && QFileInfo(root + QStringLiteral("/huge.bin")).size() == size;
  std::printf("\npeak memory of a %.0f MiB download: %.1f MiB before, %.1f MiB after (%.1f s, %s)\n",
              double(size) / kMiB, before / 1024.0, peakKiB() / 1024.0, t.nsecsElapsed() / 1e9,
              ok ? "complete" : "FAILED");
  QFile::remove(source);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  LogHelpers::setSwitch([] { return false; });  // log lines would be timed too
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
  const qint64 size = (argc > 3 ? QByteArray(argv[3]).toLongLong() : 1024) * kMiB;
  if (!testkit::NginxServer::available() ||
      QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
    std::fprintf(stderr, "nginx and curl are needed (scripts/deps.sh installs them)\n");
    return 1;
  }
  QTemporaryDir work;
  testkit::NginxServer nginx;
  QDir().mkpath(nginx.root() + QStringLiteral("/files"));
  const bool started = nginx.start(QStringLiteral(
      "    sendfile on;\n"
      "    keepalive_requests 100000;\n"
      "    location = /drvapi/file/download { alias @ROOT@/files/$arg_path; }\n"
      "    location = /drvapi/v1/file/upload {\n"
      "      client_max_body_size 16m; client_body_buffer_size 16m; default_type application/json;\n"
      "      return 200 '{\"result\":true}';\n"
      "    }\n"));
  if (!started) {
    std::fprintf(stderr, "%s\n", qPrintable(nginx.lastError()));
    return 1;
  }
  std::printf("nginx at %s; ratios are the first contender's time over each one's (above 1: faster)\n",
              qPrintable(nginx.baseUrl()));
  if (mode == QLatin1String("download") || mode == QLatin1String("all"))
    benchDownload(nginx, work.path(), size, runs);
  // The small files' count, for small and small-up: 1 to a million.
  const int files = mode.startsWith(QLatin1String("small")) && argc > 3
                        ? int(std::clamp<qint64>(QByteArray(argv[3]).toLongLong(), 1, 1000000))
                        : 1000;
  if (mode == QLatin1String("small") || mode == QLatin1String("all")) {
    benchSmall(nginx, work.path(), runs, files);
    benchSmallUpload(work.path(), runs, files);
  }
  if (mode == QLatin1String("small-up")) benchSmallUpload(work.path(), runs, files);
  if (mode == QLatin1String("upload") || mode == QLatin1String("all")) benchUpload(work.path(), runs);
  if (mode == QLatin1String("memory")) benchMemory(nginx, work.path(), argc > 3 ? size : 4096 * kMiB);
  return 0;
}
