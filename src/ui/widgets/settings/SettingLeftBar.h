#pragma once
// The settings section list of the home window's settings mode
// (SettingLeftBarViewController): nine section rows, each followed by an
// 8-high separator, on the grey of 250/255. A section row (SettingRowView)
// turns light grey under the mouse and is filled with 232/255 while
// selected. It speaks the home screen's IHomeSettingsSections; the selection
// rules are SettingLeftBarModel's.
//
// Threading: GUI thread.

#include "ui/model/home/HomeChildren.h"
#include "ui/model/settings/SettingLeftBarModel.h"

#include <QWidget>

class QLabel;

// One section row: icon and title, its hover and selection colours.
class SettingRowView : public QWidget {
  Q_OBJECT
 public:
  // A shade darker than the list, so the row under the mouse shows.
  static inline const QColor kHover{240, 240, 240};
  static inline const QColor kSelected{232, 232, 232};

  SettingRowView(const QString &iconName, const QString &title, QWidget *parent);

  void setSelected(bool selected);
  bool isSelected() const { return m_selected; }
  bool isHovered() const { return m_hovered; }
  // The colour the row is drawn with now.
  QColor background() const;
  QLabel *textField() const { return m_text; }

 signals:
  void pressed();

 protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  QLabel *m_text;
  bool m_selected = false;
  bool m_hovered = false;
};

class SettingLeftBar : public QWidget, public IHomeSettingsSections {
  Q_OBJECT
 public:
  static inline const QColor kBackground{250, 250, 250};

  explicit SettingLeftBar(QWidget *parent);

  // The list as a home child entry (the section capability set).
  static HomeChildEntry make(QWidget *parent);

  SettingLeftBarModel &model() { return m_model; }
  // The table's row r (a SettingRowView for even rows, a plain separator for odd ones).
  QWidget *row(int r) const { return m_rows.value(r); }
  int rowCount() const { return static_cast<int>(m_rows.size()); }

  // IHomeSettingsSections
  void setItemHandler(std::function<void(const QString &title)> handler) override;
  void setSelectedIndex(int index) override;
  void reportSelectedItem() override;

 private:
  void showSelection(int row);

  SettingLeftBarModel m_model;
  QList<QWidget *> m_rows;
};
