/*
 * Draws user management: the member list, a member's detail sheet, the terminal sheet, the
 * invitation sheet and a separate QR code window. The page and the sheets each own a view model,
 * forward clicks to it and redraw from its signals. The list's delegate paints its buttons and
 * tests clicks against the same rectangles. An edit click opens the detail sheet; from there the
 * terminal sheet takes its place, or the delete dialog opens over it. Sheets delete themselves on
 * close, so callbacks that may run later hold QPointers.
 */
#include "ui/widgets/settings/UserSettingScreens.h"

#include "ui/model/home/HomeChildren.h"
#include "ui/model/settings/device/DeviceExitFlows.h"
#include "ui/model/settings/device/SettingDeleUserModel.h"
#include "ui/model/signin/QrImage.h"
#include "ui/widgets/SheetLayout.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/settings/DeviceSettingScreens.h"
#include "ui/widgets/settings/SettingsPaint.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kGold(209, 171, 127);
const QColor kText(51, 51, 51);
const QColor kGrey(153, 153, 153);
const QColor kLine(229, 229, 229);
const QColor kRed(230, 60, 60);

QLabel *userLabel(QWidget *parent, const QString &name, int px = 13, const QColor &color = kText,
                  QFont::Weight weight = QFont::Normal) {
  // color.name() writes the colour as #rrggbb, so kGold becomes #d1ab7f. The transparent
  // background lets the hover colour of a level row show through its labels. The text starts empty
  // and the caller sets it.
  QLabel *l = kit::outsideTextLabel(QString(), parent);
  l->setObjectName(name);
  l->setFont(kit::pixelFont(px, weight));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
  return l;
}

QPushButton *outline(QWidget *parent, const QString &name, const QString &title, const QColor &color,
                     QSize size = {88, 28}) {
  auto *b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedSize(size);
  b->setFont(kit::pixelFont(13));
  // The one colour fills both %1 marks, text and border. A disabled button turns dark grey
  // whatever colour was asked for, which is how the terminal row for this computer looks.
  b->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %1;"
                     " border-radius: 4px; }"
                     "QPushButton:disabled { color: rgb(51,51,51); border-color: rgb(51,51,51); }")
          .arg(color.name()));
  return b;
}

QWidget *line(QWidget *parent, const QString &name) {
  auto *view = new QWidget(parent);
  view->setObjectName(name);
  view->setFixedHeight(1);
  view->setStyleSheet(QStringLiteral("background: rgb(229,229,229);"));
  return view;
}

// The white sheet every panel here is: a title, a close button, content.
QVBoxLayout *sheetFrame(QDialog *dialog, const QString &name, const QString &title, QSize size,
                        QPushButton **close) {
  // The detail, terminal and invitation sheets start here. Because of WA_DeleteOnClose the dialog
  // must live on the heap, and code that may run after its closing needs a QPointer to it. The
  // close button is handed back through close, already connected to reject(). The returned layout
  // holds the title line; the caller adds its content below.
  dialog->setObjectName(name);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAutoFillBackground(true);
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window, Qt::white);
  dialog->setPalette(palette);
  dialog->setFixedSize(size);
  // A frameless sheet draws its own edge, as every sheet does: without it the
  // white panel runs into the white page under it.
  dialog->setStyleSheet(
      QStringLiteral("QDialog#%1 { %2 }").arg(name, QLatin1String(sheet_layout::kEdgeStyle)));
  auto *layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 14, 24, 20);
  layout->setSpacing(10);
  auto *head = new QHBoxLayout;
  // The empty 24 pixels balance the 24-pixel close button on the other side, so the title stands
  // in the middle.
  head->addSpacing(24);
  head->addWidget(userLabel(dialog, QStringLiteral("sheetTitle"), 16, kText, QFont::Medium), 1,
                  Qt::AlignCenter);
  // Item 0 is the spacing, so the title label is item 1; anything put in front of it breaks this
  // cast.
  static_cast<QLabel *>(head->itemAt(1)->widget())->setText(title);
  *close = new QPushButton(QStringLiteral("✕"), dialog);
  (*close)->setObjectName(QStringLiteral("closeBtn"));
  (*close)->setFlat(true);
  (*close)->setFixedSize(24, 24);
  (*close)->setCursor(Qt::PointingHandCursor);
  head->addWidget(*close);
  layout->addLayout(head);
  QObject::connect(*close, &QPushButton::clicked, dialog, &QDialog::reject);
  return layout;
}

}  // namespace

// ---- The member rows ---------------------------------------------------------------------------

QRect SettingUserCell::editRect(const QRect &row) {
  // Works on the card rectangle, not the whole row. In a list 600 wide the card runs from x = 12
  // to 587, so the button starts at 587 - 84 = 503 and ends at 566. The offset of 14 is half its
  // height.
  return QRect(row.right() - 20 - 64, row.center().y() - 14, 64, 28);
}

