/*
 * Draws the share window as a header, a stack of three pages and a footer, and holds no share
 * state of its own. Clicks go to the view model; its signals come back to render, which redraws
 * title, buttons and page from the model, and to renderMembers, which keeps the user tiles in step
 * with the member list. The build methods must run before either of them, since both use the
 * widgets without null checks. Callers come in through showFiles, which reuses the registered
 * window.
 */
#include "ui/widgets/share/SettingShareFilesWindow.h"

#include "ui/model/share/ShareRecords.h"
#include "ui/widgets/kit/AvatarLoader.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/share/SharedUserCollectionCell.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The position in this table ties four things together: the value here, the title in buildBody,
// the button in m_validity and the button's group id. A change of order or length has to be made
// in all of them.
constexpr ShareValidity kValidities[3] = {ShareValidity::OneDay, ShareValidity::SevenDays,
                                          ShareValidity::FourteenDays};

// The colour is pasted into a style sheet, so it must be written as one, like the default
// rgb(51,51,51).
QLabel *textLabel(const QString &text, int pixels, QWidget *parent, const QString &colour = "rgb(51,51,51)") {
  QLabel *label = kit::outsideTextLabel(text, parent);
  label->setFont(kit::pixelFont(pixels));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  return label;
}

QRadioButton *radio(const QString &text, QWidget *parent) {
  auto *button = new QRadioButton(text, parent);
  button->setFont(kit::pixelFont(13));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// The avatar loader is a child of the window and goes with it, so the raw pointer needs no delete.
SettingShareFilesWindow::SettingShareFilesWindow(std::unique_ptr<SettingShareFilesViewModel> viewModel,
                                                 IToasts *toasts, WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("SettingShareFiles"), QStringLiteral("分享"), WindowSlot::SettingShareFiles,
                   false, QSize(kWidth, kHeight)},
                  registry),
      m_vm(std::move(viewModel)),
      m_toasts(toasts),
      m_avatars(new AvatarLoader(this)) {
  // The selectors match the object names given in buildBody and buildFooter; renaming a widget
  // there drops its style.
  setStyleSheet(QStringLiteral(
      "#shareInnerBtn { background: rgb(209,171,126); color: white; border: none; border-radius: 6px; }"
      "#shareInnerBtn:disabled { background: rgb(230,215,195); }"
      "#cancelShareInnerBtn { background: rgb(244,244,244); color: rgb(51,51,51);"
      " border: 1px solid rgb(221,221,221); border-radius: 6px; }"
      "#linkResultField { border: 1px solid rgb(221,221,221); border-radius: 4px; padding: 4px;"
      " color: rgb(51,51,51); background: rgb(250,250,250); }"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(14);
  layout->addWidget(buildHeader());
  layout->addWidget(buildBody(), 1);
  layout->addWidget(buildFooter());

  connect(m_vm.get(), &SettingShareFilesViewModel::changed, this, &SettingShareFilesWindow::render);
  connect(m_vm.get(), &SettingShareFilesViewModel::membersChanged, this,
          &SettingShareFilesWindow::renderMembers);
  // Without a toast sink the text is dropped.
  connect(m_vm.get(), &SettingShareFilesViewModel::toastRequested, this, [this](const QString &text) {
    if (m_toasts) m_toasts->makeToast(this, text);
  });
  connect(m_vm.get(), &SettingShareFilesViewModel::closeRequested, this,
          &SettingShareFilesWindow::closeWindow);
  // The signals connected above report only later changes, so the first state is drawn by hand.
  // Registration follows once the widgets exist and are filled.
  render();
  renderMembers();
  registerLoaded();
}

SettingShareFilesWindow::~SettingShareFilesWindow() = default;

// Finds the window by asking the registry again after bringing it forward, so a reused window and
// a new one take the same path. Null comes back when the slot then holds no window of this type,
// and the files are not set. The files are set before appear, so that appear already works on the
// new ones.
SettingShareFilesWindow *SettingShareFilesWindow::showFiles(
    WindowRegistryCore &registry, const std::function<SettingShareFilesWindow *()> &make,
    const FileRecords &files) {
  // The lambda refers to make by reference and is valid only during this call.
  registry.bringForward(WindowSlot::SettingShareFiles, [&make]() -> QObject * { return make(); });
  auto *window = qobject_cast<SettingShareFilesWindow *>(registry.controller(WindowSlot::SettingShareFiles));
  if (!window) return nullptr;
  window->m_vm->setFiles(files);
  window->m_vm->appear();
  return window;
}

QWidget *SettingShareFilesWindow::buildHeader() {
  m_header = new QWidget(this);
  m_header->setObjectName(QStringLiteral("headerView"));
  auto *column = new QVBoxLayout(m_header);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  m_title = textLabel(QString(), 16, m_header);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(16, QFont::Bold));
  column->addWidget(m_title);
  auto *modes = new QHBoxLayout;
  modes->setSpacing(24);
  m_linkBtn = radio(QStringLiteral("链接分享"), m_header);
  m_friendBtn = radio(QStringLiteral("发给好友"), m_header);
  // The group ids are the view model's own segment tags, so a clicked id goes to chooseSegment
  // without translation.
  auto *group = new QButtonGroup(m_header);
  group->addButton(m_linkBtn, SettingShareFilesViewModel::kLinkTag);
  group->addButton(m_friendBtn, SettingShareFilesViewModel::kUsersTag);
  modes->addWidget(m_linkBtn);
  modes->addWidget(m_friendBtn);
  modes->addStretch(1);
  column->addLayout(modes);
  // Qt has already checked the clicked button when this runs, whether or not the model accepts the
  // choice. idClicked comes from clicks and not from setChecked, so the render here cannot call
  // this handler again.
  connect(group, &QButtonGroup::idClicked, this, [this](int tag) {
    m_vm->chooseSegment(tag);
    render();  // a refused choice puts the buttons back
  });
  return m_header;
}

// The three pages are kept as members and render selects them by pointer, so the order in which
// they are added to the stack carries no meaning.
QWidget *SettingShareFilesWindow::buildBody() {
  m_body = new QStackedWidget(this);

  m_linkShareView = new QWidget(m_body);
  auto *linkColumn = new QVBoxLayout(m_linkShareView);
  linkColumn->setContentsMargins(0, 4, 0, 0);
  auto *validityRow = new QHBoxLayout;
  validityRow->setSpacing(18);
  validityRow->addWidget(textLabel(QStringLiteral("有效期："), 13, m_linkShareView));
  const QString titles[3] = {QStringLiteral("1天"), QStringLiteral("7天"), QStringLiteral("14天")};
  auto *validityGroup = new QButtonGroup(m_linkShareView);
  for (int i = 0; i < 3; ++i) {
    m_validity[i] = radio(titles[i], m_linkShareView);
    validityGroup->addButton(m_validity[i], i);
    validityRow->addWidget(m_validity[i]);
  }
  validityRow->addStretch(1);
  linkColumn->addLayout(validityRow);
  linkColumn->addWidget(textLabel(QStringLiteral("创建链接后，链接和提取码会复制到剪贴板。"), 12,
                                  m_linkShareView, QStringLiteral("rgb(153,153,153)")));
  linkColumn->addStretch(1);
  // A click on "7天" arrives as index 1, and kValidities[1] is SevenDays.
  connect(validityGroup, &QButtonGroup::idClicked, this,
          [this](int index) { m_vm->setValidity(kValidities[index]); });
  m_body->addWidget(m_linkShareView);

  m_innerSharedView = new QWidget(m_body);
  auto *userColumn = new QVBoxLayout(m_innerSharedView);
  userColumn->setContentsMargins(0, 0, 0, 0);
  userColumn->setSpacing(6);
  userColumn->addWidget(textLabel(QStringLiteral("选择要分享的用户："), 13, m_innerSharedView));
  m_userList = new QScrollArea(m_innerSharedView);
  m_userList->setObjectName(QStringLiteral("userlistScrollView"));
  m_userList->setFrameShape(QFrame::NoFrame);
  m_userList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The document keeps the fixed size that renderMembers gives it. The tiles sit at computed
  // positions without a layout, so stretching the document to the view would not rearrange them.
  m_userList->setWidgetResizable(false);
  userColumn->addWidget(m_userList, 1);
  m_noMembers = textLabel(QStringLiteral("没有可以分享的用户"), 12, m_innerSharedView,
                          QStringLiteral("rgb(153,153,153)"));
  // Stays hidden until renderMembers finds an empty list.
  m_noMembers->hide();
  userColumn->addWidget(m_noMembers);
  m_body->addWidget(m_innerSharedView);

  m_linkSharedView = new QWidget(m_body);
  auto *resultColumn = new QVBoxLayout(m_linkSharedView);
  resultColumn->setContentsMargins(0, 0, 0, 0);
  resultColumn->setSpacing(10);
  auto *done = textLabel(QStringLiteral("链接已创建，链接和提取码已复制到剪贴板"), 15, m_linkSharedView);
  done->setFont(kit::pixelFont(15, QFont::Bold));
  resultColumn->addWidget(done);
  m_linkField = new QLineEdit(m_linkSharedView);
  m_linkField->setObjectName(QStringLiteral("linkResultField"));
  m_linkField->setReadOnly(true);
  m_linkField->setFont(kit::pixelFont(13));
  m_linkField->setFixedHeight(32);
  resultColumn->addWidget(m_linkField);
  m_codeField = textLabel(QString(), 13, m_linkSharedView);
  m_codeField->setObjectName(QStringLiteral("linkCodeField"));
  // Lets the code be selected by hand, as the read-only link field above already allows.
  m_codeField->setTextInteractionFlags(Qt::TextSelectableByMouse);
  resultColumn->addWidget(m_codeField);
  resultColumn->addStretch(1);
  m_body->addWidget(m_linkSharedView);
  return m_body;
}

// Both buttons report straight to the view model, which decides what a click means in the current
// mode. The cancel button therefore does not close the window itself; that happens when
// closeRequested comes back. The texts are set by render, including a replacement for the cancel
// title given here.
QWidget *SettingShareFilesWindow::buildFooter() {
  auto *footer = new QWidget(this);
  auto *row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addStretch(1);
  m_cancelBtn = new QPushButton(QStringLiteral("取消"), footer);
  m_cancelBtn->setObjectName(QStringLiteral("cancelShareInnerBtn"));
  m_mainBtn = new QPushButton(footer);
  m_mainBtn->setObjectName(QStringLiteral("shareInnerBtn"));
  for (QPushButton *button : {m_cancelBtn, m_mainBtn}) {
    button->setFixedSize(110, 34);
    button->setFont(kit::pixelFont(14));
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button);
  }
  connect(m_mainBtn, &QPushButton::clicked, m_vm.get(), &SettingShareFilesViewModel::tapShareBtn);
  connect(m_cancelBtn, &QPushButton::clicked, m_vm.get(), &SettingShareFilesViewModel::closeBtnClicked);
  return footer;
}

