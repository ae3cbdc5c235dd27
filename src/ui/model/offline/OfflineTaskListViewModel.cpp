/*
 * Collects download tasks from two back ends into one list per segment, shows the chosen segment
 * through a list model and sends the row buttons' commands back. Timer ticks, segment changes and
 * successful commands start a chain of callbacks that fills a shared list and ends in finish(),
 * which stores it and updates the model. m_started numbers the chains and m_shown remembers the
 * last one accepted per segment, so late results can be told apart. Callbacks hold the view model
 * through a QPointer, because it may be gone when a reply comes.
 */
#include "ui/model/offline/OfflineTaskListViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"

using OfflineTaskRules::Command;
using OfflineTaskRules::Segment;

namespace {

int indexOf(Segment segment) {
  return segment == Segment::Running ? 0 : 1;
}

// Decides whether setRows copies and announces a row. A record differing only in a field not
// compared here leaves the model's old row in place, so a field that becomes visible or is used by
// a command must be added.
bool sameShown(const Aria2DownloadItem &a, const Aria2DownloadItem &b) {
  return a.source == b.source && a.gid == b.gid && a.title == b.title && a.status == b.status &&
         a.type == b.type && a.totalLength == b.totalLength && a.completedLength == b.completedLength &&
         a.downloadSpeed == b.downloadSpeed;
}

}  // namespace

// ---- OfflineTaskListModel -----------------------------------------------------

int OfflineTaskListModel::rowCount(const QModelIndex &parent) const {
  // The list is flat: rows exist under the invalid root index, and a row has no children.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant OfflineTaskListModel::data(const QModelIndex &index, int role) const {
  // Guards the m_rows.at() below, which requires an index within the list.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    return OfflineTaskRules::displayTitle(m_rows.at(index.row()).title);
  return {};
}

// The row must be in range; unlike data(), nothing is checked here.
OfflineTaskRules::RowLook OfflineTaskListModel::look(int row) const {
  return OfflineTaskRules::rowLook(m_rows.at(row), m_segment);
}

void OfflineTaskListModel::resetRows(const QList<Aria2DownloadItem> &rows, Segment segment) {
  beginResetModel();
  m_rows = rows;
  m_segment = segment;
  endResetModel();
}

void OfflineTaskListModel::setRows(const QList<Aria2DownloadItem> &rows, Segment segment) {
  // With old rows A, B, C and new rows A, B, C, D where B and C changed, common is 3, dataChanged
  // covers rows 1 to 2, and row 3 is then inserted.
  const qsizetype common = std::min(rows.size(), m_rows.size());
  bool sameOrder = segment == m_segment;
  // Both gid and source identify a task, since the two back ends number theirs independently.
  // Removing a task from the middle shifts the later ones, so A, B, C becoming A, C fails at row 1
  // and ends in a reset.
  for (qsizetype i = 0; sameOrder && i < common; ++i)
    sameOrder = rows.at(i).gid == m_rows.at(i).gid && rows.at(i).source == m_rows.at(i).source;
  // Past this point the segment equals m_segment, which is why it is not assigned again below.
  if (!sameOrder) return resetRows(rows, segment);

  // The changed rows of the common part, announced in one signal from the
  // first to the last: a view then repaints what it shows of them once,
  // where a signal per run made it work through every run.
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < common; ++i) {
    if (sameShown(rows.at(i), m_rows.at(i))) continue;
    m_rows[i] = rows.at(i);
    if (first < 0) first = i;
    last = i;
  }
  // Sent before the row count changes, while both indexes still lie inside the old and the new
  // list.
  if (first >= 0) emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)));
  if (m_rows.size() > rows.size()) {
    // Qt takes an inclusive range: going from 5 rows to 3 removes rows 3 to 4. The list may change
    // only between the begin and end calls.
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(m_rows.size() - 1));
    m_rows.resize(rows.size());
    endRemoveRows();
  } else if (rows.size() > m_rows.size()) {
    beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(rows.size() - 1));
    m_rows.append(rows.mid(m_rows.size()));
    endInsertRows();
  }
}

// ---- OfflineTaskListViewModel -----------------------------------------------------

const QStringList OfflineTaskListViewModel::kSegmentTitles{QStringLiteral("进行中"),
                                                           QStringLiteral("已完成")};

