#include "ui/model/space/SpaceSpecs.h"

#include <algorithm>

namespace {

using A = SpaceAction;
constexpr A kSep = SpaceAction::Separator;

struct MenuRow {
  SpaceKind kind;
  SpaceAccess access;
  SelectionCount count;
  QList<SpaceAction> items;
};

// With nothing selected every menu offers only a re-read. Several rows drop
// what acts on one row only (open, rename, attributes).
const QList<MenuRow> &menuTable() {
  static const QList<MenuRow> rows{
      // The user's own space: access is always read and write there.
      {SpaceKind::Private, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Private,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, A::Delete, kSep, A::Share,
        A::Star, A::FastFolder, kSep, A::Attributes}},
      {SpaceKind::Private,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, A::Delete, kSep, A::Share, A::Star,
        A::FastFolder}},
      // The public space by the user's public permission.
      {SpaceKind::Public, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Public,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, kSep, A::Delete,
        A::Attributes, A::Share}},
      {SpaceKind::Public,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, kSep, A::Delete, A::Share}},
      {SpaceKind::Public, SpaceAccess::ReadOnly, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Public,
       SpaceAccess::ReadOnly,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, kSep, A::Attributes}},
      {SpaceKind::Public,
       SpaceAccess::ReadOnly,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy}},
      // Favourites: the items of the user's own space, whatever folder an
      // entry lies in; several rows drop only what acts on one row.
      {SpaceKind::Favourites, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Favourites,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, A::Delete, kSep, A::Share,
        A::Star, A::FastFolder, kSep, A::Attributes}},
      {SpaceKind::Favourites,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, A::Delete, kSep, A::Share, A::Star,
        A::FastFolder}},
      // The app-download folder: the public menu without sharing, the same for
      // every user (its tool bar offers download and delete to everyone too).
      {SpaceKind::AppDownload, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::AppDownload,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, kSep, A::Delete,
        A::Attributes}},
      {SpaceKind::AppDownload,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, kSep, A::Delete}},
      // The recycle bin: its entries are restored or deleted for good, never
      // opened from it; several rows drop the attributes.
      {SpaceKind::Recycle, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Recycle,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::RecoverRecycle, A::Delete, kSep, A::Attributes}},
      {SpaceKind::Recycle,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::RecoverRecycle, A::Delete}},
      // Fast folders: the user's own space's items without pinning again
      // (unpinning is the tool bar's "移除").
      {SpaceKind::FastFolder, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::FastFolder,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, A::Delete, kSep, A::Share,
        A::Star, kSep, A::Attributes}},
      {SpaceKind::FastFolder,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, A::Delete, kSep, A::Share, A::Star}},
      // The levels that list the external disks only re-read.
      {SpaceKind::UsbRoot, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::UsbRoot, SpaceAccess::ReadWrite, SelectionCount::One, {A::Refresh}},
      {SpaceKind::UsbRoot, SpaceAccess::ReadWrite, SelectionCount::Many, {A::Refresh}},
      {SpaceKind::UsbRoot, SpaceAccess::ReadOnly, SelectionCount::None, {A::Refresh}},
      {SpaceKind::UsbRoot, SpaceAccess::ReadOnly, SelectionCount::One, {A::Refresh}},
      {SpaceKind::UsbRoot, SpaceAccess::ReadOnly, SelectionCount::Many, {A::Refresh}},
      // Inside a disk: nothing is moved off it or shared from it; a user
      // without the write right only reads.
      {SpaceKind::UsbDisk, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::UsbDisk,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Rename, A::Delete, kSep, A::Attributes}},
      {SpaceKind::UsbDisk,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Delete}},
      {SpaceKind::UsbDisk, SpaceAccess::ReadOnly, SelectionCount::None, {A::Refresh}},
      {SpaceKind::UsbDisk,
       SpaceAccess::ReadOnly,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, kSep, A::Attributes}},
      {SpaceKind::UsbDisk,
       SpaceAccess::ReadOnly,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy}},
      // The finished offline downloads: the file menu without sharing.
      {SpaceKind::Offline, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Offline,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, kSep, A::Delete,
        A::Attributes}},
      {SpaceKind::Offline,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, kSep, A::Delete}},
      // The safe box: the user's own items for its files, without what would
      // show them outside the box while it is locked (sharing, favourites,
      // fast folders).
      {SpaceKind::SafeBox, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::SafeBox,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, A::Delete, kSep,
        A::Attributes}},
      {SpaceKind::SafeBox,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, A::Delete}},
      // Inside a share or a link: the files are someone's share, so they are
      // only opened, downloaded and looked at.
      {SpaceKind::Shared, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Shared,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Attributes}},
      {SpaceKind::Shared, SpaceAccess::ReadWrite, SelectionCount::Many, {A::Refresh, kSep, A::Download}},
      // The list of group spaces: the owner renames and deletes a group;
      // every member sees its members and attributes. Several groups get no menu.
      {SpaceKind::GroupList, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::GroupList,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Rename, A::GroupMembers, A::Attributes, A::Delete}},
      {SpaceKind::GroupList, SpaceAccess::ReadWrite, SelectionCount::Many, {}},
      {SpaceKind::GroupList, SpaceAccess::ReadOnly, SelectionCount::None, {A::Refresh}},
      {SpaceKind::GroupList,
       SpaceAccess::ReadOnly,
       SelectionCount::One,
       {A::Refresh, kSep, A::GroupMembers, A::Attributes}},
      {SpaceKind::GroupList, SpaceAccess::ReadOnly, SelectionCount::Many, {}},
      // Inside a group space: the public space's items without sharing; a
      // member without the write right only reads.
      {SpaceKind::Group, SpaceAccess::ReadWrite, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Group,
       SpaceAccess::ReadWrite,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, A::Move, A::Rename, kSep, A::Delete,
        A::Attributes}},
      {SpaceKind::Group,
       SpaceAccess::ReadWrite,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy, A::Move, kSep, A::Delete}},
      {SpaceKind::Group, SpaceAccess::ReadOnly, SelectionCount::None, {A::Refresh}},
      {SpaceKind::Group,
       SpaceAccess::ReadOnly,
       SelectionCount::One,
       {A::Refresh, kSep, A::Open, A::Download, kSep, A::Copy, kSep, A::Attributes}},
      {SpaceKind::Group,
       SpaceAccess::ReadOnly,
       SelectionCount::Many,
       {A::Refresh, kSep, A::Download, kSep, A::Copy}},
  };
  return rows;
}

