/*
 * Checks the persistent settings from three sides: what a getter answers, what the settings file
 * holds, and which secrets go to the keychain instead. Each test opens a SessionSandbox first,
 * which supplies the settings file and the secret store to inspect. The saved user record is split
 * on writing, secrets to the keychain and the rest to the file, and joined again on reading;
 * signedInRecord feeds those tests with marked secrets. Settings kept per device are keyed by the
 * serial of the current record, so enterDevice has to run before they are set or read.
 */
#include "common/DRVUserDefault.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/MainKeychain/MainKeychain.h"
#include "fakes/FolderSyncLog.h"
#include "fakes/LogCapture.h"
#include "fakes/SessionSandbox.h"
#include "fakes/UmaskGuard.h"

#include <gtest/gtest.h>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <sys/stat.h>
#include <functional>

namespace {

// One key read with nothing stored. writesDefault says whether that first read must also leave the
// default in the store or only answer it.
struct DefaultCase {
  const char *key;
  std::function<QVariant()> get;
  QVariant expected;
  bool writesDefault;
};

std::vector<DefaultCase> defaultCases() {
  using D = DRVUserDefault;
  // Whether a default is written differs from key to key and is part of the contract.
  // isAllowBaiDuNas, for one, answers false without storing anything, since its key holds a list
  // of serials and not a flag.
  return {
      {"isShowHiddenFile", [] { return QVariant(D::getIsShowHiddenFile()); }, false, true},
      {"isFirstTimeOpenApp", [] { return QVariant(D::getIsFirstTimeOpenApp()); }, true, false},
      {"isAllowCollectingUserData", [] { return QVariant(D::getIsAllowCollectingUserData()); }, false, true},
      {"isautoLogin_setting", [] { return QVariant(D::getIsAutoLoginForSetting()); }, true, true},
      {"isUploadOverride_setting", [] { return QVariant(D::getIsUploadOverrideForSetting()); }, true, true},
      {"isPrintLog_setting", [] { return QVariant(D::getIsPrintLogForSetting()); }, true, true},
      {"download_currency_count_setting", [] { return QVariant(D::getDownloadCurrencyCountForSetting()); },
       qint64(3), true},
      {"upload_currency_count_setting", [] { return QVariant(D::getUploadCurrencyCountForSetting()); },
       qint64(3), true},
      {"isautoLogin", [] { return QVariant(D::getIsAutoLogin()); }, false, false},
      {"isRememberPassword", [] { return QVariant(D::getIsRememberPassword()); }, false, false},
      {"isbackUpOnWifi", [] { return QVariant(D::getIsBackUpOnlyWifi()); }, false, true},
      {"isGestureLock", [] { return QVariant(D::getIsGestureLock()); }, false, true},
      {"GestureLockCode", [] { return QVariant(D::getGestureLockCode()); }, QString(""), false},
      {"isFingerPrint", [] { return QVariant(D::getIsFingerPrintLock()); }, false, true},
      {"isUploadDownloadOnWifi", [] { return QVariant(D::getIsUploadDownloadOnMobileNetworkEnable()); }, true,
       true},
      {"upgradeSysTime", [] { return QVariant(D::getLastUpgradeSysTime()); }, qint64(0), false},
      {"filesort", [] { return QVariant(D::getLastSortParam()); }, QStringLiteral("name_asc"), false},
      {"USERDEFAULT_WPS_ONLINE_TIP", [] { return QVariant(D::getWpsTipSetting()); }, true, true},
      {"isTEST_MODEL_GLOBAL", [] { return QVariant(D::getIsGlobalTestModel()); }, false, false},
      {"isAllowBaiDuNas", [] { return QVariant(D::getBaiduNas()); }, false, false},
  };
}

// Reads a key the way a later start of the client would: from the file.
QVariant fromFile(const testkit::SessionSandbox &box, const QString &key) {
  // Opens the settings by path instead of asking DRVUserDefault. A key that is not there gives an
  // invalid QVariant, which the setter test takes as the sign that nothing was written.
  QSettings file(box.settingsFile(), QSettings::IniFormat);
  return file.value(key);
}

TEST(DRVUserDefaultTest, DefaultsAreAnsweredAndWrittenAsEachKeyRequires) {
  for (const DefaultCase &c : defaultCases()) {
    SCOPED_TRACE(c.key);
    // A new store for each key, so a default written by one getter cannot answer for another.
    testkit::SessionSandbox box;
    // The getter has to run before contains(), because it is the read that writes the default.
    // Answers are compared as text, so the integer type inside the QVariant does not matter.
    const QVariant answer = c.get();
    EXPECT_EQ(answer.toString(), c.expected.toString());
    EXPECT_EQ(DRVUserDefault::contains(QLatin1String(c.key)), c.writesDefault);
    if (c.writesDefault) {
      EXPECT_EQ(fromFile(box, QLatin1String(c.key)).toString(), c.expected.toString());
    }
  }
}

TEST(DRVUserDefaultTest, DownloadPathSettingDefaultsToTheDownloadFolderAndIsWritten) {
  testkit::SessionSandbox box;
  // The default depends on the home folder, so it is worked out at the first read; what is written
  // must equal what was answered.
  const QString path = DRVUserDefault::getDownloadPathSetting();
  EXPECT_EQ(path, box.home() + QStringLiteral("/Documents/Marvek家庭存储/download"));
  EXPECT_EQ(fromFile(box, QStringLiteral("downloadPathSetting")).toString(), path);
}

// expected is what the getter answers after the set, which need not be the value that was set.
struct SetterCase {
  const char *key;
  std::function<void()> set;
  std::function<QVariant()> get;
  QVariant expected;
};

TEST(DRVUserDefaultTest, SettersWriteThroughAtOnce) {
  using D = DRVUserDefault;
  // Some values are chosen for what could go wrong on the way. 4102444800 does not fit a signed
  // 32-bit integer, and the percent signs in the path must come back undecoded. The test-model
  // flag is stored as true yet still reads as false.
  const std::vector<SetterCase> cases = {
      {"isShowHiddenFile", [] { D::setIsShowHiddenFile(true); },
       [] { return QVariant(D::getIsShowHiddenFile()); }, true},
      {"isPrintLog_setting", [] { D::setIsPrintLogForSetting(false); },
       [] { return QVariant(D::getIsPrintLogForSetting()); }, false},
      {"download_currency_count_setting", [] { D::setDownloadCurrencyCountForSetting(5); },
       [] { return QVariant(D::getDownloadCurrencyCountForSetting()); }, qint64(5)},
      {"isautoLogin", [] { D::setIsAutoLogin(true); }, [] { return QVariant(D::getIsAutoLogin()); }, true},
      {"upgradeSysTime", [] { D::setLastUpgradeSysTime(4102444800); },
       [] { return QVariant(D::getLastUpgradeSysTime()); }, qint64(4102444800)},
      {"filesort", [] { D::setLastSortParam(QStringLiteral("size_desc")); },
       [] { return QVariant(D::getLastSortParam()); }, QStringLiteral("size_desc")},
      {"downloadPathSetting", [] { D::setDownloadPathSetting(QStringLiteral("/data/%E4%B8%8B")); },
       [] { return QVariant(D::getDownloadPathSetting()); }, QStringLiteral("/data/%E4%B8%8B")},
      {"isTEST_MODEL_GLOBAL", [] { D::setIsGlobalTestModel(true); },
       [] { return QVariant(D::getIsGlobalTestModel()); }, false},
  };
  for (const SetterCase &c : cases) {
    SCOPED_TRACE(c.key);
    testkit::SessionSandbox box;
    // Starts recording before the setter runs, so the rename and folder sync made by that one call
    // are in the log.
    testkit::FolderSyncLog folders;
    c.set();
    EXPECT_TRUE(fromFile(box, QLatin1String(c.key)).isValid()) << "not on disk";
    // Its name too: the file renamed into place, its folder synced after.
    const QString folder = QFileInfo(box.settingsFile()).absolutePath();
    EXPECT_TRUE(folders.unsynced(folder).isEmpty()) << folders.unsynced(folder).join(u' ').toStdString();
    // An empty list of unsynced names would also fit a write that the log never saw, so at least
    // one sync of the folder is required too.
    EXPECT_GE(folders.syncs(folder), 1);
    EXPECT_EQ(c.get().toString(), c.expected.toString());
  }
}

TEST(DRVUserDefaultTest, AStoredTransferCountOutsideOneToFiveReadsAsThree) {
  testkit::SessionSandbox box;
  struct Case {
    QVariant stored;
    qint64 read;
  };
  // The bounds 1 and 5 are themselves accepted; 0, 6, -1 and text that is no number fall back to
  // 3, the same value as the default for a missing key. They are not clamped: 6 gives 3 and not 5.
  for (const Case &c : {Case{qint64(1), 1}, Case{qint64(5), 5}, Case{qint64(0), 3}, Case{qint64(6), 3},
                        Case{qint64(-1), 3}, Case{QStringLiteral("many"), 3}, Case{qint64(4), 4}}) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    // Writes the raw key, past the typed setters, as a damaged or hand-edited file would present
    // it.
    DRVUserDefault::setValue(QStringLiteral("upload_currency_count_setting"), c.stored);
    DRVUserDefault::setValue(QStringLiteral("download_currency_count_setting"), c.stored);
    EXPECT_EQ(DRVUserDefault::getUploadCurrencyCountForSetting(), c.read);
    EXPECT_EQ(DRVUserDefault::getDownloadCurrencyCountForSetting(), c.read);
  }
}

