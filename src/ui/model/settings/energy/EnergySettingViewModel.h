#pragma once
// EnergySettingViewModel: the energy page ("节能管理"): timed power off and
// on (only on the P7, M4 Pro, N6 and M4 models), automatic sleep and timed
// sleep, as up to three rows.
//
// show() (each time the page is shown) builds the rows and reads the
// states: the clock app and its schedule (with the power row), the timed
// sleep and the automatic sleep. The answers come in any order; each one
// changes only its own record, and answers of an older show() are dropped.
// A reply without usable data changes nothing. A timed sleep that is set
// shows the device's times and days (a day number outside 0 to 6 is
// skipped); one that is not set starts from the times the device still
// keeps when the editor's check takes them, else from 23:00 to 07:00 on
// weekdays.
//
// The switches (administrators only: "非管理员无法使用!"):
// - a schedule switched on opens its editor (EnergyScheduleEditor), which
//   sends the schedule; switched off, the page removes it on the device;
// - automatic sleep is sent on or off by the page; the row shows the new
//   state at once and goes back when the device refuses;
// - timed sleep and automatic sleep are never on together: switching one on
//   while the other is on asks first, and after OK the other is switched off
//   on the device before anything else is sent. Cancel sends nothing.
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/energy/EnergyPorts.h"
#include "ui/model/settings/energy/EnergyScheduleEditor.h"
#include "ui/model/settings/energy/SleepAppSettingModel.h"

#include <QList>
#include <QObject>
#include <QPointer>

class EnergySettingViewModel : public QObject {
  Q_OBJECT
 public:
  // The rows, by the device function they switch.
  enum class Row { TimedPower = 0, AutoSleep = 1, TimedSleep = 2 };

  static inline const QString kTitle = QStringLiteral("节能管理");
  static inline const QString kNotAdmin = EnergyScheduleEditor::kNotAdmin;
  static inline const QString kNotice = QStringLiteral("提示");
  static inline const QString kAskCloseAuto =
      QStringLiteral("自动休眠生效中，设置定时休眠将关闭自动休眠。是否继续？");
  static inline const QString kAskCloseSleep =
      QStringLiteral("定时休眠生效中，设置自动休眠将关闭定时休眠。是否继续？");
  static inline const QString kClosingAuto = QStringLiteral("关闭自动休眠中...");
  static inline const QString kClosingSleep = QStringLiteral("关闭定时休眠中...");
  static inline const QString kPowerOffDone = QStringLiteral("定时开关机设置成功");
  static inline const QString kPowerOffFailed = QStringLiteral("定时开关机设置失败");
  static inline const QString kDone = EnergyScheduleEditor::kDone;
  // The interval sent with "off" (the device reads it only with "on").
  static constexpr qint32 kOffInterval = 30;

  explicit EnergySettingViewModel(EnergyServices services, QObject *parent = nullptr);

  const QList<Row> &rows() const { return m_rows; }
  EnergyScheduleEditor &powerEditor() { return m_power; }
  EnergyScheduleEditor &sleepEditor() { return m_sleep; }
  const SleepAppSettingModel &autoModel() const { return m_auto; }
  bool isAdmin() const;
  // Where toasts and sheets go (the page's view).
  void setView(QObject *view);

  void show();

  // A row's switch.
  void tapSwitch(Row row);
  // The automatic-sleep row's switch, with the interval its pop-up shows.
  void tapAutoSwitch(const QString &intervalTitle);
  // The automatic-sleep row's pop-up: a new interval while it is on.
  void chooseInterval(const QString &intervalTitle);

 signals:
  // The rows were rebuilt.
  void rowsChanged();
  // A record changed (the automatic-sleep row or a schedule's switch).
  void changed();

 private:
  bool current(quint64 round) const { return round == m_round; }
  void loadClockState(quint64 round);
  void loadClockSchedule(quint64 round);
  void loadSleep(quint64 round);
  void loadAuto(quint64 round);
  void powerSwitch();
  void sleepSwitch();
  void closeSleep();
  void autoOn();
  void sendAuto(const QString &cmd, const QString &revertTo);
  bool ask(const QString &message, std::function<void()> onOk);

  EnergyServices m_services;
  QPointer<QObject> m_view;
  QList<Row> m_rows;
  EnergyScheduleEditor m_power;
  EnergyScheduleEditor m_sleep;
  SleepAppSettingModel m_auto;
  quint64 m_round = 0;
  quint64 m_autoChanges = 0;  // the user's changes to automatic sleep: an older read is dropped
};
