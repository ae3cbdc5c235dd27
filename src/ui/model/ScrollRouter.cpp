/*
 * Settles the scroll axis once per gesture: Began (0, 0) leaves it open, Update (5, 2) decides for
 * Self, and a later Update (0, 9) still gives Self.
 */
#include "ui/model/ScrollRouter.h"

#include <cmath>

ScrollRouter::Route ScrollRouter::route(Phase phase, double dx, double dy) {
  if (phase == Phase::MayBegin) return Route::SelfAndNext;
  const bool moving = dx != 0 || dy != 0;
  if (phase == Phase::Began || (m_undecided && phase == Phase::Update)) {
    m_undecided = !moving;
    // A diagonal with equal deltas counts as vertical.
    m_horizontal = std::fabs(dx) > std::fabs(dy);
  }
  return m_horizontal ? Route::Self : Route::Next;
}
