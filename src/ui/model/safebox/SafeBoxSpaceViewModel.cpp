/*
 * Puts a client-side lock in front of the inherited file browser. loadSafeBox either re-reads the
 * folder or asks the device for the status, whose reply goes through routeOf to the home screen's
 * handlers. The browser overrides test the same m_safeboxStatus before they reach the base class,
 * so a new request path needs that test too. Completions hold a QPointer to the model, because
 * replies and dialog answers may come after it is destroyed.
 */
#include "ui/model/safebox/SafeBoxSpaceViewModel.h"

#include <QJsonObject>
#include <QPointer>

namespace {

// The status text of a reply's "data", or nothing when it has none.
std::optional<QString> statusOf(const QJsonObject &data) {
  // A missing key yields an undefined value, which is not a string, so it takes the same path as a
  // status of the wrong type.
  const QJsonValue status = data.value(QStringLiteral("status"));
  return status.isString() ? std::optional<QString>(status.toString()) : std::nullopt;
}

}  // namespace

SafeBoxSpaceViewModel::SafeBoxSpaceViewModel(SpaceServices space, SafeBoxServices safeBox, QObject *parent)
    : PublicSpaceViewModel(std::move(space), parent), m_safeBox(std::move(safeBox)) {
  setCurrentPath(kRootPath);
}

SafeBoxSpaceViewModel::Routing SafeBoxSpaceViewModel::routeOf(const std::optional<QString> &status,
                                                              qint64 safeboxStatus) {
  const bool locked = safeboxStatus != kOpen;
  // Tested before the lock state matters: a box that does not exist yet needs its set-up even if
  // this client holds kOpen.
  if (status == kUninited) return {Route::Mount, false};
  // No value for canMoveIn leaves the flag as it was; false would clear it.
  if (status == kMounted) return {locked ? Route::Login : Route::Nothing, std::nullopt};
  // "unmounted", and any status this client does not know: locked.
  return {locked ? Route::Login : Route::Nothing, false};
}

void SafeBoxSpaceViewModel::setSafeboxStatus(qint64 status) {
  // A status of 0 is stored as kLocked, for example. Storing kOpen does not set m_canMoveIn;
  // loadSafeBox does that.
  m_safeboxStatus = status == kOpen ? kOpen : kLocked;
  if (m_safeboxStatus == kLocked) m_canMoveIn = false;
}

void SafeBoxSpaceViewModel::setListShown(bool shown) {
  if (m_listShown == shown) return;
  // Stored before the signal, so a slot that reads isListShown gets the new value.
  m_listShown = shown;
  emit listShownChanged(shown);
}

// ---- Routing ---------------------------------------------------------------------------

void SafeBoxSpaceViewModel::loadSafeBox() {
  if (m_safeboxStatus == kOpen) {
    // The status must already be kOpen here, or the re-read would only hide the list.
    reloadCurrentPage();
    setSafeboxStatus(kOpen);
    m_canMoveIn = true;
    return;
  }
  if (view()) view()->showSpinner();
  setListShown(false);
  QPointer<SafeBoxSpaceViewModel> self(this);
  m_safeBox.service->status([self](std::optional<QJsonValue> data, const QString &text) {
    if (!self) return;
    if (self->view()) self->view()->hideSpinner();
    // Two failures meet here: no data shows the text that came with the failure, while data that
    // is not an object has no such text and shows kUnreadableStatus.
    if (!data || !data->isObject()) {
      if (self->view()) self->view()->showToast(data ? kUnreadableStatus : text);
      return;
    }
    self->route(*data);
  });
}

