#pragma once
// EnergyScheduleEditor: the logic of one schedule row of the energy page
// (EnergyTimingBootView draws it): timed power off and on (power mode: the
// power off time, the power on time and the weekday mask) or timed sleep
// (sleep mode: the sleep time, the wake time and the day list).
//
// The editor keeps two copies of its schedule: the record as the device
// holds it (record(), replaced by the page's loads and by a saved edit) and
// the draft the panel edits. Every choice changes only the draft. OK checks
// the draft and sends it; once the device took it, the draft becomes the
// record. Cancel puts the record back into the draft and folds the panel.
// A schedule that is on shows its panel unfolded after a load; a folded one
// is unfolded again with expand().
//
// Only an administrator may save ("非管理员无法使用!"); in sleep mode the
// pop-ups are disabled for other users.
//
// Threading: GUI thread; device answers are guarded and dropped after the
// editor is gone.

#include "ui/model/settings/energy/EnergyPorts.h"
#include "ui/model/settings/energy/EnergySettingModel.h"

#include <QObject>
#include <QPointer>

class EnergyScheduleEditor : public QObject {
  Q_OBJECT
 public:
  enum class Mode { Power, Sleep };

  static inline const QString kNotAdmin = QStringLiteral("非管理员无法使用!");
  static inline const QString kFailed = QStringLiteral("设置失败");
  static inline const QString kDone = QStringLiteral("设置成功");
  static inline const QString kPowerTooClose = QStringLiteral("开关机时间间隔必须大于3分钟");
  static inline const QString kSleepTooClose = QStringLiteral("休眠时间间隔必须大于30分钟");

  EnergyScheduleEditor(Mode mode, EnergyServices services, QObject *parent = nullptr);

  Mode mode() const { return m_mode; }
  // Where toasts go (the page's view).
  void setView(QObject *view) { m_view = view; }

  // The record as the device holds it, and the draft the panel shows.
  const EnergySettingModel &record() const { return m_record; }
  const EnergySettingModel &draft() const { return m_draft; }
  // The schedule is on (the row's switch).
  bool isOpen() const { return m_draft.is_open; }
  bool panelShown() const { return m_draft.is_open && m_expanded; }
  bool popupsEnabled() const;

  // ---- What the panel shows ----
  QStringList firstItems() const { return m_firstItems; }
  QStringList secondItems() const { return m_secondItems; }
  QStringList repeatItems() const { return m_repeatItems; }
  QString firstTitle() const;
  QString secondTitle() const;
  QString repeatTitle() const { return m_repeatTitle; }
  bool gridShown() const { return m_gridShown; }
  const QList<EnergySettingWeekModel> &grid() const { return m_grid; }

  // ---- The page ----
  // A record read from the device: it becomes the record and the draft; an
  // open schedule unfolds its panel. While the user edits, it becomes only
  // the record: the draft and the open panel stay as the user left them.
  void load(const EnergySettingModel &record);
  // Counts the writes of this schedule sent to the device: a read sent
  // before a write answers with what the write replaced, so the page drops it.
  quint64 writes() const { return m_writes; }
  void noteWrite() { ++m_writes; }
  // The page is shown anew: an unfinished edit ends, the coming read fills the panel.
  void endEdit() { m_editing = false; }
  // The page switched the schedule on (only the panel opens; nothing is
  // sent) or off (the page sends the removal).
  void setOpen(bool open);
  // Unfolds the panel of a schedule that is on.
  void expand();

  // ---- The panel ----
  void chooseFirst(const QString &time);
  void chooseSecond(const QString &time);
  void chooseRepeat(const QString &title);
  void toggleDay(int index);
  void ok();
  void cancel();

  // The 24 whole hours "00:00" to "23:00" a time pop-up offers.
  static QStringList hours();
  // A pop-up's items: first, then the others; an item listed twice keeps
  // only its later place.
  static QStringList popupItems(const QString &first, const QStringList &others);

 signals:
  void changed();

 private:
  void setup();
  void saved(const EnergySettingModel &sent);
  void savePower();
  void saveSleep();
  QList<int> repeatDays() const;

  Mode m_mode;
  EnergyServices m_services;
  QPointer<QObject> m_view;
  EnergySettingModel m_record;
  EnergySettingModel m_draft;
  bool m_expanded = false;
  bool m_editing = false;  // the user opened the panel and has not finished
  quint64 m_writes = 0;
  QStringList m_firstItems, m_secondItems, m_repeatItems;
  QString m_repeatTitle;
  bool m_gridShown = false;
  QList<EnergySettingWeekModel> m_grid;
};
