/*
 * Drives a folder tree, filled on demand, in which the user picks a target. setup builds the roots
 * for a mode, expand asks the device for one node's children, select remembers a node, and confirm
 * hands its record to waitCallback and closes. Listings may answer late, so each takes a ticket in
 * m_waiting, and its reply is used only while that ticket still stands for the node. Changes to
 * the tree are wrapped in a signal before and a signal after, which the view needs to stay in
 * step.
 */
#include "ui/model/spaceview/DirectoryBrowserViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "ui/model/group/GroupRecords.h"
#include "ui/model/kit/NameRule.h"
#include "ui/model/spaceview/USBListModel.h"
#include "utils/FileUtils.h"

#include <QDateTime>

namespace {

const QString kFolderType = QStringLiteral("dir");
const QString kFolderImage = QStringLiteral("list_icon_folder");
const QString kGroupImage = QStringLiteral("icon_group_thumb");

// The texts are plain UTF-8 pointers so that the table can be constexpr; setup turns them into
// QStrings. The files flag ends up in m_chooseFiles, which decides between listing entries and
// listing folders.
struct ModeSetup {
  FolderPickMode mode;
  const char *okTitle;
  const char *title;
  bool files;
};

constexpr ModeSetup kModes[] = {
    {FolderPickMode::PushToBaidu, "推送到此处", "推送到百度：选择目标文件", true},
    {FolderPickMode::Upload, "上传到此处", "上传到设备：选择目标文件夹", false},
    {FolderPickMode::Copy, "拷贝到此处", "拷贝：选择目标文件夹", false},
    {FolderPickMode::Move, "移动到此处", "移动：选择目标文件夹", false},
};

// Makes the record of a root row, which no listing delivers. It carries the same three fields that
// the tree reads from a listed folder.
FileAttributeInfoPtr folderRecord(const QString &name, const QString &path) {
  auto record = std::make_shared<FileAttributeInfo>();
  record->fileName = name;
  record->fullName = path;
  record->fileType = kFolderType;
  return record;
}

// Where no new folder is made: the placeholder roots and the disks' roots.
bool takesNoNewFolder(const QString &path) {
  // The comparison is exact, so the disk roots are entered with and without the slash. A folder
  // below them does not match and can take a new folder.
  static const QStringList kPaths = {DirectoryBrowserViewModel::kGroupRoot,
                                     DirectoryBrowserViewModel::kUsbRoot,
                                     DirectoryBrowserViewModel::kStorageDisk + QLatin1Char('/'),
                                     DirectoryBrowserViewModel::kStorageDisk,
                                     DirectoryBrowserViewModel::kUsbDisk + QLatin1Char('/'),
                                     DirectoryBrowserViewModel::kUsbDisk};
  return kPaths.contains(path);
}

// The path without one trailing "/" ("/" itself stays).
QString withoutTrailingSlash(const QString &path) {
  return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

// The rows that only hold disks (the external-storage root, the "USB" row,
// the storage disk's row and the disks' own root), with or without the
// trailing "/": no file is copied or moved into them.
bool isPlaceholderRoot(const QString &path) {
  const QString bare = withoutTrailingSlash(path);
  return bare == DirectoryBrowserViewModel::kUsbRoot || bare == DirectoryBrowserViewModel::kUsbDisk ||
         bare == DirectoryBrowserViewModel::kStorageDisk;
}

// A record the tree can show and list: a path, and a name that is one path
// component that can be shown.
bool isShowable(const FileAttributeInfoPtr &record) {
  // A null record is turned down before it is read, and a missing path counts as an empty one.
  return record && !record->fullName.value_or(QString()).isEmpty() &&
         NameRule::isSafeName(record->fileName.value_or(QString()));
}

}  // namespace

DirectoryBrowserViewModel::DirectoryBrowserViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
  if (m_services.events)
    connect(m_services.events, &AppEvents::refreshFileList, this, &DirectoryBrowserViewModel::refreshNew);
}

