#pragma once
// Transfer queues that only record what the manager facade asks of them, in
// one log shared by all four queues, so a test sees the order across queues.
// Entries read "<queue>:<operation>", the queue being "download", "upload",
// "safeboxDownload" or "safeboxUpload". Thread-safe. Links drv_network.

#include "network/Manager/transfer/TransferQueueFactory.h"

#include <QString>
#include <QStringList>
#include <mutex>

namespace testkit {

class TransferCallLog {
 public:
  void add(const QString &entry) {
    std::lock_guard g(m_mutex);
    m_entries << entry;
  }
  QStringList entries() const {
    std::lock_guard g(m_mutex);
    return m_entries;
  }
  void clear() {
    std::lock_guard g(m_mutex);
    m_entries.clear();
  }

 private:
  mutable std::mutex m_mutex;
  QStringList m_entries;
};

class FakeDownloadQueue : public DownloadQueue {
 public:
  FakeDownloadQueue(QString name, std::shared_ptr<TransferCallLog> log)
      : m_name(std::move(name)), m_log(log) {}
  void startDownload() override { m_log->add(m_name + QStringLiteral(":startDownload")); }
  void stopAllDownloadFiles() override { m_log->add(m_name + QStringLiteral(":stopAllDownloadFiles")); }
  void clean() override { m_log->add(m_name + QStringLiteral(":clean")); }
  void clearList() override { m_log->add(m_name + QStringLiteral(":clearList")); }

 private:
  QString m_name;
  std::shared_ptr<TransferCallLog> m_log;
};

class FakeUploadQueue : public UploadQueue {
 public:
  FakeUploadQueue(QString name, std::shared_ptr<TransferCallLog> log) : m_name(std::move(name)), m_log(log) {}
  void startUpload() override { m_log->add(m_name + QStringLiteral(":startUpload")); }
  void stopAllUploadFiles() override { m_log->add(m_name + QStringLiteral(":stopAllUploadFiles")); }
  void clean() override { m_log->add(m_name + QStringLiteral(":clean")); }
  void clearList() override { m_log->add(m_name + QStringLiteral(":clearList")); }
  std::shared_ptr<TransferHistory> history() const override { return records; }

  // The record store the queue answers with (none by default).
  std::shared_ptr<TransferHistory> records;

 private:
  QString m_name;
  std::shared_ptr<TransferCallLog> m_log;
};

// Makes the fakes above and logs each creation as "make:<queue>" (with
// ":model=<n>" for uploads).
class FakeTransferQueueFactory : public TransferQueueFactory {
 public:
  explicit FakeTransferQueueFactory(std::shared_ptr<TransferCallLog> log) : m_log(std::move(log)) {}
  std::shared_ptr<DownloadQueue> makeDownloadQueue(bool isSafeBox) override {
    const QString name = isSafeBox ? QStringLiteral("safeboxDownload") : QStringLiteral("download");
    m_log->add(QStringLiteral("make:") + name);
    return std::make_shared<FakeDownloadQueue>(name, m_log);
  }
  std::shared_ptr<UploadQueue> makeUploadQueue(int model, bool isSafeBox) override {
    const QString name = isSafeBox ? QStringLiteral("safeboxUpload") : QStringLiteral("upload");
    m_log->add(QStringLiteral("make:%1:model=%2").arg(name).arg(model));
    return std::make_shared<FakeUploadQueue>(name, m_log);
  }
  void releaseStore() override { m_log->add(QStringLiteral("releaseStore")); }

 private:
  std::shared_ptr<TransferCallLog> m_log;
};

}  // namespace testkit
