#pragma once
// StarViewModel: the favourites space. Its root ("star") lists the user's
// favourites wherever they lie, up to one page of 200 entries (the root
// never pages); a folder entered from it lists as any folder does. Its tool
// bar is the favourites set (download, copy, move, delete) and its menu the
// favourites menu at every level; a failed listing is told on its own screen.
//
// Threading and ownership as PrivateSpaceViewModel; the star list service
// outlives the model.

#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class StarViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("star");

  StarViewModel(SpaceServices services, IStarListService *stars, QObject *parent = nullptr);

  void reloadToolBar() override;
  // The favourites menu (SpaceKind::Favourites) at every level.
  MenuSpec getContextMenu() override;

  // The records of a favourites reply's "data" ("files" entries; a missing
  // size or time reads as 0, so one odd entry loses nothing else).
  static FileRecords recordsOf(const QJsonValue &data);

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  // A failed listing is told on the favourites screen itself.
  void showListingFailure(const QString &text) override;

 private:
  IStarListService *m_stars;
};
