#pragma once
// The player's settings pane (310 x 270, in the player's settings panel):
// the categories on the left, one row of picture options per category on
// the right (the aspect ratios in the first, rotations and flips in the
// others). It draws an APlayerMacSettingViewModel and hands it the clicks;
// the model posts the chosen codes to the player through AppEvents.
//
// Rows are 40 high and black; a chosen category has dark text on the
// accent colour, an aspect option a filled mark, a rotation option an
// accent border.
//
// Threading: GUI thread.

#include "ui/model/media/APlayerMacSettingViewModel.h"

#include <QList>
#include <QWidget>

class QPushButton;

class APlayerMacSettingPane : public QWidget {
  Q_OBJECT
 public:
  APlayerMacSettingPane(AppEvents *events, QWidget *parent = nullptr);

  APlayerMacSettingViewModel *viewModel() const { return m_vm; }
  QList<QPushButton *> leftRows() const { return m_left; }
  QList<QPushButton *> rightItems(int row) const { return m_items.value(row); }

 private:
  void drawLeft();
  void drawRow(int row);

  APlayerMacSettingViewModel *m_vm;
  QList<QPushButton *> m_left;
  QList<QList<QPushButton *>> m_items;
};
