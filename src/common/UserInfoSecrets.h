#pragma once
// The secret fields of a session record by their archive keys
// (UserInfo::secretArchiveKeys): read, set and forgotten one by one, without
// an archive (a serialized copy) of them ever being made.
//
// Threading: as UserInfo (no internal locking).

#include "common/UserInfo.h"

#include <optional>

namespace UserInfoSecrets {

// The secret archived under key; nothing when absent or when key names no
// secret field.
std::optional<QString> get(const UserInfo &record, const QString &key);
// Sets the secret archived under key; nothing happens when key names none.
void set(UserInfo &record, const QString &key, std::optional<QString> value);
// Every secret goes (the fields of secretArchiveKeys, and the Baidu and
// Tianyi tokens); a text this record alone held is zeroed first
// (SecretWipe). Who was signed in, and where, stays.
void forget(UserInfo &record);

}  // namespace UserInfoSecrets