QRect SettingUserCell::markRect(const QRect &row) {
  // Sits 12 pixels left of the edit button: on the same card it runs from 587 - 160 = 427 to 490.
  // It does not move when the edit button is not drawn, so the remark buttons line up down the
  // list.
  return QRect(row.right() - 20 - 64 - 12 - 64, row.center().y() - 14, 64, 28);
}

QSize SettingUserCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  return QSize(option.rect.width(), kRowHeight);
}

void SettingUserCell::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  using Role = SettingUserListViewModel::Role;
  // The painter is shared by the rows, so restore() at the end has to undo the pen, brush, font
  // and hint set here.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // The card inside the row. editorEvent() applies the same margins; change both together, or
  // clicks miss the drawn buttons.
  const QRect row = option.rect.adjusted(12, 6, -12, -6);
  // The card: white, a light grey border and a soft shadow.
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(0, 0, 0, 14));
  p->drawRoundedRect(QRectF(row).translated(0, 1.5), 4, 4);
  p->setPen(QPen(QColor(250, 250, 250), 1));
  p->setBrush(Qt::white);
  p->drawRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

  const QString name = index.data(Qt::DisplayRole).toString();
  const QString nick = index.data(Role::NickRole).toString();
  const bool admin = index.data(Role::AdminRole).toBool();
  const int textLeft = row.left() + 20;
  const int textRight = markRect(row).left() - 12;
  QFont nameFont = kit::pixelFont(15, QFont::Medium);
  p->setFont(nameFont);
  p->setPen(kText);
  const QFontMetrics fm(nameFont);
  int x = textLeft;
  const int nameY = row.top() + 14;
  // The name takes at most half the text room. On a 600-wide list that room runs from 32 to 415,
  // so the limit is 383 / 2 = 191 pixels, which leaves space for the nick and the badge. The floor
  // of 40 keeps some text on a very narrow list.
  const QString shownName = fm.elidedText(name, Qt::ElideRight, std::max(40, (textRight - x) / 2));
  p->drawText(QRect(x, nameY, fm.horizontalAdvance(shownName) + 2, 22), Qt::AlignVCenter, shownName);
  x += fm.horizontalAdvance(shownName) + 6;
  if (!nick.isEmpty()) {
    p->setFont(kit::pixelFont(13));
    p->setPen(kGrey);
    const QFontMetrics small(p->font());
    // 60 pixels are held back for the badge: after a 191-wide name x is 229, the nick gets at most
    // 415 - 229 - 60 = 126, and x moves to 361, so the 44-wide badge ends by 405. The room is kept
    // for members without a badge too.
    const QString shownNick = small.elidedText(nick, Qt::ElideRight, std::max(30, textRight - x - 60));
    p->drawText(QRect(x, nameY, small.horizontalAdvance(shownNick) + 2, 22), Qt::AlignVCenter, shownNick);
    x += small.horizontalAdvance(shownNick) + 6;
  }
  if (admin) {
    const QRect badge(x, nameY + 3, 44, 16);
    p->setPen(Qt::NoPen);
    p->setBrush(kGold);
    p->drawRoundedRect(badge, 2, 2);
    p->setPen(Qt::white);
    p->setFont(kit::pixelFont(11));
    p->drawText(badge, Qt::AlignCenter, QStringLiteral("管理员"));
  }
  p->setFont(kit::pixelFont(12));
  p->setPen(kGrey);
  p->drawText(QRect(textLeft, nameY + 26, textRight - textLeft, 18), Qt::AlignVCenter,
              QStringLiteral("加入时间：") + index.data(Role::DetailRole).toString());

  // The remark button, and the edit button when allowed.
  const QRect mark = markRect(row);
  p->setPen(QPen(kGold, 1));
  p->setBrush(Qt::white);
  p->drawRoundedRect(QRectF(mark).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p->setFont(kit::pixelFont(13));
  p->setPen(kGold);
  p->drawText(mark, Qt::AlignCenter, QStringLiteral("备注"));
  if (index.data(Role::EditableRole).toBool()) {
    const QRect edit = editRect(row);
    p->setPen(Qt::NoPen);
    p->setBrush(kGold);
    p->drawRoundedRect(edit, 4, 4);
    p->setPen(Qt::white);
    p->drawText(edit, Qt::AlignCenter, QStringLiteral("编辑"));
  }
  p->restore();
}

