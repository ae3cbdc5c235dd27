#pragma once
// DRVNetworkManager: the one place where screens and view models find the
// objects that talk to the device: the login object, the three device API
// managers and the four transfer queues (uploads and downloads, for the
// normal spaces and for the safe box). The sign-in flow creates a new facade
// at each device sign-in and starts its queues; everyone else asks for the
// shared facade. It also records whether the computer had a network route
// when it was created.
//
// Ownership: the shared facade is held by a class-level std::shared_ptr and
// replaced by the next createNetworkManagerHandler; holders of an earlier one
// keep using it. The queues come from the transfer engine's factory
// (TransferQueueFactory); without one they are null and the queue operations
// skip them.
//
// Threading: creation, the stop and clear operations and the setters run on
// the caller's thread (normally the main thread); the getters may be called
// from any thread. startTask starts the queues later, from a background
// thread (see setStartScheduler).

#include <QRectF>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class NetworkLogin;
class NetworkFileManager;
class NetworkSystemManager;
class NetworkOthersManager;
class DownloadQueue;
class UploadQueue;

class DRVNetworkManager : public std::enable_shared_from_this<DRVNetworkManager> {
 public:
  using Ptr = std::shared_ptr<DRVNetworkManager>;
  // Runs job once after delay, on a background thread.
  using StartScheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;
  // The pause between stopping the normal queues and starting all queues.
  static constexpr std::chrono::milliseconds kStartDelay{1000};

  DRVNetworkManager() = default;
  DRVNetworkManager(const DRVNetworkManager &) = delete;
  DRVNetworkManager &operator=(const DRVNetworkManager &) = delete;

  // A new facade with new managers and idle queues becomes the shared one
  // and is returned; its network state is measured once, now. No queue is
  // started.
  static Ptr createNetworkManagerHandler();
  // The shared facade, or null before the first createNetworkManagerHandler;
  // it never creates one.
  static Ptr getNetworkManagerHandler();

  // Stops and empties the normal queues at once, then, kStartDelay later on a
  // background thread: startDownload and startUpload of the normal queues,
  // then startSafeBoxTask. The safe-box queues are not cleaned first.
  void startTask();
  // clean of the normal download queue, then of the normal upload queue.
  void stopTask();
  // clearList of the normal download queue, then of the normal upload queue.
  void clearList();
  // startDownload of the safe-box download queue, then startUpload of the
  // safe-box upload queue.
  void startSafeBoxTask();
  // stopAllDownloadFiles, then stopAllUploadFiles, of the safe-box queues.
  void stopSafeBoxTask();
  // clearList of the safe-box download queue, then of the safe-box upload queue.
  void clearSafeBoxList();

  // Measures the network state now (Reachability) and records it in this
  // facade. Nothing else updates it: it describes the moment of sign-in.
  void updateNetWorkStates();

  bool isNetworkDisconnected() const;
  void setIsNetworkDisconnected(bool disconnected);

  // A rectangle kept for the screens (origin and size); nothing sets or
  // reads it yet. Empty at creation.
  QRectF globalStatusIncrement() const;
  void setGlobalStatusIncrement(const QRectF &rect);

  std::shared_ptr<NetworkLogin> loginHandler() const;
  void setLoginHandler(std::shared_ptr<NetworkLogin> handler);
  std::shared_ptr<NetworkFileManager> fileManagerHandler() const;
  void setFileManagerHandler(std::shared_ptr<NetworkFileManager> handler);
  std::shared_ptr<NetworkSystemManager> systemManagerHandler() const;
  void setSystemManagerHandler(std::shared_ptr<NetworkSystemManager> handler);
  std::shared_ptr<NetworkOthersManager> othersManagerHandler() const;
  void setOthersManagerHandler(std::shared_ptr<NetworkOthersManager> handler);
  std::shared_ptr<UploadQueue> uploadHandler() const;
  void setUploadHandler(std::shared_ptr<UploadQueue> handler);
  std::shared_ptr<DownloadQueue> downloadHandler() const;
  void setDownloadHandler(std::shared_ptr<DownloadQueue> handler);
  std::shared_ptr<UploadQueue> safeboxUploadHandler() const;
  void setSafeboxUploadHandler(std::shared_ptr<UploadQueue> handler);
  std::shared_ptr<DownloadQueue> safeboxDownloadHandler() const;
  void setSafeboxDownloadHandler(std::shared_ptr<DownloadQueue> handler);

  // Replaces how startTask runs its delayed start (null restores the
  // default: a pool thread that waits the delay). Tests run the job themselves.
  static void setStartScheduler(StartScheduler scheduler);
  // Drops the shared facade, at the client's end (ClientApp) while everything
  // its queues use still exists: the queues stop with it once no one else
  // holds it, and a start still pending (startTask) starts nothing.
  static void releaseShared();
  // The same, for tests.
  static void resetForTesting();

 private:
  mutable std::mutex m_mutex;  // guards every member below
  bool m_isNetworkDisconnected = false;
  QRectF m_globalStatusIncrement;
  std::shared_ptr<NetworkLogin> m_loginHandler;
  std::shared_ptr<UploadQueue> m_uploadHandler;
  std::shared_ptr<DownloadQueue> m_downloadHandler;
  std::shared_ptr<UploadQueue> m_safeboxUploadHandler;
  std::shared_ptr<DownloadQueue> m_safeboxDownloadHandler;
  std::shared_ptr<NetworkFileManager> m_fileManagerHandler;
  std::shared_ptr<NetworkSystemManager> m_systemManagerHandler;
  std::shared_ptr<NetworkOthersManager> m_othersManagerHandler;
};
