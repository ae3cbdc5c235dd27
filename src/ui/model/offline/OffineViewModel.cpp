/*
 * Points the private-space model at the offline download folder and gives it the offline tool bar
 * and context menu.
 */
#include "ui/model/offline/OffineViewModel.h"

#include "ui/model/spaceview/SpaceViewRules.h"

OffineViewModel::OffineViewModel(SpaceServices services, QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent) {
  setCurrentPath(kRootPath);
}

void OffineViewModel::reloadToolBar() {
  showToolbar(SpaceViewRules::offlineToolbar());
}

MenuSpec OffineViewModel::getContextMenu() {
  return contextMenuOf(SpaceKind::Offline);
}
