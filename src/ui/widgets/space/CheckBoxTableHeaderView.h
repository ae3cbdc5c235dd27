#pragma once
// A table header that draws as the platform's header and runs
// doCheckBoxClickedBlock (empty at first) when its first section, the
// check-box column, is clicked. The file spaces' own lists use KitHeaderView,
// which also draws the tick box; this one serves lists that draw their
// check-box header themselves.
//
// Threading: GUI thread.

#include <QHeaderView>

#include <functional>

class CheckBoxTableHeaderView : public QHeaderView {
  Q_OBJECT

 public:
  explicit CheckBoxTableHeaderView(QWidget *parent = nullptr);

  std::function<void()> doCheckBoxClickedBlock;
};
