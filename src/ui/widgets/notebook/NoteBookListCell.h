#pragma once
// NoteBookListCell: one row of the notebook's note list: the note's title
// and its last-change time ("yyyy-MM-dd HH:mm", the machine's time) on a rounded
// back view, the title in the accent colour on a grey back when the note is
// the selected one. NoteBookListDelegate draws the list's rows with one
// such cell.
//
// Threading: GUI thread.

#include "ui/model/notebook/NoteBookListModel.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

class QLabel;

class NoteBookListCell : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 64;

  explicit NoteBookListCell(QWidget *parent = nullptr);

  // Stores the record and refreshes the cell.
  void setModel(const NoteBookListModel &model);
  const NoteBookListModel &model() const { return m_model; }

  QLabel *titleLabel = nullptr;
  QLabel *timeLabel = nullptr;
  QWidget *backView = nullptr;
  // Set by the screen to an empty action; the cell never runs it.
  std::function<void()> tapCellBlock;

 private:
  NoteBookListModel m_model;
};

// Paints each row of a NoteBookListRows model with a NoteBookListCell.
class NoteBookListDelegate : public QStyledItemDelegate {
 public:
  explicit NoteBookListDelegate(QObject *parent = nullptr);
  ~NoteBookListDelegate() override;
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

 private:
  NoteBookListCell *m_cell;
};
