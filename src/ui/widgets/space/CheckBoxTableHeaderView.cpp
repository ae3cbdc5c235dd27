/*
 * Makes the header clickable and passes a click on logical section 0 to the hook when one is set.
 */
#include "ui/widgets/space/CheckBoxTableHeaderView.h"

CheckBoxTableHeaderView::CheckBoxTableHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  connect(this, &QHeaderView::sectionClicked, this, [this](int logicalIndex) {
    if (logicalIndex == 0 && doCheckBoxClickedBlock) doCheckBoxClickedBlock();
  });
}
