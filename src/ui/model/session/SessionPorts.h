#pragma once
// What every screen may know of the session and the client's settings, as two
// ports. They are the only road from src/ui to the session record, the
// process flags, the device's feature table and the settings store: a view
// model or widget takes them through its services, never the process-wide
// classes behind them (the build refuses those names under src/ui).
//
// ISessionFacts   the signed-in session: the user and the device (record,
//                 administrator flag, model, base URL, local mode), the
//                 device's feature table, the account server's address,
//                 the group-space names and the session's local folders;
//                 and the few writes the sign-in, the
//                 device connection and the home screen make (the record,
//                 the stored record, the process flags);
// ISettingsStore  typed reads and writes of the client's settings, one key
//                 per setting (Settings::kSortOrder, ...), and a notice after
//                 each write; plus the deployment values that stand in for
//                 built-in constants (addresses of pages and hosts).
//
// NetworkSessionFacts and StoredSettings adapt them to the session core;
// tests use the recording fakes of tests/fakes/FakeSessionPorts.h.
//
// Threading: main thread. Reads answer at once; nothing here waits on the
// network.

#include "common/UserInfo.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class ISessionFacts {
 public:
  virtual ~ISessionFacts() = default;

  // ---- Reads -----------------------------------------------------------------
  // A copy of the current session record, or nothing before sign-in.
  virtual std::optional<UserInfo> user() const = 0;
  // The device announced the feature ("user_shortcut_dir" is 5, ...) in its
  // last system information.
  virtual bool hasFeature(int code) const = 0;
  // The account server's base address (no path).
  virtual QString centerAddress() const = 0;
  // The group spaces' names: group path -> {"name", "username"}.
  virtual QVariantMap groupDictionary() const = 0;
  // The record kept for the next start (no secrets unless withSecrets), or
  // nothing when none can be read.
  virtual std::optional<UserInfo> storedUser(bool withSecrets = true) const = 0;
  // Signed in to a device in this process (the flag setSignedIn writes).
  virtual bool isSignedIn() const = 0;
  // A device's home window is open in this process.
  virtual bool isInDevice() const = 0;
  // The local folders of the session, made when missing: the default
  // download folder, and the user's own temporary folder (copies to open).
  virtual QString defaultDownloadFolder() const = 0;
  virtual QString userTempFolder() const = 0;

  // What screens read of the record; empty, 0 or false before sign-in.
  QString userName() const { return text(&UserInfo::userName); }
  QString deviceName() const { return text(&UserInfo::deviceName); }
  QString serial() const { return text(&UserInfo::sn); }
  QString model() const { return text(&UserInfo::model); }
  QString baseUrl() const { return text(&UserInfo::baseUrl); }
  bool isAdmin() const {
    const auto record = user();
    return record && record->admin() >= 1;
  }
  // Signed in on the LAN with the device's own account.
  bool isLocalMode() const {
    const auto record = user();
    return record && record->loginMode() == 1;
  }

  // ---- The session a write belongs to -------------------------------------------
  // A number that changes whenever a session ends (a sign-out, 切换账号,
  // leaving the device). The request layer drops every reply of an ended
  // session before its completion runs, so a screen checks nothing itself;
  // it takes the number when it starts a road (a sign-in, a connection, a
  // refresh of the record) and hands it to every write of that road. A write
  // of an ended session writes nothing and answers false, and the road stops
  // there: a step that a timer or a dialog runs later, after the last reply,
  // cannot put an ended session's record back.
  virtual quint64 sessionGeneration() const = 0;
  virtual bool isCurrentSession(quint64 generation) const = 0;
  // Wraps a later step of a road (a timer's, a dialog's) so that it runs
  // only while the session of `generation` is the current one.
  std::function<void()> inSession(quint64 generation, std::function<void()> step) const {
    return [this, generation, step = std::move(step)] {
      if (isCurrentSession(generation) && step) step();
    };
  }

  // ---- Writes (sign-in, device connection, home screen) -----------------------------
  // Each takes the generation its road took; false, and nothing written, when
  // that session has ended.
  // Makes a session copy of the record the current one (this process only).
  virtual bool setUser(const UserInfo &user, quint64 generation) = 0;
  // Stores the record for the next start (secrets to the keychain, queued)
  // and makes it the current one.
  virtual bool saveUser(const UserInfo &user, quint64 generation) = 0;
  // Stores the record for the next start only.
  virtual bool storeUser(const UserInfo &user, quint64 generation) = 0;

  // The group spaces' names, as the device of `generation`'s session lists them.
  virtual bool setGroupDictionary(const QVariantMap &groups, quint64 generation) = 0;
  // A fresh device feature table: nothing an earlier device announced
  // survives into the next session (an account sign-in starts one).
  virtual void forgetDevice() = 0;
  // The process flags: signed in to a device, a device's home window open,
  // the device list shown.
  virtual void setSignedIn(bool on) = 0;
  virtual void setInDevice(bool on) = 0;
  virtual void setOnDeviceList(bool on) = 0;

 private:
  QString text(const std::optional<QString> &(UserInfo::*field)() const) const {
    const auto record = user();
    return record ? ((*record).*field)().value_or(QString()) : QString();
  }
};

