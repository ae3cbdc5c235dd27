#pragma once
// The device folder picker's logic: a tree of the spaces the user may use,
// each node listed from the device when it is expanded, and the rules of
// what may be chosen. The picker performs no copy, move or transfer itself:
// it hands the chosen record to waitCallback, and asks creatBlock for a new
// folder inside the selected node.
//
// Each opening runs setup(mode), which replaces everything of the mode (OK
// title, header title, roots, whether files are listed, the new-folder
// button):
//
//   PushToBaidu  "推送到此处", "推送到百度：选择目标文件",
//                "我的空间（下拉选子目录）" alone; files listed; no new folder
//   Upload       "上传到此处", "上传到设备：选择目标文件夹", "我的空间" alone
//   Copy         "拷贝到此处", "拷贝：选择目标文件夹", every root below
//   Move         "移动到此处", "移动：选择目标文件夹", every root but
//                external storage
//
// The copy and move roots after "我的空间" ("/") follow the session: "公共空间"
// ("public/") with public right 1, "外部存储" ("/usbdisk", copy only) with
// external-storage right 1, "群组空间" ("/group") with feature 3, "保险箱"
// ("/.SafeBox") while the safe box takes files.
//
// Expanding a node empties it and lists it: "/group" gives the group spaces
// the user owns or holds "rw" on, "/usbdisk" the external disks (the "USB"
// and "外挂盘" rows on the storage-disk family, else one row per disk), any
// other node the sub-folders of its path (every entry in the push mode).
// OK refuses the rows that only hold disks ("/usbdisk", "/sata/usbdisk",
// "/sata/storagedisk", each with or without its trailing "/") with
// "不能选择根目录", and the group root with its alert; any other node is
// handed to waitCallback.
//
// Only the newest expansion of a node fills it: a reply for a node that was
// expanded again, emptied or dropped since is ignored. Entries whose name
// cannot be shown as one path component (empty, "." or "..", "/", "\\" or a
// control character) or that have no path are skipped.
//
// The item model (DirectoryTreeItemModel) mirrors the tree through the
// signals below, which bracket every change as Qt's item models need.
//
// Threading: GUI thread. Ownership: the model owns the tree; the services
// outlive it.

#include "ui/model/Dialogs.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/spaceview/DirectoryBrowserPorts.h"
#include "ui/model/spaceview/DirectoryTreeNodeModel.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <unordered_map>

class AppEvents;

class DirectoryBrowserViewModel : public QObject {
  Q_OBJECT

 public:
  struct Services {
    IPickerListings *listings = nullptr;
    IUsbDiskService *disks = nullptr;
    IPickerSession *session = nullptr;
    IDialogs *dialogs = nullptr;
    IToasts *toasts = nullptr;
    AppEvents *events = nullptr;      // "refreshFileList"
    QPointer<QObject> homeContainer;  // where the group-space failure is told
    std::function<qint64()> now;      // seconds since 1970; none: the clock
  };

  // Texts of the picker.
  static inline const QString kNothingChosen = QStringLiteral("还没有选择文件哟！");
  static inline const QString kNotTheRoot = QStringLiteral("不能选择根目录");
  static inline const QString kNoFolderChosen = QStringLiteral("请选择文件夹路径!");
  static inline const QString kAlertTitle = QStringLiteral("提示");
  static inline const QString kNotTheGroupRoot = QStringLiteral("不能选择群组空间根目录。");
  static inline const QString kNoPermission = QStringLiteral("您没有权限选择此目录，请联系管理员");
  static inline const QString kUnderstood = QStringLiteral("知道了");
  // Paths of the roots.
  static inline const QString kGroupRoot = QStringLiteral("/group");
  static inline const QString kUsbRoot = QStringLiteral("/usbdisk");
  static inline const QString kSafeBoxRoot = QStringLiteral("/.SafeBox");
  static inline const QString kPublicRoot = QStringLiteral("public/");
  static inline const QString kUsbDisk = QStringLiteral("/sata/usbdisk");
  static inline const QString kStorageDisk = QStringLiteral("/sata/storagedisk");
  static constexpr int kRowHeight = 30;

  explicit DirectoryBrowserViewModel(Services services, QObject *parent = nullptr);
  ~DirectoryBrowserViewModel() override;

