/*
 * Keeps the client's settings in one INI file and the session record's secrets in the keychain.
 * Getters and setters reach the file through a single store, opened at first use and guarded by a
 * mutex that is held for one operation at a time, and every change is synced to disk before the
 * setter returns. Settings tied to a device are filed under the current record's serial number,
 * which comes from DRVGlobalInfo. The session record is split on saving: its plain fields are
 * archived as CBOR in the file, its secrets go to SecretQueue, and loading joins the two again.
 */
#include "common/DRVUserDefault.h"

#include "common/AppIdentity.h"
#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/MainKeychain/MainKeychain.h"
#include "common/SecretQueue.h"
#include "common/SecretWipe.h"
#include "common/UserInfoSecrets.h"
#include "utils/LocalFs.h"

#include <QCborParserError>
#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>

namespace {

// A stored number of parallel transfers: 1 to 5, anything else (a value
// another version wrote, a hand-edited file) counts as 3.
qint64 transferCount(const QVariant &stored) {
  // The conversion flag covers text that is no number: "abc" fails and gives 3, "4" gives 4, and
  // "0" or "9" convert but fall outside the range and give 3.
  bool ok = false;
  const qint64 count = stored.toLongLong(&ok);
  return ok && count >= 1 && count <= 5 ? count : 3;
}

const QString kUserInfoKey = QStringLiteral("userInfo");
// A secret's keychain item is named by this prefix and its archive key. Loading, saving and
// clearing must build the same name, or a saved secret is not found again.
const QString kSecretItemPrefix = QStringLiteral("userInfo.");

// The one open settings file and its lock. The reference from get() is good only while the mutex
// is held, because setStoreFile destroys the settings object it points to.
struct Store {
  std::mutex mutex;
  QString path;  // empty: the default file
  std::unique_ptr<QSettings> settings;

