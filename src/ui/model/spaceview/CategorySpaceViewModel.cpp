#include "ui/model/spaceview/CategorySpaceViewModel.h"

#include <algorithm>

CategorySpaceViewModel::CategorySpaceViewModel(SpaceServices services, IClassifyListService *classify,
                                               QStringList categories, QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent),
      m_classify(classify),
      m_categories(std::move(categories)) {
  setCurrentPath(kRootPath);
}

void CategorySpaceViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (!m_classify) {
    done(std::nullopt, QString());
    return;
  }
  m_classify->listCategories(m_categories, request.requestPage, request.rows, std::move(done));
}

void CategorySpaceViewModel::showListingFailure(const QString &text) {
  if (view()) view()->showToast(text);
}

qint64 CategorySpaceViewModel::pagesAfterNextPage(const std::optional<qint64> &replyPages) const {
  // A negative count from the device means no further page, as 0 does.
  return std::max<qint64>(0, replyPages.value_or(0));
}
