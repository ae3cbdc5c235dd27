/*
 * Turns the account's device list into cards and refreshes them on a timer. A round fetches the
 * records, links the tunnel devices at cached addresses and then at new ports, applies the account
 * server's tunnel status and ends in drawCards(), which emits a plan of what changed. The records
 * are dropped when a round starts while the cards stay, so a click chooses no device until new
 * records arrive. A failed or empty reply ends the round before linking.
 */
#include "ui/model/devices/DeviceListViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"

#include <QJsonObject>
#include <QSet>

#include <memory>

namespace {

const QString kLoading = QStringLiteral("正在加载中");
const QString kEmptyList = QStringLiteral("设备列表为空");
const QString kExpired = QStringLiteral("登录失效，请退出重新登录");
const QString kListNotice = QStringLiteral("提示");

}  // namespace

DeviceListViewModel::DeviceListViewModel(Services services, QObject *parent)
    : QObject(parent), m_s(services) {}

DeviceListViewModel::~DeviceListViewModel() {
  if (m_timerRunning) m_s.scheduler->cancel(m_timer);
}

void DeviceListViewModel::appear(int devicesNum) {
  m_isEverBinded = devicesNum > 0;
  if (!m_isEverBinded) return;
  emit boundPanelShown();
  fetchBindedDevices();
  startTimer();
}

// Stops only the next tick; a round already under way runs on.
void DeviceListViewModel::disappear() {
  if (m_timerRunning) m_s.scheduler->cancel(m_timer);
  m_timerRunning = false;
}

void DeviceListViewModel::startTimer() {
  disappear();
  m_timerRunning = true;
  m_timer = m_s.scheduler->after(kRefreshMs, this, [this] {
    // This shot is spent, so the flag falls before startTimer() calls disappear(), which would
    // otherwise cancel a fired handle. The timer is armed again without waiting for the fetch's
    // reply.
    m_timerRunning = false;
    fetchBindedDevices();
    startTimer();
  });
}

void DeviceListViewModel::fetchBindedDevices() {
  // A tick that lands in a running round is dropped, since clearing m_records would take the list
  // away from that round's later steps.
  if (isFetching()) return;
  m_completed = false;
  m_records.clear();
  if (m_cards.isEmpty() && m_table) showLoading();
  QPointer<DeviceListViewModel> self(this);
  m_s.account->deviceList(m_s.account->accessToken(),
                          [self](const std::optional<QJsonArray> &list, const QString &message) {
                            if (self) self->onDeviceList(list, message);
                          });
}

void DeviceListViewModel::reloadList() {
  m_records.clear();
  const bool hadCards = !m_cards.isEmpty();
  m_cards.clear();
  if (hadCards) emit cardsChanged({true, {}, false, 0});
  if (m_table) showLoading();
  m_s.scheduler->after(kReloadDelayMs, this, [this] { fetchBindedDevices(); });
}

void DeviceListViewModel::showLoading() {
  m_s.toasts->showProgress(m_table, kLoading);
  m_loadingShown = true;
}

void DeviceListViewModel::clickCard(int index) {
  emit cardClicked(index);
  if (index < 0 || index >= m_records.size()) return;  // no records while a fetch runs
  emit deviceChosen(m_records.at(index));
}

void DeviceListViewModel::onDeviceList(const std::optional<QJsonArray> &list, const QString &message) {
  m_completed = true;
  if (m_wakeupWaitCount == 0) m_s.toasts->forceHide();
  if (!list) {
    // One failure is reported, then the flag silences the following ones until a non-empty list
    // sets it again: ten failed refreshes in a row tell the user once.
    if (!m_isNeedRefresh) return;
    m_isNeedRefresh = false;
    reportFailure(message);
    return;
  }
  if (list->isEmpty()) {
    QPointer<QObject> table = m_table;
    m_s.toasts->hide([this, table] {
      if (table) m_s.toasts->makeToast(table, kEmptyList);
    });
    return;
  }
  m_isNeedRefresh = true;
  for (const QJsonValue &entry : *list) {
    // Entries outside the list's format are skipped.
    if (TunnelDeviceRef record = TunnelDeviceInfo::fromEntry(entry.toObject())) m_records.append(record);
  }
  linkDevices();
}

