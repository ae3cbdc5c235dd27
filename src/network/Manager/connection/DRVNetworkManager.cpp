/*
 * Builds the shared facade that holds the login, file, system and other handlers plus four
 * transfer queues, and starts, stops or clears those queues in pairs.
 * createNetworkManagerHandler() publishes the facade, fills it and reads the network state;
 * startTask() later cleans the ordinary queues and schedules a delayed start of all four. One
 * mutex guards the shared statics here, and a separate one in each facade guards its members.
 */
#include "network/Manager/connection/DRVNetworkManager.h"

#include "common/Reachability.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/transfer/TransferQueueFactory.h"

#include <QRunnable>
#include <QThreadPool>

#include <thread>

namespace {

std::mutex g_sharedMutex;  // guards the three statics below
DRVNetworkManager::Ptr g_shared;
DRVNetworkManager::StartScheduler g_scheduler;
bool g_sourceInstalled = false;

// Sleeps on a global pool thread, which stays occupied for the whole delay; the job then runs on
// that thread, not on the caller's.
void defaultSchedule(std::chrono::milliseconds delay, std::function<void()> job) {
  QThreadPool::globalInstance()->start([delay, job = std::move(job)] {
    std::this_thread::sleep_for(delay);
    job();
  });
}

// The HTTP exchange's offline test reads the shared facade's state; before
// any facade exists the network counts as up.
void installNetworkStateSource() {
  // The caller holds g_sharedMutex, which protects this flag. Installing once is enough because
  // the lambda looks up the current facade at each call, so it follows a replacement or release.
  if (g_sourceInstalled) return;
  g_sourceInstalled = true;
  NetworkStreamController::setNetworkDisconnectedSource([] {
    const auto facade = DRVNetworkManager::getNetworkManagerHandler();
    return facade && facade->isNetworkDisconnected();
  });
}

template <typename T>
void call(const std::shared_ptr<T> &queue, void (T::*op)()) {
  // A missing queue is skipped. Callers pass the getter's returned copy, so the queue stays alive
  // during the operation and the facade's lock is already released when it runs.
  if (queue) (queue.get()->*op)();
}

}  // namespace

DRVNetworkManager::Ptr DRVNetworkManager::createNetworkManagerHandler() {
  auto facade = std::make_shared<DRVNetworkManager>();
  {
    // Published before the handlers are set, so code they run while being built can already find
    // this facade; a getter gives null until its handler is in place.
    std::lock_guard g(g_sharedMutex);
    g_shared = facade;
    installNetworkStateSource();
  }
  facade->setIsNetworkDisconnected(false);
  facade->setLoginHandler(std::make_shared<NetworkLogin>());
  facade->setFileManagerHandler(std::make_shared<NetworkFileManager>());
  facade->setSystemManagerHandler(std::make_shared<NetworkSystemManager>());
  facade->setOthersManagerHandler(NetworkOthersManager::createOthersManager());
  // Without a factory the queues are not set here, and call() passes over null ones. The bool
  // argument separates the ordinary queues (false) from the safebox ones (true).
  if (const auto factory = TransferQueueFactory::shared()) {
    facade->setDownloadHandler(factory->makeDownloadQueue(false));
    facade->setUploadHandler(factory->makeUploadQueue(2, false));
    facade->setSafeboxDownloadHandler(factory->makeDownloadQueue(true));
    facade->setSafeboxUploadHandler(factory->makeUploadQueue(2, true));
  }
  // Replaces the initial "connected" value with the measured state.
  facade->updateNetWorkStates();
  return facade;
}

DRVNetworkManager::Ptr DRVNetworkManager::getNetworkManagerHandler() {
  std::lock_guard g(g_sharedMutex);
  return g_shared;
}

void DRVNetworkManager::releaseShared() {
  Ptr released;
  {
    std::lock_guard g(g_sharedMutex);
    released.swap(g_shared);
  }
  // Destroyed here, outside the lock: its queues' threads may ask for it.
}

void DRVNetworkManager::resetForTesting() {
  releaseShared();
}

void DRVNetworkManager::setStartScheduler(StartScheduler scheduler) {
  std::lock_guard g(g_sharedMutex);
  g_scheduler = std::move(scheduler);
}

