/*
 * Builds the dialogs that show and edit a group's members: one for its administrator, one for
 * other members and one for handing the group over. Each creates its view model, passes it to the
 * common base dialog, which becomes its parent, and draws from it in render(). User actions go to
 * the model by row index, and the model's changed signal makes render() rebuild the rows from
 * nothing. Indexes and row widgets therefore hold only until the next rebuild. Whoever opens a
 * dialog sets the refresh callback, opens the window and then calls load().
 */
#include "ui/widgets/group/GroupMemberDialogs.h"

#include "ui/widgets/kit/AvatarLoader.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kAvatarSide = 20;
const char *kNameStyle = "color: rgb(51,51,51); background: transparent;";

QLabel *plainLabel(const QString &text, QWidget *parent) {
  // Names come from the device and the account server.
  QLabel *label = kit::outsideTextLabel(text, parent);
  label->setFont(kit::pixelFont(12));
  label->setStyleSheet(QString::fromLatin1(kNameStyle));
  label->show();  // rows are shown before their controls are added
  return label;
}

// The text with control characters shown as spaces, cut to the width.
QString shownName(const QString &name, const QFont &font, int width) {
  // Works on a copy, so the caller keeps the raw name for the tooltip. Format characters are
  // replaced too, because direction marks could reorder the text. "A", a newline and "B" become "A
  // B" before the cut.
  QString text = name;
  for (QChar &c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char(' ');
  return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
}

// A small round button: the remove or leave cross.
QPushButton *crossButton(QWidget *row, int tag) {
  auto *cross = new QPushButton(QStringLiteral("×"), row);
  cross->setObjectName(QStringLiteral("icon_close"));
  cross->setProperty("tag", tag);
  cross->setFlat(true);
  cross->setCursor(Qt::PointingHandCursor);
  cross->setStyleSheet(
      QStringLiteral("QPushButton { color: rgb(150,150,150); border: none; background: transparent;"
                     " font-size: 14px; } QPushButton:hover { color: rgb(208,84,84); }"));
  cross->setGeometry(GroupMemberList::kRowWidth - 34, 4, 20, 20);
  cross->show();
  return cross;
}

// The box is ticked before the caller connects to it, and callers use clicked, which setChecked()
// doesn't emit. Filling a row therefore doesn't reach the model.
QCheckBox *rowCheckBox(QWidget *row, int tag, bool checked) {
  auto *box = new QCheckBox(row);
  box->setProperty("tag", tag);
  box->setChecked(checked);
  box->setGeometry(GroupMemberList::kRowWidth - 35, 4, 20, 20);
  box->show();
  return box;
}

// Returns the first direct child of type W in row i, or null when there is no such row or no such
// control. Since no name is given, the answer is exact only while a row holds at most one control
// of the type asked for.
template <class W>
W *childOfRow(GroupMemberList *list, int i) {
  QWidget *row = list->row(i);
  return row ? row->findChild<W *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

// ---- The list ------------------------------------------------------------------------------

GroupMemberList::GroupMemberList(QWidget *parent) : QScrollArea(parent) {
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet(
      QStringLiteral("GroupMemberList { border: 1px solid rgb(227,227,227); border-radius: 2px;"
                     " background: white; }"));
  reset(0);
}

// Starts a new, empty content sized for count rows, which the caller then adds with addRow(). The
// spare 30 pixels cover the 10 above the first row and leave 20 below the last. m_rows is cleared
// first because setWidget() deletes the old content and the rows in it.
void GroupMemberList::reset(int count) {
  m_rows.clear();
  m_content = new QWidget;
  m_content->setObjectName(QStringLiteral("memberRows"));
  m_content->setStyleSheet(QStringLiteral("#memberRows { background: white; }"));
  m_content->resize(kRowWidth + 8, kRowHeight * count + 30);
  setWidget(m_content);  // the old rows go with the old content
}

QWidget *GroupMemberList::addRow(int i, const QString &name, const QString &avatar, int nameWidth,
                                 AvatarLoader *avatars) {
  // The row is placed by i but stored by appending, so callers must add rows 0, 1, 2 and so on
  // after reset() for index and position to agree. The returned row is the parent for the controls
  // the caller adds at fixed offsets.
  auto *row = new QWidget(m_content);
  row->setGeometry(12, 10 + kRowHeight * i, kRowWidth, kRowHeight);
  auto *picture = new QLabel(row);
  picture->setObjectName(QStringLiteral("avatar"));
  picture->setGeometry(0, 4, kAvatarSide, kAvatarSide);
  if (avatars)
    avatars->load(avatar, picture, kAvatarSide);
  else
    picture->setPixmap(AvatarLoader::defaultPicture(kAvatarSide));
  // The label starts empty because the text has to be cut with the label's own font, which exists
  // only once the label does. The tooltip keeps the whole name.
  QLabel *label = plainLabel(QString(), row);
  label->setObjectName(QStringLiteral("name"));
  label->setGeometry(32, 6, nameWidth, 17);
  label->setText(shownName(name, label->font(), nameWidth));
  kit::setOutsideToolTip(label, name);
  row->show();
  m_rows.append(row);
  return row;
}

QLabel *GroupMemberList::nameLabel(int i) const {
  QWidget *r = row(i);
  return r ? r->findChild<QLabel *>(QStringLiteral("name")) : nullptr;
}

// ---- The common dialog -------------------------------------------------------------------------

GroupMemberDialog::GroupMemberDialog(GroupMembersViewModel *model, const QString &title, QWidget *parent)
    : QDialog(parent), m_model(model), m_avatars(new AvatarLoader(this)) {
  setWindowModality(Qt::WindowModal);
  // Closing deletes the dialog and its children with it, among them the view model and the avatar
  // loader, so a pointer kept across a close needs a guard.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  setStyleSheet(QStringLiteral(
      "GroupMemberDialog { background: white; }"
      "#accentButton { background: rgb(219,186,146); color: white; border: none; border-radius: 6px;"
      " padding: 0 14px; min-height: 30px; }"
      "#plainButton { background: rgb(244,244,244); color: rgb(51,51,51); border: 1px solid rgb(221,221,221);"
      " border-radius: 6px; padding: 0 14px; min-height: 30px; }"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(24, 18, 24, 18);
  column->setSpacing(12);
  m_title = kit::outsideTextLabel(title, this);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(15, QFont::Bold));
  column->addWidget(m_title);
  // The derived constructor only allocates the model; this makes the dialog its owner.
  model->setParent(this);
  model->setAnchor(this);
  connect(model, &GroupMembersViewModel::closeRequested, this, [this] { done(QDialog::Rejected); });
}

// Returns the lists in the order of the captions, which the editor relies on when it takes index 0
// for the users and 1 for the members.
QList<GroupMemberList *> GroupMemberDialog::addLists(const QStringList &captions) {
  auto *row = new QHBoxLayout;
  row->setSpacing(20);
  QList<GroupMemberList *> lists;
  for (const QString &caption : captions) {
    auto *box = new QVBoxLayout;
    box->setSpacing(6);
    auto *label = new QLabel(caption, this);
    label->setFont(kit::pixelFont(12));
    label->setStyleSheet(QStringLiteral("color: rgb(102,102,102);"));
    box->addWidget(label);
    auto *list = new GroupMemberList(this);
    list->setFixedSize(kListWidth, kListHeight);
    box->addWidget(list);
    row->addLayout(box);
    lists.append(list);
  }
  static_cast<QBoxLayout *>(layout())->addLayout(row, 1);
  return lists;
}

void GroupMemberDialog::addButtons(const QList<QPushButton *> &leading,
                                   const QList<QPushButton *> &trailing) {
  auto *row = new QHBoxLayout;
  for (QPushButton *b : leading) row->addWidget(b);
  row->addStretch(1);
  for (QPushButton *b : trailing) row->addWidget(b);
  static_cast<QBoxLayout *>(layout())->addLayout(row);
}

QWidget *GroupMemberDialog::memberRow(GroupMemberList *list, int i, const GroupSpaceListModel &member,
                                      int nameWidth) {
  return list->addRow(i, GroupRecords::memberName(member), member.icon, nameWidth, m_avatars);
}

QPushButton *GroupMemberDialog::button(const QString &title, bool accent) {
  auto *b = new QPushButton(title, this);
  b->setObjectName(accent ? QStringLiteral("accentButton") : QStringLiteral("plainButton"));
  b->setFont(kit::pixelFont(13));
  b->setCursor(Qt::PointingHandCursor);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one of them unasked.
  b->setAutoDefault(false);
  return b;
}

// ---- The administrator's editor ---------------------------------------------------------------

GroupSpacePermDialog::GroupSpacePermDialog(GroupMemberServices services, const GroupSpaceListModel &group,
                                           QWidget *parent)
    : GroupMemberDialog(new GroupSpacePermViewModel(services, group), QStringLiteral("权限设置"), parent),
      m_services(services),
      m_vm(static_cast<GroupSpacePermViewModel *>(model())) {
  const QList<GroupMemberList *> lists = addLists({QStringLiteral("设备用户"), QStringLiteral("群组成员")});
  m_users = lists[0];
  m_members = lists[1];
  m_move = button(QStringLiteral("群主转移"), true);
  m_cancel = button(QStringLiteral("取消"), false);
  m_ok = button(QStringLiteral("确定"), true);
  addButtons({m_move}, {m_cancel, m_ok});
  connect(m_ok, &QPushButton::clicked, m_vm, &GroupSpacePermViewModel::ok);
  connect(m_cancel, &QPushButton::clicked, m_vm, &GroupSpacePermViewModel::cancel);
  connect(m_move, &QPushButton::clicked, this, &GroupSpacePermDialog::openHandOver);
  connect(m_vm, &GroupMembersViewModel::changed, this, &GroupSpacePermDialog::render);
  connect(m_vm, &GroupSpacePermViewModel::memberReverted, this, &GroupSpacePermDialog::revert);
  render();
}

void GroupSpacePermDialog::render() {
  const QList<Users> &users = m_vm->users();
  m_users->reset(users.size());
  for (int i = 0; i < users.size(); ++i) {
    const Users &u = users.at(i);
    // An absent nickname and an empty one both fall back to the uid: nickname "" with uid "u7"
    // shows "u7". The dereference is reached only for a non-empty nickname, so the optional holds
    // a value there.
    const QString name = u.nickname.value_or(QString()).isEmpty() ? u.uid.value_or(QString()) : *u.nickname;
    QWidget *row =
        m_users->addRow(i, name, u.avatar.value_or(QString()), GroupMemberList::kWideNameWidth, avatars());
    // A user who can't be added still gets a row, just without a check box, so user index and row
    // index stay equal. userBox() returns null for such a row.
    if (!m_vm->canAdd(i)) continue;
    QCheckBox *box = rowCheckBox(row, i, m_vm->ticked().contains(i));
    connect(box, &QCheckBox::clicked, m_vm, [this, i] { m_vm->toggleUser(i); });
  }
  const QList<GroupSpaceListModel> &members = m_vm->members();
  m_members->reset(members.size());
  for (int i = 0; i < members.size(); ++i) {
    const GroupSpaceListModel &m = members.at(i);
    QWidget *row = memberRow(m_members, i, m, GroupMemberList::kNameWidth);
    // The owner's row has plain text in place of the popup and no cross, so permPopup() and
    // removeButton() return null for it.
    if (m.admin) {
      QLabel *owner = plainLabel(GroupSpacePermViewModel::kOwnerText, row);
      owner->setObjectName(QStringLiteral("perm"));
      owner->setGeometry(102, 6, 70, 17);
      continue;
    }
    auto *popup = new QComboBox(row);
    popup->setFont(kit::pixelFont(12));
    // Entry 0 must be write and entry 1 read, because the preset below, the handler and revert()
    // all count on that order. A perm other than kWrite is shown as read.
    popup->addItems({GroupMembersViewModel::kWriteText, GroupMembersViewModel::kReadText});
    popup->setCurrentIndex(m.perm == GroupRecords::kWrite ? 0 : 1);
    popup->setGeometry(102, 3, 80, 23);
    popup->show();
    // activated is emitted for the user's choice only, so an index set in code, here or in
    // revert(), isn't sent to the model as a change.
    connect(popup, &QComboBox::activated, m_vm,
            [this, i](int index) { m_vm->setMemberWrite(i, index == 0); });
    QPushButton *remove = crossButton(row, i);
    connect(remove, &QPushButton::clicked, m_vm, [this, i] { m_vm->removeMember(i); });
  }
}

// Puts the popup back to the permission the model still holds, without rebuilding the list. A row
// without a popup is left alone.
void GroupSpacePermDialog::revert(int member) {
  if (QComboBox *popup = permPopup(member))
    popup->setCurrentIndex(m_vm->members().value(member).perm == GroupRecords::kWrite ? 0 : 1);
}

QCheckBox *GroupSpacePermDialog::userBox(int user) const {
  return childOfRow<QCheckBox>(m_users, user);
}

QComboBox *GroupSpacePermDialog::permPopup(int member) const {
  return childOfRow<QComboBox>(m_members, member);
}

QPushButton *GroupSpacePermDialog::removeButton(int member) const {
  return childOfRow<QPushButton>(m_members, member);
}

void GroupSpacePermDialog::openHandOver() {
  if (m_handOver) {
    m_handOver->raise();
    return;
  }
  m_handOver = new GroupSpaceMoveAdminDialog(m_services, m_vm->group(), this);
  // The callback is stored in another dialog's model, so it watches the editor's model through a
  // QPointer and does nothing once that is gone.
  QPointer<GroupSpacePermViewModel> editor(m_vm);
  m_handOver->viewModel()->setRefresh([editor] {
    if (editor) editor->handOverDone();
  });
  m_handOver->open();
  m_handOver->viewModel()->load();
}

// ---- A member's view ---------------------------------------------------------------------------

GroupSpaceUnAdminPermDialog::GroupSpaceUnAdminPermDialog(GroupMemberServices services,
                                                         const GroupSpaceListModel &group, QWidget *parent)
    : GroupMemberDialog(new GroupSpaceUnAdminPermViewModel(services, group), QStringLiteral("群组成员"),
                        parent),
      m_vm(static_cast<GroupSpaceUnAdminPermViewModel *>(model())) {
  m_members = addLists({QStringLiteral("成员")}).first();
  m_ok = button(QStringLiteral("确定"), true);
  addButtons({}, {m_ok});
  connect(m_ok, &QPushButton::clicked, m_vm, &GroupSpaceUnAdminPermViewModel::ok);
  connect(m_vm, &GroupMembersViewModel::changed, this, &GroupSpaceUnAdminPermDialog::render);
  render();
}

void GroupSpaceUnAdminPermDialog::render() {
  const QList<GroupSpaceListModel> &members = m_vm->members();
  m_members->reset(members.size());
  for (int i = 0; i < members.size(); ++i) {
    const GroupSpaceListModel &m = members.at(i);
    QWidget *row = memberRow(m_members, i, m, GroupMemberList::kNameWidth);
    QLabel *perm = plainLabel(GroupMembersViewModel::permText(m.perm), row);
    perm->setObjectName(QStringLiteral("perm"));
    perm->setGeometry(102, 6, 70, 17);
    if (!m_vm->canLeave(i)) continue;
    QPushButton *leave = crossButton(row, i);
    leave->setToolTip(QStringLiteral("退出群组空间"));
    connect(leave, &QPushButton::clicked, m_vm, [this, i] { m_vm->leave(i); });
  }
}

// Looked up by name, not by type, because the row holds the avatar and name labels as well.
QLabel *GroupSpaceUnAdminPermDialog::permLabel(int member) const {
  QWidget *row = m_members->row(member);
  return row ? row->findChild<QLabel *>(QStringLiteral("perm")) : nullptr;
}

QPushButton *GroupSpaceUnAdminPermDialog::leaveButton(int member) const {
  return childOfRow<QPushButton>(m_members, member);
}

// ---- The hand-over -----------------------------------------------------------------------------

GroupSpaceMoveAdminDialog::GroupSpaceMoveAdminDialog(GroupMemberServices services,
                                                     const GroupSpaceListModel &group, QWidget *parent)
    : GroupMemberDialog(new GroupSpaceMoveAdminViewModel(services, group), QStringLiteral("群主转移"),
                        parent),
      m_vm(static_cast<GroupSpaceMoveAdminViewModel *>(model())) {
  m_members = addLists({QStringLiteral("选择新的管理员")}).first();
  m_cancel = button(QStringLiteral("取消"), false);
  m_ok = button(QStringLiteral("确定"), true);
  addButtons({}, {m_cancel, m_ok});
  connect(m_ok, &QPushButton::clicked, m_vm, &GroupSpaceMoveAdminViewModel::ok);
  connect(m_cancel, &QPushButton::clicked, m_vm, &GroupSpaceMoveAdminViewModel::cancel);
  connect(m_vm, &GroupMembersViewModel::changed, this, &GroupSpaceMoveAdminDialog::render);
  render();
}

void GroupSpaceMoveAdminDialog::render() {
  const QList<GroupSpaceListModel> &members = m_vm->members();
  m_members->reset(members.size());
  for (int i = 0; i < members.size(); ++i) {
    const GroupSpaceListModel &m = members.at(i);
    QWidget *row = memberRow(m_members, i, m, GroupMemberList::kWideNameWidth);
    QCheckBox *box = rowCheckBox(row, i, m_vm->chosen() == i);
    connect(box, &QCheckBox::clicked, m_vm, [this, i] {
      // The click has already flipped the box itself, so all boxes are brought back in line with
      // the model afterwards. If the choice moves from 1 to 2, box 1 is cleared and box 2 stays
      // ticked. setChecked() doesn't emit clicked, so the loop can't call back into this handler.
      m_vm->choose(i);
      // One tick at most: every box shows the model's choice.
      for (int r = 0; r < m_members->rowCount(); ++r)
        if (QCheckBox *other = memberBox(r)) other->setChecked(m_vm->chosen() == r);
    });
  }
}

QCheckBox *GroupSpaceMoveAdminDialog::memberBox(int member) const {
  return childOfRow<QCheckBox>(m_members, member);
}

// ---- Opening -------------------------------------------------------------------------------------

void GroupMemberScreens::openMembers(QObject *anchor, const GroupSpaceListModel &group,
                                     std::function<void()> reload) {
  // An anchor that is null or not a widget leaves the window null, and the dialog then opens
  // without a parent.
  auto *widget = qobject_cast<QWidget *>(anchor);
  QWidget *window = widget ? widget->window() : nullptr;
  GroupMembersViewModel *model = nullptr;
  QDialog *dialog = nullptr;
  if (group.admin) {
    auto *editor = new GroupSpacePermDialog(m_services, group, window);
    model = editor->viewModel();
    dialog = editor;
  } else {
    auto *view = new GroupSpaceUnAdminPermDialog(m_services, group, window);
    model = view->viewModel();
    dialog = view;
  }
  // The callback is in place before load() starts. open() returns at once, so the load begins with
  // the dialog already up, and the rows fill in when the model reports a change.
  model->setRefresh(std::move(reload));
  m_last = dialog;
  dialog->open();
  model->load();
}
