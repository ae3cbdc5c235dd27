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

// The desktop's web browser.
class DesktopUrlOpener : public IUrlOpener {
 public:
  bool openUrl(const QUrl &url) override;
};
