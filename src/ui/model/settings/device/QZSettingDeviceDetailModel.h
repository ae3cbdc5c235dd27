#pragma once
// QZSettingDeviceDetailModel: the device manager page ("设备管理") without
// its run state: what the device is (name, product, serial number, user id,
// address, MAC, processor, memory, its picture), the power buttons for an
// administrator, and the page's two buttons, switch device and unbind.
//
// load() (each time the page is shown) fills the texts from the session
// record with the model's default processor and memory texts, then asks the
// device for its processor and memory (a non-empty "model_name" and a
// "total" of 1 or more replace the defaults) and, with an account token and
// a serial number, the account server for the product's names. Failed
// requests leave the texts as they are.
//
// The power buttons and switch device run DeviceExitFlows. Unbind (not in
// local mode, which gets the notice) asks the widget to open the typed
// confirmation (SettingDeleUserModel) set up for an administrator's unbind
// or another user's leave.
//
// Threading: GUI thread.

#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/settings/device/SettingDeleUserModel.h"

#include <QObject>
#include <QPointer>

class QZSettingDeviceDetailModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kIntelCpu = QStringLiteral("CPU: Intel N4020 1.10GHz");
  static inline const QString kArmCpu = QStringLiteral("CPU: Realtek RTD1296 4核 1.4GHz");
  static inline const QString kSingleDiskMemory = QStringLiteral("内存: 1GB");
  // Other models show no figure until the device answers.
  static inline const QString kUnknownMemory = QStringLiteral("内存: -");
  // A serial number without this mark shows its first 15 characters.
  static inline const QString kWholeSerialMark = QStringLiteral("VQJ");
  static constexpr int kShortSerial = 15;

  struct Texts {
    QString name;
    QString product;
    QString sn;
    QString uid;
    QString ip;
    QString mac;
    QString cpu;
    QString memory;
    QString image;
    bool powerButtons = false;
    bool operator==(const Texts &) const = default;
  };

  explicit QZSettingDeviceDetailModel(DeviceManagerServices services, QObject *parent = nullptr);

  const Texts &texts() const { return m_texts; }
  DeviceExitFlows &flows() { return m_flows; }

  void load();

  // The buttons; anchor is the view the sheets and toasts belong to.
  void restart(QObject *anchor) { m_flows.power(DevicePower::Reboot, anchor); }
  void shutdown(QObject *anchor) { m_flows.power(DevicePower::Halt, anchor); }
  void sleep(QObject *anchor) { m_flows.sleep(anchor); }
  void switchDevice(QObject *anchor) { m_flows.switchDevice(anchor); }
  void unbind(QObject *anchor);

  // The serial number as the label shows it.
  static QString serialText(const QString &sn);
  // The name label's text: "产品名称: " with the name followed by the
  // product, a blank between them only where two Latin letters or digits
  // would run together ("客厅P7", "Demo device DEMO-1").
  static QString nameText(const QString &name, const QString &product);

 signals:
  void changed();
  // The typed confirmation is to open over the page.
  void unbindRequested(const SettingDeleUserModel::Setup &setup);

 private:
  void fetchCpu();
  void fetchProduct();

  DeviceExitFlows m_flows;
  Texts m_texts;
};
