#pragma once
// TasklistViewModel: the model of the home window's transfer page. It holds
// the shown segment (0 uploads, 1 downloads, 2 the device's own copy, move,
// compress and decompress tasks), builds that segment's rows, polls the
// device for its own tasks, builds the page's tool bar and carries out the
// tool bar's all-task actions and the rows' actions.
//
// Rows: uploads are the normal upload queue's tasks in queue order, then the
// finished uploads of the store (newest first); downloads likewise; the
// device segment's rows are rebuilt from each device reply. A store that is
// busy at a refresh gives that refresh the live tasks alone.
//
// Refresh: every 2 s from start() on (the timer is never stopped, so the
// device count stays current while the page is hidden), at a segment change
// and on refresh(). The device is asked on every refresh of segment 2 and on
// the 4th, 7th, 10th ... refresh of the other segments; never while a list
// request is outstanding. deviceTaskCount (mvcopyingCount) is the number of
// device tasks in state 0 or 1 of the last reply; a failed request keeps the
// rows and the count and logs "cannot fetcher copymove data".
//
// Threading: main thread. The services outlive the model.

#include "ui/model/space/SpaceSpecs.h"
#include "ui/model/transfers/TasklistItemModel.h"
#include "ui/model/transfers/TransferListPorts.h"
#include "ui/model/transfers/TransferRecordActions.h"

#include <QObject>
#include <QSet>

#include <cstdint>

class TasklistViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 2000;
  // Tool-bar tags.
  static constexpr int kStartAllTag = 2020;
  static constexpr int kStopAllTag = 2021;
  static constexpr int kCancelAllTag = 2022;
  static constexpr int kRetryFailedTag = 2023;
  static constexpr int kDeleteFailedTag = 2024;
  static constexpr int kClearCompletedTag = 2025;

  explicit TasklistViewModel(const TransferListServices &services, QObject *parent = nullptr);
  ~TasklistViewModel() override;

  // Starts the repeating 2 s refresh, replacing a running one.
  void start();
  // Shows a segment: deselects all, rebuilds the tool bar, refreshes.
  void selectSegment(int segment);
  // One refresh (the timer's action).
  void reloadFileList();

  int segmentIndex() const { return m_segmentIndex; }
  const QList<TaskElementPtr> &contentArray() const { return m_contentArray; }
  qint64 mvcopyingCount() const { return m_mvcopyingCount; }
  bool isRequestCopyPasteOK() const { return m_isRequestCopyPasteOK; }
  int limitMVCPRequest() const { return m_limitMVCPRequest; }
  TasklistItemModel *items() const { return m_items; }

  // The tool bar of a segment (left to right).
  static ToolbarSpec toolbarFor(int segment);
  const ToolbarSpec &toolbar() const { return m_toolbar; }
  void updateToolbar();

  // Selection (the page's hidden check-box column).
  const QSet<int> &selectedRowIndexes() const { return m_selected; }
  bool isAllSelected() const { return m_selected.size() >= m_contentArray.size(); }
  void deselectAll();
  void addSelectedRow(int row);
  void removeSelectedRow(int row);

  // Tool-bar actions; performTag runs the one of a tag (false: not one).
  bool performTag(int tag);
  void doStartAllTask();
  void doStopAllTask();
  void doCancelAllTask();
  void doClearCompletionTask();
  void doRetryAllFailedTask();
  void doDeleteAllFailedTask();

  // Row actions.
  void operateRecordWithElement(const TaskElementPtr &task);
  void deleteRecordWithElement(const TaskElementPtr &task);
  void openFileWithElement(const TaskElementPtr &task, QObject *anchor);
  // The operation cell's buttons: on the device segment and on a finished
  // record the first button deletes; on a live task it pauses or resumes.
  // The second always deletes.
  void firstButtonClicked(const TaskElementPtr &task);
  void secondButtonClicked(const TaskElementPtr &task);

 signals:
  // The refresh began (the page stops its busy indicator).
  void refreshStarted();
  // The rows were rebuilt; empty tells whether the page shows its empty view.
  void rowsChanged(bool empty);
  void toolbarChanged(const ToolbarSpec &spec);
  void selectionCleared();
  void mvcopyingCountChanged(qint64 count);

 private:
  void tick();
  void fetchDeviceTasks();
  void handleDeviceTaskReply(const std::optional<QJsonValue> &data);
  void publishRows();
  void sendToEveryRow(const QString &cmd);

  TransferListServices m_services;
  TransferRecordActions *m_actions;
  TasklistItemModel *m_items;
  std::uint64_t m_timer = 0;
  int m_segmentIndex = 0;
  QList<TaskElementPtr> m_contentArray;
  qint64 m_mvcopyingCount = 0;
  bool m_isRequestCopyPasteOK = true;
  int m_limitMVCPRequest = 0;
  QSet<int> m_selected;
  ToolbarSpec m_toolbar;
};
