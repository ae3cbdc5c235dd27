#pragma once
// The in-place rename of a list or grid name: the checks of a typed name,
// the question before an extension change, and the request.
//
// commit() runs on Return only (the cells revert on Tab or focus loss). The
// typed text is refused, with a toast, when it holds a forbidden character
// (the name rule's nine and every control character) or only spaces and
// tabs, or when it begins with "." (as the rename dialog refuses it, "." and
// ".." included); a changed extension asks first; then the
// text is sent exactly as typed. Exactly one of the hooks' outcomes follows:
// restore (the old name is shown again: refused, cancelled, failed) or
// renamed (the device answered; the screen re-reads its pages).
//
// Threading: main thread. The rename port and the dialogs outlive the
// object; the hooks are dropped if it dies first.

#include "ui/model/Dialogs.h"
#include "ui/model/spaceview/SpaceViewPorts.h"

#include <QObject>

#include <functional>

struct RenameHooks {
  std::function<void(const QString &)> toast;
  std::function<void()> restore;
  std::function<void()> renamed;
};

class InlineRename : public QObject {
  Q_OBJECT

 public:
  InlineRename(ISpaceRename *rename, IDialogs *dialogs, QObject *parent = nullptr);

  // What the checks say of a typed name: empty when it may be sent.
  static QString refusal(const QString &typed);

  void commit(QObject *anchor, const QString &fullPath, const QString &currentName, const QString &typed,
              RenameHooks hooks);

 private:
  void send(const QString &fullPath, const QString &typed, RenameHooks hooks);

  ISpaceRename *m_rename;
  IDialogs *m_dialogs;
};
