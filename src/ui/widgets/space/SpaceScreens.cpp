/*
 * Builds each kind of space screen by pairing a view model with a SpaceScreen and then adjusting
 * the parts in which that space differs. The service bundles arrive by value: the space services
 * are moved into the model, and the screen services are moved into the screen after a factory has
 * changed them. The model passes to the screen as a unique_ptr, so the returned screen is the one
 * object a caller has to keep, normally through its parent. Changes to the strip, header or option
 * column come after construction because they act on widgets the screen has built. USBSpaceScreen
 * goes on adjusting its option column at each path-bar refresh.
 */
#include "ui/widgets/space/SpaceScreens.h"

#include "ui/model/offline/OffineViewModel.h"
#include "ui/model/spaceview/CategorySpaceViewModel.h"
#include "ui/model/spaceview/FastFolderViewModel.h"
#include "ui/model/spaceview/OWDownloadViewModel.h"
#include "ui/model/spaceview/RecycleViewModel.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/model/spaceview/StarViewModel.h"
#include "ui/model/spaceview/USBViewModel.h"

#include "ui/widgets/kit/KitViews.h"
#include "ui/widgets/kit/PathBar.h"

#include <QDesktopServices>

SpaceScreen *makePrivateSpaceScreen(SpaceServices space, SpaceScreenServices screen, QWidget *parent) {
  auto model = std::make_unique<PrivateSpaceViewModel>(std::move(space));
  // The plain private model gets its root here, before the screen takes it over; the other
  // factories pass no path and leave the root to their own model class.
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
  // Taken before the move below empties the unique_ptr; the tag handler needs the derived type,
  // which the screen's viewModel() does not give.
  OWDownloadViewModel *raw = model.get();
  // Replaces whatever reserve the caller put in its services, and must be set before they are
  // moved into the screen.
  screen.nameReserve = SpaceViewRules::kAppDownloadNameReserve;
  // The screen owns the model, so the model outlives this handler.
  screen.extraTags = [raw, others = std::move(screen.extraTags)](int tag) {
    // The comma runs the task list action and then yields true, so this tag counts as handled and
    // the caller's own handler does not see it.
    if (tag == OWDownloadViewModel::kTaskListTag) return raw->baiduTaskList(), true;
    // The caller's handler was moved into the capture before extraTags was overwritten, so this
    // does not call itself. Without one the tag is answered with false.
    return others && others(tag);
  };
  return new SpaceScreen(std::move(model), std::move(screen), parent);
}

SpaceScreen *makeOfflineScreen(SpaceServices space, SpaceScreenServices screen, QWidget *parent) {
  screen.nameReserve = SpaceViewRules::kAppDownloadNameReserve;
  return new SpaceScreen(std::make_unique<OffineViewModel>(std::move(space)), std::move(screen), parent);
}

namespace {

// One flat list: no folders to walk, so no path row.
SpaceScreen *lowStrip(SpaceScreen *screen) {
  // Hides the path bar and the row holding it, then lowers the strip to match: from 107 to 57
  // points, so the 50 points of the path row leave no gap. The same pointer is returned so that a
  // factory can wrap its new screen in this call.
  screen->pathBar()->hide();
  screen->topPathBtnArrayView()->hide();
  screen->setTopHeight(SpaceScreen::kLowTopHeight);
  return screen;
}

}  // namespace

SpaceScreen *makeDocumentScreen(SpaceServices space, IClassifyListService *classify,
                                SpaceScreenServices screen, QWidget *parent) {
  return lowStrip(new SpaceScreen(std::make_unique<DocumentViewModel>(std::move(space), classify),
                                  std::move(screen), parent));
}

SpaceScreen *makePictureScreen(SpaceServices space, IClassifyListService *classify,
                               SpaceScreenServices screen, QWidget *parent) {
  return lowStrip(new SpaceScreen(std::make_unique<PictureViewModel>(std::move(space), classify),
                                  std::move(screen), parent));
}

SpaceScreen *makeVideoScreen(SpaceServices space, IClassifyListService *classify, SpaceScreenServices screen,
                             QWidget *parent) {
  return lowStrip(new SpaceScreen(std::make_unique<VideoViewModel>(std::move(space), classify),
                                  std::move(screen), parent));
}

SpaceScreen *makeAudioScreen(SpaceServices space, IClassifyListService *classify, SpaceScreenServices screen,
                             QWidget *parent) {
  // One flat list like the pictures and videos: a path would only ever name
  // the space's root.
  return lowStrip(new SpaceScreen(std::make_unique<AudioViewModel>(std::move(space), classify),
                                  std::move(screen), parent));
}

SpaceScreen *makeRecycleScreen(SpaceServices space, IRecycleListService *recycle, SpaceScreenServices screen,
                               QWidget *parent) {
  // Kept in a variable because double clicks can be turned off only on a finished screen; it opens
  // entries by default.
  auto *made = new SpaceScreen(std::make_unique<RecycleViewModel>(std::move(space), recycle),
                               std::move(screen), parent);
  // Entries are restored or deleted from the menu and the tool bar.
  made->setOpensOnDoubleClick(false);
  return made;
}

SpaceScreen *makeFastFolderScreen(SpaceServices space, IFastFolderService *fastFolders,
                                  SpaceScreenServices screen, QWidget *parent) {
  auto *made = new SpaceScreen(std::make_unique<FastFolderViewModel>(std::move(space), fastFolders),
                               std::move(screen), parent);
  // The device keeps the pins in its own order: no column shows a sort arrow.
  for (int section = 0; section < SpaceItemModel::ColumnCount; ++section) {
    // An empty image name takes the place of a sort arrow; the check-box column is skipped because
    // its header selects rows and does not sort.
    if (section != SpaceItemModel::CheckColumn) made->header()->setSortImage(section, QString());
  }
  return made;
}

SpaceScreen *makeUsbScreen(SpaceServices space, IUsbDiskService *disks, SpaceScreenServices screen,
                           QWidget *parent) {
  // The subclass is needed here, as its setPathBar override is what brings the option column back.
  auto *made =
      new USBSpaceScreen(std::make_unique<USBViewModel>(std::move(space), disks), std::move(screen), parent);
  // Starts with an untitled column without buttons, the state for the list of disks; entering a
  // disk changes it at the next path-bar refresh.
  made->setOptionColumn(QString(), false);
  return made;
}

// Sets both the title and the buttons on every call, so going back from a disk to the disk list
// removes them again. The base call comes first to update the path bar itself.
void USBSpaceScreen::setPathBar(const QStringList &paths, int index) {
  SpaceScreen::setPathBar(paths, index);
  // The cast is unchecked: this class must be constructed with a USBViewModel, as makeUsbScreen
  // does, although the inherited constructor accepts any PrivateSpaceViewModel.
  const auto *usb = static_cast<USBViewModel *>(viewModel());
  const bool inside = usb->isInsideDisk();
  setOptionColumn(inside ? kOptionTitle : QString(), inside);
}

// Qt passes the address to the desktop's handler for its scheme, so a web address opens in the
// browser.
bool DesktopUrlOpener::openUrl(const QUrl &url) {
  return QDesktopServices::openUrl(url);
}