// When a button is enabled.
enum class Enabled { Always, WithSelection, WithOneRow, Never };

struct ButtonRow {
  SpaceAction action;
  int tag;
  bool highlighted;
  Enabled enabled;
  int width = 80;
  QString icon;  // empty: the title
};

struct ToolbarRow {
  SpaceKind kind;
  SpaceAccess access;
  QList<ButtonRow> buttons;
};

// The standard six file buttons; a read-only public user keeps download and copy.
const QList<ToolbarRow> &toolbarTable() {
  using E = Enabled;
  static const QList<ButtonRow> standard{
      {A::NewFolder, 2003, true, E::Always},        {A::Upload, 2002, true, E::Always},
      {A::Download, 2001, false, E::WithSelection}, {A::Copy, 2004, false, E::WithSelection},
      {A::Move, 2005, false, E::WithSelection},     {A::Delete, 2000, false, E::WithSelection}};
  static const QList<ToolbarRow> rows{
      {SpaceKind::Private, SpaceAccess::ReadWrite, standard},
      {SpaceKind::Public, SpaceAccess::ReadWrite, standard},
      {SpaceKind::Public,
       SpaceAccess::ReadOnly,
       {{A::Download, 2001, false, E::WithSelection}, {A::Copy, 2004, false, E::WithSelection}}},
      // The bin is emptied whatever is shown; a restore needs a selection.
      {SpaceKind::Recycle,
       SpaceAccess::ReadWrite,
       {{A::CleanRecycle, 2013, false, E::Always, 122, QStringLiteral("删除")},
        {A::RecoverRecycle, 2014, false, E::WithSelection, 80, QStringLiteral("icon_retry")}}},
      {SpaceKind::FastFolder,
       SpaceAccess::ReadWrite,
       {{A::RemoveFastFolder, 2026, false, E::WithOneRow, 80, QStringLiteral("删除")}}},
      // Only an administrator ejects, one disk at a time.
      {SpaceKind::UsbRoot,
       SpaceAccess::ReadWrite,
       {{A::EjectDisk, 2018, false, E::WithOneRow, 80, QStringLiteral("usb_popup_icon")}}},
      {SpaceKind::UsbRoot, SpaceAccess::ReadOnly, {}},
      // Inside a disk the file buttons without moving; without the write
      // right the buttons that change the disk stay, dimmed.
      {SpaceKind::UsbDisk,
       SpaceAccess::ReadWrite,
       {{A::NewFolder, 2003, true, E::Always},
        {A::Upload, 2002, true, E::Always},
        {A::Download, 2001, false, E::WithSelection},
        {A::Copy, 2004, false, E::WithSelection},
        {A::Delete, 2000, false, E::WithSelection}}},
      {SpaceKind::UsbDisk,
       SpaceAccess::ReadOnly,
       {{A::NewFolder, 2003, true, E::Never},
        {A::Upload, 2002, true, E::Never},
        {A::Download, 2001, false, E::WithSelection},
        {A::Copy, 2004, false, E::WithSelection},
        {A::Delete, 2000, false, E::Never}}},
      // The safe box: the six file buttons, the lock and its own transfer window.
      {SpaceKind::SafeBox, SpaceAccess::ReadWrite,
       standard +
           QList<ButtonRow>{{A::LockSafeBox, 2017, false, E::Always},
                            {A::SafeBoxTaskList, 2019, false, E::Always, 108, QStringLiteral("传输")}}},
      // The list of group spaces: members and delete act on exactly one
      // group; delete is there only while the user owns every selected group.
      {SpaceKind::GroupList,
       SpaceAccess::ReadWrite,
       {{A::NewGroupSpace, 2010, true, E::Always, 80, QStringLiteral("新建")},
        {A::GroupMembers, 2011, true, E::WithOneRow, 108, QStringLiteral("权限管理")},
        {A::Delete, 2012, false, E::WithOneRow, 80, QStringLiteral("删除")}}},
      {SpaceKind::GroupList,
       SpaceAccess::ReadOnly,
       {{A::NewGroupSpace, 2010, true, E::Always, 80, QStringLiteral("新建")},
        {A::GroupMembers, 2011, true, E::WithOneRow, 108, QStringLiteral("权限管理")}}},
  };
  return rows;
}

