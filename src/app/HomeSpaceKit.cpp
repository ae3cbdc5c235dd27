/*
 * Registers the makers of the home window's space screens and builds the services those screens
 * share. Each maker runs when a screen is wanted: it creates a FileCommands, passes it into the
 * services of the screen's view model, builds the screen, and lets adopt join the two. The
 * commands then belong to the screen, while the listings, requests, pickers and windows are
 * members of the kit and shared by all its screens. The kit also turns finished uploads into
 * folder-change events on the GUI thread.
 */
#include "app/HomeSpaceKit.h"

#include "network/Manager/transfer/UploadQueue.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/FileCommands.h"
#include "ui/model/commands/ServiceActions.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/share/SharedViewModel.h"
#include "ui/model/space/PublicSpaceViewModel.h"
#include "ui/model/spaceview/OWDownloadViewModel.h"
#include "ui/model/spaceview/StarViewModel.h"
#include "ui/model/spaceview/USBViewModel.h"
#include "ui/widgets/home/HomeChildFactory.h"
#include "ui/widgets/safebox/SafeBoxSpaceScreen.h"
#include "ui/widgets/share/SharedSpaceScreen.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The listings, disks and session are passed as bare pointers to members of the kit, so the folder
// picker that receives this bundle depends on those members staying alive.
DirectoryBrowserViewModel::Services pickerServices(const SessionServices &services, IPickerListings *listings,
                                                   IUsbDiskService *disks, IPickerSession *session) {
  DirectoryBrowserViewModel::Services picker;
  picker.listings = listings;
  picker.disks = disks;
  picker.session = session;
  picker.dialogs = services.dialogs;
  picker.toasts = services.toasts;
  picker.events = services.events;
  picker.homeContainer = services.homeContainer;
  return picker;
}

}  // namespace

// Hands the kit to the factory first, because every maker below holds it by reference and may run
// long after this call. Nothing is built here except the kit itself; the screens come into being
// when the factory calls a maker.
HomeSpaceKit &HomeSpaceKit::install(HomeChildFactory &factory, const SessionServices &services) {
  HomeSpaceKit &kit = factory.keep(std::make_unique<HomeSpaceKit>(services));
  // Gives the screen the object name of its kind. A maker that returned no widget passes through
  // unchanged.
  const auto named = [](HomeChild kind, HomeChildEntry entry) {
    if (entry.widget) entry.widget->setObjectName(HomeChildNames::className(kind));
    return entry;
  };
  factory.setMaker(HomeChild::MySpace, [&kit, named](QWidget *parent) {
    return named(HomeChild::MySpace, kit.makeSpace(parent, [](SpaceServices space) {
      auto model = std::make_unique<PrivateSpaceViewModel>(std::move(space));
      model->setCurrentPath(QStringLiteral("/"));
      return model;
    }));
  });
  factory.setMaker(HomeChild::PublicSpace, [&kit, named](QWidget *parent) {
    return named(HomeChild::PublicSpace, kit.makeSpace(parent, [](SpaceServices space) {
      auto model = std::make_unique<PublicSpaceViewModel>(std::move(space));
      model->setCurrentPath(kPublicRoot);
      // The lambda has to return exactly this type to convert to the plain function pointer that
      // makeSpace takes; returning the derived pointer would not compile.
      return std::unique_ptr<PrivateSpaceViewModel>(std::move(model));
    }));
  });
  factory.setMaker(HomeChild::Star, [&kit, named](QWidget *parent) {
    // The commands come first because the screen's view model needs them among its services; adopt
    // completes the link in the other direction.
    FileCommands *commands = kit.makeCommands();
    return named(HomeChild::Star, adopt(commands, makeStarScreen(kit.spaceServices(commands), &kit.m_stars,
                                                                 kit.screenServices(), parent)));
  });
  const std::pair<HomeChild, CategoryMaker> categories[] = {{HomeChild::Pictures, &makePictureScreen},
                                                            {HomeChild::Videos, &makeVideoScreen},
                                                            {HomeChild::Audio, &makeAudioScreen},
                                                            {HomeChild::Documents, &makeDocumentScreen}};
  for (const auto &[kind, maker] : categories) {
    // The init captures copy both values for each round of the loop. They are needed because
    // structured bindings cannot be captured by name before C++20.
    factory.setMaker(kind, [&kit, named, kind = kind, maker = maker](QWidget *parent) {
      return named(kind, kit.makeCategory(parent, maker));
    });
  }
  factory.setMaker(HomeChild::Recycle, [&kit, named](QWidget *parent) {
    FileCommands *commands = kit.makeCommands();
    return named(HomeChild::Recycle,
                 adopt(commands, makeRecycleScreen(kit.spaceServices(commands), &kit.m_recycle,
                                                   kit.screenServices(), parent)));
  });
  factory.setMaker(HomeChild::FastFolder, [&kit, named](QWidget *parent) {
    return named(HomeChild::FastFolder, kit.makeFastFolders(parent));
  });
  factory.setMaker(HomeChild::Usb, [&kit, named](QWidget *parent) {
    FileCommands *commands = kit.makeCommands();
    return named(HomeChild::Usb, adopt(commands, makeUsbScreen(kit.spaceServices(commands), &kit.m_disks,
                                                               kit.screenServices(), parent)));
  });
  factory.setMaker(HomeChild::Offline, [&kit, named](QWidget *parent) {
    return named(HomeChild::Offline, kit.makeOffline(parent));
  });
  factory.setMaker(HomeChild::Shared, [&kit, named](QWidget *parent) {
    FileCommands *commands = kit.makeCommands();
    auto model = std::make_unique<SharedViewModel>(kit.spaceServices(commands),
                                                   SharedViewModel::Services{&kit.m_share, &kit.m_clipboard});
    return named(HomeChild::Shared,
                 adopt(commands, new SharedSpaceScreen(std::move(model), kit.screenServices(), parent)));
  });
  factory.setMaker(HomeChild::OWDownload, [&kit, named](QWidget *parent) {
    return named(HomeChild::OWDownload, kit.makeOWDownload(parent));
  });
  return kit;
}

