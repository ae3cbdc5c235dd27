#pragma once
// The safe box's ports over the landed device managers: every request and
// text is the others manager's own ("safebox" on "/drvapi/v1/file").
//
// NetworkSafeBoxService takes the session's others manager; made without
// one, it asks the shared manager facade's at each call (none: every request
// fails at once with an empty text).
//
// NetworkSafeBoxTransfers works on the safe-box queues it is given, or,
// made without them, on the shared facade's at each call. The records go
// through the queues' store on a background thread of the executor, one
// model after another, so a busy store never holds up the GUI thread and
// no deletion is skipped.

#include "ui/model/Executor.h"
#include "ui/model/safebox/SafeBoxPorts.h"

#include <memory>

class DownloadQueue;
class NetworkOthersManager;
class UploadQueue;

class NetworkSafeBoxService : public ISafeBoxService {
 public:
  explicit NetworkSafeBoxService(std::shared_ptr<NetworkOthersManager> others = nullptr)
      : m_others(std::move(others)) {}

  void status(DataDone done) override;
  void open(const QString &password, Done done) override;
  void listQuestions(DataDone done) override;
  void setup(const QString &password, const QJsonArray &qna, Done done) override;
  void storedQuestions(DataDone done) override;
  void checkAnswers(const QJsonArray &qna, DataDone done) override;
  void setPasswordByRequest(const QString &requestId, const QString &password, Done done) override;
  void modifyPassword(const QString &oldPassword, const QString &newPassword, Done done) override;
  void resetSafeBox(const QString &password, Done done) override;

 private:
  std::shared_ptr<NetworkOthersManager> others() const;

  std::shared_ptr<NetworkOthersManager> m_others;
};

class NetworkSafeBoxTransfers : public ISafeBoxTransfers {
 public:
  // The shared facade's queues; the records on the executor (none: Qt's pool).
  explicit NetworkSafeBoxTransfers(IExecutor *executor = nullptr) : m_executor(executor) {}
  NetworkSafeBoxTransfers(std::shared_ptr<UploadQueue> uploads, std::shared_ptr<DownloadQueue> downloads,
                          IExecutor *executor);

  void pause() override;
  void stopAndClear() override;
  void deleteRecords() override;

 private:
  std::shared_ptr<UploadQueue> uploads() const;
  std::shared_ptr<DownloadQueue> downloads() const;

  bool m_ownQueues = false;
  std::shared_ptr<UploadQueue> m_uploads;
  std::shared_ptr<DownloadQueue> m_downloads;
  IExecutor *m_executor;
};
