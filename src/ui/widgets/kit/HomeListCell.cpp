/*
 * Builds the home window's list of rows from a model and turns mouse clicks into row numbers.
 * Setting a row on a cell derives its look, applies colours, font and visibility, then places the
 * parts by hand, since a cell has no layout of its own. The bar makes a new set of cells on a
 * model reset and restyles existing cells on a data change. Clicks travel from the cell, or from
 * its tail button, to the bar, which adds the row number.
 */
#include "ui/widgets/kit/HomeListCell.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

HomeListCell::HomeListCell(QWidget *parent) : QWidget(parent) {
  m_backView = new kit::FillView(this);
  m_listIcon = new QLabel(m_backView);
  m_titleLabel = new QLabel(m_backView);
  m_tailIcon = new QToolButton(m_backView);
  m_tailIcon->setAutoRaise(true);
  m_tailIcon->setIconSize({16, 16});
  m_tailIcon->setIcon(QIcon(kit::namedImage(QStringLiteral("icon_lock"), {16, 16})));
  m_tailIcon->setCursor(Qt::PointingHandCursor);
  connect(m_tailIcon, &QToolButton::clicked, this, &HomeListCell::tapSafe);
  m_lineView = new kit::FillView(this);
  setFixedHeight(kRowHeight);
  // Applies the default row, so look and geometry are set before the owner supplies a real one.
  setModel(m_model);
}

void HomeListCell::setModel(const HomeListModel &model) {
  m_model = model;
  m_look = homeListCellLook(model);
  m_listIcon->setPixmap(kit::namedImage(model.icon, {20, 20}));
  kit::setOutsideText(m_titleLabel, model.title);
  m_titleLabel->setFont(
      kit::pixelFont(m_look.fontPixelSize, m_look.heavy ? QFont::ExtraBold : QFont::Normal));
  QPalette pal = m_titleLabel->palette();
  pal.setColor(QPalette::WindowText, kit::toQColor(m_look.titleColor));
  m_titleLabel->setPalette(pal);
  kit::setOutsideToolTip(m_titleLabel, m_look.toolTip);
  m_lineView->setFill(kit::toQColor(m_look.lineColor));
  m_backView->setFill(kit::toQColor(m_look.background), m_look.cornerRadius);
  m_lineView->setVisible(m_look.lineVisible);
  // A divider hides the rest; other rows never show what a divider hid.
  if (m_look.contentHidden) {
    m_titleLabel->hide();
    m_listIcon->hide();
    m_backView->hide();
  }
  m_tailIcon->setVisible(m_look.tailVisible);
  setFixedHeight(model.isLine ? kLineHeight : kRowHeight);
  setCursor(model.isLine ? Qt::ArrowCursor : Qt::PointingHandCursor);
  layoutParts();
}

// Places the parts from the current size and look, so it runs after either changes. A cell 200
// wide has a back view of 184; with an icon width of 20 the title starts at 38 and gets 184 - 38 -
// 24 - 4 = 118 pixels. With an icon width of 0 the gap goes too and the title starts at 10. The
// title is shortened from the model's text, not the label's, so widening the cell brings letters
// back.
void HomeListCell::layoutParts() {
  m_backView->setGeometry(rect().adjusted(8, 2, -8, -2));
  const QRect back = m_backView->rect();
  const int iconX = 10;
  m_listIcon->setGeometry(iconX, (back.height() - 20) / 2, m_look.iconWidth, 20);
  const int titleX = iconX + m_look.iconWidth + (m_look.iconWidth ? 8 : 0);
  const int tailW = 24;
  const int titleW = std::max(0, back.width() - titleX - tailW - 4);
  m_titleLabel->setGeometry(titleX, 0, titleW, back.height());
  // A long device name ends in "…"; its tooltip holds the whole name.
  kit::setOutsideText(m_titleLabel,
                      QFontMetrics(m_titleLabel->font()).elidedText(m_model.title, Qt::ElideRight, titleW));
  m_tailIcon->setGeometry(back.width() - tailW - 4, (back.height() - tailW) / 2, tailW, tailW);
  m_lineView->setGeometry(16, height() / 2, width() - 32, 1);
}

void HomeListCell::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  layoutParts();
}

void HomeListCell::mouseReleaseEvent(QMouseEvent *event) {
  // Checking the position lets the user cancel by dragging off the row before letting go.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && !m_model.isLine)
    emit clicked();
  QWidget::mouseReleaseEvent(event);
}

HomeSideBar::HomeSideBar(QWidget *parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::toQColor(kit::kSideBarBackground));
  setPalette(pal);
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 8, 0, 8);
  m_layout->setSpacing(0);
}

void HomeSideBar::setRows(HomeListRows *rows) {
  // Without this the former model would go on triggering rebuilds of a bar that no longer shows
  // it.
  if (m_rows) disconnect(m_rows, nullptr, this, nullptr);
  m_rows = rows;
  if (rows) {
    connect(rows, &QAbstractItemModel::modelReset, this, &HomeSideBar::rebuild);
    connect(rows, &QAbstractItemModel::dataChanged, this, &HomeSideBar::refresh);
  }
  rebuild();
}

// Gives null for a row outside the list, because QList::value returns a default value there.
HomeListCell *HomeSideBar::cellAt(int row) const {
  return m_cells.value(row);
}

// Deleting a cell also takes its item out of the layout, so the loop below clears what is left,
// such as the stretch. With no model the bar stays empty.
void HomeSideBar::rebuild() {
  qDeleteAll(m_cells);
  m_cells.clear();
  while (QLayoutItem *item = m_layout->takeAt(0)) delete item;
  if (!m_rows) return;
  for (int row = 0; row < m_rows->rowCount(); ++row) {
    auto *cell = new HomeListCell(this);
    cell->setModel(m_rows->rowAt(row));
    // The row number is captured by value and stays right because a reset replaces the cells along
    // with their connections.
    connect(cell, &HomeListCell::clicked, this, [this, row] { emit rowClicked(row); });
    connect(cell, &HomeListCell::tapSafe, this, [this, row] { emit tailClicked(row); });
    m_layout->addWidget(cell);
    m_cells << cell;
  }
  m_layout->addStretch(1);
}

void HomeSideBar::refresh(const QModelIndex &from, const QModelIndex &to) {
  if (!m_rows) return;
  // The bound on the cell count keeps a range reaching past the built cells from indexing outside
  // the list.
  for (int row = from.row(); row <= to.row() && row < m_cells.size(); ++row)
    m_cells[row]->setModel(m_rows->rowAt(row));
}