// m_folderPicker receives pointers to m_pickerListings, m_disks and m_pickerSession, so the order
// in which the members are declared matters here. services is copied into m_services, but the
// ports inside it stay shared with the caller.
HomeSpaceKit::HomeSpaceKit(const SessionServices &services)
    : m_services(services),
      m_spaceFiles(services.files, services.others),
      m_session(services.session),
      m_device(services.files, services.others),
      m_rename(services.files),
      m_stars(services.others),
      m_classify(services.files),
      m_recycle(services.files),
      m_fastFolders(services.files),
      m_disks(services.files, services.system),
      m_pickerListings(services.files, services.system),
      m_pickerSession(services.session),
      m_folderPicker(services.registry,
                     pickerServices(services, &m_pickerListings, &m_disks, &m_pickerSession)),
      m_panels(services.registry),
      m_offlineWindows(services),
      m_share(services.others, services.system) {
  m_shareWindows = new ShareWindows(services, &m_share, &m_accountUsers, &m_clipboard, this);
  m_copyOpener = new LocalCopyOpener(
      &m_device, &m_opener,
      [this](const QString &text) {
        if (m_services.toasts) m_services.toasts->makeToast(m_services.homeContainer, text);
      },
      LocalCopyOpener::FolderSource([session = services.session] { return session->userTempFolder(); }),
      this);
  // The stand-by viewers: makeCommands uses them only when the session services bring none of
  // their own.
  m_viewers = std::make_unique<LocalCopyViewers>(m_copyOpener);
  hearFinishedUploads();
}

HomeSpaceKit::~HomeSpaceKit() = default;

