#pragma once
// The rows of the transfer page as an item model of five columns, in the
// page's column order: "checkboxColumn", "filenameID", "sizeID",
// "updatetimeID", "optionID". The name and size columns carry their texts
// (display and tool tip) and the name column its icon name; the status and
// operation columns are drawn by the page's cells from row(r).
//
// Updates are batched: setRows with the same tasks in the same order (the
// usual 2 s refresh, which reads finished records and device tasks afresh:
// the same tasks by their ids) changes the rows' data in one dataChanged, so
// the page keeps its cells (and a tooltip shown over one); any other change
// resets the model.
//
// Threading: main thread.

#include "ui/model/transfers/TransferCells.h"

#include <QAbstractTableModel>
#include <QList>

class TasklistItemModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { CheckboxColumn = 0, NameColumn, SizeColumn, StatusColumn, OptionColumn, ColumnCount };
  enum Role { IconNameRole = Qt::UserRole + 1 };

  static const QStringList kColumnIds;

  explicit TasklistItemModel(QObject *parent = nullptr);

  // The rows, each known by its id (TasklistRow::id).
  void setRows(const QList<TasklistRow> &rows);
  const TasklistRow &row(int r) const { return m_rows.at(r); }

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QList<TasklistRow> m_rows;
  QStringList m_ids;
};
