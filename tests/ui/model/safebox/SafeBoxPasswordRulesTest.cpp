// The safe box's password rules of every flow, as one table per flow: the
// length by characters as the user sees them, the space rule first, and
// each flow's own texts.
#include "ui/model/safebox/SafeBoxPasswordRules.h"

#include <gtest/gtest.h>

namespace {

namespace rules = SafeBoxPasswordRules;

// The texts the user reads, written out as the rules and flows must show them.
const QString kHasSpace = QStringLiteral("密码不允许含空格!");
// An empty field has a different text in each flow: the resets and the change use this one, a
// sign-in uses kInvalid, and a new password uses kIncorrect.
const QString kEmpty = QStringLiteral("密码不允许为空!");
const QString kInvalid = QStringLiteral("请输入有效的密码");
const QString kIncorrect = QStringLiteral("请输入正确的密码");
const QString kMismatch = QStringLiteral("密码输入不一致！");
const QString kLength = QStringLiteral("密码长度应该为6-20位");
// The settings reset reports a bad length with this text, although it checks a single field.
const QString kOldLength = QStringLiteral("旧密码长度应该为6-20位");
const QString kNewLength = QStringLiteral("新密码长度应该为6-20位");

const QString kFamily = QString::fromUtf8("👨‍👩‍👧‍👦");  // one ZWJ sequence
// Two regional indicators, four UTF-16 units, shown as one flag.
const QString kFlag = QString::fromUtf8("🇨🇳");
const QString kSkinTone = QString::fromUtf8("👍🏽");
// Six characters of one UTF-16 unit each, exactly the shortest length allowed.
const QString kCjk6 = QString::fromUtf8("保险箱密码好");

TEST(SafeBoxPasswordRulesTest, CharactersAreCountedAsTheUserSeesThem) {
  // QString::size() counts UTF-16 units and would be wrong for several of these: the family has 11
  // units but counts as 1, and twenty times "e" with a combining accent has 40 but counts as 20.
  const std::pair<QString, int> cases[] = {
      {QString(), 0},
      {QStringLiteral("abcde"), 5},
      {kCjk6, 6},
      {kFamily, 1},
      {kFlag, 1},
      {kSkinTone, 1},
      {QString("e\u0301").repeated(20), 20},
      {kFamily + QStringLiteral("abcde"), 6},
  };
  for (const auto &[text, length] : cases) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(rules::visibleLength(text), length);
  }
}

// One password with the answer of each flow; std::nullopt means that it is accepted.
struct Case {
  QString password;
  std::optional<QString> signIn;
  std::optional<QString> menuReset;
  std::optional<QString> settingsReset;
};

TEST(SafeBoxPasswordRulesTest, OnePasswordFieldByFlow) {
  // Five and twenty-one characters lie just outside the limits, six and twenty just inside, so a
  // limit shifted by one fails here.
  const QString five = QStringLiteral("abcde");
  const QString six = QStringLiteral("abcdef");
  const QString twenty = QStringLiteral("a").repeated(20);
  const QString twentyOne = QStringLiteral("a").repeated(21);
  const Case cases[] = {
      {five, kLength, kLength, kOldLength},
      {six, std::nullopt, std::nullopt, std::nullopt},
      {twenty, std::nullopt, std::nullopt, std::nullopt},
      {twentyOne, kLength, kLength, kOldLength},
      {kCjk6, std::nullopt, std::nullopt, std::nullopt},
      {kFamily.repeated(6), std::nullopt, std::nullopt, std::nullopt},
      {kFamily + five, std::nullopt, std::nullopt, std::nullopt},
      // A space anywhere is told first, whatever else is wrong.
      {QStringLiteral(" "), kHasSpace, kHasSpace, kHasSpace},
      {QStringLiteral("ab c"), kHasSpace, kHasSpace, kHasSpace},
      {six + QStringLiteral(" "), kHasSpace, kHasSpace, kHasSpace},
      // Tabs only: a sign-in refuses it as blank; the resets count its length.
      {QStringLiteral("\t\t\t\t\t\t"), kInvalid, std::nullopt, std::nullopt},
      {QStringLiteral("\t"), kInvalid, kLength, kOldLength},
      {QString(), kInvalid, kEmpty, kEmpty},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.password.toStdString());
    EXPECT_EQ(rules::signIn(c.password), c.signIn);
    EXPECT_EQ(rules::menuReset(c.password), c.menuReset);
    EXPECT_EQ(rules::settingsReset(c.password), c.settingsReset);
  }
}

