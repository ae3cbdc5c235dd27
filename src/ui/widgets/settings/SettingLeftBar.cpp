/*
 * Shows the section model's rows as a column of widgets with the highlight painted by hand. A
 * press travels from a section row through its pressed signal to the model's chooseRow; the
 * model's selectionChanged comes back to showSelection, which updates the rows. The handler, index
 * and report calls of the home screen are passed straight to the model, so the model decides the
 * selection and the rows hold only a copy for painting.
 */
#include "ui/widgets/settings/SettingLeftBar.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

// ---- Section row -------------------------------------------------------------------

SettingRowView::SettingRowView(const QString &iconName, const QString &title, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("SettingRowView"));
  setFixedHeight(SettingSectionListModel::kSectionHeight);
  setCursor(Qt::PointingHandCursor);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 0, 12, 0);
  layout->setSpacing(10);
  auto *icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("imageView"));
  icon->setPixmap(settingsui::image(iconName, settingsui::kSectionIconSize));
  icon->setFixedSize(settingsui::kSectionIconSize);
  m_text = kit::outsideTextLabel(title, this);
  m_text->setObjectName(QStringLiteral("textField"));
  m_text->setFont(kit::pixelFont(14));
  // The transparent background lets the hover or selection fill painted by the row show behind the
  // text.
  m_text->setStyleSheet(QStringLiteral("color: rgb(51,51,51); background: transparent;"));
  layout->addWidget(icon);
  layout->addWidget(m_text, 1);
}

void SettingRowView::setSelected(bool selected) {
  m_selected = selected;
  update();
}

// Selection wins over hover, so a selected row keeps its colour under the mouse. With neither, the
// list's own background is returned and the row blends into it.
QColor SettingRowView::background() const {
  if (m_selected) return kSelected;
  if (m_hovered) return kHover;
  return SettingLeftBar::kBackground;
}

void SettingRowView::enterEvent(QEnterEvent *event) {
  m_hovered = true;
  update();
  QWidget::enterEvent(event);
}

void SettingRowView::leaveEvent(QEvent *event) {
  m_hovered = false;
  update();
  QWidget::leaveEvent(event);
}

// Reports on the press, not the release, and does not mark itself selected: the highlight changes
// only when the list calls setSelected.
void SettingRowView::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) emit pressed();
  QWidget::mousePressEvent(event);
}

void SettingRowView::paintEvent(QPaintEvent *) {
  // The selection fills the whole row, square corners, no inset.
  QPainter(this).fillRect(rect(), background());
}

// ---- Section list ------------------------------------------------------------------

SettingLeftBar::SettingLeftBar(QWidget *parent) : QWidget(parent) {
  setObjectName(HomeChildNames::className(HomeChild::SettingLeftBar));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 16, 0, 0);
  layout->setSpacing(0);
  const SettingSectionListModel &rows = *m_model.rows();
  for (int r = 0; r < rows.rowCount(); ++r) {
    const QModelIndex index = rows.index(r);
    QWidget *row = nullptr;
    if (SettingSectionListModel::isSection(r)) {
      auto *section = new SettingRowView(index.data(SettingSectionListModel::IconNameRole).toString(),
                                         index.data(Qt::DisplayRole).toString(), this);
      // r is captured by value and counts the separators too: the second section is row 2, not 1.
      // chooseRow and showSelection use the same numbering.
      connect(section, &SettingRowView::pressed, this, [this, r] { m_model.chooseRow(r); });
      row = section;
    } else {
      row = new QWidget(this);
      row->setObjectName(QStringLiteral("separatorRow"));
      row->setFixedHeight(SettingSectionListModel::kSeparatorHeight);
    }
    // Separators are stored as well, so that a position in m_rows equals the model's row number.
    m_rows << row;
    layout->addWidget(row);
  }
  layout->addStretch(1);
  // Connected before load, so a selection change during loading reaches the rows. The direct call
  // after load shows the current selection even if no signal was sent.
  connect(&m_model, &SettingLeftBarModel::selectionChanged, this, &SettingLeftBar::showSelection);
  m_model.load();
  showSelection(m_model.selectedRow());
}

HomeChildEntry SettingLeftBar::make(QWidget *parent) {
  auto *list = new SettingLeftBar(parent);
  // The entry holds the same object twice, as the widget and as its section interface; the parent
  // owns it.
  HomeChildEntry entry{list};
  entry.sections = list;
  return entry;
}

void SettingLeftBar::setItemHandler(std::function<void(const QString &)> handler) {
  m_model.setItemHandler(std::move(handler));
}

void SettingLeftBar::setSelectedIndex(int index) {
  m_model.setSelectIdx(index);
}

void SettingLeftBar::reportSelectedItem() {
  m_model.reportSelectedItem();
}

void SettingLeftBar::showSelection(int row) {
  // The cast gives null for separators, which skips them. Every section row is set, so the
  // previous one loses its highlight in the same pass.
  for (int r = 0; r < m_rows.size(); ++r)
    if (auto *section = qobject_cast<SettingRowView *>(m_rows[r])) section->setSelected(r == row);
}
