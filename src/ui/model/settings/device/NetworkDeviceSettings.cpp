/*
 * Connects the settings pages' ports to the network managers and brings pushed upgrade events to
 * the GUI thread. Device and account requests pass straight through, with small wrappers that
 * convert the managers' completions to the ports' form. Events take a longer path: a Forwarder
 * filters and queues them under a mutex on the stream's thread, posts one flush to the GUI thread,
 * and the flush hands the batch to the current owner's handler. NetworkUpgradeEvents holds one
 * Forwarder at a time and deactivates it before letting go of it.
 */
#include "ui/model/settings/device/NetworkDeviceSettings.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/server/DRVNetworkServerManager.h"
#include "utils/ProductUtils.h"

#include <QCoreApplication>
#include <QPointer>

#include <deque>
#include <mutex>

namespace {

// Given with an empty result when there is no system manager; done then runs before the request
// method returns.
const QString kNoReply = QStringLiteral("请求异常");

// Read anew for each request, so a changed session record takes effect at once; without a user the
// address is empty.
QString baseUrl() {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  return user ? user->baseUrl().value_or(QString()) : QString();
}

// The manager's (result, text) as the port's (result, text).
template <class Result>
auto forward(std::function<void(std::optional<Result>, const QString &)> done) {
  // A missing text becomes an empty string, while a missing result stays missing, so callers test
  // the result and not the text.
  return [done = std::move(done)](std::optional<Result> result, std::optional<QString> text) {
    done(std::move(result), text.value_or(QString()));
  };
}

ServerCompletion forwardServer(IDeviceAccount::DataDone done) {
  return [done = std::move(done)](const QJsonValue &data, const QString &text) {
    // Only undefined counts as no data. A JSON null is passed on as a value, so callers must still
    // check the type of what they get.
    done(data.isUndefined() ? std::nullopt : std::optional<QJsonValue>(data), text);
  };
}

}  // namespace

// ---- Device ---------------------------------------------------------------------------------

void NetworkDeviceSystem::systemState(ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doGetSysStateWithCompletion(forward<QJsonObject>(std::move(done)));
}

void NetworkDeviceSystem::smartInfo(DataDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doGetHdSmartInfoWithCompletion(forward<QJsonValue>(std::move(done)));
}

void NetworkDeviceSystem::raidRebuilding(std::function<void(bool rebuilding)> done) {
  // Needs no system manager, so unlike the other requests it has no early answer for a missing
  // one.
  DRVGlobalInfo::CheckHdRaid(std::move(done));
}

void NetworkDeviceSystem::power(DevicePower command, ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doOperationDevice(command, forward<QJsonObject>(std::move(done)));
}

void NetworkDeviceSystem::transfersRunning(DataDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doFetcherDeviceTransferTaskWithBaseURL(baseUrl(), forward<QJsonValue>(std::move(done)));
}

void NetworkDeviceSystem::sleep(DataDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doSleepOpt(QStringLiteral("sleep"), baseUrl(), forward<QJsonValue>(std::move(done)));
}

void NetworkDeviceSystem::upgradeCheck(DataDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doTestUpgradeSysWithCompletion(forward<QJsonValue>(std::move(done)));
}

void NetworkDeviceSystem::install(const QString &url, ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doUpgradeSysWithSysURL(url, forward<QJsonObject>(std::move(done)));
}

void NetworkDeviceSystem::autoUpgrade(const QString &cmd, DataDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doSwitchAutoUpgradeWithCmd(cmd, forward<QJsonValue>(std::move(done)));
}

void NetworkDeviceSystem::clearUsers(ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doClearUserWithCompletion(forward<QJsonObject>(std::move(done)));
}

void NetworkDeviceSystem::deleteUser(const QString &uid, ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doDeleteUser(uid, forward<QJsonObject>(std::move(done)));
}

DeviceModelFacts NetworkDeviceSystem::modelFacts() const {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  DeviceModelFacts facts;
  facts.singleDisk = DRVGlobalInfo::getTestIsN6();
  facts.fiveBays = DRVGlobalInfo::getP7();
  facts.leftRightBays = ProductUtils::getM4() || ProductUtils::getM4Pro();
  facts.intelCpu = DRVGlobalInfo::getP7() || DRVGlobalInfo::getM4Pro();
  facts.productImage =
      ProductUtils::getPruductIconWithModel(user ? user->model().value_or(QString()) : QString(),
                                            user ? user->product().value_or(QString()) : QString());
  return facts;
}

// ---- Account server ---------------------------------------------------------------------------

void NetworkDeviceAccount::deviceRecords(const QString &token, const QString &sn, DataDone done) {
  DRVNetworkServerManager::doFetcherDeviceInfoToCenterWithToken(token, sn, forwardServer(std::move(done)));
}

void NetworkDeviceAccount::clientUpgrade(DataDone done) {
  DRVNetworkServerManager::doCheckAppUpgradeToCenterWithCompletion(forwardServer(std::move(done)));
}

void NetworkDeviceAccount::logOperation(const QString &token, const QString &action,
                                        const QString &sourceVersion, const QString &targetVersion) {
  DRVNetworkServerManager::doLogOperationToCenterWithToken(token, action, sourceVersion, targetVersion,
                                                           [](const QJsonValue &, const QString &) {});
}

