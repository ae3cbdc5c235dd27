/*
 * Builds the tabbed settings content once, in the constructor, and afterwards copies view-model
 * state into the widgets made there. A click or edit goes straight to a model call and draws
 * nothing itself; the model's changed, the safe box's own changed and sharedUsersChanged lead to
 * refresh, refreshSafeBox and rebuildShared. The page builders fill the widget pointers that these
 * functions use unchecked, so the builders have to run before the first refresh. Tab tags run from
 * 1000 to 1005 in the order of pages 0 to 5, so a tag minus 1000 is a page index.
 */
#include "ui/widgets/settings/SettingAppAndSysScreen.h"

#include "ui/widgets/kit/AvatarLoader.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/NetworkSettingScreens.h"
#include "ui/widgets/settings/UserSettingScreens.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using VM = SettingAppAndSysViewModel;
using Box = SettingAppAndSysSafeBoxModel;

// The same colour is written out again as rgb(39,28,12) for the unchosen tabs in refresh, so a
// change here has to be repeated there.
const QColor kSysText(39, 28, 12);
const QColor kSysGrey(178, 178, 178);
const QColor kSysAccent(219, 186, 146);

// Makes a label whose colour goes through QColor::name(), which gives #rrggbb and drops alpha:
// kSysText becomes #271c0c, and a translucent colour would come out opaque.
QLabel *sysLabel(QWidget *parent, const QString &name, const QString &text = {}, int px = 13,
                 const QColor &color = kSysText) {
  QLabel *l = kit::outsideTextLabel(text, parent);
  l->setObjectName(name);
  l->setFont(kit::pixelFont(px));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
  return l;
}

// The width is fixed and does not follow the title, so a longer or shorter title needs its own
// width, as with 120 on the device page and 56 for the copy buttons.
QPushButton *button(QWidget *parent, const QString &name, const QString &title, int width = 96) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedSize(width, 28);
  b->setFont(kit::pixelFont(13));
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: white; background: rgb(219,186,146); border: none;"
                     " border-radius: 4px; }"));
  return b;
}

// Returns the page and, through the layout argument, its column with the heading already in it, so
// that callers append below the heading. The page is only parented here; the constructor puts it
// into the stack, and that order of adding decides its index.
QWidget *page(QWidget *parent, const QString &name, const QString &title, QVBoxLayout **layout) {
  auto *view = new QWidget(parent);
  view->setObjectName(name);
  *layout = new QVBoxLayout(view);
  (*layout)->setContentsMargins(28, 20, 28, 20);
  (*layout)->setSpacing(14);
  QLabel *head = sysLabel(view, QStringLiteral("pageTitle"), title, 16);
  (*layout)->addWidget(head);
  return view;
}

}  // namespace

// ---- Shared-user rows -----------------------------------------------------------------------------

SharedUserListCellView::SharedUserListCellView(const SharedUserRow &row, AvatarLoader *avatars,
                                               QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("SharedUserListCellView"));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->setSpacing(10);
  thumbIconView = new QLabel(this);
  thumbIconView->setObjectName(QStringLiteral("thumbIconView"));
  thumbIconView->setFixedSize(30, 30);
  // A user without a picture still goes through the loader, with an empty string in place of the
  // address.
  avatars->load(row.avatar ? row.avatar->toString() : QString(), thumbIconView, 30);
  userNameLabel = sysLabel(this, QStringLiteral("userNameLabel"), row.name, 12);
  // Each row has a layout of its own, so fixed widths for name and role are what line the columns
  // up from row to row; the date takes the remaining width.
  userNameLabel->setFixedWidth(110);
  isAdminLabel = sysLabel(this, QStringLiteral("isAdminLabel"), row.role, 12, kSysGrey);
  isAdminLabel->setFixedWidth(90);
  timeLabel = sysLabel(this, QStringLiteral("timeLabel"), row.date, 12, kSysGrey);
  layout->addWidget(thumbIconView);
  layout->addWidget(userNameLabel);
  layout->addWidget(isAdminLabel);
  layout->addWidget(timeLabel, 1);
}

SharedUserListBaseView::SharedUserListBaseView(const SharedUserRow &row, AvatarLoader *avatars,
                                               QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("SharedUserList"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  contentView = new SharedUserListCellView(row, avatars, this);
  layout->addWidget(contentView);
}

SharedUserListTableRowView::SharedUserListTableRowView(const SharedUserRow &row, AvatarLoader *avatars,
                                                       QWidget *parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("SharedUserListTableRowView"));
  setFixedHeight(kHeight);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  cell = new SharedUserListBaseView(row, avatars, this);
  layout->addWidget(cell);
}

