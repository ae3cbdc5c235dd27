#pragma once
// The folder picker's tree as a Qt item model over the view model's
// DirectoryTreeNodeModel nodes (one column). Every row tells that it may have
// children, so each row shows its disclosure arrow until it is expanded;
// rowCount is what the last listing put in. Expanding a row in a view is the
// view's business: it hands the node (nodeOf) to the view model's expand,
// whose signals this model turns into row removals and insertions.
//
//   DisplayRole   the record's name, control characters shown as U+FFFD
//   ToolTipRole   the name as well
//   IconNameRole  the image name the view model chooses for the row
//   RecordRole    the record (FileAttributeInfoPtr)
//   SizeHintRole  rows of DirectoryBrowserViewModel::kRowHeight
//
// Threading: GUI thread. Ownership: the view model outlives the item model.

#include <QAbstractItemModel>
#include <QPointer>

class DirectoryBrowserViewModel;
class DirectoryTreeNodeModel;

class DirectoryTreeItemModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role { IconNameRole = Qt::UserRole + 1, RecordRole };

  explicit DirectoryTreeItemModel(DirectoryBrowserViewModel *viewModel, QObject *parent = nullptr);

  // The node of an index (null for the invisible root).
  DirectoryTreeNodeModel *nodeOf(const QModelIndex &index) const;
  QModelIndex indexOf(const DirectoryTreeNodeModel *node) const;

  QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex &child) const override;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;

 private:
  const DirectoryTreeNodeModel *nodeOrRoot(const QModelIndex &index) const;

  QPointer<DirectoryBrowserViewModel> m_viewModel;
};