void SafeBoxSpaceViewModel::route(const QJsonValue &data) {
  // The lock state is read when the reply arrives, not when it was asked for. If the box was
  // opened meanwhile, "mounted" leads to Nothing instead of Login.
  const Routing routing = routeOf(statusOf(data.toObject()), m_safeboxStatus);
  if (routing.canMoveIn) m_canMoveIn = *routing.canMoveIn;
  switch (routing.route) {
    case Route::Mount:
      if (m_routes.mount) m_routes.mount();
      break;
    case Route::Login:
      if (m_routes.login) m_routes.login();
      break;
    case Route::Nothing:
      break;
  }
}

void SafeBoxSpaceViewModel::checkSafeBoxStatus() {
  QPointer<SafeBoxSpaceViewModel> self(this);
  m_safeBox.service->status([self](std::optional<QJsonValue> data, const QString &) {
    if (!self || !data || !data->isObject()) return;
    const QString status = statusOf(data->toObject()).value_or(QString());
    // Locks before the handler runs, so the handler already sees kLocked. Other statuses leave the
    // lock state alone; "mounted" does not open it.
    if (status == kUninited) self->setSafeboxStatus(kLocked);
    if (self->m_routes.status) self->m_routes.status(status);
  });
}

// ---- Lock and transfer window -------------------------------------------------------------

void SafeBoxSpaceViewModel::doLockSafeBox() {
  if (!services().dialogs) return;
  QPointer<SafeBoxSpaceViewModel> self(this);
  services().dialogs->confirm(view() ? view()->anchor() : nullptr, {kLockTitle, kLockMessage},
                              [self](int code) {
                                if (!self || code != IDialogs::kOk) return;
                                // Locked before the event is posted, so a receiver that calls back
                                // into this model gets no listing.
                                self->setSafeboxStatus(kLocked);
                                // The device keeps its box open; what moves in
                                // and out of it waits for the next sign-in.
                                if (self->m_safeBox.transfers) self->m_safeBox.transfers->pause();
                                if (self->m_safeBox.events)
                                  emit self->m_safeBox.events->refreshSafeBoxLogin();
                              });
}

void SafeBoxSpaceViewModel::safeBoxTaskList() {
  if (m_safeBox.showTaskList) m_safeBox.showTaskList();
}

// False means the tag is not one of the safe box's own and nothing was done.
bool SafeBoxSpaceViewModel::performOwnTag(int tag) {
  if (tag == kLockTag) {
    doLockSafeBox();
    return true;
  }
  if (tag == kTaskListTag) {
    safeBoxTaskList();
    return true;
  }
  return false;
}

// ---- Browser hooks -------------------------------------------------------------------------

void SafeBoxSpaceViewModel::reloadCurrentPage() {
  if (m_safeboxStatus != kOpen) {
    // Locked: nothing of the box is asked for or shown.
    setListShown(false);
    return;
  }
  // Shown before the base sends its request, so the list is visible while the page loads.
  setListShown(true);
  PublicSpaceViewModel::reloadCurrentPage();
}

void SafeBoxSpaceViewModel::loadPage(qint64 page) {
  if (m_safeboxStatus != kOpen) return setListShown(false);
  PublicSpaceViewModel::loadPage(page);
}

void SafeBoxSpaceViewModel::loadNextPage() {
  // Unlike loadPage, this and the search drop the call when locked without touching the list's
  // visibility.
  if (m_safeboxStatus == kOpen) PublicSpaceViewModel::loadNextPage();
}

void SafeBoxSpaceViewModel::searchFileListWithPage(qint64 page, const QString &keyword) {
  if (m_safeboxStatus == kOpen) PublicSpaceViewModel::searchFileListWithPage(page, keyword);
}

void SafeBoxSpaceViewModel::reloadToolBar() {
  // The tool bar depends on whether rows are selected at the time of the call, so it must be
  // rebuilt when that changes.
  showToolbar(toolbarFor(SpaceKind::SafeBox, SpaceAccess::ReadWrite, !selectedRows().isEmpty()));
}

MenuSpec SafeBoxSpaceViewModel::getContextMenu() {
  return contextMenuOf(SpaceKind::SafeBox);
}
