#pragma once
// The device-list screen's widgets over its two view models: a header strip
// (add a device, change of account, refresh), the base content shown when no
// panel is (no bound device yet), and four panels over it: the bound panel,
// whose scrolling table holds one BindedDeviceCell per record, the scanning
// panel, the unbound panel with one UnboundDeviceCell per device found, and
// the nothing-found panel. The widgets only draw the models' states and
// forward the buttons.
//
// Threading: GUI thread only. The models must outlive the screen.

#include "ui/model/devices/DeviceListViewModel.h"
#include "ui/model/devices/UnboundDeviceListViewModel.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class BindedDeviceCell;
class UnboundDeviceCell;
class QPushButton;
class QScrollArea;

class DeviceListScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 600;

  // lan: the LAN half; without it the screen has the bound half only.
  explicit DeviceListScreen(DeviceListViewModel *model, UnboundDeviceListViewModel *lan = nullptr,
                            QWidget *parent = nullptr);

  QScrollArea *table() const { return m_table; }
  QWidget *boundPanel() const { return m_boundPanel; }
  QWidget *baseView() const { return m_base; }
  QWidget *scanningPanel() const { return m_scanning; }
  QWidget *unboundPanel() const { return m_unbound; }
  QWidget *nothingFoundPanel() const { return m_nothingFound; }
  QScrollArea *unboundTable() const { return m_unboundTable; }
  const QList<QPointer<BindedDeviceCell>> &cells() const { return m_cells; }
  const QList<QPointer<UnboundDeviceCell>> &unboundCells() const { return m_unboundCells; }
  QPushButton *refreshButton() const { return m_refresh; }
  QPushButton *changeAccountButton() const { return m_changeAccount; }
  // A button by its name ("scanDeviceBtn", "bindDeviceBtn", ...).
  QPushButton *button(const QString &name) const;

 signals:
  // "切换账号": the shell signs out to the sign-in window.
  void changeAccountRequested();

 private:
  QWidget *buildBase();
  void buildLanPanels(QWidget *body);
  void applyPlan(const CardPlan &plan);
  void showPanel(DevicePanel panel);
  void rebuildUnboundList();
  void applyChecks();

  DeviceListViewModel *m_model;
  UnboundDeviceListViewModel *m_lan;
  QWidget *m_base = nullptr;
  QWidget *m_boundPanel = nullptr;
  QWidget *m_scanning = nullptr;
  QWidget *m_unbound = nullptr;
  QWidget *m_nothingFound = nullptr;
  QScrollArea *m_table = nullptr;
  QScrollArea *m_unboundTable = nullptr;
  QWidget *m_content = nullptr;  // the cards' document view
  QPushButton *m_changeAccount = nullptr;
  QPushButton *m_refresh = nullptr;
  QList<QPointer<BindedDeviceCell>> m_cells;
  QList<QPointer<UnboundDeviceCell>> m_unboundCells;
};