// An expired login (-40001) gets its own dialog and leaves m_isShowAlert alone. Other failures
// share one alert at a time; a text arriving while it is open is dropped.
void DeviceListViewModel::reportFailure(const QString &message) {
  if (message.contains(QStringLiteral("-40001"))) {
    m_s.dialogs->confirm(m_table, {kListNotice, kExpired, false, QStringLiteral("重新登录"), {}},
                         [](int) { printLog(QStringLiteral("-40001")); });
    return;
  }
  if (m_isShowAlert) return;
  m_isShowAlert = true;
  QPointer<DeviceListViewModel> self(this);
  const bool shown = m_s.dialogs->confirm(
      m_table, {kListNotice, message, false, QStringLiteral("知道了"), {}}, [self, message](int) {
        if (self) self->m_isShowAlert = false;
        printLog(message);
      });
  // If nothing was shown the flag must fall here; left set, it would block later alerts.
  if (!shown) m_isShowAlert = false;
}

// Runs the asynchronous steps one after another, then done; stops quietly
// when the model is gone.
void DeviceListViewModel::runLinkSteps(QList<std::function<void(std::function<void()>)>> steps,
                                       std::function<void()> done) {
  if (steps.isEmpty()) {
    done();
    return;
  }
  // A step receives the rest of the chain as its continuation and must call it, on failure too;
  // otherwise neither the later steps nor done run.
  auto step = steps.takeFirst();
  QPointer<DeviceListViewModel> self(this);
  step([self, steps = std::move(steps), done = std::move(done)]() mutable {
    if (self) self->runLinkSteps(std::move(steps), std::move(done));
  });
}

void DeviceListViewModel::linkDevices() {
  m_linking = true;
  // Nothing waits for the start: the engine's answers come in call order, so the links queue
  // behind it. Pass two is chained as pass one's done because it reads m_linkedSids, complete only
  // then.
  m_s.tunnel->start({});
  linkAgainFromCache([this] {
    linkFreshDevices([this] {
      m_linking = false;
      checkPPtStatus();
    });
  });
}

// Pass one: every tunnel device is linked again at each of its cached
// addresses; the last success sets its address.
void DeviceListViewModel::linkAgainFromCache(std::function<void()> done) {
  m_tunnelList.clear();
  m_linkedSids.clear();
  QList<std::function<void(std::function<void()>)>> steps;
  for (const TunnelDeviceRef &record : std::as_const(m_records)) {
    if (!record->isTunnelDevice()) continue;
    m_tunnelList.append(record);
    steps.append([this, record](std::function<void()> next) {
      m_s.tunnel->peerInfo(record->sid);
      next();
    });
    // The steps are laid out before the first one runs: a device with two cached addresses adds
    // three, one peerInfo and two linkAt.
    for (const QString &address : m_s.cache->addressesOf(record->sid)) {
      steps.append([this, record, address](std::function<void()> next) {
        m_s.tunnel->linkAt(record->sid, address, [this, record, next](const QString &linked) {
          if (linked.isEmpty()) {
            record->status = kDeviceOfflineText;
          } else {
            record->vip = linked;
            record->status = kDeviceOnlineText;
            m_linkedSids.append(record->sid);
          }
          next();
        });
      });
    }
  }
  runLinkSteps(std::move(steps), std::move(done));
}

// Pass two: the devices not linked from the cache get a new local port; a
// success goes into the cache.
void DeviceListViewModel::linkFreshDevices(std::function<void()> done) {
  QList<std::function<void(std::function<void()>)>> steps;
  for (const TunnelDeviceRef &record : std::as_const(m_tunnelList)) {
    if (m_linkedSids.contains(record->sid) || !record->isTunnelDevice()) continue;
    steps.append([this, record](std::function<void()> next) {
      m_s.tunnel->peerInfo(record->sid);
      m_s.tunnel->linkFresh(record->sid, [this, record, next](const QString &address) {
        // A failed link stores its empty address too, so the record keeps no address that this
        // pass did not link.
        record->vip = address;
        if (address.isEmpty()) {
          record->status = kDeviceOfflineText;
        } else {
          record->status = kDeviceOnlineText;
          m_s.cache->append(record);
        }
        next();
      });
    });
  }
  m_tunnelList.clear();
  runLinkSteps(std::move(steps), std::move(done));
}

