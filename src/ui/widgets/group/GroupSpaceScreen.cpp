/*
 * Passes the group-space view model to the generic space screen, then keeps a typed pointer to the
 * same model for handing on the path handler.
 */
#include "ui/widgets/group/GroupSpaceScreen.h"

GroupSpaceScreen::GroupSpaceScreen(std::unique_ptr<GroupSpaceViewModel> viewModel,
                                   SpaceScreenServices services, QWidget *parent)
    : SpaceScreen(std::move(viewModel), std::move(services), parent),
      m_group(static_cast<GroupSpaceViewModel *>(SpaceScreen::viewModel())) {}

void GroupSpaceScreen::setGroupPathHandler(std::function<void(const QString &path)> handler) {
  m_group->setPathHandler(std::move(handler));
}
