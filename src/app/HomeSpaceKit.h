#pragma once
// The spaces' kit: the home window's space screens with everything behind
// them: the device managers' adapters of the spaces and the file commands,
// the hand-over to the transfer engine's queues, the local file picker and
// opener, the device folder picker of move and copy (DeviceFolderPicker over
// every space the user may use) and the attribute panels. install gives the
// home window's child factory a maker per space screen: the private space,
// the public space, favourites, pictures, videos, audio, documents, the
// recycle bin, fast folders, the external disks, the app-download folder and
// the offline-download folder (whose tool bar opens this session's
// offline-download windows through ServiceActions). Each screen gets its own
// FileCommands (owned by the screen); those of the private and public spaces
// are their screens' upload targets: a drop of local files uploads into the
// folder the screen shows.
//
// Ownership: the factory keeps the kit until every screen it made is gone.
// The device managers are the session's (SessionServices).
//
// Threading: GUI thread.

#include "app/EngineTransferHandOff.h"
#include "app/SessionServices.h"
#include "app/ShareWindows.h"
#include "app/offline/OfflineWindows.h"
#include "ui/model/commands/LocalCopyViewers.h"
#include "ui/model/commands/NetworkCommandDevice.h"
#include "ui/model/home/HomeChildren.h"
#include "ui/model/kit/NetworkToolbarRequests.h"
#include "ui/model/share/NetworkShareService.h"
#include "ui/model/space/NetworkSpaceServices.h"
#include "ui/model/spaceview/NetworkDirectoryBrowserServices.h"
#include "ui/model/spaceview/SpaceViewPorts.h"
#include "ui/widgets/commands/DesktopFileOpener.h"
#include "ui/widgets/commands/LocalItemsPicker.h"
#include "ui/widgets/share/DesktopClipboard.h"
#include "ui/widgets/space/AttributePanel.h"
#include "ui/widgets/space/DeviceFolderPicker.h"
#include "ui/widgets/space/SpaceScreens.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class FileCommands;
class HomeChildFactory;
class ServiceActions;
class SafeBoxSpaceScreen;

// What a space's file commands hand on: the rename sheet and the attribute
// panel of the kit's dialogs (ToolbarManager) over those same commands, so
// that a rename reloads their space, and the share window of the session. A
// child of its commands.
class SpaceCommandSheets : public QObject, public ISpaceCommands {
 public:
  explicit SpaceCommandSheets(ShareWindows *share, QObject *parent = nullptr)
      : QObject(parent), m_share(share) {}
  void setCommands(FileCommands *commands);

  void showRenameDialog(const FileAttributeInfoPtr &file) override;
  void showAttributes(const FileAttributeInfoPtr &file) override;
  void showShareWindow(const FileRecords &files) override;
  // The commands do these themselves.
  void openFile(const FileAttributeInfoPtr &) override {}
  void downloadFiles(const FileRecords &) override {}
  void uploadFiles(const QString &) override {}
  void newFolder(const QString &) override {}
  void deleteFiles(const FileRecords &) override {}
  void moveFiles(const FileRecords &) override {}
  void copyFiles(const FileRecords &) override {}

 private:
  QPointer<ShareWindows> m_share;
  QPointer<FileCommands> m_commands;
};

class HomeSpaceKit : public QObject {
  Q_OBJECT
 public:
  // The client setting of the app-download folder's remote-support page
  // (with its "from" value); the default is a placeholder of the
  // documentation domain.
  static inline const QString kSupportPageKey = QStringLiteral("remoteSupportPage");
  static inline const QString kSupportPageDefault =
      QStringLiteral("https://support.example.com/remote?from=marvek");
  // The public space's folder on the device.
  static inline const QString kPublicRoot = QStringLiteral("public/");

  // Registers the space makers with the factory, which keeps the kit.
  // Answers the kit (other areas' spaces are made through it).
  static HomeSpaceKit &install(HomeChildFactory &factory, const SessionServices &services);

