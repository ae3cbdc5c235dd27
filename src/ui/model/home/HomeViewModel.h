#pragma once
// The home screen's view model: the window a user works in after sign-in.
//
// It owns the mode (files, transfers, apps, settings), which views of the
// home screen are shown, the child-screen table, the selected side-bar space,
// the search field's state, the safe-box entry and the prompts; the home
// screen's widgets draw it and forward input. Device and session facts live
// in HomeDeviceStatus, which it owns.
//
// Child screens are made through the factory the first time they are needed
// (the services list at load, the private space as the first screen) and kept
// for the model's life; only made screens can be shown, so only they see the
// application's "searchKey". Switching modes or spaces only changes which
// made screen each container shows; a screen keeps its own state.
//
// Space switching asks the device for the user's rights first (private-type
// spaces need private read and write, the public space any public right but
// none); only the newest request's answer acts, so a late answer never
// replaces what the user chose afterwards. While the rights are asked the
// space area shows a spinner. A request that fails is told: with rights read
// earlier in the session the space opens with a toast that they are from
// before, else the user gets 重试. At launch a failed request moves nobody.
//
// Threading: GUI thread only.

#include "ui/model/home/HomeChildren.h"
#include "ui/model/home/HomeDeviceStatus.h"
#include "ui/model/home/HomePorts.h"
#include "ui/model/kit/HomeList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

enum class HomeMode { Files, Transfers, Apps, Settings };

// The pop-over menus of the home screen.
enum class HomeMenu {
  Account,  // "SettingMenu", from the avatar button
  SafeBox,  // "SafeBoxSettingMenu", from the safe-box row's tail button
};

// Which views of the home screen are shown; the defaults are file mode's.
struct HomeLayout {
  bool appContainer = false;    // the apps screen
  bool childContainer = true;   // file, transfer and settings screens
  bool settingsColumn = false;  // the settings section list
  bool spaceColumn = true;      // side bar and services list (or the transfer column)
  bool spaceList = true;        // the side bar itself
  bool transferColumn = false;  // the transfer segment list
  bool spaceScroll = true;      // the scroll area around side bar and services
  bool searchBox = true;        // the search field
  bool operator==(const HomeLayout &) const = default;
};

// The side bar's shape: by role, by the device's features and by the
// folding buttons.
struct HomeSideBarShape {
  static constexpr int kAdminHeight = 530;
  static constexpr int kUserHeight = 486;
  int spaceListHeight = kAdminHeight;  // 0 when folded
  bool offlineEntryShown = true;       // administrators only
  bool mediaRowsShown = true;          // pictures, videos, audio, documents
  bool groupRowShown = true;           // device feature 3
  bool fastFolderRowShown = true;      // device feature 5
  bool servicesAsTable = false;        // the services list as a list, else a grid
  bool operator==(const HomeSideBarShape &) const = default;
};

class HomeViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kNoPrivatePermission = QStringLiteral("我的空间没有权限，请联系设备管理员！");
  static inline const QString kNoPublicPermission = QStringLiteral("公共空间没有权限，请联系设备管理员！");
  // A space's rights could not be asked: the connection failed, not the right.
  static inline const QString kPermissionUnreachable =
      QStringLiteral("无法连接设备，未能获取空间权限，请检查网络后重试。");
  static inline const QString kRetryTitle = QStringLiteral("重试");
  // The rights could not be read, and the space opened on rights read before.
  static inline const QString kPermissionStale =
      QStringLiteral("无法连接设备，未能读取空间权限，显示的是此前的权限下的空间。");
  static inline const QString kNoDrop = QStringLiteral("此界面无法拖拽");
  static inline const QString kDropToMySpace = QStringLiteral("确定上传到我的空间？");
  static inline const QString kDropToPublic = QStringLiteral("确定上传到公共空间？");
  static inline const QString kDropToSafeBox = QStringLiteral("确定上传到保险箱？");
  static inline const QString kPromptTitle = QStringLiteral("提示");
  static inline const QString kSafeBoxUninited = QStringLiteral("uninited");
  static inline const QString kSafeBoxTailIcon =
      QStringLiteral("dot.arrowtriangles.up.right.down.left.circle");
  static inline const QString kGroupRoot = QStringLiteral("group/");
  // The settings section list's items, in order; an index into it selects one.
  static const QStringList kSettingTitles;
  static constexpr int kVersionSettingIndex = 8;

  explicit HomeViewModel(const HomeServices &services, QObject *parent = nullptr);
  ~HomeViewModel() override;

  // The home screen's child container (toasts) and window (sheets).
  void setViewAnchors(QObject *childContainer, QObject *window);

  // ---- Life cycle -------------------------------------------------------------
  // Once, when the home screen has loaded: installation report, system
  // information then the launch permission check, side-bar shape by role,
  // the services list, the private space as first screen, the storage gauge,
  // the firmware prompt, and the three safe-box notifications.
  void load();
  // Every time the window is shown / hidden (see HomeDeviceStatus).
  void appear();
  void disappear();

  // ---- State the widgets draw ----------------------------------------------------
  HomeMode mode() const { return m_mode; }
  const HomeLayout &layout() const { return m_layout; }
  HomeSideBarShape sideBarShape() const;
  bool searchEnabled() const { return m_searchEnabled; }
  QString deviceName() const;
  // The device's model as the session record has it (the account server's
  // record refreshes it).
  QString deviceModel() const;
  // The side bar's selected space.
  std::optional<HomeChild> selectedSpace() const { return m_selected; }
  // The side bar's rows (made at load), with the selection and the safe
  // box's tail icon kept in step with the model.
  HomeListRows &sideBarRows() { return *m_rows; }
  // The space a side-bar row shows (nothing for the device row and dividers).
  static std::optional<HomeChild> spaceOfRow(HomeListItem item);
  // The safe-box row's tail icon (empty: no tail button) and the safe-box
  // menu button.
  const QString &safeBoxTailIcon() const { return m_safeBoxTail; }
  bool safeBoxMenuShown() const { return m_safeBoxMenuShown; }
  // What each container shows (null: nothing).
  QObject *childContent() const { return m_childContent; }
  QObject *appContent() const { return m_appContent; }
  QObject *settingsColumnContent() const { return m_settingsColumn; }
  QObject *transferColumnContent() const { return m_transferColumn; }
  QObject *servicesListContent() const { return child(HomeChild::ThirdServerList); }
  // The space screen embedded last (the drop target's owner), and its kind.
  QObject *lastChild() const { return m_lastChild.widget; }
  std::optional<HomeChild> lastChildKind() const { return m_lastChildKind; }
  // A made child screen, or null.
  QObject *child(HomeChild kind) const;
  HomeDeviceStatus &status() { return *m_status; }

  // ---- Modes ---------------------------------------------------------------------------
  void showFiles();
  void showTransfers();
  void showApps();
  void showSettings();
  // The settings section list's choice: the settings screen of that title.
  void tapSettingItem(const QString &title);

  // ---- Spaces ----------------------------------------------------------------------------
  // A side-bar space was chosen: it is selected at once and shown once the
  // rights allow it.
  void selectSideBarSpace(HomeChild space);
  // A side-bar row was clicked: the device row and the dividers change
  // nothing; a space row is selectSideBarSpace.
  void selectSideBarRow(int row);
  // A button that shows a space directly, without asking for rights.
  void showSpaceButton(HomeChild space);
  // The finished offline downloads, after the device-app check.
  void showOffline();
  // The services list's choice ("baidu", "offline_download", "usb").
  void selectService(const QString &name);
  // Folding buttons: the media rows, the whole space list, the services
  // list's form.
  void toggleMediaRows();
  void toggleSpaceList();
  void toggleServicesForm();

  // ---- Safe box ----------------------------------------------------------------------------
  void showSafeBoxSpace(bool withSender);
  void showSafeBoxLogin(bool withSender);
  void openSafeBoxWindow(bool withSender);
  // The notebook sends the user to the safe box.
  void showBoxView();
  // The safe box was reset (AppEvents::safeBoxReset): its space is locked and
  // uninitialised, and the first set-up is shown next.
  void safeBoxWasReset();

  // ---- Search, drops, prompts, menus ---------------------------------------------------------------
  // Editing of the search field ended with this text.
  void searchEditingEnded(const QString &text);
  // Local files dropped on the child container.
  void dropUrls(const QList<QUrl> &urls);
  // The one-button notice on the home window.
  void popMessage(const QString &text);
  void requestMenu(HomeMenu menu, QObject *anchor);

 signals:
  // Any state above changed.
  void changed();
  // A menu pop-over is asked for, anchored at the sender.
  void menuRequested(HomeMenu menu, QObject *anchor);

 private:
  // The kind's entry, made on first use (the gate's is the current gate's).
  const HomeChildEntry &ensure(HomeChild kind);
  // A capability of the kind's screen (made on first use), or null.
  template <class Capability>
  Capability *capability(HomeChild kind, Capability *HomeChildEntry::*field) {
    return ensure(kind).alive(field);
  }
  // A capability of a made screen, or null (nothing is made).
  template <class Capability>
  Capability *madeCapability(HomeChild kind, Capability *HomeChildEntry::*field) const {
    const int index = static_cast<int>(kind);
    return index < kHomeChildTableSize ? m_children[index].alive(field) : nullptr;
  }
  void setSearchEnabled(bool enabled);
  void setSelected(HomeChild space);
  void syncRows();
  void showChild(HomeChild kind, const HomeChildEntry &screen, bool withSender);
  void showSpace(HomeChild kind, bool withSender);
  void applyFileLayout();
  void refreshSpace(HomeChild space);
  // The space's rights could not be asked: says so, with 重试 running retry.
  void offerPermissionRetry(std::function<void()> retry);
  // A new space choice: the one waiting for rights (if any) no longer acts,
  // and its spinner goes. Answers the new choice's number.
  quint64 supersedeSpaceRequest();
  void endSpaceWait();
  void installGroupPathRule();
  void refreshPermissionAtLaunch();
  void refreshSafeBoxStatus();
  void applySafeBoxStatus(const QString &status);
  const HomeChildEntry &makeGate();
  void uploadDroppedFile(const QUrl &url);
  bool isAdmin() const;

  HomeServices m_services;
  std::unique_ptr<HomeDeviceStatus> m_status;
  HomeListRows *m_rows;
  QPointer<QObject> m_childContainer;
  QPointer<QObject> m_window;
  std::array<HomeChildEntry, kHomeChildTableSize> m_children;
  std::array<bool, kHomeChildTableSize> m_made{};
  HomeChildEntry m_gate;
  HomeMode m_mode = HomeMode::Files;
  HomeLayout m_layout;
  HomeSideBarShape m_shape;
  bool m_searchEnabled = false;
  std::optional<HomeChild> m_selected = HomeChild::MySpace;
  QString m_safeBoxTail;
  bool m_safeBoxMenuShown = false;
  QPointer<QObject> m_childContent;
  QPointer<QObject> m_appContent;
  QPointer<QObject> m_settingsColumn;
  QPointer<QObject> m_transferColumn;
  HomeChildEntry m_lastChild;
  std::optional<HomeChild> m_lastChildKind;
  std::optional<int> m_settingsIndex;  // a section to select when setting mode opens
  quint64 m_spaceRequest = 0;          // the newest space choice waiting for rights
  bool m_spaceWaiting = false;         // its spinner is shown
  bool m_loaded = false;
};
