#pragma once
// BaiduTaskListViewModel: the cloud-side Baidu task list, the tasks the
// netdisk open API reports, in two segments: running ("进行中": kind 2
// status 1 and 3, then kind 1 status 1 and 3) and finished ("已完成": kind 2
// then kind 1, status 2). A fetch runs the segment's queries as one chain; a
// query that fails adds nothing, a failed last query stores nothing. One
// chain per segment is in flight; a request meanwhile runs once after it.
// While shown it polls every 1 s (IScheduler) until stopped.
//
// Pause (action 1) only for status 1 or 3, resume (2) only for status 4,
// retry sends nothing; delete (3) after "确定删除该任务?". Each carries the
// task's task_id and the record's Baidu device id; a fetch follows.
//
// Threading: GUI thread.

#include "ui/model/baidu/BaiduDirectoryTaskListViewModel.h"

class ISessionFacts;

class BaiduTaskListViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 1000;
  static const QStringList kSegmentTitles;

  BaiduTaskListViewModel(BaiduTaskListServices services, ISessionFacts *facts, QObject *parent = nullptr);
  ~BaiduTaskListViewModel() override;

  void appear();
  void stop();
  void chooseSegment(int index);
  void doFetcherBaiduTaskList();

  bool isRunningType() const { return m_running; }
  const QList<BaiduTaskInfo> &rows() const { return m_rows[m_running ? 0 : 1]; }
  bool isPolling() const { return m_poll.isRunning(); }

  // pause: the button's tag is 1001.
  void operateRow(int row, bool pause);
  void deleteRow(int row, QObject *anchor);

 signals:
  void rowsChanged();

 private:
  void fetch(int segment);
  void step(int segment, int link, QList<BaiduTaskInfo> rows);
  void finish(int segment, std::optional<QList<BaiduTaskInfo>> rows);
  void operate(const BaiduTaskInfo &task, qint64 action);

  BaiduTaskListServices m_services;
  ISessionFacts *m_facts;
  bool m_running = true;
  std::array<QList<BaiduTaskInfo>, 2> m_rows;
  std::array<bool, 2> m_inFlight{};
  std::array<bool, 2> m_again{};
  BaiduPolling m_poll;
};
