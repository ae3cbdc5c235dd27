#pragma once
// The one name rule for file, folder and group-space names: the dialogs of
// ToolbarManager check typed names with check(); the in-place rename and any
// code that takes a name from a device use isSafeName() and the same texts.
//
// The checks run in order on the text as typed and the first that fails
// decides: empty (nothing happens), a leading ".", only white space, the
// current name (rename dialogs), a forbidden character, over 20 UTF-16 units
// (group spaces), a changed extension (file rename: ask first).
//
// Forbidden characters: \ / : * ? " < > | and every control character
// (U+0000 to U+001F and U+007F), so names with NUL or line breaks never reach
// a device or a local path. ".", ".." and every other name that begins with
// "." are refused by the leading-dot check.
//
// Threading: pure functions.

#include <QString>

enum class NameDialog { Rename, NewFolder, NewGroupSpace, RenameGroupSpace };

struct NameCheck {
  enum class Outcome {
    Ignore,            // empty text: do nothing, the sheet stays
    Refuse,            // show message as a toast on the sheet; the sheet stays
    SameName,          // show message ("文件重命名成功") and reload; no request
    ConfirmExtension,  // ask "确认更改文件类型?" before sending
    Accept,            // send the request
  };
  Outcome outcome = Outcome::Accept;
  QString message;
  bool operator==(const NameCheck &) const = default;
};

namespace NameRule {

inline constexpr int kGroupNameLimit = 20;
inline const QString kForbidden = QStringLiteral("\\/:*?\"<>|");

inline const QString kSpecialCharacters = QStringLiteral("文件名禁止包含特殊字符");
inline const QString kSpecialCharactersShort = QStringLiteral("禁止包含特殊字符");
inline const QString kRenamed = QStringLiteral("文件重命名成功");
inline const QString kGroupNameTooLong = QStringLiteral("群组名称不可超过20个字符");
inline const QString kExtensionTitle = QStringLiteral("确认更改文件类型?");
inline const QString kExtensionMessage = QStringLiteral("更改文件类型后，可能导致文件不可用。");
inline const QString kPlaceholder = QStringLiteral("禁止包含特殊字符");

// currentName: the entry's name for the rename dialogs, unused otherwise.
NameCheck check(NameDialog dialog, const QString &text, const QString &currentName = {});

// The text after the last "." of the last path component; empty without one.
QString extensionOf(const QString &name);
// A forbidden character (the nine, or a control character) in the text.
bool hasForbiddenCharacter(const QString &text);
// A name that is safe as one path component: not empty, not "." or "..", no
// "/" or "\\", no control character (NUL included).
bool isSafeName(const QString &name);
// The text with spaces and tabs trimmed from both ends (what a group-space
// rename sends).
QString trimSpacesAndTabs(const QString &text);

}  // namespace NameRule
