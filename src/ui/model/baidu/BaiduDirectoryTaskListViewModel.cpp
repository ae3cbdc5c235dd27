/*
 * Builds the text, button and progress of Baidu task cells and keeps three tabs of device tasks
 * current. A timer tick, a tab switch and each reply to a task action all end in the same fetch,
 * which asks for two kind/status pairs one after the other and swaps the tab's rows in one step.
 * Per-tab flags keep fetches of one tab from overlapping and fold requests made meanwhile into a
 * single rerun. Button presses are turned into action numbers from the cell's tag and the task's
 * status, and callbacks hold a guarded pointer because replies can outlive the model.
 */
#include "ui/model/baidu/BaiduDirectoryTaskListViewModel.h"

#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "utils/FileUtils.h"

#include <QPointer>

namespace {

struct Pair {
  qint64 kind;
  qint64 status;
};

// Indexed by Tab, so the order must match the enum. Within a tab the first pair is requested first
// and its rows stand above the second's: the last tab lists kind 2 before kind 1.
constexpr std::array<std::array<Pair, 2>, 3> kPairs{{
    {{{2, 1}, {2, 3}}},
    {{{1, 1}, {1, 3}}},
    {{{2, 2}, {1, 2}}},
}};

QString tally(const BaiduTaskInfo &t) {
  return QStringLiteral(" (%1/%2)").arg(t.count.value_or(0)).arg(t.total.value_or(0));
}

// The folder part of a path ("/a/b" gives "/a").
QString parentOf(const QString &path) {
  // Trailing slashes go first, or "/a/b/" would give "/a/b" instead of "/a". A lone "/" survives
  // the loop and stays "/"; a name without a slash has no parent and gives an empty string.
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QString();
  return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

}  // namespace

namespace BaiduTaskCells {

BaiduTaskCellLook finishedLook(const BaiduTaskInfo &t) {
  BaiduTaskCellLook l;
  l.showButton = false;
  l.showBar = false;
  // A missing status becomes -1, which matches no branch, so the cell's text stays unset.
  const qint64 status = t.status.value_or(-1);
  if (status == 5) l.state = QStringLiteral("大小") + FileUtils::getMemoySpaceFormat(t.size.value_or(0));
  if (status == 6) l.state = t.type == 1 ? QStringLiteral("上传任务失败") : QStringLiteral("推送任务失败");
  if (status == 7) l.state = QStringLiteral("已移除");
  return l;
}

BaiduTaskCellLook runningLook(const BaiduTaskInfo &t, double progress, const QString &destination,
                              const QString &transferSuffix) {
  BaiduTaskCellLook l;
  const bool upload = t.type == 1;
  // Holds the bar in range when the length runs past the size: 300 of 200 gives 1.5 and is shown
  // as 1.
  l.progress = std::clamp(progress, 0.0, 1.0);
  switch (t.status.value_or(-1)) {
    case 4:
      l.state = QStringLiteral("已暂停");
      l.buttonImage = QStringLiteral("icon_tool_play");
      l.tag = kResumeTag;
      break;
    case 5:
      l.state = (upload ? QStringLiteral("上传到：") : QStringLiteral("推送到：")) + destination;
      l.tag = kResumeTag;
      break;
    case 6:
      l.state = upload ? QStringLiteral("上传任务失败") : QStringLiteral("推送任务失败");
      l.buttonImage = QStringLiteral("icon_retrytask");
      l.tag = kRetryTag;
      break;
    case 7:
      l.state = QStringLiteral("已移除");
      l.tag = kResumeTag;
      break;
    // Also taken by a missing status and by 0 and 1, whose text look() then replaces while keeping
    // this pause button.
    default:
      l.state = (upload ? QStringLiteral("正在上传 ") : QStringLiteral("正在推送 ")) +
                FileUtils::getMemoySpaceFormat(t.speed.value_or(0)) + QStringLiteral("/s") + transferSuffix;
      l.buttonImage = QStringLiteral("icon_pause");
      l.tag = kPauseTag;
      break;
  }
  return l;
}

BaiduTaskCellLook look(const BaiduTaskInfo &t, bool running) {
  const bool folder = t.ftype == 1;
  const QString name = t.name.value_or(QString());
  const QString icon = folder ? QStringLiteral("list_icon_folder") : FileUtils::getFileIcon(name, name);
  if (!running) {
    BaiduTaskCellLook l = finishedLook(t);
    l.icon = icon;
    l.progress = 1;
    return l;
  }
  const qint64 size = t.size.value_or(0);
  // An unknown or zero size gives 0 rather than a division by zero; 50 of 200 gives 0.25.
  const double progress = size > 0 ? double(t.length.value_or(0)) / double(size) : 0.0;
  const QString dir = t.to_dir.value_or(QString());
  // A folder task shows the parent of its target directory, so "/a/b" reads "/a", and adds its
  // count and total after the speed.
  BaiduTaskCellLook l = runningLook(t, progress, folder ? parentOf(dir) : dir, folder ? tally(t) : QString());
  l.icon = icon;
  const qint64 status = t.status.value_or(-1);
  if (status == 0 || status == 1) {
    // Queued or waiting: the pause button with the state's own text.
    l.state = (status == 0 ? QStringLiteral("正在排队...  ") : QStringLiteral("正在等待...  ")) +
              (folder ? tally(t).mid(1) : QString());
  }
  return l;
}

std::optional<qint64> operation(const BaiduTaskInfo &task, int tag) {
  // Every tag but the resume one maps to 1. The resume tag is also the default of cells with
  // nothing to resume, so the status decides there.
  if (tag != kResumeTag) return 1;
  if (task.status == 4) return 2;
  return std::nullopt;
}

}  // namespace BaiduTaskCells

const QStringList BaiduDirectoryTaskListViewModel::kTabTitles{
    QStringLiteral("上传到个人云"), QStringLiteral("推送到百度"), QStringLiteral("已完成")};

void BaiduPolling::start() {
  m_tick();
  // Cancels the timer of an earlier start(), so starting twice still leaves one chain of ticks.
  stop();
  schedule();
}

void BaiduPolling::stop() {
  if (m_timer && m_scheduler) m_scheduler->cancel(m_timer);
  m_timer = 0;
}

void BaiduPolling::schedule() {
  if (!m_scheduler) return;
  m_timer = m_scheduler->after(m_ms, m_context, [this] {
    // The timer has fired, so its id is dropped before the tick; the next one is armed only after
    // the tick returns.
    m_timer = 0;
    m_tick();
    schedule();
  });
}

BaiduDirectoryTaskListViewModel::BaiduDirectoryTaskListViewModel(BaiduTaskListServices services,
                                                                 QObject *parent)
    : QObject(parent),
      m_services(services),
      m_poll(services.scheduler, kRefreshMs, this, [this] { doFetcherBaiduTaskList(); }) {}

// m_poll is the last member declared and so the first destroyed: its timer is cancelled while the
// rows and flags its tick uses still exist.
BaiduDirectoryTaskListViewModel::~BaiduDirectoryTaskListViewModel() = default;

void BaiduDirectoryTaskListViewModel::appear() {
  m_poll.start();
}

void BaiduDirectoryTaskListViewModel::stop() {
  m_poll.stop();
}

void BaiduDirectoryTaskListViewModel::chooseTab(int index) {
  // The index becomes a Tab that subscripts three-element arrays, so anything outside 0..2 must
  // stop here.
  if (index < 0 || index > 2) return;
  m_tab = static_cast<Tab>(index);
  emit rowsChanged();
  doFetcherBaiduTaskList();
}

void BaiduDirectoryTaskListViewModel::doFetcherBaiduTaskList() {
  fetch(m_tab);
}

void BaiduDirectoryTaskListViewModel::fetch(Tab tab) {
  const size_t i = static_cast<size_t>(tab);
  if (!m_services.requests) return;
  // However many requests arrive during a fetch, they set one flag and cause one rerun.
  if (m_inFlight[i]) {
    m_again[i] = true;
    return;
  }
  m_inFlight[i] = true;
  const auto pairs = kPairs[i];
  QPointer<BaiduDirectoryTaskListViewModel> guard(this);
  baidu::IBaiduRequests *requests = m_services.requests;
  const auto finish = [guard, tab, i](std::optional<QList<BaiduTaskInfo>> rows) {
    if (!guard) return;
    // Cleared before the rerun below; otherwise that fetch would see itself in flight and only set
    // the flag again. No rows means failure, and the tab keeps its old ones.
    guard->m_inFlight[i] = false;
    if (rows) {
      guard->m_rows[i] = std::move(*rows);
      if (guard->m_tab == tab) emit guard->rowsChanged();
    }
    if (std::exchange(guard->m_again[i], false)) guard->fetch(tab);
  };
  requests->deviceTasks(
      pairs[0].kind, pairs[0].status, [guard, requests, pairs, finish](const baidu::BaiduResult &first) {
        if (!guard) return;
        QList<BaiduTaskInfo> rows;
        if (first.ok()) rows = parseBaiduDeviceTasks(first.data->toArray(), pairs[0].kind);
        requests->deviceTasks(pairs[1].kind, pairs[1].status,
                              [rows, pairs, finish](const baidu::BaiduResult &second) mutable {
                                if (!second.ok()) {
                                  finish(std::nullopt);
                                  return;
                                }
                                rows += parseBaiduDeviceTasks(second.data->toArray(), pairs[1].kind);
                                // The cap covers both answers together, so the second pair's rows
                                // are cut first.
                                if (rows.size() > kMaxTaskEntries) rows.resize(kMaxTaskEntries);
                                finish(std::move(rows));
                              });
      });
}

void BaiduDirectoryTaskListViewModel::manage(const BaiduTaskInfo &task, qint64 action) {
  if (!m_services.requests || !task.id) return;
  QPointer<BaiduDirectoryTaskListViewModel> guard(this);
  m_services.requests->manageDeviceTask(task.type.value_or(0), *task.id, action,
                                        [guard](const baidu::BaiduResult &) {
                                          if (guard) guard->doFetcherBaiduTaskList();
                                        });
}

void BaiduDirectoryTaskListViewModel::deleteRow(int row, QObject *anchor) {
  if (row < 0 || row >= rows().size() || !m_services.dialogs) return;
  // Copied, because a poll can replace the rows while the question is open and the index could
  // then name another task.
  const BaiduTaskInfo task = rows().at(row);
  QPointer<BaiduDirectoryTaskListViewModel> guard(this);
  m_services.dialogs->confirm(anchor, {QStringLiteral("提示"), QStringLiteral("确定删除该任务?")},
                              [guard, task](int code) {
                                if (guard && code == IDialogs::kOk) guard->manage(task, 7);
                              });
}

void BaiduDirectoryTaskListViewModel::operateRow(int row, int tag) {
  if (!isRunningType() || row < 0 || row >= rows().size()) return;
  const BaiduTaskInfo task = rows().at(row);
  if (const std::optional<qint64> action = BaiduTaskCells::operation(task, tag)) manage(task, *action);
}
