#pragma once
// The home window's space screens with everything behind them: the device
// managers' adapters of the spaces and the file commands, the hand-over to
// the transfer engine's queues, the local file picker and opener, and the
// device folder picker of move and copy. install
// gives the home window's child factory a maker per space screen built so
// far: the private space, the public space, favourites, documents and the
// app-download folder; each screen gets its own FileCommands (owned by the screen) and a
// drop of local files on the private or public space uploads into the folder
// the screen shows.
//
// Ownership: one kit per home window, a child of that window made after its
// home screen, so the screens (children of the home screen) go before the
// services they use. The device managers are taken from the manager facade
// of the sign-in that opened the window.
//
// Threading: GUI thread.

#include "app/EngineTransferHandOff.h"
#include "ui/model/commands/LocalCopyViewers.h"
#include "ui/model/commands/NetworkCommandDevice.h"
#include "ui/model/kit/NetworkToolbarRequests.h"
#include "ui/model/space/NetworkSpaceServices.h"
#include "ui/model/spaceview/SpaceViewPorts.h"
#include "ui/widgets/commands/DesktopFileOpener.h"
#include "ui/widgets/commands/LocalItemsPicker.h"
#include "ui/widgets/space/DeviceFolderPicker.h"
#include "ui/widgets/space/SpaceScreens.h"

#include <QObject>
#include <QUrl>

#include <memory>

class AppEvents;
class FileCommands;
class HomeChildFactory;
class IDialogs;
class IExecutor;
class IScheduler;
class IToasts;
class WindowRegistryCore;

class HomeSpaceKit : public QObject {
  Q_OBJECT
 public:
  struct Shell {
    IDialogs *dialogs = nullptr;
    IToasts *toasts = nullptr;
    IScheduler *scheduler = nullptr;
    IExecutor *executor = nullptr;
    AppEvents *events = nullptr;
    // Where the toasts that outlive a space go (the home child container).
    QObject *homeContainer = nullptr;
    // Where the device folder picker's window is kept (none: no move or copy).
    WindowRegistryCore *registry = nullptr;
  };
  // The client setting of the app-download folder's remote-support page
  // (with its "from" value); the default is a placeholder of the
  // documentation domain.
  static inline const QString kSupportPageKey = QStringLiteral("remoteSupportPage");
  static inline const QString kSupportPageDefault =
      QStringLiteral("https://support.example.com/remote?from=marvek");
  // The public space's folder on the device.
  static inline const QString kPublicRoot = QStringLiteral("public/");

  HomeSpaceKit(Shell shell, QObject *parent);
  ~HomeSpaceKit() override;

  // Registers the space makers with the factory.
  void install(HomeChildFactory &factory);

  ITransferHandOff &handOff() { return m_handOff; }

 private:
  // New file commands for one screen (the screen takes them with adopt).
  FileCommands *makeCommands();
  SpaceServices spaceServices(FileCommands *commands);
  SpaceScreenServices screenServices();
  // The commands act on the screen's view model and live as long as it.
  static SpaceScreen *adopt(FileCommands *commands, SpaceScreen *screen);
  // A space screen over the model that takes dropped local files.
  QWidget *makeDropTarget(QWidget *parent, std::unique_ptr<PrivateSpaceViewModel> (*model)(SpaceServices));

  Shell m_shell;
  std::shared_ptr<NetworkFileManager> m_files;
  std::shared_ptr<NetworkOthersManager> m_others;
  NetworkSpaceFileService m_spaceFiles;
  DeviceSpaceSession m_session;
  NetworkCommandDevice m_device;
  NetworkToolbarRequests m_requests;
  NetworkSpaceRename m_rename;
  NetworkStarListService m_stars;
  NetworkClassifyListService m_classify;
  EngineTransferHandOff m_handOff;
  DesktopFileOpener m_opener;
  DesktopUrlOpener m_urls;
  LocalItemsPicker m_picker;
  DeviceFolderPicker m_folderPicker;
  LocalCopyOpener *m_copyOpener;  // child
  std::unique_ptr<LocalCopyViewers> m_viewers;
};