DirectoryBrowserViewModel::~DirectoryBrowserViewModel() = default;

// ---- Opening -------------------------------------------------------------------------

void DirectoryBrowserViewModel::setup(FolderPickMode mode) {
  // Listings still under way are dropped below, so their spinner is taken down here instead of
  // waiting for a late reply.
  if (!m_waiting.empty() && m_services.toasts) m_services.toasts->forceHide();
  emit treeAboutToBeReset();
  m_root.childNodes().clear();
  m_waiting.clear();
  // m_selected points into the tree and m_waiting is keyed by node address, so neither may outlive
  // the nodes just cleared.
  m_selected = nullptr;
  m_mode = mode;
  for (const ModeSetup &setup : kModes) {
    if (setup.mode != mode) continue;
    m_okTitle = QString::fromUtf8(setup.okTitle);
    m_title = QString::fromUtf8(setup.title);
    m_chooseFiles = setup.files;
  }
  IPickerSession *session = m_services.session;
  const QString myPath = QStringLiteral("/");
  if (mode == FolderPickMode::PushToBaidu) {
    addRoot(QStringLiteral("我的空间（下拉选子目录）"), myPath);
  } else if (mode == FolderPickMode::Upload) {
    addRoot(QStringLiteral("我的空间"), myPath);
  } else {
    addRoot(QStringLiteral("我的空间"), myPath);
    // A root is offered only with the write right (1), although select refuses only at -1.
    if (session && session->publicPerm() == 1) addRoot(QStringLiteral("公共空间"), kPublicRoot);
    // External storage is a target for copying only; a move does not offer it.
    if (mode == FolderPickMode::Copy && session && session->usbPerm() == 1)
      addRoot(QStringLiteral("外部存储"), kUsbRoot);
    if (session && session->hasGroupSpaces()) addRoot(QStringLiteral("群组空间"), kGroupRoot);
    if (session && session->canMoveIntoSafeBox()) addRoot(QStringLiteral("保险箱"), kSafeBoxRoot);
  }
  emit treeReset();
  setNewFolderShown(mode != FolderPickMode::PushToBaidu);
  emit textsChanged();
  emit selectionChanged();
  // From here on refreshNew reacts to file-list events.
  m_open = true;
  if (!m_rightsAsked && session) {
    // Asked once in the model's life, after the roots were built from the rights already stored. A
    // changed right counts in select as soon as it is stored, but for the roots only at the next
    // setup.
    m_rightsAsked = true;
    session->refreshPermissions();
  }
}

void DirectoryBrowserViewModel::addRoot(const QString &name, const QString &path) {
  m_root.addChild(folderRecord(name, path));
}

void DirectoryBrowserViewModel::setNewFolderShown(bool shown) {
  // The signal goes out only on a real change, so selecting row after row does not repeat it.
  if (m_newFolderShown == shown) return;
  m_newFolderShown = shown;
  emit newFolderShownChanged(shown);
}

// ---- The tree ----------------------------------------------------------------------

bool DirectoryBrowserViewModel::owns(const DirectoryTreeNodeModel *node) const {
  while (node && node != &m_root) node = node->parent();
  // The walk up the parents ends at m_root for a node of this tree and at null for a foreign or
  // null one. m_root itself passes, which is why expand and select exclude it separately. The node
  // must still exist, as its parent is read.
  return node == &m_root;
}

void DirectoryBrowserViewModel::expand(DirectoryTreeNodeModel *node) {
  if (node == &m_root || !owns(node)) return;
  // Children are not kept between expansions: the old ones go and the device is asked again, so a
  // selection below this node is lost.
  clearChildren(node);
  list(node);
  printLog(QStringLiteral("will expand"));
}

// The children stay in the tree; the next expand replaces them.
void DirectoryBrowserViewModel::collapse(DirectoryTreeNodeModel *node) {
  Q_UNUSED(node);
  printLog(QStringLiteral("will collapse"));
}

