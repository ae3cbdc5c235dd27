#include "ui/model/ReopenRule.h"

#include <QHash>

namespace ReopenRule {

Decision choose(bool hasVisibleWindows, const QStringList &windows, bool enteredDevice,
                bool deviceListShown) {
  if (hasVisibleWindows) return {Decision::Kind::Nothing, -1};
  // A later window with the same name replaces an earlier one.
  QHash<QString, int> recorded;
  for (int i = 0; i < windows.size(); ++i) {
    const QString &name = windows.at(i);
    if (name == kHomeWindow || name == kSignInWindow || name == kDeviceListWindow) recorded.insert(name, i);
  }
  if (recorded.isEmpty()) {
    if (windows.isEmpty()) return {Decision::Kind::Exit, -1};
    return {Decision::Kind::Raise, 0};
  }
  if (enteredDevice && recorded.contains(kHomeWindow))
    return {Decision::Kind::Raise, recorded.value(kHomeWindow)};
  if (deviceListShown && recorded.contains(kDeviceListWindow))
    return {Decision::Kind::Raise, recorded.value(kDeviceListWindow)};
  if (recorded.contains(kSignInWindow)) return {Decision::Kind::Raise, recorded.value(kSignInWindow)};
  // Only home or device-list windows remain; the home window is preferred.
  if (recorded.contains(kHomeWindow)) return {Decision::Kind::Raise, recorded.value(kHomeWindow)};
  return {Decision::Kind::Raise, recorded.value(kDeviceListWindow)};
}

}  // namespace ReopenRule