// The model is a child of this object, so QObject deletes it.
OfflineTaskListViewModel::OfflineTaskListViewModel(offline::OfflineServices services, QObject *parent)
    : QObject(parent), m_services(services), m_model(new OfflineTaskListModel(this)) {}

OfflineTaskListViewModel::~OfflineTaskListViewModel() {
  // The scheduled callback captures a plain this, so it must be cancelled before the object goes.
  stopTimer();
}

void OfflineTaskListViewModel::appear() {
  m_visible = true;
  doFetcherOfflineTaskList();
  // A second appear() would otherwise overwrite m_timer in schedule() and leave the earlier timer
  // running with no id to cancel it.
  stopTimer();
  schedule();
}

// Chains already under way are not cancelled; their results still reach finish().
void OfflineTaskListViewModel::close() {
  m_visible = false;
  stopTimer();
}

// Arms one tick, and the tick arms the next. The interval runs from the start of a fetch, not from
// its end, so a slow chain can overlap the next one; finish() sorts that out by number.
void OfflineTaskListViewModel::schedule() {
  if (!m_services.scheduler || !m_visible || m_detailOpen) return;
  m_timer = m_services.scheduler->after(kRefreshMs, this, [this] {
    // This id is spent; clearing it keeps stopTimer() from cancelling a tick that has already
    // fired.
    m_timer = 0;
    doFetcherOfflineTaskList();
    schedule();
  });
}

// Zero stands for no timer, so a repeated call does nothing.
void OfflineTaskListViewModel::stopTimer() {
  if (m_timer && m_services.scheduler) m_services.scheduler->cancel(m_timer);
  m_timer = 0;
}

// Any index other than 0 selects the finished segment. The model keeps its old rows and segment
// until the fetch ends, and the row buttons read the model's segment, so they still match what is
// shown.
void OfflineTaskListViewModel::chooseSegment(int index) {
  m_segment = index == 0 ? Segment::Running : Segment::Finished;
  doFetcherOfflineTaskList();
}

void OfflineTaskListViewModel::doFetcherOfflineTaskList() {
  if (!m_services.downloads) return;
  // Fixed for the whole chain, because m_segment may change before the replies come.
  const Segment segment = m_segment;
  // One counter serves both segments and starts at 1, above the initial 0 in m_shown, so the first
  // chain is accepted.
  const std::uint64_t id = ++m_started;
  auto rows = std::make_shared<QList<Aria2DownloadItem>>();
  QPointer<OfflineTaskListViewModel> self(this);
  m_services.downloads->listTorrents(
      [self, segment, id, rows](std::optional<QJsonValue> reply, const QString &) {
        if (!self) return;
        if (reply && reply->isArray()) {
          for (const QJsonValue &entry : reply->toArray())
            if (auto row = OfflineTaskRules::qbtRow(entry, segment)) rows->append(std::move(*row));
        }
        // A missing or non-array reply adds no rows and the chain goes on. The requests run one
        // after another because the order of the appends is the order of the rows.
        if (segment == Segment::Running) {
          self->runningAria2(id, rows);
          return;
        }
        self->m_services.downloads->listStopped(
            [self, id, rows](std::optional<QList<Aria2DownloadItem>> stopped, const QString &) {
              if (!self) return;
              if (stopped) rows->append(*stopped);
              self->finish(Segment::Finished, id, rows);
            });
      });
}

void OfflineTaskListViewModel::runningAria2(std::uint64_t id, Rows rows) {
  QPointer<OfflineTaskListViewModel> self(this);
  m_services.downloads->listWaiting(
      [self, id, rows](std::optional<QList<Aria2DownloadItem>> waiting, const QString &) {
        if (!self) return;
        if (waiting) rows->append(*waiting);
        self->m_services.downloads->listActive(
            [self, id, rows](std::optional<QList<Aria2DownloadItem>> active, const QString &) {
              if (!self) return;
              if (active) rows->append(*active);
              self->finish(Segment::Running, id, rows);
            });
      });
}

