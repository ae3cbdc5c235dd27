// The session and settings ports over the session core: what the adapters
// read and write is exactly what the session core holds (the record, the
// stored record, the flags, each setting under its own key and rules), a
// write through the settings store is announced once, and the recording
// fake starts where the real store starts.
#include "common/DRVGlobalInfo.h"
#include "common/DRVUserDefault.h"
#include "common/SessionGeneration.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <functional>

namespace {

// The fixed fields are the same in every record, so tests tell records apart by serial number
// alone. An admin or loginMode of 1 must come back as isAdmin() or isLocalMode() true, and 0 as
// false. The fixed token matters too: the stored-record checks use it to tell a read with secrets
// from one without.
UserInfo record(const QString &sn, qint64 admin, qint64 loginMode) {
  UserInfo user;
  user.setSn(sn);
  user.setUserName(QStringLiteral("alice"));
  user.setDeviceName(QStringLiteral("客厅的存储"));
  user.setModel(QStringLiteral("P7"));
  user.setBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
  user.setAdmin(admin);
  user.setLoginMode(loginMode);
  user.setAccess_token(QStringLiteral("secret-token"));
  return user;
}

// One facts object lives through no record, a first record and a second one, so a copy taken at
// construction would be caught. With no record, the reads checked here give an empty text or
// false, so callers need no check for a record first.
TEST(NetworkSessionFactsTest, ReadsTheCurrentRecordAndNothingBeforeSignIn) {
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;
  EXPECT_FALSE(facts.user());
  EXPECT_EQ(facts.deviceName(), QString());
  EXPECT_FALSE(facts.isAdmin());
  EXPECT_FALSE(facts.isLocalMode());

  DRVGlobalInfo::setGlobalUserInfo(record(QStringLiteral("SN1"), 1, 1));
  // Asserted, not expected, so that a missing record stops the test here instead of failing again
  // on each field below.
  ASSERT_TRUE(facts.user());
  EXPECT_EQ(facts.serial(), QStringLiteral("SN1"));
  EXPECT_EQ(facts.userName(), QStringLiteral("alice"));
  EXPECT_EQ(facts.deviceName(), QStringLiteral("客厅的存储"));
  EXPECT_EQ(facts.model(), QStringLiteral("P7"));
  EXPECT_EQ(facts.baseUrl(), QStringLiteral("http://127.0.0.1:8080"));
  EXPECT_TRUE(facts.isAdmin());
  EXPECT_TRUE(facts.isLocalMode());
  // Compared with the core's own answer because record() sets no center address to expect.
  EXPECT_EQ(facts.centerAddress(), DRVGlobalInfo::getCenterIP());
  EXPECT_FALSE(facts.hasFeature(9999)) << "an unknown feature code is never announced";

  // The second record turns admin and loginMode from 1 to 0, so a flag remembered from the first
  // would still read true.
  DRVGlobalInfo::setGlobalUserInfo(record(QStringLiteral("SN2"), 0, 0));
  EXPECT_EQ(facts.serial(), QStringLiteral("SN2")) << "every read asks again";
  EXPECT_FALSE(facts.isAdmin());
  EXPECT_FALSE(facts.isLocalMode());
}

// The three writes differ in where they land: setUser() changes the current record, storeUser()
// the stored one, saveUser() both. Each step uses a serial of its own, so a write that also
// reached the other place would show there.
TEST(NetworkSessionFactsTest, WritesReachTheSessionCoreAndOnlyWhereEachSays) {
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;

  // One number serves all the writes below because no session ends in this test.
  const quint64 session = facts.sessionGeneration();
  EXPECT_TRUE(facts.setUser(record(QStringLiteral("CURRENT"), 1, 0), session));
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->sn(), QStringLiteral("CURRENT"));
  EXPECT_NE(DRVUserDefault::getLastUserInfo(false)->sn(), QStringLiteral("CURRENT")) << "not stored";

