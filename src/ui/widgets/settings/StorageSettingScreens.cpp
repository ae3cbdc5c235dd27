/*
 * Builds the storage page and the disk health-check window on top of their view models. A model
 * emits changed, refresh() reads its state again, and the list of disk widgets grows or shrinks at
 * its end until there is one per disk. The page's buttons call the model's slots directly. The
 * health check comes back as a signal: the page's model emits healthCheckRequested with the disks,
 * and the page opens a dialog that owns a second model and starts it. Rows and cards share their
 * labels and texts through DiskLabels.
 */
#include "ui/widgets/settings/StorageSettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/devices/BindedDeviceCell.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using settingsui::label;

QLabel *tip(QWidget *parent, const QString &name, const QString &text) {
  QLabel *t = label(parent, name, 11, "white");
  t->setText(text);
  t->setStyleSheet(
      QStringLiteral("color: white; background: rgb(209,171,127); border-radius: 2px; padding: 1px 4px;"));
  return t;
}

QPushButton *actionButton(QWidget *parent, const QString &name, const QString &title) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedSize(96, 30);
  b->setFont(kit::pixelFont(13));
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: rgb(51,51,51); background: white; border: 1px solid rgb(51,51,51);"
                     " border-radius: 4px; }"));
  return b;
}

constexpr int kRowsPerLine = 2;

}  // namespace

// ---- Disk labels ---------------------------------------------------------------------------------

void DiskLabels::makeLabels(QWidget *parent, QVBoxLayout *layout) {
  // The two arrays are matched by index, so a new label needs an entry at the same place in both
  // and a higher loop bound. The first entry, the bay name, gets the larger, darker type. The
  // struct only keeps the pointers; the parent widget deletes the labels.
  QLabel **fields[] = {&nameLabel, &capacityLabel, &prodectLabel, &snLabel, &temperatureLabel, &statusLabel};
  const char *names[] = {"nameLabel", "capacityLabel",    "prodectLabel",
                         "snLabel",   "temperatureLabel", "statusLabel"};
  for (int i = 0; i < 6; ++i) {
    *fields[i] = label(parent, QLatin1String(names[i]), i == 0 ? 14 : 12,
                       i == 0 ? "rgb(51,51,51)" : "rgb(102,102,102)");
    layout->addWidget(*fields[i]);
  }
}

// The bay name is left to the callers, since a page row works it out from the model facts while a
// card is handed it. A caller that shows the status sets it itself, as the card does.
void DiskLabels::fillDisk(const QZMemorySettingDiskDetailModel &disk) {
  capacityLabel->setText(StorageRules::capacityText(disk));
  prodectLabel->setText(StorageRules::modelText(disk));
  snLabel->setText(StorageRules::serialText(disk));
  temperatureLabel->setText(StorageRules::temperatureText(disk));
}

// ---- Disk row ------------------------------------------------------------------------------------

QZDiskDetailInfoView::QZDiskDetailInfoView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QZDiskDetailInfoView"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(3);
  makeLabels(this, layout);
  // A page row has no status to show: setModel() does not fill this label, and a hidden widget
  // takes no room in the layout.
  statusLabel->hide();
}

void QZDiskDetailInfoView::setModel(const QZMemorySettingDiskDetailModel &disk,
                                    const StorageModelFacts &facts) {
  nameLabel->setText(StorageRules::rowBayName(disk.slot, facts));
  fillDisk(disk);
}

// ---- Page content --------------------------------------------------------------------------------

