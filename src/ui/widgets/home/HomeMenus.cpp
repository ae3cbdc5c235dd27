/*
 * Sizes and places pop-up menus beside the widget that opened them, and fills the account menu
 * with avatar, names, disk gauge and actions. The model drives that menu: its change signal
 * redraws the texts and the gauge, and its close request closes the pop-up. A click travels the
 * other way, from an item button through the delegate call to the model, with the button's tag as
 * the link. Item rows are built once in the constructor, so a redraw leaves them alone.
 */
#include "ui/widgets/home/HomeMenus.h"

#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// ---- Pop-over frame -------------------------------------------------------------------

HomeMenuPopover::HomeMenuPopover(QWidget *parent) : QFrame(parent, Qt::Popup) {
  setFrameShape(QFrame::StyledPanel);
  // The selectors name the menu types so that the border stays off the child widgets, which would
  // inherit a rule without a selector.
  setStyleSheet(
      QStringLiteral("HomeMenuPopover, AccountMenuPopover, SafeBoxMenuPopover { background: white;"
                     " border: 1px solid rgb(229,229,229); border-radius: 6px; }"));
}

void HomeMenuPopover::popUpAt(QWidget *anchor) {
  // The size has to be settled before width() is read below.
  adjustSize();
  QPoint at = QCursor::pos();
  if (anchor) {
    const QPoint bottomRight = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
    // With the anchor's right edge at x = 1000 and a menu 260 wide, the left edge lands at 740.
    at = QPoint(bottomRight.x() - width(), bottomRight.y() + 4);
  }
  if (const QScreen *screen = QGuiApplication::screenAt(at)) {
    const QRect area = screen->availableGeometry();
    // Shifts the menu sideways to fit the screen. The inner max keeps the upper bound from falling
    // below the lower one when the menu is wider than the screen, because std::clamp is undefined
    // for crossed bounds.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
  }
  move(at);
  show();
}

// The menu owns the button, but the caller still has to put it in a layout and connect its click.
QPushButton *HomeMenuPopover::addItem(const QString &label, const QString &name) {
  auto *button = new QPushButton(label, this);
  button->setObjectName(name);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(36);
  button->setFont(kit::pixelFont(14));
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; text-align: left; padding: 0 16px;"
                     " color: rgb(51,51,51); background: white; }"
                     "QPushButton:hover { background: rgb(241,242,243); }"));
  return button;
}

// ---- Account menu ------------------------------------------------------------------------

namespace {

constexpr int kItemHeight = 30;
const QColor kHoverItem(241, 242, 243);

}  // namespace

