#include "ui/widgets/commands/LocalItemsPicker.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

LocalItemsDialog::LocalItemsDialog(const QString &startFolder, QWidget *parent)
    : QDialog(parent), m_model(new QFileSystemModel(this)), m_tree(new QTreeView(this)) {
  setWindowTitle(QStringLiteral("选择要上传的文件或文件夹"));
  setObjectName(QStringLiteral("LocalItemsPicker"));
  m_model->setFilter(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  m_model->setReadOnly(true);
  m_model->setResolveSymlinks(false);
  const QString home = QDir::homePath();
  const QString start = QDir::cleanPath(startFolder.isEmpty() ? home : startFolder);
  const QString root = start == home || start.startsWith(home + u'/') ? home : QDir::rootPath();
  m_tree->setModel(m_model);
  m_tree->setRootIndex(m_model->setRootPath(root));
  m_model->setRootPath(start);  // loads the start folder's rows first
  const QModelIndex startIndex = m_model->index(start);
  for (QModelIndex at = startIndex; at.isValid() && at != m_tree->rootIndex(); at = at.parent())
    m_tree->expand(at);
  m_tree->selectionModel()->setCurrentIndex(startIndex, QItemSelectionModel::NoUpdate);
  m_tree->scrollTo(startIndex, QAbstractItemView::PositionAtTop);
  m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_tree->setColumnWidth(0, 320);

  auto *buttons = new QDialogButtonBox(this);
  QPushButton *ok = buttons->addButton(QStringLiteral("上传"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  ok->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this, ok] { ok->setEnabled(!selectedPaths().isEmpty()); });

  auto *layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("可同时选择多个文件和文件夹"), this));
  layout->addWidget(m_tree, 1);
  layout->addWidget(buttons);
  resize(640, 420);
}

QString LocalItemsDialog::currentFolder() const {
  return m_model->filePath(m_tree->currentIndex());
}

QStringList LocalItemsDialog::selectedPaths() const {
  QModelIndexList rows = m_tree->selectionModel()->selectedRows(0);
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
    return m_tree->visualRect(a).top() < m_tree->visualRect(b).top() ||
           (m_tree->visualRect(a).top() == m_tree->visualRect(b).top() && a.row() < b.row());
  });
  QStringList paths;
  for (const QModelIndex &row : rows) paths << m_model->filePath(row);
  return paths;
}

void LocalItemsDialog::selectPaths(const QStringList &paths) {
  QItemSelectionModel *selection = m_tree->selectionModel();
  for (const QString &path : paths) {
    const QModelIndex index = m_model->index(path);
    if (index.isValid()) selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

LocalItemsPicker::LocalItemsPicker(QString startFolder)
    : m_startFolder(std::make_shared<QString>(std::move(startFolder))) {}

void LocalItemsPicker::pickLocalItems(QObject *anchor, std::function<void(QStringList)> done) {
  QWidget *parent = nullptr;
  if (auto *widget = qobject_cast<QWidget *>(anchor); widget && widget->window()->isVisible())
    parent = widget->window();
  else
    parent = QApplication::activeWindow();
  auto *dialog = new LocalItemsDialog(*m_startFolder, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [start = m_startFolder, dialog, done = std::move(done)](int result) {
                     const QStringList paths =
                         result == QDialog::Accepted ? dialog->selectedPaths() : QStringList();
                     // The next pick opens where this one found its items.
                     if (!paths.isEmpty()) *start = QFileInfo(paths.first()).absolutePath();
                     done(paths);
                   });
  m_open = dialog;
  dialog->open();
}