TEST(DRVUserDefaultTest, TurningGestureLockOffClearsItsCode) {
  testkit::SessionSandbox box;
  DRVUserDefault::setGestureLockCode(QStringLiteral("1234"));
  DRVUserDefault::setIsGestureLock(false);
  EXPECT_EQ(DRVUserDefault::getGestureLockCode(), QString(""));
  // The code is overwritten with an empty string and its key stays; it is not removed.
  EXPECT_TRUE(DRVUserDefault::contains(QStringLiteral("GestureLockCode")));
}

// A record with seven secrets, each ending in its own number, so a leak found in the file points
// at its field. The device serial, names and times are the part that may be stored openly. The
// large time and the negative permission check that numbers survive the archive.
UserInfo signedInRecord() {
  UserInfo info;
  info.setUserName(QStringLiteral("alice"));
  info.setNickname(QStringLiteral("Alice"));
  info.setSn(QStringLiteral("SN0001"));
  info.setBaseUrl(QStringLiteral("http://127.0.0.1:8080"));
  info.setSession(QStringLiteral("sess-SECRET-1"));
  info.setAccess_token(QStringLiteral("at-SECRET-2"));
  info.setRefresh_token(QStringLiteral("rt-SECRET-3"));
  info.setMarvekUserMM(QStringLiteral("pw-SECRET-4"));
  info.setDidiPassword(QStringLiteral("dp-SECRET-5"));
  info.setSk(QStringLiteral("sk-SECRET-6"));
  info.setPrivateKey(QStringLiteral("pk-SECRET-7"));
  // Set but empty, which differs from unset: it must come back as an empty string, and it takes no
  // place in the keychain.
  info.setPassWord(QString(""));
  info.setLoginStat(2);
  info.setLastRefreshTokenTime(4102444800);
  info.setPrivatePerm(-1);
  return info;
}

