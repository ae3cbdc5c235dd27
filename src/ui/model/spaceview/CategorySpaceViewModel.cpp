/*
 * Feeds the inherited paging with category listings from the classify service instead of folder
 * listings, and builds the tooltip that tells a row's folder.
 */
#include "ui/model/spaceview/CategorySpaceViewModel.h"

#include "utils/FileUtils.h"

#include <algorithm>

CategorySpaceViewModel::CategorySpaceViewModel(SpaceServices services, IClassifyListService *classify,
                                               QStringList categories, QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent),
      m_classify(classify),
      m_categories(std::move(categories)) {
  setCurrentPath(kRootPath);
}

void CategorySpaceViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  // With no service the request still completes, at once and with no records, so the caller is not
  // left waiting.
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

QString CategorySpaceViewModel::nameToolTip(int row) const {
  const QString name = rows().fileName(row);
  const QString full = rows().fullName(row);
  // If the full path does not end in the name, no folder can be cut from it.
  if (name.isEmpty() || !full.endsWith(name)) return name;
  QString folder = full.left(full.size() - name.size());
  // "/docs/a.txt" leaves "/docs/", which becomes "/docs"; a file directly in "/" keeps "/".
  if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  if (folder.isEmpty()) return name;
  return name + QLatin1Char('\n') + FileUtils::getTextWith(folder, false);
}
