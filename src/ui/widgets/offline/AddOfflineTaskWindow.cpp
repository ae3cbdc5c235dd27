/*
 * Shows a window for adding an offline task, either from a torrent file picked in a table or from
 * a typed link. The window holds no task logic: tab changes, OK and the local-file button go to
 * the view model, whose signals then switch the page, refill the table, clear the link, show a
 * notice or close the window. The torrent list is reread from the view model on each reload
 * signal, so a table row number is also an index into contentArray().
 */
#include "ui/widgets/offline/AddOfflineTaskWindow.h"

#include "ui/model/Dialogs.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/kit/SegmentChooseView.h"
#include "ui/widgets/space/SpaceDelegates.h"
#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTableWidget>
#include <QVBoxLayout>

AddOfflineTaskWindow::AddOfflineTaskWindow(const offline::OfflineServices &services,
                                           WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("AddOfflineTask"), AddOfflineViewModel::kTitle, WindowSlot::AddOfflineTask,
                   false, QSize(600, 440)},
                  registry),
      m_services(services),
      m_vm(new AddOfflineViewModel(services, this)) {
  m_vm->setAnchor(this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 14);
  layout->setSpacing(0);

  layout->addWidget(new kit::TitledStrip(AddOfflineViewModel::kTitle, kit::TitledStrip::Close::None, this));

  m_segments = addSegmentRow(layout, this, 250);
  m_segments->setup(AddOfflineViewModel::kSegmentTitles[0], AddOfflineViewModel::kSegmentTitles[1]);

  auto *pages = new QStackedLayout;
  auto *torrentPage = new QWidget(this);
  auto *torrentStack = new QStackedLayout(torrentPage);
  torrentStack->setStackingMode(QStackedLayout::StackAll);
  // Name, time, size, and an empty margin column: the sizes end well before
  // the scroll bar, which some styles draw over the last pixels of the rows.
  m_table = new QTableWidget(0, 4, torrentPage);
  kit::showItemToolTipsAsText(m_table);
  m_table->horizontalHeader()->hide();
  m_table->verticalHeader()->hide();
  // The name column takes what the fixed widths leave. In a table 600 wide, 150 + 110 + 16 = 276
  // go to the others and 324, less the scroll bar, to the name. The four columns must exist before
  // their modes are set, which the table's constructor sees to.
  m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
  m_table->setColumnWidth(1, 150);
  m_table->setColumnWidth(2, 110);
  m_table->setColumnWidth(3, 16);
  m_table->verticalHeader()->setDefaultSectionSize(40);
  m_table->setShowGrid(false);
  m_table->setFrameShape(QFrame::NoFrame);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setIconSize(QSize(24, 24));
  m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_table->setStyleSheet(
      QStringLiteral("QTableWidget { background: white; } "
                     "QTableWidget::item:selected { background: rgb(220,236,252); color: black; }"));
  m_empty = new QLabel(torrentPage);
  m_empty->setObjectName(QStringLiteral("emptyIconView"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setText(QStringLiteral("设备上没有种子文件"));
  m_empty->setStyleSheet(QStringLiteral("color: rgb(160,160,160);"));
  // The hint lies over the whole table, so clicks have to pass through it to reach the rows and
  // the scroll bar.
  m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
  torrentStack->addWidget(m_table);
  torrentStack->addWidget(m_empty);
  // QStackedLayout puts a widget added after the current one beneath it, so without this the table
  // would cover the hint.
  m_empty->raise();
  pages->addWidget(torrentPage);

  auto *linkPage = new QWidget(this);
  auto *linkLayout = new QVBoxLayout(linkPage);
  linkLayout->setContentsMargins(10, 16, 10, 0);
  m_link = new QLineEdit(linkPage);
  m_link->setPlaceholderText(AddOfflineViewModel::kPlaceholder);
  m_link->setFont(kit::pixelFont(12));
  m_link->setMinimumHeight(30);
  linkLayout->addWidget(m_link);
  linkLayout->addStretch(1);
  pages->addWidget(linkPage);
  layout->addLayout(pages, 1);

  auto *buttons = new QHBoxLayout;
  buttons->setContentsMargins(16, 12, 16, 0);
  m_local = new QPushButton(QStringLiteral("本地种子…"), this);
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  m_ok = new QPushButton(QStringLiteral("确定"), this);
  m_ok->setDefault(true);
  buttons->addWidget(m_local);
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_ok);
  layout->addLayout(buttons);

  connect(m_segments, &SegmentChooseView::segmentChooseViewSelectIndex, this,
          &AddOfflineTaskWindow::didSelectSegment);
  connect(m_ok, &QPushButton::clicked, this, &AddOfflineTaskWindow::okClicked);
  connect(m_cancel, &QPushButton::clicked, this, &AddOfflineTaskWindow::closeWindow);
  connect(m_local, &QPushButton::clicked, m_vm, &AddOfflineViewModel::addLocalTBFile);
  connect(m_link, &QLineEdit::returnPressed, this, &AddOfflineTaskWindow::okClicked);
  connect(m_vm, &AddOfflineViewModel::torrentsReloaded, this, &AddOfflineTaskWindow::reloadTorrents);
  // Page 0 is the torrent table and page 1 the link field, in the order they were added. The first
  // page added is current from the start, so the torrent page shows until the first tabChanged.
  connect(m_vm, &AddOfflineViewModel::tabChanged, this, [this, pages] {
    pages->setCurrentIndex(m_vm->isBtLinkType() ? 0 : 1);
    reloadTab();
  });
  connect(m_vm, &AddOfflineViewModel::linkCleared, m_link, &QLineEdit::clear);
  connect(m_vm, &AddOfflineViewModel::addSucceeded, this, &AddOfflineTaskWindow::showNotice);
  connect(m_vm, &AddOfflineViewModel::closeRequested, this, &AddOfflineTaskWindow::closeWindow);
  // Sets the hint and the local-file button for the starting tab, as no signal has done so yet.
  // registerLoaded() follows when the widgets and connections are complete.
  reloadTab();
  registerLoaded();
}

// The lambda turns the factory's result into the QObject pointer its return type names. It holds
// make by reference, so it may be run only during this call and must not be stored.
RegisteredWindow *AddOfflineTaskWindow::showRegistered(WindowRegistryCore &registry,
                                                       const std::function<AddOfflineTaskWindow *()> &make) {
  return registry.bringForward(WindowSlot::AddOfflineTask, [&make]() -> QObject * { return make(); });
}

void AddOfflineTaskWindow::didSelectSegment(int index) {
  m_segments->selectIndex = index;
  m_vm->didSelectSegment(index);
}

// Passes both the selected row and the link text without looking at the tab, so the choice between
// them is the view model's. With no row selected the row is -1; single selection means there is at
// most one.
void AddOfflineTaskWindow::okClicked() {
  const QModelIndexList rows = m_table->selectionModel()->selectedRows();
  m_vm->okClicked(rows.isEmpty() ? -1 : rows.first().row(), m_link->text());
}

// Runs at each show event, not just the first, so appear() has to bear being called again.
void AddOfflineTaskWindow::showEvent(QShowEvent *event) {
  ShellWindow::showEvent(event);
  m_vm->appear();
}

void AddOfflineTaskWindow::reloadTab() {
  m_empty->setVisible(m_vm->emptyIconShown());
  m_local->setVisible(m_vm->isBtLinkType());
}

void AddOfflineTaskWindow::reloadTorrents() {
  const QList<FileAttributeInfoPtr> &files = m_vm->contentArray();
  // A selection belongs to a row number, not to a file. If row 2 stayed selected while the list
  // changed, OK would hand over whatever file is now in row 2.
  m_table->clearSelection();
  m_table->setRowCount(static_cast<int>(files.size()));
  for (int r = 0; r < files.size(); ++r) {
    const FileAttributeInfoPtr &f = files.at(r);
    const QString name = f->fileName.value_or(QString());
    auto *item = new QTableWidgetItem(
        QIcon(SpacePaint::fileIcon(QStringLiteral("file_icon_bt"), QSize(24, 24))), name);
    // A long name may not fit in its column, so the tooltip carries it whole.
    item->setToolTip(name);
    // The table owns the items and deletes the one it replaces, so refilling rows that already
    // exist does not leak.
    m_table->setItem(r, 0, item);
    auto *time = new QTableWidgetItem(DateText::of(f->fileTime));
    time->setForeground(QColor(136, 136, 136));
    m_table->setItem(r, 1, time);
    auto *size = new QTableWidgetItem(FileUtils::getMemoySpaceFormat(f->fileLength));
    size->setForeground(QColor(136, 136, 136));
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_table->setItem(r, 2, size);
  }
  reloadTab();
}

// Reports noticeEnded() on either path: from the dialog's callback when the notice is answered, or
// at once when there is no dialog service or confirm() returns false. The callback holds the view
// model through a QPointer, because the window and its view model may be gone before the answer
// comes.
void AddOfflineTaskWindow::showNotice(const QString &notice) {
  QPointer<AddOfflineViewModel> vm(m_vm);
  ConfirmRequest request{QStringLiteral("提示"), notice, false, QStringLiteral("知道了"), QString()};
  if (!m_services.dialogs || !m_services.dialogs->confirm(this, request, [vm](int) {
        if (vm) vm->noticeEnded();
      }))
    m_vm->noticeEnded();
}
