// Throughput of the ranged download against curl, both fetching the same file
// from a local nginx on 127.0.0.1 in the same run. Measured, never asserted.
//
//   bench_download [size in MiB, default 1024]
//
// Three timings: curl; one uninterrupted controller run (progress ignored);
// and the controller driven as the transfer engine drives it, where every
// 20 MiB checkpoint ends the run and a fresh controller resumes from the
// partial file. Each result is checked byte for byte against the served file.
#include "BenchFiles.h"
#include "common/LogHelpers.h"
#include "fakes/NginxServer.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using benchfiles::md5Of;
using benchfiles::writeContent;

void report(const char *name, qint64 bytes, qint64 ms, bool exact, int runs = 1) {
  const double seconds = std::max<qint64>(ms, 1) / 1000.0;
  std::printf("%-34s %8.1f MiB/s  %7.2f s  %s%s\n", name, bytes / 1048576.0 / seconds, seconds,
              exact ? "byte-exact" : "MISMATCH",
              runs > 1 ? qPrintable(QStringLiteral(", %1 runs").arg(runs)) : "");
  std::fflush(stdout);
}

// One controller run; true when it ended at a checkpoint (and was suspended).
bool runController(const QString &dest, const QString &url, bool stopAtCheckpoint, bool *ok) {
  auto controller = NetworkStreamController::initURLForDownloadSession();
  bool done = false, flushed = false, suspended = false;
  controller->startDownloadFile(
      dest, url,
      [&](float p) {
        if (stopAtCheckpoint && p < 0 && !suspended) {
          suspended = true;
          controller->suspendDownloadFileWithCompletion([&](bool) { flushed = true; });
        }
      },
      [&](std::optional<QUrl>, std::optional<TransportError> error) {
        done = true;
        *ok = !error.has_value() || (suspended && error->isCancelled());
        if (error && !suspended)
          std::fprintf(stderr, "download failed: %d %s\n", error->code, qPrintable(error->description));
      });
  while (!done || (suspended && !flushed)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return suspended;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  LogHelpers::setSwitch([] { return false; });  // the checkpoint lines would be timed too
  const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * 1048576;
  if (!testkit::NginxServer::available()) {
    std::fprintf(stderr, "nginx is not installed (scripts/deps.sh installs nginx-light)\n");
    return 1;
  }
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  QTemporaryDir work;
  testkit::NginxServer nginx;
  const QString served = nginx.root() + QStringLiteral("/drvapi/file/download");
  QDir().mkpath(nginx.root() + QStringLiteral("/drvapi/file"));
  if (!writeContent(served, size)) {
    std::fprintf(stderr, "cannot write the test file\n");
    return 1;
  }
  if (!nginx.start(QStringLiteral("    sendfile on;\n"))) {
    std::fprintf(stderr, "%s\n", qPrintable(nginx.lastError()));
    return 1;
  }
  const QByteArray expected = md5Of(served);
  const QString url = nginx.baseUrl() + QStringLiteral("/drvapi/file/download?path=%2Fbench&session=x");
  std::printf("file: %.0f MiB from %s\n", size / 1048576.0, qPrintable(nginx.baseUrl()));

  if (!curl.isEmpty()) {
    const QString out = work.filePath(QStringLiteral("curl.bin"));
    QElapsedTimer t;
    t.start();
    const int rc = QProcess::execute(
        curl, {QStringLiteral("-s"), QStringLiteral("-o"), out, url + QStringLiteral("&action=download")});
    const qint64 ms = t.elapsed();
    report("curl", size, ms, rc == 0 && md5Of(out) == expected);
    QFile::remove(out);
  } else {
    std::printf("curl: not installed\n");
  }

  {
    const QString dest = work.filePath(QStringLiteral("one-run.bin"));
    bool ok = false;
    QElapsedTimer t;
    t.start();
    runController(dest, url, false, &ok);
    const qint64 ms = t.elapsed();
    report("controller, one run", size, ms, ok && md5Of(dest) == expected);
    QFile::remove(dest);
  }

  {
    const QString dest = work.filePath(QStringLiteral("engine-runs.bin"));
    bool ok = true;
    int runs = 0;
    QElapsedTimer t;
    t.start();
    while (ok && runController(dest, url, true, &ok)) ++runs;
    const qint64 ms = t.elapsed();
    report("controller, checkpoint runs", size, ms, ok && md5Of(dest) == expected, runs + 1);
    QFile::remove(dest);
  }
  return 0;
}