  // Call with the mutex held.
  QSettings &get() {
    // Opening waits for the first access, so a path given to setStoreFile before that keeps the
    // default file from being opened or created.
    if (!settings) {
      QString file = path;
      if (file.isEmpty())
        file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
               AppIdentity::bundleIdentifier() + QStringLiteral(".conf");
      makePrivateFile(file);
      settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return *settings;
  }

  // The file holds the user's record and device names: only its owner reads
  // it. Created 0600 before QSettings first writes it (its atomic rewrites
  // keep the mode of the file they replace), and narrowed to 0600 when an
  // earlier build left it wider.
  static void makePrivateFile(const QString &file) {
    // open() creates the file but not its folders, so the folder has to exist first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QByteArray name = QFile::encodeName(file);
    // There is no O_TRUNC, so the content of an existing file survives. The 0600 takes effect only
    // when this call creates the file, which is why the mode is checked again below.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // QSettings reports what it cannot read or write
    struct stat info {};
    // 077 picks the group and other bits. A file of mode 0644 gives 044 and is narrowed; one of
    // mode 0600 gives 0 and is left alone.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
    ::close(fd);
  }
};

Store &store() {
  // Built on the first call, which C++ makes safe between threads, so the store is ready however
  // early a setting is asked for.
  static Store s;
  return s;
}

// Writes the settings out: QSettings writes the file beside, syncs it and
// renames it into place; the folder is synced after, so a power loss never
// brings back the settings the write replaced.
void writeOut(QSettings &q) {
  q.sync();
  // The folder is synced only after a write without error; otherwise there may be no rename to
  // make durable.
  if (q.status() == QSettings::NoError) LocalFs::syncFolder(QFileInfo(q.fileName()).absolutePath());
}

// A setting of plain kind whose getter stores its default when the key is missing.
QVariant valueWritingDefault(const QString &key, const QVariant &fallback) {
  // One lock spans the check, the write and the read, so no other thread's set can fall between
  // them and be overwritten by the default. It works on the QSettings directly because the mutex
  // is not recursive: calling DRVUserDefault::setValue from here would deadlock. Once stored, the
  // default is an ordinary value, so changing the fallback in code does not reach a file that
  // already has the key.
  Store &s = store();
  std::lock_guard g(s.mutex);
  QSettings &q = s.get();
  if (!q.contains(key)) {
    q.setValue(key, fallback);
    writeOut(q);
  }
  return q.value(key);
}

// Unlike valueWritingDefault, a missing key stays missing, so the file is not written and a
// changed fallback applies at once.
QVariant valueOr(const QString &key, const QVariant &fallback) {
  Store &s = store();
  std::lock_guard g(s.mutex);
  QSettings &q = s.get();
  return q.contains(key) ? q.value(key) : fallback;
}

// No record and a record without a serial number both give an empty text. Callers that must tell
// them apart check the record first.
QString currentSerial() {
  const auto info = DRVGlobalInfo::getGlobalUserInfo();
  return info ? info->sn().value_or(QString()) : QString();
}

// Per-device flags: an archived dictionary of serial number to flag. An older
// form holds one plain flag (QSettings gives it back as text or bool).
enum class FlagForm { Missing, Dictionary, PlainFlag, Other };

// Fills dict only when it returns Dictionary and plain only when it returns PlainFlag; otherwise
// the caller's values stay as they were. Bytes that are not valid CBOR, or whose root is not a
// map, count as Other.
FlagForm readFlagDictionary(const QString &key, QCborMap &dict, bool &plain) {
  if (!DRVUserDefault::contains(key)) return FlagForm::Missing;
  const QVariant v = DRVUserDefault::value(key);
  if (v.typeId() == QMetaType::QByteArray) {
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(v.toByteArray(), &error);
    if (error.error == QCborError::NoError && root.isMap()) {
      dict = root.toMap();
      return FlagForm::Dictionary;
    }
    return FlagForm::Other;
  }
  if (v.typeId() == QMetaType::Bool) {
    plain = v.toBool();
    return FlagForm::PlainFlag;
  }
  if (v.typeId() == QMetaType::QString) {
    const QString text = v.toString();
    // Only these two exact spellings count as a flag; a text such as "1" falls through to Other.
    if (text == QLatin1String("true") || text == QLatin1String("false")) {
      plain = text == QLatin1String("true");
      return FlagForm::PlainFlag;
    }
  }
  return FlagForm::Other;
}

// An older plain flag belongs to no serial number, so it answers for whichever device is current
// until setDeviceFlag replaces it with a dictionary.
bool getDeviceFlag(const QString &key) {
  if (!DRVGlobalInfo::getGlobalUserInfo()) return false;
  const QString serial = currentSerial();
  QCborMap dict;
  bool plain = false;
  switch (readFlagDictionary(key, dict, plain)) {
    case FlagForm::Dictionary:
      // A serial number that is not in the dictionary gives an undefined CBOR value, which toBool
      // turns into false.
      return dict.value(serial).toBool(false);
    case FlagForm::PlainFlag:
      return plain;
    case FlagForm::Missing:
    case FlagForm::Other:
      break;
  }
  return false;
}

// Changes one entry and writes the whole dictionary back, so the other devices' flags are kept.
// Any other stored form is replaced by a new dictionary holding just the current device; without a
// current record nothing is written.
void setDeviceFlag(const QString &key, bool on) {
  if (!DRVGlobalInfo::getGlobalUserInfo()) return;
  QCborMap dict;
  bool plain = false;
  if (readFlagDictionary(key, dict, plain) != FlagForm::Dictionary) dict = QCborMap();
  dict.insert(currentSerial(), on);
  DRVUserDefault::setValue(key, dict.toCborValue().toCbor());
}

// Device ID "D1", serial "S1" and suffix "IMAGE" give "D1_S1_IMAGE"; a missing part leaves its
// place empty but keeps the underscores. The three texts go to one arg() call, which fills the
// places in a single pass, so a "%1" inside an ID is not expanded again.
QString perDeviceKey(const char *suffix) {
  return QStringLiteral("%1_%2_%3")
      .arg(MainKeychain::getDeviceIDInKeychain().value_or(QString()), currentSerial(), QLatin1String(suffix));
}

}  // namespace

// TelnetInfo

void TelnetInfo::encodeWithCoder(QCborMap &coder) const {
  // An unset field is left out rather than written as empty text, so unset and empty stay distinct
  // after a round trip.
  if (telnetIp) coder.insert(QLatin1String("telnetIp"), *telnetIp);
  if (telnetPort) coder.insert(QLatin1String("telnetPort"), *telnetPort);
}

TelnetInfo TelnetInfo::initWithCoder(const QCborMap &coder) {
  TelnetInfo info;
  const QCborValue ip = coder.value(QLatin1String("telnetIp"));
  const QCborValue port = coder.value(QLatin1String("telnetPort"));
  // A value of another CBOR type is treated as absent instead of being converted.
  if (ip.isString()) info.telnetIp = ip.toString();
  if (port.isString()) info.telnetPort = port.toString();
  return info;
}

QByteArray TelnetInfo::archivedData() const {
  QCborMap coder;
  // fromArchivedData accepts only a map with this tag, so both places must use the same text.
  coder.insert(QLatin1String("$class"), QLatin1String("TelnetInfo"));
  encodeWithCoder(coder);
  return coder.toCborValue().toCbor();
}

// Gives nullopt for bytes that do not parse, a root that is not a map, or a map tagged as another
// class. A correctly tagged map without fields still gives a TelnetInfo, with both fields unset.
std::optional<TelnetInfo> TelnetInfo::fromArchivedData(const QByteArray &data) {
  QCborParserError error;
  const QCborValue root = QCborValue::fromCbor(data, &error);
  if (error.error != QCborError::NoError || !root.isMap() ||
      root.toMap().value(QLatin1String("$class")).toString() != QLatin1String("TelnetInfo"))
    return std::nullopt;
  return initWithCoder(root.toMap());
}

// The store itself

void DRVUserDefault::setStoreFile(const QString &path) {
  Store &s = store();
  std::lock_guard g(s.mutex);
  // Destroying the QSettings closes the old file; the next access opens the new path, or the
  // default file when the path is empty. No values are carried over.
  s.settings.reset();
  s.path = path;
}

QString DRVUserDefault::storeFile() {
  Store &s = store();
  std::lock_guard g(s.mutex);
  // Asking for the name opens the store, and so creates the file when it is missing.
  return s.get().fileName();
}

void DRVUserDefault::installLogSwitch() {
  // The lambda reads the setting each time it is called, so a change of the switch needs no second
  // installation.
  LogHelpers::setSwitch([] { return DRVUserDefault::getIsPrintLogForSetting(); });
}

bool DRVUserDefault::contains(const QString &key) {
  Store &s = store();
  std::lock_guard g(s.mutex);
  return s.get().contains(key);
}

// A missing key gives an invalid QVariant, whose conversions yield empty text, false or 0. Where
// that differs from a real value, check contains first.
QVariant DRVUserDefault::value(const QString &key) {
  Store &s = store();
  std::lock_guard g(s.mutex);
  return s.get().value(key);
}

void DRVUserDefault::setValue(const QString &key, const QVariant &value) {
  Store &s = store();
  std::lock_guard g(s.mutex);
  QSettings &q = s.get();
  q.setValue(key, value);
  // Written out under the lock, so each set costs a disk sync; setting values in a tight loop is
  // slow.
  writeOut(q);
}

void DRVUserDefault::removeValue(const QString &key) {
  Store &s = store();
  std::lock_guard g(s.mutex);
  QSettings &q = s.get();
  // QSettings also removes the keys below this one, those that begin with the key and a slash.
  q.remove(key);
  writeOut(q);
}

// A stored empty text counts as present and is returned; the fallback serves only a missing key.
QString DRVUserDefault::textSetting(const QString &key, const QString &fallback) {
  return valueOr(key, fallback).toString();
}

// Plain settings

bool DRVUserDefault::getIsGlobalTestModel() {
  return false;
}
void DRVUserDefault::setIsGlobalTestModel(bool on) {
  setValue(QStringLiteral("isTEST_MODEL_GLOBAL"), on);
}

bool DRVUserDefault::getIsShowHiddenFile() {
  return valueWritingDefault(QStringLiteral("isShowHiddenFile"), false).toBool();
}
void DRVUserDefault::setIsShowHiddenFile(bool on) {
  setValue(QStringLiteral("isShowHiddenFile"), on);
}

QString DRVUserDefault::getDownloadPathSetting() {
  const QString key = QStringLiteral("downloadPathSetting");
  // The default is worked out only when the key is missing, since getDownloadPath creates the
  // folder it returns. It is then stored, so later reads give the same path.
  if (!contains(key)) setDownloadPathSetting(DRVGlobalInfo::getDownloadPath());
  return value(key).toString();
}
void DRVUserDefault::setDownloadPathSetting(const QString &path) {
  setValue(QStringLiteral("downloadPathSetting"), path);
}

// Reading does not change the answer: it stays true until setIsFirstTimeOpenApp stores false.
bool DRVUserDefault::getIsFirstTimeOpenApp() {
  return valueOr(QStringLiteral("isFirstTimeOpenApp"), true).toBool();
}
void DRVUserDefault::setIsFirstTimeOpenApp(bool on) {
  setValue(QStringLiteral("isFirstTimeOpenApp"), on);
}

bool DRVUserDefault::getIsAllowCollectingUserData() {
  return valueWritingDefault(QStringLiteral("isAllowCollectingUserData"), false).toBool();
}
void DRVUserDefault::setIsAllowCollectingUserData(bool on) {
  setValue(QStringLiteral("isAllowCollectingUserData"), on);
}

// Nothing stored, a value that is not a byte array and an archive that does not decode all give
// nullopt.
std::optional<TelnetInfo> DRVUserDefault::getTelnetInfo() {
  const QVariant v = value(QStringLiteral("telnetUserInfo"));
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  return TelnetInfo::fromArchivedData(v.toByteArray());
}
void DRVUserDefault::setTelentInfo(const TelnetInfo &info) {
  setValue(QStringLiteral("telnetUserInfo"), info.archivedData());
}

bool DRVUserDefault::getIsAutoLoginForSetting() {
  return valueWritingDefault(QStringLiteral("isautoLogin_setting"), true).toBool();
}
void DRVUserDefault::setIsAutoLoginForSetting(bool on) {
  setValue(QStringLiteral("isautoLogin_setting"), on);
}

bool DRVUserDefault::getIsUploadOverrideForSetting() {
  return valueWritingDefault(QStringLiteral("isUploadOverride_setting"), true).toBool();
}
void DRVUserDefault::setIsUploadOverrideForSetting(bool on) {
  setValue(QStringLiteral("isUploadOverride_setting"), on);
}

bool DRVUserDefault::getIsPrintLogForSetting() {
  return valueWritingDefault(QStringLiteral("isPrintLog_setting"), true).toBool();
}
void DRVUserDefault::setIsPrintLogForSetting(bool on) {
  setValue(QStringLiteral("isPrintLog_setting"), on);
}

// The range is applied on reading, not on storing: after a set of 8 the file holds 8 and this
// returns 3.
qint64 DRVUserDefault::getDownloadCurrencyCountForSetting() {
  return transferCount(valueWritingDefault(QStringLiteral("download_currency_count_setting"), qint64(3)));
}
void DRVUserDefault::setDownloadCurrencyCountForSetting(qint64 count) {
  setValue(QStringLiteral("download_currency_count_setting"), count);
}

qint64 DRVUserDefault::getUploadCurrencyCountForSetting() {
  return transferCount(valueWritingDefault(QStringLiteral("upload_currency_count_setting"), qint64(3)));
}
void DRVUserDefault::setUploadCurrencyCountForSetting(qint64 count) {
  setValue(QStringLiteral("upload_currency_count_setting"), count);
}

bool DRVUserDefault::getIsAutoLogin() {
  return valueOr(QStringLiteral("isautoLogin"), false).toBool();
}
void DRVUserDefault::setIsAutoLogin(bool on) {
  setValue(QStringLiteral("isautoLogin"), on);
}

bool DRVUserDefault::getIsRememberPassword() {
  return valueOr(QStringLiteral("isRememberPassword"), false).toBool();
}
void DRVUserDefault::setIsRememberPassword(bool on) {
  setValue(QStringLiteral("isRememberPassword"), on);
}

bool DRVUserDefault::getIsPhotoBackUp() {
  return getDeviceFlag(QStringLiteral("isPhotoBackUp"));
}
void DRVUserDefault::setIsPhotoBackUp(bool on) {
  setDeviceFlag(QStringLiteral("isPhotoBackUp"), on);
}
bool DRVUserDefault::getIsVideoBackUp() {
  return getDeviceFlag(QStringLiteral("isVideoBackUp"));
}
void DRVUserDefault::setIsVideoBackUp(bool on) {
  setDeviceFlag(QStringLiteral("isVideoBackUp"), on);
}

bool DRVUserDefault::getBaiduNas() {
  const QString key = QStringLiteral("isAllowBaiDuNas");
  if (!contains(key)) return false;
  // An INI file gives a list of one item back as plain text; toStringList makes it a list of one
  // again, so a single device is found too.
  return value(key).toStringList().contains(currentSerial());
}

void DRVUserDefault::setFirstBaiduNas() {
  if (!DRVGlobalInfo::getGlobalUserInfo()) return;
  const QString key = QStringLiteral("isAllowBaiDuNas");
  QStringList list = value(key).toStringList();
  // The serial is appended without a look for an earlier entry; getBaiduNas tests only for
  // membership, so a repeat does not change its answer.
  list.append(currentSerial());
  setValue(key, list);
}

bool DRVUserDefault::getIsBackUpOnlyWifi() {
  return valueWritingDefault(QStringLiteral("isbackUpOnWifi"), false).toBool();
}
void DRVUserDefault::setIsBackUpOnWifi(bool on) {
  setValue(QStringLiteral("isbackUpOnWifi"), on);
}

bool DRVUserDefault::getIsGestureLock() {
  return valueWritingDefault(QStringLiteral("isGestureLock"), false).toBool();
}
void DRVUserDefault::setIsGestureLock(bool on) {
  setValue(QStringLiteral("isGestureLock"), on);
  // Turning the lock off also overwrites the stored code, so an earlier code does not come back
  // when the lock is turned on again. Turning it on leaves the code untouched.
  if (!on) setGestureLockCode(QString(""));
}

QString DRVUserDefault::getGestureLockCode() {
  return valueOr(QStringLiteral("GestureLockCode"), QString("")).toString();
}
void DRVUserDefault::setGestureLockCode(const QString &code) {
  setValue(QStringLiteral("GestureLockCode"), code);
}

bool DRVUserDefault::getIsFingerPrintLock() {
  return valueWritingDefault(QStringLiteral("isFingerPrint"), false).toBool();
}
void DRVUserDefault::setIsFingerPrintLock(bool on) {
  setValue(QStringLiteral("isFingerPrint"), on);
}

bool DRVUserDefault::getIsUploadDownloadOnMobileNetworkEnable() {
  return valueWritingDefault(QStringLiteral("isUploadDownloadOnWifi"), true).toBool();
}
void DRVUserDefault::setIsUploadDownloadOnMobileNetwork(bool on) {
  setValue(QStringLiteral("isUploadDownloadOnWifi"), on);
}

qint64 DRVUserDefault::getLastUpgradeSysTime() {
  return valueOr(QStringLiteral("upgradeSysTime"), qint64(0)).toLongLong();
}
void DRVUserDefault::setLastUpgradeSysTime(qint64 time) {
  setValue(QStringLiteral("upgradeSysTime"), time);
}

QString DRVUserDefault::getLastSortParam() {
  return valueOr(QStringLiteral("filesort"), QStringLiteral("name_asc")).toString();
}
void DRVUserDefault::setLastSortParam(const QString &param) {
  setValue(QStringLiteral("filesort"), param);
}

bool DRVUserDefault::getIsDisableCheckRenameWhenAutoBackupImage() {
  return valueOr(perDeviceKey("IMAGE"), false).toBool();
}
void DRVUserDefault::setIsDisableCheckRenameWhenAutoBackupImage(bool on) {
  setValue(perDeviceKey("IMAGE"), on);
}

bool DRVUserDefault::getIsDisableCheckRenameWhenAutoBackupVideo() {
  return valueOr(perDeviceKey("VIDEO"), false).toBool();
}
void DRVUserDefault::setIsDisableCheckRenameWhenAutoBackupVideo(bool on) {
  setValue(perDeviceKey("VIDEO"), on);
}

bool DRVUserDefault::getIsAllowBackUpInBackground() {
  // Stored as 1 or 0, which toBool reads as true or false. The default is on, and because the key
  // holds the serial number, it is stored separately for each device at its first read.
  return valueWritingDefault(perDeviceKey("ALLOW_BACKUP_IN_BACKGROUND"), 1).toBool();
}
void DRVUserDefault::setIsAllowBackUpInBackground(bool on) {
  setValue(perDeviceKey("ALLOW_BACKUP_IN_BACKGROUND"), on ? 1 : 0);
}

bool DRVUserDefault::getWpsTipSetting() {
  return valueWritingDefault(QStringLiteral("USERDEFAULT_WPS_ONLINE_TIP"), true).toBool();
}
void DRVUserDefault::setWpsTipSetting(bool on) {
  setValue(QStringLiteral("USERDEFAULT_WPS_ONLINE_TIP"), on);
}

// nullopt means that no ID is stored, which a stored empty text is not; setMainKeyChainID keeps
// the difference by removing the key for nullopt.
std::optional<QString> DRVUserDefault::getMainKeyChainID() {
  const QString key = QStringLiteral("MAIN_KEY_CHAIN_ID");
  if (!contains(key)) return std::nullopt;
  return value(key).toString();
}
void DRVUserDefault::setMainKeyChainID(const std::optional<QString> &id) {
  if (id)
    setValue(QStringLiteral("MAIN_KEY_CHAIN_ID"), *id);
  else
    removeValue(QStringLiteral("MAIN_KEY_CHAIN_ID"));
}

// The session record and its secrets

std::shared_ptr<UserInfo> DRVUserDefault::getLastUserInfo(bool withSecrets) {
  // A record that was never saved gives a fresh one with the four permissions at 1, and it is not
  // stored. A saved value that cannot be decoded gives nullptr instead, so callers must handle
  // both.
  if (!contains(kUserInfoKey)) {
    auto info = std::make_shared<UserInfo>();
    info->setPrivatePerm(1);
    info->setUsbPerm(1);
    info->setPublicPerm(1);
    info->setGroupPerm(1);
    return info;
  }
  const QVariant stored = value(kUserInfoKey);
  if (stored.typeId() != QMetaType::QByteArray) return nullptr;
  const std::optional<UserInfo> archived = UserInfo::fromArchivedData(stored.toByteArray());
  if (!archived) return nullptr;
  // Returns before the keychain is read, so this path also moves no secrets.
  if (!withSecrets) return std::make_shared<UserInfo>(*archived);

  auto info = std::make_shared<UserInfo>(*archived);
  // Only noted in the loop and acted on after it: setLastUserInfo removes the keychain item of
  // every secret the record lacks, so saving halfway would delete items not yet read.
  bool clearSecrets = false;
  for (const QString &key : UserInfo::secretArchiveKeys()) {
    // A value in the file wins over the keychain. An empty text is also a value: the keychain is
    // not asked, and it does not trigger the move.
    if (const std::optional<QString> inFile = UserInfoSecrets::get(*info, key)) {
      clearSecrets = clearSecrets || !inFile->isEmpty();
      continue;
    }
    // Straight into the record: no archive copy of the secret is made.
    std::optional<QByteArray> data = SecretQueue::read(kSecretItemPrefix + key);
    if (!data) continue;
    UserInfoSecrets::set(*info, key, QString::fromUtf8(*data));
    // The record now has its own copy as text; this clears the bytes read from the queue so they
    // do not linger in freed memory.
    SecretWipe::wipe(*data);
  }
  // A record from a build that archived a secret in the clear: the secret
  // moves to the keychain now and leaves the file.
  if (clearSecrets) setLastUserInfo(*info);
  return info;
}

void DRVUserDefault::setLastUserInfo(const UserInfo &info) {
  // The archive is made from a copy without the secrets, so no serialized
  // form of them is ever made outside the keychain queue (which zeroes its
  // bytes once they are written).
  UserInfo plain = info;
  // Secrets are read from info and cleared only in the copy, so the caller's record keeps them. A
  // secret missing from info has its keychain item removed: saving a record loaded without secrets
  // therefore discards the stored ones.
  for (const QString &key : UserInfo::secretArchiveKeys()) {
    const std::optional<QString> secret = UserInfoSecrets::get(info, key);
    if (!secret || secret->isEmpty()) {
      // An empty text is no secret and stays in the archive, which keeps ""
      // apart from absent; a stale item must not come back with it.
      SecretQueue::remove(kSecretItemPrefix + key);
      continue;
    }
    // Queued, never written here: the keychain's wait runs the event loop,
    // and a sign-out must not land between the items of one record.
    SecretQueue::write(kSecretItemPrefix + key, secret->toUtf8());
    UserInfoSecrets::set(plain, key, std::nullopt);
  }
  QCborMap coder;
  coder.insert(QLatin1String("$class"), QLatin1String("UserInfo"));
  plain.encodeWithCoder(coder);
  // The secrets were queued above, but the plain record is on disk when this returns.
  setValue(kUserInfoKey, coder.toCborValue().toCbor());
}

// Clears only the keychain side; the archived record stays in the file, so its plain fields can
// still be loaded. The items go over in one call, built from the same key list that saving uses.
void DRVUserDefault::clearLastUserSecrets() {
  QStringList items;
  for (const QString &key : UserInfo::secretArchiveKeys()) items << kSecretItemPrefix + key;
  SecretQueue::cancelAndRemove(items);
}