// If chains 4 and 5 of a segment overlap and 5 ends first, m_shown becomes 5 and chain 4 is then
// dropped, as 4 <= 5.
void OfflineTaskListViewModel::finish(Segment segment, std::uint64_t id, const Rows &rows) {
  const int i = indexOf(segment);
  // A newer chain of this segment is already shown.
  if (id <= m_shown[i]) return;
  m_shown[i] = id;
  // Empties the shared list, so this must stay the last step of a chain.
  m_contents[i] = std::move(*rows);
  // The result is kept for its segment, but the model and the signal wait for a chain of the
  // chosen one.
  if (segment != m_segment) return;
  m_model->setRows(m_contents[i], segment);
  emit rowsReloaded();
}

// A row number may be out of date after a refresh shortened the list, so it is checked first.
void OfflineTaskListViewModel::operateOfflineTask(int row, bool isPause) {
  if (row < 0 || row >= m_model->rowCount()) return;
  const Aria2DownloadItem item = m_model->item(row);
  run(OfflineTaskRules::operationCommand(item, m_model->segment(), isPause), item);
}

void OfflineTaskListViewModel::deleteOfflineTask(int row) {
  if (row < 0 || row >= m_model->rowCount()) return;
  // A copy, because refreshes go on while the question is open and the row number may name another
  // task by the time it is answered.
  const Aria2DownloadItem item = m_model->item(row);
  const Command command = OfflineTaskRules::deleteCommand(item, m_model->segment());
  if (command == Command::None || !m_services.dialogs) return;
  QPointer<OfflineTaskListViewModel> self(this);
  m_services.dialogs->confirm(m_anchor,
                              {QStringLiteral("提示"), OfflineTaskRules::deleteQuestion(item, command)},
                              [self, command, item](int code) {
                                if (self && code == IDialogs::kOk) self->run(command, item);
                              });
}

// The gid is the task's identity at its back end: the torrent hash for qBittorrent rows, the
// download's gid for aria2 rows.
void OfflineTaskListViewModel::run(Command command, const Aria2DownloadItem &item) {
  offline::IOfflineDownloads *d = m_services.downloads;
  if (!d || command == Command::None) return;
  QPointer<OfflineTaskListViewModel> self(this);
  offline::Done done = [self](bool ok, const QString &text) {
    if (self) self->done(ok, text);
  };
  switch (command) {
    case Command::QbtPause:
      return d->manageTorrent(QStringLiteral("pause"), item.gid, std::move(done));
    case Command::QbtResume:
      return d->manageTorrent(QStringLiteral("resume"), item.gid, std::move(done));
    case Command::QbtDeleteWithFiles:
      return d->manageTorrent(QStringLiteral("deleteShift"), item.gid, std::move(done));
    case Command::QbtDeleteKeepFiles:
      return d->manageTorrent(QStringLiteral("delete"), item.gid, std::move(done));
    case Command::Aria2Pause:
      return d->pauseAria2(item.gid, std::move(done));
    case Command::Aria2UnPause:
      return d->unpauseAria2(item.gid, std::move(done));
    case Command::Aria2Remove:
      return d->removeAria2(item.gid, std::move(done));
    case Command::Aria2DeleteResult:
      return d->deleteAria2Result(item.gid, std::move(done));
    case Command::None:
      return;
  }
}

// Success refetches the chosen segment without touching the timer. Failure leaves the rows as they
// are.
void OfflineTaskListViewModel::done(bool ok, const QString &text) {
  if (ok) {
    doFetcherOfflineTaskList();
    return;
  }
  if (m_services.toasts && m_anchor && !text.isEmpty()) m_services.toasts->makeToast(m_anchor, text);
}

// A refused row leaves the timer running. The record is returned by value, so later refreshes
// cannot change it under the caller.
std::optional<Aria2DownloadItem> OfflineTaskListViewModel::openDetail(int row) {
  if (row < 0 || row >= m_model->rowCount()) return std::nullopt;
  if (!OfflineTaskRules::rowLook(m_model->item(row), m_model->segment()).detailShown) return std::nullopt;
  m_detailOpen = true;
  stopTimer();
  return m_model->item(row);
}

// Without the first check, a stray call would restart the interval and push the next fetch back.
// No fetch starts at once; the next comes after a full interval, and only if the window is still
// visible.
void OfflineTaskListViewModel::detailClosed() {
  if (!m_detailOpen) return;
  m_detailOpen = false;
  stopTimer();
  schedule();
}
