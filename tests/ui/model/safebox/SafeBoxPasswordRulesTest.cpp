// The safe box's password rules of every flow, as one table per flow: the
// length by characters as the user sees them, the space rule first, and
// each flow's own texts.
#include "ui/model/safebox/SafeBoxPasswordRules.h"

#include <gtest/gtest.h>

namespace {

namespace rules = SafeBoxPasswordRules;

const QString kFamily = QString::fromUtf8("👨‍👩‍👧‍👦");  // one ZWJ sequence
const QString kFlag = QString::fromUtf8("🇨🇳");
const QString kSkinTone = QString::fromUtf8("👍🏽");
const QString kCjk6 = QString::fromUtf8("保险箱密码好");

TEST(SafeBoxPasswordRulesTest, CharactersAreCountedAsTheUserSeesThem) {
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

struct Case {
  QString password;
  std::optional<QString> signIn;
  std::optional<QString> menuReset;
  std::optional<QString> settingsReset;
};

TEST(SafeBoxPasswordRulesTest, OnePasswordFieldByFlow) {
  const QString five = QStringLiteral("abcde");
  const QString six = QStringLiteral("abcdef");
  const QString twenty = QStringLiteral("a").repeated(20);
  const QString twentyOne = QStringLiteral("a").repeated(21);
  const Case cases[] = {
      {five, rules::kLength, rules::kLength, rules::kOldLength},
      {six, std::nullopt, std::nullopt, std::nullopt},
      {twenty, std::nullopt, std::nullopt, std::nullopt},
      {twentyOne, rules::kLength, rules::kLength, rules::kOldLength},
      {kCjk6, std::nullopt, std::nullopt, std::nullopt},
      {kFamily.repeated(6), std::nullopt, std::nullopt, std::nullopt},
      {kFamily + five, std::nullopt, std::nullopt, std::nullopt},
      // A space anywhere is told first, whatever else is wrong.
      {QStringLiteral(" "), rules::kHasSpace, rules::kHasSpace, rules::kHasSpace},
      {QStringLiteral("ab c"), rules::kHasSpace, rules::kHasSpace, rules::kHasSpace},
      {six + QStringLiteral(" "), rules::kHasSpace, rules::kHasSpace, rules::kHasSpace},
      // Tabs only: a sign-in refuses it as blank; the resets count its length.
      {QStringLiteral("\t\t\t\t\t\t"), rules::kInvalid, std::nullopt, std::nullopt},
      {QStringLiteral("\t"), rules::kInvalid, rules::kLength, rules::kOldLength},
      {QString(), rules::kInvalid, rules::kEmpty, rules::kEmpty},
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
  const NewCase cases[] = {
      {QString(), QString(), rules::kIncorrect},
      {QStringLiteral("abc"), QStringLiteral("abd"), rules::kIncorrect},
      {QStringLiteral("abcde"), QStringLiteral("abcde"), rules::kLength},
      {QStringLiteral("a b"), QStringLiteral("xyz"), rules::kHasSpace},
      {kCjk6, kCjk6, std::nullopt},
      {QStringLiteral("a").repeated(20), QStringLiteral("a").repeated(20), std::nullopt},
      {QStringLiteral("a").repeated(21), QStringLiteral("a").repeated(21), rules::kLength},
  };
  for (const NewCase &c : cases) {
    SCOPED_TRACE((c.password + "|" + c.confirmation).toStdString());
    EXPECT_EQ(rules::newPassword(c.password, c.confirmation), c.problem);
  }
}

TEST(SafeBoxPasswordRulesTest, AChangeTellsTheFirstProblemOfItsThreeFields) {
  struct ChangeCase {
    QString old, next, again;
    std::optional<QString> problem;
  };
  const QString ok6 = "abc123";
  const ChangeCase cases[] = {
      {"ab c123", ok6, ok6, rules::kHasSpace},
      {"", "", "x y", rules::kHasSpace},
      {ok6 + " ", "", "", rules::kHasSpace},
      {ok6, "", "", rules::kEmpty},
      {"", "", "", rules::kEmpty},
      {ok6, "abc1234", "abc1235", rules::kMismatch},
      {ok6, "abc", "abd", rules::kMismatch},
      {"abc12", ok6, ok6, rules::kOldLength},
      {"abcdefgh", "abcde", "abcde", rules::kNewLength},
      {QStringLiteral("a").repeated(21), "abcde", "abcde", rules::kOldLength},
      {ok6, "123456789012345678901", "123456789012345678901", rules::kNewLength},
      // Twenty characters as the user sees them, though more UTF-16 units.
      {ok6, QString("e\u0301").repeated(20), QString("e\u0301").repeated(20), std::nullopt},
      {ok6, QString::fromUtf8("😀").repeated(6), QString::fromUtf8("😀").repeated(6), std::nullopt},
      {ok6, QString::fromUtf8("密").repeated(20), QString::fromUtf8("密").repeated(20), std::nullopt},
      // Passwords may end in "/" or ".".
      {"old/pass.", "new/pass.", "new/pass.", std::nullopt},
  };
  for (const ChangeCase &c : cases) {
    SCOPED_TRACE((c.old + "|" + c.next + "|" + c.again).toStdString());
    EXPECT_EQ(rules::change(c.old, c.next, c.again), c.problem);
  }
}

}  // namespace
