/*
 * Turns user actions on a list of device files into asynchronous requests, applies the replies to
 * the rows, the selection and the path history, and pushes the result to the view. A folder
 * listing runs through loadPage, startListing, requestListing and onListReply; a search through
 * startSearch and onSearchReply. Both take a number from beginRequest, and a reply whose number is
 * no longer m_generation is dropped. Each replacement, extension or sort of the rows raises
 * m_rowsGeneration, which the late callbacks of a sort and of the name lock compare before they
 * touch anything. Menu and tool-bar commands enter through perform.
 */
#include "ui/model/space/PrivateSpaceViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Executor.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

namespace {

const QString kFolderType = QStringLiteral("dir");

// A missing, zero or negative count becomes 1. With a stored count of 0, loadPage would refuse
// even page 0 and the folder could not be read again.
qint64 atLeastOne(const std::optional<qint64> &pages) {
  return std::max<qint64>(1, pages.value_or(0));
}

}  // namespace

// m_rows gets an empty store here and is later replaced only by another store, so the methods
// below read it without a null check.
PrivateSpaceViewModel::PrivateSpaceViewModel(SpaceServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_rows(std::make_shared<SpaceRows>()) {
  // The real clock and pool, shared by every model and alive for the whole
  // run: a background job may still hold the executor after its model died.
  static QtScheduler qtScheduler;
  // Scheduler and executor are filled in when the caller gave none, and are then used without a
  // check. The other services may stay null, and their users test for that.
  if (!m_services.scheduler) m_services.scheduler = &qtScheduler;
  if (!m_services.executor) m_services.executor = &processExecutor();
  if (m_services.events)
    connect(m_services.events, &AppEvents::deviceFolderChanged, this, &PrivateSpaceViewModel::folderChanged);
}

PrivateSpaceViewModel::~PrivateSpaceViewModel() = default;

// ---- Changes on the device ---------------------------------------------------------

namespace {
// A device folder as a space and a transfer may write it: "/a/b/", "a/b" and
// "/a/b" are one folder, "/" and "" the root.
QString folderKey(const QString &path) {
  // Narrows a half-open range from both ends: "//a/b/" gives "a/b", and "/" gives an empty key
  // because begin reaches end. Slashes inside the path stay, so "a//b" and "a/b" remain different
  // keys.
  qsizetype begin = 0, end = path.size();
  while (begin < end && path.at(begin) == QLatin1Char('/')) ++begin;
  while (end > begin && path.at(end - 1) == QLatin1Char('/')) --end;
  return path.mid(begin, end - begin);
}
}  // namespace

void PrivateSpaceViewModel::folderChanged(const QString &folder) {
  if (m_search || !showsDeviceFolder() || folderKey(folder) != folderKey(currentPath())) return;
  if (m_changeTimer) return;  // a re-read is already due: it takes this change too
  QPointer<PrivateSpaceViewModel> guard(this);
  // The key is captured as it is now, so the callback can tell whether the same folder is still
  // shown. With changes at 0, 200 and 400 ms, the one re-read starts at 500 ms.
  m_changeTimer = m_services.scheduler->after(kFolderChangeDelayMs, this, [guard, key = folderKey(folder)] {
    if (!guard) return;
    // Cleared before anything else, also when the callback then returns early. A left-over id
    // would look like a re-read still due, and folderChanged would ignore every later change.
    guard->m_changeTimer = 0;
    // Gone to another folder or to a search meanwhile: that listing is fresh.
    if (guard->m_search || folderKey(guard->currentPath()) != key) return;
    guard->reloadCurrentPage();
  });
}

void PrivateSpaceViewModel::cancelFolderChange() {
  if (!m_changeTimer) return;
  m_services.scheduler->cancel(m_changeTimer);
  m_changeTimer = 0;
}

// ---- State ------------------------------------------------------------------------

QList<int> PrivateSpaceViewModel::selectedRows() const {
  QList<int> result;
  result.reserve(static_cast<qsizetype>(m_selected.size()));
  // The set iterates in ascending order, which is where the callers' row order comes from. Numbers
  // at or past the row count are left out, so no caller asks the store for a row it does not have.
  for (int row : m_selected) {
    if (row < m_rows->count()) result.append(row);
  }
  return result;
}

// Not const, as with the other accessors of the current entry: current() may add a default entry
// or move the index to 0.
QString PrivateSpaceViewModel::currentPath() {
  return m_history.current().path;
}

void PrivateSpaceViewModel::setCurrentPath(const QString &path) {
  m_history.current().path = path;
}

qint64 PrivateSpaceViewModel::page() {
  return m_history.current().page;
}

void PrivateSpaceViewModel::setPage(qint64 page) {
  m_history.current().page = page;
}

qint64 PrivateSpaceViewModel::pages() {
  return m_history.current().pages;
}

void PrivateSpaceViewModel::setPages(qint64 pages) {
  m_history.current().pages = pages;
}

// ---- Listing ----------------------------------------------------------------------

void PrivateSpaceViewModel::reloadCurrentPage() {
  cancelFolderChange();  // this read takes every change so far
  // Passing the entry's own page makes pagingRequest choose the re-read form, and onListReply then
  // replaces the rows instead of appending.
  loadPage(page());
}

void PrivateSpaceViewModel::refresh() {
  // reloadCurrentPage is virtual; cancelling here holds even for a space whose own version does
  // not cancel.
  cancelFolderChange();
  clearSelection();
  reloadCurrentPage();
}

void PrivateSpaceViewModel::loadNextPage() {
  // One request for the rows at a time: the list asks again when it draws
  // the row near the end after the pending reply.
  if (m_inFlight) return;
  if (m_search) {
    // A search at page 0 of 3 asks for page 1; at page 2 of 3 nothing is sent. For a folder,
    // loadPage makes the same test itself.
    if (m_search->page + 1 < m_search->pages) startSearch(m_search->page + 1);
    return;
  }
  loadPage(page() + 1);
}

PrivateSpaceViewModel::ListingRequest PrivateSpaceViewModel::pagingRequest(qint64 page) {
  ListingRequest request;
  request.path = currentPath();
  request.recordedPage = page;
  // At page 2 a re-read asks the device for page 0 with 600 rows, while going on to page 3 asks
  // for page 3 with 200. recordedPage keeps the page meant, since requestPage is 0 for a re-read.
  if (page == this->page()) {
    request.requestPage = 0;
    request.rows = (page + 1) * kPageRows;
  } else {
    request.requestPage = page;
    request.rows = kPageRows;
  }
  return request;
}

void PrivateSpaceViewModel::loadPage(qint64 page) {
  leaveSearch();
  const ListingRequest request = pagingRequest(page);
  if (m_view) m_view->startIndicator();
  // Whatever was asked before is now out of date.
  ++m_generation;
  // The older request is given up before the page is checked, so its reply is ignored even when
  // the check below refuses the new page.
  m_inFlight = false;
  // Valid pages run from 0 to pages() - 1. On a refusal the indicator has to be stopped here,
  // because no reply will arrive that onListReply accepts.
  if (page >= pages() || page < 0) {
    if (m_view) m_view->stopIndicator();
    return;
  }
  startListing(request);
}

// The caller must hand the returned number to its reply handler. loadPage may have raised the
// counter just before; only equality is tested, so skipped numbers do not matter.
quint64 PrivateSpaceViewModel::beginRequest() {
  m_inFlight = true;
  return ++m_generation;
}

void PrivateSpaceViewModel::startListing(const ListingRequest &request) {
  printLog(QStringLiteral("request files page: %1 num:%2").arg(request.requestPage).arg(request.rows));
  // Taken before the request goes out: without a file service, requestListing answers at once,
  // inside this call, and onListReply must already find m_inFlight set.
  const quint64 generation = beginRequest();
  QPointer<PrivateSpaceViewModel> guard(this);
  requestListing(request, [guard, generation, recorded = request.recordedPage](
                              std::optional<SpaceListing> listing, const QString &text) {
    if (guard) guard->onListReply(generation, recorded, std::move(listing), text);
  });
}

void PrivateSpaceViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  // Answering with no listing sends this case down the failure path, which clears m_inFlight and
  // stops the indicator. Returning without an answer would leave loadNextPage blocked.
  if (!m_services.files) {
    done(std::nullopt, QString());
    return;
  }
  m_services.files->listFolder(request.path, request.requestPage, request.rows, sortOrder(), std::move(done));
}

