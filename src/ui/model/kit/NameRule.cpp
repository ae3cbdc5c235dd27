/*
 * Decides what a dialog does with a typed name, and offers looser helpers for names from
 * elsewhere. The order of the tests in check matters, because the first match picks both the
 * outcome and the message.
 */
#include "ui/model/kit/NameRule.h"

namespace NameRule {
namespace {

bool isControl(QChar c) {
  return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

QString spacesMessage(NameDialog dialog) {
  switch (dialog) {
    case NameDialog::Rename:
      return QStringLiteral("请尽量不要以空格来命名文件和文件夹");
    case NameDialog::NewFolder:
      return QStringLiteral("请尽量不要以空格来命名文件夹");
    case NameDialog::NewGroupSpace:
    case NameDialog::RenameGroupSpace:
      return QStringLiteral("请尽量不要以空格来命名群组");
  }
  return {};
}

NameCheck refuse(const QString &message) {
  return {NameCheck::Outcome::Refuse, message};
}

}  // namespace

NameCheck check(NameDialog dialog, const QString &text, const QString &currentName) {
  using O = NameCheck::Outcome;
  const bool groupSpace = dialog == NameDialog::NewGroupSpace || dialog == NameDialog::RenameGroupSpace;
  const bool renaming = dialog == NameDialog::Rename || dialog == NameDialog::RenameGroupSpace;
  if (text.isEmpty()) return {O::Ignore, {}};
  if (text.startsWith(QLatin1Char('.')))
    return refuse(dialog == NameDialog::RenameGroupSpace ? kSpecialCharactersShort : kSpecialCharacters);
  // Comes before the forbidden-character test, so a lone tab gets the message about spaces
  // although it is also a control character.
  if (text.trimmed().isEmpty()) return refuse(spacesMessage(dialog));
  if (renaming && text == currentName) return {O::SameName, kRenamed};
  if (hasForbiddenCharacter(text))
    return refuse(dialog == NameDialog::Rename ? kSpecialCharacters : kSpecialCharactersShort);
  if (groupSpace && text.size() > kGroupNameLimit) return refuse(kGroupNameTooLong);
  // The comparison is case-sensitive: going from "a.txt" to "a.TXT" asks first, while "b.txt"
  // passes.
  if (dialog == NameDialog::Rename && extensionOf(text) != extensionOf(currentName))
    return {O::ConfirmExtension, kExtensionTitle};
  return {O::Accept, {}};
}

// Trailing slashes are removed first, so "x/b.tar.gz/" gives "gz". "name." and "name" both give an
// empty text and thus count as the same extension.
QString extensionOf(const QString &name) {
  QString last = name;
  while (last.endsWith(QLatin1Char('/'))) last.chop(1);
  last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : last.mid(dot + 1);
}

bool hasForbiddenCharacter(const QString &text) {
  for (QChar c : text)
    if (isControl(c) || kForbidden.contains(c)) return true;
  return false;
}

// Looser than check: ":" or a leading dot passes, as in ".profile", because only separators,
// control characters and the two relative names are refused.
bool isSafeName(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (QChar c : name)
    if (isControl(c) || c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
  return true;
}

QString trimSpacesAndTabs(const QString &text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

}  // namespace NameRule
