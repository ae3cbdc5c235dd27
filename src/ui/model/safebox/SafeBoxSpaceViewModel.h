#pragma once
// SafeBoxSpaceViewModel: the safe box's file space, the device folder
// "/.SafeBox/". Listing, paging, selection and the file commands are the
// base's (the file commands send paths under "/.SafeBox/" through the safe
// box's own transfer queues); this model adds the client's lock state.
//
// State: safeboxStatus is kOpen (1: the content may be listed) or kLocked
// (-1, at creation); isCanMoveIn says whether other screens may offer the box
// as a destination (the folder picker), false at creation. Storing kLocked
// always clears isCanMoveIn.
//
// loadSafeBox (each time the home screen shows the space): open, it re-reads
// the folder and allows moving in; locked, it hides the list, asks the
// device for the box's status and routes (routeOf):
//
//   "uninited"                 -> mount (the first set-up), no moving in
//   "mounted",   locked        -> login (the sign-in)
//   "mounted",   open          -> nothing
//   "unmounted", locked        -> login, no moving in
//   "unmounted", open          -> no moving in
//   anything else, or none     -> as "unmounted": an unknown status counts
//                                 as locked, never as open
//
// A reply whose "data" is not an object is a failure (its toast), like a
// failed request: the state does not change. checkSafeBoxStatus asks the
// device too; "uninited" locks; the status text (empty when there is none)
// goes to the status handler; a failure is ignored.
//
// While locked a re-read hides the list and asks the device nothing, and no
// page or search is asked for. The
// lock (tool-bar tag 2017) asks first; on OK the box is locked on this
// client, its transfers are paused, and "REFRESHSAFEBOXLOGIN" is posted (the
// home screen shows the sign-in). Nothing is sent to the device: its box
// stays open until the next "open". Tag 2019 shows the safe box's transfer
// window. Tool bar and menu are SpaceSpecs' safe-box rows.
//
// Threading and ownership as PrivateSpaceViewModel; the safe-box services
// outlive the model.

#include "ui/model/AppEvents.h"
#include "ui/model/safebox/SafeBoxPorts.h"
#include "ui/model/space/PublicSpaceViewModel.h"

#include <functional>

class SafeBoxSpaceViewModel : public PublicSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/.SafeBox/");
  static constexpr qint64 kOpen = 1;
  static constexpr qint64 kLocked = -1;
  static constexpr int kLockTag = 2017;
  static constexpr int kTaskListTag = 2019;
  static inline const QString kUninited = QStringLiteral("uninited");
  static inline const QString kMounted = QStringLiteral("mounted");
  static inline const QString kUnmounted = QStringLiteral("unmounted");
  static inline const QString kLockTitle = QStringLiteral("提示");
  static inline const QString kLockMessage = QStringLiteral("是否上锁保险箱?");
  // A status reply that cannot be read.
  static inline const QString kUnreadableStatus = QStringLiteral("请求失败");

  struct SafeBoxServices {
    ISafeBoxService *service = nullptr;
    ISafeBoxTransfers *transfers = nullptr;
    AppEvents *events = nullptr;
    std::function<void()> showTaskList;  // the safe box's transfer window
  };

  // Where a status leads.
  enum class Route { Mount, Login, Nothing };
  struct Routing {
    Route route = Route::Nothing;
    std::optional<bool> canMoveIn;  // the new isCanMoveIn, nothing: unchanged
    bool operator==(const Routing &) const = default;
  };
  static Routing routeOf(const std::optional<QString> &status, qint64 safeboxStatus);

  // The home screen's routes (any may be empty).
  struct Routes {
    std::function<void()> mount;
    std::function<void()> login;
    std::function<void(const QString &status)> status;
  };

  SafeBoxSpaceViewModel(SpaceServices space, SafeBoxServices safeBox, QObject *parent = nullptr);

  qint64 safeboxStatus() const { return m_safeboxStatus; }
  bool isCanMoveIn() const { return m_canMoveIn; }
  // Stores kOpen or kLocked (any other value counts as kLocked).
  void setSafeboxStatus(qint64 status);
  // Whether the list and the tool-bar strip are shown.
  bool isListShown() const { return m_listShown; }

  void setRoutes(Routes routes) { m_routes = std::move(routes); }
  void loadSafeBox();
  void checkSafeBoxStatus();
  void doLockSafeBox();
  void safeBoxTaskList();
  // The safe box's own tool-bar tags (the lock and the transfer window).
  bool performOwnTag(int tag);

  void reloadCurrentPage() override;
  // While locked these ask the device nothing (a search of another space
  // reaches every loaded space screen).
  void loadPage(qint64 page) override;
  void loadNextPage() override;
  void searchFileListWithPage(qint64 page, const QString &keyword) override;
  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

 signals:
  // The list and the tool-bar strip are shown or hidden.
  void listShownChanged(bool shown);

 private:
  void setListShown(bool shown);
  void route(const QJsonValue &data);

  SafeBoxServices m_safeBox;
  Routes m_routes;
  qint64 m_safeboxStatus = kLocked;
  bool m_canMoveIn = false;
  bool m_listShown = false;
};
