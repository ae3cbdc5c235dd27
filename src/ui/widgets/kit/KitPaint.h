#pragma once
// Drawing helpers of the kit: colours of the rules layer as QColor, the
// application's named images, and a font in pixels (the sizes the controls
// name are logical pixels).
//
// Images: the names the screens use ("icon_right", "上下箭头", "icon_tick",
// "icon_tick_s", "icon_openeye", "icon_closeeye", the side bar's space
// icons, ...) are drawn here in code, so
// the kit needs no image files; a name the kit does not know gets a neutral
// rounded mark, and an empty name a null pixmap.
//
// Threading: GUI thread.

#include "ui/model/kit/KitColors.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kit {

inline QColor toQColor(const Rgb &c) {
  return QColor(c.r, c.g, c.b, c.a);
}

// A font of the given pixel size and weight.
QFont pixelFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The named image at the given size (device-independent pixels).
QPixmap namedImage(const QString &name, const QSize &size);

// A plain filled area: a colour, optionally with rounded corners (the
// kit's backgrounds, dividers and underlines).
class FillView : public QWidget {
 public:
  explicit FillView(QWidget *parent = nullptr) : QWidget(parent) {}
  void setFill(const QColor &color, int radius = 0) {
    m_color = color;
    m_radius = radius;
    update();
  }
  QColor fill() const { return m_color; }
  int radius() const { return m_radius; }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  QColor m_color = Qt::transparent;
  int m_radius = 0;
};

// The header band of the list windows: a light grey gradient behind a title.
class GradientStrip : public QWidget {
 public:
  explicit GradientStrip(QWidget *parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent *) override;
};

// The header of the task windows: a GradientStrip 40 px high with the
// window's title in bold on the left and, when asked for, a flat "关闭"
// button (object name "closeButton") on the right.
class TitledStrip : public GradientStrip {
 public:
  enum class Close { None, Button };
  TitledStrip(const QString &title, Close close, QWidget *parent);

  QLabel *titleLabel() const { return m_title; }
  // Null when the strip was made without one.
  QPushButton *closeButton() const { return m_close; }

 private:
  QLabel *m_title;
  QPushButton *m_close = nullptr;
};

}  // namespace kit