bool SettingUserCell::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) {
  // Acting on the left release gives one signal per click. Returning true marks the event as used,
  // while false leaves it to the view's own handling. Clicks elsewhere on the card, such as in the
  // 12-pixel gap between the buttons, do nothing here.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto *mouse = static_cast<QMouseEvent *>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const QRect row = option.rect.adjusted(12, 6, -12, -6);
  const QPoint at = mouse->position().toPoint();
  if (markRect(row).contains(at)) {
    emit tapNick(index.row());
    return true;
  }
  // paint() draws this button only for the same role; without the test its empty place would still
  // react.
  if (editRect(row).contains(at) && index.data(SettingUserListViewModel::EditableRole).toBool()) {
    emit tapEdit(index.row());
    return true;
  }
  return false;
}

// ---- The users page ------------------------------------------------------------------------------

SettingUserListPage::SettingUserListPage(UserSettingsServices services,
                                         std::unique_ptr<SettingUserListViewModel> model, QWidget *parent)
    : QWidget(parent), m_services(services), m_model(std::move(model)) {
  setObjectName(HomeChildNames::className(HomeChild::UserSetting));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto *head = new QHBoxLayout;
  head->setContentsMargins(24, 16, 24, 12);
  titleLabel = userLabel(this, QStringLiteral("titleLabel"), 16, kText, QFont::Medium);
  titleLabel->setText(QStringLiteral("用户管理"));
  head->addWidget(titleLabel);
  head->addStretch(1);
  invitationBtn = outline(this, QStringLiteral("invitationBtn"), QStringLiteral("邀请用户"), kGold, {96, 30});
  head->addWidget(invitationBtn);
  layout->addLayout(head);
  lineView = line(this, QStringLiteral("lineView"));
  layout->addWidget(lineView);
  tableView = new QListView(this);
  tableView->setObjectName(QStringLiteral("tableView"));
  tableView->setFrameShape(QFrame::NoFrame);
  tableView->setSelectionMode(QAbstractItemView::NoSelection);
  // Lets the view measure one row for all, which holds because sizeHint() gives the same
  // kRowHeight to each.
  tableView->setUniformItemSizes(true);
  tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  tableView->setStyleSheet(QStringLiteral("QListView { background: white; }"));
  tableView->setMouseTracking(true);
  cell = new SettingUserCell(tableView);
  tableView->setItemDelegate(cell);
  // QListView does not take the model over: the page owns it through m_model. The delegate belongs
  // to the view, its parent.
  tableView->setModel(m_model.get());
  layout->addWidget(tableView, 1);

  invitationBtn->setVisible(m_model->invitationVisible());
  m_model->setView(this);
  connect(invitationBtn, &QPushButton::clicked, this, &SettingUserListPage::tapInvitation);
  connect(cell, &SettingUserCell::tapNick, m_model.get(), &SettingUserListViewModel::clickNick);
  connect(cell, &SettingUserCell::tapEdit, this, &SettingUserListPage::clickSwitch);
}

void SettingUserListPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The right to invite is read again at each showing, as it may have changed since the
  // constructor ran. A show event can also come when a minimised window returns, so load() may run
  // many times in a page's life.
  invitationBtn->setVisible(m_model->invitationVisible());
  m_model->load();
}

void SettingUserListPage::present(QDialog *sheet) {
  // One sheet at a time. The old one has WA_DeleteOnClose and removes itself, so it is not deleted
  // here.
  if (m_sheet) m_sheet->close();
  m_sheet = sheet;
  sheet->open();
}

void SettingUserListPage::clickSwitch(int row) {
  const std::optional<Users> user = m_model->userAt(row);
  if (!user) return;
  auto *panel = new UserAccountDetailPanel(m_services, *user, window());
  // The panel hangs on the window, not on this page, so it can outlive the page and its model. The
  // QPointer turns the reload into nothing in that case.
  QPointer<SettingUserListViewModel> model(m_model.get());
  panel->tapDeleUser = [model] {
    if (model) model->load();
  };
  present(panel);
}

void SettingUserListPage::tapInvitation() {
  if (!m_model->invitationVisible()) return;
  auto *panel = new SettingInvitationCodePanel(m_services, window());
  present(panel);
  // The panel's constructor does not load, so this call is what asks for the code picture; it
  // reaches the label through imageChanged.
  panel->viewModel().load();
}

// ---- The level table's rows ---------------------------------------------------------------------

