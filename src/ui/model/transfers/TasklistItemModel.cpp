/*
 * Turns a list of TasklistRow values into the cells a table view asks for. setRows takes the whole
 * list and chooses between a data change and a reset; the other methods only read what it stored.
 * m_ids is kept in step with m_rows and is what the next setRows compares against.
 */
#include "ui/model/transfers/TasklistItemModel.h"

const QStringList TasklistItemModel::kColumnIds{QStringLiteral("checkboxColumn"),
                                                QStringLiteral("filenameID"), QStringLiteral("sizeID"),
                                                QStringLiteral("updatetimeID"), QStringLiteral("optionID")};

TasklistItemModel::TasklistItemModel(QObject *parent) : QAbstractTableModel(parent) {}

void TasklistItemModel::setRows(const QList<TasklistRow> &rows) {
  QStringList ids;
  ids.reserve(rows.size());
  for (const TasklistRow &row : rows) ids << row.id;
  // Order counts as well: ids a, b against b, a lead to a reset. Only ids are compared, so a new
  // progress or state in a known row takes the lighter path.
  if (ids == m_ids) {
    m_rows = rows;
    // An empty list has no last row (its number would be -1), so nothing is emitted when empty
    // follows empty.
    if (!m_rows.isEmpty()) emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1));
    return;
  }
  beginResetModel();
  m_rows = rows;
  m_ids = ids;
  endResetModel();
}

int TasklistItemModel::rowCount(const QModelIndex &parent) const {
  // The table is flat: a valid parent is itself a cell and has no children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

int TasklistItemModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant TasklistItemModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) return {};
  const TasklistRow &r = m_rows.at(index.row());
  switch (index.column()) {
    case NameColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return r.name;
      if (role == IconNameRole) return r.iconName;
      break;
    case SizeColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return r.sizeText;
      break;
    case StatusColumn:
      // This column answers for the tool tip alone, with the text that belongs to the cell's mode.
      if (role == Qt::ToolTipRole) {
        switch (r.status.mode) {
          case ProgressCell::Mode::Running:
            return r.status.speedText;
          case ProgressCell::Mode::Completed:
            return r.status.completeText;
          case ProgressCell::Mode::Text:
            return r.status.text;
        }
      }
      break;
    default:
      break;
  }
  return {};
}

QVariant TasklistItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case NameColumn:
      return QStringLiteral("文件名");
    case SizeColumn:
      return QStringLiteral("大小");
    case StatusColumn:
      return QStringLiteral("状态");
    case OptionColumn:
      return QStringLiteral("操作");
    default:
      return {};
  }
}