void DirectoryBrowserViewModel::list(DirectoryTreeNodeModel *node) {
  const QString path = node->path();
  // The group and external-storage roots are not listed as folders and need requests of their own;
  // other paths go to the folder listing.
  if (path == kGroupRoot)
    loadGroupSpaceChildren(node);
  else if (path == kUsbRoot)
    loadUSBChildren(node);
  else
    loadFolderChildren(node);
}

void DirectoryBrowserViewModel::clearChildren(DirectoryTreeNodeModel *node) {
  const int count = static_cast<int>(node->childNodes().size());
  if (count == 0) return;
  emit childrenAboutToBeRemoved(node, count);
  const bool wasSelected = m_selected != nullptr;
  // This must run before the nodes are destroyed, or m_selected could be left pointing at a
  // deleted child.
  for (const auto &child : node->childNodes()) forget(child.get());
  node->childNodes().clear();
  emit childrenRemoved(node);
  // Told only if the selection was inside the removed part, and only after the view has heard of
  // the removal.
  if (wasSelected && !m_selected) emit selectionChanged();
}

void DirectoryBrowserViewModel::forget(const DirectoryTreeNodeModel *node) {
  // Nothing may answer into a node that goes, nor stay selected in it.
  m_waiting.erase(node);
  if (m_selected == node) m_selected = nullptr;
  // The whole subtree goes, so listings and a selection further down are dropped as well.
  for (const auto &child : node->childNodes()) forget(child.get());
}

quint64 DirectoryBrowserViewModel::startListing(DirectoryTreeNodeModel *node) {
  // Ticket numbers only grow. If a node is expanded twice and gets 4, then 5, the reply for 4
  // finds 5 stored and is ignored.
  const quint64 ticket = m_nextTicket++;
  m_waiting[node] = ticket;
  if (m_services.toasts && m_anchor) m_services.toasts->showSpinner(m_anchor);
  return ticket;
}

// The node may be deleted by the time a reply comes, so it serves only as a lookup key until its
// ticket matches. The ticket also tells apart a new node that happens to get the same address.
// Callers must use the returned pointer, which is null for an outdated reply.
DirectoryTreeNodeModel *DirectoryBrowserViewModel::endListing(DirectoryTreeNodeModel *node, quint64 ticket) {
  const auto it = m_waiting.find(node);
  const bool current = it != m_waiting.end() && it->second == ticket;
  if (current) m_waiting.erase(it);
  // Outdated replies come through here too; the spinner stays while another listing is pending.
  if (m_waiting.empty() && m_services.toasts) m_services.toasts->forceHide();
  return current ? node : nullptr;
}

void DirectoryBrowserViewModel::append(DirectoryTreeNodeModel *node, const FileRecords &records) {
  FileRecords shown;
  shown.reserve(records.size());
  for (const FileAttributeInfoPtr &record : records)
    if (isShowable(record)) shown.append(record);
  // Nothing is announced for an empty result, whose range would end before it starts.
  if (shown.isEmpty()) return;
  // Records are filtered first so that the announced range fits what is added. It includes both
  // ends: 2 children present and 3 new ones give 2 to 4.
  const int first = static_cast<int>(node->childNodes().size());
  emit childrenAboutToBeAdded(node, first, first + static_cast<int>(shown.size()) - 1);
  node->childNodes().reserve(node->childNodes().size() + shown.size());
  for (const FileAttributeInfoPtr &record : shown) node->addChild(record);
  emit childrenAdded(node);
}

void DirectoryBrowserViewModel::loadFolderChildren(DirectoryTreeNodeModel *node) {
  if (!m_services.listings) return;
  const quint64 ticket = startListing(node);
  // The reply can come after the model is gone; the guarded pointer turns null then, and the
  // callback leaves before touching anything.
  QPointer<DirectoryBrowserViewModel> self(this);
  auto done = [self, node, ticket](std::optional<FileRecords> records, const QString &text) {
    if (!self) return;
    DirectoryTreeNodeModel *target = self->endListing(node, ticket);
    if (!target) return;
    // The ticket is already closed here, so a failed node just stays empty until it is expanded
    // again.
    if (!records) {
      self->toast(text);
      return;
    }
    self->append(target, *records);
  };
  if (m_chooseFiles)
    m_services.listings->entries(node->path(), std::move(done));
  else
    m_services.listings->folders(node->path(), std::move(done));
}

