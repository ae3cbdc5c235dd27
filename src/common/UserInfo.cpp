/*
 * Copies and archives a session record by walking three tables, one each for texts, integers and
 * numbers. A row names a member, its archive key and its copy rule, so the copy, the encoder and
 * the decoder share one list and cannot disagree about a field. The archive is a CBOR map with a
 * class marker beside the fields; reading checks the marker first and then takes each value only
 * if it has the expected type. A field added to the class without a row here is skipped by both
 * the session copy and the archive.
 */
#include "common/UserInfo.h"

#include <QCborParserError>
#include <QCborValue>

#include <vector>

namespace {

// The marker that archivedData() adds and fromArchivedData() demands. encodeWithCoder() alone does
// not write it, and no field may use this key.
constexpr auto kClassKey = "$class";
constexpr auto kClassName = "UserInfo";

// What initWithUserInfo() does with a field: No leaves the new record's default. Yes and AsIs
// differ only for texts, where Yes turns an absent text into an empty one and AsIs keeps it
// absent. The archive ignores this rule.
enum class Copy { Yes, AsIs, No };

}  // namespace

// Nested in UserInfo so that the rows can point at its private members. Copy rule and archive key
// are independent: m_baidu_accessToken has Yes but no key, so it survives a session copy and is
// lost in an archive round trip. The keys are the stored format and often differ from the member
// name (m_passWord is "password"); changing one makes values in existing archives unreadable.
struct UserInfo::TextField {
  std::optional<QString> UserInfo::*member;
  const char *archiveKey;  // nullptr: not archived
  Copy copy;

  static const std::vector<TextField> &all() {
    static const std::vector<TextField> fields = {
        {&UserInfo::m_userName, "user", Copy::Yes},
        {&UserInfo::m_marvekUserID, "marvek_uid", Copy::Yes},
        {&UserInfo::m_marvekUserName, "marvekUserName", Copy::Yes},
        {&UserInfo::m_marvekUserMM, "marvekUsermm", Copy::Yes},
        {&UserInfo::m_uid, "uid", Copy::Yes},
        {&UserInfo::m_invitor, "invitor", Copy::Yes},
        {&UserInfo::m_nickname, "nickname", Copy::Yes},
        {&UserInfo::m_avatar, "avatar", Copy::Yes},
        {&UserInfo::m_didiUsername, "didiUsername", Copy::Yes},
        {&UserInfo::m_didiPassword, "didiPassword", Copy::Yes},
        {&UserInfo::m_ipv6, nullptr, Copy::AsIs},
        {&UserInfo::m_ipv6_2, nullptr, Copy::AsIs},
        {&UserInfo::m_nation, "nation", Copy::Yes},
        {&UserInfo::m_passWord, "password", Copy::Yes},
        {&UserInfo::m_baseUrl, "baseurl", Copy::Yes},
        {&UserInfo::m_phone, "phone", Copy::Yes},
        {&UserInfo::m_PPTUrl, "ppturl", Copy::Yes},
        {&UserInfo::m_sid, "sid", Copy::Yes},
        {&UserInfo::m_domain, "domain", Copy::Yes},
        {&UserInfo::m_vip, "vip", Copy::Yes},
        {&UserInfo::m_deviceMac, "devicemac", Copy::Yes},
        {&UserInfo::m_deviceIP, "deviceIP", Copy::Yes},
        {&UserInfo::m_session, "session", Copy::Yes},
        {&UserInfo::m_model, "model", Copy::Yes},
        {&UserInfo::m_sn, "sn", Copy::Yes},
        {&UserInfo::m_deviceName, "devicename", Copy::Yes},
        {&UserInfo::m_refresh_token, "refresh_token", Copy::Yes},
        {&UserInfo::m_access_token, "access_token", Copy::Yes},
        {&UserInfo::m_sysVersion, "sysVersion", Copy::Yes},
        {&UserInfo::m_baidu_accessToken, nullptr, Copy::Yes},
        {&UserInfo::m_baidu_refreshToken, nullptr, Copy::Yes},
        {&UserInfo::m_channel, nullptr, Copy::No},
        {&UserInfo::m_rand, nullptr, Copy::No},
        {&UserInfo::m_baidu_device_id, nullptr, Copy::Yes},
        {&UserInfo::m_sk, "sk", Copy::Yes},
        {&UserInfo::m_redirect_uri, nullptr, Copy::No},
        {&UserInfo::m_privateKey, "privateKey", Copy::Yes},
        {&UserInfo::m_baidu_name, nullptr, Copy::Yes},
        {&UserInfo::m_netdisk_name, nullptr, Copy::No},
        {&UserInfo::m_avatar_url, nullptr, Copy::No},
        {&UserInfo::m_baidu_netdisk_name, nullptr, Copy::Yes},
        {&UserInfo::m_baidu_avatar_url, nullptr, Copy::Yes},
        {&UserInfo::m_model_name, "model_name", Copy::Yes},
        {&UserInfo::m_tianyi_accessToken, nullptr, Copy::No},
        {&UserInfo::m_tianyi_refreshToken, nullptr, Copy::No},
        {&UserInfo::m_tianyi_device_id, nullptr, Copy::No},
        {&UserInfo::m_tianyi_avatar_url, nullptr, Copy::No},
        {&UserInfo::m_tianyi_name, nullptr, Copy::No},
        {&UserInfo::m_product, "product", Copy::Yes},
    };
    return fields;
  }
};

