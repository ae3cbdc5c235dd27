#pragma once
// The people of the demo device: the signed-in user (uid "1000", the
// account server's uid of the demo account; the option "self_uid" names
// another) and a few other users of the device. A uid is also the user name
// the device gives a member of a group space, and what the fake account
// server lists as the users of the device.

#include "DemoFamily.h"

#include <QString>

#include <vector>

namespace demo {

struct DemoUser {
  QString uid;
  QString nickname;
};

// The users besides the signed-in one, in a fixed order.
inline const std::vector<DemoUser> &otherDemoUsers() {
  static const std::vector<DemoUser> users{{QStringLiteral("1001"), QStringLiteral("王小明")},
                                           {QStringLiteral("1002"), QStringLiteral("李华")},
                                           {QStringLiteral("1003"), QStringLiteral("Alice")}};
  return users;
}

// The uid of the signed-in user.
inline QString selfUid(const DemoContext &context) {
  return context.option(QStringLiteral("self_uid"), QStringLiteral("1000"));
}

}  // namespace demo