  // ---- Opening -----------------------------------------------------------------
  // Resets the tree, the texts, the file listing and the new-folder button
  // for the mode. The first opening also asks for the session's rights anew.
  void setup(FolderPickMode mode);
  FolderPickMode mode() const { return m_mode; }
  QString okTitle() const { return m_okTitle; }
  QString title() const { return m_title; }
  bool isChooseFilesEnable() const { return m_chooseFiles; }
  bool isNewFolderShown() const { return m_newFolderShown; }
  // The view that carries the picker's toasts, spinner and sheets.
  void setAnchor(QObject *anchor) { m_anchor = anchor; }

  // Receives the chosen node's record (OK).
  std::function<void(const FileAttributeInfoPtr &)> waitCallback;
  // Asked to create a folder inside the selected node's record.
  std::function<void(const FileAttributeInfoPtr &)> creatBlock;

  // ---- The tree ------------------------------------------------------------------
  // The invisible root; its children are the top rows.
  const DirectoryTreeNodeModel &treeModel() const { return m_root; }
  DirectoryTreeNodeModel &treeModel() { return m_root; }
  // Empties the node and lists it (a node of another tree is ignored).
  void expand(DirectoryTreeNodeModel *node);
  void collapse(DirectoryTreeNodeModel *node);
  // The image name of a row.
  QString iconName(const DirectoryTreeNodeModel &node) const;

  // ---- Choosing --------------------------------------------------------------
  // The selection rules: true when the node becomes the selection (one at a
  // time); a refused node leaves the selection as it was. Null clears it.
  bool select(DirectoryTreeNodeModel *node);
  DirectoryTreeNodeModel *selectedNode() const { return m_selected; }
  // OK: hands the selected record on and asks to close, or tells why not.
  void confirm();
  // The new-folder button.
  void createFolder();
  // The close control: no callback.
  void close();
  // A folder was created somewhere: the selected node is listed anew.
  void refreshNew();

 signals:
  void textsChanged();
  void newFolderShownChanged(bool shown);
  void treeAboutToBeReset();
  void treeReset();
  void childrenAboutToBeRemoved(DirectoryTreeNodeModel *node, int count);
  void childrenRemoved(DirectoryTreeNodeModel *node);
  void childrenAboutToBeAdded(DirectoryTreeNodeModel *node, int first, int last);
  void childrenAdded(DirectoryTreeNodeModel *node);
  // The selection changed from the model's side (a refresh removed it).
  void selectionChanged();
  // The picker's window closes (after OK or the close control).
  void closeRequested();

 private:
  bool owns(const DirectoryTreeNodeModel *node) const;
  void addRoot(const QString &name, const QString &path);
  void setNewFolderShown(bool shown);
  void clearChildren(DirectoryTreeNodeModel *node);
  void forget(const DirectoryTreeNodeModel *node);
  // A request for the node: its ticket, and the spinner on.
  quint64 startListing(DirectoryTreeNodeModel *node);
  // The node the ticket still stands for, or null (a newer expansion, an
  // emptied parent or a new mode); the spinner stops when nothing waits.
  DirectoryTreeNodeModel *endListing(DirectoryTreeNodeModel *node, quint64 ticket);
  void append(DirectoryTreeNodeModel *node, const FileRecords &records);
  void loadFolderChildren(DirectoryTreeNodeModel *node);
  void loadGroupSpaceChildren(DirectoryTreeNodeModel *node);
  void loadUSBChildren(DirectoryTreeNodeModel *node);
  void list(DirectoryTreeNodeModel *node);
  void toast(const QString &text);
  void alert(const QString &message);
  qint64 now() const;

  Services m_services;
  QPointer<QObject> m_anchor;
  DirectoryTreeNodeModel m_root;
  FolderPickMode m_mode = FolderPickMode::Copy;
  QString m_okTitle;
  QString m_title;
  bool m_chooseFiles = false;
  bool m_newFolderShown = true;
  bool m_rightsAsked = false;
  bool m_open = false;
  DirectoryTreeNodeModel *m_selected = nullptr;
  quint64 m_nextTicket = 1;
  std::unordered_map<const DirectoryTreeNodeModel *, quint64> m_waiting;
};
