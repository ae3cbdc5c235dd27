/*
 * Reads, sets and erases the secret texts of a record, addressed by archive key. A fixed table
 * ties each key to the getter and setter of its field; get() and set() look a key up there, while
 * forget() walks the whole table and then the netdisk tokens, which have no key.
 */
#include "common/UserInfoSecrets.h"

#include "common/SecretWipe.h"

#include <array>

namespace UserInfoSecrets {

namespace {

using Getter = const std::optional<QString> &(UserInfo::*)() const;
using Setter = void (UserInfo::*)(std::optional<QString>);

struct Field {
  const char *key;
  Getter get;
  Setter set;
};

// The fields of UserInfo::secretArchiveKeys.
const std::array<Field, 8> &fields() {
  // The size must equal the number of rows: too many do not compile, too few leave null pointers
  // that fieldOf() and forget() would use.
  static const std::array<Field, 8> kFields{{
      {"session", &UserInfo::session, &UserInfo::setSession},
      {"access_token", &UserInfo::access_token, &UserInfo::setAccess_token},
      {"refresh_token", &UserInfo::refresh_token, &UserInfo::setRefresh_token},
      {"marvekUsermm", &UserInfo::marvekUserMM, &UserInfo::setMarvekUserMM},
      {"didiPassword", &UserInfo::didiPassword, &UserInfo::setDidiPassword},
      {"password", &UserInfo::passWord, &UserInfo::setPassWord},
      {"privateKey", &UserInfo::privateKey, &UserInfo::setPrivateKey},
      {"sk", &UserInfo::sk, &UserInfo::setSk},
  }};
  return kFields;
}

const Field *fieldOf(const QString &key) {
  for (const Field &f : fields())
    if (key == QLatin1String(f.key)) return &f;
  return nullptr;
}

// Takes the text out of the record and zeroes it where the record alone held it.
void wipe(UserInfo &record, Getter get, Setter set) {
  // This copy shares the record's buffer. Clearing the field next leaves it as the sole owner,
  // unless another record shares the text; zeroing before that would find the buffer shared and
  // skip it.
  std::optional<QString> text = (record.*get)();
  (record.*set)(std::nullopt);
  SecretWipe::wipe(text);
}

}  // namespace

std::optional<QString> get(const UserInfo &record, const QString &key) {
  const Field *f = fieldOf(key);
  // An unknown key and an absent field both give nothing.
  return f ? (record.*(f->get))() : std::nullopt;
}

void set(UserInfo &record, const QString &key, std::optional<QString> value) {
  // An unknown key changes nothing.
  if (const Field *f = fieldOf(key)) (record.*(f->set))(value);
}

void forget(UserInfo &record) {
  for (const Field &f : fields()) wipe(record, f.get, f.set);
  wipe(record, &UserInfo::baidu_accessToken, &UserInfo::setBaidu_accessToken);
  wipe(record, &UserInfo::baidu_refreshToken, &UserInfo::setBaidu_refreshToken);
  wipe(record, &UserInfo::tianyi_accessToken, &UserInfo::setTianyi_accessToken);
  wipe(record, &UserInfo::tianyi_refreshToken, &UserInfo::setTianyi_refreshToken);
}

}  // namespace UserInfoSecrets
