/*
 * Shows the version settings page and, in a window of its own, an upgrade offer with its progress.
 * The page turns the model's records into rows, the last one becoming the detail row with the
 * upgrade button, and passes clicks back to the model through callbacks. A client offer from the
 * model makes the page open the upgrade window, which frees its registry slot when it closes. That
 * window decides nothing about its look: it reads visibility, status text and progress from its
 * view model after each change.
 */
#include "ui/widgets/settings/VersionSettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingCells.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

// ---- Detail row ------------------------------------------------------------------------------

SettingVersionDetailView::SettingVersionDetailView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SettingVersionDetailView"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 8, 24, 8);
  layout->setSpacing(10);
  lineView = new kit::FillView(this);
  lineView->setObjectName(QStringLiteral("lineView"));
  lineView->setFixedHeight(1);
  lineView->setFill(QColor(229, 229, 229));
  layout->addWidget(lineView);
  detailLabel = kit::outsideTextLabel(QString(), this);
  detailLabel->setObjectName(QStringLiteral("detailLabel"));
  detailLabel->setWordWrap(true);
  detailLabel->setFont(kit::pixelFont(13));
  detailLabel->setStyleSheet(QStringLiteral("color: rgb(102,102,102);"));
  detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(detailLabel);
  updateBtn = new QPushButton(QStringLiteral("立即升级"), this);
  updateBtn->setObjectName(QStringLiteral("updateBtn"));
  updateBtn->setCursor(Qt::PointingHandCursor);
  updateBtn->setFixedSize(96, kButtonHeight);
  updateBtn->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: rgb(209,171,127); border: none;"
                     " border-radius: 5px; }"));
  layout->addWidget(updateBtn, 0, Qt::AlignLeft);
  // The callback is assigned after construction, so a click while it is still empty does nothing.
  connect(updateBtn, &QPushButton::clicked, this, [this] {
    if (tapUpdateBlock) tapUpdateBlock();
  });
}

// Empty detail text hides both the line and the button, even if the record is open. With text
// present the line shows, and the button also needs isOpen().
void SettingVersionDetailView::setModel(const SettingListModel &record) {
  const QString text = record.detailString();
  detailLabel->setText(text);
  lineView->setVisible(!text.isEmpty());
  updateBtn->setVisible(!text.isEmpty() && record.isOpen());
}

// ---- The page --------------------------------------------------------------------------------

SettingVersionUpdatePage::SettingVersionUpdatePage(std::unique_ptr<SettingVersionUpdateModel> model,
                                                   VersionServices services, WindowRegistryCore *registry,
                                                   QWidget *parent)
    : SettingPage(SettingVersionUpdateModel::kTitle, parent),
      m_model(std::move(model)),
      m_services(services),
      m_registry(registry) {
  setObjectName(HomeChildNames::className(HomeChild::VersionSetting));
  m_model->setView(this);
  // rowFor() counts its calls to find the last record, so the counter must return to 0 before the
  // rows are rebuilt. With 4 records and no reset, a second build would start at 4, never meet
  // index 3, and produce no detail row.
  connect(m_model.get(), &SettingVersionUpdateModel::rowsChanged, this, [this] {
    m_rowIndex = 0;
    setRows(m_model->rows());
  });
  // The offer is copied field by field into the window's own type and marked as not firmware.
  // Without a registry there is no slot to hold the window, so the offer is dropped.
  connect(m_model.get(), &SettingVersionUpdateModel::clientOffer, this,
          [this](const SettingVersionUpdateModel::ClientOffer &found) {
            if (!m_registry) return;
            UpgradeViewModel::Offer offer;
            offer.isFirmwareType = false;
            offer.sysVersion = found.version;
            offer.notes = found.notes;
            UpgradeWindow::open(m_registry, m_services, offer);
          });
  // The signal covers later changes only; the rows the model already holds are built here.
  setRows(m_model->rows());
}

// Relies on being called once per record, in the order of rows(). With 4 records, calls 0 to 2
// give ordinary cells and call 3 gives the detail view. The widgets have no parent yet, so the
// caller has to take them over.
QWidget *SettingVersionUpdatePage::rowFor(const SettingListModel &record) {
  const int index = m_rowIndex++;
  if (index == m_model->rows().size() - 1) {
    auto *detail = new SettingVersionDetailView;
    detail->setModel(record);
    detail->tapUpdateBlock = [this] { m_model->startUpgrade(); };
    return detail;
  }
  auto *row = new SettingBaseCell;
  row->setSafeModel(record);
  // The record is captured by value because the reference passed in need not outlive this call,
  // while the click comes later.
  row->tapSwitchBlock = [this, record] { m_model->clickSwitch(record); };
  return row;
}