// ---- The screen ---------------------------------------------------------------------------------

SettingAppAndSysScreen::SettingAppAndSysScreen(std::unique_ptr<SettingAppAndSysViewModel> model,
                                               WindowRegistryCore *registry, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)), m_registry(registry), m_avatars(new AvatarLoader(this)) {
  setObjectName(QStringLiteral("SettingAppAndSysViewController"));
  // The fill uses the palette's Window colour, so the flag and the white palette entry are needed
  // together.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto *header = new kit::TitledStrip(QStringLiteral("设置"), kit::TitledStrip::Close::Button, this);
  header->setObjectName(QStringLiteral("headerView"));
  outer->addWidget(header);
  // The model is told first, then the top-level window around this screen is closed, which may end
  // this screen's life too.
  connect(header->closeButton(), &QPushButton::clicked, this, [this] {
    m_model->close();
    if (QWidget *w = window()) w->close();
  });
  auto *body = new QHBoxLayout;
  body->setSpacing(0);
  auto *left = new QWidget(this);
  left->setObjectName(QStringLiteral("leftView"));
  left->setFixedWidth(150);
  left->setAttribute(Qt::WA_StyledBackground);
  // The #leftView selector limits the background to the strip itself, so the tab buttons inside do
  // not inherit it.
  left->setStyleSheet(QStringLiteral("#leftView { background: rgba(253,253,253,227); }"));
  auto *strip = new QVBoxLayout(left);
  strip->setContentsMargins(0, 10, 0, 10);
  strip->setSpacing(0);
  const QStringList titles{QStringLiteral("基础设置"), QStringLiteral("传输设置"),
                           QStringLiteral("共享管理"), QStringLiteral("设备管理"),
                           QStringLiteral("保险箱"),   QStringLiteral("网络设置")};
  // The position in titles sets the tag, and the tag sets the page: 保险箱 is entry 4, gets tag 1004
  // and opens page 4. A new tab has to be inserted at the same place in titles and in the stack
  // below.
  for (int i = 0; i < 6; ++i) {
    auto *tab = new SettingItemButton(left);
    tab->setObjectName(QStringLiteral("tab%1").arg(1000 + i));
    tab->setFixedSize(150, 40);
    tab->setupWithLabelName(titles.at(i), false, this);
    tab->setAtag(1000 + i);
    strip->addWidget(tab);
    tabs[i] = tab;
  }
  strip->addStretch(1);
  body->addWidget(left);
  auto *divider = new QWidget(this);
  divider->setObjectName(QStringLiteral("divView"));
  divider->setFixedWidth(1);
  divider->setStyleSheet(QStringLiteral("background: rgb(242,242,242);"));
  body->addWidget(divider);
  // The stack has to exist before the builders run, because they use it as the parent of their
  // pages.
  pages = new QStackedWidget(this);
  pages->addWidget(basicPage());
  pages->addWidget(transferPage());
  pages->addWidget(sharingPage());
  pages->addWidget(devicePage());
  pages->addWidget(safeBoxPage());
  pages->addWidget(networkPage());
  // This page has index 6 and must stay last, since refresh finds it as count() - 1.
  pages->addWidget(new QWidget(pages));  // no tab chosen
  body->addWidget(pages, 1);
  outer->addLayout(body, 1);

  m_model->setView(this);
  // Connected after the pages are built, because the slots touch widgets on all of them.
  connect(m_model.get(), &VM::changed, this, &SettingAppAndSysScreen::refresh);
  connect(&m_model->safeBox(), &Box::changed, this, &SettingAppAndSysScreen::refreshSafeBox);
  connect(m_model.get(), &VM::sharedUsersChanged, this, &SettingAppAndSysScreen::rebuildShared);
  connect(m_model.get(), &VM::showQrCode, this, [this](const QString &code) {
    // Without a registry the code is dropped and no window opens.
    if (m_registry) QRCreatorWindow::open(*m_registry, code);
  });
  // The signals report later changes, so the first state has to be pulled here. The shared users
  // are not part of it: their page has no rows until sharedUsersChanged arrives.
  refresh();
}

// Members are destroyed before the QWidget base deletes the child widgets, so m_model is already
// gone while the pages and the avatar loader are torn down. The registry is not owned.
SettingAppAndSysScreen::~SettingAppAndSysScreen() = default;

