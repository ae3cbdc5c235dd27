#pragma once
// The record of one signed-in session: who the user is (on the account server
// and on the device), which device the client works with and how it reaches it,
// the device session token, the account tokens with their lifetime, the user's
// permissions on the device's spaces and the bound Baidu netdisk account.
//
// A plain value class: every field has a getter named after it and a setter
// "set" + the name with a capital first letter; nothing is computed or checked
// on access. Kinds:
//   - integer: qint64, 0 in a new record;
//   - text: std::optional<QString>, absent (std::nullopt) in a new record and
//     kept apart from the empty text "";
//   - number: QVariant holding a number, or an invalid QVariant when absent.
//
// The C++ copy constructor copies every field exactly. The session copy with
// its own rules (absent texts become "", some fields are left out) is
// initWithUserInfo(); the global state always stores such a copy.
//
// Archive: encodeWithCoder() writes the archived fields into a CBOR map under
// their archive keys, initWithCoder() reads them back; archivedData() and
// fromArchivedData() wrap that as bytes. Secrets are archived like the other
// fields here; the settings store moves them to the keychain before it writes
// the bytes (DRVUserDefault).
//
// Threading: no internal locking; share a record between threads only as the
// current record of DRVGlobalInfo, whose rules say who writes it.

#include <QByteArray>
#include <QCborMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#define DRV_USERINFO_INT(name, Name) \
 public:                             \
  qint64 name() const {              \
    return m_##name;                 \
  }                                  \
  void set##Name(qint64 value) {     \
    m_##name = value;                \
  }                                  \
                                     \
 private:                            \
  qint64 m_##name = 0;

#define DRV_USERINFO_TEXT(name, Name)            \
 public:                                         \
  const std::optional<QString> &name() const {   \
    return m_##name;                             \
  }                                              \
  void set##Name(std::optional<QString> value) { \
    m_##name = std::move(value);                 \
  }                                              \
                                                 \
 private:                                        \
  std::optional<QString> m_##name;

#define DRV_USERINFO_NUMBER(name, Name) \
 public:                                \
  const QVariant &name() const {        \
    return m_##name;                    \
  }                                     \
  void set##Name(QVariant value) {      \
    m_##name = std::move(value);        \
  }                                     \
                                        \
 private:                               \
  QVariant m_##name;

class UserInfo {
 public:
  UserInfo() = default;

  // The session copy: integers as they are; every copied text except ipv6 and
  // ipv6_2 becomes its own copy or "" when absent; ipv6, ipv6_2 and the numbers
  // login_at, create_at and type as they are. Not copied (absent or 0):
  // clienttype, channel, rand, redirect_uri, netdisk_name, avatar_url,
  // vip_type, isEnableBTShare and the six tianyi_ fields.
  static UserInfo initWithUserInfo(const UserInfo &source);

  // Writes the 47 archived fields: texts and numbers as values (an absent one
  // is left out), integers as 64-bit integers.
  void encodeWithCoder(QCborMap &coder) const;
  // Reads the archived fields into a fresh record. A missing or mistyped text
  // or number stays absent, a missing integer is 0. Integers are read as 64-bit
  // values, so records written with 32-bit values read the same and times after
  // 2038 survive. Fields that are not archived stay absent or 0.
  static UserInfo initWithCoder(const QCborMap &coder);

  // The archive as bytes, and back. fromArchivedData answers nothing for bytes
  // that are not an archive of this record (truncated, corrupt, other kind).
  QByteArray archivedData() const;
  static std::optional<UserInfo> fromArchivedData(const QByteArray &data);

  // Archive keys of the fields whose values are secrets (tokens, passwords and
  // the Baidu client secret and signature credential).
  static const QStringList &secretArchiveKeys();