TEST(DRVUserDefaultTest, MissingRecordGivesEmptyRecordWithFullPermissions) {
  testkit::SessionSandbox box;
  // With nothing stored the answer is a usable record and not null, with the four permissions at
  // 1. Compare the unreadable record further down, which gives null.
  const auto info = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->privatePerm(), 1);
  EXPECT_EQ(info->usbPerm(), 1);
  EXPECT_EQ(info->publicPerm(), 1);
  EXPECT_EQ(info->groupPerm(), 1);
  EXPECT_FALSE(info->session().has_value());
  // Reading must not save the made-up record, or a later start would find it as if someone had
  // signed in.
  EXPECT_FALSE(DRVUserDefault::contains(QStringLiteral("userInfo")));
}

TEST(DRVUserDefaultTest, SavedRecordComesBackWithItsSecretsKeptOutOfTheFile) {
  testkit::SessionSandbox box;
  const UserInfo saved = signedInRecord();
  DRVUserDefault::setLastUserInfo(saved);

  QFile file(box.settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  // Guards the checks that follow: the absence of the secrets means something only if the record
  // was written and its text can be found in the raw bytes.
  EXPECT_TRUE(bytes.contains("SN0001")) << "the rest of the record is in the file";
  for (const char *secret :
       {"SECRET-1", "SECRET-2", "SECRET-3", "SECRET-4", "SECRET-5", "SECRET-6", "SECRET-7"})
    EXPECT_FALSE(bytes.contains(secret)) << secret << " stored in the clear";
  // One item for each non-empty secret; the empty passWord adds none.
  EXPECT_EQ(box.secrets().items().size(), 7);

  const auto back = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(back);
  // Comparing whole archives covers every archived field at once, including the secrets fetched
  // back from the keychain.
  EXPECT_EQ(back->archivedData(), saved.archivedData());
  EXPECT_EQ(back->passWord(), std::optional<QString>(QString("")));
}

TEST(DRVUserDefaultTest, LogoutErasesTheSecretsAndKeepsTheRest) {
  testkit::SessionSandbox box;
  DRVUserDefault::setLastUserInfo(signedInRecord());
  DRVUserDefault::clearLastUserSecrets();
  // The keychain has to be empty, not just the record unset: an item left behind would be joined
  // to the record at the next read.
  EXPECT_TRUE(box.secrets().items().isEmpty());
  const auto back = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->session().has_value());
  EXPECT_FALSE(back->access_token().has_value());
  EXPECT_FALSE(back->sk().has_value());
  EXPECT_FALSE(back->privateKey().has_value());
  EXPECT_EQ(back->nickname(), std::optional<QString>(QStringLiteral("Alice")));
}

