#pragma once
// A user of the device that files can be shared with: filled by the file
// manager's user list from the entries of "users" in its reply. Plain value;
// a new one has both texts absent.

#include <QString>

#include <optional>

struct ShareUserInfo {
  std::optional<QString> userId;    // "uid"
  std::optional<QString> userName;  // "username"
};
