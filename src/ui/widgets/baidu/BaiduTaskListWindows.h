#pragma once
// The two Baidu task-list windows, both titled "百度任务列表": a header with
// the title and a close button, the segment row (the kit's: the device's
// three tabs 310 points wide at a third of the room beside them, the
// netdisk's two segments 250 wide and centred) and a list of 40-point rows that cannot be selected. A row
// shows the file-type icon, the task's name (207 points), the 120 x 6 progress bar with the state below it
// (or the state alone, centred, where the bar is hidden), the operation button (pause, resume or retry) and
// the delete button at the right.
//
//   BaiduDirectoryTaskListWindow  the tasks the device runs, in three tabs
//                                 ("上传到个人云", "推送到百度", "已完成"),
//                                 refreshed every 2 s while shown
//                                 (BaiduDirectoryTaskListViewModel); slot
//                                 BaiduDirectoryTaskList
//   BaiduTaskListWindow           the tasks the netdisk runs, in two
//                                 segments ("进行中", "已完成"), refreshed
//                                 every 1 s while shown
//                                 (BaiduTaskListViewModel); slot BaiduTaskList
//
// Showing a window fetches and starts its refresh; hiding or closing it
// stops the refresh. Each is one per process: its registry slot keeps it,
// and opening again brings it back with the tab chosen last.
//
// Threading: GUI thread.

#include "ui/model/baidu/BaiduDirectoryTaskListViewModel.h"
#include "ui/model/baidu/BaiduTaskListViewModel.h"
#include "ui/model/baidu/BaiduTaskRows.h"
#include "ui/widgets/ShellWindow.h"

#include <QStyledItemDelegate>

class QListView;
class QPushButton;
class SegmentChooseView;

// Where a row's parts lie in a row of the given rectangle.
struct BaiduTaskRowGeometry {
  static constexpr int kRowHeight = 40;
  QRect icon, title, bar, state, centredState, operation, remove;
  static BaiduTaskRowGeometry of(const QRect &row);
};

// Draws the task cells of a BaiduTaskRowsModel and reports their buttons.
class BaiduDirctoryTaskListCellView : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit BaiduDirctoryTaskListCellView(BaiduTaskRowsModel *rows, QObject *parent = nullptr);
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

 signals:
  // The operation button (its tag: 1000 resume, 1001 pause, 1002 retry).
  void operateRecord(int row, int tag);
  void deleteRecord(int row);

 private:
  BaiduTaskRowsModel *m_rows;
};

// What both windows share: the frame, the segments, the list.
class BaiduTaskWindow : public ShellWindow {
  Q_OBJECT
 public:
  SegmentChooseView *segments() const { return m_segments; }
  QListView *list() const { return m_list; }
  QPushButton *closeButton() const { return m_close; }
  BaiduTaskRowsModel *rows() const { return m_rows; }
  BaiduDirctoryTaskListCellView *cells() const { return m_cells; }

  void chooseSegment(int index);
  void closeBtnClicked();

 protected:
  struct Hooks {
    std::function<void()> appear;
    std::function<void()> stop;
    std::function<void(int index)> choose;
  };
  BaiduTaskWindow(const QString &autosaveName, WindowSlot slot, WindowRegistryCore *registry);
  // The window's size, and the segments' width and place (none: centred).
  static constexpr QSize kSize{760, 520};
  struct SegmentRow {
    QStringList titles;
    int selected = 0;
    int width = 250;
    std::optional<int> leftMargin;
  };
  // Builds the content over the list's rows.
  void build(const SegmentRow &segments, BaiduTaskRowsModel *rows, Hooks hooks);
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  Hooks m_hooks;
  SegmentChooseView *m_segments = nullptr;
  QListView *m_list = nullptr;
  QPushButton *m_close = nullptr;
  BaiduTaskRowsModel *m_rows = nullptr;
  BaiduDirctoryTaskListCellView *m_cells = nullptr;
};

class BaiduDirectoryTaskListWindow : public BaiduTaskWindow {
  Q_OBJECT
 public:
  BaiduDirectoryTaskListWindow(BaiduTaskListServices services, WindowRegistryCore *registry);
  ~BaiduDirectoryTaskListWindow() override;

  // Brings the registered window forward, or makes one with make.
  static RegisteredWindow *showRegistered(WindowRegistryCore &registry,
                                          const std::function<BaiduDirectoryTaskListWindow *()> &make);
  BaiduDirectoryTaskListViewModel *viewModel() const { return m_vm; }

 private:
  BaiduDirectoryTaskListViewModel *m_vm;
};

class BaiduTaskListWindow : public BaiduTaskWindow {
  Q_OBJECT
 public:
  BaiduTaskListWindow(BaiduTaskListServices services, ISessionFacts *facts, WindowRegistryCore *registry);
  ~BaiduTaskListWindow() override;

  static RegisteredWindow *showRegistered(WindowRegistryCore &registry,
                                          const std::function<BaiduTaskListWindow *()> &make);
  BaiduTaskListViewModel *viewModel() const { return m_vm; }

 private:
  BaiduTaskListViewModel *m_vm;
};