AccountMenuPopover::AccountMenuPopover(std::unique_ptr<AccountMenu> model, const QPixmap &avatar,
                                       QWidget *parent)
    : HomeMenuPopover(parent), m_model(std::move(model)) {
  setObjectName(QStringLiteral("SettingMenu"));
  setFixedWidth(260);
  auto *layout = new QVBoxLayout(this);
  // No side margins, so the separator and the item rows reach both edges; the head, gauge and
  // usage rows inset themselves by 16.
  layout->setContentsMargins(0, 16, 0, 8);
  layout->setSpacing(6);
  auto *head = new QHBoxLayout;
  head->setContentsMargins(16, 0, 16, 0);
  auto *avatarView = new QLabel(this);
  avatarView->setObjectName(QStringLiteral("userHeaderImageView"));
  avatarView->setFixedSize(30, 30);
  avatarView->setScaledContents(true);
  avatarView->setPixmap(avatar);
  head->addWidget(avatarView);
  auto *names = new QVBoxLayout;
  m_userName = new kit::ElidedLabel(this);
  m_userName->setObjectName(QStringLiteral("userNameLabel"));
  m_userName->setFont(kit::pixelFont(14, QFont::DemiBold));
  m_deviceName = new kit::ElidedLabel(this);
  m_deviceName->setObjectName(QStringLiteral("deviceNameLabel"));
  m_deviceName->setFont(kit::pixelFont(12));
  m_deviceName->setStyleSheet(QStringLiteral("color: rgb(102,102,102);"));
  names->addWidget(m_userName);
  names->addWidget(m_deviceName);
  head->addLayout(names, 1);
  layout->addLayout(head);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("diskProgressIndicator"));
  m_progress->setRange(0, 1000);
  m_progress->setTextVisible(false);
  m_progress->setFixedHeight(6);
  m_progress->setStyleSheet(
      QStringLiteral("QProgressBar { background: rgb(235,235,235); border: none; border-radius: 3px; }"
                     "QProgressBar::chunk { background: rgb(255,149,0); border-radius: 3px; }"));
  m_usage = new QLabel(this);
  m_usage->setObjectName(QStringLiteral("diskUsageLabel"));
  m_usage->setFont(kit::pixelFont(12));
  m_usage->setStyleSheet(QStringLiteral("color: rgb(102,102,102);"));
  for (QWidget *w : {static_cast<QWidget *>(m_progress), static_cast<QWidget *>(m_usage)}) {
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 0);
    row->addWidget(w);
    layout->addLayout(row);
  }
  auto *line = new QFrame(this);
  line->setObjectName(QStringLiteral("seperatorView"));
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: rgb(229,229,229);"));
  layout->addSpacing(6);
  layout->addWidget(line);
  const QStringList itemNames{QStringLiteral("helpItemBtn"), QStringLiteral("marvekIDBtn"),
                              QStringLiteral("settingsBtn"), QStringLiteral("changeDeviceBtn"),
                              QStringLiteral("logoutBtn")};
  auto *items = new QWidget(this);
  items->setObjectName(QStringLiteral("selectBackgroundView"));
  auto *itemLayout = new QVBoxLayout(items);
  itemLayout->setContentsMargins(0, 0, 0, 0);
  itemLayout->setSpacing(0);
  const auto entries = AccountMenu::items();
  for (int i = 0; i < entries.size(); ++i) {
    auto *button = new SettingItemButton(items);
    // Names pair with entries by position, so a reordering in AccountMenu::items() must be
    // mirrored in itemNames. An entry past the end of the list gets an empty name.
    button->setObjectName(itemNames.value(i));
    button->setFixedHeight(kItemHeight);
    // The layout has not run yet, so the row gets its size by hand before its setup; width() is
    // already the fixed 260.
    button->resize(width(), kItemHeight);
    button->setAtag(entries[i].first);
    button->setupWithLabelName(entries[i].second, false, this);
    connect(button, &SettingItemButton::hoverChanged, button,
            [button](bool inside) { button->setBackground(inside ? kHoverItem : QColor(Qt::white)); });
    itemLayout->addWidget(button);
    m_items[entries[i].first] = button;
  }
  layout->addWidget(items);
  connect(m_model.get(), &AccountMenu::changed, this, &AccountMenuPopover::render);
  connect(m_model.get(), &AccountMenu::closeRequested, this, &QWidget::close);
  // Loading starts after the connections, so a change reported during load() is not missed. The
  // render() that follows fills the labels even if load() reports nothing at once.
  m_model->load();
  render();
}

void AccountMenuPopover::settingItemButtonClicked(SettingItemButton *button) {
  m_model->choose(button->atag());
}

// Null for a tag that has no row in the menu.
SettingItemButton *AccountMenuPopover::itemButton(int tag) const {
  const auto it = m_items.find(tag);
  return it == m_items.end() ? nullptr : it->second;
}

void AccountMenuPopover::render() {
  m_userName->setOutsideText(m_model->userName());
  m_deviceName->setOutsideText(m_model->deviceName());
  // The bar runs from 0 to 1000 to show tenths of a percent: 45.5 becomes 455, and the cast drops
  // anything finer.
  m_progress->setValue(static_cast<int>(m_model->gauge().percent * 10));
  kit::setOutsideText(m_usage, m_model->gauge().label);
}
