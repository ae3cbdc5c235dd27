#pragma once
// SafeBoxTaskListViewModel: the model of the safe-box transfer window, four
// segments of rows:
//
//   0 "上传中"    the safe-box upload queue's tasks, in queue order
//   1 "下载中"    the safe-box download queue's tasks
//   2 "其它传输"  the device's own copy and move tasks in the safe box
//                 (area 1), as TransferTaskInfo records of the last reply
//   3 "历史记录"  finished safe-box downloads, then finished safe-box
//                 uploads, each newest first
//
// A 2 s timer refreshes the shown segment from appear() until close(); the
// device is asked at most once at a time, and a reply that arrives after the
// user left segment 2 updates the device list without reloading the rows.
// The bottom tool bar acts on every task of the segment (tags 2014-2017).
//
// Threading: main thread. The services outlive the model.

#include "network/Manager/transfer/model/TransferTaskInfo.h"
#include "ui/model/transfers/TransferListPorts.h"
#include "ui/model/transfers/TransferRecordActions.h"

#include <QObject>
#include <QRect>
#include <QStringList>

#include <cstdint>

struct SafeBoxToolButton {
  int tag = 0;
  QString title;
  QString icon, iconSelected, iconDisabled;
  QRect frame;  // in the tool bar holder
};

class SafeBoxTaskListViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 2000;
  static constexpr int kDeleteAllTag = 2014;
  static constexpr int kPauseAllTag = 2015;
  static constexpr int kStartAllTag = 2016;
  static constexpr int kCancelAllTag = 2017;
  static constexpr int kDeviceSegment = 2;
  static constexpr int kHistorySegment = 3;
  static const QStringList kSegmentTitles;

  explicit SafeBoxTaskListViewModel(const TransferListServices &services, QObject *parent = nullptr);
  ~SafeBoxTaskListViewModel() override;

  // The window is shown: rebuilds the tool bar, restarts the timer and
  // refreshes at once.
  void appear();
  // The close button: stops the timer.
  void close();
  void chooseSegment(int index);
  // One refresh of the shown segment (the timer's action).
  void doFetcherRecordsData();

  int segmentIndex() const { return m_segmentIndex; }
  bool isTimerRunning() const { return m_timer != 0; }
  bool isRequestCopyPasteOK() const { return m_isRequestCopyPasteOK; }
  const QList<TaskElementPtr> &contentArray() const { return m_contentArray; }
  const QList<TransferTaskInfo> &copypasteTaskRunningArray() const { return m_deviceTasks; }
  int rowCount() const;
  // Rows of segments 0 and 1 are drawn live, history rows as finished.
  bool isRunningType() const { return m_segmentIndex == 0 || m_segmentIndex == 1; }

  // The tool bar of a segment in a holder of that size.
  static QList<SafeBoxToolButton> toolbarFor(int segment, const QSize &holder);
  void toolbarClicked(int tag);
  TransferRecordActions *actions() const { return m_actions; }

 signals:
  void toolbarChanged();
  // The rows should be drawn again.
  void rowsReloaded();

 private:
  void tick();
  void fetchDeviceTasks();
  void applyDeviceTaskList(const std::optional<QJsonValue> &data);

  TransferListServices m_services;
  TransferRecordActions *m_actions;
  std::uint64_t m_timer = 0;
  int m_segmentIndex = 0;
  QList<TaskElementPtr> m_contentArray;
  QList<TransferTaskInfo> m_deviceTasks;
  bool m_isRequestCopyPasteOK = true;
};