// Runs each time the page is shown, not just the first, so the model's show() has to cope with
// repeated calls.
void SettingVersionUpdatePage::showEvent(QShowEvent *event) {
  SettingPage::showEvent(event);
  m_model->show();
}

// Leaving the page ends the listening except in the states Listening and Rebooting; any further
// state that must survive a hidden page needs its own test here.
void SettingVersionUpdatePage::hideEvent(QHideEvent *event) {
  SettingPage::hideEvent(event);
  // An upgrade this page started keeps its events until the reboot.
  if (m_model->upgrade().state() != FirmwareUpgrade::State::Listening &&
      m_model->upgrade().state() != FirmwareUpgrade::State::Rebooting)
    m_model->upgrade().stopListening();
}

// ---- The upgrade window ------------------------------------------------------------------------

namespace {

QPushButton *roundButton(QWidget *parent, const QString &name, const QString &title) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  // Half of the 40 pixel height is the 20 pixel radius below, which gives fully round ends; change
  // both together.
  b->setFixedSize(140, 40);
  b->setFont(kit::pixelFont(15));
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: rgb(219,186,146); border: none;"
                     " border-radius: 20px; }"));
  return b;
}

QLabel *whiteLabel(QWidget *parent, const QString &name, const QString &text, int px) {
  QLabel *l = kit::outsideTextLabel(text, parent);
  l->setObjectName(name);
  l->setFont(kit::pixelFont(px));
  l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  return l;
}

}  // namespace

UpgradeWindow::UpgradeWindow(std::unique_ptr<UpgradeViewModel> model, WindowRegistryCore *registry)
    : ShellWindow({kAutosaveName, QStringLiteral("版本升级"), WindowSlot::Upgrade, false, QSize(460, 520)},
                  registry),
      m_model(std::move(model)) {
  setStyleSheet(
      QStringLiteral("UpgradeWindow { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                     " stop:0 rgb(58,64,84), stop:1 rgb(33,37,51)); }"));
  // A QWidget subclass does not paint its style sheet background without this attribute, so the
  // gradient would be missing.
  setAttribute(Qt::WA_StyledBackground);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 16, 28, 24);
  layout->setSpacing(12);
  auto *head = new QHBoxLayout;
  head->addStretch(1);
  xBtn = new QPushButton(QStringLiteral("✕"), this);
  xBtn->setObjectName(QStringLiteral("xBtn"));
  xBtn->setFlat(true);
  xBtn->setFixedSize(24, 24);
  xBtn->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
  head->addWidget(xBtn);
  layout->addLayout(head);

  descriptionLabel = whiteLabel(this, QStringLiteral("descriptionLabel"), QStringLiteral("发现新版本"), 22);
  layout->addWidget(descriptionLabel, 0, Qt::AlignHCenter);
  appTitleImageView =
      whiteLabel(this, QStringLiteral("appTitleImageView"), QStringLiteral("客户端有新版本"), 16);
  layout->addWidget(appTitleImageView, 0, Qt::AlignHCenter);

  // The title and the feature lines share one parent, so refresh() can show or hide them as a
  // block.
  featurePanel = new QWidget(this);
  featurePanel->setObjectName(QStringLiteral("featurePanel"));
  auto *features = new QVBoxLayout(featurePanel);
  features->setContentsMargins(0, 0, 0, 0);
  firmTitleLabel = whiteLabel(featurePanel, QStringLiteral("firmTitleLabel"), QStringLiteral("固件升级"), 16);
  features->addWidget(firmTitleLabel, 0, Qt::AlignHCenter);
  for (const auto &[name, text] :
       {std::pair{"firmRocketLabel", "● 更快的传输速度"}, std::pair{"firmLink3Label", "● 更稳定的远程连接"},
        std::pair{"firmBludStarLabel", "● 更多新功能"}})
    features->addWidget(whiteLabel(featurePanel, QString::fromLatin1(name), QString::fromUtf8(text), 14));
  layout->addWidget(featurePanel);

  logsTextView = new QTextEdit(this);
  logsTextView->setObjectName(QStringLiteral("logsTextView"));
  logsTextView->setReadOnly(true);
  logsTextView->setFont(kit::pixelFont(14));
  logsTextView->setStyleSheet(
      QStringLiteral("QTextEdit { color: white; background: transparent; border: none; }"));
  // Set as plain text, so any markup in the notes appears literally. The notes are filled in once;
  // refresh() changes only their visibility.
  logsTextView->setPlainText(m_model->offer().notes);
  layout->addWidget(logsTextView, 1);

  upgradeLabel = whiteLabel(this, QStringLiteral("upgradeLabel"), QString(), 14);
  layout->addWidget(upgradeLabel, 0, Qt::AlignHCenter);
  progressView = new QProgressBar(this);
  progressView->setObjectName(QStringLiteral("progressView"));
  // Progress is given on a scale of 0 to 100; QProgressBar ignores values outside its range.
  progressView->setRange(0, 100);
  progressView->setTextVisible(false);
  progressView->setFixedHeight(8);
  progressView->setStyleSheet(
      QStringLiteral("QProgressBar { background: rgba(255,255,255,60); border: none;"
                     " border-radius: 4px; } QProgressBar::chunk { background:"
                     " rgb(219,186,146); border-radius: 4px; }"));
  layout->addWidget(progressView);
  // Takes up the spare height when the notes are hidden, keeping the buttons at the bottom.
  layout->addStretch(0);

  auto *bottomView = new QHBoxLayout;
  bottomView->setSpacing(20);
  bottomView->addStretch(1);
  knowItBtn = roundButton(this, QStringLiteral("knowItBtn"), UpgradeViewModel::kKnowIt);
  upgradeItBtn = roundButton(this, QStringLiteral("upgradeItBtn"), UpgradeViewModel::kUpgradeIt);
  bottomView->addWidget(knowItBtn);
  bottomView->addWidget(upgradeItBtn);
  bottomView->addStretch(1);
  layout->addLayout(bottomView);

  m_model->setView(this);
  // Both closing buttons go through the model, and the window closes only when the model answers
  // with closeRequested.
  connect(xBtn, &QPushButton::clicked, this, [this] { m_model->close(); });
  connect(knowItBtn, &QPushButton::clicked, this, [this] { m_model->close(); });
  connect(upgradeItBtn, &QPushButton::clicked, this, [this] { m_model->upgradeIt(); });
  connect(m_model.get(), &UpgradeViewModel::closeRequested, this, &QWidget::close);
  connect(m_model.get(), &UpgradeViewModel::changed, this, &UpgradeWindow::refresh);
  // Gives the widgets their first look before the window is registered, since no change signal has
  // arrived yet.
  refresh();
  registerLoaded();
}