  EXPECT_TRUE(facts.storeUser(record(QStringLiteral("STORED"), 1, 0), session));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo(false)->sn(), QStringLiteral("STORED"));
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->sn(), QStringLiteral("CURRENT")) << "not made current";

  EXPECT_TRUE(facts.saveUser(record(QStringLiteral("BOTH"), 1, 0), session));
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->sn(), QStringLiteral("BOTH"));
  // Guards the dereferences that follow, as storedUser() may hold nothing.
  ASSERT_TRUE(facts.storedUser());
  EXPECT_EQ(facts.storedUser()->sn(), QStringLiteral("BOTH"));
  EXPECT_EQ(facts.storedUser()->access_token(), QStringLiteral("secret-token"))
      << "secrets from the keychain";
  // With false the same record comes back without its token, so code that needs the token has to
  // use the default read.
  EXPECT_NE(facts.storedUser(false)->access_token(), QStringLiteral("secret-token"));

  const QVariantMap groups{
      {QStringLiteral("group/1"), QVariantMap{{QStringLiteral("name"), QStringLiteral("家")}}}};
  // The map is nested, so equality also covers the inner name. It is compared once through the
  // core and once through the port, which checks the write and the read apart from each other.
  EXPECT_TRUE(facts.setGroupDictionary(groups, session));
  EXPECT_EQ(DRVGlobalInfo::getGlobalGroupDictory(), groups);
  EXPECT_EQ(facts.groupDictionary(), groups);

  // Pairs a setter of the port with the getter of the core, so the port is not checked against its
  // own reading. The name labels a failure.
  struct Flag {
    const char *name;
    std::function<void(bool)> set;
    std::function<bool()> read;
  };
  // The names on the two sides differ: setOnDeviceList() lands in getIsNotBindVC(), and
  // setSignedIn() in getIsLogin(). Swapping two rows' getters would hide a write to the wrong
  // flag.
  const std::vector<Flag> flags{
      {"signed in", [&](bool on) { facts.setSignedIn(on); }, [] { return DRVGlobalInfo::getIsLogin(); }},
      {"in device", [&](bool on) { facts.setInDevice(on); }, [] { return DRVGlobalInfo::getIsEnterDev(); }},
      {"device list", [&](bool on) { facts.setOnDeviceList(on); },
       [] { return DRVGlobalInfo::getIsNotBindVC(); }},
  };
  for (const Flag &flag : flags) {
    // Both values are needed: a setter that ignored its argument would pass one of them and fail
    // the other.
    for (bool on : {true, false}) {
      flag.set(on);
      EXPECT_EQ(flag.read(), on) << flag.name;
    }
  }
  // The loop left this flag false, so a true read through the port can come from this write alone.
  facts.setInDevice(true);
  EXPECT_TRUE(facts.isInDevice());
}

// Every write carries the session it belongs to: once that session ended,
// none writes, and a later step wrapped by inSession does not run.
TEST(NetworkSessionFactsTest, NoWriteOfAnEndedSession) {
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;
  const quint64 session = facts.sessionGeneration();
  // Puts MINE in both the current and the stored record, so that a late write to either place
  // would be visible at the end.
  ASSERT_TRUE(facts.saveUser(record(QStringLiteral("MINE"), 1, 0), session));
  int steps = 0;
  // Wrapped while the session still runs and called after it ended, so the generation has to be
  // compared when the step is called, not when it is wrapped.
  const std::function<void()> later = facts.inSession(session, [&] { ++steps; });
  // From here the number in session is out of date, and the calls below pass it on purpose. They
  // report the refusal through their return value, which a caller can check.
  SessionGeneration::end();
  EXPECT_FALSE(facts.setUser(record(QStringLiteral("LATE"), 1, 0), session));
  EXPECT_FALSE(facts.saveUser(record(QStringLiteral("LATE"), 1, 0), session));
  EXPECT_FALSE(facts.storeUser(record(QStringLiteral("LATE"), 1, 0), session));
  later();
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->sn(), QStringLiteral("MINE"));
  EXPECT_EQ(DRVUserDefault::getLastUserInfo(false)->sn(), QStringLiteral("MINE"));
  // The same kind of write passes with a fresh number, so the refusals above came from the old
  // number and not from a store that stopped accepting writes.
  EXPECT_TRUE(facts.setUser(record(QStringLiteral("NEXT"), 1, 0), facts.sessionGeneration()));
}

