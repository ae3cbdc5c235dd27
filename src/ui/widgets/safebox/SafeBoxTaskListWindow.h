#pragma once
// SafeBoxTaskListWindow: the safe box's transfer window ("保险箱任务列表").
// Four segments ("上传中", "下载中", "其它传输", "历史记录") chosen with
// the kit's SegmentChooseView, a list of TransferRecordCellView rows (40
// high, white and light grey in turn, never selected), a bottom tool bar of
// BarIconBtn buttons for the segment and a close button. Its model is
// SafeBoxTaskListViewModel: showing the window starts the 2 s refresh and
// the close button stops it.
//
// One window per process: the window registry's SafeBoxTaskList slot holds
// it; show() brings the registered window back with its segment and rows, or
// makes it. The window owns the services it was made with (the ports over the
// session, unless the test gives others).
//
// Threading: GUI thread.

#include "ui/model/safebox/SafeBoxTaskListViewModel.h"
#include "ui/widgets/ShellWindow.h"

#include <memory>

class BarIconBtn;
class QLabel;
class QPushButton;
class QTableWidget;
class SegmentChooseView;
class TransferRecordCellView;

class SafeBoxTaskListWindow : public ShellWindow {
  Q_OBJECT
 public:
  SafeBoxTaskListWindow(const TransferListServices &services, WindowRegistryCore *registry);
  ~SafeBoxTaskListWindow() override;

  // Brings the registered window forward, or makes one with make.
  static RegisteredWindow *showRegistered(WindowRegistryCore &registry,
                                          const std::function<SafeBoxTaskListWindow *()> &make);

  SafeBoxTaskListViewModel *viewModel() const { return m_vm; }
  SegmentChooseView *segments() const { return m_segments; }
  QTableWidget *table() const { return m_table; }
  QWidget *toolBarBackgroundView() const { return m_toolBar; }
  QLabel *titleLabel() const { return m_title; }
  QPushButton *closeButton() const { return m_close; }
  QList<BarIconBtn *> toolButtons() const;
  TransferRecordCellView *row(int index) const;
  // The segment selector's choice.
  void chooseSegment(int index);
  void closeBtnClicked();

 protected:
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void reloadToolBar();
  void reloadRows();

  SafeBoxTaskListViewModel *m_vm;
  QLabel *m_title = nullptr;
  SegmentChooseView *m_segments = nullptr;
  QTableWidget *m_table = nullptr;
  QLabel *m_emptyText = nullptr;  // over the table while the segment has no task
  QWidget *m_toolBar = nullptr;
  // The tool bar's current buttons (earlier ones stay children until deleted).
  QList<BarIconBtn *> m_toolButtons;
  QPushButton *m_close = nullptr;
};
