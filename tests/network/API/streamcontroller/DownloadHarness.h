#pragma once
// Drives ranged downloads in tests the way the transfer engine does: one
// controller per run, a checkpoint (negative progress) suspends the run and
// the next run resumes from the partial file.

#include "fakes/EventLoop.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <functional>
#include <vector>

namespace streamtest {

// Deterministic bytes that differ at every offset pattern, so a misplaced
// block is caught.
inline QByteArray patternBytes(qsizetype size, quint32 seed = 1) {
  QByteArray out(size, Qt::Uninitialized);
  quint32 x = seed * 2654435761u + 1;
  for (qsizetype i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

inline QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(data), data.size());
}

// The outcome of one run of a ranged download.
struct DownloadRun {
  std::vector<float> progress;
  std::optional<QUrl> fileUrl;
  std::optional<TransportError> error;
  int completions = 0;
  bool completedOnMain = false;
  bool suspendedAtCheckpoint = false;
  bool progressOnMain = true;
};

// What to do at each progress value; return true to suspend the run there
// (as the engine does at a checkpoint).
using ProgressPolicy = std::function<bool(float value, const NetworkStreamController::Ptr &)>;

inline bool suspendAtCheckpoint(float value, const NetworkStreamController::Ptr &) {
  return value < 0;
}
inline bool neverSuspend(float, const NetworkStreamController::Ptr &) {
  return false;
}

// Runs one download to its end (completion, plus the suspend's own
// completion when the policy suspended it).
inline DownloadRun runOnce(const QString &destination, const QString &url, const ProgressPolicy &policy,
                           bool startFromWorker = false) {
  DownloadRun run;
  auto controller = NetworkStreamController::initURLForDownloadSession();
  bool flushed = false;
  bool suspending = false;
  auto progress = [&](float value) {
    run.progress.push_back(value);
    run.progressOnMain = run.progressOnMain && QThread::currentThread() == qApp->thread();
    if (!suspending && policy(value, controller)) {
      suspending = true;
      run.suspendedAtCheckpoint = value < 0;
      controller->suspendDownloadFileWithCompletion([&](bool ok) { flushed = ok; });
    }
  };
  auto completion = [&](std::optional<QUrl> url, std::optional<TransportError> error) {
    ++run.completions;
    run.completedOnMain = QThread::currentThread() == qApp->thread();
    run.fileUrl = std::move(url);
    run.error = std::move(error);
  };
  if (startFromWorker) {
    QThread *worker =
        QThread::create([&] { controller->startDownloadFile(destination, url, progress, completion); });
    worker->start();
    worker->wait();
    delete worker;
  } else {
    controller->startDownloadFile(destination, url, progress, completion);
  }
  EXPECT_TRUE(testkit::waitUntil([&] { return run.completions > 0 && (!suspending || flushed); }, 60000))
      << "download did not end";
  testkit::spin(30);  // a second completion would show up here
  return run;
}

// Runs the download the way the engine does until it finishes or fails for
// another reason than a checkpoint; returns every run.
inline std::vector<DownloadRun> runToEnd(const QString &destination, const QString &url, int maxRuns = 20) {
  std::vector<DownloadRun> runs;
  for (int i = 0; i < maxRuns; ++i) {
    runs.push_back(runOnce(destination, url, suspendAtCheckpoint));
    if (!runs.back().suspendedAtCheckpoint) break;
  }
  return runs;
}

}  // namespace streamtest