// A record that an earlier build archived with its secrets in the clear.
TEST(DRVUserDefaultTest, SecretsLeftInTheFileMoveToTheKeychainOnReading) {
  testkit::SessionSandbox box;
  const UserInfo saved = signedInRecord();
  // Stores the full archive straight under the key, because setLastUserInfo would take the secrets
  // out first.
  DRVUserDefault::setValue(QStringLiteral("userInfo"), saved.archivedData());

  // This read does the move: it answers the complete record, rewrites the file without the secrets
  // and creates the seven keychain items.
  const auto back = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->archivedData(), saved.archivedData());
  QFile file(box.settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("SECRET"));
  EXPECT_EQ(box.secrets().items().size(), 7);
  // Items are named after the settings key and the field, as in userInfo.sk. Renaming either would
  // cut saved records off from their secrets.
  EXPECT_EQ(box.secrets().items().value(QStringLiteral("userInfo.sk")), QByteArray("sk-SECRET-6"));
  // The file no longer holds the secrets, so this second read can be complete only by taking them
  // from the keychain.
  const auto again = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->archivedData(), saved.archivedData());
}

// The settings file is the owner's alone, whether this build makes it or an
// earlier one left it readable by others.
TEST(DRVUserDefaultTest, SettingsFileIsOwnerOnly) {
  // Under this mask a plainly created file gets 0666 without 022, which is 0644, so a mode of 0600
  // cannot come from the mask.
  const testkit::UmaskGuard mask(022);
  for (const bool existedWider : {false, true}) {
    testkit::SessionSandbox box;
    if (existedWider) {
      QDir().mkpath(QFileInfo(box.settingsFile()).absolutePath());
      QFile wide(box.settingsFile());
      ASSERT_TRUE(wide.open(QIODevice::WriteOnly));
      wide.write("[General]\nfilesort=name_desc\n");
      wide.close();
      ASSERT_EQ(::chmod(QFile::encodeName(box.settingsFile()).constData(), 0644), 0);
      DRVUserDefault::setStoreFile(box.settingsFile());  // as at the next start
    }
    DRVUserDefault::setLastUserInfo(signedInRecord());
    DRVUserDefault::setIsAutoLogin(true);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(box.settingsFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << (existedWider ? "existed 0644" : "new file");
    // Narrowing the mode must keep the contents: the sort order written before the store was
    // opened is still there.
    if (existedWider) {
      EXPECT_EQ(DRVUserDefault::getLastSortParam(), QStringLiteral("name_desc"));
    }
  }
}

TEST(DRVUserDefaultTest, ASecretClearedLaterDoesNotComeBack) {
  testkit::SessionSandbox box;
  UserInfo info = signedInRecord();
  DRVUserDefault::setLastUserInfo(info);
  // The two ways of having no secret are tried together: an empty string and no value. Both must
  // replace what the first save put in the keychain, and they must stay distinct when read back.
  info.setSession(QString(""));
  info.setAccess_token(std::nullopt);
  DRVUserDefault::setLastUserInfo(info);
  const auto back = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->session(), std::optional<QString>(QString("")));
  EXPECT_FALSE(back->access_token().has_value());
}