// The registry must not be null. The old window is closed first so that its closeEvent() can free
// the slot before the new one registers. The returned pointer is borrowed: the window deletes
// itself once closed.
UpgradeWindow *UpgradeWindow::open(WindowRegistryCore *registry, VersionServices services,
                                   UpgradeViewModel::Offer offer) {
  // A new offer replaces whatever the slot held.
  if (auto *old = qobject_cast<UpgradeWindow *>(registry->controller(WindowSlot::Upgrade))) old->close();
  auto *window = new UpgradeWindow(std::make_unique<UpgradeViewModel>(services, std::move(offer)), registry);
  window->bringToFront();
  return window;
}

// Takes one snapshot of the look and applies it throughout. Text and progress are written even to
// hidden widgets, so they are current when shown.
void UpgradeWindow::refresh() {
  const UpgradeViewModel::Look look = m_model->look();
  featurePanel->setVisible(look.featurePanel);
  appTitleImageView->setVisible(look.appTitle);
  progressView->setVisible(look.progress);
  upgradeLabel->setVisible(look.status);
  upgradeItBtn->setVisible(look.upgradeButton);
  logsTextView->setVisible(look.notes);
  upgradeLabel->setText(m_model->statusText());
  progressView->setValue(m_model->progress());
}

// The base class decides first; if it refuses the close, the window stays alive and keeps its
// slot.
void UpgradeWindow::closeEvent(QCloseEvent *event) {
  ShellWindow::closeEvent(event);
  if (!event->isAccepted()) return;
  // Clears the slot only if it still holds this window, so a late close cannot remove a
  // successor's entry.
  if (WindowRegistryCore *windows = registry(); windows && windows->controller(WindowSlot::Upgrade) == this)
    windows->clear(WindowSlot::Upgrade);
  // Deletion is deferred because the close may come from a signal of the model this window owns;
  // deleting at once would destroy the sender while it is still emitting.
  deleteLater();
}
