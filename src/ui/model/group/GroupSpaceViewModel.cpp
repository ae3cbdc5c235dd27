/*
 * Drives a browser with two levels: the list of group spaces at the top, and the files of an
 * entered group below it, mostly left to the base view models. atList() is the switch that
 * listing, failures, tool bar, menu and actions turn on. In the list, rights are worked out from
 * who owns the selected rows; inside a group they come from m_isAdminGroup, remembered from the
 * row the group was entered by. Changes to groups go through the sheets or the member screens,
 * which call back to have the list read again.
 */
#include "ui/model/group/GroupSpaceViewModel.h"

#include "common/LogHelpers.h"

#include <QPointer>

// The kit's sheets report to the space: their view is the space's, and a
// change reloads the list.
class GroupSpaceViewModel::Sheets : public QObject, public ToolbarDelegate {
 public:
  // Parented to the space, so it is deleted along with it and needs no other owner.
  explicit Sheets(GroupSpaceViewModel *space) : QObject(space), m_space(space) {}
  QObject *containerView() override { return m_space->view() ? m_space->view()->anchor() : nullptr; }
  void refresh() override { m_space->refresh(); }

 private:
  GroupSpaceViewModel *m_space;
};

GroupSpaceViewModel::GroupSpaceViewModel(SpaceServices space, Services group, QObject *parent)
    : PublicSpaceViewModel(std::move(space), parent), m_group(group), m_sheets(new Sheets(this)) {
  setCurrentPath(kRoot);
}

GroupSpaceViewModel::~GroupSpaceViewModel() = default;

std::optional<QString> GroupSpaceViewModel::myUid() const {
  // No session facts, no signed-in user and a user without a uid all give the same answer: no
  // name.
  const std::optional<UserInfo> user = facts() ? facts()->user() : std::nullopt;
  return user ? user->uid() : std::nullopt;
}

bool GroupSpaceViewModel::ownsRow(int row) const {
  // A row without share data has no owner, so it counts as the user's own only while the user has
  // no uid either.
  const SpaceRowShare *share = rows().share(row);
  const std::optional<QString> owner = share ? share->uid : std::nullopt;
  const std::optional<QString> me = myUid();
  // Two absent names count as the same, as in the rows' adminPerm.
  return owner.has_value() == me.has_value() && owner.value_or(QString()) == me.value_or(QString());
}

ToolbarManager GroupSpaceViewModel::sheets() {
  return ToolbarManager(m_group.toolbar, m_sheets, m_sheets);
}

// ---- Listing -------------------------------------------------------------------------------

void GroupSpaceViewModel::requestListing(const ListingRequest &request, SpaceListCompletion done) {
  if (!atList()) {
    // The qualified call goes past PublicSpaceViewModel, the direct base, to the listing of
    // PrivateSpaceViewModel.
    PrivateSpaceViewModel::requestListing(request, std::move(done));
    return;
  }
  if (!m_group.groups) {
    // The completion still has to run, or the caller would wait for it; the text is empty, and
    // showListingFailure shows no toast for that.
    done(std::nullopt, QString());
    return;
  }
  ISessionFacts *facts = this->facts();
  // The uid and session generation are taken when the request is sent, not when the reply arrives:
  // the rows are judged for the user who asked, and the dictionary is stored with the session it
  // was read in.
  m_group.groups->groupSpaces([facts, generation = facts ? facts->sessionGeneration() : 0, me = myUid(),
                               done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
    if (!data) return done(std::nullopt, text);
    // groupRows would turn such a reply into no rows, which would look like a user without groups
    // and empty the dictionary.
    if (!data->isArray()) return done(std::nullopt, QStringLiteral("群组空间列表有误"));
    FileRecords rows = GroupRecords::groupRows(*data, me);
    // Stored after every list, an empty one too: the path bar never
    // names a group the device no longer lists.
    if (facts) facts->setGroupDictionary(GroupRecords::groupDictionary(rows), generation);
    // Moves the rows away, so the dictionary has to be built from them before this.
    done(SpaceListing{std::move(rows), std::nullopt, std::nullopt}, text);
  });
}

void GroupSpaceViewModel::showListingFailure(const QString &text) {
  if (!atList()) {
    PublicSpaceViewModel::showListingFailure(text);
    return;
  }
  // The rows shown stay.
  if (!text.isEmpty() && view()) view()->showToast(text);
}

// ---- Levels --------------------------------------------------------------------------------

void GroupSpaceViewModel::enterFolderWithFileInfo(const FileAttributeInfo &folder) {
  PublicSpaceViewModel::enterFolderWithFileInfo(folder);
  // Read after the base call, which changes the level. Index 1 means a group was just entered from
  // the list; a folder inside it gives 2 or more and leaves the group's right as it was.
  if (pathIndex() == 1) m_isAdminGroup = folder.adminPerm;
}

