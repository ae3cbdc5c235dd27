#pragma once
// SambaMainViewModel: the Samba page: the service, guest access and the
// name-service scan as switches, the LAN account's name, the password row,
// the shared-folder row and the help block (SambaListViewModel's rows).
//
// load() reads the account, the service, guest access and the scan;
// getSambaStat() reads the service again (each time the tool is chosen).
// Guest access and the scan are switched only while the service reads as
// on ("请先打开Samba服务" otherwise, the switch goes back); guest access
// only on firmware above 5010300 (the switch goes back). A change that
// succeeds is read back, also when its reply has no "data" (the device took
// it: the switch and the page's gates show what it now holds, never the
// state from before); one that fails puts the switch back. A read or a
// change of guest access or of the scan that gets no reply is logged
// ("读取samba匿名失败", "读取samba主动扫描失败").
//
// Rows: the password row needs the service on and guest access off
// ("请先关闭Samba匿名访问"), and opens the LAN sheet (in local mode the
// notice); the folder row needs the service on and opens the folder choice
// (with guestOn() telling it to leave out the personal space).
//
// Threading: GUI thread; device answers are guarded.

#include "ui/model/settings/services/FileServicePageModel.h"

class SambaMainViewModel : public FileServicePageModel {
  Q_OBJECT
 public:
  static inline const QString kServiceOff = QStringLiteral("请先打开Samba服务");
  static inline const QString kGuestOn = QStringLiteral("请先关闭Samba匿名访问");
  static inline const QString kGuestReadFailed = QStringLiteral("读取samba匿名失败");
  static inline const QString kScanReadFailed = QStringLiteral("读取samba主动扫描失败");
  // Guest access needs firmware above this version.
  static constexpr qint64 kGuestAfterVerno = 5010300;

  explicit SambaMainViewModel(FileServiceServices services, QObject *parent = nullptr);

  void load();
  void getSambaStat() { readService(); }
  bool isOpenSamba() const { return m_isOpenSamba; }
  bool guestOn() const { return m_isNoName; }

  QString helpDetail() const override { return SambaListViewModel::kSambaHelp; }
  QString helpUser() const override { return SambaListViewModel::sambaUserText(deviceIP()); }
  void tapRow(int index) override;

 protected:
  void onService(bool on) override { m_isOpenSamba = on; }
  void switchRow(int index) override;

 private:
  enum class Flag { Guest, Scan };
  void readFlag(Flag flag);
  void switchFlag(Flag flag);
  static void logNoReply(Flag flag);

  bool m_isOpenSamba = false;
  bool m_isNoName = false;
};
