#pragma once
// The input sheet's rules on its text, as pure functions.

#include <QString>

namespace InputFilter {

// After every edit of the name field: a text whose last character is "/" or
// "." loses that one character. Only the last character is looked at, so a
// pasted "a/b" stays as it is.
QString afterEdit(const QString &text);

// Whether OK may hand the text on: any character counts, spaces included.
inline bool acceptsOk(const QString &text) {
  return !text.isEmpty();
}

// The toast shown for an empty text.
inline const QString kEmptyToast = QStringLiteral("禁止为空");

}  // namespace InputFilter