// Integers have no absent state: a field that is not copied, or not found in an archive, reads 0,
// the same as a stored 0.
struct UserInfo::IntField {
  qint64 UserInfo::*member;
  const char *archiveKey;
  Copy copy;

  static const std::vector<IntField> &all() {
    static const std::vector<IntField> fields = {
        {&UserInfo::m_loginStat, "loginStat", Copy::Yes},
        {&UserInfo::m_loginMode, "loginMode", Copy::Yes},
        {&UserInfo::m_userId, "userid", Copy::Yes},
        {&UserInfo::m_privatePerm, "privatePerm", Copy::Yes},
        {&UserInfo::m_usbPerm, "usbPerm", Copy::Yes},
        {&UserInfo::m_publicPerm, "publicPerm", Copy::Yes},
        {&UserInfo::m_groupPerm, "groupPerm", Copy::Yes},
        {&UserInfo::m_devicesNum, "devicesNum", Copy::Yes},
        {&UserInfo::m_admin, "admin", Copy::Yes},
        {&UserInfo::m_accessTokenExpiredTime, "accessTokenExpiredTime", Copy::Yes},
        {&UserInfo::m_lastRefreshTokenTime, "lastRefreshTokenTime", Copy::Yes},
        {&UserInfo::m_sysVerno, "sysVerno", Copy::Yes},
        {&UserInfo::m_baidu_expires_in, nullptr, Copy::Yes},
        {&UserInfo::m_vip_type, nullptr, Copy::No},
        {&UserInfo::m_isEnableBTShare, nullptr, Copy::No},
        {&UserInfo::m_baidu_vip_type, nullptr, Copy::Yes},
        {&UserInfo::m_total, "total", Copy::Yes},
        {&UserInfo::m_tianyi_expires_in, nullptr, Copy::No},
    };
    return fields;
  }
};

// Numbers sit in a QVariant so that absent (invalid) stays distinct from 0, and so that an integer
// or a double keeps its kind through the archive.
struct UserInfo::NumberField {
  QVariant UserInfo::*member;
  const char *archiveKey;
  Copy copy;

  static const std::vector<NumberField> &all() {
    static const std::vector<NumberField> fields = {
        {&UserInfo::m_login_at, "login_at", Copy::AsIs},
        {&UserInfo::m_create_at, "create_at", Copy::AsIs},
        {&UserInfo::m_type, "type", Copy::AsIs},
        {&UserInfo::m_clienttype, nullptr, Copy::No},
    };
    return fields;
  }
};