void HomeSpaceKit::hearFinishedUploads() {
  // AppEvents lives as long as the application; the queues call from their
  // own threads, so the news moves to the GUI thread first.
  const QPointer<AppEvents> events(m_services.events);
  if (!events) return;
  // Both the normal and the safe-box queue are heard, and either may be null.
  for (const std::shared_ptr<UploadQueue> &queue : {m_services.uploads, m_services.safeBoxUploads}) {
    if (!queue) continue;
    queue->setFinishedListener([events](const QStringList &folders) {
      // The application object as context makes the lambda run on the GUI thread's event loop.
      // folders is copied because the reference ends with the listener's call.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [events, folders] {
            // One signal goes out per folder, so three folders give three. The pointer is tested
            // each time, since the events object may have gone between the queueing and this run,
            // or during a signal.
            for (const QString &folder : folders)
              if (events) emit events->deviceFolderChanged(folder);
          },
          Qt::QueuedConnection);
    });
  }
}

void HomeSpaceKit::setSafeBoxSpace(SafeBoxSpaceScreen *box) {
  m_safeBoxSpace = box;
  // The picker asks when it needs the answer, so a box set later counts at once. Without a box the
  // answer is no.
  m_pickerSession.setSafeBoxQuestion(
      [this] { return m_safeBoxSpace && m_safeBoxSpace->canMoveIntoSafeBox(); });
}

// Makes the sheets a child of the commands. As adopt makes the commands a child of the screen,
// deleting the screen removes all three.
void SpaceCommandSheets::setCommands(FileCommands *commands) {
  m_commands = commands;
  setParent(commands);
}

void SpaceCommandSheets::showRenameDialog(const FileAttributeInfoPtr &file) {
  // The request goes back to the toolbar manager of the same commands that raised it, so the
  // dialog acts on that screen's files. Without commands or a file nothing happens.
  if (m_commands && file) m_commands->toolbarManager().showRenameAlert(file);
}

void SpaceCommandSheets::showAttributes(const FileAttributeInfoPtr &file) {
  if (m_commands && file) m_commands->toolbarManager().showAttributeAlert(file);
}

void SpaceCommandSheets::showShareWindow(const FileRecords &files) {
  if (m_share) m_share->open(files);
}

// The commands need the sheets when they are constructed, and the sheets need the commands to show
// a dialog. The sheets are therefore made first and given the commands afterwards. The result has
// no parent yet: the caller must pass it to adopt, or nothing deletes it.
FileCommands *HomeSpaceKit::makeCommands() {
  auto *sheets = new SpaceCommandSheets(m_shareWindows);
  FileCommandServices services;
  services.others = sheets;
  services.device = &m_device;
  services.handOff = &m_handOff;
  services.viewers = m_services.viewers ? m_services.viewers : m_viewers.get();
  services.filePicker = &m_picker;
  services.folderPicker = &m_folderPicker;
  services.toolbar.requests = &m_requests;
  services.toolbar.dialogs = m_services.dialogs;
  services.toolbar.toasts = m_services.toasts;
  services.toolbar.events = m_services.events;
  services.toolbar.panels = &m_panels;
  services.dialogs = m_services.dialogs;
  services.executor = m_services.executor;
  services.session = m_services.session;
  services.settings = m_services.settings;
  auto *commands = new FileCommands(services);
  sheets->setCommands(commands);
  return commands;
}

SpaceScreenServices HomeSpaceKit::screenServices() {
  SpaceScreenServices screen;
  screen.toasts = m_services.toasts;
  screen.dialogs = m_services.dialogs;
  screen.rename = &m_rename;
  screen.executor = m_services.executor;
  screen.events = m_services.events;
  screen.settings = m_services.settings;
  screen.session = m_services.session;
  screen.homeContainer = m_services.homeContainer;
  return screen;
}

SpaceServices HomeSpaceKit::spaceServices(FileCommands *commands) {
  // The values are matched by position, so their order must follow the fields of SpaceServices.
  return SpaceServices{&m_spaceFiles,       &m_session,           commands,
                       m_services.dialogs,  m_services.scheduler, m_services.executor,
                       m_services.settings, m_services.session,   m_services.events};
}

// Closes the circle between commands and screen: the view model got the commands when it was
// built, and now the commands learn the view model. It can only run once the screen exists, and
// from then on the screen owns the commands. Only the widget of the entry is set here.
HomeChildEntry HomeSpaceKit::adopt(FileCommands *commands, SpaceScreen *screen) {
  commands->setSpace(screen->viewModel());
  commands->setParent(screen);
  return {screen};
}

