#include "ui/widgets/space/SpaceScreens.h"

#include "ui/model/offline/OffineViewModel.h"
#include "ui/model/spaceview/DocumentViewModel.h"
#include "ui/model/spaceview/OWDownloadViewModel.h"
#include "ui/model/spaceview/StarViewModel.h"

#include "ui/widgets/kit/PathBar.h"

#include <QDesktopServices>

SpaceScreen *makePrivateSpaceScreen(SpaceServices space, SpaceScreenServices screen, QWidget *parent) {
  auto model = std::make_unique<PrivateSpaceViewModel>(std::move(space));
  model->setCurrentPath(QStringLiteral("/"));
  return new SpaceScreen(std::move(model), std::move(screen), parent);
}

SpaceScreen *makeStarScreen(SpaceServices space, IStarListService *stars, SpaceScreenServices screen,
                            QWidget *parent) {
  return new SpaceScreen(std::make_unique<StarViewModel>(std::move(space), stars), std::move(screen), parent);
}

SpaceScreen *makeOWDownloadScreen(SpaceServices space, IUrlOpener *opener, const QUrl &supportPage,
                                  SpaceScreenServices screen, QWidget *parent) {
  auto model = std::make_unique<OWDownloadViewModel>(std::move(space), opener, supportPage);
  OWDownloadViewModel *raw = model.get();
  screen.nameReserve = SpaceViewRules::kAppDownloadNameReserve;
  // The screen owns the model, so the model outlives this handler.
  screen.extraTags = [raw, others = std::move(screen.extraTags)](int tag) {
    if (tag == OWDownloadViewModel::kTaskListTag) return raw->baiduTaskList(), true;
    return others && others(tag);
  };
  return new SpaceScreen(std::move(model), std::move(screen), parent);
}

SpaceScreen *makeOfflineScreen(SpaceServices space, SpaceScreenServices screen, QWidget *parent) {
  screen.nameReserve = SpaceViewRules::kAppDownloadNameReserve;
  return new SpaceScreen(std::make_unique<OffineViewModel>(std::move(space)), std::move(screen), parent);
}

SpaceScreen *makeDocumentScreen(SpaceServices space, IClassifyListService *classify,
                                SpaceScreenServices screen, QWidget *parent) {
  auto *made = new SpaceScreen(std::make_unique<DocumentViewModel>(std::move(space), classify),
                               std::move(screen), parent);
  // One flat list: no folders to walk, so no path row.
  made->pathBar()->hide();
  made->topPathBtnArrayView()->hide();
  made->setTopHeight(SpaceScreen::kLowTopHeight);
  return made;
}

bool DesktopUrlOpener::openUrl(const QUrl &url) {
  return QDesktopServices::openUrl(url);
}