void SettingAppAndSysScreen::appear() {
  m_model->appear();
}

// Passes the tag on as the tab number and leaves highlight and page alone; both change in refresh
// once the model reports the new tab.
void SettingAppAndSysScreen::settingItemButtonClicked(SettingItemButton *button) {
  m_model->selectTab(button->atag());
}

QWidget *SettingAppAndSysScreen::basicPage() {
  QVBoxLayout *layout;
  QWidget *view = page(pages, QStringLiteral("basicSettingView"), QStringLiteral("基础设置"), &layout);
  isAutoLoginBtn = new QCheckBox(QStringLiteral("启动APP后自动登录账号"), view);
  isAutoLoginBtn->setObjectName(QStringLiteral("isAutoLoginBtn"));
  isPrintLogBtn = new QCheckBox(QStringLiteral("输出日志"), view);
  isPrintLogBtn->setObjectName(QStringLiteral("isPrintLogBtn"));
  clearCacheBtn = button(view, QStringLiteral("clearCacheBtn"), QStringLiteral("清空缓存"));
  layout->addWidget(isAutoLoginBtn);
  layout->addWidget(isPrintLogBtn);
  layout->addWidget(clearCacheBtn);
  auto *identity = new QGridLayout;
  identity->setHorizontalSpacing(12);
  identity->setVerticalSpacing(10);
  const QStringList titles{QStringLiteral("设备序列号"), QStringLiteral("用户ID"), QStringLiteral("设备IP"),
                           QStringLiteral("设备MAC")};
  const QStringList names{QStringLiteral("snLabel"), QStringLiteral("uidLabel"), QStringLiteral("ipLabel"),
                          QStringLiteral("macLabel")};
  // Addresses of the member pointers let one loop create each label and store it in its own
  // member. Titles, names and targets are parallel: index 1 gives the title 用户ID, the object name
  // uidLabel and the member uidLabel.
  std::array<QLabel **, 4> targets{&snLabel, &uidLabel, &ipLabel, &macLabel};
  for (int i = 0; i < 4; ++i) {
    identity->addWidget(sysLabel(view, QStringLiteral("identityTitle%1").arg(i), titles.at(i), 13, kSysGrey),
                        i, 0);
    *targets[i] = sysLabel(view, names.at(i));
    (*targets[i])->setTextInteractionFlags(Qt::TextSelectableByMouse);
    identity->addWidget(*targets[i], i, 1);
    copyBtns[i] = button(view, QStringLiteral("copyBtn%1").arg(i), QStringLiteral("复制"), 56);
    identity->addWidget(copyBtns[i], i, 2);
    // The row number becomes the Identity value, so the enumerators have to follow the row order,
    // with Serial as 0 and Mac as 3; otherwise a button would copy another row's value.
    const auto which = static_cast<VM::Identity>(i);
    connect(copyBtns[i], &QPushButton::clicked, this, [this, which] { m_model->copy(which); });
  }
  identity->setColumnStretch(1, 1);
  layout->addSpacing(10);
  layout->addLayout(identity);
  layout->addStretch(1);
  // clicked comes from the user and not from setChecked, so refresh can set both boxes without
  // writing the values back to the model.
  connect(isAutoLoginBtn, &QCheckBox::clicked, this, [this](bool on) { m_model->setAutoLogin(on); });
  connect(isPrintLogBtn, &QCheckBox::clicked, this, [this](bool on) { m_model->setPrintLog(on); });
  connect(clearCacheBtn, &QPushButton::clicked, this, [this] { m_model->clearCache(); });
  return view;
}