QZSettingDiskInfoView::QZSettingDiskInfoView(QZMemorySettingViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model) {
  setObjectName(QStringLiteral("QZSettingDiskInfoView"));
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(24, 16, 24, 16);
  outer->setSpacing(24);
  auto *left = new QVBoxLayout;
  diskImage = new QLabel(this);
  diskImage->setObjectName(QStringLiteral("diskImage"));
  diskImage->setFixedSize(160, 160);
  diskImage->setAlignment(Qt::AlignCenter);
  left->addWidget(diskImage);
  left->addStretch(1);
  outer->addLayout(left);

  auto *right = new QVBoxLayout;
  right->setSpacing(8);
  diskModelView = new QWidget(this);
  diskModelView->setObjectName(QStringLiteral("diskModelView"));
  auto *raid = new QVBoxLayout(diskModelView);
  raid->setContentsMargins(0, 0, 0, 0);
  auto *modeLine = new QHBoxLayout;
  raidModel = label(diskModelView, QStringLiteral("raidModel"), 15, "rgb(51,51,51)");
  raidModelTip = tip(diskModelView, QStringLiteral("raidModelTip"), QStringLiteral("RAID"));
  lvmTip = tip(diskModelView, QStringLiteral("lvmTip"), QStringLiteral("LVM"));
  helpBtn = new QPushButton(QStringLiteral("RAID说明"), diskModelView);
  helpBtn->setObjectName(QStringLiteral("helpBtn"));
  helpBtn->setFlat(true);
  helpBtn->setCursor(Qt::PointingHandCursor);
  helpBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; color: rgb(209,171,127); }"));
  modeLine->addWidget(raidModel);
  modeLine->addWidget(raidModelTip);
  modeLine->addWidget(lvmTip);
  modeLine->addStretch(1);
  modeLine->addWidget(helpBtn);
  raid->addLayout(modeLine);
  raidDetailLabel = label(diskModelView, QStringLiteral("raidDetailLabel"), 12);
  raidDetailLabel->setWordWrap(true);
  raid->addWidget(raidDetailLabel);
  rightModel = label(diskModelView, QStringLiteral("rightModel"), 15, "rgb(51,51,51)");
  rightDetail = label(diskModelView, QStringLiteral("rightDetail"), 12);
  rightDetail->setWordWrap(true);
  raid->addWidget(rightModel);
  raid->addWidget(rightDetail);
  right->addWidget(diskModelView);
  auto *line = new kit::FillView(this);
  line->setObjectName(QStringLiteral("lineView"));
  line->setFixedHeight(1);
  line->setFill(QColor(229, 229, 229));
  right->addWidget(line);
  // Two disks to a line, so a five-bay device shows its buttons too.
  m_rows = new QGridLayout;
  m_rows->setHorizontalSpacing(24);
  m_rows->setVerticalSpacing(0);
  m_rows->setColumnStretch(0, 1);
  m_rows->setColumnStretch(1, 1);
  right->addLayout(m_rows);
  auto *buttons = new QHBoxLayout;
  dataCheckBtn = actionButton(this, QStringLiteral("dataCheckBtn"), QStringLiteral("数据检测"));
  diskCheckBtn = actionButton(this, QStringLiteral("diskCheckBtn"), QStringLiteral("硬盘检测"));
  buttons->addWidget(dataCheckBtn);
  buttons->addWidget(diskCheckBtn);
  buttons->addStretch(1);
  right->addLayout(buttons);
  right->addStretch(1);
  outer->addLayout(right, 1);

  // The view holds a bare pointer to the page's model. The page's members are destroyed before its
  // child widgets, so nothing here may use m_model during destruction; Qt drops these connections
  // by itself when the model goes.
  connect(dataCheckBtn, &QPushButton::clicked, m_model, &QZMemorySettingViewModel::dataCheck);
  connect(diskCheckBtn, &QPushButton::clicked, m_model, &QZMemorySettingViewModel::diskCheck);
  connect(helpBtn, &QPushButton::clicked, m_model, &QZMemorySettingViewModel::openHelp);
  connect(m_model, &QZMemorySettingViewModel::changed, this, &QZSettingDiskInfoView::refresh);
  refresh();
}

