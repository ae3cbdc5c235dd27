#pragma once
// BaiduDirectoryTaskListViewModel: the device-side Baidu task list, the tasks
// the device's own Baidu service runs, in three tabs:
//
//   0 "上传到个人云"  kind 2, status 1 then 3
//   1 "推送到百度"    kind 1, status 1 then 3
//   2 "已完成"        kind 2 then kind 1, status 2 (cells in finished mode)
//
// A fetch asks the tab's two pairs in order and replaces that tab's rows with
// both answers (a failed first answer leaves its part out; a failed second
// one stores nothing). One fetch per tab is in flight at a time; a later
// request for that tab waits for it and runs once after it. Rows of another
// tab never land in the shown one; a tab switch shows that tab's last rows at
// once and fetches. While the window is shown a fetch runs every 2 s
// (IScheduler); hiding, closing or the end of the session stop it.
//
// The cells' buttons: delete asks "确定删除该任务?" and sends action 7; pause
// and retry send action 1, resume (a paused task, status 4) action 2; each
// reply, whatever it holds, is followed by a fetch.
//
// Threading: GUI thread. The services outlive the model.

#include "ui/model/baidu/BaiduPorts.h"
#include "ui/model/baidu/BaiduTaskInfo.h"

#include <QObject>
#include <QStringList>

#include <array>
#include <functional>

class IDialogs;
class IScheduler;

// What one task cell shows (running mode: the two running tabs).
struct BaiduTaskCellLook {
  QString icon;                        // the file-type image
  std::optional<QString> state;        // nothing: no text set
  std::optional<QString> buttonImage;  // nothing: unchanged
  int tag = 1000;                      // 1000 resume (or nothing), 1001 pause, 1002 retry
  bool showButton = true;
  bool showBar = true;
  double progress = 0;  // 0..1 of the bar
};

namespace BaiduTaskCells {
inline constexpr int kResumeTag = 1000;
inline constexpr int kPauseTag = 1001;
inline constexpr int kRetryTag = 1002;
BaiduTaskCellLook look(const BaiduTaskInfo &task, bool running);
// What both lists show alike. Running: 4 paused (play, 1000), 5 finished
// ("上传到：" for kind 1, else "推送到：", then destination; 1000), 6 failed
// (retry, 1002), 7 "已移除" (1000), any other transferring ("正在上传 " /
// "正在推送 ", the speed, "/s", then transferSuffix; pause, 1001).
// Finished: 5 "大小" and the size, 6 the failure text, 7 "已移除", else no
// text; no button, no bar.
BaiduTaskCellLook runningLook(const BaiduTaskInfo &task, double progress, const QString &destination,
                              const QString &transferSuffix);
BaiduTaskCellLook finishedLook(const BaiduTaskInfo &task);
// The device action of a cell's operation button: 1 pause or retry, 2 resume
// of a paused task, nothing otherwise.
std::optional<qint64> operation(const BaiduTaskInfo &task, int tag);
}  // namespace BaiduTaskCells

// The repeating refresh of a task list on the scheduler: start() fetches at
// once and then every `ms` until stop().
class BaiduPolling {
 public:
  BaiduPolling(IScheduler *scheduler, int ms, QObject *context, std::function<void()> tick)
      : m_scheduler(scheduler), m_ms(ms), m_context(context), m_tick(std::move(tick)) {}
  ~BaiduPolling() { stop(); }
  void start();
  void stop();
  bool isRunning() const { return m_timer != 0; }

 private:
  void schedule();
  IScheduler *m_scheduler;
  int m_ms;
  QObject *m_context;
  std::function<void()> m_tick;
  quint64 m_timer = 0;
};

struct BaiduTaskListServices {
  baidu::IBaiduRequests *requests = nullptr;
  IScheduler *scheduler = nullptr;
  IDialogs *dialogs = nullptr;
};

class BaiduDirectoryTaskListViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 2000;
  static const QStringList kTabTitles;
  enum class Tab { Upload = 0, Push = 1, Complete = 2 };

  explicit BaiduDirectoryTaskListViewModel(BaiduTaskListServices services, QObject *parent = nullptr);
  ~BaiduDirectoryTaskListViewModel() override;

  // The window is shown: a fetch and the 2 s timer.
  void appear();
  // Hidden, closed or the session ended: the timer stops.
  void stop();
  void chooseTab(int index);
  void doFetcherBaiduTaskList();

  Tab tab() const { return m_tab; }
  bool isRunningType() const { return m_tab != Tab::Complete; }
  // The shown tab's rows.
  const QList<BaiduTaskInfo> &rows() const { return m_rows[static_cast<size_t>(m_tab)]; }
  const QList<BaiduTaskInfo> &rowsOf(Tab tab) const { return m_rows[static_cast<size_t>(tab)]; }
  bool isPolling() const { return m_poll.isRunning(); }

  // A cell's buttons (row of the shown tab; rows past the end are ignored).
  void deleteRow(int row, QObject *anchor);
  void operateRow(int row, int tag);

 signals:
  // The shown tab's rows changed (a stored fetch or a tab switch).
  void rowsChanged();

 private:
  void fetch(Tab tab);
  void manage(const BaiduTaskInfo &task, qint64 action);

  BaiduTaskListServices m_services;
  Tab m_tab = Tab::Upload;
  std::array<QList<BaiduTaskInfo>, 3> m_rows;
  std::array<bool, 3> m_inFlight{};
  std::array<bool, 3> m_again{};
  BaiduPolling m_poll;
};
