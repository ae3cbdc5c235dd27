#pragma once
// The safe box's password rules and the texts each flow shows for them.
//
// Every flow checks the typed passwords before anything is sent: no space
// character (U+0020) anywhere, not empty, and 6 to 20 characters counted as
// the user sees them (a combined letter, a flag or an emoji sequence is one;
// a CJK character is one). The space rule is always checked first. The
// flows differ only in which fields they check and in their texts:
//
//   signIn         the sign-in field; a password of blanks and tabs only is
//                  "请输入有效的密码"
//   newPassword    the first set-up and the recovery's new password: an
//                  empty or unconfirmed password is "请输入正确的密码"
//   change         old, new and confirmation (the menu's and the settings
//                  page's change sheets)
//   menuReset      the menu's reset sheet
//   settingsReset  the settings page's reset sheet (its length text names
//                  the old password, as the sheet has always said)
//
// Each function answers the first problem's text, or nothing when the
// passwords may be sent.

#include <QString>

#include <optional>

namespace SafeBoxPasswordRules {

inline constexpr int kMinLength = 6;
inline constexpr int kMaxLength = 20;

inline const QString kHasSpace = QStringLiteral("密码不允许含空格!");
inline const QString kEmpty = QStringLiteral("密码不允许为空!");
inline const QString kInvalid = QStringLiteral("请输入有效的密码");
inline const QString kIncorrect = QStringLiteral("请输入正确的密码");
inline const QString kMismatch = QStringLiteral("密码输入不一致！");
inline const QString kLength = QStringLiteral("密码长度应该为6-20位");
inline const QString kOldLength = QStringLiteral("旧密码长度应该为6-20位");
inline const QString kNewLength = QStringLiteral("新密码长度应该为6-20位");

// Characters as the user sees them (grapheme clusters).
int visibleLength(const QString &text);
bool hasSpace(const QString &text);
bool lengthFits(const QString &text);
// Empty, or nothing but spaces and tabs.
bool isBlank(const QString &text);

std::optional<QString> signIn(const QString &password);
std::optional<QString> newPassword(const QString &password, const QString &confirmation);
std::optional<QString> change(const QString &oldPassword, const QString &newPassword,
                              const QString &confirmation);
std::optional<QString> menuReset(const QString &password);
std::optional<QString> settingsReset(const QString &password);

}  // namespace SafeBoxPasswordRules