// Each setting: a value other than its default, and how the session core
// reads it back.
struct SettingCase {
  // The id names the setting in failures and in the announced signal.
  Setting id;
  // The type held here matters as much as the value: setThrough() picks the key type from it, so 2
  // goes through an int key and qint64(5) through a 64-bit one.
  QVariant value;
  // A function rather than a value, because it is read at different moments: after a write in one
  // test, and before any write in another to learn the starting value.
  std::function<QVariant()> core;
};

// A value equal to the setting's default would let a write that does nothing pass, so a new row
// needs one that differs. There is one row per Setting, 22 in all, and the test compares that
// count with WpsTip + 1. That holds while the enum counts from 0 without gaps and WpsTip stays its
// last entry.
std::vector<SettingCase> settingCases() {
  using S = DRVUserDefault;
  return {
      {Setting::SortOrder, QStringLiteral("size_desc"), [] { return QVariant(S::getLastSortParam()); }},
      {Setting::DisplayType, 2, [] { return QVariant(DRVGlobalInfo::getDisplayType()); }},
      {Setting::AutoLogin, true, [] { return QVariant(S::getIsAutoLogin()); }},
      {Setting::AutoLoginSetting, false, [] { return QVariant(S::getIsAutoLoginForSetting()); }},
      {Setting::RememberPassword, true, [] { return QVariant(S::getIsRememberPassword()); }},
      {Setting::ShowHiddenFiles, true, [] { return QVariant(S::getIsShowHiddenFile()); }},
      {Setting::DownloadFolder, QStringLiteral("/data/down"),
       [] { return QVariant(S::getDownloadPathSetting()); }},
      {Setting::UploadOverride, false, [] { return QVariant(S::getIsUploadOverrideForSetting()); }},
      {Setting::PrintLog, false, [] { return QVariant(S::getIsPrintLogForSetting()); }},
      {Setting::DownloadConcurrency, qint64(5),
       [] { return QVariant(S::getDownloadCurrencyCountForSetting()); }},
      {Setting::UploadConcurrency, qint64(1), [] { return QVariant(S::getUploadCurrencyCountForSetting()); }},
      {Setting::TransferOnMobile, false,
       [] { return QVariant(S::getIsUploadDownloadOnMobileNetworkEnable()); }},
      {Setting::AllowCollectingData, true, [] { return QVariant(S::getIsAllowCollectingUserData()); }},
      {Setting::FirstTimeOpen, false, [] { return QVariant(S::getIsFirstTimeOpenApp()); }},
      {Setting::GestureLock, true, [] { return QVariant(S::getIsGestureLock()); }},
      {Setting::GestureLockCode, QStringLiteral("1478"), [] { return QVariant(S::getGestureLockCode()); }},
      {Setting::FingerPrintLock, true, [] { return QVariant(S::getIsFingerPrintLock()); }},
      {Setting::BackUpOnlyOnWifi, true, [] { return QVariant(S::getIsBackUpOnlyWifi()); }},
      {Setting::PhotoBackUp, true, [] { return QVariant(S::getIsPhotoBackUp()); }},
      {Setting::VideoBackUp, true, [] { return QVariant(S::getIsVideoBackUp()); }},
      {Setting::LastUpgradeTime, qint64(1700000000), [] { return QVariant(S::getLastUpgradeSysTime()); }},
      {Setting::WpsTip, false, [] { return QVariant(S::getWpsTipSetting()); }},
  };
}

// Writes through the typed key of the case's value type.
void setThrough(ISettingsStore &store, const SettingCase &c) {
  // What is not a bool, int or qint64 falls through to the string key and is converted by
  // toString(). A row with another value type therefore needs a case of its own.
  switch (c.value.typeId()) {
    case QMetaType::Bool:
      return store.set(SettingKey<bool>{c.id}, c.value.toBool());
    case QMetaType::Int:
      return store.set(SettingKey<int>{c.id}, c.value.toInt());
    case QMetaType::LongLong:
      return store.set(SettingKey<qint64>{c.id}, c.value.toLongLong());
    default:
      return store.set(SettingKey<QString>{c.id}, c.value.toString());
  }
}

