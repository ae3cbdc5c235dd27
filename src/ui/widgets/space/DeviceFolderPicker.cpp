#include "ui/widgets/space/DeviceFolderPicker.h"

#include "network/Manager/files/NetworkFileManager.h"
#include "ui/widgets/space/DirectoryBrowserWindow.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The folder's record travels with its tree item.
constexpr int kRecordRole = Qt::UserRole + 1;
constexpr int kListedRole = Qt::UserRole + 2;

FileAttributeInfoPtr recordOf(const QTreeWidgetItem *item) {
  return item ? item->data(0, kRecordRole).value<FileAttributeInfoPtr>() : nullptr;
}

QTreeWidgetItem *folderItem(const FileAttributeInfoPtr &folder) {
  auto *item = new QTreeWidgetItem({folder->fileName.value_or(folder->fullName.value_or(QString()))});
  item->setData(0, kRecordRole, QVariant::fromValue(folder));
  // Folders may hold folders: the arrow shows until the listing says no.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

}  // namespace

DeviceFolderPicker::DeviceFolderPicker(WindowRegistryCore *registry,
                                       std::shared_ptr<NetworkFileManager> files)
    : m_registry(registry), m_files(std::move(files)) {}

bool DeviceFolderPicker::pickFolder(QObject *, FolderPickMode mode,
                                    std::function<void(const FileAttributeInfoPtr &folder)> chosen,
                                    std::function<void(const FileAttributeInfoPtr &folder)> newFolderIn) {
  if (!m_registry || !m_files) return false;
  m_chosen = std::move(chosen);
  m_newFolderIn = std::move(newFolderIn);
  DirectoryBrowserWindow *window = DirectoryBrowserWindow::obtain(m_registry);
  window->setContentView(makeContent(mode));
  window->show();
  window->bringToFront();
  return true;
}

QWidget *DeviceFolderPicker::makeContent(FolderPickMode mode) {
  auto *content = new QWidget;
  auto *column = new QVBoxLayout(content);
  m_tree = new QTreeWidget(content);
  m_tree->setHeaderHidden(true);
  auto root = std::make_shared<FileAttributeInfo>();
  root->fileName = QStringLiteral("我的空间");
  root->fullName = QStringLiteral("/");
  root->fileType = QStringLiteral("dir");
  QTreeWidgetItem *top = folderItem(root);
  m_tree->addTopLevelItem(top);
  m_tree->setCurrentItem(top);
  QObject::connect(m_tree, &QTreeWidget::itemExpanded, m_tree,
                   [this](QTreeWidgetItem *item) { listChildren(item); });
  top->setExpanded(true);
  column->addWidget(m_tree, 1);

  auto *buttons = new QHBoxLayout;
  auto *newFolder = new QPushButton(QStringLiteral("新建文件夹"), content);
  auto *cancelButton = new QPushButton(QStringLiteral("取消"), content);
  auto *ok = new QPushButton(mode == FolderPickMode::Move ? QStringLiteral("移动") : QStringLiteral("复制"),
                             content);
  ok->setObjectName(QStringLiteral("confirm"));
  ok->setDefault(true);
  buttons->addWidget(newFolder);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton);
  buttons->addWidget(ok);
  column->addLayout(buttons);
  QObject::connect(newFolder, &QPushButton::clicked, m_tree, [this] { askNewFolder(); });
  QObject::connect(cancelButton, &QPushButton::clicked, m_tree, [this] { cancel(); });
  QObject::connect(ok, &QPushButton::clicked, m_tree, [this] { confirm(); });
  return content;
}

void DeviceFolderPicker::listChildren(QTreeWidgetItem *item) {
  const FileAttributeInfoPtr folder = recordOf(item);
  if (!folder || item->data(0, kListedRole).toBool()) return;
  item->setData(0, kListedRole, true);
  QPointer<QTreeWidget> tree(m_tree);
  m_files->doFetcherDirectoryListWithPath(
      folder->fullName.value_or(QStringLiteral("/")),
      [tree, item](std::optional<FileRecords> records, std::optional<QString>) {
        // The window may have been given a new tree since (the item went with the old one).
        if (!tree) return;
        if (!records) {
          item->setData(0, kListedRole, false);  // try again on the next expand
          return;
        }
        for (const FileAttributeInfoPtr &child : *records)
          if (child && child->fullName) item->addChild(folderItem(child));
        if (item->childCount() == 0)
          item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
      });
}

FileAttributeInfoPtr DeviceFolderPicker::selectedFolder() const {
  if (!m_tree) return nullptr;
  QTreeWidgetItem *item = m_tree->currentItem();
  return recordOf(item ? item : m_tree->topLevelItem(0));
}

void DeviceFolderPicker::confirm() {
  const FileAttributeInfoPtr folder = selectedFolder();
  if (!folder) return;
  const auto chosen = m_chosen;
  cancel();
  if (chosen) chosen(folder);
}

void DeviceFolderPicker::askNewFolder() {
  const FileAttributeInfoPtr folder = selectedFolder();
  if (folder && m_newFolderIn) m_newFolderIn(folder);
}

void DeviceFolderPicker::cancel() {
  if (auto *window =
          qobject_cast<DirectoryBrowserWindow *>(m_registry->controller(WindowSlot::DirectoryBrowser)))
    window->closeWindow();
}
