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

namespace transfertest {

class DownloadBench {
 public:
  explicit DownloadBench(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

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
    return std::make_shared<NetworkDownload>(isSafeBox, std::move(s));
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
};

// The query value a device path travels as (every character escaped).
inline QString encodedPath(const QString &devicePath) {
  return StringExtended::urlencode(devicePath);
}

}  // namespace transfertest