void NetworkDeviceAccount::unbind(const QString &sn, const QString &token, DataDone done) {
  // This call takes sn before token, while the other account requests take token first. Both are
  // strings, so a swap would compile unnoticed.
  DRVNetworkServerManager::doUnbindDeviceToCenterWithSn(sn, token, forwardServer(std::move(done)));
}

void NetworkDeviceAccount::removeUser(const QString &token, const QString &sn, const QString &uid,
                                      DataDone done) {
  DRVNetworkServerManager::doDeleteUserToCenterWithToken(token, sn, uid, forwardServer(std::move(done)));
}

// ---- Events -----------------------------------------------------------------------------------

class NetworkUpgradeEvents::Forwarder : public DRVMessagePushDelegate,
                                        public std::enable_shared_from_this<Forwarder> {
 public:
  // Must be owned by a shared_ptr, as listen creates it, because messagePush relies on
  // weak_from_this to post its flush.
  Forwarder(QObject *owner, std::function<void(const MessagePushInfo &)> handler)
      : m_owner(owner), m_handler(std::move(handler)) {}

  // On the stream's thread.
  void messagePush(const MessagePushInfo &info) override {
    // Checked before locking, so unrelated traffic never waits for the mutex or takes up queue
    // space.
    if (info.channel != QLatin1String("sys") || info.action != QLatin1String("upgrade")) return;
    std::lock_guard g(m_mutex);
    const bool progress = isProgress(info);
    // Only the last waiting event can be replaced, which keeps the order of stages: download 10,
    // download 11, install 3 leaves download 11, install 3.
    if (progress && !m_pending.empty() && isProgress(m_pending.back()) &&
        m_pending.back().name == info.name) {
      m_pending.back() = info;
    } else {
      // With 64 events waiting, one is dropped before the new one is added, so the queue never
      // grows past the limit.
      if (m_pending.size() >= static_cast<size_t>(kMaxPending)) dropOne();
      m_pending.push_back(info);
    }
    // One posted flush takes everything queued until it runs, so further events need no call of
    // their own.
    if (m_posted) return;
    m_posted = true;
    std::weak_ptr<Forwarder> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          // The weak pointer lets a replaced Forwarder die with its flush still posted. Once
          // locked, self keeps it and its handler alive even if the handler calls stopListening,
          // which resets m_current.
          if (auto self = weak.lock()) self->flush();
        },
        Qt::QueuedConnection);
  }

  // On the GUI thread.
  void flush() {
    std::deque<MessagePushInfo> events;
    {
      std::lock_guard g(m_mutex);
      // Taking the whole queue and clearing m_posted under one lock means an event arriving later
      // posts a new flush. The handlers then run unlocked and do not hold up the stream's thread.
      events.swap(m_pending);
      m_posted = false;
    }
    for (const MessagePushInfo &info : events) {
      // Tested before each event because a handler may stop listening or destroy the owner midway;
      // the rest of the batch is then discarded.
      if (!m_active || !m_owner) return;
      m_handler(info);
    }
  }

  QObject *owner() const { return m_owner; }
  void deactivate() { m_active = false; }

 private:
  static bool isProgress(const MessagePushInfo &info) {
    // A negative progress signals failure, so such an event is neither folded away nor chosen
    // first when room is needed.
    return info.progress >= 0 &&
           (info.name == QLatin1String("download") || info.name == QLatin1String("install"));
  }
  // Makes room: the oldest progress event, else the oldest event.
  void dropOne() {
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
      if (isProgress(*it)) {
        m_pending.erase(it);
        return;
      }
    // Reached only when no progress event is waiting; the queue is full at this point, so there is
    // a front to remove.
    m_pending.pop_front();
  }

  QPointer<QObject> m_owner;  // read on the GUI thread only
  std::function<void(const MessagePushInfo &)> m_handler;
  bool m_active = true;  // GUI thread only
  std::mutex m_mutex;    // guards m_pending and m_posted
  std::deque<MessagePushInfo> m_pending;
  bool m_posted = false;
};

NetworkUpgradeEvents::NetworkUpgradeEvents() = default;

NetworkUpgradeEvents::~NetworkUpgradeEvents() {
  // Stops a batch that is being delivered right now, which can outlive this object through the
  // flush's own reference.
  if (m_current) m_current->deactivate();
}

void NetworkUpgradeEvents::listen(QObject *owner, std::function<void(const MessagePushInfo &)> handler) {
  // Releasing the old Forwarder alone would not stop a flush already running, so it is switched
  // off first.
  if (m_current) m_current->deactivate();
  m_current = std::make_shared<Forwarder>(owner, std::move(handler));
  // The stream is looked up on each call, so listening again attaches to the one current at that
  // time.
  if (const DRVMessagePushManager::Ptr stream = DRVMessagePushManager::getMessagePushHandler())
    stream->addDelegate(m_current);
}

void NetworkUpgradeEvents::stopListening(QObject *owner) {
  // An owner that was already replaced may still call this while closing; the check keeps it from
  // removing its successor.
  if (!m_current || m_current->owner() != owner) return;
  m_current->deactivate();
  // The stream holds its listener weakly: dropping it detaches it.
  m_current.reset();
}

bool NetworkUpgradeEvents::isListening(QObject *owner) const {
  return m_current && m_current->owner() == owner;
}

std::shared_ptr<DRVMessagePushDelegate> NetworkUpgradeEvents::forwarder() const {
  return m_current;
}
