/*
 * Checks which window comes forward when the application is reopened, as a table of flags and
 * window names with the expected decision. The rule works on names and positions alone, so no real
 * windows are needed.
 */
#include "ui/model/ReopenRule.h"

#include <gtest/gtest.h>

namespace {

using Kind = ReopenRule::Decision::Kind;
const QString kMain = ReopenRule::kSignInWindow;
const QString kHome = ReopenRule::kHomeWindow;
const QString kList = ReopenRule::kDeviceListWindow;

// The number in the expected decision is an index into windows, or -1 when no window is raised.
struct Case {
  const char *what;
  bool visible;
  QStringList windows;
  bool entered;
  bool listShown;
  ReopenRule::Decision expected;
};

// The rows fix the precedence. With the entered flag, the home window wins, then the device list
// if its flag is set, then the sign-in window. For {kHome, kMain, kHome} the answer is 2, the
// later home window, not 0.
TEST(ReopenRuleTest, ChoosesTheWindowByTheFlags) {
  const Case cases[] = {
      {"a visible window: nothing to do", true, {kHome, kMain}, true, false, {Kind::Nothing, -1}},
      {"hidden home window with the entered flag beats the sign-in window",
       false,
       {kMain, kHome},
       true,
       false,
       {Kind::Raise, 1}},
      {"entered flag without a home window: the device list when its flag is set",
       false,
       {kMain, kList},
       true,
       true,
       {Kind::Raise, 1}},
      {"entered flag without a home window or list flag: the sign-in window",
       false,
       {kList, kMain},
       true,
       false,
       {Kind::Raise, 1}},
      {"no flags: the sign-in window", false, {kHome, kList, kMain}, false, false, {Kind::Raise, 2}},
      {"no window at all: the process ends", false, {}, false, false, {Kind::Exit, -1}},
      {"only other windows: the first comes forward",
       false,
       {QStringLiteral("ImageBrowser"), QStringLiteral("Player")},
       true,
       true,
       {Kind::Raise, 0}},
      {"a later window of the same name replaces an earlier one",
       false,
       {kHome, kMain, kHome},
       true,
       false,
       {Kind::Raise, 2}},
      {"no flag picks and no sign-in window: the home window",
       false,
       {kList, kHome},
       false,
       false,
       {Kind::Raise, 1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ReopenRule::choose(c.visible, c.windows, c.entered, c.listShown), c.expected) << c.what;
}

}  // namespace