void QZSettingDiskInfoView::refresh() {
  const StorageModelFacts facts = m_model->modelFacts();
  // The device's picture, drawn as the device list draws it.
  diskImage->setPixmap(
      BindedDeviceCell::productPicture(m_model->productImage(), diskImage->size(), devicePixelRatioF()));
  const StorageRules::RaidArea &area = m_model->raidArea();
  diskModelView->setVisible(area.diskModelShown);
  raidModel->setText(area.raidModel);
  raidDetailLabel->setText(area.raidDetail);
  raidModelTip->setVisible(area.raidTipShown);
  lvmTip->setVisible(area.lvmTipShown);
  rightModel->setVisible(area.rightShown);
  rightDetail->setVisible(area.rightShown);
  rightModel->setText(area.rightModel);
  rightDetail->setText(area.rightDetail);
  // Only the two check buttons depend on this flag; the help button sits in diskModelView and
  // follows the RAID area.
  const bool admin = m_model->actionsShown();
  dataCheckBtn->setVisible(admin);
  diskCheckBtn->setVisible(admin);
  // Rows belong to positions, not to disks. Surplus rows go from the end, and deleting a widget
  // also takes it out of its layout, so its cell can be filled again. Going from 2 disks to 5
  // keeps two rows and adds indexes 2, 3 and 4 at (1,0), (1,1) and (2,0).
  const QList<QZMemorySettingDiskDetailModel> &disks = m_model->disks();
  while (rows.size() > disks.size()) delete rows.takeLast();
  while (rows.size() < disks.size()) {
    auto *row = new QZDiskDetailInfoView(this);
    const int index = static_cast<int>(rows.size());
    m_rows->addWidget(row, index / kRowsPerLine, index % kRowsPerLine);
    rows << row;
  }
  for (qsizetype i = 0; i < disks.size(); ++i) rows[i]->setModel(disks[i], facts);
}

// ---- The page ------------------------------------------------------------------------------------

QZMemorySettingPage::QZMemorySettingPage(std::unique_ptr<QZMemorySettingViewModel> model,
                                         StorageServices services, QWidget *parent)
    : SettingPage(QZMemorySettingViewModel::kTitle, parent),
      m_model(std::move(model)),
      m_services(std::move(services)) {
  setObjectName(HomeChildNames::className(HomeChild::MemorySetting));
  m_model->setView(this);
  connect(m_model.get(), &QZMemorySettingViewModel::healthCheckRequested, this,
          &QZMemorySettingPage::openHealthCheck);
  // The page has no real list: one empty record stands for the whole content, and rowFor() ignores
  // what is in it.
  setRows({SettingListModel()});
}

QWidget *QZMemorySettingPage::rowFor(const SettingListModel &) {
  // Made without a parent and handed to the caller. m_info is a QPointer, so it does not own the
  // view and turns null if the view is destroyed.
  m_info = new QZSettingDiskInfoView(m_model.get());
  return m_info;
}

void QZMemorySettingPage::showEvent(QShowEvent *event) {
  SettingPage::showEvent(event);
  m_model->show();
}

void QZMemorySettingPage::hideEvent(QHideEvent *event) {
  SettingPage::hideEvent(event);
  m_model->hide();
}

void QZMemorySettingPage::openHealthCheck(const QList<QZMemorySettingDiskDetailModel> &disks) {
  // One health check at a time: while its window is open, another request only raises it and the
  // new disk list is dropped. The window deletes itself on close, which clears the QPointer, so
  // the next request builds a new one.
  if (m_check) return m_check->raise();
  auto check = std::make_unique<QZDiskDetectionListViewModel>(m_services);
  // Taken before the move, because check is empty afterwards. The pointer is still valid for
  // start(), as the dialog owns the model and open() returns at once.
  QZDiskDetectionListViewModel *vm = check.get();
  m_check = new QZDiskDetectionListVC(std::move(check), window());
  m_check->setAttribute(Qt::WA_DeleteOnClose);
  m_check->open();
  // Started after open(), so the cards made by refresh() find a visible window, which then resizes
  // for them.
  vm->start(disks);
}

// ---- Health-check card ---------------------------------------------------------------------------

