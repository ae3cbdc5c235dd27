#pragma once
// OfflineTaskListWindow: the window of the offline task list ("离线下载任务").
// A header with the title and a close button, the two segments "进行中" and
// "已完成" (the kit's SegmentChooseView, 250 wide, centred), and a list of
// 40-point rows drawn by OfflineTaskListCellDelegate: icon, title, progress
// bar with the state below, and at the right the detail, operation and
// delete buttons (rows cannot be selected). Its model is
// OfflineTaskListViewModel: showing the window fetches and starts the 3 s
// refresh, the close button stops it. The detail of a qBittorrent row is a
// window-modal OffineTaskDetailDialog; the refresh pauses while it is up.
//
// One window per process: the window registry's OfflineTaskList slot holds
// it and opening again brings it back with the segment chosen last.
//
// Threading: GUI thread.

#include "ui/model/offline/OfflineTaskListViewModel.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/offline/OffineTaskDetailDialog.h"

#include <QPointer>
#include <QStyledItemDelegate>

class QLabel;
class QListView;
class QPushButton;
class SegmentChooseView;

// Where a row's parts lie in a row of the given rectangle.
struct OfflineTaskRowGeometry {
  static constexpr int kRowHeight = 40;
  QRect icon, title, bar, description, detail, operation, remove;
  static OfflineTaskRowGeometry of(const QRect &row);
};

class OfflineTaskListCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit OfflineTaskListCellDelegate(OfflineTaskListModel *model, QObject *parent = nullptr);
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override;

 signals:
  void detailClicked(int row);
  void operationClicked(int row, bool isPause);
  void deleteClicked(int row);

 private:
  OfflineTaskListModel *m_model;
};

class OfflineTaskListWindow : public ShellWindow {
  Q_OBJECT
 public:
  OfflineTaskListWindow(const offline::OfflineServices &services, WindowRegistryCore *registry);
  ~OfflineTaskListWindow() override;

  // Brings the registered window forward, or makes one with make.
  static RegisteredWindow *showRegistered(WindowRegistryCore &registry,
                                          const std::function<OfflineTaskListWindow *()> &make);

  OfflineTaskListViewModel *viewModel() const { return m_vm; }
  SegmentChooseView *segments() const { return m_segments; }
  QListView *list() const { return m_list; }
  QPushButton *closeButton() const { return m_close; }
  OfflineTaskListCellDelegate *cells() const { return m_cells; }
  OffineTaskDetailDialog *detail() const { return m_detail; }

  void chooseSegment(int index);
  void closeBtnClicked();
  // The detail of a row, window-modal; nothing for a row without one.
  void openDetail(int row);

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  offline::OfflineServices m_services;
  OfflineTaskListViewModel *m_vm;
  SegmentChooseView *m_segments = nullptr;
  QListView *m_list = nullptr;
  QPushButton *m_close = nullptr;
  OfflineTaskListCellDelegate *m_cells = nullptr;
  QPointer<OffineTaskDetailDialog> m_detail;
};