bool isEnabled(Enabled enabled, SelectionCount count) {
  switch (enabled) {
    case Enabled::Always:
      return true;
    case Enabled::WithSelection:
      return count != SelectionCount::None;
    case Enabled::WithOneRow:
      return count == SelectionCount::One;
    case Enabled::Never:
      return false;
  }
  return false;
}

// The tool-bar titles, which differ from the menu titles ("复制" vs "复制到...").
QString buttonTitle(SpaceAction action) {
  switch (action) {
    case A::NewFolder:
      return QStringLiteral("新建");
    case A::Upload:
      return QStringLiteral("上传");
    case A::Download:
      return QStringLiteral("下载");
    case A::Copy:
      return QStringLiteral("复制");
    case A::Move:
      return QStringLiteral("移动");
    case A::Delete:
      return QStringLiteral("删除");
    case A::SafeBoxTaskList:
      return QStringLiteral("任务列表");
    case A::NewGroupSpace:
      return QStringLiteral("新建");
    default:
      return menuTitle(action);
  }
}

}  // namespace

SpaceAccess spaceAccessOf(qint64 permission) {
  return permission == 1 ? SpaceAccess::ReadWrite : SpaceAccess::ReadOnly;
}

SelectionCount selectionCountOf(qsizetype selected) {
  if (selected <= 0) return SelectionCount::None;
  return selected == 1 ? SelectionCount::One : SelectionCount::Many;
}

