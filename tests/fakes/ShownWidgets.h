#pragma once
// Finds a shown widget of a type anywhere among the top-level windows (a
// sheet, a picker, a pop-over), waiting for it while the event loop runs.

#include "fakes/EventLoop.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <functional>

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

// Whether a W that matches was shown within the time, even one that has
// gone again by the time the event loop hands control back (a toast fades
// on its own clock, which a loaded machine can run past between two looks).
template <class W, class Match>
bool sawShown(const Match &match, int timeoutMs) {
  class ShowWatch : public QObject {
   public:
    explicit ShowWatch(std::function<bool(W *)> test) : m_test(std::move(test)) {}
    bool seen = false;
    bool eventFilter(QObject *watched, QEvent *event) override {
      if (event->type() == QEvent::Show)
        if (auto *w = qobject_cast<W *>(watched); w && m_test(w)) seen = true;
      return false;
    }

   private:
    std::function<bool(W *)> m_test;
  };
  ShowWatch watch([&match](W *w) { return match(w); });
  qApp->installEventFilter(&watch);
  const bool shown = waitUntil(
      [&] {
        if (watch.seen) return true;
        for (QWidget *top : QApplication::topLevelWidgets()) {
          QList<W *> candidates = top->findChildren<W *>();
          if (auto *self = qobject_cast<W *>(top)) candidates.prepend(self);
          for (W *w : candidates)
            if (w->isVisible() && match(w)) return true;
        }
        return false;
      },
      timeoutMs);
  qApp->removeEventFilter(&watch);
  return shown;
}

}  // namespace testkit