  // Fields in declaration order.
  DRV_USERINFO_INT(loginStat, LoginStat)
  DRV_USERINFO_INT(loginMode, LoginMode)
  DRV_USERINFO_TEXT(userName, UserName)
  DRV_USERINFO_INT(userId, UserId)
  DRV_USERINFO_TEXT(marvekUserID, MarvekUserID)
  DRV_USERINFO_TEXT(marvekUserName, MarvekUserName)
  DRV_USERINFO_TEXT(marvekUserMM, MarvekUserMM)
  DRV_USERINFO_INT(privatePerm, PrivatePerm)
  DRV_USERINFO_INT(usbPerm, UsbPerm)
  DRV_USERINFO_INT(publicPerm, PublicPerm)
  DRV_USERINFO_INT(groupPerm, GroupPerm)
  DRV_USERINFO_INT(devicesNum, DevicesNum)
  DRV_USERINFO_TEXT(uid, Uid)
  DRV_USERINFO_TEXT(invitor, Invitor)
  DRV_USERINFO_TEXT(nickname, Nickname)
  DRV_USERINFO_TEXT(avatar, Avatar)
  DRV_USERINFO_TEXT(didiUsername, DidiUsername)
  DRV_USERINFO_TEXT(didiPassword, DidiPassword)
  DRV_USERINFO_TEXT(ipv6, Ipv6)
  DRV_USERINFO_TEXT(ipv6_2, Ipv6_2)
  DRV_USERINFO_TEXT(nation, Nation)
  DRV_USERINFO_NUMBER(login_at, Login_at)
  DRV_USERINFO_NUMBER(create_at, Create_at)
  DRV_USERINFO_NUMBER(type, Type)
  DRV_USERINFO_TEXT(passWord, PassWord)
  DRV_USERINFO_TEXT(baseUrl, BaseUrl)
  DRV_USERINFO_TEXT(phone, Phone)
  DRV_USERINFO_TEXT(PPTUrl, PPTUrl)
  DRV_USERINFO_TEXT(sid, Sid)
  DRV_USERINFO_TEXT(domain, Domain)
  DRV_USERINFO_TEXT(vip, Vip)
  DRV_USERINFO_TEXT(deviceMac, DeviceMac)
  DRV_USERINFO_TEXT(deviceIP, DeviceIP)
  DRV_USERINFO_INT(admin, Admin)
  DRV_USERINFO_TEXT(session, Session)
  DRV_USERINFO_TEXT(model, Model)
  DRV_USERINFO_TEXT(sn, Sn)
  DRV_USERINFO_TEXT(deviceName, DeviceName)
  DRV_USERINFO_TEXT(refresh_token, Refresh_token)
  DRV_USERINFO_TEXT(access_token, Access_token)
  DRV_USERINFO_INT(accessTokenExpiredTime, AccessTokenExpiredTime)
  DRV_USERINFO_INT(lastRefreshTokenTime, LastRefreshTokenTime)
  DRV_USERINFO_TEXT(sysVersion, SysVersion)
  DRV_USERINFO_INT(sysVerno, SysVerno)
  DRV_USERINFO_TEXT(baidu_accessToken, Baidu_accessToken)
  DRV_USERINFO_INT(baidu_expires_in, Baidu_expires_in)
  DRV_USERINFO_TEXT(baidu_refreshToken, Baidu_refreshToken)
  DRV_USERINFO_NUMBER(clienttype, Clienttype)
  DRV_USERINFO_TEXT(channel, Channel)
  DRV_USERINFO_TEXT(rand, Rand)
  DRV_USERINFO_TEXT(baidu_device_id, Baidu_device_id)
  DRV_USERINFO_TEXT(sk, Sk)
  DRV_USERINFO_TEXT(redirect_uri, Redirect_uri)
  DRV_USERINFO_TEXT(privateKey, PrivateKey)
  DRV_USERINFO_TEXT(baidu_name, Baidu_name)
  DRV_USERINFO_TEXT(netdisk_name, Netdisk_name)
  DRV_USERINFO_TEXT(avatar_url, Avatar_url)
  DRV_USERINFO_INT(vip_type, Vip_type)
  DRV_USERINFO_INT(isEnableBTShare, IsEnableBTShare)
  DRV_USERINFO_TEXT(baidu_netdisk_name, Baidu_netdisk_name)
  DRV_USERINFO_TEXT(baidu_avatar_url, Baidu_avatar_url)
  DRV_USERINFO_INT(baidu_vip_type, Baidu_vip_type)
  DRV_USERINFO_TEXT(model_name, Model_name)
  DRV_USERINFO_INT(total, Total)
  DRV_USERINFO_TEXT(tianyi_accessToken, Tianyi_accessToken)
  DRV_USERINFO_TEXT(tianyi_refreshToken, Tianyi_refreshToken)
  DRV_USERINFO_INT(tianyi_expires_in, Tianyi_expires_in)
  DRV_USERINFO_TEXT(tianyi_device_id, Tianyi_device_id)
  DRV_USERINFO_TEXT(tianyi_avatar_url, Tianyi_avatar_url)
  DRV_USERINFO_TEXT(tianyi_name, Tianyi_name)
  DRV_USERINFO_TEXT(product, Product)

 public:
  // Field tables used by the copy and the archive (defined in UserInfo.cpp).
  struct TextField;
  struct IntField;
  struct NumberField;
};

#undef DRV_USERINFO_INT
#undef DRV_USERINFO_TEXT
#undef DRV_USERINFO_NUMBER