  explicit HomeSpaceKit(const SessionServices &services);
  ~HomeSpaceKit() override;

  // A space screen of another area over this kit's services: new file
  // commands for it (owned by the screen; they take dropped local files).
  using ScreenMaker = std::function<SpaceScreen *(SpaceServices, SpaceScreenServices, QWidget *parent)>;
  HomeChildEntry makeSpaceScreen(QWidget *parent, const ScreenMaker &make);
  // A space screen whose tool-bar tags that its view model does not answer
  // run ServiceActions over it (with these service windows, and a follow-up
  // of a Baidu unbinding); the screen owns its commands and actions.
  struct ServiceSpace {
    SpaceScreen *screen = nullptr;
    FileCommands *commands = nullptr;
    ServiceActions *actions = nullptr;
  };
  ServiceSpace makeServiceSpace(QWidget *parent, const ScreenMaker &make, IServiceWindows *windows,
                                std::function<void(bool onDevice)> baiduUnbound = {});
  // The offline-download folder with its tool bar's service actions.
  HomeChildEntry makeOffline(QWidget *parent);
  // The app-download folder.
  HomeChildEntry makeOWDownload(QWidget *parent);
  // The safe-box space shown last: the folder picker offers the box while it
  // is open.
  void setSafeBoxSpace(SafeBoxSpaceScreen *box);
  // The device folder picker of move and copy, and the attribute panels.
  DeviceFolderPicker &folderPicker() { return m_folderPicker; }
  ShellAttributePanels &attributePanels() { return m_panels; }

 private:
  // Every finished upload of the session's two queues tells the spaces which
  // device folders changed (AppEvents::deviceFolderChanged).
  void hearFinishedUploads();
  // New file commands for one screen (the screen takes them with adopt).
  FileCommands *makeCommands();
  SpaceServices spaceServices(FileCommands *commands);
  SpaceScreenServices screenServices();
  // The commands act on the screen's view model and live as long as it.
  static HomeChildEntry adopt(FileCommands *commands, SpaceScreen *screen);
  // A space screen over the model whose commands take dropped local files.
  HomeChildEntry makeSpace(QWidget *parent, std::unique_ptr<PrivateSpaceViewModel> (*model)(SpaceServices));
  // A category screen (pictures, videos, audio, documents).
  using CategoryMaker = SpaceScreen *(*)(SpaceServices, IClassifyListService *, SpaceScreenServices,
                                         QWidget *);
  HomeChildEntry makeCategory(QWidget *parent, CategoryMaker maker);
  // The fast-folder screen, whose "移除" goes to its service actions.
  HomeChildEntry makeFastFolders(QWidget *parent);

  SessionServices m_services;
  NetworkSpaceFileService m_spaceFiles;
  DeviceSpaceSession m_session;
  NetworkCommandDevice m_device;
  NetworkToolbarRequests m_requests;
  NetworkSpaceRename m_rename;
  NetworkStarListService m_stars;
  NetworkClassifyListService m_classify;
  NetworkRecycleListService m_recycle;
  NetworkFastFolderService m_fastFolders;
  NetworkUsbDiskService m_disks;
  EngineTransferHandOff m_handOff;
  DesktopFileOpener m_opener;
  DesktopUrlOpener m_urls;
  LocalItemsPicker m_picker;
  NetworkPickerListings m_pickerListings;
  DevicePickerSession m_pickerSession;
  QPointer<SafeBoxSpaceScreen> m_safeBoxSpace;
  DeviceFolderPicker m_folderPicker;
  ShellAttributePanels m_panels;
  OfflineWindows m_offlineWindows;
  LocalCopyOpener *m_copyOpener;  // child
  std::unique_ptr<LocalCopyViewers> m_viewers;
  NetworkShareService m_share;
  NetworkAccountUsers m_accountUsers;
  DesktopClipboard m_clipboard;
  ShareWindows *m_shareWindows;  // child
};
