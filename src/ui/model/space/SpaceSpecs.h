#pragma once
// Tool bars and right-click menus of the file spaces, as data.
//
// Every item and button is named by a SpaceAction; the widget layer draws a
// ToolbarSpec or MenuSpec and hands the chosen action back to the view model
// (PrivateSpaceViewModel::perform), which runs it through its dispatch table.
// Nothing finds an item by its position or its title.
//
// The tables below are the one place where a space says what it offers in
// which state: one row per (space, access, selection) for menus and one per
// (space, access) for tool bars. A new space adds its SpaceKind and rows.

#include <QList>
#include <QString>

#include <optional>

// What a menu item or tool-bar button does.
enum class SpaceAction {
  Separator,  // menus only: a divider line
  Refresh,
  Open,
  Download,
  Delete,
  Rename,
  Move,
  Copy,
  Attributes,
  Share,
  Star,        // mark as favourite ("收藏")
  Unstar,      // the same command while a selected row is a favourite ("取消收藏")
  FastFolder,  // "设为快捷文件夹"
  NewFolder,
  Upload,
  CleanRecycle,      // "清空回收站": empty every recycle folder of the device
  RecoverRecycle,    // "还原": put the selected recycled entries back
  EjectDisk,         // "弹出": eject the selected external disk
  RemoveFastFolder,  // "移除": unpin the selected fast folder (the space's service actions)
  LockSafeBox,       // "上锁": lock the safe box on this client
  SafeBoxTaskList,   // "任务列表": the safe box's transfer window
  NewGroupSpace,     // "新建": a new group space (the list of group spaces)
  GroupMembers,      // "权限设置": the members of the selected group space
};

// The file spaces that have tables of their own (the picture, video, audio
// and document spaces use the user's own space's rows). The external
// storage has two kinds of level: the levels that list the disks
// (UsbRoot) and every level inside a disk (UsbDisk).
enum class SpaceKind {
  Private,
  Public,
  Favourites,
  AppDownload,
  Recycle,
  FastFolder,
  UsbRoot,
  UsbDisk,
  Offline,  // the finished offline downloads
  SafeBox,
  Shared,  // inside a sent or received share or a link (the lists themselves have no menu)
  // The list of group spaces: ReadWrite when the user owns every selected
  // group (and, for the menu, may manage it), ReadOnly otherwise.
  GroupList,
  // Inside a group space: ReadWrite with the group's write right.
  Group,
};

// The user's right in a space: 1 read and write; every other value (0 read
// only, -1 none) is treated as read only by the tables. At the external
// storage's disk levels ReadWrite is the device's administrator (who may
// eject a disk) and ReadOnly every other user.
enum class SpaceAccess { ReadWrite, ReadOnly };

// How many rows the action applies to.
enum class SelectionCount { None, One, Many };

SpaceAccess spaceAccessOf(qint64 permission);
SelectionCount selectionCountOf(qsizetype selected);

// The title of a menu item ("刷新", "打开", ...; empty for a separator).
QString menuTitle(SpaceAction action);

struct MenuItem {
  SpaceAction action = SpaceAction::Separator;
  QString title;
  bool operator==(const MenuItem &) const = default;
};

struct MenuSpec {
  QList<MenuItem> items;

  bool contains(SpaceAction action) const;
  QList<SpaceAction> actions() const;  // in order, separators included
  void remove(SpaceAction action);
  void replace(SpaceAction from, SpaceAction to);
  // Drops leading, trailing and repeated separators (left by removals).
  void tidySeparators();
};

// The menu of a space for its access and selection.
MenuSpec contextMenuFor(SpaceKind kind, SpaceAccess access, SelectionCount count);

// A tool-bar button: 80 x 32 points, 10 points apart, left to right. Its
// icon names the image of its three states (normal, pressed, dimmed); an
// empty icon means the title.
struct ToolbarButton {
  SpaceAction action = SpaceAction::Refresh;
  int tag = 0;  // the button's fixed tag (2000-2005 for the file commands, 2013, 2014, 2018, 2026; 2017
                // and 2019 for the safe box; 2010-2012 for the list of group spaces)
  QString title;
  bool highlighted = false;  // the yellow background
  bool dimmed = false;       // opacity 0.5, clicks off
  int x = 0;
  int width = 80;
  int height = 32;
  QString icon;
  QString iconName() const { return icon.isEmpty() ? title : icon; }
  bool operator==(const ToolbarButton &) const = default;
};

struct ToolbarSpec {
  QList<ToolbarButton> buttons;
  bool operator==(const ToolbarSpec &) const = default;
};

// The tool bar of a space for its access and selection: a button that needs
// a selection is dimmed without one, a button for exactly one row (eject,
// remove a fast folder) is dimmed with none or several, and a button the
// access does not allow stays in its place, dimmed.
ToolbarSpec toolbarFor(SpaceKind kind, SpaceAccess access, SelectionCount count);
ToolbarSpec toolbarFor(SpaceKind kind, SpaceAccess access, bool hasSelection);

// The action of a tool-bar tag, nothing for an unknown tag.
std::optional<SpaceAction> actionForTag(int tag);
