#pragma once
// Where a wheel event over a horizontal strip inside a vertical scroller goes:
// a gesture that starts mostly horizontal scrolls the strip, every other one
// scrolls the enclosing view. Mouse wheels and momentum follow the last
// gesture's decision (vertical until a gesture began).

class ScrollRouter {
 public:
  enum class Phase { None, MayBegin, Began, Update, End, Momentum };
  enum class Route {
    SelfAndNext,  // the strip handles it and the enclosing view sees it too
    Self,         // the strip scrolls
    Next,         // only the enclosing view scrolls
  };

  Route route(Phase phase, double dx, double dy);
  bool isScrollingHorizontally() const { return m_horizontal; }

 private:
  bool m_horizontal = false;
  // A gesture began with no movement yet: its first moving event decides.
  bool m_undecided = false;
};
