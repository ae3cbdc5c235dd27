#pragma once
// The kit's buttons. Each reports a click through one signal carrying its
// integer tag; the looks come from ButtonRules (ui/model/kit/ButtonRules.h).
//
// BaseButton             push button that reports theTag and shows the pressed
//                        accent on its border while held (only with a border)
// EventButton            transparent click layer: forwards presses and releases
//                        while enabled, with no look and no action of its own
// BarIconBtn             tool-bar button: 20 x 20 icon and a title on an accent
//                        (isYellowBG) or plain frame; enabled through its
//                        click layer
// NSButtonWithIsChecked  push button with a plain checked flag for its owner
// NSButtonWithImageSpacing  draws its content inset by two paddings
// BorderButton           the above with a thin grey rounded frame
//
// Threading: GUI thread.

#include "ui/model/kit/ButtonRules.h"

#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <optional>

class QLabel;

class BaseButton : public QPushButton {
  Q_OBJECT
 public:
  explicit BaseButton(const QString &text = {}, QWidget *parent = nullptr);

  int theTag() const { return m_theTag; }
  void setTheTag(int tag) { m_theTag = tag; }
  // The frame: width 0 draws none.
  void setBorder(double width, const QColor &color);
  double borderWidth() const { return m_borderWidth; }
  QColor borderColor() const { return m_borderColor; }

 signals:
  void baseButtonClickWithTag(int tag);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void saveOriginalBorder();
  void baseButtonMouseUp();

  int m_theTag = 0;
  double m_borderWidth = 0;
  QColor m_borderColor = Qt::transparent;
  std::optional<QColor> m_orginBorderColor;  // saved once, at the first drawing
};

class EventButton : public QWidget {
  Q_OBJECT
 public:
  explicit EventButton(QWidget *parent = nullptr);

 signals:
  void eventButtonMouseDown();
  void eventButtonMouseUp();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
};

class BarIconBtn : public QWidget {
  Q_OBJECT
 public:
  // Created with its final frame; white until set up.
  explicit BarIconBtn(const QRect &frame, QWidget *parent = nullptr);

  // Stores the texts and the tag, builds the icon, the title and the click
  // layer once (a second setup keeps them and re-enables the click layer).
  void setup(const QString &iconName, const QString &iconName_s, const QString &iconName_d,
             const QString &title, int tag);
  // Highlighted (accent) or plain look; restyles at once.
  void setIsYellowBG(bool yellow);
  bool isYellowBG() const { return m_isYellowBG; }
  // Shown instead of the named icon when set before setup.
  void setWebImage(const QPixmap &image) { m_webImage = image; }
  // Enabling or disabling the button is done on its click layer.
  void setClickEnabled(bool enabled);
  bool isClickEnabled() const;

  const QString &title() const { return m_title; }
  const QString &iconName() const { return m_iconName; }
  const QString &iconNameSelected() const { return m_iconName_s; }
  const QString &iconNameDisabled() const { return m_iconName_d; }
  std::optional<int> theTag() const { return m_theTag; }
  QLabel *iconView() const { return m_iconView; }
  QLabel *titleLabel() const { return m_titleLabel; }
  EventButton *alpha0clickButton() const { return m_clickButton; }
  // The width its icon and title need, with the icon's inset on both sides.
  int contentWidth() const;
  // The look drawn now.
  QColor background() const { return m_background; }
  double borderWidth() const { return m_borderWidth; }
  QColor titleColor() const;

 signals:
  void barIconBtnClickWithTag(int tag);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void apply(const ButtonRules::Look &look);
  void eventButtonMouseDown();
  void eventButtonMouseUp();

  QString m_title, m_iconName, m_iconName_s, m_iconName_d;
  std::optional<int> m_theTag;
  QPixmap m_webImage;
  bool m_isYellowBG = true;
  QLabel *m_iconView = nullptr;
  QLabel *m_titleLabel = nullptr;
  EventButton *m_clickButton = nullptr;
  int m_radius = 0;
  double m_borderWidth = 0;
  QColor m_borderColor = Qt::transparent;
  QColor m_background = Qt::white;
};

class NSButtonWithIsChecked : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;
  // The owner's "_isChecked" flag (not the platform check state).
  bool checkedFlag() const { return m_isChecked; }
  void setCheckedFlag(bool checked) { m_isChecked = checked; }

 private:
  bool m_isChecked = false;
};

class NSButtonWithImageSpacing : public NSButtonWithIsChecked {
  Q_OBJECT
 public:
  using NSButtonWithIsChecked::NSButtonWithIsChecked;
  double verticalImagePadding = 0;
  double horizontalImagePadding = 0;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

class BorderButton : public NSButtonWithImageSpacing {
  Q_OBJECT
 public:
  using NSButtonWithImageSpacing::NSButtonWithImageSpacing;

 protected:
  void paintEvent(QPaintEvent *event) override;
};