TEST(DRVUserDefaultTest, RefusingKeychainDropsSecretsRatherThanStoringThem) {
  testkit::SessionSandbox box;
  // Every write to the secret store is now refused. The session is then lost and the user has to
  // sign in again, which is the accepted cost of not falling back on the file; the serial and the
  // rest are still saved.
  box.secrets().setFailing(true);
  DRVUserDefault::setLastUserInfo(signedInRecord());
  QFile file(box.settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("SECRET"));
  box.secrets();  // the refused writes have run
  const auto back = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->session().has_value());
  EXPECT_EQ(back->sn(), std::optional<QString>(QStringLiteral("SN0001")));
}

TEST(DRVUserDefaultTest, UnreadableRecordGivesNothing) {
  // One value has the right type with contents that do not parse, the other has the wrong type.
  // Both give null, so callers must check the pointer before using it.
  for (const QVariant &stored : {QVariant(QByteArray("garbage")), QVariant(QStringLiteral("text"))}) {
    testkit::SessionSandbox box;
    DRVUserDefault::setValue(QStringLiteral("userInfo"), stored);
    EXPECT_FALSE(DRVUserDefault::getLastUserInfo());
  }
}

TEST(DRVUserDefaultTest, TelnetInfoRoundTrip) {
  testkit::SessionSandbox box;
  EXPECT_FALSE(DRVUserDefault::getTelnetInfo().has_value());
  TelnetInfo info;
  info.telnetIp = QStringLiteral("127.0.0.1");
  DRVUserDefault::setTelentInfo(info);
  const auto back = DRVUserDefault::getTelnetInfo();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->telnetIp, info.telnetIp);
  // A field that was not set comes back unset, not as an empty string.
  EXPECT_FALSE(back->telnetPort.has_value());
}

// Replaces the whole current record by one that carries only a serial, the part that per-device
// settings are keyed by.
void enterDevice(const char *serial) {
  UserInfo info;
  info.setSn(QLatin1String(serial));
  DRVGlobalInfo::setGlobalUserInfo(info);
}

TEST(DRVUserDefaultTest, BackupFlagsArePerDevice) {
  testkit::SessionSandbox box;
  EXPECT_FALSE(DRVUserDefault::getIsPhotoBackUp());
  DRVUserDefault::setIsPhotoBackUp(true);  // no session: nothing to key it by
  EXPECT_FALSE(DRVUserDefault::contains(QStringLiteral("isPhotoBackUp")));

  enterDevice("SN-A");
  EXPECT_FALSE(DRVUserDefault::getIsPhotoBackUp());
  DRVUserDefault::setIsPhotoBackUp(true);
  DRVUserDefault::setIsVideoBackUp(true);
  EXPECT_TRUE(DRVUserDefault::getIsPhotoBackUp());
  // The other device starts from false, and the false written for it next must leave the entry of
  // SN-A alone. Returning to SN-A finds both flags as they were.
  enterDevice("SN-B");
  EXPECT_FALSE(DRVUserDefault::getIsPhotoBackUp());
  DRVUserDefault::setIsPhotoBackUp(false);
  enterDevice("SN-A");
  EXPECT_TRUE(DRVUserDefault::getIsPhotoBackUp());
  EXPECT_TRUE(DRVUserDefault::getIsVideoBackUp());
}

