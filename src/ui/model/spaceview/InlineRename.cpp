/*
 * Checks a typed name, asks before an extension change, sends the rename and turns the outcome
 * into a hook call. commit() is the entry: refusal() runs first, and only a name it passes reaches
 * the extension comparison and then send(). The question and the request both answer through
 * callbacks that hold a QPointer to this object, so an answer arriving after its destruction
 * touches neither the object nor the hooks.
 */
#include "ui/model/spaceview/InlineRename.h"

#include "common/LogHelpers.h"
#include "ui/model/kit/NameRule.h"

#include <QPointer>

namespace {
const QString kAllSpaces = QStringLiteral("文件名禁止全部都是空格!");
}

InlineRename::InlineRename(ISpaceRename *rename, IDialogs *dialogs, QObject *parent)
    : QObject(parent), m_rename(rename), m_dialogs(dialogs) {}

QString InlineRename::refusal(const QString &typed) {
  // A leading "." is refused as the rename dialog refuses it: "." and ".."
  // would name the folder itself or its parent, and other such names hide
  // the entry.
  if (NameRule::hasForbiddenCharacter(typed) || typed.startsWith(QLatin1Char('.')))
    return NameRule::kSpecialCharacters;
  // Trimming is only a test: " a " passes and keeps its spaces when sent. An empty text gets this
  // message too.
  if (NameRule::trimSpacesAndTabs(typed).isEmpty()) return kAllSpaces;
  return {};
}

void InlineRename::commit(QObject *anchor, const QString &fullPath, const QString &currentName,
                          const QString &typed, RenameHooks hooks) {
  const QString refused = refusal(typed);
  if (!refused.isEmpty()) {
    if (hooks.toast) hooks.toast(refused);
    if (hooks.restore) hooks.restore();
    return;
  }
  if (NameRule::extensionOf(currentName) == NameRule::extensionOf(typed)) {
    send(fullPath, typed, std::move(hooks));
    return;
  }
  QPointer<InlineRename> guard(this);
  auto restore = hooks.restore;
  // shown says whether the question could be put, not how it was answered; without dialogs it is
  // false at once.
  const bool shown =
      m_dialogs && m_dialogs->confirm(anchor, {NameRule::kExtensionTitle, NameRule::kExtensionMessage, true},
                                      [guard, fullPath, typed, hooks](int code) {
                                        if (!guard) return;
                                        // Any code other than kOk counts as a cancel.
                                        if (code == IDialogs::kOk)
                                          guard->send(fullPath, typed, hooks);
                                        else if (hooks.restore)
                                          hooks.restore();
                                      });
  // No window to ask in: nothing is sent and the old name comes back.
  if (!shown && restore) restore();
}

void InlineRename::send(const QString &fullPath, const QString &typed, RenameHooks hooks) {
  if (!m_rename) {
    if (hooks.restore) hooks.restore();
    return;
  }
  printLog(QStringLiteral("rename in place"));
  QPointer<InlineRename> guard(this);
  m_rename->renameFile(fullPath, typed, [guard, hooks](bool ok, const QString &) {
    if (!guard) return;
    // The reply's text is dropped: a failed rename only brings the old name back, without a toast.
    if (ok) {
      if (hooks.renamed) hooks.renamed();
    } else if (hooks.restore) {
      hooks.restore();
    }
  });
}
