/*
 * Checks what becomes of a UserInfo record when it is copied, archived and read back. Two tables
 * pair the getter and setter of a field with its copy rule and whether the archive keeps it;
 * filledRecord() sets fields through them, and the tests walk them again to compare results. A
 * third table ties literal archive keys to getters, so that a renamed key is noticed. A field
 * without a row is passed over by these loops, so a new field needs one, and a second in the key
 * table if it is archived.
 */
#include "common/UserInfo.h"

#include <gtest/gtest.h>
#include <QCborMap>
#include <QCborValue>

#include <functional>
#include <limits>
#include <vector>

namespace {

// What initWithUserInfo() does with a field. Copied carries the value over and turns an absent
// text into an empty one, AsIs also carries it over but keeps absent as absent, and Dropped leaves
// the copy's field unset. No integer row uses AsIs, since an integer has no absent state.
enum class Rule { Copied, AsIs, Dropped };

// The accessors are wrapped in std::function so that one loop can go through fields with different
// member names; the name identifies the field in failure messages.
struct TextCase {
  const char *name;
  std::function<std::optional<QString>(const UserInfo &)> get;
  std::function<void(UserInfo &, std::optional<QString>)> set;
  Rule copy;
  // Separate from the copy rule: baidu_accessToken is copied but not archived.
  bool archived;
};

// The getter returns a plain number, so an integer that was never set or was dropped reads as 0
// and can't be told from a stored 0.
struct IntCase {
  const char *name;
  std::function<qint64(const UserInfo &)> get;
  std::function<void(UserInfo &, qint64)> set;
  Rule copy;
  bool archived;
};

// Takes the name twice because getter and setter differ in their first letter: ipv6_2 with Ipv6_2
// calls u.ipv6_2() and u.setIpv6_2(v). The first spelling also becomes the row's name through #f.
#define TEXT(f, F, rule, archived)                                                                     \
  TextCase {                                                                                           \
#f, [](const UserInfo &u) { return u.f(); }, [](UserInfo & u,                                      \
                                                    std::optional <QString> v) { u.set##F(v); }, rule, \
                                                                                              archived \
  }
// Same pairing as TEXT, but the setter takes a qint64 directly, with no optional around it.
#define INT(f, F, rule, archived)                                                                            \
  IntCase {                                                                                                  \
#f, [](const UserInfo &u) { return u.f(); }, [](UserInfo & u, qint64 v) { u.set##F(v); }, rule, archived \
  }

const std::vector<TextCase> &textCases() {
  using enum Rule;
  // Built on the first call and then shared, so the reference returned stays valid for the rest of
  // the run.
  static const std::vector<TextCase> cases = {
      TEXT(userName, UserName, Copied, true),
      TEXT(marvekUserID, MarvekUserID, Copied, true),
      TEXT(marvekUserName, MarvekUserName, Copied, true),
      TEXT(marvekUserMM, MarvekUserMM, Copied, true),
      TEXT(uid, Uid, Copied, true),
      TEXT(invitor, Invitor, Copied, true),
      TEXT(nickname, Nickname, Copied, true),
      TEXT(avatar, Avatar, Copied, true),
      TEXT(didiUsername, DidiUsername, Copied, true),
      TEXT(didiPassword, DidiPassword, Copied, true),
      TEXT(ipv6, Ipv6, AsIs, false),
      TEXT(ipv6_2, Ipv6_2, AsIs, false),
      TEXT(nation, Nation, Copied, true),
      TEXT(passWord, PassWord, Copied, true),
      TEXT(baseUrl, BaseUrl, Copied, true),
      TEXT(phone, Phone, Copied, true),
      TEXT(PPTUrl, PPTUrl, Copied, true),
      TEXT(sid, Sid, Copied, true),
      TEXT(domain, Domain, Copied, true),
      TEXT(vip, Vip, Copied, true),
      TEXT(deviceMac, DeviceMac, Copied, true),
      TEXT(deviceIP, DeviceIP, Copied, true),
      TEXT(session, Session, Copied, true),
      TEXT(model, Model, Copied, true),
      TEXT(sn, Sn, Copied, true),
      TEXT(deviceName, DeviceName, Copied, true),
      TEXT(refresh_token, Refresh_token, Copied, true),
      TEXT(access_token, Access_token, Copied, true),
      TEXT(sysVersion, SysVersion, Copied, true),
      TEXT(baidu_accessToken, Baidu_accessToken, Copied, false),
      TEXT(baidu_refreshToken, Baidu_refreshToken, Copied, false),
      TEXT(channel, Channel, Dropped, false),
      TEXT(rand, Rand, Dropped, false),
      TEXT(baidu_device_id, Baidu_device_id, Copied, false),
      TEXT(sk, Sk, Copied, true),
      TEXT(redirect_uri, Redirect_uri, Dropped, false),
      TEXT(privateKey, PrivateKey, Copied, true),
      TEXT(baidu_name, Baidu_name, Copied, false),
      TEXT(netdisk_name, Netdisk_name, Dropped, false),
      TEXT(avatar_url, Avatar_url, Dropped, false),
      TEXT(baidu_netdisk_name, Baidu_netdisk_name, Copied, false),
      TEXT(baidu_avatar_url, Baidu_avatar_url, Copied, false),
      TEXT(model_name, Model_name, Copied, true),
      TEXT(tianyi_accessToken, Tianyi_accessToken, Dropped, false),
      TEXT(tianyi_refreshToken, Tianyi_refreshToken, Dropped, false),
      TEXT(tianyi_device_id, Tianyi_device_id, Dropped, false),
      TEXT(tianyi_avatar_url, Tianyi_avatar_url, Dropped, false),
      TEXT(tianyi_name, Tianyi_name, Dropped, false),
      TEXT(product, Product, Copied, true),
  };
  return cases;
}

const std::vector<IntCase> &intCases() {
  using enum Rule;
  // The five rows marked false, such as vip_type, come back from the archive as 0 whatever their
  // copy rule says.
  static const std::vector<IntCase> cases = {
      INT(loginStat, LoginStat, Copied, true),
      INT(loginMode, LoginMode, Copied, true),
      INT(userId, UserId, Copied, true),
      INT(privatePerm, PrivatePerm, Copied, true),
      INT(usbPerm, UsbPerm, Copied, true),
      INT(publicPerm, PublicPerm, Copied, true),
      INT(groupPerm, GroupPerm, Copied, true),
      INT(devicesNum, DevicesNum, Copied, true),
      INT(admin, Admin, Copied, true),
      INT(accessTokenExpiredTime, AccessTokenExpiredTime, Copied, true),
      INT(lastRefreshTokenTime, LastRefreshTokenTime, Copied, true),
      INT(sysVerno, SysVerno, Copied, true),
      INT(baidu_expires_in, Baidu_expires_in, Copied, false),
      INT(vip_type, Vip_type, Dropped, false),
      INT(isEnableBTShare, IsEnableBTShare, Dropped, false),
      INT(baidu_vip_type, Baidu_vip_type, Copied, false),
      INT(total, Total, Copied, true),
      INT(tianyi_expires_in, Tianyi_expires_in, Dropped, false),
  };
  return cases;
}

// A record with every field set to a value of its own.
UserInfo filledRecord() {
  UserInfo info;
  // Counting down from -1 gives loginStat -1, loginMode -2 and so on to -18. The values differ, so
  // swapped fields show up; none is 0, which is what a lost field reads as; and the sign has to
  // survive too.
  qint64 n = -1;
  // The text is made from the field's own name, as in v-userName, so a value that lands in the
  // wrong field shows where it came from.
  for (const auto &c : textCases()) c.set(info, QStringLiteral("v-%1").arg(QLatin1String(c.name)));
  for (const auto &c : intCases()) c.set(info, n--);
  // These four are variants and have no row in the tables, so the tests check them by hand.
  // clienttype is filled in to show that neither a copy nor an archive carries it.
  info.setLogin_at(1700000000);
  info.setCreate_at(1.5);
  info.setType(7);
  info.setClienttype(3);
  return info;
}

TEST(UserInfoTest, NewRecordIsEmpty) {
  const UserInfo info;
  for (const auto &c : textCases()) EXPECT_FALSE(c.get(info).has_value()) << c.name;
  for (const auto &c : intCases()) EXPECT_EQ(c.get(info), 0) << c.name;
  // For the variant fields an invalid QVariant is the absent state, where texts use an empty
  // optional.
  EXPECT_FALSE(info.login_at().isValid());
}

TEST(UserInfoTest, CopyOfAbsentTextsFollowsTheTable) {
  const UserInfo copy = UserInfo::initWithUserInfo(UserInfo());
  for (const auto &c : textCases()) {
    // Copying is therefore not neutral: a Copied text that was never set has a value afterwards,
    // and has_value() on the copy no longer tells whether it was set.
    if (c.copy == Rule::Copied)
      EXPECT_EQ(c.get(copy), std::optional<QString>(QString(""))) << c.name << " should become empty text";
    else
      EXPECT_FALSE(c.get(copy).has_value()) << c.name << " should stay absent";
  }
}

TEST(UserInfoTest, CopyOfSetFieldsFollowsTheTable) {
  const UserInfo source = filledRecord();
  const UserInfo copy = UserInfo::initWithUserInfo(source);
  for (const auto &c : textCases()) {
    // Copied and AsIs differ only for absent texts, so with each field filled they share the
    // second branch.
    if (c.copy == Rule::Dropped)
      EXPECT_FALSE(c.get(copy).has_value()) << c.name;
    else
      EXPECT_EQ(c.get(copy), c.get(source)) << c.name;
  }
  for (const auto &c : intCases())
    EXPECT_EQ(c.get(copy), c.copy == Rule::Dropped ? 0 : c.get(source)) << c.name;
  EXPECT_EQ(copy.login_at(), source.login_at());
  EXPECT_EQ(copy.create_at(), source.create_at());
  EXPECT_EQ(copy.type(), source.type());
  // The source holds 3 here, so an invalid value proves that the copy left it out.
  EXPECT_FALSE(copy.clienttype().isValid());
}

TEST(UserInfoTest, CopyKeepsEmptyTextAndNegativePermissions) {
  UserInfo source;
  source.setSession(QString(""));
  // ipv6 and ipv6_2 both follow AsIs; setting just the first shows that the rule keeps empty and
  // absent apart.
  source.setIpv6(QString(""));
  // A copy that took negative numbers for unset would lose this -1.
  source.setPrivatePerm(-1);
  source.setSysVerno(5020600);
  const UserInfo copy = UserInfo::initWithUserInfo(source);
  EXPECT_EQ(copy.session(), std::optional<QString>(QString("")));
  EXPECT_EQ(copy.ipv6(), std::optional<QString>(QString("")));
  EXPECT_FALSE(copy.ipv6_2().has_value());
  EXPECT_EQ(copy.privatePerm(), -1);
  EXPECT_EQ(copy.sysVerno(), 5020600);
}

TEST(UserInfoTest, ArchiveRoundTripKeepsArchivedFieldsOnly) {
  const UserInfo source = filledRecord();
  // The record goes through real bytes, not just a map, so the encoding itself is covered as well.
  const std::optional<UserInfo> back = UserInfo::fromArchivedData(source.archivedData());
  ASSERT_TRUE(back.has_value());
  for (const auto &c : textCases()) {
    if (c.archived)
      EXPECT_EQ(c.get(*back), c.get(source)) << c.name;
    else
      EXPECT_FALSE(c.get(*back).has_value()) << c.name;
  }
  // An integer that isn't archived comes back as 0, the value of a new record.
  for (const auto &c : intCases()) EXPECT_EQ(c.get(*back), c.archived ? c.get(source) : 0) << c.name;
  // Converted before comparing, because the variant read from the archive need not hold the same
  // number type as the one that was set.
  EXPECT_EQ(back->login_at().toLongLong(), 1700000000);
  EXPECT_DOUBLE_EQ(back->create_at().toDouble(), 1.5);
  EXPECT_EQ(back->type().toLongLong(), 7);
  EXPECT_FALSE(back->clienttype().isValid());
}

TEST(UserInfoTest, ArchiveKeepsAbsentApartFromEmpty) {
  UserInfo source;
  source.setSession(QString(""));
  const std::optional<UserInfo> back = UserInfo::fromArchivedData(source.archivedData());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->session(), std::optional<QString>(QString("")));
  // Unlike a copy, the archive must not turn a text that was never set into an empty one.
  EXPECT_FALSE(back->access_token().has_value());
  EXPECT_FALSE(back->login_at().isValid());
}

