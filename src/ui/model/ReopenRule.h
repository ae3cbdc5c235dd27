#pragma once
// Which window comes back when the user starts the client again while it
// runs (the second start hands over to the first, see SingleInstance): the
// home window while a device is entered, else the device list while it is
// shown, else the sign-in window; any other window when none of the three
// exists; and the process ends when it has no window at all.
//
// Pure: the caller lists the application's top-level windows by their
// autosave names ("Main", "HomeWindow", "NotBindMainController" or anything
// else) in window-list order.

#include <QString>
#include <QStringList>

namespace ReopenRule {

inline const QString kSignInWindow = QStringLiteral("Main");
inline const QString kHomeWindow = QStringLiteral("HomeWindow");
inline const QString kDeviceListWindow = QStringLiteral("NotBindMainController");

struct Decision {
  enum class Kind {
    Nothing,  // a window is visible: the platform's activation is enough
    Raise,    // bring windows[index] to the front as the active window
    Exit,     // no window at all: end the process with status 0
  };
  Kind kind = Kind::Nothing;
  int index = -1;
  bool operator==(const Decision &) const = default;
};

// windows: autosave names in window-list order. The flags are the entered-
// device and device-list flags of the session state.
Decision choose(bool hasVisibleWindows, const QStringList &windows, bool enteredDevice, bool deviceListShown);

}  // namespace ReopenRule