TEST(SafeBoxPasswordRulesTest, ANewPasswordMustBeConfirmedBeforeItsLengthCounts) {
  struct NewCase {
    QString password, confirmation;
    std::optional<QString> problem;
  };
  // The order of the checks is space, then empty or different, then length. "abc" against "abd" is
  // also too short, yet only the mismatch is told; "abcde" confirmed correctly gets as far as the
  // length check.
  const NewCase cases[] = {
      {QString(), QString(), kIncorrect},
      {QStringLiteral("abc"), QStringLiteral("abd"), kIncorrect},
      {QStringLiteral("abcde"), QStringLiteral("abcde"), kLength},
      {QStringLiteral("a b"), QStringLiteral("xyz"), kHasSpace},
      {kCjk6, kCjk6, std::nullopt},
      {QStringLiteral("a").repeated(20), QStringLiteral("a").repeated(20), std::nullopt},
      {QStringLiteral("a").repeated(21), QStringLiteral("a").repeated(21), kLength},
  };
  for (const NewCase &c : cases) {
    SCOPED_TRACE((c.password + "|" + c.confirmation).toStdString());
    EXPECT_EQ(rules::newPassword(c.password, c.confirmation), c.problem);
  }
}

TEST(SafeBoxPasswordRulesTest, AChangeTellsTheFirstProblemOfItsThreeFields) {
  // The order is: a space in any of the three fields, an empty field, new passwords that differ,
  // the old length, the new length. An empty old password with "x y" as the repeat therefore
  // reports the space, and 21 characters followed by a five-character new password reports the old
  // one.
  struct ChangeCase {
    QString old, next, again;
    std::optional<QString> problem;
  };
  const QString ok6 = "abc123";
  const ChangeCase cases[] = {
      {"ab c123", ok6, ok6, kHasSpace},
      {"", "", "x y", kHasSpace},
      {ok6 + " ", "", "", kHasSpace},
      {ok6, "", "", kEmpty},
      {"", "", "", kEmpty},
      {ok6, "abc1234", "abc1235", kMismatch},
      {ok6, "abc", "abd", kMismatch},
      {"abc12", ok6, ok6, kOldLength},
      {"abcdefgh", "abcde", "abcde", kNewLength},
      {QStringLiteral("a").repeated(21), "abcde", "abcde", kOldLength},
      {ok6, "123456789012345678901", "123456789012345678901", kNewLength},
      // Twenty characters as the user sees them, though more UTF-16 units.
      {ok6, QString("e\u0301").repeated(20), QString("e\u0301").repeated(20), std::nullopt},
      {ok6, QString::fromUtf8("😀").repeated(6), QString::fromUtf8("😀").repeated(6), std::nullopt},
      {ok6, QString::fromUtf8("密").repeated(20), QString::fromUtf8("密").repeated(20), std::nullopt},
      // Passwords may end in "/" or ".".
      {"old/pass.", "new/pass.", "new/pass.", std::nullopt},
  };
  for (const ChangeCase &c : cases) {
    // Joins the three fields, so a failure shows which combination was tried.
    SCOPED_TRACE((c.old + "|" + c.next + "|" + c.again).toStdString());
    EXPECT_EQ(rules::change(c.old, c.next, c.again), c.problem);
  }
}

}  // namespace
