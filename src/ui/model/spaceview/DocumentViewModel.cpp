/*
 * Fills the inherited space list with documents picked by category instead of by folder; the path
 * is set to the root once, and the request's page and row count go on to the category service.
 */
#include "ui/model/spaceview/DocumentViewModel.h"

QStringList DocumentViewModel::categories() {
  return {QStringLiteral("txt"), QStringLiteral("doc"), QStringLiteral("xls"), QStringLiteral("ppt"),
          QStringLiteral("pdf")};
}

DocumentViewModel::DocumentViewModel(SpaceServices services, IClassifyListService *classify, QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent), m_classify(classify) {
  setCurrentPath(kRootPath);
}

void DocumentViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  // Without a service the request still completes, as a failure with no text.
  if (!m_classify) {
    done(std::nullopt, QString());
    return;
  }
  m_classify->listCategories(categories(), request.requestPage, request.rows, std::move(done));
}

void DocumentViewModel::showListingFailure(const QString &text) {
  if (view()) view()->showToast(text);
}