QString menuTitle(SpaceAction action) {
  switch (action) {
    case A::Separator:
      return QString();
    case A::Refresh:
      return QStringLiteral("刷新");
    case A::Open:
      return QStringLiteral("打开");
    case A::Download:
      return QStringLiteral("下载");
    case A::Delete:
      return QStringLiteral("删除");
    case A::Rename:
      return QStringLiteral("重命名");
    case A::Move:
      return QStringLiteral("移动到...");
    case A::Copy:
      return QStringLiteral("复制到...");
    case A::Attributes:
      return QStringLiteral("属性");
    case A::Share:
      return QStringLiteral("分享");
    case A::Star:
      return QStringLiteral("收藏");
    case A::Unstar:
      return QStringLiteral("取消收藏");
    case A::FastFolder:
      return QStringLiteral("设为快捷文件夹");
    case A::NewFolder:
      return QStringLiteral("新建文件夹");
    case A::Upload:
      return QStringLiteral("上传");
    case A::CleanRecycle:
      return QStringLiteral("清空回收站");
    case A::RecoverRecycle:
      return QStringLiteral("还原");
    case A::EjectDisk:
      return QStringLiteral("弹出");
    case A::RemoveFastFolder:
      return QStringLiteral("移除");
    case A::LockSafeBox:
      return QStringLiteral("上锁");
    case A::SafeBoxTaskList:
      return QStringLiteral("任务列表");
    case A::NewGroupSpace:
      return QStringLiteral("新建群组空间");
    case A::GroupMembers:
      return QStringLiteral("权限设置");
  }
  return QString();
}

bool MenuSpec::contains(SpaceAction action) const {
  return std::any_of(items.cbegin(), items.cend(),
                     [action](const MenuItem &i) { return i.action == action; });
}

QList<SpaceAction> MenuSpec::actions() const {
  QList<SpaceAction> result;
  for (const MenuItem &item : items) result.append(item.action);
  return result;
}

void MenuSpec::remove(SpaceAction action) {
  items.removeIf([action](const MenuItem &i) { return i.action == action; });
}

void MenuSpec::replace(SpaceAction from, SpaceAction to) {
  for (MenuItem &item : items) {
    if (item.action == from) item = {to, menuTitle(to)};
  }
}

void MenuSpec::tidySeparators() {
  QList<MenuItem> kept;
  for (const MenuItem &item : items) {
    const bool separator = item.action == A::Separator;
    if (separator && (kept.isEmpty() || kept.last().action == A::Separator)) continue;
    kept.append(item);
  }
  while (!kept.isEmpty() && kept.last().action == A::Separator) kept.removeLast();
  items = kept;
}

MenuSpec contextMenuFor(SpaceKind kind, SpaceAccess access, SelectionCount count) {
  MenuSpec spec;
  for (const MenuRow &row : menuTable()) {
    if (row.kind != kind || row.access != access || row.count != count) continue;
    for (SpaceAction action : row.items) spec.items.append({action, menuTitle(action)});
    break;
  }
  return spec;
}

ToolbarSpec toolbarFor(SpaceKind kind, SpaceAccess access, SelectionCount count) {
  ToolbarSpec spec;
  for (const ToolbarRow &row : toolbarTable()) {
    if (row.kind != kind || row.access != access) continue;
    int x = 0;
    for (const ButtonRow &b : row.buttons) {
      ToolbarButton button;
      button.action = b.action;
      button.tag = b.tag;
      button.title = buttonTitle(b.action);
      button.icon = b.icon;
      button.highlighted = b.highlighted;
      button.dimmed = !isEnabled(b.enabled, count);
      button.width = b.width;
      button.x = x;
      x += button.width + 10;
      spec.buttons.append(button);
    }
    break;
  }
  return spec;
}

ToolbarSpec toolbarFor(SpaceKind kind, SpaceAccess access, bool hasSelection) {
  return toolbarFor(kind, access, hasSelection ? SelectionCount::One : SelectionCount::None);
}

std::optional<SpaceAction> actionForTag(int tag) {
  for (const ToolbarRow &row : toolbarTable()) {
    for (const ButtonRow &b : row.buttons) {
      if (b.tag == tag) return b.action;
    }
  }
  return std::nullopt;
}
