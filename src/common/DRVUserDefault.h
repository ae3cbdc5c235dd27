#pragma once
// The client's settings store: every setting that survives a restart is one
// key of a per-user QSettings file, with one class-level getter and setter per
// key. A getter that "writes its default" stores the default when the key is
// missing, so the key exists from then on; the others only answer it. Every
// setter writes the file through at once, so a change survives a crash.
//
// The last session record is kept under "userInfo" as an archive without its
// secrets: tokens, the session token, passwords and the Baidu client secret
// and signature credential go to the keychain (SecretStore), one item per
// secret, and come back from there on reading. The file is the owner's alone
// (mode 0600, also when an earlier build left it wider).
//
// Threading: every operation may be called from any thread; one lock guards
// the shared QSettings object. getLastUserInfo, setLastUserInfo and
// clearLastUserSecrets belong on the main thread: their keychain items go
// through SecretQueue (writes and deletes queued and carried out later, in
// order; a read sees what is queued; only a read of an item nothing queued
// waits for the keychain).

#include "common/UserInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// A record of two texts, archived under "telnetUserInfo". Nothing creates one.
class TelnetInfo {
 public:
  std::optional<QString> telnetIp;
  std::optional<QString> telnetPort;

  void encodeWithCoder(QCborMap &coder) const;
  static TelnetInfo initWithCoder(const QCborMap &coder);
  QByteArray archivedData() const;
  static std::optional<TelnetInfo> fromArchivedData(const QByteArray &data);
};

class DRVUserDefault {
 public:
  DRVUserDefault() = delete;

  // The settings file. The default is "com.marvek.fermival.conf" in the user's
  // configuration folder (XDG_CONFIG_HOME), chosen at first use; start-up and
  // tests may point the store at another file. An empty path goes back to the
  // default.
  static void setStoreFile(const QString &path);
  static QString storeFile();

  // Makes the log helpers read "isPrintLog_setting" at every log statement.
  static void installLogSwitch();

  // Plain access for settings that have no getter of their own (deployment
  // values that replace built-in constants). setValue writes through at once.
  static bool contains(const QString &key);
  static QVariant value(const QString &key);
  static void setValue(const QString &key, const QVariant &value);
  static void removeValue(const QString &key);
  // The text under the key, or the fallback when the key is missing (not stored).
  static QString textSetting(const QString &key, const QString &fallback);

  // "isTEST_MODEL_GLOBAL": the setter stores the flag; the getter always answers
  // false without reading it.
  static bool getIsGlobalTestModel();
  static void setIsGlobalTestModel(bool on);

  // "isShowHiddenFile": false, writes default.
  static bool getIsShowHiddenFile();
  static void setIsShowHiddenFile(bool on);

  // "downloadPathSetting": the local download folder, writes default.
  static QString getDownloadPathSetting();
  static void setDownloadPathSetting(const QString &path);

  // "isFirstTimeOpenApp": true when missing (not stored).
  static bool getIsFirstTimeOpenApp();
  static void setIsFirstTimeOpenApp(bool on);

  // "isAllowCollectingUserData": false, writes default.
  static bool getIsAllowCollectingUserData();
  static void setIsAllowCollectingUserData(bool on);

  // "userInfo": the last session record. Missing key: a new record whose four
  // permissions are 1 (nothing stored). An archive that cannot be read: null.
  // The secrets come from the secret store unless withSecrets is false (the
  // local folders only need the names). A secret that an earlier build left
  // in the archive is moved to the secret store on reading with secrets.
  static std::shared_ptr<UserInfo> getLastUserInfo(bool withSecrets = true);
  // Stores the record: the archive without its non-empty secrets, which go to
  // the secret store; a secret that is absent or empty deletes its item. The
  // archive is written at once; the keychain items are queued (never runs
  // the event loop).
  static void setLastUserInfo(const UserInfo &info);
  // Logout: drops every queued keychain write, then deletes every secret item
  // of the stored record. The rest of the archive stays, so the next start
  // knows the user but holds no credentials. Call it after the session ended
  // (SessionGeneration::end), so no reply of it can queue a write again.
  static void clearLastUserSecrets();