QZDiskDetectionListItem::QZDiskDetectionListItem(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QZDiskDetectionListItem"));
  setFixedSize(kSide, kSide);
  // A QWidget subclass paints a style-sheet background only with this attribute. The selector
  // names the object, so the border does not spread to the labels inside.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("QWidget#QZDiskDetectionListItem { background: rgb(250,250,250);"
                     " border: 1px solid rgb(229,229,229); border-radius: 6px; }"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(6);
  makeLabels(this, layout);
  layout->addStretch(1);
  statusLabel->setStyleSheet(QStringLiteral("color: rgb(209,171,127);"));
}

void QZDiskDetectionListItem::setModel(const QZMemorySettingDiskDetailModel &disk, const QString &bayName) {
  nameLabel->setText(bayName);
  statusLabel->setText(StorageRules::healthText(disk.host));
  fillDisk(disk);
}

// ---- Health-check window -------------------------------------------------------------------------

QZDiskDetectionListVC::QZDiskDetectionListVC(std::unique_ptr<QZDiskDetectionListViewModel> model,
                                             QWidget *parent)
    : QDialog(parent), m_model(std::move(model)) {
  setObjectName(QStringLiteral("QZDiskDetectionListVC"));
  setWindowTitle(QStringLiteral("硬盘检测"));
  setWindowModality(Qt::WindowModal);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  auto *title = label(this, QStringLiteral("titleLabel"), 16, "rgb(51,51,51)");
  title->setText(QStringLiteral("硬盘检测"));
  layout->addWidget(title);
  m_grid = new QGridLayout;
  m_grid->setSpacing(12);
  layout->addLayout(m_grid);
  detailLabel = label(this, QStringLiteral("detailLabel"));
  layout->addWidget(detailLabel);
  layout->addStretch(1);
  cancelBtn = actionButton(this, QStringLiteral("cancelBtn"), QStringLiteral("关闭"));
  layout->addWidget(cancelBtn, 0, Qt::AlignRight);
  connect(cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_model.get(), &QZDiskDetectionListViewModel::changed, this, &QZDiskDetectionListVC::refresh);
  refresh();
}

void QZDiskDetectionListVC::refresh() {
  const QList<QZMemorySettingDiskDetailModel> &disks = m_model->disks();
  // Noted before the loops, which make the two counts equal.
  const bool regrid = items.size() != disks.size();
  while (items.size() > disks.size()) delete items.takeLast();
  while (items.size() < disks.size()) {
    auto *item = new QZDiskDetectionListItem(this);
    const int index = static_cast<int>(items.size());
    m_grid->addWidget(item, index / 3, index % 3);
    // Shown now, so the window's new size counts it.
    if (isVisible()) item->show();
    items << item;
  }
  for (qsizetype i = 0; i < disks.size(); ++i) items[i]->setModel(disks[i], m_model->bayName(disks[i]));
  detailLabel->setText(m_model->detail());
  detailLabel->setVisible(!m_model->detail().isEmpty());
  // The cards arrive after the window opened: it takes their size and stays
  // centred on the window it belongs to.
  if (regrid && isVisible()) {
    // The new size has to be in place first, as rect().center() depends on it. An owner centred on
    // (700, 450) and a 600 by 400 window give (700 - 299, 450 - 199) = (401, 251). Without a
    // parent the window is not moved.
    adjustSize();
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr)
      move(owner->geometry().center() - rect().center());
  }
}

void QZDiskDetectionListVC::closeEvent(QCloseEvent *event) {
  // Closing from the title bar comes here first, and QDialog::closeEvent then calls reject(),
  // which leads to done(). The model's close() can therefore run twice for one closing and has to
  // bear it.
  m_model->close();
  QDialog::closeEvent(event);
}

void QZDiskDetectionListVC::done(int result) {
  // The cancel button and Escape arrive through reject() without passing closeEvent() first, so
  // the model is closed here too, before the dialog goes.
  m_model->close();
  QDialog::done(result);
}
