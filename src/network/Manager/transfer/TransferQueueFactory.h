#pragma once
// How the manager facade gets its four transfer queues: the transfer engine
// installs its factory at start-up; until one is installed the facade has no
// queues and its queue operations do nothing.
//
// Threading: shared()/setShared() from any thread; the factory's operations
// run on the thread that creates the facade.

#include "network/Manager/transfer/DownloadQueue.h"
#include "network/Manager/transfer/UploadQueue.h"

#include <memory>

class TransferQueueFactory {
 public:
  virtual ~TransferQueueFactory() = default;

  // An idle download queue for the normal spaces or the safe box
  // (NetworkDownload initIsSafeBox:).
  virtual std::shared_ptr<DownloadQueue> makeDownloadQueue(bool isSafeBox) = 0;
  // An idle upload queue with the given upload model for the normal spaces or
  // the safe box (NetworkUpload initWithModel:isSafeBox:).
  virtual std::shared_ptr<UploadQueue> makeUploadQueue(int model, bool isSafeBox) = 0;
  // The session ended (a sign-out, a change of account): the record store
  // lets go of its file until its next use. Nothing by default.
  virtual void releaseStore() {}
  // The record store every queue of the factory shares, or none.
  virtual std::shared_ptr<TransferHistory> history() { return nullptr; }

  static std::shared_ptr<TransferQueueFactory> shared();
  static void setShared(std::shared_ptr<TransferQueueFactory> factory);
};