QString PrivateSpaceViewModel::sortOrder() const {
  return m_services.settings ? m_services.settings->get(Settings::kSortOrder) : QStringLiteral("name_asc");
}

void PrivateSpaceViewModel::onListReply(quint64 generation, qint64 recordedPage,
                                        std::optional<SpaceListing> listing, const QString &text) {
  // Only the newest request's first answer counts.
  if (generation != m_generation || !m_inFlight) {
    printLog(QStringLiteral("request files dropped: out of date"));
    return;
  }
  m_inFlight = false;
  if (m_view) m_view->stopIndicator();
  // A failed reply changes neither the rows nor the stored page, so after a failed next page
  // loadNextPage asks for that same page again.
  if (!listing) {
    // A space whose tool bar carries its only roads (the offline folder's
    // task list, the bin's emptying) must not stay without it after a
    // failed first listing.
    if (rebuildsBarsOnFailedListing()) {
      reloadPathArrayView();
      reloadToolBar();
    }
    showListingFailure(text);
    return;
  }
  std::optional<int> appendedFrom;
  // Tells a re-read from a next page. With the entry at page 1, a reply recorded as 1 replaces the
  // rows; one recorded as 2 is appended.
  if (recordedPage == page()) {
    putRows(true, *listing);
    // The count is taken over only at page 0. A re-read at page 2 was one request of 600 rows, so
    // the count stored for pages of 200 is kept.
    if (page() == 0) setPages(atLeastOne(listing->pages));
    printLog(QStringLiteral("request files finished count: %1").arg(m_rows->count()));
  } else {
    printLog(QStringLiteral("request files finished append count: %1").arg(listing->files.size()));
    // Read before putRows extends the store: the old count is the index of the first new row.
    appendedFrom = m_rows->count();
    putRows(false, *listing);
    if (listing->files.isEmpty()) {
      // Nothing at that page: the page stays where it was, so a re-read asks
      // only for rows that are there, and no further page is asked for.
      setPages(page() + 1);
    } else {
      // The page asked for, whatever number the reply carries: a reply that
      // named another page would otherwise make the next request repeat rows.
      // The count never drops below the page shown: a device that says 0
      // there ends the paging, and a refresh still reads the rows shown.
      setPage(recordedPage);
      // Uses the page set just above. For page 2, a reported count of 5 is kept, while 0 ends as
      // 3: page 2 can still be re-read, and page 3 is refused.
      setPages(std::max(page() + 1, pagesAfterNextPage(listing->pages)));
    }
  }
  finishReply(m_rows->isEmpty() && page() == 0, appendedFrom);
}

