#pragma once
// RecycleViewModel: the recycle bin. Its root ("/.recycle/") lists, as one
// list, what was deleted into the device's seven recycle folders (the user's
// own, the public space's, those of the download and app folders, and the
// Samba folders of two of them): one paged request names them all and the
// device merges them. Below the root the entries are browsed as folders.
//
// The tool bar, at every level: "清空回收站" (always enabled) and "还原"
// (with a selection). Restoring and emptying ask first, through the file
// commands' kit dialogs (ToolbarManager), which reload the bin after a
// change. Emptying does nothing at the root of an empty bin; anywhere else it
// asks. The menu restores, deletes for good and shows attributes. A recycled
// file is never opened, whatever asks (the bin has no "open"); a recycled
// folder is entered by Return like any folder (the screen ignores
// double-clicks).
//
// Paging at the root: the base's rule (200 rows, a re-read asks page 0 for
// every loaded row, only the newest reply applies) with the device's own
// page count after a next page. A failed root listing is told on the bin's
// own screen; a failed listing at any level rebuilds the path bar and the
// tool bar first.
//
// Threading and ownership as PrivateSpaceViewModel; the listing service
// outlives the model.

#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

class RecycleViewModel : public PrivateSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRootPath = QStringLiteral("/.recycle/");
  // The folders the root lists, in the order the device is asked for them.
  static QStringList recycleFolderPaths();

  RecycleViewModel(SpaceServices services, IRecycleListService *recycle, QObject *parent = nullptr);

  void reloadToolBar() override;
  MenuSpec getContextMenu() override;
  // Does nothing: a recycled file is restored first, never opened from the bin.
  void openFileWithFileInfo(const FileAttributeInfoPtr &file) override;

  // Empties the whole bin after the question (tag 2013).
  void doCleanRecycle();
  // Restores the selected entries after the question (tag 2014).
  void doRecoverRecycleFile();

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;
  qint64 pagesAfterNextPage(const std::optional<qint64> &replyPages) const override;
  bool rebuildsBarsOnFailedListing() const override { return true; }
  bool performOwnAction(SpaceAction action) override;

 private:
  IRecycleListService *m_recycle;
};