  // "telnetUserInfo": absent when missing or unreadable.
  static std::optional<TelnetInfo> getTelnetInfo();
  static void setTelentInfo(const TelnetInfo &info);

  // "isautoLogin_setting": true, writes default.
  static bool getIsAutoLoginForSetting();
  static void setIsAutoLoginForSetting(bool on);

  // "isUploadOverride_setting": true, writes default.
  static bool getIsUploadOverrideForSetting();
  static void setIsUploadOverrideForSetting(bool on);

  // "isPrintLog_setting": true, writes default.
  static bool getIsPrintLogForSetting();
  static void setIsPrintLogForSetting(bool on);

  // "download_currency_count_setting" / "upload_currency_count_setting": 3,
  // writes default.
  static qint64 getDownloadCurrencyCountForSetting();
  static void setDownloadCurrencyCountForSetting(qint64 count);
  static qint64 getUploadCurrencyCountForSetting();
  static void setUploadCurrencyCountForSetting(qint64 count);

  // "isautoLogin": false when missing (not stored).
  static bool getIsAutoLogin();
  static void setIsAutoLogin(bool on);

  // "isRememberPassword": false when missing (not stored).
  static bool getIsRememberPassword();
  static void setIsRememberPassword(bool on);

  // "isPhotoBackUp" / "isVideoBackUp": per device (serial number of the current
  // session record). The getter answers false without a current record and
  // stores nothing; the setter does nothing without a current record.
  static bool getIsPhotoBackUp();
  static void setIsPhotoBackUp(bool on);
  static bool getIsVideoBackUp();
  static void setIsVideoBackUp(bool on);

  // "isAllowBaiDuNas": whether the current serial number is in the list;
  // setFirstBaiduNas appends it (also when already there; nothing without a
  // current record).
  static bool getBaiduNas();
  static void setFirstBaiduNas();

  // "isbackUpOnWifi": false, writes default.
  static bool getIsBackUpOnlyWifi();
  static void setIsBackUpOnWifi(bool on);

  // "isGestureLock": false, writes default. Setting false also stores "" under
  // "GestureLockCode".
  static bool getIsGestureLock();
  static void setIsGestureLock(bool on);

  // "GestureLockCode": "" when missing (not stored).
  static QString getGestureLockCode();
  static void setGestureLockCode(const QString &code);

  // "isFingerPrint": false, writes default.
  static bool getIsFingerPrintLock();
  static void setIsFingerPrintLock(bool on);

  // "isUploadDownloadOnWifi": true, writes default.
  static bool getIsUploadDownloadOnMobileNetworkEnable();
  static void setIsUploadDownloadOnMobileNetwork(bool on);

  // "upgradeSysTime": 0 when missing (not stored).
  static qint64 getLastUpgradeSysTime();
  static void setLastUpgradeSysTime(qint64 time);

  // "filesort": "name_asc" when missing (not stored).
  static QString getLastSortParam();
  static void setLastSortParam(const QString &param);

  // "<installation id>_<serial>_IMAGE" / "_VIDEO": false when missing (not
  // stored); the key is computed on every call.
  static bool getIsDisableCheckRenameWhenAutoBackupImage();
  static void setIsDisableCheckRenameWhenAutoBackupImage(bool on);
  static bool getIsDisableCheckRenameWhenAutoBackupVideo();
  static void setIsDisableCheckRenameWhenAutoBackupVideo(bool on);

  // "<installation id>_<serial>_ALLOW_BACKUP_IN_BACKGROUND": true, writes default.
  static bool getIsAllowBackUpInBackground();
  static void setIsAllowBackUpInBackground(bool on);

  // "USERDEFAULT_WPS_ONLINE_TIP": true, writes default.
  static bool getWpsTipSetting();
  static void setWpsTipSetting(bool on);

  // "MAIN_KEY_CHAIN_ID": the cached installation identifier; absent when
  // missing. Setting nothing removes the key.
  static std::optional<QString> getMainKeyChainID();
  static void setMainKeyChainID(const std::optional<QString> &id);
};
