#pragma once
// Rows of a space screen by name, for tests that drive the home window as a
// user does (the rows arrive once the device's reply has been read).

#include "fakes/EventLoop.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <QString>

namespace testkit {

// The row whose name column reads name, or -1.
inline int rowNamed(SpaceScreen *screen, const QString &name) {
  SpaceItemModel *model = screen->itemModel();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, SpaceItemModel::NameColumn).data().toString() == name) return row;
  return -1;
}

// Waits while the event loop runs until a row of that name is listed.
inline bool waitForRow(SpaceScreen *screen, const QString &name, int timeoutMs) {
  return waitUntil([&] { return rowNamed(screen, name) >= 0; }, timeoutMs);
}

}  // namespace testkit
