#pragma once
// OfflineTaskListViewModel: the model of the offline task list window, the
// downloads the device runs by itself in two segments:
//
//   0 "进行中"  qBittorrent's running tasks in its order, then aria2's
//               waiting and paused tasks, then its active ones
//   1 "已完成"  qBittorrent's finished tasks, then aria2's stopped ones
//
// A fetch asks qBittorrent first, then aria2, and replaces the segment's
// rows whole when its chain ends; a failed request only leaves its part out.
// Every fetch has its own accumulator and number: a chain that ends after a
// newer one of the same segment was shown is dropped, so overlapping fetches
// (timer, operation, segment change) never mix rows and the newest decides.
// Switching the segment keeps the rows shown until that segment's fetch ends.
//
// While the window is up a fetch runs every 3 s (IScheduler), paused while a
// task's detail is open. Pause, resume and delete go to the back end the row
// names (OfflineTaskRules); every delete asks first, naming the task; a
// success fetches again at once, a failure shows the back end's text.
//
// Threading: GUI thread. The services outlive the model.

#include "ui/model/offline/OfflinePorts.h"
#include "ui/model/offline/OfflineTaskRules.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

// The rows of the shown segment.
class OfflineTaskListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { LookRole = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  // DisplayRole: the title; ToolTipRole: the whole title.
  QVariant data(const QModelIndex &index, int role) const override;

  // Replaces the rows. When the tasks of the common part stand in the same
  // order, the rows are updated in place (one dataChanged from the first row
  // that changed to the last, then rows removed or appended at the end);
  // otherwise reset.
  void setRows(const QList<Aria2DownloadItem> &rows, OfflineTaskRules::Segment segment);
  // Replaces the rows with a reset, whatever changed.
  void resetRows(const QList<Aria2DownloadItem> &rows, OfflineTaskRules::Segment segment);

  const Aria2DownloadItem &item(int row) const { return m_rows.at(row); }
  OfflineTaskRules::RowLook look(int row) const;
  OfflineTaskRules::Segment segment() const { return m_segment; }

 private:
  QList<Aria2DownloadItem> m_rows;
  OfflineTaskRules::Segment m_segment = OfflineTaskRules::Segment::Running;
};

class OfflineTaskListViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 3000;
  static const QStringList kSegmentTitles;

  explicit OfflineTaskListViewModel(offline::OfflineServices services, QObject *parent = nullptr);
  ~OfflineTaskListViewModel() override;

  // Where toasts and the delete question go (the window's view).
  void setAnchor(QObject *anchor) { m_anchor = anchor; }

  // The window is shown: one fetch of the chosen segment, and the timer.
  void appear();
  // The close button: stops the timer.
  void close();
  void chooseSegment(int index);
  void doFetcherOfflineTaskList();

  // A row's buttons (rows of the shown segment).
  void operateOfflineTask(int row, bool isPause);
  void deleteOfflineTask(int row);
  // The detail of a row: its record when it has one (qBittorrent rows of the
  // running segment); the refresh pauses until detailClosed().
  std::optional<Aria2DownloadItem> openDetail(int row);
  void detailClosed();

  bool isRunningType() const { return m_segment == OfflineTaskRules::Segment::Running; }
  int segmentIndex() const { return isRunningType() ? 0 : 1; }
  bool isTimerRunning() const { return m_timer != 0; }
  bool isDetailOpen() const { return m_detailOpen; }
  OfflineTaskListModel *rows() const { return m_model; }
  const QList<Aria2DownloadItem> &runningContentArray() const { return m_contents[0]; }
  const QList<Aria2DownloadItem> &finishedContentArray() const { return m_contents[1]; }

 signals:
  // The shown segment's rows were replaced.
  void rowsReloaded();

 private:
  using Rows = std::shared_ptr<QList<Aria2DownloadItem>>;
  void schedule();
  void stopTimer();
  void runningAria2(std::uint64_t id, Rows rows);
  void finish(OfflineTaskRules::Segment segment, std::uint64_t id, const Rows &rows);
  void run(OfflineTaskRules::Command command, const Aria2DownloadItem &item);
  void done(bool ok, const QString &text);

  offline::OfflineServices m_services;
  OfflineTaskListModel *m_model;
  QPointer<QObject> m_anchor;
  OfflineTaskRules::Segment m_segment = OfflineTaskRules::Segment::Running;
  std::array<QList<Aria2DownloadItem>, 2> m_contents;
  std::array<std::uint64_t, 2> m_shown{0, 0};  // the number of the chain each segment shows
  std::uint64_t m_started = 0;
  std::uint64_t m_timer = 0;
  bool m_visible = false;
  bool m_detailOpen = false;
};