qint64 PrivateSpaceViewModel::pagesAfterNextPage(const std::optional<qint64> &replyPages) const {
  return atLeastOne(replyPages);
}

void PrivateSpaceViewModel::showListingFailure(const QString &text) {
  if (m_view) m_view->showHomeToast(text);
}

void PrivateSpaceViewModel::finishReply(bool emptyVisible, std::optional<int> appendedFrom) {
  if (m_view) m_view->setEmptyVisible(emptyVisible);
  reloadPathArrayView();
  reloadToolBar();
  reloadBackForwardButtons();
  if (m_view) showRows(appendedFrom);
}

// Calls m_view without a check, so both callers test it first. When 200 rows were shown and more
// arrived, the view is told of row 200 onwards and need not redraw the list.
void PrivateSpaceViewModel::showRows(std::optional<int> appendedFrom) {
  if (appendedFrom)
    m_view->rowsAppended(*appendedFrom);
  else
    m_view->reloadList();
}

void PrivateSpaceViewModel::putRows(bool replace, const SpaceListing &listing) {
  if (replace) {
    auto fresh = std::make_shared<SpaceRows>();
    fresh->append(listing.files);
    // The comparison has to come before the move, while m_rows still holds the old rows. Equal
    // paths mean the row numbers still fit, so the selection survives a re-read that brought the
    // same files.
    const bool changed = !fresh->samePaths(*m_rows);
    m_rows = std::move(fresh);
    // Raised for equal paths too: a sort begun on the old records would otherwise put them back
    // over the newly read ones.
    ++m_rowsGeneration;
    // Row numbers now name other files: a kept selection would let a later
    // command act on files the user never picked.
    if (changed) clearSelection();
    return;
  }
  // A sort may still read the current rows: append to a copy then.
  if (m_rows.use_count() > 1) m_rows = std::make_shared<SpaceRows>(*m_rows);
  m_rows->append(listing.files);
  // A sort still running works on a snapshot without the appended rows; the new number makes its
  // result void, so these rows are not lost.
  ++m_rowsGeneration;
}

// The callers in this class go on to loadPage(0), which also voids a pending reply that could fill
// the emptied list with another folder's rows.
void PrivateSpaceViewModel::emptyRows() {
  m_rows = std::make_shared<SpaceRows>();
  ++m_rowsGeneration;
  clearSelection();
  if (m_view) m_view->reloadList();
}

