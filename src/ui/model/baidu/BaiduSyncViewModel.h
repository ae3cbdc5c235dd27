#pragma once
// BaiduSyncViewModel: the Baidu netdisk page of the home window, a file space
// on the public space's browser (history, paging, selection, tool bar).
//
// Binding: each time the page is about to be shown (viewWillAppear) it checks
// the device's Baidu binding, through the device's multi-user Baidu app when
// the device has feature 57 ("auth"), else through the account server. A
// valid binding stores the netdisk token and device id in the session record
// and lists the current netdisk folder; "-48003" empties the list and shows
// the unbound placeholder; "-48001", a non-zero "oauth_valid" or (feature 50)
// a device outside the client's Baidu allow list ask to authorise again; a
// text containing "-40001" offers to sign out. Other failures change nothing.
// A binding finished in the binding window puts the device into the allow
// list before the binding is checked again, so that check lists the netdisk
// instead of asking to authorise once more.
//
// Listing: pages of 200 rows; a reload asks page 0 for every loaded row. A
// full page allows the next page, a short one ends the paging. Every reply,
// a failed one too, first rebuilds the path bar and the tool bar. A failure
// with the netdisk's number -6 (the token is no longer accepted) alerts and
// shows the placeholder; any other failure is toasted on the page. A change
// of a device folder (AppEvents::deviceFolderChanged) is not read here: the
// netdisk's "/docs" is not the device's.
//
// Push (tag 3002): a device entry picked in the folder picker goes into the
// current netdisk folder; pull (tag 3005): the selected netdisk rows go into a
// picked device folder. Firmware 5010601 or later runs the task itself;
// older firmware is served by the netdisk open API. A pull with nothing
// selected sends nothing.
//
// Unbinding is ServiceActions' (tag 3004); unbound() finishes it here: the
// cookies of the client and of the web profile go, and the binding is
// checked again (the device road empties the list at once).
//
// An answer that lands after its session ended (a sign-out, another account
// since) is dropped: the netdisk's tokens of the ended session never go into
// the record of whoever is current now, and the code exchange stops.
//
// Threading: GUI thread. The services outlive the model; completions are
// guarded.

#include "ui/model/baidu/BaiduPorts.h"
#include "ui/model/space/PublicSpaceViewModel.h"

#include <QPointer>

struct BaiduSyncServices {
  baidu::IBaiduRequests *requests = nullptr;
  baidu::IBaiduBindWindow *bindWindow = nullptr;
  IFolderPicker *picker = nullptr;
  IToasts *toasts = nullptr;
  // The home screen's child container (outlives the page); may answer null.
  std::function<QObject *()> homeContainer;
  // Deletes the cookies of the client and of the web profile.
  std::function<void()> clearCookies;
  // Leaves the session for the sign-in window.
  std::function<void()> signOut;
  // The current device's serial number is in the client's Baidu allow list.
  std::function<bool()> allowListed;
  // Puts the current device into that list (once): a binding finished in the
  // binding window allows the device, so the next check lists the netdisk.
  std::function<void()> allowDevice;
  // The new-folder sheet for a device folder (the pull's picker).
  std::function<void(const QString &inFolder)> newDeviceFolder;
  // The multi-user app's unbinding (ServiceActions::doMultiUnbind).
  std::function<void()> unbindOnDevice;
  // The default Baidu application key (the code exchange's client id).
  QString appKey;
};

class BaiduSyncViewModel : public PublicSpaceViewModel {
  Q_OBJECT

 public:
  static constexpr int kPushTag = 3002;
  static constexpr int kPullTag = 3005;

  BaiduSyncViewModel(SpaceServices space, BaiduSyncServices baidu, QObject *parent = nullptr);

  bool isOauthValid() const { return m_oauthValid; }
  bool isPlaceholderShown() const { return m_placeholder; }

  // The page is about to be shown: the browser's reload, then the binding check.
  void viewWillAppear();
  // The binding check of the device's road (feature 57) or the account server's.
  void checkBinding();
  void doBaiduRequest();
  void doBaiduMultiRequest();
  // The placeholder's button: the binding window; a finished binding checks again.
  void doBindBaiduAccount();
  // A fresh OAuth code: exchanged, handed to the account server and the device.
  void doRefreshBaiduTokenWithCode(const QString &code);
  void uploadBaidu();
  void uploadDevice();
  // ServiceActions finished an unbinding (onDevice: the multi-user app's).
  void unbound(bool onDevice);
  // The page's own buttons (push, pull); false for any other tag.
  bool performBaiduTag(int tag);

  void loadPage(qint64 page) override;
  void reloadToolBar() override;
  void reloadPathArrayView() override;
  MenuSpec getContextMenu() override { return {}; }

 signals:
  // The unbound placeholder appears or goes (the list's header goes with it).
  void placeholderChanged(bool shown);

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  // Every reply rebuilds the path bar and the tool bar before it is read: a
  // failed first listing leaves the page its buttons (task list, unbinding).
  bool rebuildsBarsOnFailedListing() const override { return true; }
  // The netdisk's folders: a device folder's change is not this page's.
  bool showsDeviceFolder() const override { return false; }
  void showListingFailure(const QString &text) override;

 private:
  enum class Road { Server, Device };
  // The session a request belongs to, taken when it starts (0 without the
  // session port); an answer of a session that has ended since is dropped
  // whole: it writes nothing into the session record and leads nowhere.
  quint64 sessionGeneration() const;
  bool sessionEnded(quint64 generation) const;
  void onBinding(Road road, const baidu::BaiduResult &result, quint64 generation);
  void bindingValid(const QJsonObject &reply);
  void notBound();
  void askToAuthorise();
  void askToSignOut();
  void setPlaceholder(bool shown);
  void pushEntry(const FileAttributeInfoPtr &entry);
  void pullInto(const FileAttributeInfoPtr &folder);
  bool deviceRunsTasks() const;
  bool multiUser() const;
  QObject *pageAnchor() const;
  void pageToast(const QString &text);
  void homeToast(const QString &text);
  void hideProgress(std::function<void()> then);

  BaiduSyncServices m_baidu;
  bool m_oauthValid = false;
  bool m_placeholder = false;
  std::optional<qint64> m_listFailureCode;
};
