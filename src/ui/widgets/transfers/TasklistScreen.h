#pragma once
// TasklistScreen: the home window's transfer page. It owns its view model
// (TasklistViewModel) and shows the shown segment's rows in a five-column
// list ("checkboxColumn" hidden, "filenameID" with icon, "sizeID",
// "updatetimeID" headed "状态" with a ProgressTableCellView, "optionID" with
// an OptBtnTableCellView), the segment's tool bar above it and the empty
// view ("还没有文件哦") when there are no rows. Rows are 54 high; the name
// column takes the width less 570, the others 100, 300 and 60.
//
// The page refreshes every 2 s from its creation on (also while hidden, so
// the device task count stays current). Every row in view has its cells,
// whatever the list was like when its rows came: they are made when the
// rows change, when the list's area is resized or shown, on scrolling, and
// on each refresh for a row in view that has none. It answers the home screen's
// transfer-page capability with that count. Double clicks and header clicks
// do nothing.
//
// Making one (the home screen's child-screen factory does this):
//   new TasklistScreen(services, parent);
//
// Threading: GUI thread. The services outlive the screen.

#include "ui/model/home/HomeChildren.h"
#include "ui/model/transfers/TasklistViewModel.h"

#include <QWidget>

class CustomTableView;
class FinSpinner;
class KitHeaderView;
class OptBtnTableCellView;
class ProgressTableCellView;
class UpToolBarForPathView;

class TasklistScreen : public QWidget, public IHomeTransferPage {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 54;
  static constexpr int kTopHeight = 57;

  TasklistScreen(const TransferListServices &services, QWidget *parent = nullptr);
  ~TasklistScreen() override;

  TasklistViewModel *viewModel() const { return m_vm; }
  CustomTableView *tableView() const { return m_table; }
  KitHeaderView *header() const { return m_header; }
  UpToolBarForPathView *toolbar() const { return m_toolbar; }
  QWidget *emptyView() const { return m_emptyView; }
  FinSpinner *indicator() const { return m_indicator; }
  // The cells of a row; rows are given cells when they come into view.
  ProgressTableCellView *statusCell(int row) const;
  OptBtnTableCellView *optionCell(int row) const;

  // Switches the page to a segment (the side bar calls it).
  void selectSegment(int segment);
  void refresh() { m_vm->reloadFileList(); }
  void layoutTableColumns();

  // IHomeTransferPage
  qint64 deviceTaskCount() const override { return m_vm->mvcopyingCount(); }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  // The list's own area: cells follow its size, which it may take only
  // after the page (a page made hidden gets it when first shown).
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void rebuildCells();
  void ensureVisibleCells();
  void updateCells();
  void fillCells(int row, ProgressTableCellView *status, OptBtnTableCellView *option);
  void placeEmptyView();

  TasklistViewModel *m_vm;
  UpToolBarForPathView *m_toolbar = nullptr;
  CustomTableView *m_table = nullptr;
  KitHeaderView *m_header = nullptr;
  QWidget *m_emptyView = nullptr;
  FinSpinner *m_indicator = nullptr;
};