QWidget *SettingAppAndSysScreen::transferPage() {
  QVBoxLayout *layout;
  QWidget *view = page(pages, QStringLiteral("transferSettingView"), QStringLiteral("传输设置"), &layout);
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  uploadCurrencyCountBtn = new QComboBox(view);
  uploadCurrencyCountBtn->setObjectName(QStringLiteral("uploadCurrencyCountBtn"));
  downloadCurrencyCountBtn = new QComboBox(view);
  downloadCurrencyCountBtn->setObjectName(QStringLiteral("downloadCurrencyCountBtn"));
  grid->addWidget(sysLabel(view, QStringLiteral("uploadTitle"), QStringLiteral("上传并行任务数")), 0, 0);
  grid->addWidget(uploadCurrencyCountBtn, 0, 1);
  grid->addWidget(sysLabel(view, QStringLiteral("downloadTitle"), QStringLiteral("下载并行任务数")), 1, 0);
  grid->addWidget(downloadCurrencyCountBtn, 1, 1);
  grid->addWidget(sysLabel(view, QStringLiteral("sameNameTitle"), QStringLiteral("同名文件处理方式")), 2, 0);
  // Both radio buttons have the same parent and no button group, so Qt makes them exclusive by
  // default. Another radio button placed directly on this page would join the same choice.
  uploadOverrideBtn = new QRadioButton(QStringLiteral("覆盖"), view);
  uploadOverrideBtn->setObjectName(QStringLiteral("uploadOverrideBtn"));
  uploadNotOverrideBtn = new QRadioButton(QStringLiteral("重命名"), view);
  uploadNotOverrideBtn->setObjectName(QStringLiteral("uploadNotOverrideBtn"));
  auto *choice = new QHBoxLayout;
  choice->addWidget(uploadOverrideBtn);
  choice->addWidget(uploadNotOverrideBtn);
  choice->addStretch(1);
  grid->addLayout(choice, 2, 1);
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  // The first argument tells upload (true) from download (false), and index is a position in the
  // countItems list, not the count itself. activated is sent for a user's choice, even of the item
  // already shown; m_refreshing holds it back while refresh refills the box.
  connect(uploadCurrencyCountBtn, &QComboBox::activated, this, [this](int index) {
    if (!m_refreshing) m_model->chooseCount(true, index);
  });
  connect(downloadCurrencyCountBtn, &QComboBox::activated, this, [this](int index) {
    if (!m_refreshing) m_model->chooseCount(false, index);
  });
  connect(uploadOverrideBtn, &QRadioButton::clicked, this, [this] { m_model->setOverwrite(true); });
  connect(uploadNotOverrideBtn, &QRadioButton::clicked, this, [this] { m_model->setOverwrite(false); });
  return view;
}