// ---- Tool bar and menu ---------------------------------------------------------------------

void GroupSpaceViewModel::reloadToolBar() {
  printLog(QStringLiteral("reloadToolBar()"));
  if (m_pathHandler) m_pathHandler(currentPath());
  const QList<int> selected = selectedRows();
  if (!atList()) {
    // The right belongs to the group as a whole, so the selected files play no part in it beyond
    // their number.
    const SpaceAccess access = m_isAdminGroup ? SpaceAccess::ReadWrite : SpaceAccess::ReadOnly;
    showToolbar(toolbarFor(SpaceKind::Public, access, selectionCountOf(selected.size())));
    return;
  }
  // One row of another owner makes the whole selection read-only. With nothing selected all_of is
  // true, giving ReadWrite, and the count passed along tells that case apart.
  const bool ownsAll =
      std::all_of(selected.cbegin(), selected.cend(), [this](int row) { return ownsRow(row); });
  showToolbar(toolbarFor(SpaceKind::GroupList, ownsAll ? SpaceAccess::ReadWrite : SpaceAccess::ReadOnly,
                         selectionCountOf(selected.size())));
}

MenuSpec GroupSpaceViewModel::getContextMenu() {
  const QList<int> selected = selectedRows();
  const SelectionCount count = selectionCountOf(selected.size());
  // The count test comes first because selected.first() needs a row. Ownership is asked for
  // besides AdminPerm since groupRows also grants adminPerm to a member with "rw", who may manage
  // the group but not rename or delete it.
  if (atList()) {
    // Rename and delete belong to the owner who may manage the group.
    const bool owner = count == SelectionCount::One &&
                       (rows().at(selected.first()).flags & SpaceRow::AdminPerm) != 0 &&
                       ownsRow(selected.first());
    return contextMenuFor(SpaceKind::GroupList, owner ? SpaceAccess::ReadWrite : SpaceAccess::ReadOnly,
                          count);
  }
  MenuSpec menu = contextMenuFor(SpaceKind::Group,
                                 m_isAdminGroup ? SpaceAccess::ReadWrite : SpaceAccess::ReadOnly, count);
  lockSelectedNames();
  return menu;
}

// True means the action is dealt with, even if nothing was done: NewGroupSpace inside a group is
// swallowed here. False leaves it to the caller, as for Delete and Rename on files inside a group.
bool GroupSpaceViewModel::performOwnAction(SpaceAction action) {
  const bool list = atList();
  switch (action) {
    case SpaceAction::NewGroupSpace:
      if (list) newGroupSpace();
      return true;
    case SpaceAction::GroupMembers:
      if (list) optPermGroupSpace();
      return true;
    case SpaceAction::Delete:
      if (!list) return false;
      doDeleteGroupSpace();
      return true;
    case SpaceAction::Rename:
      if (!list) return false;
      renameGroupSpace();
      return true;
    case SpaceAction::Refresh:
    case SpaceAction::Open:
    case SpaceAction::Attributes:
      return false;
    default:
      // The file commands have nothing to act on in the list of groups.
      return list;
  }
}

// ---- Actions -------------------------------------------------------------------------------

void GroupSpaceViewModel::newGroupSpace() {
  if (!atList()) return;
  sheets().showNewGroupSpaceAlert();
}

void GroupSpaceViewModel::renameGroupSpace() {
  // Rename works on the first selected row only, unlike delete, which takes the whole selection.
  const std::optional<int> row = firstSelectedRow();
  if (!atList() || !row) return;
  sheets().showRenameGroupSpaceAlert(rows().fileInfo(*row));
}

void GroupSpaceViewModel::doDeleteGroupSpace() {
  const FileRecords selected = selectedFiles();
  if (!atList() || selected.isEmpty()) return;
  sheets().showDeleteGroupSpaceAlert(selected);
}

void GroupSpaceViewModel::optPermGroupSpace() {
  const std::optional<int> row = firstSelectedRow();
  if (!atList() || !row || !m_group.members) return;
  const GroupSpaceListModel group = GroupRecords::groupOf(*rows().fileInfo(*row));
  QPointer<GroupSpaceViewModel> guard(this);
  m_group.members->openMembers(view() ? view()->anchor() : nullptr, group, [guard] {
    // The user may have entered a group by the time the member screens report back; the current
    // page is then no longer the list, and nothing is reloaded.
    if (guard && guard->atList()) guard->reloadCurrentPage();
  });
}
