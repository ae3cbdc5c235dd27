/*
 * Turns taps on the energy page into device requests and device answers into the two schedule
 * records and the automatic-sleep record. Two counters guard the reads: m_round rises with each
 * show(), and a change count (writes() of an editor, or m_autoChanges) is taken when a read is
 * sent and compared when it answers. An answer that is out of date on either count is dropped.
 * Replies to switch requests are not tied to a round; they test only that the page object still
 * exists, through a QPointer.
 */
#include "ui/model/settings/energy/EnergySettingViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonObject>

EnergySettingViewModel::EnergySettingViewModel(EnergyServices services, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_power(EnergyScheduleEditor::Mode::Power, services, this),
      m_sleep(EnergyScheduleEditor::Mode::Sleep, services, this) {
  // Both editors feed the page's single changed() signal, which does not say which record moved,
  // so a listener has to read them all again.
  connect(&m_power, &EnergyScheduleEditor::changed, this, &EnergySettingViewModel::changed);
  connect(&m_sleep, &EnergyScheduleEditor::changed, this, &EnergySettingViewModel::changed);
}

bool EnergySettingViewModel::isAdmin() const {
  return m_services.session->isAdmin();
}

void EnergySettingViewModel::setView(QObject *view) {
  m_view = view;
  m_power.setView(view);
  m_sleep.setView(view);
}

// ---- Loading -----------------------------------------------------------------------------------

void EnergySettingViewModel::show() {
  const bool power = m_services.device->hasTimedPower();
  m_rows.clear();
  if (power) m_rows << Row::TimedPower;
  m_rows << Row::AutoSleep << Row::TimedSleep;
  emit rowsChanged();
  // The new round must be set before any request goes out: a device port may answer inside the
  // call, and that answer has to match the round already.
  const quint64 round = ++m_round;
  m_power.endEdit();
  m_sleep.endEdit();
  if (power) {
    loadClockState(round);
    loadClockSchedule(round);
  }
  loadSleep(round);
  loadAuto(round);
}

void EnergySettingViewModel::loadClockState(quint64 round) {
  QPointer<EnergySettingViewModel> self(this);
  // Taken when the read is sent. If the user switches the schedule while the answer is under way,
  // the count differs and the older state cannot overwrite the user's choice.
  const quint64 writes = m_power.writes();
  m_services.device->clockState([self, round, writes](const EnergyReply &reply) {
    if (!self || !self->current(round) || self->m_power.writes() != writes || !reply.ok ||
        !reply.data.isObject())
      return;
    const QJsonValue stat = reply.data.toObject().value(QStringLiteral("stat"));
    if (!stat.isString()) return;
    // The clock state and the clock schedule fill one record from two replies in either order.
    // Each loader therefore starts from the present record and sets only its own fields; this one
    // touches is_open alone.
    EnergySettingModel record = self->m_power.record();
    record.is_open = stat.toString() == QLatin1String("on");
    self->m_power.load(record);
  });
}

void EnergySettingViewModel::loadClockSchedule(quint64 round) {
  QPointer<EnergySettingViewModel> self(this);
  const quint64 writes = m_power.writes();
  m_services.device->clockSchedule([self, round, writes](const EnergyReply &reply) {
    if (!self || !self->current(round) || self->m_power.writes() != writes || !reply.ok ||
        !reply.data.isObject())
      return;
    const QJsonObject data = reply.data.toObject();
    // A reply without "week" passes and keeps the record's mask. A mask of 128, 31.5 or a text
    // drops the whole reply, times included. The range is tested before the cast because
    // converting a double that does not fit an int is undefined.
    const QJsonValue week = data.value(QStringLiteral("week"));
    // A schedule whose mask is not a weekday mask is not taken at all.
    if (!week.isUndefined() && !(week.isDouble() && week.toDouble() >= 0 && week.toDouble() <= 127 &&
                                 week.toDouble() == static_cast<int>(week.toDouble())))
      return;
    // Only these three keys are handed on, so another field in the reply, such as "is_open",
    // cannot reach setValues() and undo what loadClockState() read.
    QJsonObject schedule;
    for (const char *key : {"time_on", "time_off", "week"})
      if (data.contains(QLatin1String(key)))
        schedule.insert(QLatin1String(key), data.value(QLatin1String(key)));
    EnergySettingModel record = self->m_power.record();
    record.type = EnergySettingModel::kPowerType;
    record.setValues(schedule);
    // Mask 0 means no day, which the editor's check would refuse, so the record falls back to 31,
    // Monday to Friday.
    if (record.week == 0) record.week = 31;
    self->m_power.load(record);
  });
}

void EnergySettingViewModel::loadSleep(quint64 round) {
  QPointer<EnergySettingViewModel> self(this);
  const quint64 writes = m_sleep.writes();
  m_services.device->sleepStatus([self, round, writes](const EnergyReply &reply) {
    if (!self || !self->current(round) || self->m_sleep.writes() != writes || !reply.ok ||
        !reply.data.isObject())
      return;
    const QJsonObject data = reply.data.toObject();
    const QJsonValue setted = data.value(QStringLiteral("setted"));
    if (!setted.isBool() && !setted.isDouble()) return;
    // Unlike the power loaders, this one starts from a fresh record: one reply carries the whole
    // schedule, and nothing from an earlier read should linger.
    EnergySettingModel record = EnergySettingModel::freshSleep();
    record.setValues(QJsonObject{{QStringLiteral("setted"), setted}});
    // A missing "range" becomes an empty object, so start and end are undefined and days holds
    // nothing. For a set schedule that ends the load; for an unset one the empty texts fail
    // sleepCheck() and the defaults stay.
    const QJsonObject range = data.value(QStringLiteral("range")).toObject();
    const QJsonValue start = range.value(QStringLiteral("start"));
    const QJsonValue end = range.value(QStringLiteral("end"));
    const auto days = EnergyWeek::daysOf(range.value(QStringLiteral("repeat")));
    if (record.setted) {
      if (!start.isString() || !end.isString() || !days) return;
      record.start = start.toString();
      record.end = end.toString();
      // Puts the device's order into the page's: 0, 1, 3 becomes 1, 3, 0, with Sunday last.
      record.repeatN = EnergyWeek::mondayFirst(*days);
      record.is_open = true;
    } else if (EnergyWeek::sleepCheck(start.toString(), end.toString(), record.repeatN) ==
               EnergyWeek::Check::Accepted) {
      // Times the device still keeps from an earlier schedule are where a
      // new one starts from, when the editor's check takes them.
      record.start = start.toString();
      record.end = end.toString();
      // The check above used the default weekdays, so only the times decided it. An empty or
      // unreadable day list then just leaves Monday to Friday in place.
      if (days && !days->isEmpty()) record.repeatN = EnergyWeek::mondayFirst(*days);
    }
    self->m_sleep.load(record);
  });
}

void EnergySettingViewModel::loadAuto(quint64 round) {
  QPointer<EnergySettingViewModel> self(this);
  const quint64 changes = m_autoChanges;
  m_services.device->autoSleep(QStringLiteral("stat"), 0, [self, round, changes](const EnergyReply &reply) {
    if (!self || !self->current(round) || self->m_autoChanges != changes || !reply.ok ||
        !reply.data.isObject())
      return;
    const QJsonObject data = reply.data.toObject();
    if (!data.value(QStringLiteral("state")).isString()) return;
    // Built from defaults, so a reply without "interval" leaves it at 0; titleOf() shows that as
    // the 30-minute choice.
    SleepAppSettingModel record;
    record.setValues(data);
    self->m_auto = record;
    emit self->changed();
  });
}

// ---- Switches ----------------------------------------------------------------------------------

void EnergySettingViewModel::tapSwitch(Row row) {
  if (!isAdmin()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  switch (row) {
    case Row::TimedPower:
      return powerSwitch();
    case Row::TimedSleep:
      return sleepSwitch();
    case Row::AutoSleep:
      // Going through the title also settles odd intervals: 0 or 45 has no choice of its own, so
      // it becomes "30分钟" and tapAutoSwitch() stores 30.
      return tapAutoSwitch(SleepAppSettingModel::titleOf(m_auto.interval));
  }
}

// Runs onOk only for OK and only while the page exists. That is why the callbacks passed in use
// their own QPointer without testing it first.
bool EnergySettingViewModel::ask(const QString &message, std::function<void()> onOk) {
  QPointer<EnergySettingViewModel> self(this);
  return m_services.dialogs->confirm(m_view, {kNotice, message, true, {}, {}},
                                     [self, onOk = std::move(onOk)](int code) {
                                       if (self && code == IDialogs::kOk) onOk();
                                     });
}

void EnergySettingViewModel::powerSwitch() {
  if (!m_power.isOpen()) return m_power.setOpen(true);
  m_power.setOpen(false);
  // Noted before the request is sent, so that a state read still under way cannot bring the old
  // "on" back.
  m_power.noteWrite();
  m_services.toasts->showSpinner(m_view);
  QPointer<EnergySettingViewModel> self(this);
  m_services.device->clockApp(QStringLiteral("off"), [self](const EnergyReply &reply) {
    if (!self) return;
    self->m_services.toasts->hide({});
    self->m_services.toasts->makeToast(self->m_view, reply.ok ? kPowerOffDone : kPowerOffFailed);
  });
}

void EnergySettingViewModel::sleepSwitch() {
  if (m_sleep.isOpen()) {
    m_sleep.setOpen(false);
    return closeSleep();
  }
  if (!m_auto.isOn()) return m_sleep.setOpen(true);
  QPointer<EnergySettingViewModel> self(this);
  ask(kAskCloseAuto, [self] {
    // Raised only after OK, so a cancelled question leaves a pending read valid.
    ++self->m_autoChanges;
    self->m_services.toasts->showProgress(self->m_view, kClosingAuto);
    self->m_services.device->autoSleep(QStringLiteral("off"), kOffInterval, [self](const EnergyReply &reply) {
      if (!self) return;
      self->m_services.toasts->hide({});
      if (!reply.ok) return self->m_services.toasts->makeToast(self->m_view, reply.text);
      self->m_auto.state = QStringLiteral("off");
      emit self->changed();
      // The editor opens only after the device has confirmed that automatic sleep is off. A
      // refusal returns earlier and leaves both records as they were.
      self->m_sleep.setOpen(true);
    });
  });
}

// Expects the caller to have closed the record already; it only removes the schedule on the device
// and reports a refusal.
void EnergySettingViewModel::closeSleep() {
  m_services.toasts->showProgress(m_view, kClosingSleep);
  m_sleep.noteWrite();
  QPointer<EnergySettingViewModel> self(this);
  m_services.device->unsetSleep([self](const EnergyReply &reply) {
    if (!self) return;
    self->m_services.toasts->hide({});
    if (!reply.ok) self->m_services.toasts->makeToast(self->m_view, reply.text);
  });
}

void EnergySettingViewModel::tapAutoSwitch(const QString &intervalTitle) {
  if (!isAdmin()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  ++m_autoChanges;
  // An unknown title keeps the present interval. The interval is stored before the state is looked
  // at, because autoOn() sends m_auto.interval.
  if (const auto interval = SleepAppSettingModel::intervalOf(intervalTitle)) m_auto.interval = *interval;
  if (m_auto.isOn()) {
    m_auto.state = QStringLiteral("off");
    emit changed();
    return sendAuto(QStringLiteral("off"), QStringLiteral("on"));
  }
  if (!m_sleep.isOpen()) return autoOn();
  // Automatic sleep goes on only once timed sleep is gone from the device.
  QPointer<EnergySettingViewModel> self(this);
  ask(kAskCloseSleep, [self] {
    self->m_services.toasts->showProgress(self->m_view, kClosingSleep);
    self->m_sleep.noteWrite();
    self->m_services.device->unsetSleep([self](const EnergyReply &reply) {
      if (!self) return;
      self->m_services.toasts->hide({});
      if (!reply.ok) return self->m_services.toasts->makeToast(self->m_view, reply.text);
      // The row closes only after the device confirms, and before autoOn(), so the two are not
      // shown on together even for a moment.
      self->m_sleep.setOpen(false);
      self->autoOn();
    });
  });
}

void EnergySettingViewModel::autoOn() {
  m_auto.state = QStringLiteral("on");
  emit changed();
  sendAuto(QStringLiteral("on"), QStringLiteral("off"));
}

// Callers have already put the new state into m_auto, so the state to return to must come in as
// revertTo; it can no longer be read from the record.
void EnergySettingViewModel::sendAuto(const QString &cmd, const QString &revertTo) {
  const bool on = cmd == QLatin1String("on");
  QPointer<EnergySettingViewModel> self(this);
  m_services.device->autoSleep(cmd, on ? static_cast<qint32>(m_auto.interval) : kOffInterval,
                               [self, revertTo](const EnergyReply &reply) {
                                 if (!self) return;
                                 if (reply.ok) return self->m_services.toasts->makeToast(self->m_view, kDone);
                                 // An empty text shows no toast, but the row still goes back.
                                 if (!reply.text.isEmpty())
                                   self->m_services.toasts->makeToast(self->m_view, reply.text);
                                 // The device kept its former state: so does the row.
                                 self->m_auto.state = revertTo;
                                 emit self->changed();
                               });
}

void EnergySettingViewModel::chooseInterval(const QString &intervalTitle) {
  if (!isAdmin()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  const auto interval = SleepAppSettingModel::intervalOf(intervalTitle);
  if (!interval) return;
  ++m_autoChanges;
  m_auto.interval = *interval;
  emit changed();
  // While automatic sleep is off the choice is only kept in the record; nothing is sent until the
  // switch goes on.
  if (!m_auto.isOn()) return;
  QPointer<EnergySettingViewModel> self(this);
  m_services.device->autoSleep(
      QStringLiteral("on"), static_cast<qint32>(*interval), [self](const EnergyReply &reply) {
        if (!self || (!reply.ok && reply.text.isEmpty())) return;
        self->m_services.toasts->makeToast(self->m_view, reply.ok ? kDone : reply.text);
      });
}