TEST(UserInfoTest, ArchiveHoldsTimesBeyond2038) {
  // The first two values are the 32-bit limits and the last two lie beyond them. If any step
  // narrowed to 32 bits, 4102444800 would come back as 4102444800 - 4294967296 = -192522496.
  for (const qint64 value :
       {qint64(std::numeric_limits<qint32>::min()), qint64(std::numeric_limits<qint32>::max()),
        qint64(1700000000), qint64(4102444800) /* 2100-01-01 */, qint64(-4102444800)}) {
    UserInfo source;
    source.setLastRefreshTokenTime(value);
    source.setAccessTokenExpiredTime(value);
    source.setUserId(value);
    const auto back = UserInfo::fromArchivedData(source.archivedData());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->lastRefreshTokenTime(), value);
    EXPECT_EQ(back->accessTokenExpiredTime(), value);
    EXPECT_EQ(back->userId(), value);
  }
}

// An archive written by an older client: 32-bit integer values, keys missing,
// values of a wrong kind.
TEST(UserInfoTest, ReadsOlderAndPartialArchives) {
  QCborMap coder;
  // The class name has to match for fromArchivedData() to accept the map; the next test shows a
  // different one being refused.
  coder.insert(QLatin1String("$class"), QLatin1String("UserInfo"));
  coder.insert(QLatin1String("loginStat"), qint32(2));
  coder.insert(QLatin1String("userid"), qint32(-7));
  coder.insert(QLatin1String("lastRefreshTokenTime"), qint32(2147483647));
  coder.insert(QLatin1String("user"), QLatin1String("alice"));
  coder.insert(QLatin1String("admin"), QLatin1String("1"));  // wrong kind: reads as 0
  coder.insert(QLatin1String("nickname"), 5);                // wrong kind: reads as absent
  const auto back = UserInfo::fromArchivedData(coder.toCborValue().toCbor());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->loginStat(), 2);
  EXPECT_EQ(back->userId(), -7);
  EXPECT_EQ(back->lastRefreshTokenTime(), 2147483647);
  EXPECT_EQ(back->userName(), std::optional<QString>(QStringLiteral("alice")));
  EXPECT_EQ(back->admin(), 0);
  EXPECT_FALSE(back->nickname().has_value());
  // From here on the keys were never inserted: a missing integer reads as 0 and a missing text as
  // absent, and neither makes the whole archive unreadable.
  EXPECT_EQ(back->sysVerno(), 0);
  EXPECT_FALSE(back->session().has_value());
}

