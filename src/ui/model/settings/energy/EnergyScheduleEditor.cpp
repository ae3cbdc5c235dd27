/*
 * Edits one timed schedule by keeping the user's choices in m_draft apart from m_record, the
 * values the device is known to hold. Choices write the draft and set m_editing, which stops
 * load() from overwriting them; ok() checks the draft, counts the write and sends it, and a
 * positive reply moves the sent values into the record. m_mode selects the fields in use:
 * time_off, time_on and a bit mask for power, start, end and a day list for sleep. The view
 * follows through changed() and the getters.
 */
#include "ui/model/settings/energy/EnergyScheduleEditor.h"

#include "ui/model/Toasts.h"
#include "ui/model/session/SessionPorts.h"

EnergyScheduleEditor::EnergyScheduleEditor(Mode mode, EnergyServices services, QObject *parent)
    : QObject(parent), m_mode(mode), m_services(services) {
  // A sleep editor starts from the default sleep and wake times, so its pop-ups name a time before
  // the first load().
  if (mode == Mode::Sleep) m_record = EnergySettingModel::freshSleep();
  m_draft = m_record;
  setup();
}

bool EnergyScheduleEditor::popupsEnabled() const {
  return m_mode == Mode::Power || m_services.session->isAdmin();
}

QString EnergyScheduleEditor::firstTitle() const {
  // The first time is when the device goes down (power off or sleep), the second when it comes
  // back.
  return m_mode == Mode::Power ? m_draft.time_off : m_draft.start;
}

QString EnergyScheduleEditor::secondTitle() const {
  return m_mode == Mode::Power ? m_draft.time_on : m_draft.end;
}

QList<int> EnergyScheduleEditor::repeatDays() const {
  return m_mode == Mode::Power ? EnergyWeek::daysOfMask(m_draft.week) : m_draft.repeatN;
}

QStringList EnergyScheduleEditor::hours() {
  QStringList out;
  for (int h = 0; h < 24; ++h) out << QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
  return out;
}

QStringList EnergyScheduleEditor::popupItems(const QString &first, const QStringList &others) {
  QStringList items;
  for (const QString &item : QStringList{first} + others) {
    // Removing the earlier copy lets the later place win: "08:00" followed by the whole hours
    // gives just the 24 hours in order, while "08:30" matches none of them and stays on top as a
    // 25th item.
    items.removeAll(item);
    items << item;
  }
  return items;
}

// The panel as the draft is now: time items, repeat items and title, the
// weekday grid folded.
void EnergyScheduleEditor::setup() {
  m_firstItems = popupItems(firstTitle(), hours());
  m_secondItems = popupItems(secondTitle(), hours());
  const QString repeat = EnergyWeek::repeatText(repeatDays());
  m_repeatItems = popupItems(
      repeat, {EnergyWeek::kWorkdays, EnergyWeek::kWeekend, EnergyWeek::kEveryDay, EnergyWeek::kCustom});
  // A draft without days has an empty repeat text, which would otherwise show as a blank first
  // item.
  m_repeatItems.removeAll(QString());
  m_repeatTitle = repeat.isEmpty() ? EnergyWeek::kWorkdays : repeat;
  m_gridShown = false;
  m_grid.clear();
}

void EnergyScheduleEditor::load(const EnergySettingModel &record) {
  m_record = record;
  // The loaded values reach the draft of a running edit when cancel() or setOpen() next copies the
  // record.
  if (m_editing) return emit changed();
  m_draft = record;
  m_expanded = record.is_open;
  setup();
  emit changed();
}

void EnergyScheduleEditor::setOpen(bool open) {
  // Switching on opens only the draft, so cancel() returns to a closed schedule if the record was
  // closed. Switching off closes the record at once, without waiting for the device.
  m_editing = open;
  if (open) {
    m_draft = m_record;
    m_draft.is_open = true;
    m_expanded = true;
  } else {
    m_record.is_open = false;
    m_draft = m_record;
    m_expanded = false;
  }
  setup();
  emit changed();
}

void EnergyScheduleEditor::expand() {
  m_expanded = true;
  // Unfolding counts as editing, so a load() arriving afterwards cannot replace the draft under
  // the user.
  m_editing = true;
  emit changed();
}

void EnergyScheduleEditor::chooseFirst(const QString &time) {
  m_editing = true;
  (m_mode == Mode::Power ? m_draft.time_off : m_draft.start) = time;
  emit changed();
}

void EnergyScheduleEditor::chooseSecond(const QString &time) {
  m_editing = true;
  (m_mode == Mode::Power ? m_draft.time_on : m_draft.end) = time;
  emit changed();
}

void EnergyScheduleEditor::chooseRepeat(const QString &title) {
  m_editing = true;
  m_repeatTitle = title;
  m_gridShown = false;
  if (const auto days = EnergyWeek::daysOfChoice(title)) {
    if (m_mode == Mode::Power)
      m_draft.week = EnergyWeek::maskOfDays(*days);
    else
      m_draft.repeatN = *days;
  } else if (title == EnergyWeek::kCustom) {
    // The draft keeps its repeat until a day is toggled.
    m_grid = EnergyWeek::weekdayGrid();
    m_gridShown = true;
  }
  emit changed();
}

