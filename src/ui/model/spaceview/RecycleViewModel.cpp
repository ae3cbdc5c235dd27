/*
 * Shows several recycle folders as one list at the root and leaves deeper levels to the base
 * class. The path index decides: at 0 the listing, its failure message and its page count are
 * handled here, above 0 the base's versions run. Tool-bar and menu actions arrive through
 * performOwnAction(), which passes emptying and restoring to the file commands.
 */
#include "ui/model/spaceview/RecycleViewModel.h"

#include "common/LogHelpers.h"

#include <algorithm>

QStringList RecycleViewModel::recycleFolderPaths() {
  return {QStringLiteral("/.recycle"),
          QStringLiteral("public/.recycle/"),
          QStringLiteral("/sata/download/.recycle"),
          QStringLiteral("/sata/owapp/.recycle/"),
          QStringLiteral("/sata/OWDownload/.recycle/"),
          QStringLiteral("/sata/download/.recycle/.samba/"),
          QStringLiteral("/sata/OWDownload/.recycle/.samba/")};
}

RecycleViewModel::RecycleViewModel(SpaceServices services, IRecycleListService *recycle, QObject *parent)
    : PrivateSpaceViewModel(std::move(services), parent), m_recycle(recycle) {
  setCurrentPath(kRootPath);
}

void RecycleViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (pathIndex() > 0) {
    PrivateSpaceViewModel::requestListing(request, std::move(done));
    return;
  }
  // The completion is still called without a service, so the request ends as a failure instead of
  // staying open.
  if (!m_recycle) {
    done(std::nullopt, QString());
    return;
  }
  // Page and row count apply to the merged list, not to each folder, so one request covers all the
  // paths.
  m_recycle->listRecycleFolders(recycleFolderPaths(), request.requestPage, request.rows, sortOrder(),
                                std::move(done));
}

void RecycleViewModel::showListingFailure(const QString &text) {
  if (pathIndex() > 0) {
    PrivateSpaceViewModel::showListingFailure(text);
    return;
  }
  if (view()) view()->showToast(text);
}

// At the root the device's count is taken as it comes: a reply of 3 gives 3, while a missing or
// negative count gives 0.
qint64 RecycleViewModel::pagesAfterNextPage(const std::optional<qint64> &replyPages) const {
  if (history().index() > 0) return PrivateSpaceViewModel::pagesAfterNextPage(replyPages);
  return std::max<qint64>(0, replyPages.value_or(0));
}

void RecycleViewModel::openFileWithFileInfo(const FileAttributeInfoPtr &file) {
  Q_UNUSED(file);
  printLog(QStringLiteral("a recycled file is not opened"));
}

// Access is passed as ReadWrite whatever the user's rights; only the number of selected rows
// changes the buttons.
void RecycleViewModel::reloadToolBar() {
  showToolbar(
      toolbarFor(SpaceKind::Recycle, SpaceAccess::ReadWrite, selectionCountOf(selectedRows().size())));
}

MenuSpec RecycleViewModel::getContextMenu() {
  const qsizetype count = selectedRows().size();
  MenuSpec menu = contextMenuFor(SpaceKind::Recycle, SpaceAccess::ReadWrite, selectionCountOf(count));
  // Without a selection there are no names to lock.
  if (count > 0) lockSelectedNames();
  return menu;
}

bool RecycleViewModel::performOwnAction(SpaceAction action) {
  switch (action) {
    case SpaceAction::CleanRecycle:
      doCleanRecycle();
      return true;
    case SpaceAction::RecoverRecycle:
      doRecoverRecycleFile();
      return true;
    // False tells the caller that the action was not handled here.
    default:
      return false;
  }
}

void RecycleViewModel::doCleanRecycle() {
  // An empty bin has nothing to empty; a folder below may just be unlisted.
  if (rows().isEmpty() && pathIndex() == 0) return;
  if (services().commands) services().commands->cleanRecycle();
}

void RecycleViewModel::doRecoverRecycleFile() {
  // The selected records are collected before the command is called; with none selected, no
  // question is asked.
  const FileRecords files = selectedFiles();
  if (files.isEmpty()) return;
  if (services().commands) services().commands->restoreRecycleFiles(files);
}
