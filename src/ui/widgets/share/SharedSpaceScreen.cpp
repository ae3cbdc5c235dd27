/*
 * Turns the common space screen into the shared one by hiding the tool bar, path bar, refresh and
 * display buttons and showing the shared strip. A segment click repaints the strip and then passes
 * the index to the view model; the model's stripChanged leads to renderStrip, which sets the link
 * buttons, the header titles and the columns. Showing and resizing lay the columns out again.
 */
#include "ui/widgets/share/SharedSpaceScreen.h"

#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/kit/PathBar.h"
#include "ui/widgets/space/UpToolBarForPathView.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPushButton>

namespace {

const QColor kChosen(208, 170, 125);
const QColor kOther(102, 102, 102);

// Setting a style sheet replaces the button's whole previous sheet, so background and border are
// repeated with each colour.
void paintTitle(BaseButton *button, const QColor &colour) {
  button->setStyleSheet(QStringLiteral("color: rgb(%1,%2,%3); background: transparent; border: none;")
                            .arg(colour.red())
                            .arg(colour.green())
                            .arg(colour.blue()));
}

}  // namespace

// The base takes over the view model, so m_shared is read back from the base's accessor; the
// parameter is empty by then and also hides the accessor's name, hence the qualified call. The
// static_cast holds because the object handed over is a SharedViewModel.
SharedSpaceScreen::SharedSpaceScreen(std::unique_ptr<SharedViewModel> viewModel, SpaceScreenServices services,
                                     QWidget *parent)
    : SpaceScreen(std::move(viewModel), std::move(services), parent),
      m_shared(static_cast<SharedViewModel *>(SpaceScreen::viewModel())) {
  // The common strip keeps back and forward only: the shared strip stands
  // where the tool bar would be.
  toolbar()->hide();
  refreshButton()->hide();
  pathBar()->hide();
  // Back and forward keep their place at the start of their row.
  if (auto *row = qobject_cast<QBoxLayout *>(pathBar()->parentWidget()->layout())) row->addStretch(1);
  for (auto display :
       {SpaceViewRules::Display::List, SpaceViewRules::Display::Grid, SpaceViewRules::Display::LargeGrid})
    switchButton(display)->hide();
  topSharedView()->show();
  // The constructor only draws this segment as chosen, with the underline at the offset of index
  // 0; it does not call setSegment.
  m_lastSegmentBtn = sendSharedSegmentBtn();
  for (BaseButton *button : sharedSegmentButtons()) paintTitle(button, kOther);
  paintTitle(m_lastSegmentBtn, kChosen);
  setShareSegmentBottomOriginX(kSegmentUnderlineX);
  connect(m_shared, &SharedViewModel::stripChanged, this, &SharedSpaceScreen::renderStrip);
  updateDisplayType(true);
  renderStrip();
}

// Tag 1001 gives index 1 and puts the underline at 1 × 120 + 42 = 162; tags outside the three
// segments are ignored. The selection is cleared while the old segment's rows are still listed,
// and the model is told last, so its signals find the strip already repainted. Clicking the chosen
// segment again paints it plain and then chosen.
void SharedSpaceScreen::doSharedSegmentClicked(BaseButton *sender) {
  const int index = sender->theTag() - kFirstSegmentTag;
  if (index < 0 || index > 2) return;
  tableView()->clearSelection();
  if (m_lastSegmentBtn) paintTitle(m_lastSegmentBtn, kOther);
  paintTitle(sender, kChosen);
  setShareSegmentBottomOriginX(index * kSegmentWidth + kSegmentUnderlineX);
  m_lastSegmentBtn = sender;
  m_shared->setSegment(index);
}

void SharedSpaceScreen::tapCopyLinkBtn() {
  m_shared->copySelectedLink();
}

void SharedSpaceScreen::tapCancelLinkBtn() {
  m_shared->deleteSelected();
}

void SharedSpaceScreen::renderStrip() {
  const SharedViewModel::Buttons buttons = m_shared->buttons();
  copyLinkBtn()->setVisible(buttons.copyShown);
  copyLinkBtn()->setEnabled(buttons.copyEnabled);
  cancelLinkBtn()->setVisible(buttons.cancelShown);
  cancelLinkBtn()->setEnabled(buttons.cancelEnabled);
  for (BorderButton *button : {copyLinkBtn(), cancelLinkBtn()}) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
    // The effect is made once per button, which owns it, and later calls only change its opacity.
    if (!effect) {
      effect = new QGraphicsOpacityEffect(button);
      button->setGraphicsEffect(effect);
    }
    effect->setOpacity(button->isEnabled() ? 1.0 : 0.5);
  }
  // The column titles differ between the list and the inside of a share, so the view is told to
  // read all of them again.
  emit itemModel()->headerDataChanged(Qt::Horizontal, 0, SpaceItemModel::ColumnCount - 1);
  layoutSharedColumns();
}

// The name column takes the width less 640 but at least 160: a width of 1000 gives 360, while
// anything under 800 gives 160. The size column is as wide as a date because it shows one at the
// list level.
void SharedSpaceScreen::layoutSharedColumns() {
  CustomTableView *table = tableView();
  table->setColumnWidth(SpaceItemModel::NameColumn, std::max(160, width() - kNameReserve));
  table->setColumnWidth(SpaceItemModel::SizeColumn, kDateWidth);
  table->setColumnWidth(SpaceItemModel::TimeColumn, kDateWidth);
  table->setColumnWidth(SpaceItemModel::OptionColumn, kOptionWidth);
  // The option button belongs to the files inside a share.
  table->setColumnHidden(SpaceItemModel::OptionColumn, m_shared->pathIndex() <= 0);
}

// The base handler runs first, so the table display set here has the last word.
void SharedSpaceScreen::showEvent(QShowEvent *event) {
  SpaceScreen::showEvent(event);
  // Always the table, whatever the other spaces show.
  updateDisplayType(true);
  layoutSharedColumns();
}

// The name column depends on the screen's width and is worked out again after each resize.
void SharedSpaceScreen::resizeEvent(QResizeEvent *event) {
  SpaceScreen::resizeEvent(event);
  layoutSharedColumns();
}
