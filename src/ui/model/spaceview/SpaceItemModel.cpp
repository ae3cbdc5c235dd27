/*
 * Adapts a space view model to Qt's table interface for the views. data() and headerData() read
 * the view model on demand, while m_rowCount holds the number of rows last announced to the views.
 * The two can differ for a moment after the view model changes, so reload() or appendRows() must
 * follow each change to bring them together. The set of editable names is kept here by row number
 * and is emptied on a reload.
 */
#include "ui/model/spaceview/SpaceItemModel.h"

#include "ui/model/space/PrivateSpaceViewModel.h"
#include "utils/FileUtils.h"

SpaceItemModel::SpaceItemModel(PrivateSpaceViewModel *viewModel, QObject *parent)
    : QAbstractTableModel(parent), m_viewModel(viewModel) {
  m_rowCount = viewModel ? viewModel->rows().count() : 0;
}

// A valid parent has no children: this is a flat table, not a tree.
int SpaceItemModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : m_rowCount;
}

int SpaceItemModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant SpaceItemModel::data(const QModelIndex &index, int role) const {
  // The view model is held by a QPointer, so this test also covers one that has been destroyed.
  if (!m_viewModel || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const SpaceRows &rows = m_viewModel->rows();
  const int row = index.row();
  // A reload is due: the rows already changed under the views.
  if (row >= rows.count()) return {};
  const QString name = rows.fileName(row);
  switch (role) {
    case Qt::CheckStateRole:
      if (index.column() != CheckColumn) return {};
      return m_viewModel->selectedRows().contains(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
      // Only the name has a tooltip of its own; the size and time cells fall through and show
      // their display text again.
      if (index.column() == NameColumn) return m_viewModel->nameToolTip(row);
      [[fallthrough]];
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case NameColumn:
          return name;
        case SizeColumn:
          return m_viewModel->sizeText(row);
        case TimeColumn:
          return m_viewModel->timeText(row);
        default:
          return {};
      }
    case IconNameRole:
      return m_viewModel->iconName(row);
    case ThumbnailPathRole: {
      // The kind is judged by the file name alone; other kinds get an empty path, so no thumbnail
      // is asked for.
      const QString kind = FileUtils::getFileTypeByName(name);
      if (kind != QLatin1String("pic") && kind != QLatin1String("video")) return QString();
      return rows.fullName(row);
    }
    case StarRole:
      return rows.isStarred(row);
    case FolderRole:
      return rows.isFolderLike(row);
    case FileNameRole:
      return name;
    case OptionShownRole:
      return m_optionCells;
    default:
      return {};
  }
}

QVariant SpaceItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // A screen that titles the option column itself (the external disks by
  // level) overrides the view model's title there.
  if (section == OptionColumn && !m_optionTitle.isEmpty()) return m_optionTitle;
  // A null QString, not an invalid QVariant, is the title when there is no view model.
  if (!m_viewModel) return QString();
  // The view model names the columns after the check box.
  return m_viewModel->columnTitles().value(section - NameColumn);
}

Qt::ItemFlags SpaceItemModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == CheckColumn) f |= Qt::ItemIsUserCheckable;
  if (index.column() == NameColumn && m_editable.contains(index.row())) f |= Qt::ItemIsEditable;
  return f;
}

void SpaceItemModel::reload() {
  // The count must change between the begin and end calls, as views may ask for it once the reset
  // ends. Editable rows are forgotten because the same number may now mean another entry.
  beginResetModel();
  m_rowCount = m_viewModel ? m_viewModel->rows().count() : 0;
  m_editable.clear();
  endResetModel();
}

void SpaceItemModel::appendRows(int first) {
  const int count = m_viewModel ? m_viewModel->rows().count() : 0;
  // With 200 rows announced, first 200 and a new count of 350 insert rows 200 to 349. A first of
  // 100, or a count still at 200, does not fit and resets the model.
  if (first != m_rowCount || count <= m_rowCount) {
    reload();
    return;
  }
  beginInsertRows({}, m_rowCount, count - 1);
  m_rowCount = count;
  endInsertRows();
}

void SpaceItemModel::selectionChanged() {
  // With no rows, index(-1, ...) would be invalid and the signal would carry no real range.
  if (m_rowCount == 0) return;
  emit dataChanged(index(0, CheckColumn), index(m_rowCount - 1, CheckColumn), {Qt::CheckStateRole});
}

void SpaceItemModel::setNameEditable(int row, bool editable) {
  // Rows not yet announced are ignored, so call this after reload() or appendRows(), not before.
  if (row < 0 || row >= m_rowCount) return;
  if (editable)
    m_editable.insert(row);
  else
    m_editable.remove(row);
}

void SpaceItemModel::setEditableRows(const QList<int> &rows) {
  // The list replaces the earlier set; out-of-range rows in it are dropped by setNameEditable().
  m_editable.clear();
  for (int row : rows) setNameEditable(row, true);
}

void SpaceItemModel::setOptionColumn(const QString &title, bool cellsShown) {
  if (title != m_optionTitle) {
    m_optionTitle = title;
    // Header and cells are announced separately, and only when their own value changed, to avoid
    // needless redraws.
    emit headerDataChanged(Qt::Horizontal, OptionColumn, OptionColumn);
  }
  if (cellsShown != m_optionCells) {
    m_optionCells = cellsShown;
    if (m_rowCount > 0) emit dataChanged(index(0, OptionColumn), index(m_rowCount - 1, OptionColumn));
  }
}
