#pragma once
// GroupSpaceViewModel: the group spaces ("group/"), a public-space view
// model with two kinds of level.
//
//   the list (level 0)   the group spaces the device reports for the user,
//                        newest change first, as rows of type "group" whose
//                        adminPerm is the right to manage the group (owner,
//                        or "rw" in it). After every list the group
//                        dictionary (path -> name and owner) is stored for
//                        the path bar, an empty one included. Its tool bar
//                        is "新建" (2010), "权限设置" (2011, one group) and,
//                        while the user owns every selected group, "删除"
//                        (2012, one group); its menu gives the owner rename
//                        and delete, every member the members and the
//                        attributes, and several groups no menu.
//   inside (level >= 1)  an ordinary folder browser; entering a group from
//                        the list sets isAdminGroup to the row's adminPerm,
//                        which is the write right of the public space's tool
//                        bar and of the menu (no sharing from a group).
//
// New, rename and delete of a group go through the kit's sheets
// (ToolbarManager), which reload the list after a change. "权限设置" opens
// the administrator's editor when the group's adminPerm is set, else a
// member's view; either may ask for the list again.
//
// The current path goes to the path handler after every tool-bar rebuild
// (the home screen turns its search off at the list).
//
// Threading: main thread. Ownership: as the base; the services outlive it.

#include "ui/model/group/GroupSpacePorts.h"
#include "ui/model/kit/ToolbarManager.h"
#include "ui/model/space/PublicSpaceViewModel.h"

#include <functional>

class GroupSpaceViewModel : public PublicSpaceViewModel {
  Q_OBJECT

 public:
  static inline const QString kRoot = QStringLiteral("group/");

  struct Services {
    IGroupSpaceService *groups = nullptr;
    IGroupMemberScreens *members = nullptr;
    // The sheets of a new, renamed or deleted group and their requests.
    ToolbarServices toolbar;
  };

  GroupSpaceViewModel(SpaceServices space, Services group, QObject *parent = nullptr);
  ~GroupSpaceViewModel() override;

  // The user may write in the group space that was entered last.
  bool isAdminGroup() const { return m_isAdminGroup; }
  bool atList() const { return pathIndex() <= 0; }
  void setPathHandler(std::function<void(const QString &path)> handler) {
    m_pathHandler = std::move(handler);
  }

  // ---- The list's actions (nothing inside a group, or without a selection) ----
  void newGroupSpace();
  void optPermGroupSpace();
  void doDeleteGroupSpace();
  void renameGroupSpace();

  // ---- The base's hooks -----------------------------------------------------
  void enterFolderWithFileInfo(const FileAttributeInfo &folder) override;
  void reloadToolBar() override;
  MenuSpec getContextMenu() override;

 protected:
  void requestListing(const ListingRequest &request, SpaceListCompletion done) override;
  void showListingFailure(const QString &text) override;
  bool performOwnAction(SpaceAction action) override;

 private:
  class Sheets;
  std::optional<QString> myUid() const;
  bool ownsRow(int row) const;
  ToolbarManager sheets();

  Services m_group;
  Sheets *m_sheets;  // child
  bool m_isAdminGroup = false;
  std::function<void(const QString &)> m_pathHandler;
};