// Looks the value up backwards, from SevenDays to m_validity[1] for example. A value outside the
// table gives null, which render checks for.
QRadioButton *SettingShareFilesWindow::validityButton(ShareValidity validity) const {
  for (int i = 0; i < 3; ++i)
    if (kValidities[i] == validity) return m_validity[i];
  return nullptr;
}

// Qt lists children in the order they were created, so the tile at position k belongs to member k;
// renderMembers relies on this. The list is empty both before the first document is set and when
// the document has no tiles.
QList<SharedUserCollectionCell *> SettingShareFilesWindow::tiles() const {
  QWidget *document = m_userList->widget();
  if (!document) return {};
  return document->findChildren<SharedUserCollectionCell *>(QString(), Qt::FindDirectChildrenOnly);
}

// Redraws everything but the member tiles from the model's present state, so it can be called at
// any time and repeated without harm.
void SettingShareFilesWindow::render() {
  const ShareMode mode = m_vm->mode();
  // The 48 pixels are the layout's left and right margins of 24 each, which leaves 460 - 48 = 412
  // for prefix and title together. Cutting in the middle keeps both ends of a long title readable.
  m_title->setText(m_title->fontMetrics().elidedText(QStringLiteral("分享：") + m_vm->title(),
                                                     Qt::ElideMiddle, kWidth - 48));
  m_header->setVisible(mode != ShareMode::Result);
  m_friendBtn->setVisible(m_vm->usersOffered());
  // An exclusive group ignores setChecked(false) on its checked button; it is the setChecked(true)
  // on the other one that moves the mark. In Result mode both calls pass false and the old mark
  // stays, unseen because the header is hidden.
  m_linkBtn->setChecked(mode == ShareMode::Link);
  m_friendBtn->setChecked(mode == ShareMode::Users);
  if (QRadioButton *chosen = validityButton(m_vm->validity())) chosen->setChecked(true);
  switch (mode) {
    case ShareMode::Link:
      m_body->setCurrentWidget(m_linkShareView);
      break;
    case ShareMode::Users:
      m_body->setCurrentWidget(m_innerSharedView);
      break;
    case ShareMode::Result:
      m_body->setCurrentWidget(m_linkSharedView);
      break;
  }
  m_linkField->setText(m_vm->linkText());
  m_codeField->setText(m_vm->codeText());
  m_mainBtn->setText(m_vm->mainButtonTitle());
  m_cancelBtn->setText(m_vm->secondaryButtonTitle());
}

