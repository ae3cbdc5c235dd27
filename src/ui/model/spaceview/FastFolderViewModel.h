#pragma once
// FastFolderViewModel: the fast folders, the device folders the user pinned
// from the other spaces' menus. Its root ("fastfolder") lists the pinned
// folders whole, in the device's order (no paging: nothing more loads at the
// end of the list); a pinned folder is browsed like any folder.
//
// Tool bar: at the root "移除" (tag 2026, enabled with exactly one row
// selected), which the screen hands to the space's service actions; deeper
// the common file tool bar. Menu: the user's own space's items without
// pinning, "收藏" reading "取消收藏" for a favourite. A failed root listing
// keeps the list and is told on the space's own screen; a failed listing
// rebuilds the path bar and the tool bar first.
//
// Threading and ownership as PrivateSpaceViewModel; the fast-folder service
// outlives the model.

#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class FastFolderViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("fastfolder");

  FastFolderViewModel(SpaceServices services, IFastFolderService *fastFolders, QObject *parent = nullptr);

  void loadNextPage() override;
  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;
  bool rebuildsBarsOnFailedListing() const override { return true; }

 private:
  IFastFolderService *m_fastFolders;
};