TEST(DRVUserDefaultTest, BackupFlagReadsTheOlderPlainForm) {
  struct Case {
    QVariant stored;
    bool expected;
  };
  // Only a stored bool counts in the plain form. 42 reads as false although QVariant::toBool would
  // call it true, so the type is examined and not just converted. The byte array is given its
  // length because the zero byte would otherwise end it.
  const Case cases[] = {{true, true}, {false, false}, {QByteArray("\xff\x00", 2), false}, {42, false}};
  for (const Case &c : cases) {
    testkit::SessionSandbox box;
    enterDevice("SN-A");
    DRVUserDefault::setValue(QStringLiteral("isPhotoBackUp"), c.stored);
    EXPECT_EQ(DRVUserDefault::getIsPhotoBackUp(), c.expected) << c.stored.toString().toStdString();
    DRVUserDefault::setIsPhotoBackUp(true);  // replaces the older form by a dictionary
    // For the row that stored true, this shows the plain value is gone: it carried no serial,
    // whereas the entry just written belongs to SN-A alone.
    enterDevice("SN-B");
    EXPECT_FALSE(DRVUserDefault::getIsPhotoBackUp());
  }
}

TEST(DRVUserDefaultTest, BaiduListAnswersForTheCurrentDeviceAndIsLeftAlone) {
  testkit::SessionSandbox box;
  enterDevice("SN-A");
  EXPECT_FALSE(DRVUserDefault::getBaiduNas());
  // Called twice on purpose: the serial is appended each time without a check for duplicates, so
  // the stored list holds SN-A twice and the getter still answers true.
  DRVUserDefault::setFirstBaiduNas();
  DRVUserDefault::setFirstBaiduNas();
  EXPECT_TRUE(DRVUserDefault::getBaiduNas());
  EXPECT_EQ(fromFile(box, QStringLiteral("isAllowBaiDuNas")).toStringList(),
            QStringList({QStringLiteral("SN-A"), QStringLiteral("SN-A")}));
  enterDevice("SN-B");
  EXPECT_FALSE(DRVUserDefault::getBaiduNas());
  // Asking for a device that is not in the list must neither add it nor tidy the list.
  EXPECT_EQ(fromFile(box, QStringLiteral("isAllowBaiDuNas")).toStringList().size(), 2);
}

TEST(DRVUserDefaultTest, PerInstallationAndDeviceKeys) {
  testkit::SessionSandbox box;
  enterDevice("SN-A");
  // The keys begin with the installation's id, followed by the serial and a suffix, as in
  // id_SN-A_IMAGE. An empty id would still build a key that looks valid, so it is ruled out first.
  const QString id = MainKeychain::getDeviceIDInKeychain().value_or(QString());
  ASSERT_FALSE(id.isEmpty());
  EXPECT_FALSE(DRVUserDefault::getIsDisableCheckRenameWhenAutoBackupImage());
  DRVUserDefault::setIsDisableCheckRenameWhenAutoBackupImage(true);
  EXPECT_TRUE(DRVUserDefault::value(id + QStringLiteral("_SN-A_IMAGE")).toBool());
  // This getter answers true by default and writes the default as the number 1 under its own key,
  // which the next line reads directly.
  EXPECT_TRUE(DRVUserDefault::getIsAllowBackUpInBackground());
  EXPECT_EQ(DRVUserDefault::value(id + QStringLiteral("_SN-A_ALLOW_BACKUP_IN_BACKGROUND")).toInt(), 1);
  enterDevice("SN-B");
  EXPECT_FALSE(DRVUserDefault::getIsDisableCheckRenameWhenAutoBackupImage());
  EXPECT_FALSE(DRVUserDefault::getIsDisableCheckRenameWhenAutoBackupVideo());
}

TEST(DRVUserDefaultTest, LogSwitchFollowsTheSetting) {
  testkit::SessionSandbox box;
  testkit::LogCapture log;
  DRVUserDefault::installLogSwitch();
  DRVLOG("first");
  // Nothing has touched the setting explicitly, so its presence shows that the first log line
  // consulted it and wrote its default of true.
  EXPECT_TRUE(DRVUserDefault::contains(QStringLiteral("isPrintLog_setting")));
  DRVUserDefault::setIsPrintLogForSetting(false);
  DRVLOG("second");
  // printLog is a second way into the log and must obey the same switch as DRVLOG; neither second
  // nor third may be captured.
  printLog(QStringLiteral("third"));
  // Takes the switch out before the assertion, which can return early, so later tests do not log
  // through a setting that belonged to this sandbox.
  LogHelpers::setSwitch(nullptr);
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral(") first")));
}

}  // namespace
