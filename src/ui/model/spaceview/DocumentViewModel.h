#pragma once
// DocumentViewModel: the documents space, every document the device's file
// database knows ("txt", "doc", "xls", "ppt" and "pdf"), as one flat list in
// no folder. It pages, sorts, selects and opens like the user's own space
// (the same tool bar and menu); only the request differs: the category
// listing replaces the folder listing at every level. A failed listing is
// told on the documents screen itself.
//
// Threading and ownership as PrivateSpaceViewModel; the category service
// outlives the model.

#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class DocumentViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/");
  static QStringList categories();

  DocumentViewModel(SpaceServices services, IClassifyListService *classify, QObject *parent = nullptr);

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;

 private:
  IClassifyListService *m_classify;
};
