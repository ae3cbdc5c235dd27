#pragma once
// PrivateSpaceViewModel: the view model behind every file space of a device
// (the user's own space uses it as it is; the other spaces derive from it).
//
// It keeps the rows of the current folder as loaded so far (SpaceRows), the
// set of selected rows, and a browser-like folder history whose entries keep
// their own paging position (PathHistory). It lists folders page by page
// (200 rows a page; a re-read asks for every loaded row in one request of
// page 0), searches below the current folder, hands the tool bar and the
// right-click menu to its screen as data (SpaceSpecs) and runs the menu and
// tool-bar actions through one dispatch table (perform).
//
// Replies: only the reply of the newest request applies; a reply the user
// moved past (another folder, a newer page or re-read) is dropped. At most
// one request for the rows is in flight when the next page is asked for, and
// the selection is cleared whenever the rows are replaced by different ones.
// A search is a mode: the next page continues the search; navigation, a
// refresh or an empty keyword leave it.
//
// Threading: main thread only. Ownership: the screen owns the model and is
// its ISpaceView (non-owning, may be detached with setView(nullptr)); the
// services outlive it. Completions are guarded, so a model destroyed while a
// request is in flight is safe.

#include "ui/model/space/PathHistory.h"
#include "ui/model/space/SpacePorts.h"
#include "ui/model/space/SpaceRows.h"
#include "ui/model/space/SpaceSpecs.h"

#include <QObject>

#include <memory>
#include <optional>
#include <set>

class PrivateSpaceViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kPageRows = 200;
  static constexpr int kNameLockMs = 1500;
  static constexpr int kFolderChangeDelayMs = 500;

  explicit PrivateSpaceViewModel(SpaceServices services, QObject *parent = nullptr);
  ~PrivateSpaceViewModel() override;

  void setView(ISpaceView *view) { m_view = view; }
  ISpaceView *view() const { return m_view; }

  // ---- State -------------------------------------------------------------
  const SpaceRows &rows() const { return *m_rows; }
  // The selected rows, ascending; always inside rows().
  QList<int> selectedRows() const;
  const PathHistory &history() const { return m_history; }
  int pathIndex() const { return m_history.index(); }
  // The current history entry's fields (each read repairs the history).
  QString currentPath();
  void setCurrentPath(const QString &path);
  qint64 page();
  void setPage(qint64 page);
  qint64 pages();
  void setPages(qint64 pages);
  bool isSearching() const { return m_search.has_value(); }
  // A request for the rows is out and has not answered yet.
  bool isLoading() const { return m_inFlight; }
  QString searchKeyword() const { return m_search ? m_search->keyword : QString(); }

  // ---- Listing and search ------------------------------------------------
  // Re-reads every loaded page of the current folder (leaves search mode).
  virtual void reloadCurrentPage();
  // The next page of the folder or of the search; nothing while a request
  // for the rows is in flight or when there is no next page.
  virtual void loadNextPage();
  // Lists the current folder under the paging rule.
  virtual void loadPage(qint64 page);
  // Searches below the current folder; an empty keyword leaves search mode
  // and re-reads the folder. A new keyword starts at page 0.
  virtual void searchFileListWithPage(qint64 page, const QString &keyword);
  // clearSelection, then reloadCurrentPage.
  void refresh();
  // Reorders the loaded rows off the main thread, folders first; dropped if
  // the rows change meanwhile. The device's order arrives with the next re-read.
  void sortLoadedRows(SpaceSortKey key);
  // The content of a device folder changed (an upload, a new folder, a copy
  // or a move ended there; AppEvents::deviceFolderChanged). When it is the
  // device folder shown (not a search, nor a space whose rows are no device
  // folder's: showsDeviceFolder), it is read again once, kFolderChangeDelayMs
  // after the first such change: the changes of that time (every file of an
  // upload) share the one re-read, and a re-read started meanwhile takes them.
  void folderChanged(const QString &folder);

  // ---- History -----------------------------------------------------------
  virtual void enterFolderWithFileInfo(const FileAttributeInfo &folder);
  void goBack();
  void goForward();
  void jumpToPathIndex(int index);

  // ---- Screen hooks -------------------------------------------------------
  virtual void reloadPathArrayView();
  virtual void reloadBackForwardButtons();
  virtual void reloadToolBar();
  void reloadHeaderCheckBox();
  // Whether a selected row's name may be edited in place.
  virtual bool isCanEditName() const { return true; }

  // ---- Cells -------------------------------------------------------------
  // What the list shows of a row in its size and time columns, its icon's
  // image name, and the titles of the name, size, time and option columns.
  // Spaces whose columns show something else replace them.
  virtual QString sizeText(int row) const;
  virtual QString timeText(int row) const;
  virtual QString iconName(int row) const;
  virtual QStringList columnTitles() const;
  // The tooltip of a row's name: the name as the device sent it.
  virtual QString nameToolTip(int row) const;

  // ---- Selection ---------------------------------------------------------
  // The list's selection changed: it becomes the model's (rows outside the
  // rows are ignored).
  void reloadSelectedStatus(const QList<int> &viewSelectedRows);
  void selectAll();
  void clearSelection();
  void selectRow(int row);

  // ---- Menus and actions -------------------------------------------------
  virtual MenuSpec getContextMenu();
  void removeFastFileWithContextMenu(MenuSpec &menu) const;
  static void replaceStarWithContextMenu(MenuSpec &menu);
  // Runs the action: the space's own first (performOwnAction), then the
  // dispatch table; false when the model has no handler for it (a separator,
  // or a service action that the screen hands on).
  bool perform(SpaceAction action);
  // A tool-bar button: the action of its tag.
  bool performTag(int tag);

  void contextMenuRefresh();
  void contextMenuOpenFile();
  void contextMenuDownloadFile() { downloadFile(); }
  void contextMenuDeleteFile() { deleteFile(); }
  void contextMenuRenameFile();
  void contextMenuMoveFile() { moveFile(); }
  void contextMenuCopyFile() { copyFile(); }
  void contextMenuShowAttribute();
  void contextMenuShowShareView();
  void contextMenuStarFile();
  void contextMenuFastFolderFile();

  // The file commands; spaces replace them with their own.
  virtual void openFileWithFileInfo(const FileAttributeInfoPtr &file);
  virtual void downloadFile();
  virtual void uploadFile();
  virtual void newFolder();
  virtual void deleteFile();
  virtual void moveFile();
  virtual void copyFile();

 protected:
  // One listing: the device's page and row count, and the page it stands for.
  struct ListingRequest {
    QString path;
    qint64 requestPage = 0;
    qint64 rows = kPageRows;
    qint64 recordedPage = 0;
  };
  // The paging rule: a re-read (page == current page) asks page 0 for every
  // loaded row; another page asks for itself.
  ListingRequest pagingRequest(qint64 page);
  // Sends a listing; spaces with their own device request replace it.
  virtual void requestListing(const ListingRequest &request, SpaceListCompletion done);
  // The actions only a space has (restore, eject, ...): true when it ran one.
  virtual bool performOwnAction(SpaceAction action) {
    Q_UNUSED(action);
    return false;
  }
  // The page count kept after a next page's reply that brought rows (the
  // first page's is always at least 1): at least 1 here; the category
  // listings keep the device's count, so "pages" 0 there ends the paging. A
  // next page without rows keeps the page and ends the paging.
  virtual qint64 pagesAfterNextPage(const std::optional<qint64> &replyPages) const;
  // Whether a failed listing rebuilds the path bar and the tool bar before
  // its message is told (the spaces whose tool bar would else stay empty
  // after a failed first listing); the folder spaces leave both as they are.
  virtual bool rebuildsBarsOnFailedListing() const { return false; }
  // Whether the rows are the content of the device folder at currentPath(),
  // so that a change there is this space's to read again (folderChanged):
  // not in the netdisk, whose paths are the netdisk's, nor in the category
  // spaces, whose "/" is one kind of file from every folder.
  virtual bool showsDeviceFolder() const { return true; }
  // The sort key of the listings (the settings' "filesort").
  QString sortOrder() const;
  // The session record's port, or null.
  ISessionFacts *facts() const { return m_services.facts; }
  // A listing failed (the rows stay): the device's text in the home screen's
  // container, since it may outlive the space; spaces may show it on their own view.
  virtual void showListingFailure(const QString &text);
  // The menu of a space's table for the selection: no selection gives the
  // re-read alone; otherwise the fast-folder item follows the device feature
  // and the folders selected, "收藏" reads "取消收藏" when a selected row is
  // a favourite, and the selected names are locked while the menu is up.
  MenuSpec contextMenuOf(SpaceKind kind);
  // The selected records, ascending by row.
  FileRecords selectedFiles() const;
  std::optional<int> firstSelectedRow() const;
  // Locks the selected rows' names while a menu is up, for kNameLockMs.
  void lockSelectedNames();
  // Rebuilds the tool bar from a button set (the public space asks first).
  void showToolbar(const ToolbarSpec &spec);
  // Empties the rows (and the selection) and redraws the list.
  void emptyRows();
  // Back to the first history entry, the entries after it dropped, the rows
  // emptied and the first entry read again (for a space whose lists change
  // meaning, such as the shared space's segments).
  void restartAtRoot();
  const SpaceServices &services() const { return m_services; }

 private:
  struct Search {
    QString keyword;
    qint64 page = 0;
    qint64 pages = 1;
  };
  void startListing(const ListingRequest &request);
  void startSearch(qint64 page);
  void onListReply(quint64 generation, qint64 recordedPage, std::optional<SpaceListing> listing,
                   const QString &text);
  void onSearchReply(quint64 generation, qint64 recordedPage, std::optional<SpaceListing> listing,
                     const QString &text);
  // Replaces or extends the rows; answers whether existing rows changed.
  void putRows(bool replace, const SpaceListing &listing);
  // appendedFrom: the first new row when a next page extended the rows.
  void finishReply(bool emptyVisible, std::optional<int> appendedFrom = std::nullopt);
  void showRows(std::optional<int> appendedFrom);
  quint64 beginRequest();
  void leaveSearch() { m_search.reset(); }
  // Forgets a re-read that a change asked for.
  void cancelFolderChange();
  void clearSelectionState();

  SpaceServices m_services;
  ISpaceView *m_view = nullptr;
  std::shared_ptr<SpaceRows> m_rows;
  quint64 m_rowsGeneration = 0;  // changes whenever the rows change
  std::set<int> m_selected;
  PathHistory m_history;
  std::optional<Search> m_search;
  quint64 m_generation = 0;               // of the newest request for the rows
  bool m_inFlight = false;                // the newest request has not answered yet
  IScheduler::TimerId m_changeTimer = 0;  // the re-read a change asked for, or 0
};