QWidget *SettingAppAndSysScreen::sharingPage() {
  QVBoxLayout *layout;
  QWidget *view = page(pages, QStringLiteral("shareManagerSettingView"), QStringLiteral("共享管理"), &layout);
  auto *scroll = new QScrollArea(view);
  scroll->setObjectName(QStringLiteral("shareUserListScrollView"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *back = new QWidget(scroll);
  back->setObjectName(QStringLiteral("shareUserBackView"));
  back->setStyleSheet(QStringLiteral("#shareUserBackView { background: white; }"));
  shareUserListTableView = new QVBoxLayout(back);
  shareUserListTableView->setContentsMargins(0, 0, 0, 0);
  shareUserListTableView->setSpacing(0);
  // The trailing stretch keeps the rows at the top, so rows have to be inserted before it and not
  // appended.
  shareUserListTableView->addStretch(1);
  // The content gets its layout before the scroll area takes it over, which is the order
  // QScrollArea requires.
  scroll->setWidget(back);
  layout->addWidget(scroll, 1);
  addSharedUserBtn = button(view, QStringLiteral("addSharedUserBtn"), QStringLiteral("邀请用户"));
  layout->addWidget(addSharedUserBtn, 0, Qt::AlignLeft);
  connect(addSharedUserBtn, &QPushButton::clicked, this, [this] { m_model->addSharedUser(); });
  return view;
}

QWidget *SettingAppAndSysScreen::devicePage() {
  QVBoxLayout *layout;
  QWidget *view =
      page(pages, QStringLiteral("deviceManagerSettingView"), QStringLiteral("设备管理"), &layout);
  shutdownBtn = button(view, QStringLiteral("shutdownBtn"), QStringLiteral("关机"), 120);
  rebootBtn = button(view, QStringLiteral("rebootBtn"), QStringLiteral("重启"), 120);
  unbindBtn = button(view, QStringLiteral("unbindBtn"), QStringLiteral("解绑设备"), 120);
  for (QPushButton *b : {shutdownBtn, rebootBtn, unbindBtn}) layout->addWidget(b);
  layout->addStretch(1);
  // These clicks reach the model at once; the page itself asks for no confirmation.
  connect(shutdownBtn, &QPushButton::clicked, this, [this] { m_model->shutdown(); });
  connect(rebootBtn, &QPushButton::clicked, this, [this] { m_model->restart(); });
  connect(unbindBtn, &QPushButton::clicked, this, [this] { m_model->unbind(); });
  return view;
}

QWidget *SettingAppAndSysScreen::safeBoxPage() {
  QVBoxLayout *layout;
  QWidget *view = page(pages, QStringLiteral("safeboxSettingView"), QStringLiteral("保险箱"), &layout);
  const QStringList titles{QStringLiteral("旧密码"), QStringLiteral("新密码"), QStringLiteral("确认新密码"),
                           QStringLiteral("保险箱密码")};
  const QStringList holders{QStringLiteral("请输入旧密码"), QStringLiteral("请输入6-20位新密码"),
                            QStringLiteral("请再次输入新密码"), QStringLiteral("请输入保险箱密码")};
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  const QString fieldStyle = QStringLiteral(
      "QLineEdit { border: 1px solid rgba(219,186,146,128); border-radius: 3px; padding: 3px; }");
  // Builds four pairs of fields, each a masked field and a plain twin for the same text. The loop
  // index is also the Box::Field value, so titles, placeholders and the enumerators have to keep
  // the same order; refreshSafeBox relies on it as well.
  for (int i = 0; i < 4; ++i) {
    const auto field = static_cast<Box::Field>(i);
    PasswordPair &pair = safeboxFields[i];
    pair.hidden = new QLineEdit(view);
    pair.hidden->setObjectName(QStringLiteral("safeboxField%1").arg(i));
    pair.hidden->setEchoMode(QLineEdit::Password);
    pair.plain = new QLineEdit(view);
    pair.plain->setObjectName(QStringLiteral("safeboxShowField%1").arg(i));
    for (QLineEdit *e : {pair.hidden, pair.plain}) {
      e->setPlaceholderText(holders.at(i));
      e->setStyleSheet(fieldStyle);
      e->setFixedWidth(220);
      // The limit only caps typing at 64 characters; the 6 to 20 named in a placeholder are not
      // enforced by the field.
      e->setMaxLength(64);
      // Either twin reports to the same model field. textEdited is sent for the user's edits and
      // not for setText, so the copying in refreshSafeBox does not loop back here.
      connect(e, &QLineEdit::textEdited, this,
              [this, field](const QString &text) { m_model->safeBox().setText(field, text); });
    }
    pair.eye = new QPushButton(QStringLiteral("显示"), view);
    pair.eye->setObjectName(QStringLiteral("eyeBtn%1").arg(i));
    pair.eye->setFlat(true);
    pair.eye->setCursor(Qt::PointingHandCursor);
    connect(pair.eye, &QPushButton::clicked, this, [this, field] { m_model->safeBox().toggleEye(field); });
    // Fields 0 to 2 take rows 0 to 2 and field 3 takes row 4, which leaves row 3 for the modify
    // button; the reset button follows in row 5.
    const int row = i < 3 ? i : 4;
    grid->addWidget(sysLabel(view, QStringLiteral("safeboxTitle%1").arg(i), titles.at(i)), row, 0);
    // The twins share one grid cell, which works because refreshSafeBox shows one of them and
    // hides the other.
    grid->addWidget(pair.hidden, row, 1);
    grid->addWidget(pair.plain, row, 1);
    grid->addWidget(pair.eye, row, 2);
  }
  modifySafeBoxBtn = button(view, QStringLiteral("modifySafeBoxBtn"), QStringLiteral("修改密码"));
  resetSafeBoxBtn = button(view, QStringLiteral("resetSafeBoxBtn"), QStringLiteral("重置保险箱"));
  grid->addWidget(modifySafeBoxBtn, 3, 1, Qt::AlignLeft);
  // The extra height sets the password change apart from the reset below it.
  grid->setRowMinimumHeight(3, 44);
  grid->addWidget(resetSafeBoxBtn, 5, 1, Qt::AlignLeft);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  connect(modifySafeBoxBtn, &QPushButton::clicked, this, [this] { m_model->safeBox().modifyPassword(); });
  connect(resetSafeBoxBtn, &QPushButton::clicked, this, [this] { m_model->safeBox().resetSafeBox(); });
  return view;
}

QWidget *SettingAppAndSysScreen::networkPage() {
  QVBoxLayout *layout;
  QWidget *view = page(pages, QStringLiteral("networkView"), QStringLiteral("网络设置"), &layout);
  const WireServices &wire = m_model->wireServices();
  // Without a device service the page keeps just its heading and networkPageView stays null. A
  // page is returned all the same, so index 5 stays taken and the empty page after it keeps index
  // 6.
  if (!wire.device) {
    layout->addStretch(1);
    return view;
  }
  // The wired interfaces page; it reads the device when the tab is first shown.
  networkPageView = new SettingAppNetWorkPage(std::make_unique<SettingAppNetWorkViewModel>(wire), wire, view);
  // page() already puts a margin of 28 at the sides, so the cards' own default inset of 24 is
  // dropped instead of being added to it.
  networkPageView->setCardInset(0);
  layout->addWidget(networkPageView, 1);
  return view;
}

// Redraws everything but the shared-user rows from the model, whatever part changed. m_refreshing
// is set during the work so that the combo box handlers ignore it, and is cleared before the safe
// box is redrawn.
void SettingAppAndSysScreen::refresh() {
  m_refreshing = true;
  const std::optional<VM::Tab> tab = m_model->tab();
  for (SettingItemButton *b : tabs) {
    // Without a chosen tab the optional is empty and no button is highlighted.
    const bool chosen = tab && int(*tab) == b->atag();
    b->setBackground(chosen ? kSelected : QColor(Qt::transparent));
    b->labelView()->setStyleSheet(chosen ? QStringLiteral("color: rgba(255,255,255,230);")
                                         : QStringLiteral("color: rgb(39,28,12);"));
  }
  // This hides only the button; which page is shown depends on the model's tab alone.
  tabs[5]->setVisible(m_model->networkVisible());
  // Tab 1002 gives page 2; no tab gives the last page, the empty one.
  pages->setCurrentIndex(tab ? int(*tab) - 1000 : pages->count() - 1);
  isAutoLoginBtn->setChecked(m_model->autoLogin());
  isPrintLogBtn->setChecked(m_model->printLog());
  snLabel->setText(m_model->identityText(VM::Identity::Serial));
  uidLabel->setText(m_model->identityText(VM::Identity::Uid));
  ipLabel->setText(m_model->identityText(VM::Identity::Address));
  macLabel->setText(m_model->identityText(VM::Identity::Mac));
  for (auto [box, upload] :
       {std::pair{uploadCurrencyCountBtn, true}, std::pair{downloadCurrencyCountBtn, false}}) {
    box->clear();
    box->addItems(m_model->countItems(upload));
    // Entry 0 is selected after each refill, so the box shows the count in force only if
    // countItems lists it first.
    box->setCurrentIndex(0);
  }
  // Both calls are needed: Qt refuses to uncheck the checked button of an exclusive pair. When the
  // model switches to renaming, this call has no effect and the next one checks the other button,
  // which unchecks this one.
  uploadOverrideBtn->setChecked(m_model->overwrite());
  uploadNotOverrideBtn->setChecked(!m_model->overwrite());
  m_refreshing = false;
  refreshSafeBox();
}

void SettingAppAndSysScreen::refreshSafeBox() {
  for (int i = 0; i < 4; ++i) {
    const Box::Pair &p = m_model->safeBox().pair(static_cast<Box::Field>(i));
    PasswordPair &pair = safeboxFields[i];
    // Text is set only when it differs, because setText moves the cursor to the end. While the
    // user types in the middle of a field, the model already holds the same text and the cursor
    // stays where it is.
    if (pair.hidden->text() != p.hidden) pair.hidden->setText(p.hidden);
    if (pair.plain->text() != p.plain) pair.plain->setText(p.plain);
    pair.hidden->setVisible(!p.plainShown);
    pair.plain->setVisible(p.plainShown);
    // The button names what a click will do, not the present state.
    pair.eye->setText(p.plainShown ? QStringLiteral("隐藏") : QStringLiteral("显示"));
  }
}

// Replaces all rows instead of comparing old with new. Old rows go through deleteLater, so they
// stay in the layout until control returns to the event loop.
void SettingAppAndSysScreen::rebuildShared() {
  for (SharedUserListTableRowView *row : sharedRows) row->deleteLater();
  sharedRows.clear();
  const QList<SharedUserRow> rows = m_model->sharedRows();
  for (int i = 0; i < rows.size(); ++i) {
    auto *row = new SharedUserListTableRowView(rows.at(i), m_avatars, shareUserListTableView->parentWidget());
    // Inserting at i puts new rows above the stretch and above old rows still waiting for
    // deletion: with two old rows and three new ones, the new take 0 to 2, the old sit at 3 and 4
    // and the stretch at 5.
    shareUserListTableView->insertWidget(i, row);
    sharedRows.append(row);
  }
}
