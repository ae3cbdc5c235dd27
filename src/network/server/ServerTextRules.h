#pragma once
// Text rules of single requests: the feedback length limit and the version
// number of the upgrade check. Pure functions, any thread.

#include <QString>

namespace ServerTextRules {

inline const QString kFeedbackTooLong = QStringLiteral("请限制字数在500以内！");
inline constexpr int kFeedbackMaxCharacters = 500;

// Characters as the user sees them (grapheme clusters): an emoji sequence
// joined by zero-width joiners counts once.
int userCharacterCount(const QString &text);
bool isFeedbackTooLong(const QString &text);

// The short version split at ".", empty pieces dropped, each piece whose value
// is 9 or less prefixed with "0", joined without separator: 1.2.13 -> 010213.
QString upgradeVersionNumber(const QString &shortVersion);

}  // namespace ServerTextRules
