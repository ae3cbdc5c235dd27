/*
 * Checks the clean-up and acceptance of typed text, and the choice of which view receives a scroll
 * event. The text checks are independent calls, while the scroll test sends one sequence through a
 * single router whose state carries over, so its steps depend on their order.
 */
#include "ui/model/InputFilter.h"
#include "ui/model/ScrollRouter.h"

#include <gtest/gtest.h>

namespace {

TEST(InputFilterTest, DropsOnlyATrailingSlashOrDot) {
  // One character at most is removed per call: "a//" keeps its first slash.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("a/"), QStringLiteral("a")},
      {QStringLiteral("a."), QStringLiteral("a")},
      {QStringLiteral("a/b"), QStringLiteral("a/b")},
      {QStringLiteral("a.b"), QStringLiteral("a.b")},
      {QStringLiteral("a//"), QStringLiteral("a/")},
      {QStringLiteral("/"), QString()},
      {QString(), QString()},
      {QStringLiteral("名字."), QStringLiteral("名字")},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(InputFilter::afterEdit(in), out) << in.toStdString();
}

TEST(InputFilterTest, OkAcceptsAnyCharacterIncludingSpaces) {
  EXPECT_FALSE(InputFilter::acceptsOk(QString()));
  EXPECT_TRUE(InputFilter::acceptsOk(QStringLiteral("   ")));
  EXPECT_EQ(InputFilter::kEmptyToast, QStringLiteral("禁止为空"));
}

TEST(ScrollRouterTest, AGestureThatStartsHorizontalScrollsTheStrip) {
  using P = ScrollRouter::Phase;
  using R = ScrollRouter::Route;
  ScrollRouter router;
  // Mouse wheels before any gesture go to the enclosing view.
  EXPECT_EQ(router.route(P::None, 0, -120), R::Next);
  // Without movement there is no direction yet, so both views get the event.
  EXPECT_EQ(router.route(P::MayBegin, 0, 0), R::SelfAndNext);
  EXPECT_EQ(router.route(P::Began, 10, 2), R::Self);
  EXPECT_EQ(router.route(P::Update, 0, 30), R::Self) << "the start decides the whole gesture";
  EXPECT_EQ(router.route(P::Momentum, 0, 30), R::Self);
  EXPECT_EQ(router.route(P::Began, 5, 5), R::Next) << "equal deltas count as vertical";
  EXPECT_FALSE(router.isScrollingHorizontally());
  // A gesture that begins without movement is decided by its first moving event.
  EXPECT_EQ(router.route(P::Began, 0, 0), R::Next);
  // The horizontal part wins by size, not sign: 8 against 1. The vertical update after it no
  // longer changes the route.
  EXPECT_EQ(router.route(P::Update, -8, 1), R::Self);
  EXPECT_EQ(router.route(P::Update, 0, 20), R::Self);
}

}  // namespace
