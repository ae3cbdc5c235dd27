#pragma once
// Factories of the space screens, for the home screen's child-screen
// factory. Each makes the space's view model with its root folder and the
// screen that owns it; the services outlive the screen.
//
//   makePrivateSpaceScreen   the user's own space ("/")
//   makeStarScreen           favourites ("star"; the favourites tool bar)
//   makeOWDownloadScreen     the app-download folder
//                            ("/sata/OWDownload/completed"; its "任务列表"
//                            opens the remote-support page; the name column
//                            is 105 points narrower)
//   makeOfflineScreen        the finished offline downloads
//                            ("/sata/download/complete/"; "新建下载任务" and
//                            "任务列表" reach the screen's extraTags, where the
//                            kit plugs in ServiceActions; the name column is
//                            105 points narrower)
//   makeDocumentScreen       documents ("/"; every document of the
//                            device's file database, in pages; a low top
//                            strip without the path row)
//   makePictureScreen, makeVideoScreen, makeAudioScreen
//                            the pictures, videos and audio files, as the
//                            documents
//   makeRecycleScreen        the recycle bin ("/.recycle/"; a double click
//                            opens nothing)
//   makeFastFolderScreen     fast folders ("fastfolder"; no sort arrows in
//                            the headers; "移除" goes to extraTags)
//   makeUsbScreen            the external disks ("/sata/usbdisk"; the
//                            option column is titled "   操作" and has its
//                            buttons only inside a disk)
//
// Threading: GUI thread.

#include "ui/model/spaceview/SpaceViewPorts.h"
#include "ui/widgets/space/SpaceScreen.h"

SpaceScreen *makePrivateSpaceScreen(SpaceServices space, SpaceScreenServices screen,
                                    QWidget *parent = nullptr);
SpaceScreen *makeStarScreen(SpaceServices space, IStarListService *stars, SpaceScreenServices screen,
                            QWidget *parent = nullptr);
SpaceScreen *makeOWDownloadScreen(SpaceServices space, IUrlOpener *opener, const QUrl &supportPage,
                                  SpaceScreenServices screen, QWidget *parent = nullptr);
SpaceScreen *makeOfflineScreen(SpaceServices space, SpaceScreenServices screen, QWidget *parent = nullptr);

SpaceScreen *makeDocumentScreen(SpaceServices space, IClassifyListService *classify,
                                SpaceScreenServices screen, QWidget *parent = nullptr);
SpaceScreen *makePictureScreen(SpaceServices space, IClassifyListService *classify,
                               SpaceScreenServices screen, QWidget *parent = nullptr);
SpaceScreen *makeVideoScreen(SpaceServices space, IClassifyListService *classify, SpaceScreenServices screen,
                             QWidget *parent = nullptr);
SpaceScreen *makeAudioScreen(SpaceServices space, IClassifyListService *classify, SpaceScreenServices screen,
                             QWidget *parent = nullptr);
SpaceScreen *makeRecycleScreen(SpaceServices space, IRecycleListService *recycle, SpaceScreenServices screen,
                               QWidget *parent = nullptr);
SpaceScreen *makeFastFolderScreen(SpaceServices space, IFastFolderService *fastFolders,
                                  SpaceScreenServices screen, QWidget *parent = nullptr);
SpaceScreen *makeUsbScreen(SpaceServices space, IUsbDiskService *disks, SpaceScreenServices screen,
                           QWidget *parent = nullptr);

// The external disks' screen: after each path-bar refresh the option column
// follows the level (USBViewModel::isInsideDisk).
class USBSpaceScreen : public SpaceScreen {
  Q_OBJECT
 public:
  static inline const QString kOptionTitle = QStringLiteral("   操作");
  using SpaceScreen::SpaceScreen;
  void setPathBar(const QStringList &paths, int index) override;
};

// The desktop's web browser.
class DesktopUrlOpener : public IUrlOpener {
 public:
  bool openUrl(const QUrl &url) override;
};