TEST(UserInfoTest, UnreadableArchivesGiveNothing) {
  const QByteArray good = filledRecord().archivedData();
  // The inputs get closer to a real archive step by step: no bytes, bytes of something else, half
  // of a good archive, valid CBOR that isn't a map, and a map of another class. The half archive
  // must give nothing rather than a partly filled record.
  const QByteArray cases[] = {
      QByteArray(),
      QByteArray("not an archive"),
      good.left(good.size() / 2),
      QCborValue(QLatin1String("UserInfo")).toCbor(),
      [] {
        // Built in a lambda because the map needs several statements; it is well formed and
        // differs by its class name.
        QCborMap other;
        other.insert(QLatin1String("$class"), QLatin1String("TelnetInfo"));
        return other.toCborValue().toCbor();
      }(),
  };
  for (const QByteArray &data : cases)
    EXPECT_FALSE(UserInfo::fromArchivedData(data).has_value()) << data.toHex().constData();
}

// Every archive key by its literal name. Records saved by earlier builds are
// read back through these names: renaming one silently drops that field from
// every stored record. 34 object keys (31 texts, 3 numbers) and 13 integers.
struct ArchivedKey {
  const char *key;
  // Used by the reading half of the test, where Text entries get a string and the other two kinds
  // a number.
  enum Kind { Text, Number, Integer } kind;
  // Returns the field as a CBOR value, so it can be compared directly with what the map holds,
  // type included.
  std::function<QCborValue(const UserInfo &)> get;
};

