#include "app/HomeSpaceKit.h"

#include "common/DRVUserDefault.h"
#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/FileCommands.h"
#include "ui/model/home/HomeChildren.h"
#include "ui/model/space/PublicSpaceViewModel.h"
#include "ui/model/spaceview/OWDownloadViewModel.h"
#include "ui/model/spaceview/StarViewModel.h"
#include "ui/widgets/home/HomeChildFactory.h"

namespace {

std::shared_ptr<NetworkFileManager> fileManager() {
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  const auto files = facade ? facade->fileManagerHandler() : nullptr;
  return files ? files : std::make_shared<NetworkFileManager>();
}

std::shared_ptr<NetworkOthersManager> othersManager() {
  const auto facade = DRVNetworkManager::getNetworkManagerHandler();
  const auto others = facade ? facade->othersManagerHandler() : nullptr;
  return others ? others : NetworkOthersManager::createOthersManager();
}

// A space screen that takes local files dropped on the home screen: each
// one is uploaded into the folder the screen shows.
class DropTargetSpaceScreen : public SpaceScreen, public IHomeUploadTarget {
 public:
  DropTargetSpaceScreen(std::unique_ptr<PrivateSpaceViewModel> model, SpaceScreenServices services,
                        FileCommands *commands, QWidget *parent)
      : SpaceScreen(std::move(model), std::move(services), parent), m_commands(commands) {}

  void uploadItemAtUrl(const QUrl &url) override {
    if (m_commands && url.isLocalFile())
      m_commands->queueUploadPaths({url.toLocalFile()}, viewModel()->currentPath());
  }

 private:
  QPointer<FileCommands> m_commands;
};

}  // namespace

HomeSpaceKit::HomeSpaceKit(Shell shell, QObject *parent)
    : QObject(parent),
      m_shell(shell),
      m_files(fileManager()),
      m_others(othersManager()),
      m_spaceFiles(m_files, m_others),
      m_device(m_files, m_others),
      m_rename(m_files),
      m_stars(m_others),
      m_classify(m_files),
      m_folderPicker(shell.registry, m_files) {
  m_copyOpener = new LocalCopyOpener(
      &m_device, &m_opener,
      [this](const QString &text) {
        if (m_shell.toasts) m_shell.toasts->makeToast(m_shell.homeContainer, text);
      },
      QString(), this);
  m_viewers = std::make_unique<LocalCopyViewers>(m_copyOpener);
}

HomeSpaceKit::~HomeSpaceKit() = default;

FileCommands *HomeSpaceKit::makeCommands() {
  FileCommandServices services;
  services.device = &m_device;
  services.handOff = &m_handOff;
  services.viewers = m_viewers.get();
  services.filePicker = &m_picker;
  services.folderPicker = &m_folderPicker;
  services.toolbar.requests = &m_requests;
  services.toolbar.dialogs = m_shell.dialogs;
  services.toolbar.toasts = m_shell.toasts;
  services.toolbar.events = m_shell.events;
  services.dialogs = m_shell.dialogs;
  services.executor = m_shell.executor;
  return new FileCommands(services);
}

SpaceScreenServices HomeSpaceKit::screenServices() {
  SpaceScreenServices screen;
  screen.toasts = m_shell.toasts;
  screen.dialogs = m_shell.dialogs;
  screen.rename = &m_rename;
  screen.executor = m_shell.executor;
  screen.events = m_shell.events;
  screen.homeContainer = m_shell.homeContainer;
  return screen;
}

SpaceServices HomeSpaceKit::spaceServices(FileCommands *commands) {
  return SpaceServices{&m_spaceFiles,   &m_session,        commands,
                       m_shell.dialogs, m_shell.scheduler, m_shell.executor};
}

SpaceScreen *HomeSpaceKit::adopt(FileCommands *commands, SpaceScreen *screen) {
  commands->setSpace(screen->viewModel());
  commands->setParent(screen);
  return screen;
}

QWidget *HomeSpaceKit::makeDropTarget(QWidget *parent,
                                      std::unique_ptr<PrivateSpaceViewModel> (*model)(SpaceServices)) {
  FileCommands *commands = makeCommands();
  return adopt(commands,
               new DropTargetSpaceScreen(model(spaceServices(commands)), screenServices(), commands, parent));
}

void HomeSpaceKit::install(HomeChildFactory &factory) {
  const auto named = [](HomeChild kind, QWidget *screen) {
    if (screen) screen->setObjectName(HomeChildNames::className(kind));
    return screen;
  };
  factory.setMaker(HomeChild::MySpace, [this, named](QWidget *parent) {
    return named(HomeChild::MySpace, makeDropTarget(parent, [](SpaceServices space) {
                   auto model = std::make_unique<PrivateSpaceViewModel>(std::move(space));
                   model->setCurrentPath(QStringLiteral("/"));
                   return std::unique_ptr<PrivateSpaceViewModel>(std::move(model));
                 }));
  });
  factory.setMaker(HomeChild::PublicSpace, [this, named](QWidget *parent) {
    return named(HomeChild::PublicSpace, makeDropTarget(parent, [](SpaceServices space) {
                   auto model = std::make_unique<PublicSpaceViewModel>(std::move(space));
                   model->setCurrentPath(kPublicRoot);
                   return std::unique_ptr<PrivateSpaceViewModel>(std::move(model));
                 }));
  });
  factory.setMaker(HomeChild::Star, [this, named](QWidget *parent) {
    FileCommands *commands = makeCommands();
    return named(HomeChild::Star, adopt(commands, makeStarScreen(spaceServices(commands), &m_stars,
                                                                 screenServices(), parent)));
  });
  factory.setMaker(HomeChild::Documents, [this, named](QWidget *parent) {
    FileCommands *commands = makeCommands();
    return named(
        HomeChild::Documents,
        adopt(commands, makeDocumentScreen(spaceServices(commands), &m_classify, screenServices(), parent)));
  });
  factory.setMaker(HomeChild::OWDownload, [this, named](QWidget *parent) {
    const QVariant stored = DRVUserDefault::value(kSupportPageKey);
    const QUrl support(stored.isValid() ? stored.toString() : kSupportPageDefault);
    FileCommands *commands = makeCommands();
    return named(HomeChild::OWDownload,
                 adopt(commands, makeOWDownloadScreen(spaceServices(commands), &m_urls, support,
                                                      screenServices(), parent)));
  });
}