void DirectoryBrowserViewModel::loadGroupSpaceChildren(DirectoryTreeNodeModel *node) {
  if (!m_services.listings) return;
  const quint64 ticket = startListing(node);
  QPointer<DirectoryBrowserViewModel> self(this);
  m_services.listings->groupSpaces([self, node, ticket](std::optional<QJsonValue> data, const QString &text) {
    if (!self) return;
    DirectoryTreeNodeModel *target = self->endListing(node, ticket);
    if (!target) return;
    if (!data) {
      // Told where the home screen shows its spaces' failures.
      if (self->m_services.toasts && self->m_services.homeContainer)
        self->m_services.toasts->makeToast(self->m_services.homeContainer, text);
      return;
    }
    const std::optional<QString> uid =
        self->m_services.session ? self->m_services.session->uid() : std::nullopt;
    FileRecords usable;
    for (const FileAttributeInfoPtr &row : GroupRecords::groupRows(*data, uid)) {
      // Groups without adminPerm are left out of the tree.
      if (!row->adminPerm) continue;
      // The chosen record goes to waitCallback as it is, so a group is typed as a folder, like the
      // other targets.
      row->fileType = kFolderType;
      usable.append(row);
    }
    self->append(target, usable);
  });
}

void DirectoryBrowserViewModel::loadUSBChildren(DirectoryTreeNodeModel *node) {
  IUsbDiskService *disks = m_services.disks;
  if (!disks) return;
  const quint64 ticket = startListing(node);
  QPointer<DirectoryBrowserViewModel> self(this);
  // A failure on either road adds nothing and tells nothing.
  if (m_services.session && m_services.session->isP7Family()) {
    disks->storageDiskEntries([self, node, ticket](std::optional<FileRecords> records, const QString &) {
      if (!self) return;
      DirectoryTreeNodeModel *target = self->endListing(node, ticket);
      // The listing is ended before the records are checked, so a failure also clears its ticket
      // and spinner.
      if (!target || !records) return;
      const qint64 now = self->now();
      FileRecords rows{USBListModel::folderRow(QStringLiteral("USB"), kUsbDisk + QLatin1Char('/'), now)};
      // The entries themselves are not shown; they only decide whether the storage disk gets a
      // row. An empty disk leaves the "USB" row alone.
      if (!records->isEmpty())
        rows.append(USBListModel::folderRow(QStringLiteral("外挂盘"), kStorageDisk + QLatin1Char('/'), now));
      self->append(target, rows);
    });
    return;
  }
  disks->diskList([self, node, ticket](std::optional<QJsonValue> data, const QString &) {
    if (!self) return;
    DirectoryTreeNodeModel *target = self->endListing(node, ticket);
    if (!target || !data) return;
    self->append(target, USBListModel::rowsOf(*data, self->now()));
  });
}

QString DirectoryBrowserViewModel::iconName(const DirectoryTreeNodeModel &node) const {
  const QString folderImage = node.path() == kGroupRoot ? kGroupImage : kFolderImage;
  // A node with children loaded gets the folder image whatever its record says.
  if (!node.childNodes().empty()) return folderImage;
  const FileAttributeInfoPtr &record = node.fileInfo;
  // A row that is neither a folder nor, in the push mode, a file keeps the
  // folder image of the cell.
  QString image = kFolderImage;
  if (m_mode == FolderPickMode::PushToBaidu && record)
    image =
        FileUtils::getFileIcon(record->fileType.value_or(QString()), record->fileName.value_or(QString()));
  // Checked last, so a folder overrides the icon looked up by type and name in the push mode.
  if (record && record->fileType == kFolderType) image = folderImage;
  return image;
}