// ---- Search -----------------------------------------------------------------------

void PrivateSpaceViewModel::searchFileListWithPage(qint64 page, const QString &keyword) {
  if (keyword.isEmpty()) {
    leaveSearch();
    reloadCurrentPage();
    return;
  }
  // Continues only with the same keyword and the page right after the last one answered. At page 0
  // of 3, page 1 continues; page 2, page 0 or a new keyword starts the search over.
  if (m_search && m_search->keyword == keyword && page == m_search->page + 1 && page < m_search->pages) {
    startSearch(page);
    return;
  }
  // The count of 1 lasts until the first reply, so loadNextPage finds no page to ask for if that
  // reply fails.
  m_search = Search{keyword, 0, 1};
  startSearch(0);
}

void PrivateSpaceViewModel::startSearch(qint64 page) {
  const QString path = currentPath();
  // m_search must be set here; both callers make sure of it.
  const QString keyword = m_search->keyword;
  if (m_view) m_view->startIndicator();
  // The device answers searches in pages of 200 rows.
  printLog(QStringLiteral("request files page: %1 num:%2").arg(page).arg(kPageRows));
  const quint64 generation = beginRequest();
  if (!m_services.files) {
    // Answered through the normal handler, so that m_inFlight and the indicator are reset as after
    // a failed search.
    onSearchReply(generation, page, std::nullopt, QString());
    return;
  }
  QPointer<PrivateSpaceViewModel> guard(this);
  m_services.files->search(
      path, page, keyword,
      [guard, generation, page](std::optional<SpaceListing> listing, const QString &text) {
        if (guard) guard->onSearchReply(generation, page, std::move(listing), text);
      });
}

void PrivateSpaceViewModel::onSearchReply(quint64 generation, qint64 recordedPage,
                                          std::optional<SpaceListing> listing, const QString &text) {
  // The test of m_search also protects the writes to it below: leaving the search resets it, and a
  // derived reloadCurrentPage need not raise m_generation.
  if (generation != m_generation || !m_inFlight || !m_search) {
    printLog(QStringLiteral("search dropped: out of date"));
    return;
  }
  m_inFlight = false;
  if (m_view) m_view->stopIndicator();
  // Both bars are rebuilt before the outcome is looked at, so a failed search refreshes them too.
  reloadPathArrayView();
  reloadToolBar();
  if (!listing) {
    if (m_view) m_view->showHomeToast(text);
    return;
  }
  std::optional<int> appendedFrom;
  // The page number alone decides here, because a search has no re-read of several pages: page 0
  // replaces, a later page appends.
  if (recordedPage == 0) {
    putRows(true, *listing);
    printLog(QStringLiteral("request files finished count: %1").arg(m_rows->count()));
  } else {
    printLog(QStringLiteral("request files finished append count: %1").arg(listing->files.size()));
    appendedFrom = m_rows->count();
    putRows(false, *listing);
  }
  // A search's paging lives in m_search and not in the history entry, so after the search the
  // folder is re-read to the depth it had before.
  m_search->page = recordedPage;
  m_search->pages = atLeastOne(listing->pages);
  if (m_view) m_view->setEmptyVisible(m_rows->isEmpty() && recordedPage == 0);
  reloadBackForwardButtons();
  if (m_view) showRows(appendedFrom);
}

void PrivateSpaceViewModel::sortLoadedRows(SpaceSortKey key) {
  // The shared pointer keeps these rows alive for the background thread. It also raises the use
  // count, which makes putRows append to a copy instead of changing rows that are being read.
  const std::shared_ptr<const SpaceRows> snapshot = m_rows;
  const quint64 generation = m_rowsGeneration;
  QPointer<PrivateSpaceViewModel> guard(this);
  // Copied out so that the background job does not reach through the model, which may be gone by
  // then.
  IExecutor *executor = m_services.executor;
  executor->postBackground([executor, snapshot, key, guard, generation] {
    auto sorted = std::make_shared<SpaceRows>(snapshot->sorted(key));
    // The guard is only read on the main thread.
    executor->postMain(nullptr, [guard, generation, sorted] {
      // Rows replaced, extended or sorted since the start void this result. Of two sorts begun on
      // the same rows, the first to return raises the number and the other is dropped.
      if (!guard || guard->m_rowsGeneration != generation) return;
      guard->m_rows = sorted;
      ++guard->m_rowsGeneration;
      guard->clearSelection();
      if (guard->m_view) guard->m_view->reloadList();
    });
  });
}

