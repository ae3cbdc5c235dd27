/*
 * Drives the storage page in two independent parts. For reading, show() loads at once and chains
 * one-shot timers, each tick loading and then arming the next, until hide() cancels the pending
 * one. For actions, dataCheck() and diskCheck() test the administrator right and pass the RAID
 * warning, then either walk through check, repair and restart or signal that the health check
 * should open. Callbacks hold a QPointer to the model, since an answer may arrive after its
 * destruction.
 */
#include "ui/model/settings/storage/QZMemorySettingViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"
#include "ui/model/home/AccountExits.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/settings/device/DeviceFigures.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <QUrl>

QZMemorySettingViewModel::QZMemorySettingViewModel(StorageServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
  // Gives the page an area to draw before the first reply; the empty mode gets the fallback
  // explanation of raidDetail().
  m_raid = StorageRules::raidArea(QString(), std::nullopt, m_services.device->modelFacts());
}

QZMemorySettingViewModel::~QZMemorySettingViewModel() {
  hide();
}

bool QZMemorySettingViewModel::actionsShown() const {
  return m_services.session->isAdmin();
}

// ---- Reading -----------------------------------------------------------------------------------

void QZMemorySettingViewModel::show() {
  // schedule() overwrites m_timer without looking, so a second show() without this call would
  // leave two timer chains, one of them out of hide()'s reach.
  hide();
  loadData();
  schedule();
}

void QZMemorySettingViewModel::hide() {
  // Stops the next tick only; replies already under way still update the page.
  if (m_timer) m_services.scheduler->cancel(m_timer);
  m_timer = 0;
}

void QZMemorySettingViewModel::schedule() {
  QPointer<QZMemorySettingViewModel> self(this);
  m_timer = m_services.scheduler->after(kPollMs, this, [self] {
    if (!self) return;
    self->m_timer = 0;
    self->loadData();
    // Armed whatever the replies bring, so a failed read is simply tried again at the next tick.
    self->schedule();
  });
}

void QZMemorySettingViewModel::loadData() {
  QPointer<QZMemorySettingViewModel> self(this);
  m_services.device->smartInfo([self](const StorageReply &reply) {
    if (!self || !reply.ok) return;
    const StorageModelFacts facts = self->m_services.device->modelFacts();
    const auto disks =
        QZMemorySettingDiskDetailModel::fromReport(reply.data, StorageRules::pageSortsDescending(facts));
    // An ok reply without an "hds" list empties the page's disks, unlike a failed reply, which
    // returned above.
    self->m_disks = disks.value_or(QList<QZMemorySettingDiskDetailModel>());
    emit self->changed();
  });
  m_services.device->raidInfo([self](const StorageReply &reply) {
    if (!self || !reply.ok) return;
    const QJsonValue info = reply.data.toObject().value(QStringLiteral("info"));
    const QJsonValue mode = info.toObject().value(QStringLiteral("mode"));
    // Without a text mode the old area stays. A multMode of another type is passed on as absent,
    // so on a P7 the fifth bay gets no role name.
    if (!mode.isString()) return;
    const QJsonValue mult = info.toObject().value(QStringLiteral("multMode"));
    self->m_raid = StorageRules::raidArea(
        mode.toString(), mult.isString() ? std::optional<QString>(mult.toString()) : std::nullopt,
        self->m_services.device->modelFacts());
    emit self->changed();
  });
}

// ---- Actions -----------------------------------------------------------------------------------

void QZMemorySettingViewModel::afterRaidWarning(std::function<void()> next) {
  QPointer<QZMemorySettingViewModel> self(this);
  // next runs at once when nothing is being rebuilt, otherwise only on the sheet's OK; another
  // code drops the action. Both paths test self before calling next, which is why the callers'
  // lambdas use self without a test of their own.
  m_services.device->raidRebuilding([self, next = std::move(next)](bool rebuilding) {
    if (!self) return;
    if (!rebuilding) return next();
    self->m_services.dialogs->confirm(self->m_view, {kNotice, kRebuilding, true, {}, {}},
                                      [self, next](int code) {
                                        if (self && code == IDialogs::kOk) next();
                                      });
  });
}

void QZMemorySettingViewModel::dataCheck() {
  if (!actionsShown()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  QPointer<QZMemorySettingViewModel> self(this);
  afterRaidWarning([self] { self->checkDatabase(); });
}

void QZMemorySettingViewModel::checkDatabase() {
  QPointer<QZMemorySettingViewModel> self(this);
  m_services.device->databaseState([self](const StorageReply &reply) {
    if (!self) return;
    if (!reply.ok) return self->m_services.toasts->makeToast(self->m_view, reply.text);
    const auto state = devicefigures::whole(reply.data.toObject().value(QStringLiteral("state")));
    // A state that does not read offers nothing.
    if (!state) return;
    if (*state == 0) return self->m_services.toasts->makeToast(self->m_view, kSound);
    self->m_services.dialogs->confirm(self->m_view, {kNotice, kUnsound, true, kRepair, {}}, [self](int code) {
      if (self && code == IDialogs::kOk) self->repair();
    });
  });
}

void QZMemorySettingViewModel::repair() {
  m_services.toasts->makeToast(m_view, kRepairing);
  QPointer<QZMemorySettingViewModel> self(this);
  m_services.device->databaseRepair([self](const StorageReply &reply) {
    if (!self) return;
    if (!reply.ok) return self->m_services.toasts->makeToast(self->m_view, reply.text);
    // The sheet's code is ignored: whatever it reports leads to the restart.
    self->m_services.dialogs->confirm(self->m_view, {kRestartTitle, kRestartMessage, false, {}, {}},
                                      [self](int) {
                                        if (self) self->restart();
                                      });
  });
}

void QZMemorySettingViewModel::restart() {
  QPointer<QZMemorySettingViewModel> self(this);
  m_services.device->restart([self](const StorageReply &reply) {
    if (!self) return;
    if (!reply.ok) return self->m_services.toasts->makeToast(self->m_view, reply.text);
    // Reading stops before the device is left, so no tick asks a device that is restarting. A
    // failed restart returned above and keeps the page reading.
    self->hide();
    self->m_services.exits->leaveDevice();
  });
}

void QZMemorySettingViewModel::diskCheck() {
  if (!actionsShown()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  QPointer<QZMemorySettingViewModel> self(this);
  // m_disks is taken once the warning is settled, not at the click, so disks read in between are
  // the ones handed over.
  afterRaidWarning([self] { emit self->healthCheckRequested(self->m_disks); });
}

void QZMemorySettingViewModel::openHelp() {
  m_services.browser->openUrl(QUrl(m_services.helpUrl));
}