// Compares the tiles on show with the member list by count and by tag in order. If they agree,
// only the ticks are updated, which keeps the scroll position and keeps alive a tile whose own
// click may have led here. Otherwise a whole new document replaces the old one.
void SettingShareFilesWindow::renderMembers() {
  const QList<SettingShareFilesViewModel::Member> &members = m_vm->members();
  const QList<SharedUserCollectionCell *> shown = tiles();
  // A tick changes a tile in place; a new list makes the tiles again.
  if (shown.size() == members.size()) {
    bool same = true;
    for (int i = 0; i < members.size() && same; ++i) same = shown[i]->theTag() == members[i].tag;
    if (same) {
      for (int i = 0; i < members.size(); ++i) shown[i]->setTicked(members[i].ticked);
      // An empty list passes the comparison, 0 tiles against 0 members, but must still go on: the
      // first call has no document yet and the "no users" label is set at the end.
      if (!members.isEmpty()) return;
    }
  }
  // Made without a parent because the scroll area takes ownership in setWidget.
  auto *document = new QWidget;
  document->setFixedSize(ShareRecords::kTilesPerRow * ShareRecords::kTileWidth, m_vm->tileAreaHeight());
  for (int k = 0; k < members.size(); ++k) {
    auto *tile = new SharedUserCollectionCell(document);
    tile->move(ShareRecords::tileX(k), ShareRecords::tileY(k));
    tile->loadWithUser(members[k].tag, members[k].name, members[k].avatar, members[k].ticked, m_avatars);
    // The handlers use the list position, not the tag the signal carries. The position stays right
    // because a list with other tags or another order gets new tiles.
    const int index = k;
    connect(tile, &SharedUserCollectionCell::doSelfAction, m_vm.get(),
            [this, index] { m_vm->toggleMember(index); });
    // The check box has already changed, so its new state is passed on; a click elsewhere on the
    // tile asks for a toggle instead.
    connect(tile, &SharedUserCollectionCell::doCheckBoxAction, m_vm.get(),
            [this, index](int, bool checked) { m_vm->setMemberTicked(index, checked); });
  }
  // Deletes the previous tiles and returns the scroll position to the top.
  m_userList->setWidget(document);  // the old document goes
  m_noMembers->setVisible(members.isEmpty());
}