// ---- History ----------------------------------------------------------------------

void PrivateSpaceViewModel::enterFolderWithFileInfo(const FileAttributeInfo &folder) {
  clearSelection();
  if (!folder.fullName) return;
  // A new entry starts at page 0, so the load counts as a re-read and its reply replaces the old
  // rows. Entering the path already shown adds no entry and reads that folder again.
  m_history.enter(*folder.fullName);
  // The rows shown so far stay until the folder's reply replaces them.
  loadPage(page());
}

void PrivateSpaceViewModel::goBack() {
  m_history.back();
  // The rows must be emptied before page 0 is asked for. If the entry was left at page 2,
  // onListReply sees 0 differ from 2 and appends, then sets the page to 0; rows of the folder just
  // left would stay in front. This runs even when there was no step to take.
  emptyRows();
  loadPage(0);
}

void PrivateSpaceViewModel::goForward() {
  m_history.forward();
  emptyRows();
  loadPage(0);
}

void PrivateSpaceViewModel::restartAtRoot() {
  // With entries A, B, C the index goes to 0, enter cuts B and C, finds A already last and appends
  // nothing.
  m_history.setIndex(0);
  // Entering the first entry's own path drops every entry after it.
  m_history.enter(m_history.current().path);
  emptyRows();
  reloadPathArrayView();
  reloadToolBar();
  reloadBackForwardButtons();
  loadPage(0);
}

void PrivateSpaceViewModel::jumpToPathIndex(int index) {
  // A negative or too large index ends at the first entry, through the repair in current(). Unlike
  // enter, a jump keeps the entries after the target, so forward can still reach them.
  m_history.setIndex(index);
  emptyRows();
  reloadPathArrayView();
  reloadToolBar();
  loadPage(0);
}

// ---- Screen hooks -----------------------------------------------------------------

void PrivateSpaceViewModel::reloadPathArrayView() {
  // Called for its repair alone: paths() and index() are const and would report an empty history
  // or a stale index as it stands.
  m_history.current();
  if (m_view) m_view->setPathBar(m_history.paths(), m_history.index());
}

void PrivateSpaceViewModel::reloadBackForwardButtons() {
  // The repair matters here as well, since backEnabled only tests for an index other than 0 and
  // would count one past the end.
  m_history.current();
  if (m_view) m_view->setBackForward(m_history.backEnabled(), m_history.forwardEnabled());
}

void PrivateSpaceViewModel::reloadToolBar() {
  printLog(QStringLiteral("reloadToolBar()"));
  showToolbar(toolbarFor(SpaceKind::Private, SpaceAccess::ReadWrite, !selectedRows().isEmpty()));
}

void PrivateSpaceViewModel::showToolbar(const ToolbarSpec &spec) {
  if (m_view) m_view->setToolbar(spec);
}

void PrivateSpaceViewModel::reloadHeaderCheckBox() {
  printLog(QStringLiteral("reloadHeaderCheckBox()"));
  // The test for an empty list is needed because 0 selected of 0 rows would otherwise check the
  // box.
  const bool all = !m_rows->isEmpty() && selectedRows().size() >= m_rows->count();
  if (m_view) m_view->setHeaderChecked(all);
}

// ---- Cells ------------------------------------------------------------------------

QString PrivateSpaceViewModel::sizeText(int row) const {
  if (m_rows->isFolderLike(row)) return QStringLiteral("--");
  return FileUtils::getFileSizeFormat(m_rows->at(row).length).value_or(QString());
}

QString PrivateSpaceViewModel::nameToolTip(int row) const {
  return m_rows->fileName(row);
}

QString PrivateSpaceViewModel::timeText(int row) const {
  return DateText::of(m_rows->at(row).time);
}

QString PrivateSpaceViewModel::iconName(int row) const {
  return FileUtils::getFileIcon(m_rows->fileType(row), m_rows->fileName(row));
}

QStringList PrivateSpaceViewModel::columnTitles() const {
  return {QStringLiteral("名称"), QStringLiteral("大小"), QStringLiteral("修改时间"), QString()};
}

// ---- Selection --------------------------------------------------------------------