// An absent text turns into an empty string here, which still differs from the undefined value
// that a map returns for a missing key.
#define KEY_TEXT(key, f)                                                                            \
  ArchivedKey {                                                                                     \
    key, ArchivedKey::Text, [](const UserInfo &u) { return QCborValue(u.f().value_or(QString())); } \
  }
// fromVariant() keeps the kind of number the field holds, so 1.5 in create_at is compared as a
// double and 7 in type as an integer.
#define KEY_NUMBER(key, f)                                                                     \
  ArchivedKey {                                                                                \
    key, ArchivedKey::Number, [](const UserInfo &u) { return QCborValue::fromVariant(u.f()); } \
  }
#define KEY_INT(key, f)                                                            \
  ArchivedKey {                                                                    \
    key, ArchivedKey::Integer, [](const UserInfo &u) { return QCborValue(u.f()); } \
  }

const std::vector<ArchivedKey> &archivedKeys() {
  // The keys often differ from the field names, as with userid for userId or marvek_uid for
  // marvekUserID, so they are spelled out and not derived. The order matters only for the numbers
  // handed out in the reading half of the test.
  static const std::vector<ArchivedKey> keys = {
      KEY_TEXT("user", userName),
      KEY_TEXT("marvekUsermm", marvekUserMM),
      KEY_TEXT("marvekUserName", marvekUserName),
      KEY_TEXT("phone", phone),
      KEY_INT("loginMode", loginMode),
      KEY_INT("loginStat", loginStat),
      KEY_INT("userid", userId),
      KEY_TEXT("sid", sid),
      KEY_INT("devicesNum", devicesNum),
      KEY_TEXT("password", passWord),
      KEY_TEXT("session", session),
      KEY_TEXT("baseurl", baseUrl),
      KEY_TEXT("ppturl", PPTUrl),
      KEY_TEXT("devicemac", deviceMac),
      KEY_TEXT("deviceIP", deviceIP),
      KEY_INT("privatePerm", privatePerm),
      KEY_INT("admin", admin),
      KEY_INT("usbPerm", usbPerm),
      KEY_INT("publicPerm", publicPerm),
      KEY_INT("groupPerm", groupPerm),
      KEY_TEXT("model", model),
      KEY_TEXT("sn", sn),
      KEY_TEXT("devicename", deviceName),
      KEY_TEXT("uid", uid),
      KEY_TEXT("marvek_uid", marvekUserID),
      KEY_TEXT("invitor", invitor),
      KEY_TEXT("nickname", nickname),
      KEY_TEXT("nation", nation),
      KEY_NUMBER("login_at", login_at),
      KEY_NUMBER("create_at", create_at),
      KEY_NUMBER("type", type),
      KEY_TEXT("refresh_token", refresh_token),
      KEY_TEXT("access_token", access_token),
      KEY_INT("accessTokenExpiredTime", accessTokenExpiredTime),
      KEY_INT("lastRefreshTokenTime", lastRefreshTokenTime),
      KEY_TEXT("sysVersion", sysVersion),
      KEY_INT("sysVerno", sysVerno),
      KEY_TEXT("avatar", avatar),
      KEY_TEXT("privateKey", privateKey),
      KEY_TEXT("sk", sk),
      KEY_TEXT("didiUsername", didiUsername),
      KEY_TEXT("didiPassword", didiPassword),
      KEY_TEXT("domain", domain),
      KEY_TEXT("vip", vip),
      KEY_TEXT("product", product),
      KEY_TEXT("model_name", model_name),
      KEY_INT("total", total),
  };
  return keys;
}

