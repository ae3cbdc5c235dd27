#pragma once
// Names from outside the client shown in a room of fixed size: a device,
// account, user or file name may be of any length (a device can be named
// with 10,000 characters), and a label or button sized to such a text makes
// its window wider than any paint device can be. These show the name on one
// line, elided to the room, with the whole name in the tooltip; text is
// plain as in OutsideText.h.
//
// Threading: GUI thread.

#include <QLabel>
#include <QString>

class QAbstractButton;
class QWidget;

namespace kit {

// A label for outside text that ends in "…" where its room ends. Its size
// hints never ask for more room than the text's first line takes, and its
// minimum is a few characters, so the layout gives it the room there is.
// text() keeps the whole text; the tooltip shows it as it stands.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget *parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

  // Shows text as plain text, elided to the label's width, and makes it the tooltip.
  void setOutsideText(const QString &text);
  // The text as shown now: text() elided to the label's current width.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString oneLine() const;
  Qt::TextElideMode m_mode;
};

// Shows text on button as it stands (as setOutsideButtonText), elided to
// room pixels in the button's font, with the whole text as its tooltip.
void setElidedOutsideButtonText(QAbstractButton *button, const QString &text, int room);

// Makes text the window title of widget as it stands: QWidget takes "[*]" as
// the place of its modified mark, so each one is doubled ("报告[*].txt" would
// show "报告.txt"), and a name longer than the title can hold is cut with "…".
void setOutsideWindowTitle(QWidget *widget, const QString &text);

}  // namespace kit