// ---- Choosing ------------------------------------------------------------------------

bool DirectoryBrowserViewModel::select(DirectoryTreeNodeModel *node) {
  // Null clears the choice and counts as success. The return value tells the caller whether the
  // choice stands; selectionChanged is not emitted here.
  if (!node) {
    m_selected = nullptr;
    return true;
  }
  if (node == &m_root || !owns(node)) return false;
  const bool push = m_mode == FolderPickMode::PushToBaidu;
  // Shown again first, because an earlier selection may have hidden it; the check further down
  // hides it for the roots that take no folder.
  if (!push) setNewFolderShown(true);
  const QString path = node->path();
  const QString name = node->fileInfo ? node->fileInfo->fileName.value_or(QString()) : QString();
  IPickerSession *session = m_services.session;
  // Only -1 refuses, and without a session nothing does. The path prefixes cover everything below
  // a root. The user's own space is matched by its title instead, since its path "/" would be a
  // prefix of every absolute path; the title prefix fits both titles setup gives it.
  const bool refused =
      session && ((path.startsWith(kUsbDisk) && session->usbPerm() == -1) ||
                  (path.startsWith(kPublicRoot) && session->publicPerm() == -1) ||
                  (name.startsWith(QStringLiteral("我的空间")) && session->privatePerm() == -1));
  if (refused) {
    alert(kNoPermission);
    return false;
  }
  if (takesNoNewFolder(path)) setNewFolderShown(false);
  // In the push mode the root itself cannot be chosen.
  if (push && node->parent() == &m_root && node->row() == 0) return false;
  // Set only after the checks, so a refused node leaves the earlier choice in place.
  m_selected = node;
  return true;
}

void DirectoryBrowserViewModel::confirm() {
  if (!m_selected) return toast(kNothingChosen);
  const QString path = m_selected->path();
  // The trailing slash is ignored here, so the "USB" row is turned down while a folder below it
  // passes.
  if (isPlaceholderRoot(path)) return toast(kNotTheRoot);
  if (withoutTrailingSlash(path) == kGroupRoot) return alert(kNotTheGroupRoot);
  // Holding the shared record keeps it valid even if the callback resets the tree.
  const FileAttributeInfoPtr record = m_selected->fileInfo;
  if (waitCallback) waitCallback(record);
  close();
}

void DirectoryBrowserViewModel::createFolder() {
  if (!m_selected) return toast(kNoFolderChosen);
  // The picker stays open. A new folder appears in it when refreshFileList arrives and refreshNew
  // lists the selected node again.
  if (creatBlock) creatBlock(m_selected->fileInfo);
}

void DirectoryBrowserViewModel::close() {
  // Cleared before the signal, so a refresh set off by closing lists nothing. The tree itself
  // stays until the next setup.
  m_open = false;
  emit closeRequested();
}

void DirectoryBrowserViewModel::refreshNew() {
  // Only an open picker lists again; its selected node the way its
  // expansion does.
  if (!m_open || !m_selected) return;
  DirectoryTreeNodeModel *node = m_selected;
  // Only the nodes below are forgotten, so the node stays selected while its children are read
  // again.
  clearChildren(node);
  list(node);
}

void DirectoryBrowserViewModel::toast(const QString &text) {
  // Without an anchor widget there is nowhere to show the text, and it is dropped.
  if (m_services.toasts && m_anchor) m_services.toasts->makeToast(m_anchor, text);
}

void DirectoryBrowserViewModel::alert(const QString &message) {
  if (!m_services.dialogs) return;
  ConfirmRequest request{kAlertTitle, message, false, kUnderstood, {}};
  // The alert only informs, so the answer is ignored.
  m_services.dialogs->confirm(m_anchor, request, [](int) {});
}

qint64 DirectoryBrowserViewModel::now() const {
  // A supplied clock must count seconds since the epoch, as the fallback does.
  return m_services.now ? m_services.now() : QDateTime::currentSecsSinceEpoch();
}
