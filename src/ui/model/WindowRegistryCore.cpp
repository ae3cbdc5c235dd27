/*
 * Tracks window controllers by slot and drives their windows through RegisteredWindow.
 * windowLoaded applies a kind's side effects, takes ownership of a parentless controller and fills
 * the slot; lookups, bringForward and the close-all sequence then work from the slots. Slots and
 * m_owned are separate sets of guarded pointers: emptying or replacing a slot deletes nothing, and
 * a controller destroyed elsewhere reads as null in both.
 */
#include "ui/model/WindowRegistryCore.h"

#include "common/LogHelpers.h"

#include <algorithm>

namespace {
size_t index(WindowSlot slot) {
  return static_cast<size_t>(slot);
}
}  // namespace

WindowRegistryCore::WindowRegistryCore(ISessionFacts *session, QObject *parent)
    : QObject(parent), m_session(session) {}

WindowRegistryCore::~WindowRegistryCore() {
  // Reverse order of adoption: later windows may refer to earlier ones.
  for (auto it = m_owned.rbegin(); it != m_owned.rend(); ++it) delete it->data();
}

void WindowRegistryCore::adopt(QObject *controller) {
  // A controller with a parent is left for that parent to delete. The test is made when the window
  // loads, so a parent has to be set before then.
  if (controller->parent()) return;
  const bool known = std::any_of(m_owned.begin(), m_owned.end(),
                                 [controller](const QPointer<QObject> &p) { return p == controller; });
  if (!known) m_owned.emplace_back(controller);
}

void WindowRegistryCore::windowLoaded(WindowSlot slot, QObject *controller) {
  if (!controller || slot == WindowSlot::Count_) return;
  switch (slot) {
    case WindowSlot::SignIn:
      // The home slot stays set: only the home window's dismissal empties it.
      if (RegisteredWindow *home = window(WindowSlot::Home)) home->closeWindow();
      printLog("begin WindowController");
      break;
    case WindowSlot::Home:
      if (m_session) m_session->setInDevice(true);
      break;
    case WindowSlot::NotBindView:
      if (m_session) m_session->setOnDeviceList(true);
      break;
    default:
      break;
  }
  adopt(controller);
  m_slots[index(slot)] = controller;
}

void WindowRegistryCore::deviceListClosed() {
  if (m_session) m_session->setOnDeviceList(false);
}

void WindowRegistryCore::clear(WindowSlot slot) {
  if (slot != WindowSlot::Count_) m_slots[index(slot)] = nullptr;
}

QObject *WindowRegistryCore::controller(WindowSlot slot) const {
  return slot == WindowSlot::Count_ ? nullptr : m_slots[index(slot)].data();
}

// Null for an empty slot and also for a controller that does not implement RegisteredWindow, so
// closing such a slot does nothing.
RegisteredWindow *WindowRegistryCore::window(WindowSlot slot) const {
  return dynamic_cast<RegisteredWindow *>(controller(slot));
}

void WindowRegistryCore::closeSlot(WindowSlot slot) {
  if (RegisteredWindow *w = window(slot)) w->closeWindow();
}

// Slots stay filled afterwards, so a second run reaches the same windows again and relies on
// closeWindow ignoring a closed one.
void WindowRegistryCore::closeAllOtherWindowWithWindow(Keep keep) {
  // A window that closes the session when it closes calls back in here.
  if (m_closingAll) return;
  m_closingAll = true;
  if (window(WindowSlot::DeviceList)) {
    if (m_session) m_session->setOnDeviceList(false);
    closeSlot(WindowSlot::DeviceList);
  }
  // The entered-device flag drops after the home window's close call, and stays as it is when that
  // window is kept or not registered.
  if (keep != Keep::HomeWindow && window(WindowSlot::Home)) {
    closeSlot(WindowSlot::Home);
    if (m_session) m_session->setInDevice(false);
  }
  for (WindowSlot slot : {WindowSlot::Upgrade, WindowSlot::SettingAppAndSys, WindowSlot::QRCreator,
                          WindowSlot::ImageBrowser, WindowSlot::WPSOnline})
    closeSlot(slot);
  if (RegisteredWindow *player = window(WindowSlot::APlayerMac)) {
    player->stopPlayer();
    player->closeWindow();
  }
  closeSlot(WindowSlot::SafeBoxTaskList);
  // A sheet may have hidden them; the home window gets them back either way.
  if (RegisteredWindow *home = window(WindowSlot::Home)) home->setTitleButtonsShown(true);
  m_closingAll = false;
}

RegisteredWindow *WindowRegistryCore::bringForward(WindowSlot slot, const std::function<QObject *()> &make) {
  RegisteredWindow *w = window(slot);
  if (!w && make) {
    QObject *made = make();
    // make may have registered the controller through windowLoaded already; a second call would
    // repeat the load steps, such as setting the session flags.
    if (made && !controller(slot)) windowLoaded(slot, made);
    w = window(slot);
  }
  if (w) w->bringToFront();
  return w;
}

void WindowRegistryCore::showDeviceList() {
  bringForward(WindowSlot::DeviceList, m_deviceListFactory);
}
