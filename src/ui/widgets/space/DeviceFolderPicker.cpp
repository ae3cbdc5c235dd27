/*
 * Builds the folder picker's screen, ties it to the view model in both directions and shows it for
 * a pick. Expanding, collapsing, selecting and button clicks go to the view model; its signals
 * come back to update the texts, the new-folder button and the tree's selection. m_syncing keeps
 * that second direction from feeding the first. A pick makes sure the registry's window carries
 * this picker's view, then stores the callbacks, sets the mode and shows the window.
 */
#include "ui/widgets/space/DeviceFolderPicker.h"

#include "ui/model/spaceview/DirectoryTreeItemModel.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/space/DirectoryBrowserWindow.h"
#include "ui/widgets/space/SpaceDelegates.h"

#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr int kPickerIconSize = 20;

// A row: the image the view model names for it, then the name.
class PickerRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Takes the icon from a cache keyed by image name, so repainting a row does not draw its pixmap
  // again; rows with the same name share one entry.
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString name = index.data(DirectoryTreeItemModel::IconNameRole).toString();
    auto it = m_icons.find(name);
    if (it == m_icons.end())
      it = m_icons.insert(name, QIcon(SpacePaint::fileIcon(name, {kPickerIconSize, kPickerIconSize})));
    option->icon = *it;
    option->decorationSize = QSize(kPickerIconSize, kPickerIconSize);
    // The base sets this flag when the model supplies a decoration. The icon here comes from
    // another role, so without the flag the style would leave it out.
    option->features |= QStyleOptionViewItem::HasDecoration;
  }

 private:
  // Mutable because initStyleOption() is const. Entries stay as long as the delegate, one per
  // distinct image name.
  mutable QHash<QString, QIcon> m_icons;
};

QPushButton *barButton(const QString &text, const QString &name, QWidget *parent) {
  auto *button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFont(kit::pixelFont(13));
  button->setMinimumSize(88, 30);
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

DirectoryBrowserView::DirectoryBrowserView(DirectoryBrowserViewModel *viewModel,
                                           DirectoryTreeItemModel *items, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_items(items) {
  setObjectName(QStringLiteral("DirectoryBrowserView"));
  // A QWidget subclass does not paint a style sheet background by itself; this attribute makes it
  // do so.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#DirectoryBrowserView { background: white; }"
                     "#headerView { background: rgb(244,244,244); }"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(8);

  auto *header = new QWidget(this);
  header->setObjectName(QStringLiteral("headerView"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setFixedHeight(44);
  auto *headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 0, 16, 0);
  m_title = new QLabel(header);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(14, QFont::Bold));
  headerRow->addWidget(m_title);
  column->addWidget(header);

  m_tree = new QTreeView(this);
  kit::showItemToolTipsAsText(m_tree);
  m_tree->setObjectName(QStringLiteral("treeView"));
  m_tree->setHeaderHidden(true);
  m_tree->setUniformRowHeights(true);
  m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tree->setFrameShape(QFrame::NoFrame);
  m_tree->setFont(kit::pixelFont(13));
  m_tree->setIconSize(QSize(kPickerIconSize, kPickerIconSize));
  m_tree->setItemDelegate(new PickerRowDelegate(m_tree));
  m_tree->setModel(items);
  auto *treeBox = new QHBoxLayout;
  treeBox->setContentsMargins(12, 0, 12, 0);
  treeBox->addWidget(m_tree);
  column->addLayout(treeBox, 1);

  auto *bar = new QHBoxLayout;
  bar->setContentsMargins(16, 0, 16, 0);
  m_newFolder = barButton(QStringLiteral("新建文件夹"), QStringLiteral("newFolder"), this);
  m_cancel = barButton(QStringLiteral("取消"), QStringLiteral("cancel"), this);
  // Has no text yet: the OK title depends on the mode and is filled in by showTexts().
  m_ok = barButton(QString(), QStringLiteral("confirm"), this);
  m_ok->setDefault(true);
  bar->addWidget(m_newFolder);
  bar->addStretch(1);
  bar->addWidget(m_cancel);
  bar->addWidget(m_ok);
  column->addLayout(bar);

  viewModel->setAnchor(this);
  connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
    // m_items is a child of the view model in the picker, so this check guards both pointers.
    if (m_viewModel) m_viewModel->expand(m_items->nodeOf(index));
  });
  connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
    if (m_viewModel) m_viewModel->collapse(m_items->nodeOf(index));
  });
  // setModel() gives the tree a new selection model, so this connection has to come after it. A
  // later setModel() would leave the connection on the old one.
  connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DirectoryBrowserView::selectionMade);
  connect(m_ok, &QPushButton::clicked, viewModel, &DirectoryBrowserViewModel::confirm);
  connect(m_newFolder, &QPushButton::clicked, viewModel, &DirectoryBrowserViewModel::createFolder);
  connect(m_cancel, &QPushButton::clicked, viewModel, &DirectoryBrowserViewModel::close);
  connect(viewModel, &DirectoryBrowserViewModel::textsChanged, this, &DirectoryBrowserView::showTexts);
  connect(viewModel, &DirectoryBrowserViewModel::newFolderShownChanged, m_newFolder, &QWidget::setVisible);
  connect(viewModel, &DirectoryBrowserViewModel::selectionChanged, this,
          &DirectoryBrowserView::showSelection);
  // The signals report later changes, so the present texts are read once here.
  showTexts();
}

