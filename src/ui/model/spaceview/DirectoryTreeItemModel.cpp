/*
 * Presents the folder picker's node tree to Qt views without copying it: an index carries the
 * node's address in its internal pointer, and its row and parent are read back from the node.
 * Changes flow from the view model's signals into the matching begin and end calls, so a signal
 * pair has to bracket every edit of a child list. A node must stay alive as long as an index to it
 * is in use.
 */
#include "ui/model/spaceview/DirectoryTreeItemModel.h"

#include "ui/model/spaceview/DirectoryBrowserViewModel.h"

#include <QSize>

namespace {

// Works on a copy, so the record keeps its real name; a node without a record or a name gives an
// empty text. A name such as "a", line feed, "b" keeps its length of 3, with U+FFFD in the middle.
QString shownName(const DirectoryTreeNodeModel &node) {
  QString name = node.fileInfo ? node.fileInfo->fileName.value_or(QString()) : QString();
  for (QChar &c : name)
    if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
  return name;
}

}  // namespace

DirectoryTreeItemModel::DirectoryTreeItemModel(DirectoryBrowserViewModel *viewModel, QObject *parent)
    : QAbstractItemModel(parent), m_viewModel(viewModel) {
  using VM = DirectoryBrowserViewModel;
  connect(viewModel, &VM::treeAboutToBeReset, this, [this] { beginResetModel(); });
  connect(viewModel, &VM::treeReset, this, [this] { endResetModel(); });
  // Needs the children still in place. The range is inclusive: a count of 3 removes rows 0 to 2,
  // and a count of 0 would give the invalid range 0 to -1, so the signal must come only for a node
  // that has children.
  connect(viewModel, &VM::childrenAboutToBeRemoved, this,
          [this](DirectoryTreeNodeModel *node, int count) { beginRemoveRows(indexOf(node), 0, count - 1); });
  connect(viewModel, &VM::childrenRemoved, this, [this](DirectoryTreeNodeModel *node) {
    endRemoveRows();
    // The icon of a node follows whether it has children.
    const QModelIndex at = indexOf(node);
    if (at.isValid()) emit dataChanged(at, at, {IconNameRole});
  });
  connect(viewModel, &VM::childrenAboutToBeAdded, this,
          [this](DirectoryTreeNodeModel *node, int first, int last) {
            beginInsertRows(indexOf(node), first, last);
          });
  connect(viewModel, &VM::childrenAdded, this, [this](DirectoryTreeNodeModel *node) {
    endInsertRows();
    const QModelIndex at = indexOf(node);
    if (at.isValid()) emit dataChanged(at, at, {IconNameRole});
  });
}

const DirectoryTreeNodeModel *DirectoryTreeItemModel::nodeOrRoot(const QModelIndex &index) const {
  if (index.isValid()) return static_cast<const DirectoryTreeNodeModel *>(index.internalPointer());
  return m_viewModel ? &m_viewModel->treeModel() : nullptr;
}

DirectoryTreeNodeModel *DirectoryTreeItemModel::nodeOf(const QModelIndex &index) const {
  // An index of another model, such as a proxy, holds a foreign internal pointer that must not be
  // cast to a node.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<DirectoryTreeNodeModel *>(index.internalPointer());
}

QModelIndex DirectoryTreeItemModel::indexOf(const DirectoryTreeNodeModel *node) const {
  // The invisible root has no parent and maps to the invalid index, Qt's name for the top level,
  // so changes to the top rows are reported under the right parent.
  if (!node || !node->parent()) return {};
  return createIndex(node->row(), 0, const_cast<DirectoryTreeNodeModel *>(node));
}

QModelIndex DirectoryTreeItemModel::index(int row, int column, const QModelIndex &parent) const {
  const DirectoryTreeNodeModel *node = nodeOrRoot(parent);
  // A row past the end gives an invalid index instead of a read outside the child list.
  if (!node || column != 0 || row < 0 || row >= static_cast<int>(node->childNodes().size())) return {};
  return createIndex(row, 0, node->childNodes()[static_cast<size_t>(row)].get());
}

QModelIndex DirectoryTreeItemModel::parent(const QModelIndex &child) const {
  if (!child.isValid()) return {};
  const auto *node = static_cast<const DirectoryTreeNodeModel *>(child.internalPointer());
  return indexOf(node->parent());
}

int DirectoryTreeItemModel::rowCount(const QModelIndex &parent) const {
  if (parent.column() > 0) return 0;
  const DirectoryTreeNodeModel *node = nodeOrRoot(parent);
  return node ? static_cast<int>(node->childNodes().size()) : 0;
}

int DirectoryTreeItemModel::columnCount(const QModelIndex &) const {
  return 1;
}

bool DirectoryTreeItemModel::hasChildren(const QModelIndex &parent) const {
  // Every row may hold folders until it is listed: the arrow always shows.
  if (!parent.isValid()) return rowCount(parent) > 0;
  // This can differ from rowCount: a folder listed and found empty still answers true here while
  // its row count is 0.
  return parent.column() == 0;
}

QVariant DirectoryTreeItemModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || !m_viewModel) return {};
  const DirectoryTreeNodeModel &node = *static_cast<const DirectoryTreeNodeModel *>(index.internalPointer());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return shownName(node);
    case IconNameRole:
      return m_viewModel->iconName(node);
    case RecordRole:
      return QVariant::fromValue(node.fileInfo);
    case Qt::SizeHintRole:
      // The width of -1 leaves only the height fixed.
      return QSize(-1, DirectoryBrowserViewModel::kRowHeight);
    default:
      return {};
  }
}

Qt::ItemFlags DirectoryTreeItemModel::flags(const QModelIndex &index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
