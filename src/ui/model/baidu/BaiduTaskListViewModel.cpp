/*
 * Keeps the rows of two task segments fresh by polling and sends pause, resume and delete for a
 * row. The poll, a segment change and a finished operation all call doFetcherBaiduTaskList();
 * fetch() starts a chain of queries, step() gathers their rows link by link, and finish() stores
 * them and tells the view.
 */
#include "ui/model/baidu/BaiduTaskListViewModel.h"

#include "common/UserInfo.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Scheduler.h"
#include "ui/model/session/SessionPorts.h"

#include <QJsonObject>
#include <QPointer>

namespace {

struct Query {
  qint64 kind;
  qint64 status;
};

// Indexed by segment, each entry being a kind and a status. The order of the queries is the order
// of the rows.
const QList<Query> kChains[2] = {{{2, 1}, {2, 3}, {1, 1}, {1, 3}}, {{2, 2}, {1, 2}}};

}  // namespace

const QStringList BaiduTaskListViewModel::kSegmentTitles{QStringLiteral("进行中"), QStringLiteral("已完成")};

BaiduTaskListViewModel::BaiduTaskListViewModel(BaiduTaskListServices services, ISessionFacts *facts,
                                               QObject *parent)
    : QObject(parent),
      m_services(services),
      m_facts(facts),
      m_poll(services.scheduler, kRefreshMs, this, [this] { doFetcherBaiduTaskList(); }) {}

BaiduTaskListViewModel::~BaiduTaskListViewModel() = default;

void BaiduTaskListViewModel::appear() {
  m_poll.start();
}

void BaiduTaskListViewModel::stop() {
  m_poll.stop();
}

void BaiduTaskListViewModel::chooseSegment(int index) {
  m_running = index == 0;
  // Emitted before the fetch, so the view can switch to the chosen segment without waiting for an
  // answer.
  emit rowsChanged();
  doFetcherBaiduTaskList();
}

void BaiduTaskListViewModel::doFetcherBaiduTaskList() {
  fetch(m_running ? 0 : 1);
}

void BaiduTaskListViewModel::fetch(int segment) {
  if (!m_services.requests) return;
  // One chain per segment runs at a time. However many calls arrive meanwhile, they leave a single
  // flag and cause one further fetch.
  if (m_inFlight[segment]) {
    m_again[segment] = true;
    return;
  }
  m_inFlight[segment] = true;
  step(segment, 0, {});
}

void BaiduTaskListViewModel::step(int segment, int link, QList<BaiduTaskInfo> rows) {
  const QList<Query> &chain = kChains[segment];
  const Query query = chain.at(link);
  QPointer<BaiduTaskListViewModel> guard(this);
  m_services.requests->cloudTasks(
      query.kind, query.status,
      [guard, segment, link, last = link + 1 == chain.size(), query,
       rows](const baidu::BaiduResult &r) mutable {
        if (!guard) return;
        // A failed query before the last adds no rows and the chain goes on. The last one decides:
        // if it fails, finish() gets nothing and the earlier rows stay.
        if (r.ok()) {
          rows += parseBaiduCloudTasks(r.object().value(QLatin1String("list")).toArray(), query.kind);
          if (rows.size() > kMaxTaskEntries) rows.resize(kMaxTaskEntries);
        }
        if (!last) {
          guard->step(segment, link + 1, std::move(rows));
          return;
        }
        guard->finish(segment, r.ok() ? std::optional(std::move(rows)) : std::nullopt);
      });
}

void BaiduTaskListViewModel::finish(int segment, std::optional<QList<BaiduTaskInfo>> rows) {
  // Cleared before the repeated fetch below, which would otherwise only set m_again and never
  // start.
  m_inFlight[segment] = false;
  if (rows) {
    m_rows[segment] = std::move(*rows);
    if ((segment == 0) == m_running) emit rowsChanged();
  }
  if (std::exchange(m_again[segment], false)) fetch(segment);
}

void BaiduTaskListViewModel::operate(const BaiduTaskInfo &task, qint64 action) {
  if (!m_services.requests || !task.task_id) return;
  const auto user = m_facts ? m_facts->user() : std::nullopt;
  const QString deviceId = user ? user->baidu_device_id().value_or(QString()) : QString();
  QPointer<BaiduTaskListViewModel> guard(this);
  // The list is fetched again whatever the answer, so the rows show the state the server reports.
  m_services.requests->operateCloudTask(*task.task_id, deviceId, action, [guard](const baidu::BaiduResult &) {
    if (guard) guard->doFetcherBaiduTaskList();
  });
}

void BaiduTaskListViewModel::operateRow(int row, bool pause) {
  if (!m_running || row < 0 || row >= rows().size()) return;
  const BaiduTaskInfo task = rows().at(row);
  // A missing status becomes -1, which matches neither branch, so nothing is sent.
  const qint64 status = task.status.value_or(-1);
  if (pause && (status == 1 || status == 3))
    operate(task, 1);
  else if (!pause && status == 4)
    operate(task, 2);
}

void BaiduTaskListViewModel::deleteRow(int row, QObject *anchor) {
  if (row < 0 || row >= rows().size() || !m_services.dialogs) return;
  // Copied, as a poll may replace the rows while the sheet is open and the index could then mean
  // another task.
  const BaiduTaskInfo task = rows().at(row);
  QPointer<BaiduTaskListViewModel> guard(this);
  m_services.dialogs->confirm(anchor, {QStringLiteral("提示"), QStringLiteral("确定删除该任务?")},
                              [guard, task](int code) {
                                if (guard && code == IDialogs::kOk) guard->operate(task, 3);
                              });
}
