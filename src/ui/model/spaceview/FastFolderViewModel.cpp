/*
 * Puts the fast folders at the top level of a space that otherwise works like the user's own: at
 * path index 0 the list comes from the fast-folder service, and deeper levels use the base class's
 * listing and paging.
 */
#include "ui/model/spaceview/FastFolderViewModel.h"

FastFolderViewModel::FastFolderViewModel(SpaceServices services, IFastFolderService *fastFolders,
                                         QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent), m_fastFolders(fastFolders) {
  setCurrentPath(kRootPath);
}

void FastFolderViewModel::loadNextPage() {
  // The root is read whole.
  if (pathIndex() == 0) return;
  PrivateSpaceViewModel::loadNextPage();
}

void FastFolderViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (pathIndex() > 0) {
    PrivateSpaceViewModel::requestListing(request, std::move(done));
    return;
  }
  if (!m_fastFolders) {
    done(std::nullopt, QString());
    return;
  }
  // One page that is the whole list: no paging numbers.
  m_fastFolders->fastFolders(
      [done = std::move(done)](std::optional<FileRecords> records, const QString &text) {
        // Missing records mean failure and pass the text on; an empty list still counts as
        // success.
        if (!records) {
          done(std::nullopt, text);
          return;
        }
        done(SpaceListing{std::move(*records), std::nullopt, std::nullopt}, text);
      });
}

void FastFolderViewModel::showListingFailure(const QString &text) {
  if (view()) view()->showToast(text);
}

void FastFolderViewModel::reloadToolBar() {
  const SelectionCount count = selectionCountOf(selectedRows().size());
  // The tool bar follows the level, so a folder opened from the root gets the private space's
  // buttons, while the context menu below is the same at every level.
  showToolbar(pathIndex() == 0 ? toolbarFor(SpaceKind::FastFolder, SpaceAccess::ReadWrite, count)
                               : toolbarFor(SpaceKind::Private, SpaceAccess::ReadWrite, count));
}

MenuSpec FastFolderViewModel::getContextMenu() {
  return contextMenuOf(SpaceKind::FastFolder);
}