// Every client setting a screen reads or writes. A new setting is one row
// here, one key in Settings below and one row in StoredSettings' table.
enum class Setting {
  SortOrder,            // "filesort": the file lists' sort key, "name_asc" first
  DisplayType,          // the file lists' display: 0 table, 1 small grid, 2 large grid (this process only)
  AutoLogin,            // "isautoLogin": sign in with the stored session at start
  AutoLoginSetting,     // "isautoLogin_setting": the settings page's switch of it
  RememberPassword,     // "isRememberPassword"
  ShowHiddenFiles,      // "isShowHiddenFile"
  DownloadFolder,       // "downloadPathSetting": the local download folder
  UploadOverride,       // "isUploadOverride_setting"
  PrintLog,             // "isPrintLog_setting"
  DownloadConcurrency,  // "download_currency_count_setting"
  UploadConcurrency,    // "upload_currency_count_setting"
  TransferOnMobile,     // "isUploadDownloadOnWifi": transfers also on a metered network
  AllowCollectingData,  // "isAllowCollectingUserData"
  FirstTimeOpen,        // "isFirstTimeOpenApp"
  GestureLock,          // "isGestureLock" (off also clears the code)
  GestureLockCode,      // "GestureLockCode"
  FingerPrintLock,      // "isFingerPrint"
  BackUpOnlyOnWifi,     // "isbackUpOnWifi"
  PhotoBackUp,          // "isPhotoBackUp", per device
  VideoBackUp,          // "isVideoBackUp", per device
  LastUpgradeTime,      // "upgradeSysTime"
  WpsTip,               // "USERDEFAULT_WPS_ONLINE_TIP"
};

// A setting with the type of its value.
template <class T>
struct SettingKey {
  Setting id;
};

namespace Settings {
inline constexpr SettingKey<QString> kSortOrder{Setting::SortOrder};
inline constexpr SettingKey<int> kDisplayType{Setting::DisplayType};
inline constexpr SettingKey<bool> kAutoLogin{Setting::AutoLogin};
inline constexpr SettingKey<bool> kAutoLoginSetting{Setting::AutoLoginSetting};
inline constexpr SettingKey<bool> kRememberPassword{Setting::RememberPassword};
inline constexpr SettingKey<bool> kShowHiddenFiles{Setting::ShowHiddenFiles};
inline constexpr SettingKey<QString> kDownloadFolder{Setting::DownloadFolder};
inline constexpr SettingKey<bool> kUploadOverride{Setting::UploadOverride};
inline constexpr SettingKey<bool> kPrintLog{Setting::PrintLog};
inline constexpr SettingKey<qint64> kDownloadConcurrency{Setting::DownloadConcurrency};
inline constexpr SettingKey<qint64> kUploadConcurrency{Setting::UploadConcurrency};
inline constexpr SettingKey<bool> kTransferOnMobile{Setting::TransferOnMobile};
inline constexpr SettingKey<bool> kAllowCollectingData{Setting::AllowCollectingData};
inline constexpr SettingKey<bool> kFirstTimeOpen{Setting::FirstTimeOpen};
inline constexpr SettingKey<bool> kGestureLock{Setting::GestureLock};
inline constexpr SettingKey<QString> kGestureLockCode{Setting::GestureLockCode};
inline constexpr SettingKey<bool> kFingerPrintLock{Setting::FingerPrintLock};
inline constexpr SettingKey<bool> kBackUpOnlyOnWifi{Setting::BackUpOnlyOnWifi};
inline constexpr SettingKey<bool> kPhotoBackUp{Setting::PhotoBackUp};
inline constexpr SettingKey<bool> kVideoBackUp{Setting::VideoBackUp};
inline constexpr SettingKey<qint64> kLastUpgradeTime{Setting::LastUpgradeTime};
inline constexpr SettingKey<bool> kWpsTip{Setting::WpsTip};
}  // namespace Settings

class ISettingsStore : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The setting's value (its default when none is stored).
  template <class T>
  T get(SettingKey<T> key) const {
    return read(key.id).template value<T>();
  }
  // Writes the setting through at once, then announces it with changed().
  template <class T>
  void set(SettingKey<T> key, const T &value) {
    write(key.id, QVariant::fromValue(value));
    emit changed(key.id);
  }
  // A deployment value that replaces a built-in constant (the address of a
  // help page, a sign-on host): the stored text, or the fallback.
  virtual QString deploymentText(const QString &key, const QString &fallback) const = 0;

 signals:
  // A setting was written through this store.
  void changed(Setting setting);

 protected:
  virtual QVariant read(Setting setting) const = 0;
  virtual void write(Setting setting, const QVariant &value) = 0;
};
