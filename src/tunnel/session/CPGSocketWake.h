#pragma once
// CPGSocketWake: the session dispatch thread's wake-up, the engine's wake
// gate (PGWakeGate: a signal only to a sleeping thread, once per burst; the
// transport's thread borrows the loop while the dispatch thread sleeps).
// Its mutex is the innermost lock of the session layer.

#include "tunnel/base/PGWakeGate.h"

using CPGSocketWake = PGWakeGate;
