/*
 * Styles line edits and implements four small widgets, each usable without the others. The part
 * with real decisions is the wheel handling: the phase and delta of a Qt event go to the
 * ScrollRouter kept by the strip. Its answer decides whether the strip scrolls, the enclosing view
 * gets the event, or both.
 */
#include "ui/widgets/TextFields.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace TextFieldStyle {
void apply(QLineEdit *field) {
  if (!field) return;
  QPalette pal = field->palette();
  pal.setColor(QPalette::Text, kCaret);
  // Read-only state and placeholder are looked at once, here, so set both before calling this.
  if (!field->isReadOnly() && !field->placeholderText().isEmpty()) {
    pal.setColor(QPalette::PlaceholderText, kPlaceholder);
    QFont f = field->font();
    f.setPixelSize(12);
    field->setFont(f);
  }
  field->setPalette(pal);
}
}  // namespace TextFieldStyle

EditableTextField::EditableTextField(QWidget *parent) : QLineEdit(parent) {}

void EditableTextField::mousePressEvent(QMouseEvent *event) {
  // Set before the base class handles the press, so it already meets a read-only field.
  if (event->button() == Qt::RightButton) setReadOnly(true);
  QLineEdit::mousePressEvent(event);
}

UnScrollScrollView::UnScrollScrollView(QWidget *parent) : QScrollArea(parent) {}

void UnScrollScrollView::wheelEvent(QWheelEvent *event) {
  ScrollRouter::Phase phase = ScrollRouter::Phase::None;
  switch (event->phase()) {
    case Qt::ScrollBegin:
      phase = ScrollRouter::Phase::Began;
      break;
    case Qt::ScrollUpdate:
      phase = ScrollRouter::Phase::Update;
      break;
    case Qt::ScrollEnd:
      phase = ScrollRouter::Phase::End;
      break;
    case Qt::ScrollMomentum:
      phase = ScrollRouter::Phase::Momentum;
      break;
    default:
      break;
  }
  // A plain mouse wheel reports no pixel delta, so the angle delta stands in for it.
  const QPointF delta =
      event->pixelDelta().isNull() ? QPointF(event->angleDelta()) : QPointF(event->pixelDelta());
  switch (m_router.route(phase, delta.x(), delta.y())) {
    case ScrollRouter::Route::Self:
      QScrollArea::wheelEvent(event);
      // Accepted even if the base class ignored it, so a strip at its end does not scroll the
      // enclosing view.
      event->accept();
      break;
    case ScrollRouter::Route::SelfAndNext:
      QScrollArea::wheelEvent(event);
      event->ignore();
      break;
    case ScrollRouter::Route::Next:
      event->ignore();  // the enclosing view receives it
      break;
  }
}

FlippedView::FlippedView(QWidget *parent) : QWidget(parent) {
  m_rows = new QVBoxLayout(this);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(0);
  m_rows->addStretch(1);
}

void FlippedView::addRow(QWidget *row) {
  // The stretch stays the last item: with two rows the count is 3 and the new row goes in at index
  // 2.
  m_rows->insertWidget(m_rows->count() - 1, row);
}

BasePopOverView::BasePopOverView(QWidget *parent) : QFrame(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackground);
  setPalette(pal);
}
