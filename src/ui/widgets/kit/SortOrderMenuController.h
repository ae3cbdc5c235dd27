#pragma once
// The sort popover: a small pop-up with the three field rows and the two
// order rows of SortOrderMenuModel, each a SortOrderButton (a tick and a
// caption). Ticking a row hands the key to waitCallback; the owner ticks the
// rows at start, shows the pop-up and acts on the key.

#include "ui/model/kit/SortOrderMenuModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class SortOrderMenuController;

// One tick row: its tick shows only while it is ticked; a click ticks it.
class SortOrderButton : public QWidget {
  Q_OBJECT

 public:
  SortOrderButton(int tag, const QString &caption, SortOrderMenuController *owner, QWidget *parent);
  int atag() const { return m_tag; }
  bool isChecked() const { return m_checked; }
  void setChecked(bool checked);
  QString labelName() const;

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  int m_tag;
  bool m_checked = false;
  SortOrderMenuController *m_owner;
  QLabel *m_icon;
  QLabel *m_caption;
};

class SortOrderMenuController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 120;
  static constexpr int kRowHeight = 30;

  explicit SortOrderMenuController(SortOrderMenuModel ticks = SortOrderMenuModel(),
                                   QWidget *parent = nullptr);

  // Receives the key on every tick.
  std::function<void(const QString &key)> waitCallback;

  SortOrderButton *row(int tag) const;
  // What a click on a row does.
  void sortOrderButtonDidCheck(SortOrderButton *button);

 private:
  void showTicks();

  SortOrderMenuModel m_ticks;
  QList<SortOrderButton *> m_rows;
};