void PrivateSpaceViewModel::reloadSelectedStatus(const QList<int> &viewSelectedRows) {
  printLog(QStringLiteral("reloadSelectedStatus()"));
  // The list's selection replaces the old one as a whole. Repeated numbers collapse in the set,
  // and the view gets back the filtered, ascending result.
  m_selected.clear();
  for (int row : viewSelectedRows) {
    if (row >= 0 && row < m_rows->count()) m_selected.insert(row);
  }
  if (m_view) m_view->showSelection(selectedRows(), isCanEditName());
}

void PrivateSpaceViewModel::selectAll() {
  m_selected.clear();
  // Rows come in ascending order, so the end of the set is the right hint for each insert and
  // spares a search.
  for (int row = 0; row < m_rows->count(); ++row) m_selected.insert(m_selected.end(), row);
  if (m_view) m_view->showSelection(selectedRows(), isCanEditName());
}

void PrivateSpaceViewModel::clearSelection() {
  m_selected.clear();
  if (m_view) m_view->showSelection({}, isCanEditName());
}

void PrivateSpaceViewModel::selectRow(int row) {
  // The insert stands before the test of m_view, so the selection changes without a view as well.
  // An already selected row causes no new message, yet the tool bar is rebuilt in every case.
  if (row >= 0 && row < m_rows->count() && m_selected.insert(row).second && m_view)
    m_view->showSelection(selectedRows(), isCanEditName());
  reloadToolBar();
}

// Hands out records instead of row numbers, so a command that finishes later does not depend on
// the rows staying as they are.
FileRecords PrivateSpaceViewModel::selectedFiles() const {
  FileRecords files;
  for (int row : selectedRows()) files.append(m_rows->fileInfo(row));
  return files;
}

// Open, rename and attributes act on one file through this: with rows 3 and 7 selected, they take
// row 3.
std::optional<int> PrivateSpaceViewModel::firstSelectedRow() const {
  const QList<int> rows = selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return rows.first();
}

// ---- Menus ------------------------------------------------------------------------

MenuSpec PrivateSpaceViewModel::getContextMenu() {
  return contextMenuOf(SpaceKind::Private);
}

MenuSpec PrivateSpaceViewModel::contextMenuOf(SpaceKind kind) {
  const QList<int> rows = selectedRows();
  MenuSpec menu = contextMenuFor(kind, SpaceAccess::ReadWrite, selectionCountOf(rows.size()));
  if (rows.isEmpty()) return menu;
  // Without a session service the item is removed, just as when the feature is absent.
  if (m_services.session && m_services.session->hasFastFolders())
    removeFastFileWithContextMenu(menu);
  else
    menu.remove(SpaceAction::FastFolder);
  if (std::any_of(rows.cbegin(), rows.cend(), [this](int row) { return m_rows->isStarred(row); }))
    replaceStarWithContextMenu(menu);
  // Comes after the removals above, because they change which items stand next to a separator.
  menu.tidySeparators();
  // Building the menu thus has an effect on the view: it must be asked for when the menu is about
  // to show, not just to inspect it.
  lockSelectedNames();
  return menu;
}

void PrivateSpaceViewModel::removeFastFileWithContextMenu(MenuSpec &menu) const {
  const QList<int> rows = selectedRows();
  // One selected row of another type is enough to remove the item: two folders and a file lose it,
  // two folders keep it.
  if (std::any_of(rows.cbegin(), rows.cend(),
                  [this](int row) { return m_rows->fileType(row) != kFolderType; }))
    menu.remove(SpaceAction::FastFolder);
}

void PrivateSpaceViewModel::replaceStarWithContextMenu(MenuSpec &menu) {
  menu.replace(SpaceAction::Star, SpaceAction::Unstar);
}

void PrivateSpaceViewModel::lockSelectedNames() {
  const QList<int> rows = selectedRows();
  if (rows.isEmpty() || !m_view) return;
  for (int row : rows) m_view->setNameEditable(row, false);
  // A right click must not start editing the name under the menu; the lock
  // ends after a while, for the rows that are still the same and selected.
  QPointer<PrivateSpaceViewModel> guard(this);
  m_services.scheduler->after(kNameLockMs, this, [guard, rows, generation = m_rowsGeneration] {
    // After a change of the rows the captured numbers may name other files, so the callback leaves
    // them alone.
    if (!guard || !guard->m_view || guard->m_rowsGeneration != generation) return;
    for (int row : rows) {
      // Asks isCanEditName again at this moment, so a space that forbids editing keeps its names
      // locked.
      if (guard->m_selected.count(row)) guard->m_view->setNameEditable(row, guard->isCanEditName());
    }
  });
}

