#pragma once
// The device manager page ("设备管理", QZSettingDeviceManagerVC) and its two
// panels: QZSettingDeviceDetailView (what the device is, the power buttons)
// above QZSettingDeviceRunStateView (the live figures, the turning fan drawn
// in code), with "切换设备" and "解绑设备" at its foot; and
// SettingDeleUserPopVC, the typed confirmation the unbind button opens.
//
// The page loads the detail and starts the run-state polls when it is shown
// and stops them when it is hidden or goes.
//
// Threading: GUI thread.

#include "ui/model/settings/device/QZSettingDeviceDetailModel.h"
#include "ui/model/settings/device/QZSettingDeviceRunStateModel.h"
#include "ui/model/settings/device/SettingDeleUserModel.h"
#include "ui/widgets/settings/SettingPage.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The fan's picture: still, or turning while shown.
class DeviceFanView : public QWidget {
  Q_OBJECT
 public:
  explicit DeviceFanView(QWidget *parent = nullptr);
  void setTurning(bool turning);
  bool isTurning() const { return m_turning; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  QTimer *m_spin;
  bool m_turning = false;
  int m_angle = 0;
};

class QZSettingDeviceDetailView : public QWidget {
  Q_OBJECT
 public:
  QZSettingDeviceDetailView(QZSettingDeviceDetailModel *model, QWidget *parent);

  QLabel *nameLabel, *productLabel, *snLabel, *uiidLabel, *ipLabel, *macLabel, *cpuLabel, *romLabel;
  QLabel *deviceImage;
  QPushButton *restartBtn, *sleepBtn, *closeBtn;

 private:
  void refresh();
  QZSettingDeviceDetailModel *m_model;
};

class QZSettingDeviceRunStateView : public QWidget {
  Q_OBJECT
 public:
  QZSettingDeviceRunStateView(QZSettingDeviceRunStateModel *model, QWidget *parent);

  QLabel *timeLabel, *uploadLabel, *downLabel, *cpuLabel, *fanLabel, *diskN6TemperatureLabel;
  DeviceFanView *blowerIconView;
  struct DiskRowView {
    QWidget *view;
    QLabel *name;
    QLabel *temperature;
  };
  std::array<DiskRowView, QZSettingDeviceRunStateModel::kBays> diskRows;

 private:
  void refresh();
  QZSettingDeviceRunStateModel *m_model;
};

class SettingDeleUserPopVC : public QDialog {
  Q_OBJECT
 public:
  SettingDeleUserPopVC(std::unique_ptr<SettingDeleUserModel> model, QWidget *parent);
  SettingDeleUserModel &viewModel() { return *m_model; }

  QLabel *titleLabel, *detailLabel;
  QLineEdit *inputTextField;
  QPushButton *sureBtn, *closeBtn;

 private:
  std::unique_ptr<SettingDeleUserModel> m_model;
};

class QZSettingDeviceManagerPage : public SettingPage {
  Q_OBJECT
 public:
  QZSettingDeviceManagerPage(std::unique_ptr<QZSettingDeviceDetailModel> detail,
                             std::unique_ptr<QZSettingDeviceRunStateModel> runState, QWidget *parent);
  ~QZSettingDeviceManagerPage() override;

  QZSettingDeviceDetailModel &detailModel() { return *m_detail; }
  QZSettingDeviceRunStateModel &runStateModel() { return *m_runState; }
  QZSettingDeviceDetailView *detailView() const { return m_detailView; }
  QZSettingDeviceRunStateView *runStateView() const { return m_runStateView; }
  // The open confirmation, if any.
  SettingDeleUserPopVC *unbindPopup() const { return m_popup; }

  QPushButton *switchDevice, *unbundDevice;

 protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  std::unique_ptr<QZSettingDeviceDetailModel> m_detail;
  std::unique_ptr<QZSettingDeviceRunStateModel> m_runState;
  QZSettingDeviceDetailView *m_detailView;
  QZSettingDeviceRunStateView *m_runStateView;
  QPointer<SettingDeleUserPopVC> m_popup;
};