void DirectoryBrowserView::showTexts() {
  if (!m_viewModel) return;
  kit::setOutsideText(m_title, m_viewModel->title());
  m_ok->setText(m_viewModel->okTitle());
  m_newFolder->setVisible(m_viewModel->isNewFolderShown());
}

// Offers the tree's row to the view model, or null when no row is selected. The view model may
// keep another node, hence the read-back at the end.
void DirectoryBrowserView::selectionMade() {
  if (m_syncing || !m_viewModel) return;
  const QModelIndexList rows = m_tree->selectionModel()->selectedRows();
  m_viewModel->select(rows.isEmpty() ? nullptr : m_items->nodeOf(rows.first()));
  // A refused row is not selected: the tree shows the model's selection.
  showSelection();
}

// Makes the tree match the view model's selected node; an invalid index stands for no selection.
void DirectoryBrowserView::showSelection() {
  if (!m_viewModel) return;
  const QModelIndex at = m_items->indexOf(m_viewModel->selectedNode());
  const QModelIndexList rows = m_tree->selectionModel()->selectedRows();
  // Stops when both sides agree: one row equal to the index, or no row and no valid index. With
  // row A selected and the model on B, the counts match (1 and 1) but the rows differ, so the
  // selection moves to B.
  if (rows.size() == (at.isValid() ? 1 : 0) && (!at.isValid() || rows.first() == at)) return;
  // Changing the selection emits selectionChanged at once, which runs selectionMade(); the flag
  // makes it return before it calls select() again. The rollback resets the flag on leaving the
  // function.
  QScopedValueRollback<bool> syncing(m_syncing, true);
  if (at.isValid())
    m_tree->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
  else
    m_tree->selectionModel()->clearSelection();
}

// ---- The commands' folder picker ----------------------------------------------------------

DeviceFolderPicker::DeviceFolderPicker(WindowRegistryCore *registry,
                                       DirectoryBrowserViewModel::Services services)
    : m_registry(registry), m_viewModel(std::make_unique<DirectoryBrowserViewModel>(std::move(services))) {
  m_items = new DirectoryTreeItemModel(m_viewModel.get(), m_viewModel.get());
  // The view model is both sender and context, and the picker owns it, so the captured pointer is
  // good while the connection lives. The window is looked up at each request; if the slot holds no
  // picker window, nothing happens.
  QObject::connect(m_viewModel.get(), &DirectoryBrowserViewModel::closeRequested, m_viewModel.get(), [this] {
    if (auto *window =
            qobject_cast<DirectoryBrowserWindow *>(m_registry->controller(WindowSlot::DirectoryBrowser)))
      window->closeWindow();
  });
}

DeviceFolderPicker::~DeviceFolderPicker() {
  // The window outlives the picker: its view goes with the model it shows.
  delete m_view.data();
}

// Returns true once the window is shown, not when a folder is chosen: the choice comes later
// through the callbacks. Without a registry it returns false and drops both callbacks.
bool DeviceFolderPicker::pickFolder(QObject *, FolderPickMode mode,
                                    std::function<void(const FileAttributeInfoPtr &folder)> chosen,
                                    std::function<void(const FileAttributeInfoPtr &folder)> newFolderIn) {
  if (!m_registry) return false;
  DirectoryBrowserWindow *window = DirectoryBrowserWindow::obtain(m_registry);
  // A new view is needed on the first pick, after the old view was deleted, and when the shared
  // window carries another screen. Otherwise the existing view is used again.
  if (!m_view || window->contentView() != m_view) {
    m_view = new DirectoryBrowserView(m_viewModel.get(), m_items);
    window->setContentView(m_view);
  }
  // Both callbacks are overwritten on each pick, so none is left from an earlier one. In
  // PushToBaidu mode the new-folder callback is cleared even if the caller passed one.
  m_viewModel->waitCallback = std::move(chosen);
  m_viewModel->creatBlock = mode == FolderPickMode::PushToBaidu ? nullptr : std::move(newFolderIn);
  m_viewModel->setup(mode);
  window->show();
  window->bringToFront();
  return true;
}