void EnergyScheduleEditor::toggleDay(int index) {
  // setup() empties the grid, so this also ignores a toggle that comes before the custom choice
  // has built one.
  if (index < 0 || index >= m_grid.size()) return;
  m_editing = true;
  m_grid[index].is_select = !m_grid[index].is_select;
  // The days are collected anew from the whole grid, which starts unselected, so the first toggle
  // replaces the earlier repeat instead of adding to it. Selecting indexes 1 and 3 gives days 2
  // and 4, or mask 2 + 8 = 10 in power mode.
  QList<int> days;
  for (const EnergySettingWeekModel &day : std::as_const(m_grid))
    if (day.is_select) days << day.dateCode;
  if (m_mode == Mode::Power)
    m_draft.week = EnergyWeek::maskOfDays(days);
  else
    m_draft.repeatN = days;
  emit changed();
}

void EnergyScheduleEditor::cancel() {
  m_editing = false;
  // The record must be back in the draft before setup(), which derives the pop-up items and the
  // repeat title from the draft.
  m_draft = m_record;
  m_expanded = false;
  setup();
  emit changed();
}

void EnergyScheduleEditor::ok() {
  if (!m_services.session->isAdmin()) return m_services.toasts->makeToast(m_view, kNotAdmin);
  if (m_mode == Mode::Power)
    savePower();
  else
    saveSleep();
}

void EnergyScheduleEditor::savePower() {
  using EnergyWeek::Check;
  switch (EnergyWeek::powerCheck(m_draft.time_off, m_draft.time_on, m_draft.week)) {
    case Check::Unusable:
      return m_services.toasts->makeToast(m_view, kFailed);
    case Check::TooClose:
      return m_services.toasts->makeToast(m_view, kPowerTooClose);
    case Check::Accepted:
      break;
  }
  // The replies use this copy, because the user may go on changing m_draft while the requests run.
  const EnergySettingModel sent = m_draft;
  // Counted only once the checks have passed, so a refused draft does not make the page drop a
  // read that is still valid.
  noteWrite();
  QPointer<EnergyScheduleEditor> self(this);
  m_services.device->setClockSchedule(
      sent.time_on, sent.time_off, static_cast<qint32>(sent.week), [self, sent](const EnergyReply &reply) {
        if (!self) return;
        if (!reply.ok) {
          if (!reply.text.isEmpty()) self->m_services.toasts->makeToast(self->m_view, reply.text);
          return;
        }
        // The device holds the times now; the schedule runs once its clock app is on.
        EnergySettingModel stored = sent;
        // Until the clock app answers, the record keeps its previous switch state; if the second
        // request fails, the new times are stored with that old state.
        stored.is_open = self->m_record.is_open;
        self->saved(stored);
        self->m_services.toasts->showSpinner(self->m_view);
        self->m_services.device->clockApp(QStringLiteral("on"), [self, sent](const EnergyReply &on) {
          if (!self) return;
          // Hidden before the outcome is examined, so the spinner ends on failure as well as on
          // success.
          self->m_services.toasts->hide({});
          if (!on.ok) return self->m_services.toasts->makeToast(self->m_view, on.text);
          // The edit ends only after both requests succeeded; until then a load() leaves the draft
          // alone.
          self->m_editing = false;
          self->saved(sent);
          self->m_services.toasts->makeToast(self->m_view, kDone);
        });
      });
}

void EnergyScheduleEditor::saveSleep() {
  using EnergyWeek::Check;
  switch (EnergyWeek::sleepCheck(m_draft.start, m_draft.end, m_draft.repeatN)) {
    case Check::Unusable:
      return m_services.toasts->makeToast(m_view, kFailed);
    case Check::TooClose:
      return m_services.toasts->makeToast(m_view, kSleepTooClose);
    case Check::Accepted:
      break;
  }
  const EnergySettingModel sent = m_draft;
  noteWrite();
  QPointer<EnergyScheduleEditor> self(this);
  m_services.device->setSleep(sent.start, sent.end, sent.repeatN, [self, sent](const EnergyReply &reply) {
    if (!self) return;
    if (!reply.ok) {
      if (!reply.text.isEmpty()) self->m_services.toasts->makeToast(self->m_view, reply.text);
      return;
    }
    EnergySettingModel stored = sent;
    // Sleep needs a single request, so its success alone marks the schedule as set and ends the
    // edit.
    stored.setted = true;
    self->m_editing = false;
    self->saved(stored);
    self->m_services.toasts->makeToast(self->m_view, kDone);
  });
}

// The device took the values: they become the record (what Cancel goes
// back to). The draft stays as the user left it.
void EnergyScheduleEditor::saved(const EnergySettingModel &sent) {
  m_record = sent;
  emit changed();
}
