/*
 * Draws the settings rows: a common frame with title and detail on the left, controls on the right
 * and a separator below. A record comes in through setModel or setSafeModel, which keep it, fill
 * the texts and apply what SettingRows derives from it. Clicks leave through optional callbacks,
 * while the pop-up and two-choice rows write to the settings store, which may be null.
 */
#include "ui/widgets/settings/SettingCells.h"

#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString rgb(const kit::Rgb &c) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b);
}

QPushButton *flatButton(QWidget *parent, const QString &name) {
  auto *button = new QPushButton(parent);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  button->setFont(kit::pixelFont(13));
  return button;
}

}  // namespace

// ---- Frame -----------------------------------------------------------------------------

SettingCellFrame::SettingCellFrame(QWidget *parent) : QWidget(parent) {
  setFixedHeight(kRowHeight);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto *body = new QHBoxLayout;
  body->setContentsMargins(24, 0, 24, 0);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(4);
  m_title = kit::outsideTextLabel(QString(), this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(14, QFont::Medium));
  m_title->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
  m_detail = kit::outsideTextLabel(QString(), this);
  m_detail->setObjectName(QStringLiteral("detailLabel"));
  m_detail->setFont(kit::pixelFont(12));
  m_detail->setStyleSheet(QStringLiteral("color: rgb(153,153,153);"));
  m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // This stretch and the one after the detail keep the two texts centred as a pair in the fixed
  // row height.
  texts->addStretch(1);
  texts->addWidget(m_title);
  texts->addWidget(m_detail);
  texts->addStretch(1);
  body->addLayout(texts, 1);
  m_controls = new QHBoxLayout;
  m_controls->setSpacing(12);
  body->addLayout(m_controls);
  outer->addLayout(body, 1);
  m_line = new kit::FillView(this);
  m_line->setObjectName(QStringLiteral("lineView"));
  m_line->setFixedHeight(1);
  auto *line = new QHBoxLayout;
  line->setContentsMargins(24, 0, 24, 0);
  line->addWidget(m_line);
  outer->addLayout(line);
}

void SettingCellFrame::fillTexts(const SettingListModel &record) {
  m_line->setFill(kit::toQColor(SettingRows::kSeparator));
  m_title->setText(record.title());
  m_detail->setText(record.detailString());
  kit::setOutsideToolTip(m_detail, record.detailString());
}

void SettingCellFrame::addControl(QWidget *control) {
  m_controls->addWidget(control, 0, Qt::AlignVCenter);
}

// ---- Base row ---------------------------------------------------------------------------

SettingBaseCell::SettingBaseCell(QWidget *parent) : SettingCellFrame(parent) {
  setObjectName(QStringLiteral("SettingBaseCell"));
  m_switch = flatButton(this, QStringLiteral("switchBtn"));
  m_switch->setFixedHeight(28);
  addControl(m_switch);
  // The callback is looked up at each click, so it can be set or replaced after construction, and
  // an unset one is skipped.
  connect(m_switch, &QPushButton::clicked, this, [this] {
    if (tapSwitchBlock) tapSwitchBlock();
  });
}

void SettingBaseCell::setModel(const SettingListModel &record) {
  m_model = record;
  fillTexts(record);
  applyLook(SettingRows::baseLook(record));
}

// Keeps the record apart from m_model, so a row filled this way leaves the record of an earlier
// setModel in place.
void SettingBaseCell::setSafeModel(const SettingListModel &record) {
  m_safeModel = record;
  fillTexts(record);
  applyLook(SettingRows::baseRightTextLook(record));
}

// Brings the button into the given look. Text, icon and style sheet are set before the width,
// because the size hint used at the end depends on all three.
void SettingBaseCell::applyLook(const SettingRows::ControlLook &look) {
  m_switch->setVisible(look.visible);
  m_image = look.image;
  if (look.image.isEmpty()) {
    m_switch->setIcon(QIcon());
  } else {
    m_switch->setIcon(QIcon(settingsui::image(look.image, settingsui::kSwitchSize)));
    m_switch->setIconSize(settingsui::kSwitchSize);
  }
  // With keepTitle the present text stays, and look.title is not shown.
  if (!look.keepTitle) m_switch->setText(look.title);
  const QString fill = look.fill ? rgb(*look.fill) : QStringLiteral("transparent");
  m_switch->setStyleSheet(
      QStringLiteral("QPushButton#switchBtn { background: %1; border: none; border-radius: %2px;"
                     " color: white; padding: 0 10px; }")
          .arg(fill)
          .arg(look.cornerRadius));
  // A width in the look wins; a picture without a title gets the switch width plus 8; anything
  // else is sized to its content.
  if (look.width) {
    m_switch->setFixedWidth(*look.width);
  } else if (!look.image.isEmpty() && look.title.isEmpty()) {
    m_switch->setFixedWidth(settingsui::kSwitchSize.width() + 8);
  } else {
    // Lifts the limits that an earlier fixed width left behind. The width then follows the size
    // hint but is at least 64: a hint of 50 gives 64, one of 90 gives 90.
    m_switch->setMinimumWidth(0);
    m_switch->setMaximumWidth(QWIDGETSIZE_MAX);
    m_switch->setFixedWidth(std::max(64, m_switch->sizeHint().width()));
  }
}

