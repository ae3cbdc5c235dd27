#pragma once
// The child screens of the home screen, as the home view model sees them: a
// table of kinds, one factory that makes a screen the first time it is
// needed, and the typed entry it answers with: the screen's view and the
// few capabilities the home screen asks of some screens (the upload target
// of a drop, the services list, the settings sections, ...). A capability
// the screen does not offer is null, so a placeholder that offers nothing is
// a valid screen; the home view model never looks for a capability itself.
//
// The factory decides who owns what it makes (the widget layer parents
// screens to the home screen); a capability lives as long as the entry's
// view, and the view model uses it only while the view is there.
//
// Threading: GUI thread only.

#include "ui/model/commands/CommandPorts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

// The home screen's child screens, in the order they are listed in the
// home screen's table, then the safe-box gate, which is made anew for every
// sign-in or password set-up and is not part of the table.
enum class HomeChild {
  MySpace,          // PrivateSpaceViewController, side bar "我的空间"
  PublicSpace,      // PublicSpaceViewController, "公共空间"
  GroupSpace,       // GroupSpaceViewController, "群组空间"
  Recycle,          // RecycleViewController, "回收站"
  Star,             // StarViewController, "收藏"
  FastFolder,       // FastFolderViewController, "快捷文件夹"
  Pictures,         // PictureViewController, "图片"
  Videos,           // VideoViewController, "视频"
  Audio,            // AudioViewController, "音频"
  Documents,        // DocumentViewController, "文档"
  Shared,           // SharedViewController, "我的分享"
  SafeBoxSpace,     // SafeBoxSpaceViewController, "保险箱"
  TaskList,         // TasklistViewController, transfer mode
  SettingLeftBar,   // SettingLeftBarViewController, setting mode's column
  Baidu,            // BaiduSyncViewController, services "baidu"
  OWDownload,       // OWDownloadViewController, services "offline_download"
  Usb,              // USBViewController, "外部存储" and services "usb"
  ThirdServerList,  // ThirdServerListViewController, the services list
  TaskListSegment,  // TasklistLeftSegmentVC, transfer mode's column
  Offline,          // OfflineViewController, finished offline downloads
  SettingDetail,    // SettingDetailViewController, "基础设置"
  TransDetail,      // SettingTransViewController, "传输设置"
  NetworkSetting,   // SettingNetworkViewController, "网络设置"
  SafeSetting,      // SettingSafeViewController, "安全设置"
  VersionSetting,   // SettingVersionUpdateVC, "版本升级"
  UserSetting,      // SettingUserListVC, "用户管理"
  DeviceSetting,    // QZSettingDeviceManagerVC, "设备管理"
  EnergySetting,    // EnergySettingViewController, "节能管理"
  MemorySetting,    // QZMemorySettingViewController, "存储管理"
  AppList,          // AppListTipsVC, app mode
  SafeBoxGate,      // SafeBoxViewController: safe-box sign-in or password set-up
};

inline constexpr int kHomeChildTableSize = static_cast<int>(HomeChild::AppList) + 1;

namespace HomeChildNames {
// The screen's class name, as the rest of the product calls it.
QString className(HomeChild child);
// What the screen is, in the user's words ("我的空间", "传输列表", ...).
QString title(HomeChild child);
}  // namespace HomeChildNames

class IHomeGroupScreen;
class IHomeSafeBoxSpace;
class IHomeSafeBoxGate;
class IHomeServicesList;
class IHomeSettingsSections;
class IHomeTransferPage;
class IHomeTransferSegments;

// One made child screen: its view (a QWidget in the widget layer; what a
// container shows) and what it offers the home screen. Only the capabilities
// the screen has are set.
struct HomeChildEntry {
  QPointer<QObject> widget;
  IUploadTarget *uploadTarget = nullptr;  // a drop on the child container uploads here
  IHomeGroupScreen *group = nullptr;
  IHomeSafeBoxSpace *safeBox = nullptr;
  IHomeSafeBoxGate *gate = nullptr;
  IHomeServicesList *services = nullptr;
  IHomeSettingsSections *sections = nullptr;
  IHomeTransferPage *transferPage = nullptr;
  IHomeTransferSegments *transferSegments = nullptr;

  // The capability, or null once the view is gone.
  template <class Capability>
  Capability *alive(Capability *HomeChildEntry::*field) const {
    return widget ? this->*field : nullptr;
  }
};

// Makes child screens. make is asked at most once per kind of the table (the
// home view model keeps what it gets); makeSafeBoxGate once per gate flow.
// Either may answer an entry without a view (nothing to show).
class IHomeChildFactory {
 public:
  virtual ~IHomeChildFactory() = default;
  virtual HomeChildEntry make(HomeChild child) = 0;
  virtual HomeChildEntry makeSafeBoxGate() = 0;
};

// ---- Capabilities ------------------------------------------------------------

// The group-space screen reports its current path ("group/" for the list of
// groups) whenever it changes.
class IHomeGroupScreen {
 public:
  virtual ~IHomeGroupScreen() = default;
  virtual void setGroupPathHandler(std::function<void(const QString &path)> handler) = 0;
};

// The safe-box space screen and its view model.
class IHomeSafeBoxSpace {
 public:
  virtual ~IHomeSafeBoxSpace() = default;
  struct Handlers {
    std::function<void()> mount;                        // no password yet: set one up
    std::function<void()> login;                        // locked: sign in
    std::function<void(const QString &status)> status;  // the device's status text
  };
  virtual void setHandlers(Handlers handlers) = 0;
  // Lists the box when it is open; otherwise asks the device and calls mount or login.
  virtual void loadSafeBox() = 0;
  // Asks the device for the status and hands it to the status handler.
  virtual void checkSafeBoxStatus() = 0;
  // The box is open (signed in) in this session.
  virtual bool isSafeBoxOpen() const = 0;
  virtual void setSafeBoxOpen(bool open) = 0;
};

// The safe-box gate: the sign-in view or the first password set-up.
class IHomeSafeBoxGate {
 public:
  virtual ~IHomeSafeBoxGate() = default;
  virtual void showLoginView() = 0;
  virtual void showPasswordSetupView() = 0;
  // Runs after a successful sign-in or set-up.
  virtual void setOpenedHandler(std::function<void()> handler) = 0;
};

// The services list under the side bar (Baidu netdisk, offline download, USB).
class IHomeServicesList {
 public:
  virtual ~IHomeServicesList() = default;
  // Called with the chosen service's name ("baidu", "offline_download", "usb").
  virtual void setServiceHandler(std::function<void(const QString &name)> handler) = 0;
  // Drops the list's own selection.
  virtual void clearSelection() = 0;
  // The list form (true) or the grid form (false).
  virtual void setTableForm(bool table) = 0;
};

// The settings section list of setting mode.
class IHomeSettingsSections {
 public:
  virtual ~IHomeSettingsSections() = default;
  // Called with the chosen item's title.
  virtual void setItemHandler(std::function<void(const QString &title)> handler) = 0;
  // The item selected when the list is shown, an index into kSettingTitles.
  virtual void setSelectedIndex(int index) = 0;
  // Reports the selected item's title to the handler.
  virtual void reportSelectedItem() = 0;
};

// The transfer page: the device's own copy and move tasks at its last refresh.
class IHomeTransferPage {
 public:
  virtual ~IHomeTransferPage() = default;
  virtual qint64 deviceTaskCount() const = 0;
};

// The transfer page's segment list points at the transfer page.
class IHomeTransferSegments {
 public:
  virtual ~IHomeTransferSegments() = default;
  virtual void setTransferPage(QObject *page) = 0;
};