HomeChildEntry HomeSpaceKit::makeCategory(QWidget *parent, CategoryMaker maker) {
  FileCommands *commands = makeCommands();
  return adopt(commands, maker(spaceServices(commands), &m_classify, screenServices(), parent));
}

HomeChildEntry HomeSpaceKit::makeFastFolders(QWidget *parent) {
  // Fast folders have no windows of their own, so null is passed for them. Only the screen of the
  // result goes into the entry.
  return {makeServiceSpace(
              parent,
              [this](SpaceServices space, SpaceScreenServices screen, QWidget *into) {
                return makeFastFolderScreen(std::move(space), &m_fastFolders, std::move(screen), into);
              },
              nullptr)
              .screen};
}

HomeSpaceKit::ServiceSpace HomeSpaceKit::makeServiceSpace(QWidget *parent, const ScreenMaker &make,
                                                          IServiceWindows *windows,
                                                          std::function<void(bool onDevice)> baiduUnbound) {
  FileCommands *commands = makeCommands();
  SpaceScreenServices screen = screenServices();
  // The actions are made with the screen's view model, which does not exist
  // yet: the handler finds them once they do.
  auto actions = std::make_shared<QPointer<ServiceActions>>();
  // The screen keeps this handler, so it holds the actions weakly through the shared QPointer. A
  // tag that arrives before the actions are made, or after they are deleted, gets false instead of
  // reaching a dangling pointer.
  screen.extraTags = [actions](int tag) { return *actions && (*actions)->performTag(tag); };
  SpaceScreen *made = make(spaceServices(commands), screen, parent);
  ServiceActionServices services;
  services.device = &m_device;
  services.windows = windows;
  services.dialogs = m_services.dialogs;
  services.toasts = m_services.toasts;
  // The container is looked up at each call, so the actions do not keep an address that may have
  // become stale.
  services.homeContainer = [home = m_services.homeContainer] { return home.data(); };
  services.baiduUnbound = std::move(baiduUnbound);
  *actions = new ServiceActions(services, made->viewModel(), commands, made);
  // Called for its linking and ownership only; the entry it returns is not needed, as the caller
  // gets the three objects themselves.
  adopt(commands, made);
  return {made, commands, actions->data()};
}

HomeChildEntry HomeSpaceKit::makeSpace(QWidget *parent,
                                       std::unique_ptr<PrivateSpaceViewModel> (*model)(SpaceServices)) {
  // The function pointer is captured by value, and the services are moved into the model because
  // nothing here uses them afterwards.
  return makeSpaceScreen(parent, [model](SpaceServices space, SpaceScreenServices screen, QWidget *into) {
    return new SpaceScreen(model(std::move(space)), std::move(screen), into);
  });
}

HomeChildEntry HomeSpaceKit::makeSpaceScreen(QWidget *parent, const ScreenMaker &make) {
  FileCommands *commands = makeCommands();
  HomeChildEntry entry = adopt(commands, make(spaceServices(commands), screenServices(), parent));
  // Only screens made this way name a target for uploads: the private, the public and the group
  // spaces. The other makers leave the field as adopt returned it.
  entry.uploadTarget = commands;
  return entry;
}

HomeChildEntry HomeSpaceKit::makeOWDownload(QWidget *parent) {
  // Read each time a screen is made, with the built-in page as the default. The settings are used
  // untested and must be present.
  const QUrl support(m_services.settings->deploymentText(kSupportPageKey, kSupportPageDefault));
  FileCommands *commands = makeCommands();
  return adopt(commands,
               makeOWDownloadScreen(spaceServices(commands), &m_urls, support, screenServices(), parent));
}

HomeChildEntry HomeSpaceKit::makeOffline(QWidget *parent) {
  return {makeServiceSpace(
              parent,
              [](SpaceServices space, SpaceScreenServices screen, QWidget *into) {
                return makeOfflineScreen(std::move(space), std::move(screen), into);
              },
              &m_offlineWindows)
              .screen};
}