TEST(StoredSettingsTest, EverySettingIsWrittenThroughItsOwnKeyAndAnnouncedOnce) {
  testkit::SessionSandbox sandbox;
  // The device settings are kept per device: a current record is needed.
  DRVGlobalInfo::setGlobalUserInfo(record(QStringLiteral("SN1"), 1, 0));
  StoredSettings store;
  QSignalSpy changed(&store, &ISettingsStore::changed);
  const std::vector<SettingCase> cases = settingCases();
  for (const SettingCase &c : cases) {
    // Emptied before each write, so a count of 1 speaks for this write alone and at(0) is its
    // signal.
    changed.clear();
    setThrough(store, c);
    EXPECT_EQ(c.core(), c.value) << static_cast<int>(c.id);
    ASSERT_EQ(changed.size(), 1) << static_cast<int>(c.id);
    EXPECT_EQ(changed.at(0).at(0).value<Setting>(), c.id);
  }
  // Every setting is in the table once.
  EXPECT_EQ(cases.size(), static_cast<size_t>(Setting::WpsTip) + 1);
  // Read after all the writes, so the first row's size_desc must have survived the 21 that
  // followed. These reads also go through the store's own get(), which the loop does not use.
  EXPECT_EQ(store.get(Settings::kSortOrder), QStringLiteral("size_desc"));
  EXPECT_EQ(store.get(Settings::kDownloadConcurrency), 5);

  // The store's own rules stay: a gesture lock switched off clears its code.
  store.set(Settings::kGestureLock, false);
  // The loop had stored 1478, so the empty text shows that it was removed by the lock's write,
  // with no write to the code itself.
  EXPECT_EQ(store.get(Settings::kGestureLockCode), QString());
}

TEST(StoredSettingsTest, DeploymentValuesFallBackUntilSet) {
  testkit::SessionSandbox sandbox;
  StoredSettings store;
  const QString key = QStringLiteral("helpPageURL");
  // Nothing is stored under the key in a new sandbox, so the caller's fallback comes back. After
  // the value is written straight into the user defaults, the same call with the same fallback
  // returns the stored text.
  EXPECT_EQ(store.deploymentText(key, QStringLiteral("https://help.example")),
            QStringLiteral("https://help.example"));
  DRVUserDefault::setValue(key, QStringLiteral("https://help.example/local"));
  EXPECT_EQ(store.deploymentText(key, QStringLiteral("https://help.example")),
            QStringLiteral("https://help.example/local"));
}

TEST(FakeSettingsStoreTest, StartsWhereTheRealStoreStartsAndRecordsEveryWrite) {
  testkit::SessionSandbox sandbox;
  StoredSettings real;
  sessionfakes::FakeSettingsStore fake;
  // The real store is not written to in this test, so core() yields the starting values here, and
  // the value column of the table goes unused.
  for (const SettingCase &c : settingCases()) {
    // The real download folder is a folder of this machine.
    if (c.id == Setting::DownloadFolder) continue;
    // A setting the fake lacks gives an invalid QVariant, which does not equal the typed value
    // from core(), so a forgotten entry fails here.
    EXPECT_EQ(fake.values.value(c.id), c.core()) << static_cast<int>(c.id);
  }
  QSignalSpy changed(&fake, &ISettingsStore::changed);
  fake.set(Settings::kSortOrder, QStringLiteral("time_desc"));
  fake.set(Settings::kDisplayType, 1);
  // Asserted because the at() calls below need both entries. The writes are kept in order as pairs
  // of setting and value.
  ASSERT_EQ(fake.writes.size(), 2);
  EXPECT_EQ(fake.writes.at(0).first, Setting::SortOrder);
  EXPECT_EQ(fake.writes.at(1).second, QVariant(1));
  // Two writes, two signals: the fake announces like the real store, so models tested against it
  // receive the same notifications.
  EXPECT_EQ(changed.size(), 2);
  EXPECT_EQ(fake.get(Settings::kSortOrder), QStringLiteral("time_desc"));
}

}  // namespace
