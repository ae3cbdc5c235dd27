#pragma once
// The device-list screen's widgets over DeviceListViewModel: a header strip
// with the change-of-account and refresh buttons, and the bound panel whose
// scrolling table holds one BindedDeviceCell per record. The widgets only
// draw the model's card plans and forward clicks.
//
// Threading: GUI thread only. The model must outlive the screen.

#include "ui/model/devices/DeviceListViewModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class BindedDeviceCell;
class QPushButton;
class QScrollArea;

class DeviceListScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 600;

  explicit DeviceListScreen(DeviceListViewModel *model, QWidget *parent = nullptr);

  QScrollArea *table() const { return m_table; }
  QWidget *boundPanel() const { return m_boundPanel; }
  const QList<QPointer<BindedDeviceCell>> &cells() const { return m_cells; }
  QPushButton *refreshButton() const { return m_refresh; }
  QPushButton *changeAccountButton() const { return m_changeAccount; }

 signals:
  // "切换账号": the shell signs out to the sign-in window.
  void changeAccountRequested();

 private:
  void applyPlan(const CardPlan &plan);

  DeviceListViewModel *m_model;
  QWidget *m_boundPanel = nullptr;
  QScrollArea *m_table = nullptr;
  QWidget *m_content = nullptr;  // the cards' document view
  QPushButton *m_changeAccount = nullptr;
  QPushButton *m_refresh = nullptr;
  QList<QPointer<BindedDeviceCell>> m_cells;
};
