#pragma once
// DeviceExitFlows: every way a user ends the device session from the
// settings: restart, shutdown and sleep (administrators), switching device,
// unbinding the device (administrators) and leaving it (other users), and
// deleting another user of the device. Each power command and exit asks
// first, sends its requests, announces the success in an alert that says the
// client goes back to the device list, and then ends through the one
// leave-device routine (IAccountExits::leaveDevice): every window closes,
// the transfer queues are emptied and the device list comes forward.
//
// - restart and shutdown: an administrator only ("非管理员无此权限" and
//   nothing sent otherwise); a warning first while the RAID mirror is being
//   rebuilt; the confirmation; the power request; the alert; the device list
//   1 s after the alert ends.
// - sleep: an administrator only; the confirmation; a second question when
//   the device's users are transferring files (a query that fails asks
//   nothing); the sleep request; the alert; the device list 1 s later.
// - unbind: "正在解绑..." while the device clears its users, then the account
//   server unbinds the device. Only when both succeeded do the transfer
//   queues, the local transfer records and the temporary folders go; the
//   alert; the device list at once.
// - leave: the device deletes the user first, then the account server
//   removes it; only then do the queues and local records go; the alert; the
//   device list at once.
// - deleteUser (another user): the device, then the account server; the
//   local queues and records are left alone; done runs after both succeeded.
// Every failed request is toasted with its text; nothing after it runs.
// A cancelled or unshowable sheet ends the flow. An alert that cannot be
// shown (no window) goes on as if it had been dismissed.
//
// Threading: GUI thread; the flows may outlive their anchor (sheets then go
// to the active window) but not the services.

#include "network/Manager/system/NetworkSystemManager.h"
#include "ui/model/settings/device/DeviceSettingsPorts.h"

#include <QObject>
#include <QPointer>

#include <functional>

class DeviceExitFlows : public QObject {
  Q_OBJECT
 public:
  static inline const QString kNotAdmin = QStringLiteral("非管理员无此权限");
  static inline const QString kNotice = QStringLiteral("提示");
  static inline const QString kRaidWarning =
      QStringLiteral("RAID正在数据镜像中，继续执行可能会损坏数据，是否继续？");
  static inline const QString kRestartTitle = QStringLiteral("确认重新启动设备？");
  static inline const QString kShutdownTitle = QStringLiteral("确认关闭设备？");
  static inline const QString kPowerMessage = QStringLiteral("该操作将中断所有正在上传/下载的任务！");
  static inline const QString kRestarted = QStringLiteral("恭喜重启成功");
  static inline const QString kShutDown = QStringLiteral("恭喜关机成功");
  static inline const QString kRestartFailed = QStringLiteral("重启失败");
  static inline const QString kShutdownFailed = QStringLiteral("关机失败");
  static inline const QString kSleepQuestion =
      QStringLiteral("建议系统休眠5分钟后再唤醒, 确认休眠设备硬盘？");
  static inline const QString kTransfersRunning =
      QStringLiteral("已检测到有设备用户正在传输文件，请确认是否继续？");
  static inline const QString kSlept = QStringLiteral("恭喜休眠成功");
  static inline const QString kSleepButton = QStringLiteral("成功了");
  static inline const QString kSleepFailed = QStringLiteral("休眠失败");
  static inline const QString kBackToList = QStringLiteral("App将退回到设备列表界面...");
  static inline const QString kGotIt = QStringLiteral("知道了");
  static inline const QString kUnbinding = QStringLiteral("正在解绑...");
  static inline const QString kUnbound = QStringLiteral("恭喜解绑成功");
  static inline const QString kLeft = QStringLiteral("恭喜解除成功");
  static inline const QString kUnavailableTitle = QStringLiteral("功能不可用");
  static inline const QString kUnavailable =
      QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");
  // The wait between a power command's alert and the device list, and
  // between deleting another user and its done.
  static constexpr int kLeaveDelayMs = 1000;

  explicit DeviceExitFlows(DeviceManagerServices services, QObject *parent = nullptr);

  const DeviceManagerServices &services() const { return m_services; }

  // anchor: the view whose window carries the sheets and whose area the
  // toasts go to.
  void power(DevicePower command, QObject *anchor);
  void sleep(QObject *anchor);
  // Leaves the device for the device list (local mode: the notice instead).
  void switchDevice(QObject *anchor);
  void unbind(QObject *anchor);
  // done: the success alert's message ("恭喜解除成功" in the typed
  // confirmation, "恭喜解绑成功" in the settings window).
  void leave(QObject *anchor, const QString &done = kLeft);
  void deleteUser(const QString &uid, QObject *anchor, std::function<void()> done);
  // The notice a local-mode sign-in gets for what needs the account.
  void showLocalModeNotice(QObject *anchor);

 private:
  void confirmPower(DevicePower command, QObject *anchor);
  void sendPower(DevicePower command, QObject *anchor);
  void askTransfersThenSleep(QObject *anchor);
  void sendSleep(QObject *anchor);
  void unbindFromAccount(QObject *anchor);
  // Shows the success alert; leave runs when it ends (after delayMs).
  void announce(QObject *anchor, const QString &message, const QString &button, int delayMs);
  void toast(QObject *anchor, const QString &text, const QString &fallback = QString());
  bool isAdmin() const;
  QString token() const;
  QString serial() const;
  QString ownUid() const;

  DeviceManagerServices m_services;
};
