/*
 * Paints the rows of the notebook list with one reusable cell widget instead of a widget for each
 * row. For each row the delegate fills the cell from the list model, sizes it to the row and
 * renders it into the view's painter. The cell therefore holds only the row painted last.
 */
#include "ui/widgets/notebook/NoteBookListCell.h"

#include "ui/model/notebook/NoteBookMainViewModel.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

const QString kAccent = QStringLiteral("rgb(219,186,146)");

}  // namespace

NoteBookListCell::NoteBookListCell(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NoteBookListCell"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 3, 8, 3);
  backView = new QWidget(this);
  backView->setObjectName(QStringLiteral("backView"));
  // A plain QWidget paints a style sheet background only with this attribute.
  backView->setAttribute(Qt::WA_StyledBackground);
  outer->addWidget(backView);
  auto *inner = new QVBoxLayout(backView);
  inner->setContentsMargins(12, 8, 12, 8);
  inner->setSpacing(4);
  titleLabel = new QLabel(backView);
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  titleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
  QFont titleFont = titleLabel->font();
  titleFont.setPixelSize(14);
  titleLabel->setFont(titleFont);
  timeLabel = new QLabel(backView);
  timeLabel->setObjectName(QStringLiteral("timeLabel"));
  QFont timeFont = timeLabel->font();
  timeFont.setPixelSize(12);
  timeLabel->setFont(timeFont);
  timeLabel->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  inner->addWidget(titleLabel);
  inner->addWidget(timeLabel);
  // Gives the cell its unselected look before any row is set.
  setModel(NoteBookListModel());
}

void NoteBookListCell::setModel(const NoteBookListModel &model) {
  m_model = model;
  kit::setOutsideText(titleLabel, model.title.value_or(NoteBookText::kUnknownTitle));
  timeLabel->setText(model.listTime());
  const bool selected = model.is_select;
  titleLabel->setStyleSheet(selected ? QStringLiteral("color: %1;").arg(kAccent)
                                     : QStringLiteral("color: palette(text);"));
  // The #backView selector keeps the background and radius from spreading to the labels inside.
  backView->setStyleSheet(
      selected ? QStringLiteral("#backView { background: rgb(243,243,243); border-radius: 5px; }")
               : QStringLiteral("#backView { background: transparent; border-radius: 5px; }"));
}

// The cell has no parent, so the destructor deletes it.
NoteBookListDelegate::NoteBookListDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_cell(new NoteBookListCell) {
  m_cell->setAttribute(Qt::WA_DontShowOnScreen);
}

NoteBookListDelegate::~NoteBookListDelegate() {
  delete m_cell;
}

void NoteBookListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
  const auto *rows = qobject_cast<const NoteBookListRows *>(index.model());
  // Other models and rows out of range paint nothing.
  if (!rows || index.row() < 0 || index.row() >= rows->notes().size()) return;
  m_cell->setModel(rows->notes().at(index.row()));
  m_cell->resize(option.rect.size());
  // The cell is never shown, so its layout is run by hand; otherwise the labels could keep the
  // geometry of an earlier size.
  if (m_cell->layout()) m_cell->layout()->activate();
  painter->save();
  // Moves the origin to the row's corner, since the cell renders from its own (0, 0); save and
  // restore keep the shift from reaching the next row.
  painter->translate(option.rect.topLeft());
  // DrawChildren alone leaves out the cell's window background, so what the view painted shows
  // around backView.
  m_cell->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
  painter->restore();
}

// The height is the same for every row, so the text is not measured.
QSize NoteBookListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  return QSize(option.rect.width(), NoteBookListCell::kHeight);
}
