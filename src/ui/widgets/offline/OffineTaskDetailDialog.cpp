/*
 * Lays out a window-modal dialog for the files of one download and keeps its check boxes in step
 * with the view model. The constructor builds and connects the widgets and only then asks the
 * model to load; rowsReloaded brings reloadRows(), which copies the model's rows into the table.
 * Ticks travel the other way, from itemChanged to tapSelect() and from the select-all box to
 * tapAllSelect(). The flag m_filling keeps the two directions apart, so that filling the table is
 * not taken for user input.
 */
#include "ui/widgets/offline/OffineTaskDetailDialog.h"

#include "ui/model/offline/OfflineTaskRules.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/space/SpaceDelegates.h"
#include "utils/FileUtils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

OffineTaskDetailDialog::OffineTaskDetailDialog(const offline::OfflineServices &services,
                                               const Aria2DownloadItem &element, QWidget *parent)
    : QDialog(parent), m_vm(new OffineTaskDetailListViewModel(services, element, this)) {
  setObjectName(QStringLiteral("OffineTaskDetailListViewController"));
  setWindowTitle(QStringLiteral("任务详情"));
  setWindowModality(Qt::WindowModal);
  resize(560, 420);
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("OffineTaskDetailDialog { background: white; }"));
  m_vm->setAnchor(this);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 12);
  layout->setSpacing(0);
  auto *header = new kit::GradientStrip(this);
  header->setFixedHeight(56);
  auto *headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(16, 0, 16, 0);
  auto *icon = new QLabel(header);
  const QString title = OfflineTaskRules::displayTitle(element.title);
  icon->setPixmap(SpacePaint::fileIcon(FileUtils::getFileIcon(title, title), QSize(32, 32)));
  m_title = new QLabel(header);
  m_title->setFont(kit::pixelFont(14, QFont::Bold));
  // The title is cut in the middle at 360 pixels, so its start and its file extension both stay
  // readable. The font must be set first, because the elision measures with the label's own
  // metrics.
  kit::setOutsideText(m_title, m_title->fontMetrics().elidedText(title, Qt::ElideMiddle, 360));
  kit::setOutsideToolTip(m_title, title);
  auto *size = new QLabel(FileUtils::getMemoySpaceFormat(element.totalLength), header);
  size->setFont(kit::pixelFont(12));
  headerLayout->addWidget(icon);
  headerLayout->addWidget(m_title, 1);
  headerLayout->addWidget(size);
  layout->addWidget(header);

  m_all = new QCheckBox(QStringLiteral("全选"), this);
  m_all->setObjectName(QStringLiteral("allSelectBtn"));
  m_all->setChecked(true);
  auto *allRow = new QHBoxLayout;
  allRow->setContentsMargins(16, 8, 16, 4);
  allRow->addWidget(m_all);
  allRow->addStretch(1);
  layout->addLayout(allRow);

  m_table = new QTableWidget(0, 2, this);
  kit::showItemToolTipsAsText(m_table);
  m_table->horizontalHeader()->hide();
  m_table->verticalHeader()->hide();
  m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  m_table->setColumnWidth(1, 100);
  m_table->verticalHeader()->setDefaultSectionSize(40);
  m_table->setShowGrid(false);
  m_table->setFrameShape(QFrame::NoFrame);
  m_table->setSelectionMode(QAbstractItemView::SingleSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_table->setIconSize(QSize(24, 24));
  layout->addWidget(m_table, 1);

  auto *buttons = new QHBoxLayout;
  buttons->setContentsMargins(16, 12, 16, 0);
  buttons->addStretch(1);
  m_close = new QPushButton(QStringLiteral("关闭"), this);
  m_save = new QPushButton(QStringLiteral("保存"), this);
  m_save->setDefault(true);
  buttons->addWidget(m_close);
  buttons->addWidget(m_save);
  layout->addLayout(buttons);

  connect(m_vm, &OffineTaskDetailListViewModel::rowsReloaded, this, &OffineTaskDetailDialog::reloadRows);
  connect(m_vm, &OffineTaskDetailListViewModel::closeRequested, this, &QDialog::accept);
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  // Saving only starts the model's work: the dialog stays open until the model emits
  // closeRequested, which ends it with accept().
  connect(m_save, &QPushButton::clicked, m_vm, &OffineTaskDetailListViewModel::useSetting);
  // clicked comes from a click and, unlike toggled, not from setChecked(), so reloadRows() can set
  // the box without calling tapAllSelect().
  connect(m_all, &QCheckBox::clicked, m_vm, &OffineTaskDetailListViewModel::tapAllSelect);
  connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
    // itemChanged also fires when code sets a text, icon or check state; in reloadRows() that
    // happens while m_filling is true and is dropped here. Column 1 holds the size and has no tick
    // to pass on.
    if (m_filling || item->column() != 0) return;
    m_vm->tapSelect(item->row(), item->checkState() == Qt::Checked);
  });
  // Loading comes after the connections, so a rowsReloaded emitted during this very call still
  // reaches reloadRows().
  m_vm->loadDetailData();
}

// Reuses the items that exist: going from 5 rows to 3 drops the last two with their items, and
// going from 5 to 6 makes items for the new row alone.
void OffineTaskDetailDialog::reloadRows() {
  m_filling = true;
  const QList<BTDetailListModel> &rows = m_vm->listArray();
  m_table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    const BTDetailListModel &m = rows.at(r);
    const QString name = OfflineTaskRules::displayTitle(m.name);
    auto *item = m_table->item(r, 0);
    // Both cells of a row are created together, so a row with an item in column 0 also has one in
    // column 1, which the size line below relies on.
    if (!item) {
      item = new QTableWidgetItem;
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      m_table->setItem(r, 0, item);
      auto *size = new QTableWidgetItem;
      size->setFlags(Qt::ItemIsEnabled);
      size->setForeground(QColor(136, 136, 136));
      m_table->setItem(r, 1, size);
    }
    item->setText(name);
    item->setToolTip(name);
    item->setIcon(QIcon(SpacePaint::fileIcon(FileUtils::getFileIcon(name, name), QSize(24, 24))));
    item->setCheckState(m.checked() ? Qt::Checked : Qt::Unchecked);
    m_table->item(r, 1)->setText(FileUtils::getMemoySpaceFormat(m.size));
  }
  m_all->setChecked(m_vm->allSelected());
  m_filling = false;
}