void DeviceListViewModel::checkPPtStatus() {
  QStringList sids;
  for (const TunnelDeviceRef &record : std::as_const(m_records))
    if (record->isTunnelDevice() && !record->sid.isEmpty()) sids << record->sid;
  if (sids.isEmpty()) {
    drawCards();
    return;
  }
  QPointer<DeviceListViewModel> self(this);
  // The reply is applied to this round's records, even if reloadList() has emptied m_records
  // meanwhile. A failed request changes nothing, and the link passes' statuses stand.
  const QList<TunnelDeviceRef> records = m_records;
  m_s.account->tunnelStatus(
      sids, m_s.account->accessToken(), [self, records](const std::optional<QJsonArray> &states) {
        if (!self) return;
        for (const QJsonValue &v : states.value_or(QJsonArray())) {
          const QJsonObject entry = v.toObject();
          if (!entry.contains(QStringLiteral("sid")) || !entry.contains(QStringLiteral("state"))) continue;
          const QString sid = entry.value(QStringLiteral("sid")).toString();
          // Only the exact word "offline" means offline; another state sets the device online even
          // if linking it had failed.
          const bool off = entry.value(QStringLiteral("state")).toString() == QStringLiteral("offline");
          for (const TunnelDeviceRef &r : records)
            if (r->sid == sid) r->status = off ? kDeviceOfflineText : kDeviceOnlineText;
        }
        self->drawCards();
      });
}

void DeviceListViewModel::drawCards() {
  CardPlan plan;
  // A shorter list rebuilds everything: 3 cards and 2 records give removedAll and rebuilt 0, 1.
  // Otherwise cards are compared in place: 2 unchanged cards and 3 records give rebuilt 2 alone.
  if (m_records.size() < m_cards.size()) {
    m_cards.clear();
    plan.removedAll = true;
  }
  plan.contentHeight = kCardHeight * int(m_records.size());
  // The overlay fades slowly; the first cards drawn after it must not lie
  // under it. A wake-up's waiting panel stays.
  if (m_loadingShown && !m_records.isEmpty() && m_wakeupWaitCount == 0) {
    plan.loadingDone = true;
    m_loadingShown = false;
  }
  for (int i = 0; i < m_records.size(); ++i) {
    const TunnelDeviceInfo &r = *m_records.at(i);
    DeviceCard card;
    card.index = i;
    card.name = r.name.value_or(QString());
    card.model = r.model;
    card.product = r.product;
    card.statusText = r.isTunnelDevice() ? r.status : kDeviceOfflineText;
    card.offline = card.statusText != kDeviceOnlineText;
    if (i < m_cards.size()) {
      const DeviceCard &old = m_cards.at(i);
      // An entered card is rebuilt even when its name and status are unchanged.
      if (old.name == card.name && old.statusText == card.statusText && !old.entered &&
          old.offline == card.offline)
        continue;
      m_cards[i] = card;
    } else {
      m_cards.append(card);
    }
    plan.rebuilt << i;
  }
  // m_oldRecords moves on only together with resetDocument; a plan without rebuilt cards leaves
  // the difference for a later draw.
  if (!plan.rebuilt.isEmpty() && !compareOne(m_records, m_oldRecords)) {
    plan.resetDocument = true;
    m_oldRecords = m_records;
  }
  emit cardsChanged(plan);
}

// Compares by identity and ignores order, so two records with equal contents still differ. The
// size check catches repeats: [x, x] against [x] passes both loops. It reads the members, so a and
// b must be m_records and m_oldRecords, as drawCards() passes them.
bool DeviceListViewModel::compareOne(const QList<TunnelDeviceRef> &a, const QList<TunnelDeviceRef> &b) const {
  const auto contains = [](const QList<TunnelDeviceRef> &list, const TunnelDeviceRef &r) {
    for (const TunnelDeviceRef &x : list)
      if (x.get() == r.get()) return true;
    return false;
  };
  for (const TunnelDeviceRef &r : a)
    if (!contains(b, r)) return false;
  for (const TunnelDeviceRef &r : b)
    if (!contains(a, r)) return false;
  return m_records.size() == m_oldRecords.size();
}