TEST(UserInfoTest, ArchiveKeysArePinnedByName) {
  // 34 object keys and 13 integers; removing a row to silence a failure is caught here before
  // anything is compared.
  ASSERT_EQ(archivedKeys().size(), 47u);
  // Writing: exactly these keys, each holding its own field.
  QCborMap written;
  // encodeWithCoder() fills the bare map. A $class entry written at this level would be reported
  // below as an unexpected key.
  filledRecord().encodeWithCoder(written);
  const UserInfo filled = filledRecord();
  QStringList unexpected;
  // Starts with each key that was written and strikes out the known ones in the next loop, so
  // whatever remains has no row in the table.
  for (auto it = written.begin(); it != written.end(); ++it) unexpected << it.key().toString();
  for (const ArchivedKey &k : archivedKeys()) {
    unexpected.removeAll(QLatin1String(k.key));
    // A key that wasn't written gives an undefined value and fails here, while an extra key fails
    // after the loop.
    EXPECT_EQ(written.value(QLatin1String(k.key)), k.get(filled)) << k.key;
  }
  EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QLatin1Char(' ')).toStdString();

  // Reading: an archive an earlier build wrote under these names.
  QCborMap older;
  // Number and Integer rows share this counter: loginMode gets 100, loginStat 101 and login_at
  // 109. No two fields hold the same number, so keys that were mixed up can't pass.
  qint64 n = 100;
  for (const ArchivedKey &k : archivedKeys()) {
    if (k.kind == ArchivedKey::Text)
      older.insert(QLatin1String(k.key), QStringLiteral("stored-%1").arg(QLatin1String(k.key)));
    else
      older.insert(QLatin1String(k.key), n++);
  }
  // The map has no $class and is still read, so the check of the class name belongs to
  // fromArchivedData() and not to this call.
  const UserInfo read = UserInfo::initWithCoder(older);
  for (const ArchivedKey &k : archivedKeys())
    EXPECT_EQ(k.get(read), older.value(QLatin1String(k.key))) << k.key;
}

}  // namespace
