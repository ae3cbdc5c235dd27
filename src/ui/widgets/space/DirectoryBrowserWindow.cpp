/*
 * Reuses the registry's picker window or makes one, and swaps the screen it carries. The cell
 * class lays out a folder icon and a name in one row.
 */
#include "ui/widgets/space/DirectoryBrowserWindow.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/space/SpaceDelegates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

DirectoryBrowserWindow::DirectoryBrowserWindow(WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("DirectoryBrowser"), QStringLiteral("选择文件夹"),
                   WindowSlot::DirectoryBrowser, false, QSize(560, 480)},
                  registry) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  registerLoaded();
}

DirectoryBrowserWindow *DirectoryBrowserWindow::obtain(WindowRegistryCore *registry) {
  if (auto *known =
          qobject_cast<DirectoryBrowserWindow *>(registry->controller(WindowSlot::DirectoryBrowser)))
    return known;
  return new DirectoryBrowserWindow(registry);
}

void DirectoryBrowserWindow::setContentView(QWidget *content) {
  // Setting the same widget again has to stop here, or the next line would schedule the screen in
  // use for deletion.
  if (m_content == content) return;
  // A screen its owner has already deleted reads as null through the QPointer. deleteLater() lets
  // a living one finish a handler it may be running.
  if (m_content) m_content->deleteLater();
  m_content = content;
  if (content) layout()->addWidget(content);
}

DirectoryTableCellView::DirectoryTableCellView(QWidget *parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this)) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(6);
  m_icon->setFixedSize(20, 20);
  m_icon->setPixmap(SpacePaint::fileIcon(QStringLiteral("list_icon_folder"), {20, 20}));
  m_text->setFont(kit::pixelFont(13));
  row->addWidget(m_icon);
  row->addWidget(m_text, 1);
}

void DirectoryTableCellView::setNode(const DirectoryTreeNodeModel &node) {
  // Missing file info or a missing name empties the label, so a reused cell does not keep its old
  // text.
  kit::setOutsideText(m_text,
                      node.fileInfo && node.fileInfo->fileName ? *node.fileInfo->fileName : QString());
}
