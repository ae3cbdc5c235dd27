/*
 * Decides whether typed passwords may be sent and, if not, which single text to show. The flow
 * functions build on hasSpace, lengthFits and isBlank, and each returns at its first failing
 * check, so the order of the checks decides the text the user sees.
 */
#include "ui/model/safebox/SafeBoxPasswordRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <initializer_list>

namespace SafeBoxPasswordRules {

namespace {

std::optional<QString> resetRule(const QString &password, const QString &lengthText) {
  if (hasSpace(password)) return kHasSpace;
  if (password.isEmpty()) return kEmpty;
  if (!lengthFits(password)) return lengthText;
  return std::nullopt;
}

}  // namespace

// Each step moves to the end of the next cluster, and -1 past the last one ends the loop. For "e"
// followed by U+0301 the steps give 2, then -1, so the count is 1; empty text gives 0.
int visibleLength(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

bool hasSpace(const QString &text) {
  return text.contains(QLatin1Char(' '));
}

bool lengthFits(const QString &text) {
  const int length = visibleLength(text);
  return length >= kMinLength && length <= kMaxLength;
}

bool isBlank(const QString &text) {
  // all_of is true for an empty range, which is how empty text counts as blank.
  return std::all_of(text.cbegin(), text.cend(),
                     [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

std::optional<QString> signIn(const QString &password) {
  if (hasSpace(password)) return kHasSpace;
  // Spaces were refused above, so only an empty or all-tab password gets here as blank.
  if (isBlank(password)) return kInvalid;
  if (!lengthFits(password)) return kLength;
  return std::nullopt;
}

std::optional<QString> newPassword(const QString &password, const QString &confirmation) {
  if (hasSpace(password)) return kHasSpace;
  // Compared before the length: "abc" confirmed as "abd" is told as kIncorrect, not kLength.
  if (password.isEmpty() || confirmation != password) return kIncorrect;
  if (!lengthFits(password)) return kLength;
  return std::nullopt;
}

std::optional<QString> change(const QString &oldPassword, const QString &newPassword,
                              const QString &confirmation) {
  const std::initializer_list<const QString *> all{&oldPassword, &newPassword, &confirmation};
  // Each kind of problem is looked for in all three fields before the next kind, so a space in the
  // confirmation wins over an empty old password.
  if (std::any_of(all.begin(), all.end(), [](const QString *t) { return hasSpace(*t); })) return kHasSpace;
  if (std::any_of(all.begin(), all.end(), [](const QString *t) { return t->isEmpty(); })) return kEmpty;
  if (newPassword != confirmation) return kMismatch;
  if (!lengthFits(oldPassword)) return kOldLength;
  // The confirmation equals the new password by now and needs no length check of its own.
  if (!lengthFits(newPassword)) return kNewLength;
  return std::nullopt;
}

std::optional<QString> menuReset(const QString &password) {
  return resetRule(password, kLength);
}

std::optional<QString> settingsReset(const QString &password) {
  return resetRule(password, kOldLength);
}

}  // namespace SafeBoxPasswordRules
