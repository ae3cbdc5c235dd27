#pragma once
// Small text-field and view classes the screens build on.
//
// - TextFieldStyle::apply: the common look of an editable field: placeholder
//   in grey (200) at 12 px, text and caret in the brown text colour. A field
//   that is not editable keeps the platform's placeholder look. The standard
//   editing shortcuts (select all, copy, paste, cut with Ctrl) are the line
//   edit's own.
// - EditableTextField: a name label that stops being editable on a right
//   press (its owner makes it editable again).
// - UnScrollScrollView: a horizontal strip inside a vertical scroller; only a
//   gesture that starts mostly horizontal scrolls the strip (ScrollRouter).
// - FlippedView: a container that stacks its rows from the top.
// - BasePopOverView: the content of a pop-over, on the pressed-accent colour.
//
// Threading: GUI thread only.

#include "ui/model/ScrollRouter.h"

#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>

class QVBoxLayout;

namespace TextFieldStyle {
inline const QColor kCaret{39, 28, 12};
inline const QColor kPlaceholder{200, 200, 200};
void apply(QLineEdit *field);
}  // namespace TextFieldStyle

class EditableTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit EditableTextField(QWidget *parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
};

class UnScrollScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit UnScrollScrollView(QWidget *parent = nullptr);
  bool isScrollingHorizontally() const { return m_router.isScrollingHorizontally(); }

 protected:
  void wheelEvent(QWheelEvent *event) override;

 private:
  ScrollRouter m_router;
};

class FlippedView : public QWidget {
  Q_OBJECT
 public:
  explicit FlippedView(QWidget *parent = nullptr);
  // Appends a row below the earlier ones; the first row sits at the top.
  void addRow(QWidget *row);

 private:
  QVBoxLayout *m_rows;
};

class BasePopOverView : public QFrame {
  Q_OBJECT
 public:
  static inline const QColor kBackground{219, 186, 146};
  explicit BasePopOverView(QWidget *parent = nullptr);
};