PublicSecectCell::PublicSecectCell(const SettingListModel &model, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("publicSecectCell"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#publicSecectCell { background: white; }"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(2);
  titleLabel = userLabel(this, QStringLiteral("titleLabel"), 13);
  titleLabel->setText(model.title());
  detailLabel = userLabel(this, QStringLiteral("detailLabel"), 11, kGrey);
  detailLabel->setText(model.detailString());
  detailLabel->setVisible(!model.detailString().isEmpty());
  layout->addWidget(titleLabel);
  layout->addWidget(detailLabel);
}

void PublicSecectCell::mousePressEvent(QMouseEvent *event) {
  // Fires on press, not on release. The base class is not called, so the press counts as handled
  // and does not travel on to the parent widgets.
  if (event->button() == Qt::LeftButton) emit clicked();
}

void PublicSecectCell::enterEvent(QEnterEvent *) {
  setStyleSheet(QStringLiteral("#publicSecectCell { background: rgb(250,244,236); }"));
}

void PublicSecectCell::leaveEvent(QEvent *) {
  setStyleSheet(QStringLiteral("#publicSecectCell { background: white; }"));
}

// ---- The detail panel -----------------------------------------------------------------------------

UserAccountDetailPanel::UserAccountDetailPanel(UserSettingsServices services, const Users &user,
                                               QWidget *parent)
    : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint),
      m_services(services),
      m_model(std::make_unique<UserAccountDetailModel>(services)) {
  QVBoxLayout *layout = sheetFrame(this, QStringLiteral("userAccountDetailPanel"), QStringLiteral("用户详情"),
                                   {480, 560}, &closeBtn);
  auto *names = new QHBoxLayout;
  nickLabel = userLabel(this, QStringLiteral("nickLabel"), 16, kText, QFont::Medium);
  noteLabel = userLabel(this, QStringLiteral("noteLabel"), 13, kGrey);
  names->addWidget(nickLabel);
  names->addWidget(noteLabel);
  names->addStretch(1);
  layout->addLayout(names);

  auto *facts = new QGridLayout;
  facts->setHorizontalSpacing(12);
  facts->setVerticalSpacing(8);
  // Adds one line of the fact grid, the grey title in column 0 and the value in column 1. Values
  // start as a dash; refresh() leaves it for the used space and the terminals until the model has
  // text for them.
  const auto fact = [this, facts](int row, const QString &title, const QString &name) {
    facts->addWidget(userLabel(this, QStringLiteral("title%1").arg(row), 13, kGrey), row, 0);
    static_cast<QLabel *>(facts->itemAtPosition(row, 0)->widget())->setText(title);
    QLabel *value = userLabel(this, name, 13);
    value->setText(QStringLiteral("-"));
    facts->addWidget(value, row, 1);
    return value;
  };
  useSpaceLabel = fact(0, QStringLiteral("已用空间"), QStringLiteral("useSpaceLabel"));
  loginLabel = fact(1, QStringLiteral("最近登录"), QStringLiteral("loginLabel"));
  terminalLabel = fact(2, QStringLiteral("登录终端"), QStringLiteral("terminalLabel"));
  loginTerminalBtn = outline(this, QStringLiteral("loginTerminalBtn"), QStringLiteral("终端管理"), kGold);
  facts->addWidget(loginTerminalBtn, 2, 2, Qt::AlignRight);
  facts->setColumnStretch(1, 1);
  layout->addLayout(facts);
  layout->addWidget(line(this, QStringLiteral("lineView")));

  // The permission section.
  permView = new QWidget(this);
  permView->setObjectName(QStringLiteral("permView"));
  auto *perm = new QGridLayout(permView);
  perm->setContentsMargins(0, 4, 0, 4);
  perm->setHorizontalSpacing(10);
  perm->setVerticalSpacing(4);
  // Makes one level selector, a bordered box with the level's text and an arrow, and hands the
  // text label back through level. The name serves as object name, in the style selector and to
  // choose the label's name: anything but publicSelectBackView gets a label called usbPermLabel.
  const auto selector = [this](const QString &name, QLabel **level) {
    auto *back = new QWidget(permView);
    back->setObjectName(name);
    back->setAttribute(Qt::WA_StyledBackground);
    back->setStyleSheet(QStringLiteral("#%1 { border: 1px solid rgb(229,229,229); border-radius: 5px;"
                                       " background: white; }")
                            .arg(name));
    back->setFixedSize(150, 30);
    back->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(back);
    row->setContentsMargins(10, 0, 8, 0);
    *level = userLabel(back, name == QLatin1String("publicSelectBackView") ? QStringLiteral("publicPermLabel")
                                                                           : QStringLiteral("usbPermLabel"));
    row->addWidget(*level, 1);
    row->addWidget(userLabel(back, QStringLiteral("arrow"), 11, kGrey));
    static_cast<QLabel *>(row->itemAt(1)->widget())->setText(QStringLiteral("▾"));
    // A plain QWidget has no clicked signal, so eventFilter() watches the box for the mouse
    // release.
    back->installEventFilter(this);
    return back;
  };
  publicBtn = new QCheckBox(QStringLiteral("公共空间"), permView);
  publicBtn->setObjectName(QStringLiteral("publicBtn"));
  publicSelectBackView = selector(QStringLiteral("publicSelectBackView"), &publicPermLabel);
  publicDetailLabel = userLabel(permView, QStringLiteral("publicDetailLabel"), 12, kGold);
  publicDetailLabel->setWordWrap(true);
  usbBtn = new QCheckBox(QStringLiteral("外部存储"), permView);
  usbBtn->setObjectName(QStringLiteral("usbBtn"));
  usbSelectBackView = selector(QStringLiteral("usbSelectBackView"), &usbPermLabel);
  usbDetailLabel = userLabel(permView, QStringLiteral("usbDetailLabel"), 12, kGold);
  usbDetailLabel->setWordWrap(true);
  perm->addWidget(publicBtn, 0, 0);
  perm->addWidget(publicSelectBackView, 0, 1, Qt::AlignLeft);
  perm->addWidget(publicDetailLabel, 1, 0, 1, 3);
  auto *usbAccess = new QWidget(permView);
  usbAccess->setObjectName(QStringLiteral("usbAccessRow"));
  auto *usbRadios = new QHBoxLayout(usbAccess);
  usbRadios->setContentsMargins(0, 0, 0, 0);
  // An allow/deny pair follows the view model, which puts a refused change back.
  const auto radio = [](QWidget *parent, const QString &name, bool allow) {
    auto *btn = new QRadioButton(allow ? QStringLiteral("允许访问") : QStringLiteral("禁止访问"), parent);
    btn->setObjectName(name);
    // refresh() sets both halves of a pair itself. In an auto-exclusive group Qt refuses to
    // uncheck the checked button, so its setChecked(false) would be ignored.
    btn->setAutoExclusive(false);
    return btn;
  };
  allowAccessBtn = radio(usbAccess, QStringLiteral("allowAccessBtn"), true);
  denAccessBtn = radio(usbAccess, QStringLiteral("denAccessBtn"), false);
  usbRadios->addWidget(allowAccessBtn);
  usbRadios->addWidget(denAccessBtn);
  usbRadios->addStretch(1);
  perm->addWidget(usbBtn, 2, 0);
  perm->addWidget(usbSelectBackView, 2, 1, Qt::AlignLeft);
  perm->addWidget(usbAccess, 2, 2);
  perm->addWidget(usbDetailLabel, 3, 0, 1, 3);
  privateRow = new QWidget(permView);
  privateRow->setObjectName(QStringLiteral("privateRow"));
  auto *priv = new QGridLayout(privateRow);
  priv->setContentsMargins(0, 0, 0, 0);
  auto *privTitle = userLabel(privateRow, QStringLiteral("privateTitle"), 13);
  privTitle->setText(QStringLiteral("我的空间"));
  privateAllowBtn = radio(privateRow, QStringLiteral("privateAllowBtn"), true);
  privateDenAllowBtn = radio(privateRow, QStringLiteral("privateDenAllowBtn"), false);
  privatePermLabel = userLabel(privateRow, QStringLiteral("privatePermLabel"), 12, kGold);
  privatePermLabel->setWordWrap(true);
  priv->addWidget(privTitle, 0, 0);
  priv->addWidget(privateAllowBtn, 0, 1);
  priv->addWidget(privateDenAllowBtn, 0, 2);
  priv->addWidget(privatePermLabel, 1, 0, 1, 4);
  priv->setColumnStretch(3, 1);
  // Two names for one label: text set through either shows in the same place. refresh() writes
  // through privatePermLabel.
  privateDetailLabel = privatePermLabel;
  perm->addWidget(privateRow, 4, 0, 1, 3);
  perm->setColumnStretch(2, 1);
  perm->setRowStretch(5, 1);
  layout->addWidget(permView, 1);

  // The level table, over the section under the row it is opened for.
  tableView = new QWidget(permView);
  tableView->setObjectName(QStringLiteral("tableView"));
  tableView->setAttribute(Qt::WA_StyledBackground);
  tableView->setStyleSheet(
      QStringLiteral("#tableView { background: white; border: 1px solid rgb(229,229,229); }"));
  auto *levels = new QVBoxLayout(tableView);
  levels->setContentsMargins(1, 1, 1, 1);
  levels->setSpacing(0);
  const QList<SettingListModel> rows = UserAccountDetailModel::levelRows();
  for (int i = 0; i < rows.size(); ++i) {
    auto *row = new PublicSecectCell(rows.at(i), tableView);
    levels->addWidget(row);
    // The row's index is all chooseLevel() gets, so the rows must stay in the order of
    // levelRows(). The captured this is valid as long as the connection, because the panel owns
    // the model that is its context.
    connect(row, &PublicSecectCell::clicked, m_model.get(), [this, i] { m_model->chooseLevel(i); });
  }
  // No layout holds this table, so its size is set here and refresh() moves it by hand. Sizing
  // once is enough because no rows are added later.
  tableView->setFixedWidth(220);
  tableView->adjustSize();
  tableView->hide();

  auto *foot = new QHBoxLayout;
  foot->addStretch(1);
  deleBtn = outline(this, QStringLiteral("deleBtn"), QStringLiteral("删除用户"), kRed, {120, 32});
  foot->addWidget(deleBtn);
  foot->addStretch(1);
  layout->addLayout(foot);

  using Space = UserAccountDetailModel::Space;
  // clicked comes from the user's action, not from setChecked(), so refresh() can set these
  // buttons without sending the values back to the model. The usb check box and the allow/deny
  // pair drive the same UsbDisk access, and refresh() sets all three from it.
  connect(publicBtn, &QCheckBox::clicked, this, [this](bool on) { m_model->setAccess(Space::Share, on); });
  connect(usbBtn, &QCheckBox::clicked, this, [this](bool on) { m_model->setAccess(Space::UsbDisk, on); });
  connect(allowAccessBtn, &QRadioButton::clicked, this, [this] { m_model->setAccess(Space::UsbDisk, true); });
  connect(denAccessBtn, &QRadioButton::clicked, this, [this] { m_model->setAccess(Space::UsbDisk, false); });
  connect(privateAllowBtn, &QRadioButton::clicked, this,
          [this] { m_model->setAccess(Space::Private, true); });
  connect(privateDenAllowBtn, &QRadioButton::clicked, this,
          [this] { m_model->setAccess(Space::Private, false); });
  connect(loginTerminalBtn, &QPushButton::clicked, this, &UserAccountDetailPanel::openTerminals);
  connect(deleBtn, &QPushButton::clicked, this, &UserAccountDetailPanel::openDelete);
  // Order matters: the widgets exist and changed is connected before the load, because refresh()
  // uses them all over the panel and a signal sent during the load must not be lost. The last
  // refresh() draws the state even if no signal came.
  connect(m_model.get(), &UserAccountDetailModel::changed, this, &UserAccountDetailPanel::refresh);
  m_model->setView(this);
  m_model->loadWithUser(user);
  refresh();
}

