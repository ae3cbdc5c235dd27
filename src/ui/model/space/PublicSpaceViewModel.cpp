#include "ui/model/space/PublicSpaceViewModel.h"

#include "common/LogHelpers.h"

#include <QPointer>

void PublicSpaceViewModel::reloadToolBar() {
  printLog(QStringLiteral("reloadToolBar()"));
  const quint64 round = ++m_permissionRound;
  // Without a session nothing can be asked: the read-only set.
  if (!services().session) {
    showToolbar(toolbarFor(SpaceKind::Public, SpaceAccess::ReadOnly, !selectedRows().isEmpty()));
    return;
  }
  QPointer<PublicSpaceViewModel> guard(this);
  services().session->refreshPermissions([guard, round](qint64 publicPerm) {
    // An older refresh answering late would draw the tool bar of an old
    // selection or right over the newer one.
    if (!guard || round != guard->m_permissionRound) return;
    guard->showToolbar(
        toolbarFor(SpaceKind::Public, spaceAccessOf(publicPerm), !guard->selectedRows().isEmpty()));
  });
}

MenuSpec PublicSpaceViewModel::getContextMenu() {
  const QList<int> rows = selectedRows();
  const qint64 permission = services().session ? services().session->publicPerm() : -1;
  MenuSpec menu = contextMenuFor(SpaceKind::Public, spaceAccessOf(permission), selectionCountOf(rows.size()));
  if (rows.isEmpty()) return menu;
  lockSelectedNames();
  return menu;
}
