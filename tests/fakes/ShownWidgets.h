#pragma once
// Finds a shown widget of a type anywhere among the top-level windows (a
// sheet, a picker, a pop-over), waiting for it while the event loop runs.

#include "fakes/EventLoop.h"

#include <QApplication>
#include <QWidget>

namespace testkit {

// The first visible W that matches, or null when none appears in time.
template <class W, class Match>
W *waitForShown(const Match &match, int timeoutMs) {
  W *found = nullptr;
  waitUntil(
      [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
          QList<W *> candidates = top->findChildren<W *>();
          if (auto *self = qobject_cast<W *>(top)) candidates.prepend(self);
          for (W *w : candidates)
            if (w->isVisible() && match(w)) return (found = w) != nullptr;
        }
        return false;
      },
      timeoutMs);
  return found;
}

}  // namespace testkit