// ---- Actions ----------------------------------------------------------------------

bool PrivateSpaceViewModel::perform(SpaceAction action) {
  // Coming first, a space's own handler can also take over an action that the table lists.
  if (performOwnAction(action)) return true;
  using Handler = void (PrivateSpaceViewModel::*)();
  struct Entry {
    SpaceAction action;
    Handler handler;
  };
  // Member pointers dispatch through the virtual table, so a space's own
  // version of a command runs.
  static const Entry kDispatch[] = {
      {SpaceAction::Refresh, &PrivateSpaceViewModel::contextMenuRefresh},
      {SpaceAction::Open, &PrivateSpaceViewModel::contextMenuOpenFile},
      {SpaceAction::Download, &PrivateSpaceViewModel::downloadFile},
      {SpaceAction::Delete, &PrivateSpaceViewModel::deleteFile},
      {SpaceAction::Rename, &PrivateSpaceViewModel::contextMenuRenameFile},
      {SpaceAction::Move, &PrivateSpaceViewModel::moveFile},
      {SpaceAction::Copy, &PrivateSpaceViewModel::copyFile},
      {SpaceAction::Attributes, &PrivateSpaceViewModel::contextMenuShowAttribute},
      {SpaceAction::Share, &PrivateSpaceViewModel::contextMenuShowShareView},
      {SpaceAction::Star, &PrivateSpaceViewModel::contextMenuStarFile},
      {SpaceAction::Unstar, &PrivateSpaceViewModel::contextMenuStarFile},
      {SpaceAction::FastFolder, &PrivateSpaceViewModel::contextMenuFastFolderFile},
      {SpaceAction::NewFolder, &PrivateSpaceViewModel::newFolder},
      {SpaceAction::Upload, &PrivateSpaceViewModel::uploadFile},
  };
  // Star and Unstar share one handler, which reads the direction from the selected rows. True
  // means that a handler ran, not that it found something to act on.
  for (const Entry &entry : kDispatch) {
    if (entry.action == action) {
      (this->*entry.handler)();
      return true;
    }
  }
  return false;
}

bool PrivateSpaceViewModel::performTag(int tag) {
  const std::optional<SpaceAction> action = actionForTag(tag);
  // A tag without an action gives false and runs nothing.
  return action && perform(*action);
}

void PrivateSpaceViewModel::contextMenuRefresh() {
  clearSelection();
  reloadCurrentPage();
}

void PrivateSpaceViewModel::contextMenuOpenFile() {
  const std::optional<int> row = firstSelectedRow();
  if (!row) return;
  const FileAttributeInfoPtr file = m_rows->fileInfo(*row);
  if (m_rows->isFolderLike(*row))
    enterFolderWithFileInfo(*file);
  else
    openFileWithFileInfo(file);
}

void PrivateSpaceViewModel::contextMenuRenameFile() {
  const std::optional<int> row = firstSelectedRow();
  if (row && m_services.commands) m_services.commands->showRenameDialog(m_rows->fileInfo(*row));
}

void PrivateSpaceViewModel::contextMenuShowAttribute() {
  const std::optional<int> row = firstSelectedRow();
  if (row && m_services.commands) m_services.commands->showAttributes(m_rows->fileInfo(*row));
}