void DRVNetworkManager::startTask() {
  // Cleans the ordinary pair only; the safebox queues are left as they are, although the job below
  // starts them too.
  stopTask();
  StartScheduler schedule;
  {
    // Copied under the lock but called outside it: a scheduler may run the job at once, and a job
    // that asks for the shared facade would block on this non-recursive mutex.
    std::lock_guard g(g_sharedMutex);
    schedule = g_scheduler ? g_scheduler : StartScheduler(defaultSchedule);
  }
  // The job does not keep the facade: one dropped before it runs (the client
  // ended) starts nothing.
  std::weak_ptr<DRVNetworkManager> weak = shared_from_this();
  schedule(kStartDelay, [weak] {
    // The strong pointer keeps the facade alive until all four queues have been told to start.
    const Ptr self = weak.lock();
    if (!self) return;
    call(self->downloadHandler(), &DownloadQueue::startDownload);
    call(self->uploadHandler(), &UploadQueue::startUpload);
    self->startSafeBoxTask();
  });
}

void DRVNetworkManager::stopTask() {
  call(downloadHandler(), &DownloadQueue::clean);
  call(uploadHandler(), &UploadQueue::clean);
}

void DRVNetworkManager::clearList() {
  call(downloadHandler(), &DownloadQueue::clearList);
  call(uploadHandler(), &UploadQueue::clearList);
}

void DRVNetworkManager::startSafeBoxTask() {
  call(safeboxDownloadHandler(), &DownloadQueue::startDownload);
  call(safeboxUploadHandler(), &UploadQueue::startUpload);
}

// Uses the stopAll operations, where stopTask() uses clean() for the ordinary pair.
void DRVNetworkManager::stopSafeBoxTask() {
  call(safeboxDownloadHandler(), &DownloadQueue::stopAllDownloadFiles);
  call(safeboxUploadHandler(), &UploadQueue::stopAllUploadFiles);
}

void DRVNetworkManager::clearSafeBoxList() {
  call(safeboxDownloadHandler(), &DownloadQueue::clearList);
  call(safeboxUploadHandler(), &UploadQueue::clearList);
}

// Takes a single reading; the stored state stays as it is until this or the setter is called
// again.
void DRVNetworkManager::updateNetWorkStates() {
  setIsNetworkDisconnected(Reachability::isNetworkDisconnectedNow());
}

// Defines a locked getter and setter for each handler: loginHandler with LoginHandler gives
// loginHandler(), setLoginHandler() and the member m_loginHandler. The getter returns an owning
// copy, so a handler replaced meanwhile stays valid for whoever already fetched it.
#define DRV_FACADE_ACCESSORS(Type, name, Name)                       \
  std::shared_ptr<Type> DRVNetworkManager::name() const {            \
    std::lock_guard g(m_mutex);                                      \
    return m_##name;                                                 \
  }                                                                  \
  void DRVNetworkManager::set##Name(std::shared_ptr<Type> handler) { \
    std::lock_guard g(m_mutex);                                      \
    m_##name = std::move(handler);                                   \
  }

DRV_FACADE_ACCESSORS(NetworkLogin, loginHandler, LoginHandler)
DRV_FACADE_ACCESSORS(NetworkFileManager, fileManagerHandler, FileManagerHandler)
DRV_FACADE_ACCESSORS(NetworkSystemManager, systemManagerHandler, SystemManagerHandler)
DRV_FACADE_ACCESSORS(NetworkOthersManager, othersManagerHandler, OthersManagerHandler)
DRV_FACADE_ACCESSORS(UploadQueue, uploadHandler, UploadHandler)
DRV_FACADE_ACCESSORS(DownloadQueue, downloadHandler, DownloadHandler)
DRV_FACADE_ACCESSORS(UploadQueue, safeboxUploadHandler, SafeboxUploadHandler)
DRV_FACADE_ACCESSORS(DownloadQueue, safeboxDownloadHandler, SafeboxDownloadHandler)

#undef DRV_FACADE_ACCESSORS

bool DRVNetworkManager::isNetworkDisconnected() const {
  std::lock_guard g(m_mutex);
  return m_isNetworkDisconnected;
}

void DRVNetworkManager::setIsNetworkDisconnected(bool disconnected) {
  std::lock_guard g(m_mutex);
  m_isNetworkDisconnected = disconnected;
}

QRectF DRVNetworkManager::globalStatusIncrement() const {
  // A rectangle is four numbers, so the lock keeps a reader from seeing a half-written one.
  std::lock_guard g(m_mutex);
  return m_globalStatusIncrement;
}

void DRVNetworkManager::setGlobalStatusIncrement(const QRectF &rect) {
  std::lock_guard g(m_mutex);
  m_globalStatusIncrement = rect;
}
