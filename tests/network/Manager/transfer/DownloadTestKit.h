#pragma once
// A download queue for tests: a hand-stepped loop, a store in a temporary
// folder, a download folder, and the device endpoint pointed at a local
// server. Requests run on the test's main thread (waitFor spins it).

#include "TransferFakes.h"
#include "UploadTestKit.h"
#include "fakes/EventLoop.h"
#include "network/Manager/transfer/download/NetworkDownload.h"
#include "utils/StringExtended.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace transfertest {

class DownloadBench {
 public:
  explicit DownloadBench(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}
  // A queue can outlive its test's handle: a job that ends while the test lets
  // go holds the last reference and destroys the queue on its worker thread.
  // The queue's services point into this bench, so the bench waits for that.
  ~DownloadBench() {
    std::unique_lock lock(m_aliveMutex);
    if (!m_aliveGone.wait_for(lock, std::chrono::seconds(60), [this] { return m_alive == 0; }))
      ADD_FAILURE() << m_alive << " download queue(s) outlived their test";
  }
  DownloadBench(const DownloadBench &) = delete;
  DownloadBench &operator=(const DownloadBench &) = delete;

  std::shared_ptr<NetworkDownload> makeQueue(bool isSafeBox = false) {
    NetworkDownload::Services s;
    s.records = box.records;
    s.clock = clock;
    auto runner = std::make_unique<ManualPassRunner>();
    runner_ = runner.get();
    s.runner = std::move(runner);
    s.executor = inlineExecutor();
    s.limit = [this] { return limit.load(); };
    s.deviceSerial = [] { return std::optional<QString>(QStringLiteral("SN-1")); };
    s.endpoint = [this] { return std::optional<DeviceEndpoint>({m_baseUrl, QStringLiteral("S3SS")}); };
    s.downloadRoot = root();
    {
      std::lock_guard g(m_aliveMutex);
      ++m_alive;
    }
    return std::shared_ptr<NetworkDownload>(new NetworkDownload(isSafeBox, std::move(s)),
                                            [this](NetworkDownload *queue) {
                                              delete queue;
                                              std::lock_guard g(m_aliveMutex);
                                              --m_alive;
                                              m_aliveGone.notify_all();
                                            });
  }

  // A device file to fetch into the download folder under localName.
  FileAttributeInfoPtr remoteFile(const QString &devicePath, qint64 length, const QString &localName) {
    auto info = std::make_shared<FileAttributeInfo>();
    info->fileName = devicePath.mid(devicePath.lastIndexOf(QLatin1Char('/')) + 1);
    info->fullName = devicePath;
    info->fileType = QStringLiteral("default");
    info->fileLength = length;
    info->savePath = root() + QLatin1Char('/') + localName;
    return info;
  }

  void pass() { runner_->step(); }
  static bool waitFor(const std::function<bool()> &pred, int ms = 30000) {
    return testkit::waitUntil(pred, ms);
  }

  QString root() const { return dir.filePath(QStringLiteral("downloads")); }

  QTemporaryDir dir;
  StoreSandbox box;
  std::shared_ptr<FakeTransferClock> clock = std::make_shared<FakeTransferClock>();
  std::atomic<qint64> limit{3};
  ManualPassRunner *runner_ = nullptr;

 private:
  QString m_baseUrl;
  std::mutex m_aliveMutex;
  std::condition_variable m_aliveGone;
  int m_alive = 0;  // queues made and not yet destroyed
};

// The query value a device path travels as (every character escaped).
inline QString encodedPath(const QString &devicePath) {
  return StringExtended::urlencode(devicePath);
}

}  // namespace transfertest
