#pragma once
// The device-list screen's LAN half: scans the LAN for devices, checks each
// one found against the account server (one request at a time, in the order
// found), lists those bound to no account with one check mark, and binds the
// checked one to the signed-in account. It also owns which of the screen's
// panels shows after the screen appeared (scanning, unbound list, nothing
// found, or the bound panel again when the scan panels are left).
//
// Services come through the constructor (LanDiscovery, IDeviceBinding, the
// account's token, the shell's IToasts and IDialogs) and must outlive the
// model. The widgets hand over the containers of the overlays, draw
// panelChanged, rowsChanged and checkChanged, and forward the buttons.
//
// A new scan, or leaving the scan panels, drops whatever the previous scan
// still had running: its late answers change nothing.
//
// Threading: main thread only; every completion is guarded.

#include "network/lan/LanDiscovery.h"
#include "ui/model/devices/DeviceListPorts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class IDialogs;
class IToasts;

// The panels over the screen's base content; None shows the base content.
enum class DevicePanel { None, Bound, Scanning, Unbound, NothingFound };

// One row of the unbound list.
struct UnboundDeviceRow {
  QString name;  // "Marvek家庭存储" and the MAC address's last four characters
  QString ip;
  bool checked = false;
};

class UnboundDeviceListViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kScanning = QStringLiteral("正在局域网内扫描设备");
  static inline const QString kScanFailed = QStringLiteral("扫描设备失败");
  static inline const QString kNothingFound = QStringLiteral("未发现可绑定设备");
  static inline const QString kBinding = QStringLiteral("正在绑定...");
  static inline const QString kBindFailed = QStringLiteral("绑定失败，");
  static inline const QString kBoundLog = QStringLiteral("绑定成功");
  static constexpr int kRowHeight = 143;

  struct Services {
    LanDiscovery *discovery = nullptr;
    IDeviceBinding *binding = nullptr;
    IDeviceListAccount *account = nullptr;  // the current access token
    IToasts *toasts = nullptr;
    IDialogs *dialogs = nullptr;
  };

  // everBound: whether the account had bound devices when the screen last
  // appeared; it decides whether the bound panel comes back.
  UnboundDeviceListViewModel(Services services, std::function<bool()> everBound, QObject *parent = nullptr);
  ~UnboundDeviceListViewModel() override;

  // scanPanel holds the scanning overlay; view is the screen (toasts and the
  // bind alert); window is the window's content (the binding overlay).
  void setContainers(QObject *scanPanel, QObject *view, QObject *window);

  // Scans the LAN for devices that can be bound.
  void refresh();
  // Checks row index; a checked row stays checked.
  void selectRow(int index);
  // Binds the checked row's device; nothing without a checked row, a serial
  // number or a MAC address, or while a bind is out.
  void bindChecked();
  // Leaves the scan panels and hides the overlay.
  void stopRefresh();
  // Leaves the scan panels, leaving the overlay as it is.
  void returnBack();

  DevicePanel panel() const { return m_panel; }
  const QList<UnboundDeviceRow> &rows() const { return m_rows; }
  // The discovery records behind the rows, in row order.
  const QList<QVariantMap> &deviceArray() const { return m_devices; }
  bool isChecking() const { return m_checking; }

  // What the row of a discovery record shows as its name.
  static QString rowName(const QVariantMap &record);

 signals:
  void panelChanged(DevicePanel panel);
  // The unbound list was built anew from rows().
  void rowsChanged();
  // The check marks of rows() changed.
  void checkChanged();
  // The device is bound and the alert closed: every window closes and the
  // device list opens again.
  void deviceBound();

 private:
  void setPanel(DevicePanel panel);
  void leavePanels();
  void onScan(quint64 generation, const std::optional<QList<QVariantMap>> &records,
              const std::optional<QString> &error);
  void checkNext(quint64 generation, QList<QVariantMap> pending);
  void checksDone();
  void onBound(const QString &message);

  Services m_s;
  std::function<bool()> m_everBound;
  QPointer<QObject> m_scanPanel;
  QPointer<QObject> m_view;
  QPointer<QObject> m_window;
  DevicePanel m_panel = DevicePanel::None;
  QList<QVariantMap> m_devices;
  QList<UnboundDeviceRow> m_rows;
  quint64 m_generation = 0;  // a new scan or leaving the panels drops the older answers
  bool m_checking = false;
  bool m_binding = false;
};
