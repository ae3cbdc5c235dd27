#pragma once
// FirmwareUpgrade: one screen's firmware upgrade, from the install request
// to the device's reboot, shared by the version page's detail row and the
// upgrade window. The screen shows what it signals.
//
//   Offer -> install() -> Requesting -> accepted -> Listening
//   Listening -- "complete" --> Rebooting: 2 s later the device is asked to
//                                reboot; accepted: the one leave-device routine
//   Listening -- "failed", or a negative progress --> Failed
//   Requesting -- refused --> Offer (refused(text))
//
// Events are those of channel "sys" and action "upgrade", read by their
// stage name ("download", "install", "complete", "failed"); progress is
// shown clamped to 0 to 100. While the screen listens, "download" and
// "install" are reported whoever started the upgrade, but "complete" and
// "failed" are acted on only by the screen whose own install the device
// accepted and that still listens: an upgrade started elsewhere (another
// screen, another client, the device's automatic upgrade) never makes this
// screen ask for a reboot. The reboot after an upgrade the device performs by
// itself ("upgrade_reboot") stays with the event stream.
//
// After "complete" or a failure the screen stops listening, so later events
// are not acted on until it listens again.
//
// Threading: GUI thread; events come through IUpgradeEvents on the GUI thread.

#include "ui/model/settings/device/DeviceSettingsPorts.h"

#include <QObject>

class IAccountExits;
class IScheduler;

class FirmwareUpgrade : public QObject {
  Q_OBJECT
 public:
  enum class State { Offer, Requesting, Listening, Rebooting, Failed };
  enum class Stage { Download, Install };
  static constexpr int kRebootDelayMs = 2000;

  struct Services {
    IDeviceSystem *device = nullptr;
    IUpgradeEvents *events = nullptr;
    IScheduler *scheduler = nullptr;
    IAccountExits *exits = nullptr;
  };

  explicit FirmwareUpgrade(Services services, QObject *parent = nullptr);
  ~FirmwareUpgrade() override;

  State state() const { return m_state; }
  // Becomes the event stream's listener; a screen that ended (failed,
  // rebooting refused) is back at its offer.
  void listen();
  void stopListening();
  bool isListening() const;
  // Asks the device to download and install the firmware at url (null: the
  // device's own address).
  void install(const QString &url);

  static int clampPercent(qint64 progress);

 signals:
  void refused(const QString &text);
  // The device accepted the install; the screen listens.
  void accepted();
  void progressed(FirmwareUpgrade::Stage stage, int percent);
  // This screen's upgrade completed; the reboot is asked for 2 s later.
  void completed(int percent);
  void failed(int percent);
  void rebootRefused(const QString &text);

 private:
  void handle(const MessagePushInfo &info);
  void reboot();

  Services m_services;
  State m_state = State::Offer;
};