UserInfo UserInfo::initWithUserInfo(const UserInfo &source) {
  UserInfo copy;
  for (const auto &f : IntField::all())
    if (f.copy != Copy::No) copy.*f.member = source.*f.member;
  for (const auto &f : TextField::all()) {
    // An absent nickname becomes a present, empty text, so archiving the copy writes "nickname"
    // with an empty string where the source would have left the key out. An absent ipv6 stays
    // absent.
    if (f.copy == Copy::Yes)
      copy.*f.member = (source.*f.member).value_or(QString());
    else if (f.copy == Copy::AsIs)
      copy.*f.member = source.*f.member;
  }
  for (const auto &f : NumberField::all())
    if (f.copy != Copy::No) copy.*f.member = source.*f.member;
  return copy;
}

void UserInfo::encodeWithCoder(QCborMap &coder) const {
  for (const auto &f : TextField::all())
    if (f.archiveKey && (this->*f.member).has_value())
      coder.insert(QLatin1String(f.archiveKey), *(this->*f.member));
  // An invalid variant is skipped, since it would otherwise be stored as a value of its own. Only
  // integers and doubles are accepted back by initWithCoder(), so a variant holding a text would
  // be written but not restored.
  for (const auto &f : NumberField::all())
    if (f.archiveKey && (this->*f.member).isValid())
      coder.insert(QLatin1String(f.archiveKey), QCborValue::fromVariant(this->*f.member));
  for (const auto &f : IntField::all())
    if (f.archiveKey) coder.insert(QLatin1String(f.archiveKey), static_cast<qint64>(this->*f.member));
}

UserInfo UserInfo::initWithCoder(const QCborMap &coder) {
  UserInfo info;
  for (const auto &f : TextField::all()) {
    if (!f.archiveKey) continue;
    // A missing key yields an undefined value, which fails the type test just as a wrong type
    // does; the field then keeps its default. Keys in the map that no row names are ignored.
    const QCborValue v = coder.value(QLatin1String(f.archiveKey));
    if (v.isString()) info.*f.member = v.toString();
  }
  for (const auto &f : NumberField::all()) {
    if (!f.archiveKey) continue;
    const QCborValue v = coder.value(QLatin1String(f.archiveKey));
    if (v.isInteger())
      info.*f.member = QVariant::fromValue(v.toInteger());
    else if (v.isDouble())
      info.*f.member = QVariant::fromValue(v.toDouble());
  }
  for (const auto &f : IntField::all()) {
    if (!f.archiveKey) continue;
    const QCborValue v = coder.value(QLatin1String(f.archiveKey));
    // Only a CBOR integer is taken: a userid stored as the double 5.0 leaves the field at 0.
    if (v.isInteger()) info.*f.member = v.toInteger();
  }
  return info;
}

QByteArray UserInfo::archivedData() const {
  QCborMap coder;
  coder.insert(QLatin1String(kClassKey), QLatin1String(kClassName));
  encodeWithCoder(coder);
  return coder.toCborValue().toCbor();
}

std::optional<UserInfo> UserInfo::fromArchivedData(const QByteArray &data) {
  QCborParserError error;
  const QCborValue root = QCborValue::fromCbor(data, &error);
  // A map is required before the marker can be looked up; other well-formed CBOR, such as a lone
  // string, is turned away here.
  if (error.error != QCborError::NoError || !root.isMap()) return std::nullopt;
  const QCborMap coder = root.toMap();
  // A map without the marker gives an empty string here and is rejected like one of another class.
  if (coder.value(QLatin1String(kClassKey)).toString() != QLatin1String(kClassName)) return std::nullopt;
  return initWithCoder(coder);
}

const QStringList &UserInfo::secretArchiveKeys() {
  // Each entry must match an archive key in TextField::all() letter for letter, and
  // UserInfoSecrets.cpp holds a table with the same eight keys: change all three together. The
  // Baidu and Tianyi tokens are not listed because they have no archive key.
  static const QStringList keys = {
      QStringLiteral("session"),
      QStringLiteral("access_token"),
      QStringLiteral("refresh_token"),
      QStringLiteral("marvekUsermm"),
      QStringLiteral("didiPassword"),
      QStringLiteral("password"),
      // The Baidu binding's client secret and signature credential.
      QStringLiteral("privateKey"),
      QStringLiteral("sk"),
  };
  return keys;
}