bool UserAccountDetailPanel::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    using Space = UserAccountDetailModel::Space;
    if (watched == publicSelectBackView || watched == usbSelectBackView) {
      const Space space = watched == publicSelectBackView ? Space::Share : Space::UsbDisk;
      // A click on the selector whose table is open closes it; a click on the other one moves the
      // table there. With Share open, the usb box calls openLevels(UsbDisk). The table itself
      // appears or goes in refresh(), from editing().
      if (m_model->editing() == space)
        m_model->hideLevels();
      else
        m_model->openLevels(space);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void UserAccountDetailPanel::refresh() {
  using Layout = UserAccountDetailModel::Layout;
  using Space = UserAccountDetailModel::Space;
  const UserAccountDetailModel &m = *m_model;
  nickLabel->setText(m.nickText());
  noteLabel->setText(m.noteText().isEmpty() ? QString() : QStringLiteral("备注：") + m.noteText());
  // An empty text keeps what is already on the label: the dash at first, later the last known
  // value. The note above is different and is cleared.
  if (!m.usedSpace().isEmpty()) useSpaceLabel->setText(m.usedSpace());
  loginLabel->setText(m.loginText());
  if (!m.terminalLabel().isEmpty()) terminalLabel->setText(m.terminalLabel());
  const QString none = QStringLiteral("-");
  publicPermLabel->setText(m.publicLevel().isEmpty() ? none : m.publicLevel());
  usbPermLabel->setText(m.usbLevel().isEmpty() ? none : m.usbLevel());
  publicBtn->setChecked(m.publicAccess());
  usbBtn->setChecked(m.usbAccess());
  allowAccessBtn->setChecked(m.usbAccess());
  denAccessBtn->setChecked(!m.usbAccess());
  publicDetailLabel->setText(m.publicDetail());
  publicDetailLabel->setVisible(!m.publicDetail().isEmpty());
  usbDetailLabel->setText(m.usbDetail());
  usbDetailLabel->setVisible(!m.usbDetail().isEmpty());
  privatePermLabel->setText(m.privateDetail());
  privatePermLabel->setVisible(!m.privateDetail().isEmpty());
  privateRow->setVisible(m.privateShown());
  // Three states: unset leaves both buttons alone, so neither is checked until a value is known;
  // true checks allow and false checks deny.
  if (m.privateAllowed()) {
    privateAllowBtn->setChecked(*m.privateAllowed());
    privateDenAllowBtn->setChecked(!*m.privateAllowed());
  }
  // Only the Admin layout can be edited. The private pair also needs privateEnabled(), so it can
  // stay locked while the other controls work.
  const bool editable = m.layout() == Layout::Admin;
  publicBtn->setEnabled(editable);
  usbBtn->setEnabled(editable);
  allowAccessBtn->setEnabled(editable);
  denAccessBtn->setEnabled(editable);
  privateAllowBtn->setEnabled(m.privateEnabled() && editable);
  privateDenAllowBtn->setEnabled(m.privateEnabled() && editable);
  publicSelectBackView->setEnabled(editable);
  usbSelectBackView->setEnabled(editable);
  // Hides the private row and the level table too, as both are children of permView.
  permView->setVisible(m.layout() != Layout::Pending && m.layout() != Layout::OwnAccount);
  deleBtn->setVisible(m.deleteVisible());
  if (m.editing() == Space::None) {
    tableView->hide();
  } else {
    QWidget *anchor = m.editing() == Space::Share ? publicSelectBackView : usbSelectBackView;
    // Both widgets are children of permView, so the anchor's geometry can be used as it is.
    // bottom() is the last pixel inside: a 30-high box at y = 4 has bottom 33, and the table
    // starts at 35.
    tableView->move(anchor->geometry().left(), anchor->geometry().bottom() + 2);
    tableView->show();
    tableView->raise();
  }
}

void UserAccountDetailPanel::openTerminals() {
  if (!m_model->tapLoginTerminal()) return;
  // What the next sheet needs is copied out before close(), which sets this panel's deletion
  // going. The terminal sheet hangs on the panel's parent, since as a child of the panel it would
  // be deleted with it.
  QWidget *carrier = parentWidget();
  const Users user = m_model->user();
  UserSettingsServices services = m_services;
  close();
  auto *panel = new UserTerminalManagePanel(services, user, carrier);
  panel->open();
}

void UserAccountDetailPanel::openDelete() {
  if (!m_model->tapDelete() || !m_services.exits) return;
  SettingDeleUserModel::Setup setup;
  setup.user = m_model->user();
  // The block is handed to the delete dialog's model and runs later, when the panel may be gone;
  // the QPointer covers that. tapDeleUser is copied before close(), so the call no longer depends
  // on the panel, and an empty one is skipped. The users page uses it to reload its list.
  QPointer<UserAccountDetailPanel> self(this);
  setup.tapSureBlock = [self] {
    if (!self) return;
    const std::function<void()> after = self->tapDeleUser;
    self->close();
    if (after) after();
  };
  auto *pop = new SettingDeleUserPopVC(std::make_unique<SettingDeleUserModel>(m_services.exits, setup), this);
  pop->setAttribute(Qt::WA_DeleteOnClose);
  pop->open();
}

// ---- Terminals -------------------------------------------------------------------------------------

TerminalListCell::TerminalListCell(const TerminalInfo &model, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TerminalListCell"));
  auto *layout = new QGridLayout(this);
  layout->setContentsMargins(4, 8, 4, 0);
  layout->setVerticalSpacing(4);
  titleBtn = new QToolButton(this);
  titleBtn->setObjectName(QStringLiteral("titleBtn"));
  titleBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  titleBtn->setAutoRaise(true);
  titleBtn->setFont(kit::pixelFont(14));
  titleBtn->setIconSize({20, 20});
  titleBtn->setIcon(settingsui::image(model.iconName(), {20, 20}));
  kit::setOutsideButtonText(titleBtn, model.name);
  titleBtn->setProperty("iconName", model.iconName());
  detailLabel = userLabel(this, QStringLiteral("detailLabel"), 12, kGrey);
  detailLabel->setText(model.detailText());
  // This computer's own row keeps its button but cannot use it: the button is disabled, and dark
  // instead of red.
  const bool own = model.isThisComputer();
  deleBtn = outline(this, QStringLiteral("deleBtn"), model.buttonTitle(), own ? kText : kRed);
  deleBtn->setEnabled(!own);
  lineView = line(this, QStringLiteral("lineView"));
  layout->addWidget(titleBtn, 0, 0, Qt::AlignLeft);
  layout->addWidget(detailLabel, 1, 0);
  layout->addWidget(deleBtn, 0, 1, 2, 1, Qt::AlignVCenter);
  layout->addWidget(lineView, 2, 0, 1, 2);
  layout->setColumnStretch(0, 1);
}

UserTerminalManagePanel::UserTerminalManagePanel(UserSettingsServices services, const Users &user,
                                                 QWidget *parent)
    : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint),
      m_model(std::make_unique<UserTerminalManageModel>(services)) {
  QVBoxLayout *layout = sheetFrame(this, QStringLiteral("userTerminalManagePanel"),
                                   QStringLiteral("终端管理"), {480, 420}, &closeBtn);
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("tableView"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto *content = new QWidget(scroll);
  content->setStyleSheet(QStringLiteral("background: white;"));
  m_list = new QVBoxLayout(content);
  m_list->setContentsMargins(0, 0, 0, 0);
  m_list->setSpacing(0);
  // The stretch stays last: rebuild() inserts row i at index i, in front of it, so a few rows stay
  // at the top.
  m_list->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
  // Connected before the load, so that a rowsChanged sent during loadWithUser() is drawn too; the
  // constructor does no rebuild of its own.
  connect(m_model.get(), &UserTerminalManageModel::rowsChanged, this, &UserTerminalManagePanel::rebuild);
  m_model->setView(this);
  m_model->loadWithUser(user);
}

void UserTerminalManagePanel::rebuild() {
  // A rebuild can start from a click on one of these rows' own buttons, through clickDele() and
  // rowsChanged. deleteLater() waits for the event loop, so the button is not destroyed while its
  // signal is still running.
  for (TerminalListCell *row : m_rows) row->deleteLater();
  m_rows.clear();
  const QList<TerminalInfo> &rows = m_model->rows();
  for (int i = 0; i < rows.size(); ++i) {
    auto *row = new TerminalListCell(rows.at(i), m_list->parentWidget());
    m_list->insertWidget(i, row);
    // The index holds only until the next rebuild, which makes the rows and their connections new;
    // the old connections go with the old buttons.
    connect(row->deleBtn, &QPushButton::clicked, m_model.get(), [this, i] { m_model->clickDele(i); });
    m_rows.append(row);
  }
}

// ---- Invitations ---------------------------------------------------------------------------------

SettingInvitationCodePanel::SettingInvitationCodePanel(UserSettingsServices services, QWidget *parent)
    : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint),
      m_model(std::make_unique<SettingInvitationCodeModel>(services)) {
  QVBoxLayout *layout = sheetFrame(this, QStringLiteral("SettingInvitationCodePanel"),
                                   QStringLiteral("邀请用户"), {320, 300}, &closeBtn);
  codeImage = new QLabel(this);
  codeImage->setObjectName(QStringLiteral("codeImage"));
  codeImage->setFixedSize(QrImage::kSide, QrImage::kSide);
  codeImage->setStyleSheet(QStringLiteral("background: rgb(250,250,250);"));
  layout->addWidget(codeImage, 0, Qt::AlignHCenter);
  QLabel *hint = userLabel(this, QStringLiteral("hintLabel"), 12, kGrey);
  hint->setText(QStringLiteral("请使用Marvek家庭存储APP扫描二维码"));
  layout->addWidget(hint, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  connect(m_model.get(), &SettingInvitationCodeModel::imageChanged, this,
          [this] { codeImage->setPixmap(QPixmap::fromImage(m_model->image())); });
}

QRCreatorWindow::QRCreatorWindow(WindowRegistryCore *registry)
    : ShellWindow({kAutosaveName, QStringLiteral("二维码"), WindowSlot::QRCreator, false, QSize(460, 520)},
                  registry) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 14, 24, 20);
  auto *head = new QHBoxLayout;
  head->addStretch(1);
  closeBtn = new QPushButton(QStringLiteral("✕"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setFlat(true);
  closeBtn->setFixedSize(24, 24);
  head->addWidget(closeBtn);
  layout->addLayout(head);
  qrImageView = new QLabel(this);
  qrImageView->setObjectName(QStringLiteral("qrImageView"));
  qrImageView->setAlignment(Qt::AlignCenter);
  qrImageView->setScaledContents(false);
  layout->addWidget(qrImageView, 1);
  hintLabel = new QLabel(kHint, this);
  hintLabel->setObjectName(QStringLiteral("qrHintLabel"));
  hintLabel->setTextFormat(Qt::PlainText);
  hintLabel->setAlignment(Qt::AlignCenter);
  hintLabel->setWordWrap(true);
  layout->addWidget(hintLabel);
  connect(closeBtn, &QPushButton::clicked, this, &QWidget::close);
  registerLoaded();
}

QRCreatorWindow *QRCreatorWindow::open(WindowRegistryCore &registry, const QString &code) {
  registry.bringForward(WindowSlot::QRCreator,
                        [&registry]() -> QObject * { return new QRCreatorWindow(&registry); });
  // The window is read back from the registry's slot, whether it was there before or has just been
  // made. If the slot holds nothing or another class, qobject_cast gives null and so does this
  // method. An empty code leaves the picture as it is.
  auto *window = qobject_cast<QRCreatorWindow *>(registry.controller(WindowSlot::QRCreator));
  if (window && !code.isEmpty()) window->showQRCodeWithString(code);
  return window;
}

void QRCreatorWindow::showQRCodeWithString(const QString &code) {
  m_code = code;
  // The size only goes up. A 580-pixel picture asks for a width of 580 + 48 = 628, the 48 being
  // the layout's two side margins of 24; a 460-wide window widens to 628, and a later 300-pixel
  // picture leaves it there. A null image clears the label and keeps the size.
  const QImage image = QrImage::render(code);
  qrImageView->setPixmap(QPixmap::fromImage(image));
  // The window grows with the code: 20 pixels a module.
  if (!image.isNull())
    resize(std::max(width(), image.width() + 48),
           std::max(height(), image.height() + 80 + hintLabel->sizeHint().height()));
}
