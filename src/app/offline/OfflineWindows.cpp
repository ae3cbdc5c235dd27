/*
 * Opens a session's offline windows through the window registry and ties each window to the back
 * ends it was made with. showRegisteredWindow first lets dropForeign clear a slot whose window
 * carries other back ends, then gives showRegistered a maker for a new one. The Backends pointer
 * is both a share of ownership and the mark of the session.
 */
#include "app/offline/OfflineWindows.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/model/offline/NetworkOfflineServices.h"
#include "ui/widgets/commands/LocalItemsPicker.h"
#include "ui/widgets/offline/AddOfflineTaskWindow.h"
#include "ui/widgets/offline/OfflineTaskListWindow.h"

// What the windows of this session use; shared with every window made.
struct OfflineWindows::Backends {
  explicit Backends(const SessionServices &s) : downloads(s.others), files(s.files) {}
  NetworkOfflineDownloads downloads;
  NetworkOfflineDeviceFiles files;
  LocalItemsPicker picker;
};

namespace {

// Keeps the backends alive as long as the window, and tells whose they are.
class BackendsHolder : public QObject {
 public:
  // As a child of the window it is deleted in the QObject base destructor, after the window's own
  // destructor has run, so the back ends are still there while the window's members go.
  BackendsHolder(std::shared_ptr<void> backends, QObject *window)
      : QObject(window), m_backends(std::move(backends)) {}
  const void *backends() const { return m_backends.get(); }

 private:
  std::shared_ptr<void> m_backends;
};

template <typename W>
W *keep(W *window, std::shared_ptr<void> backends) {
  new BackendsHolder(std::move(backends), window);
  return window;
}

// A window of another session in the slot is dropped, so a new one is made.
void dropForeign(WindowRegistryCore &registry, WindowSlot slot, const void *backends) {
  QObject *old = registry.controller(slot);
  if (!old) return;
  const auto *holder = old->findChild<BackendsHolder *>(QString(), Qt::FindDirectChildrenOnly);
  // The holder keeps its back ends alive, so an equal address cannot be a reused one. A window
  // without a holder counts as foreign.
  if (holder && holder->backends() == backends) return;
  if (RegisteredWindow *window = registry.window(slot)) window->closeWindow();
  registry.clear(slot);
  // The slot is already empty here; the object itself goes later, from the event loop, once
  // running handlers have returned.
  old->deleteLater();
}

}  // namespace

OfflineWindows::OfflineWindows(const SessionServices &services)
    : m_session(services), m_backends(std::make_shared<Backends>(services)) {}

OfflineWindows::~OfflineWindows() = default;

// Some pointers reach into m_backends, so a window made with them needs keep() to hold its share.
offline::OfflineServices OfflineWindows::services() const {
  offline::OfflineServices s;
  s.downloads = &m_backends->downloads;
  s.files = &m_backends->files;
  s.scheduler = m_session.scheduler;
  s.dialogs = m_session.dialogs;
  s.toasts = m_session.toasts;
  s.picker = &m_backends->picker;
  return s;
}

void OfflineWindows::showRegisteredWindow(ServiceWindow window) {
  WindowRegistryCore *registry = m_session.registry;
  if (!registry) return;
  const offline::OfflineServices s = services();
  const std::shared_ptr<void> backends = m_backends;
  switch (window) {
    case ServiceWindow::OfflineTaskList:
      dropForeign(*registry, WindowSlot::OfflineTaskList, backends.get());
      OfflineTaskListWindow::showRegistered(
          *registry, [&] { return keep(new OfflineTaskListWindow(s, registry), backends); });
      return;
    case ServiceWindow::AddOfflineTask:
      dropForeign(*registry, WindowSlot::AddOfflineTask, backends.get());
      AddOfflineTaskWindow::showRegistered(
          *registry, [&] { return keep(new AddOfflineTaskWindow(s, registry), backends); });
      return;
    case ServiceWindow::BaiduDirectoryTaskList:
    case ServiceWindow::BaiduTaskList:
      return;
  }
}
