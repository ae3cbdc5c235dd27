/*
 * Assembles the device-list window: it builds the models, puts the screen that draws them into the
 * window's content area, and connects their requests to closing the window, changing account or
 * reopening the list. After construction, the window's own Show and Hide events drive everything
 * through an event filter. They start and stop the list model and the sleep watch, and fill and
 * empty the registry's slot.
 */
#include "ui/widgets/devices/DeviceListController.h"

#include "ui/model/WindowRegistryCore.h"
#include "ui/model/devices/DeviceListSleepWatch.h"
#include "ui/model/devices/UnboundDeviceListViewModel.h"
#include "ui/widgets/MainWindows.h"
#include "ui/widgets/devices/DeviceListScreen.h"

#include <QEvent>
#include <QVBoxLayout>

DeviceListController::DeviceListController(DeviceListWindow *window, const DeviceListServices &services)
    : QObject(window), m_window(window), m_registry(services.registry), m_session(services.session) {
  // Made first because the connection, the sleep watch and the screen below all take this model.
  m_model = new DeviceListViewModel({services.account.get(), services.tunnel.get(), services.cache,
                                     services.toasts, services.dialogs, services.scheduler},
                                    this);
  m_road = new BoundDeviceConnection({services.device,
                                      services.host,
                                      services.toasts,
                                      services.dialogs,
                                      services.scheduler,
                                      {},
                                      services.session,
                                      services.settings},
                                     m_model, this);
  m_sleepWatch = new DeviceListSleepWatch(services.power, m_model, m_road, this);
  m_binding = services.binding;
  if (services.discovery && m_binding) {
    // The list model and m_lan are both children of this controller, so the list may be destroyed
    // first; the guarded pointer then makes the answer false.
    QPointer<DeviceListViewModel> list(m_model);
    m_lan = new UnboundDeviceListViewModel(
        {services.discovery, m_binding.get(), services.account.get(), services.toasts, services.dialogs},
        [list] { return list && list->isEverBindedModel(); }, this);
  }
  QWidget *content = window->contentArea();
  auto *layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  m_screen = new DeviceListScreen(m_model, m_lan, content);
  layout->addWidget(m_screen);
  window->resize(DeviceListScreen::kWidth, DeviceListScreen::kHeight);
  connect(m_road, &BoundDeviceConnection::closeWindowRequested, window, [window] { window->closeWindow(); });
  connect(m_screen, &DeviceListScreen::changeAccountRequested, window,
          [window, change = services.changeAccount] {
            if (change) change(window);
          });
  if (m_lan) {
    // Bound: every window closes, this one too, and the device list opens
    // again with the account's devices.
    connect(m_lan, &UnboundDeviceListViewModel::deviceBound, window,
            [window = QPointer<DeviceListWindow>(window),
             registry = QPointer<WindowRegistryCore>(services.registry)] {
              if (registry) registry->closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::Nothing);
              if (window) window->closeWindow();
              if (registry) registry->showDeviceList();
            });
  }
  // Without the filter a Show goes unnoticed and the model never appears, so the window must be
  // shown only after this constructor has run.
  window->installEventFilter(this);
}

DeviceListController::~DeviceListController() = default;

bool DeviceListController::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_window) {
    if (event->type() == QEvent::Show) {
      const auto user = m_session->user();
      // With no signed-in user the model starts from a count of zero devices.
      m_model->appear(user ? int(user->devicesNum()) : 0);
      m_sleepWatch->start();
      if (m_registry) m_registry->windowLoaded(WindowSlot::NotBindView, m_screen);
    } else if (event->type() == QEvent::Hide) {
      m_model->disappear();
      m_sleepWatch->stop();
      // Cleared only while the slot still holds this screen, so hiding an old window does not
      // remove a newer one that has registered there.
      if (m_registry && m_registry->controller(WindowSlot::NotBindView) == m_screen)
        m_registry->clear(WindowSlot::NotBindView);
    }
  }
  // The events are observed, not consumed, so the window still handles them itself.
  return QObject::eventFilter(watched, event);
}

DeviceListWindow *makeDeviceListWindow(const DeviceListServices &services) {
  auto *window = new DeviceListWindow(services.registry);
  // The window is the controller's parent and deletes it, so no pointer is kept here.
  new DeviceListController(window, services);
  return window;
}