void PrivateSpaceViewModel::contextMenuShowShareView() {
  const FileRecords files = selectedFiles();
  // Checked before local mode, so an empty selection gets its own message there too.
  if (files.isEmpty()) {
    if (m_view) m_view->showToast(QStringLiteral("未选择分享的文件"));
    return;
  }
  if (m_services.session && m_services.session->isLocalMode()) {
    // An OK-only sheet; nothing follows when it closes.
    if (m_services.dialogs) {
      m_services.dialogs->confirm(m_view ? m_view->anchor() : nullptr,
                                  {QStringLiteral("功能不可用"),
                                   QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。"), false},
                                  [](int) {});
    }
    return;
  }
  if (m_services.commands) m_services.commands->showShareWindow(files);
}

void PrivateSpaceViewModel::contextMenuStarFile() {
  QStringList starred;
  QStringList unstarred;
  // With row 1 starred and rows 2 and 3 not, only row 1 is sent, as a removal; rows 2 and 3 stay
  // unmarked.
  for (int row : selectedRows()) (m_rows->isStarred(row) ? starred : unstarred).append(m_rows->fullName(row));
  // Nothing selected: nothing to mark (the device would get an empty list).
  if (!m_services.files || (starred.isEmpty() && unstarred.isEmpty())) return;
  // A mixed selection only unmarks: the favourites go first.
  const bool remove = !starred.isEmpty();
  if (m_view) m_view->showSpinner();
  QPointer<PrivateSpaceViewModel> guard(this);
  m_services.files->operateStar(
      remove ? QStringLiteral("remove") : QStringLiteral("add"), remove ? starred : unstarred,
      [guard, remove](bool ok, const QString &text) {
        if (!guard) return;
        if (guard->m_view) guard->m_view->hideSpinner();
        if (!ok) {
          if (guard->m_view) guard->m_view->showToast(text);
          return;
        }
        if (guard->m_view)
          guard->m_view->showToast(remove ? QStringLiteral("取消收藏成功") : QStringLiteral("收藏成功"));
        // Has to be explicit: the re-read usually brings the same paths, for which putRows keeps
        // the selection. After a failure the selection stays, so the command can be repeated.
        guard->clearSelection();
        guard->reloadCurrentPage();
      });
}

void PrivateSpaceViewModel::contextMenuFastFolderFile() {
  const QList<int> rows = selectedRows();
  if (!m_services.files || rows.isEmpty()) return;
  // Rows answer in any order. The first add answer decides the one toast; the
  // spinner goes when every row has answered, whatever its outcome.
  struct Round {
    int pending = 0;
    bool firstAnswer = true;
  };
  auto round = std::make_shared<Round>();
  // The full count is set before the first request, so a row answered at once cannot bring it to 0
  // while others are still to be sent.
  round->pending = static_cast<int>(rows.size());
  if (m_view) m_view->showSpinner();
  QPointer<PrivateSpaceViewModel> guard(this);
  auto rowDone = [guard, round] {
    if (--round->pending == 0 && guard && guard->m_view) guard->m_view->hideSpinner();
  };
  // Each row takes two requests in turn: fileDetail gives the id that addFastFolder needs. Every
  // path a row can take while the model lives ends in one rowDone, or the spinner would stay.
  for (int row : rows) {
    m_services.files->fileDetail(
        m_rows->fullName(row), [guard, round, rowDone](std::optional<QJsonValue> data, const QString &text) {
          if (!guard) return;
          // A failed lookup shows its own message and leaves firstAnswer untouched, so the first
          // add answer of another row is still told.
          if (!data) {
            if (guard->m_view) guard->m_view->showToast(text);
            rowDone();
            return;
          }
          const QJsonArray entries = data->toArray();
          // Only an array of exactly one object with an "id" is used; another shape ends the row
          // without a message.
          if (!data->isArray() || entries.size() != 1 ||
              !entries.first().toObject().contains(QStringLiteral("id"))) {
            rowDone();
            return;
          }
          const qint64 fid = entries.first().toObject().value(QStringLiteral("id")).toInteger();
          guard->m_services.files->addFastFolder(
              fid, [guard, round, rowDone](bool ok, const QString &addText) {
                if (guard && round->firstAnswer && guard->m_view)
                  guard->m_view->showToast(ok ? QStringLiteral("添加成功") : addText);
                round->firstAnswer = false;
                rowDone();
              });
        });
  }
}

// ---- File commands ----------------------------------------------------------------

void PrivateSpaceViewModel::openFileWithFileInfo(const FileAttributeInfoPtr &file) {
  if (m_services.commands) m_services.commands->openFile(file);
}

void PrivateSpaceViewModel::downloadFile() {
  // The selection is passed on as it is, an empty list included; delete, move and copy do the
  // same.
  if (m_services.commands) m_services.commands->downloadFiles(selectedFiles());
}

void PrivateSpaceViewModel::uploadFile() {
  // The target is the folder shown, even when a folder in it is selected. Nothing is re-read here:
  // the new rows come through folderChanged once the change is announced.
  if (m_services.commands) m_services.commands->uploadFiles(currentPath());
}

void PrivateSpaceViewModel::newFolder() {
  if (m_services.commands) m_services.commands->newFolder(currentPath());
}

void PrivateSpaceViewModel::deleteFile() {
  if (m_services.commands) m_services.commands->deleteFiles(selectedFiles());
}

void PrivateSpaceViewModel::moveFile() {
  if (m_services.commands) m_services.commands->moveFiles(selectedFiles());
}

void PrivateSpaceViewModel::copyFile() {
  if (m_services.commands) m_services.commands->copyFiles(selectedFiles());
}
