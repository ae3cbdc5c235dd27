#pragma once
// QZMemorySettingViewModel: the storage page ("存储管理"): the device's
// picture, the RAID mode with its explanation, on a P7 the fifth bay's role,
// one row per disk with its SMART data, and for the administrator the
// database check and repair and the disk health check.
//
// While the page is shown it reads the disks and the RAID mode at once and
// every 30 s; hidden, it reads nothing. Failed reads keep what the page
// showed.
//
// Database check: the RAID warning first (while the mirror is rebuilt),
// then the state; 0 is sound ("检测结果正常，不需要修复呦"), anything else
// offers the repair ("修复"). A finished repair asks for the restart, which
// ends at the device list through the leave-device routine. The health check
// opens after the same RAID warning (healthCheckRequested).
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/storage/StoragePorts.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QZMemorySettingViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 30000;
  static inline const QString kTitle = QStringLiteral("存储管理");
  static inline const QString kNotAdmin = QStringLiteral("非管理员无此权限");
  static inline const QString kNotice = QStringLiteral("提示");
  static inline const QString kRebuilding =
      QStringLiteral("RAID正在数据镜像中，继续执行可能会损坏数据，是否继续？");
  static inline const QString kSound = QStringLiteral("检测结果正常，不需要修复呦");
  static inline const QString kUnsound = QStringLiteral("数据检测结果异常，请及时修复");
  static inline const QString kRepair = QStringLiteral("修复");
  static inline const QString kRepairing = QStringLiteral("正在修复，请勿关机或重启...");
  static inline const QString kRestartTitle = QStringLiteral("是否立即重启？");
  static inline const QString kRestartMessage =
      QStringLiteral("修复成功，设备重启后生效。设备重启过程中，APP将进入设备列表界面等待");

  explicit QZMemorySettingViewModel(StorageServices services, QObject *parent = nullptr);
  ~QZMemorySettingViewModel() override;

  // Where toasts and sheets go (the page's view).
  void setView(QObject *view) { m_view = view; }

  const QList<QZMemorySettingDiskDetailModel> &disks() const { return m_disks; }
  const StorageRules::RaidArea &raidArea() const { return m_raid; }
  StorageModelFacts modelFacts() const { return m_services.device->modelFacts(); }
  QString productImage() const { return m_services.device->productImage(); }
  bool actionsShown() const;
  bool isPolling() const { return m_timer != 0; }

  void show();
  void hide();
  void loadData();
  void dataCheck();
  void diskCheck();
  void openHelp();

 signals:
  void changed();
  // The health check is to open with these disks.
  void healthCheckRequested(const QList<QZMemorySettingDiskDetailModel> &disks);

 private:
  void schedule();
  void afterRaidWarning(std::function<void()> next);
  void checkDatabase();
  void repair();
  void restart();

  StorageServices m_services;
  QPointer<QObject> m_view;
  QList<QZMemorySettingDiskDetailModel> m_disks;
  StorageRules::RaidArea m_raid;
  quint64 m_timer = 0;
};