// ---- Button row ---------------------------------------------------------------------------

SettingSetCell::SettingSetCell(QWidget *parent) : SettingBaseCell(parent) {
  setObjectName(QStringLiteral("SettingSetCell"));
  // Set once here, the title lasts until applyLook gets a look without keepTitle.
  m_switch->setText(kButtonTitle);
}

void SettingSetCell::setModel(const SettingListModel &record) {
  m_model = record;
  fillTexts(record);
  applyLook(SettingRows::setLook(record));
}

void SettingSetCell::setSafeModel(const SettingListModel &record) {
  m_safeModel = record;
  fillTexts(record);
  // Some records have no look of this kind; the button then stays as it was and only the texts
  // change.
  if (const auto look = SettingRows::setRightTextLook(record)) {
    SettingRows::ControlLook shown = *look;
    // Visibility is carried over from the button, not taken from the look. isVisibleTo(this) also
    // answers correctly while the row itself is not yet on screen, when isVisible() would be
    // false.
    shown.visible = m_switch->isVisibleTo(this);
    applyLook(shown);
  }
}

// ---- Pop-up row ---------------------------------------------------------------------------

SettingPopupCell::SettingPopupCell(ISettingsStore *settings, QWidget *parent)
    : SettingCellFrame(parent), m_settings(settings) {
  setObjectName(QStringLiteral("SettingPopupCell"));
  m_popup = new QComboBox(this);
  m_popup->setObjectName(QStringLiteral("popupBtn"));
  m_popup->setFont(kit::pixelFont(13));
  m_popup->setFixedSize(80, 28);
  addControl(m_popup);
  connect(m_popup, &QComboBox::activated, this, &SettingPopupCell::tapPopBtn);
}

void SettingPopupCell::setModel(const SettingListModel &record) {
  m_model = record;
  fillTexts(record);
  // Silences the box until setModel returns, so refilling it is not taken for a change.
  const QSignalBlocker quiet(m_popup);
  m_popup->clear();
  m_popup->addItems(SettingRows::popupItems(record));
  // The first entry is shown after each refill, so popupItems has to put the current value first
  // for the row to display it.
  m_popup->setCurrentIndex(0);
}

// The choice is stored before the callback runs, so the callback can read the new value. Without a
// record or a store nothing is written, but the callback still runs.
void SettingPopupCell::tapPopBtn(int index) {
  if (m_model && m_settings) SettingRows::choosePopup(*m_settings, *m_model, index);
  if (tapPopBtnBlock) tapPopBtnBlock();
}

// ---- Two-choice row -------------------------------------------------------------------------

SettingTwoSelectCell::SettingTwoSelectCell(ISettingsStore *settings, QWidget *parent)
    : SettingCellFrame(parent), m_settings(settings) {
  setObjectName(QStringLiteral("SettingTwoSelectCell"));
  m_one = flatButton(this, QStringLiteral("oneBtn"));
  m_two = flatButton(this, QStringLiteral("twoBtn"));
  m_one->setText(kOverwrite);
  m_two->setText(kRename);
  for (QPushButton *button : {m_one, m_two}) {
    button->setIconSize(settingsui::kChoiceSize);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: rgb(51,51,51); padding: 0 2px; }"));
    addControl(button);
  }
  connect(m_one, &QPushButton::clicked, this, &SettingTwoSelectCell::tapCoverBtn);
  connect(m_two, &QPushButton::clicked, this, &SettingTwoSelectCell::tapRenameBtn);
}

void SettingTwoSelectCell::setModel(const SettingListModel &record) {
  m_model = record;
  fillTexts(record);
  // Without a store the row shows overwrite as chosen.
  showChoice(m_settings ? SettingRows::overwriteChosen(*m_settings) : true);
}

// Shows the requested choice without reading it back, so the icons change even when there is no
// store.
void SettingTwoSelectCell::tapCoverBtn() {
  if (m_settings) SettingRows::chooseOverwrite(*m_settings, true);
  showChoice(true);
}

void SettingTwoSelectCell::tapRenameBtn() {
  if (m_settings) SettingRows::chooseOverwrite(*m_settings, false);
  showChoice(false);
}

// The first image of the pair belongs to overwrite and the second to rename, matching the button
// order.
void SettingTwoSelectCell::showChoice(bool overwrite) {
  m_images = SettingRows::twoSelectImages(overwrite);
  m_one->setIcon(QIcon(settingsui::image(m_images.first, settingsui::kChoiceSize)));
  m_two->setIcon(QIcon(settingsui::image(m_images.second, settingsui::kChoiceSize)));
}
