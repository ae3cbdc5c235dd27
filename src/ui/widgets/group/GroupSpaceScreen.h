#pragma once
// GroupSpaceScreen: the group spaces' screen, a SpaceScreen that shows
// GroupSpaceViewModel (the list of group spaces, then the folders of one)
// and tells the home screen its current path, so that the search field is
// off while the list is shown.
//
// Threading: GUI thread. Ownership: as SpaceScreen.

#include "ui/model/group/GroupSpaceViewModel.h"
#include "ui/model/home/HomeChildren.h"
#include "ui/widgets/space/SpaceScreen.h"

class GroupSpaceScreen : public SpaceScreen, public IHomeGroupScreen {
  Q_OBJECT
 public:
  GroupSpaceScreen(std::unique_ptr<GroupSpaceViewModel> viewModel, SpaceScreenServices services,
                   QWidget *parent = nullptr);

  GroupSpaceViewModel *groupModel() const { return m_group; }
  void setGroupPathHandler(std::function<void(const QString &path)> handler) override;

 private:
  GroupSpaceViewModel *m_group;
};
