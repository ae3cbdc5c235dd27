#pragma once
// The energy page ("节能管理", EnergySettingViewController) and its rows:
//
// EnergyTimingBootView        a schedule row: title, detail, switch and the
//                             folding panel with the two time pop-ups, the
//                             repeat pop-up, the weekday grid of a custom
//                             repeat, OK and Cancel. It draws one
//                             EnergyScheduleEditor (power or sleep mode);
//                             giving it one clears the other.
// EnergySettingWeekItem       one toggle of the weekday grid.
// EnergyAutoSleepSettingView  the automatic-sleep row: switch and interval
//                             pop-up.
// EnergySettingPage           the page over EnergySettingViewModel; it reads
//                             the device each time it is shown.
//
// The widgets only draw their models and forward input; every rule is the
// view models'. Threading: GUI thread.

#include "ui/model/settings/energy/EnergySettingViewModel.h"
#include "ui/widgets/settings/SettingPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
namespace kit {
class FillView;
}

class EnergySettingWeekItem : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSide = 30;

  explicit EnergySettingWeekItem(QWidget *parent = nullptr);
  void setModel(const EnergySettingWeekModel &model);
  const EnergySettingWeekModel &model() const { return m_model; }

  std::function<void()> tapBtnBlock;
  QPushButton *titleBtn;

 private:
  EnergySettingWeekModel m_model;
};

class EnergyTimingBootView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelHeight = 220;
  static inline const QString kPowerTitle = QStringLiteral("定时开关机");
  static inline const QString kPowerDetail = QStringLiteral("在您设定的时间，关闭和开启设备");
  static inline const QString kSleepTitle = QStringLiteral("定时休眠");
  static inline const QString kSleepDetail = QStringLiteral("在您设定的时间，休眠设备");

  explicit EnergyTimingBootView(QWidget *parent = nullptr);

  // The row's schedule; each clears the other.
  void setMachineModel(EnergyScheduleEditor *editor);
  void setSleepModel(EnergyScheduleEditor *editor);
  EnergyScheduleEditor *editor() const { return m_machine ? m_machine.data() : m_sleep.data(); }
  // Draws the editor as it is now.
  void refresh();

  std::function<void()> tapSwitchBlock;

  QLabel *titleLabel, *detailLabel, *firstLabel, *secondLabel, *threeLabel;
  QComboBox *firstPop, *secondPop, *threePop;
  QPushButton *settingBtn, *editBtn, *okBtn, *cancelBtn;
  QWidget *settingView, *repeatView;
  kit::FillView *lineView;
  QList<EnergySettingWeekItem *> weekItems;

 private:
  QPointer<EnergyScheduleEditor> m_machine;
  QPointer<EnergyScheduleEditor> m_sleep;
};

class EnergyAutoSleepSettingView : public QWidget {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("自动休眠");
  static inline const QString kDetail = QStringLiteral("设备在设定时间内无人使用时自动休眠");

  explicit EnergyAutoSleepSettingView(QWidget *parent = nullptr);
  // Draws the record; the pop-up is enabled only while it is on and for the
  // administrator.
  void setAutoModel(const SleepAppSettingModel &model, bool admin);

  // The switch, with the interval the pop-up shows; a chosen interval.
  std::function<void(const QString &interval)> tapSwitchBlock;
  std::function<void(const QString &interval)> tapTimeBlock;

  QLabel *titleLabel, *detailLabel;
  QPushButton *settingBtn;
  QComboBox *timePop;
  kit::FillView *lineView;
};

class EnergySettingPage : public SettingPage {
  Q_OBJECT
 public:
  EnergySettingPage(std::unique_ptr<EnergySettingViewModel> model, QWidget *parent);
  EnergySettingViewModel &viewModel() { return *m_model; }

  // The rows as they are drawn (null for a row the model has not).
  EnergyTimingBootView *powerRow() const { return m_powerRow; }
  EnergyTimingBootView *sleepRow() const { return m_sleepRow; }
  EnergyAutoSleepSettingView *autoRow() const { return m_autoRow; }

 protected:
  QWidget *rowFor(const SettingListModel &record) override;
  void showEvent(QShowEvent *event) override;

 private:
  void rebuild();
  void refresh();

  std::unique_ptr<EnergySettingViewModel> m_model;
  QPointer<EnergyTimingBootView> m_powerRow, m_sleepRow;
  QPointer<EnergyAutoSleepSettingView> m_autoRow;
};
