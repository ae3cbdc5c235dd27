#pragma once
// The safe box's transfers as the home screen's safe-box menu sees them: the
// facade's safe-box queues (NetworkSafeBoxTransfers), and after a reset the
// user's safe-box records deleted from the transfer engine's history (the
// store belongs to the composition root, so this piece lives here).
//
// Threading: GUI thread.

#include "ui/model/safebox/SafeBoxMenu.h"

#include <memory>

namespace SafeBoxTransfers {

// The safe box's transfers over the shared facade and the engine's history
// of the moment (none: the records stay).
std::unique_ptr<ISafeBoxTransfers> make();

}  // namespace SafeBoxTransfers
