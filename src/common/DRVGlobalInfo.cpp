/*
 * Keeps process-wide client state and derives server settings, device checks and local folders.
 * The state sits in one State object behind one mutex; getters return copies made under the lock,
 * and setters replace a whole field. The device checks read the current UserInfo record, and the
 * user folders take their names from it. Folder getters also create what they name, so asking for
 * a path touches the disk. Each getter locks by itself, so two values read one after the other may
 * come from either side of a reset().
 */
#include "common/DRVGlobalInfo.h"

#include "common/AppIdentity.h"
#include "common/DRVUserDefault.h"
#include "common/LogHelpers.h"
#include "common/SafePathComponent.h"
#include "utils/LocalFs.h"
#include "utils/StringExtended.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <mutex>

namespace {

// Deployment values. The addresses are placeholders of reserved names and
// documentation addresses: a deployment sets the real ones in the settings.
const QString kDefaultCenterIP = QStringLiteral("https://account.marvek.example");
const QString kDefaultCenterIPTest = QStringLiteral("http://192.0.2.10:9001");
const QString kDefaultAppID = QStringLiteral("FERMIVALMACAPP01");
const QString kDefaultAppIDTest = QStringLiteral("FERMIVALTESTAP01");
const QString kDefaultAppKey = QStringLiteral("7C219EA7FA74C6B0");
const QString kDefaultAppKeyTest = QStringLiteral("0D3AF881C93AC0C5");

const QString kFolderFallback = QStringLiteral("default");

// The mutex guards every other field. The screens and the VPN client are QPointers: this state
// does not own them, and they read as null once the object is deleted.
struct State {
  std::mutex mutex;
  std::shared_ptr<UserInfo> userInfo;
  bool isLogin = false;
  bool isEnterDev = false;
  bool isNotBindVC = false;
  qint64 displayType = 0;
  std::optional<QVariantMap> groups;
  QString centerURL;
  QPointer<QObject> vpnClient;
  double freeDisk = 0;
  double usedDisk = 0;
  double allDisk = 0;
  QVariantList outerOpen;
  QVariantList outerUpload;
  std::array<QPointer<QObject>, 12> screens;
  // Not a session fact: reset() leaves it.
  QString centerIPForProcess;
};

// Built on first use, so it does not depend on the order of static initialisation, and C++ makes
// that first use thread-safe.
State &state() {
  static State s;
  return s;
}

// The return value is copied before the guard unlocks, so no caller holds a reference into State.
// For a shared_ptr only the pointer is copied, not the record behind it.
template <typename T>
T getField(T State::*field) {
  State &s = state();
  std::lock_guard g(s.mutex);
  return s.*field;
}

// T is deduced from both arguments and the two must agree, which is why setGlobalVPNClient wraps
// its raw pointer in a QPointer first.
template <typename T>
void setField(T State::*field, T value) {
  State &s = state();
  std::lock_guard g(s.mutex);
  s.*field = std::move(value);
}

// Creates the folder (with its parents) unless a folder is already there.
// A failure is not reported: callers get the path all the same.
QString ensureFolder(const QString &path) {
  if (!QFileInfo(path).isDir()) QDir().mkpath(path);
  return path;
}

// A folder of the client's own (temporary copies of device files, caches):
// the user's alone, mode 0700 whatever the file mask.
QString ensurePrivate(const QString &path) {
  LocalFs::ensurePrivateFolder(path);
  return path;
}

QString productFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') +
         AppIdentity::productFolderName();
}

QString appCacheRoot() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/') +
         AppIdentity::bundleIdentifier();
}

bool isLinkOrExists(const QFileInfo &fi) {
  // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
  return fi.isSymLink() || fi.exists();
}

// Removes one item without following links out of the folder.
bool removeItem(const QFileInfo &fi) {
  // A link to a folder takes the QFile::remove path, which deletes the link and leaves its target
  // alone.
  if (fi.isDir() && !fi.isSymLink()) return QDir(fi.absoluteFilePath()).removeRecursively();
  return QFile::remove(fi.absoluteFilePath());
}

// Sum of the sizes of the regular files under a folder (links not followed).
quint64 folderSize(const QString &path) {
  quint64 total = 0;
  // Hidden and System match the filters of cleanDirectory; without them the total would miss dot
  // files that cleaning removes.
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo fi(it.next());
    if (fi.isFile() && !fi.isSymLink()) total += static_cast<quint64>(fi.size());
  }
  return total;
}

using Guard = DRVGlobalInfo::ModelGuard;

bool modelIn(Guard guard, const QStringList &models) {
  return DRVGlobalInfo::currentModelIs(guard, models);
}

}  // namespace

// Writes the fields directly under one lock. Calling the setters while holding it would lock the
// non-recursive mutex twice, and locking field by field would let a reader in halfway.
void DRVGlobalInfo::reset() {
  State &s = state();
  std::lock_guard g(s.mutex);
  s.userInfo.reset();
  s.isLogin = s.isEnterDev = s.isNotBindVC = false;
  s.displayType = 0;
  s.groups.reset();
  s.centerURL.clear();
  s.vpnClient = nullptr;
  s.freeDisk = s.usedDisk = s.allDisk = 0;
  s.outerOpen.clear();
  s.outerUpload.clear();
  for (auto &screen : s.screens) screen = nullptr;
}

// The current record

std::shared_ptr<UserInfo> DRVGlobalInfo::getGlobalUserInfo() {
  // Callers share the stored record. A later set swaps the pointer only, so whoever holds the old
  // record keeps it alive.
  return getField(&State::userInfo);
}

// Stores a new UserInfo built from info, so the caller keeps ownership of its own object; null
// clears the record.
void DRVGlobalInfo::setGlobalUserInfo(const UserInfo *info) {
  setField(&State::userInfo, info ? std::make_shared<UserInfo>(UserInfo::initWithUserInfo(*info))
                                  : std::shared_ptr<UserInfo>());
}

void DRVGlobalInfo::setGlobalUserInfo(const UserInfo &info) {
  setGlobalUserInfo(&info);
}

// Flags

bool DRVGlobalInfo::getIsLogin() {
  return getField(&State::isLogin);
}
void DRVGlobalInfo::setIsLogin(bool on) {
  setField(&State::isLogin, on);
}
bool DRVGlobalInfo::getIsEnterDev() {
  return getField(&State::isEnterDev);
}
void DRVGlobalInfo::setIsEnterDev(bool on) {
  setField(&State::isEnterDev, on);
}
bool DRVGlobalInfo::getIsNotBindVC() {
  return getField(&State::isNotBindVC);
}
void DRVGlobalInfo::setIsNotBindVC(bool on) {
  setField(&State::isNotBindVC, on);
}

int DRVGlobalInfo::getDisplayType() {
  // Keeps the low byte and reads it as signed: 257 comes back as 1, and 200 as -56.
  return static_cast<qint8>(getField(&State::displayType) & 0xff);
}
void DRVGlobalInfo::setDisplayType(qint64 type) {
  setField(&State::displayType, type);
}

QVariantMap DRVGlobalInfo::getGlobalGroupDictory() {
  // Groups that were never set and an empty map look the same to the caller.
  return getField(&State::groups).value_or(QVariantMap());
}
void DRVGlobalInfo::setGlobalGroupDictory(const std::optional<QVariantMap> &groups) {
  setField(&State::groups, groups);
}

// Account server and application identity

namespace {
// Test mode switches the key and its default together: getAPPID asks for APP_ID_TEST with
// kDefaultAppIDTest in test mode, otherwise for APP_ID with kDefaultAppID. The mode is asked on
// each call, so a switch shows at the next one.
QString deploymentValue(const char *key, const QString &production, const char *testKey,
                        const QString &test) {
  if (DRVUserDefault::getIsGlobalTestModel())
    return DRVUserDefault::textSetting(QLatin1String(testKey), test);
  return DRVUserDefault::textSetting(QLatin1String(key), production);
}
}  // namespace

void DRVGlobalInfo::setCenterIPForProcess(const QString &address) {
  setField(&State::centerIPForProcess, address);
}

QString DRVGlobalInfo::getCenterIP() {
  const QString forProcess = getField(&State::centerIPForProcess);
  // The address set for this process wins over the settings and over test mode; setting an empty
  // one brings the settings back.
  if (!forProcess.isEmpty()) return forProcess;
  return deploymentValue("CENTER_IP", kDefaultCenterIP, "CENTER_IP_TEST", kDefaultCenterIPTest);
}
QString DRVGlobalInfo::getCenterURL() {
  // The path is simply appended, so the address must not end in a slash.
  return getCenterIP() + QStringLiteral("/drvserver");
}
QString DRVGlobalInfo::getAPPID() {
  return deploymentValue("APP_ID", kDefaultAppID, "APP_ID_TEST", kDefaultAppIDTest);
}
QString DRVGlobalInfo::getAPPKey() {
  return deploymentValue("APP_KEY", kDefaultAppKey, "APP_KEY_TEST", kDefaultAppKeyTest);
}
QString DRVGlobalInfo::getCenterProduct() {
  return QStringLiteral("fermival");
}
void DRVGlobalInfo::setCenterURL(const QString &url) {
  setField(&State::centerURL, url);
}

// Device models

bool DRVGlobalInfo::currentModelIs(ModelGuard guard, const QStringList &models, const QString &product) {
  const auto record = getGlobalUserInfo();
  // One snapshot of the record serves all the tests here, so a change on another thread cannot mix
  // two devices.
  if (!record || !record->model()) return false;
  // With ProductAndModel, a record lacking a product fails even if its model is listed; with
  // Model, a missing product does not matter.
  if (guard == ModelGuard::ProductAndModel && !record->product()) return false;
  // A matching product is enough by itself, whatever the model.
  if (!product.isEmpty() && record->product() == product) return true;
  return models.contains(*record->model());
}

bool DRVGlobalInfo::getTestIsN6() {
  const auto info = getGlobalUserInfo();
  if (!info || !info->product() || !info->model()) return false;
  // Product N6 counts with any model, while other products count only with one of the three listed
  // models.
  return *info->product() == QLatin1String("N6") ||
         modelIn(Guard::ProductAndModel, {"K-RVQ410", "K-RVQ-410-52", "K-RVQ412-00"});
}
bool DRVGlobalInfo::getN6_E() {
  return modelIn(Guard::ProductAndModel, {"K-RVQ412-00"});
}
bool DRVGlobalInfo::getM3_D() {
  return modelIn(Guard::ProductAndModel, {"K-RVQ623-62"});
}
bool DRVGlobalInfo::getM3_SF() {
  return modelIn(Guard::ProductAndModel, {"K-RVQ633-00/62/63"});
}
bool DRVGlobalInfo::getM3() {
  return modelIn(Guard::ProductAndModel, {"K-RVQ623-00/62/63"});
}
bool DRVGlobalInfo::getM4() {
  // getM4, getM4_E and getM40 are nested: K-RVQ730-00 answers true to all three, K-RVQ625-00 to
  // the first two, K-RVQ624-00 to getM4 only. Code that tells them apart must test the narrowest
  // first.
  return modelIn(Guard::Model, {"K-RVQ624-00", "K-RVQ625-00", "K-RVQ730-00"});
}
bool DRVGlobalInfo::getM4_E() {
  return modelIn(Guard::Model, {"K-RVQ625-00", "K-RVQ730-00"});
}
bool DRVGlobalInfo::getM40() {
  return modelIn(Guard::Model, {"K-RVQ730-00"});
}
bool DRVGlobalInfo::getM4Pro() {
  return modelIn(Guard::Model, {"K-RVQ675-00", "K-RVQ676-00"});
}
namespace {
// One list serves getP7 and isP7Model, so the two cannot disagree.
const QStringList &p7Models() {
  static const QStringList models{"K-RVQ840-00", "K-RVQ841-05", "K-RVQ841-00", "K-RVQ841-07"};
  return models;
}
}  // namespace

bool DRVGlobalInfo::getP7() {
  return modelIn(Guard::Model, p7Models());
}
bool DRVGlobalInfo::isP7Model(const QString &model) {
  // Judges the model passed in, so it needs no current record.
  return p7Models().contains(model);
}
bool DRVGlobalInfo::getP700Pro() {
  return modelIn(Guard::Model, {"K-RVQ841-00", "K-RVQ841-07"});
}
bool DRVGlobalInfo::getP700() {
  return modelIn(Guard::Model, {"K-RVQ676-00"});
}
bool DRVGlobalInfo::getP7Pro() {
  return modelIn(Guard::Model, {"K-RVQ841-05"});
}
bool DRVGlobalInfo::getP7e() {
  return modelIn(Guard::Model, {"K-RVQ841-05"});
}
bool DRVGlobalInfo::isDevX86() {
  // The models of getP7e and getP700Pro are also in p7Models, and that of getP700 is also in
  // getM4Pro. The result is therefore true for p7Models plus K-RVQ675-00 and K-RVQ676-00.
  return getP7() || getP700() || getM4Pro() || getP7e() || getP700Pro();
}

QString DRVGlobalInfo::getPruductIconWithModel(const QString &model, const QString &product) {
  auto is = [&](std::initializer_list<const char *> models) {
    for (const char *m : models)
      if (model == QLatin1String(m)) return true;
    return false;
  };
  // The first match wins, so the order matters. Product N6 decides for every model but
  // K-RVQ412-00, which must fall through to its own icon: N6 with K-RVQ840-00 gives pruduct_N6, N6
  // with K-RVQ412-00 gives device_list_N6E.
  if (is({"K-RVQ410", "K-RVQ-410-52", "K-RVQ430"}) ||
      (product == QLatin1String("N6") && model != QLatin1String("K-RVQ412-00")))
    return QStringLiteral("pruduct_N6");
  if (is({"K-RVQ840-00", "K-RVQ841-00", "K-RVQ841-07"})) return QStringLiteral("p7_machine");
  if (is({"K-RVQ624-00", "K-RVQ675-00", "K-RVQ625-00"})) return QStringLiteral("M4_list");
  if (is({"K-RVQ841-05"})) return QStringLiteral("device_list_P7e");
  if (is({"K-RVQ412-00"})) return QStringLiteral("device_list_N6E");
  return QStringLiteral("icon_device");
}

// Local folders

QString DRVGlobalInfo::getDownloadPath() {
  return ensureFolder(productFolder() + QStringLiteral("/download"));
}
QString DRVGlobalInfo::getTempPath() {
  return ensurePrivate(productFolder() + QStringLiteral("/temp"));
}

QString DRVGlobalInfo::getDownloadUserPath() {
  std::shared_ptr<UserInfo> info = getGlobalUserInfo();
  // Without a current record the last user's names the folder. If that is missing too, the
  // nickname is empty and kFolderFallback goes along as the substitute.
  if (!info) info = DRVUserDefault::getLastUserInfo(false);
  const QString nickname = info ? info->nickname().value_or(QString()) : QString();
  return ensureFolder(getDownloadPath() + QLatin1Char('/') + safePathComponent(nickname, kFolderFallback));
}

QString DRVGlobalInfo::getTempUserPath() {
  // Called for its effect only: the user's download folder gets created as well.
  getDownloadUserPath();
  // Named by userName, not by nickname as the download folder is, and with no turn to the last
  // user's record.
  const auto info = getGlobalUserInfo();
  const QString userName = info ? info->userName().value_or(QString()) : QString();
  return ensurePrivate(getTempPath() + QLatin1Char('/') + safePathComponent(userName, kFolderFallback));
}

QString DRVGlobalInfo::getDownloadCameraDecodeVideoPath() {
  // Lies inside the temp folder, so getAllTempDirSize counts it and cleanAllTempDirectory removes
  // it.
  return ensurePrivate(getTempPath() + QStringLiteral("/decodeVideo"));
}

QString DRVGlobalInfo::getCachesPath() {
  // The root goes through ensurePrivate before the folder inside it, so that both levels are made
  // private, not just the inner one.
  return ensurePrivate(ensurePrivate(appCacheRoot()) + QStringLiteral("/Caches"));
}
QString DRVGlobalInfo::getProcessTemporaryPath() {
  return ensurePrivate(ensurePrivate(appCacheRoot()) + QStringLiteral("/tmp"));
}

bool DRVGlobalInfo::removePath(const QString &path) {
  const QFileInfo fi(path);
  // A dangling link passes this test and is removed; an empty or absent path answers false.
  if (path.isEmpty() || !isLinkOrExists(fi)) return false;
  return removeItem(fi);
}

bool DRVGlobalInfo::moveFileFrom(const QString &source, const QString &destination) {
  const QFileInfo from(source);
  // Nothing is overwritten: even a dangling link at the destination stops the move.
  if (!isLinkOrExists(from) || isLinkOrExists(QFileInfo(destination))) return false;
  if (from.isDir() && !from.isSymLink()) return QDir().rename(source, destination);
  return QFile::rename(source, destination);
}

bool DRVGlobalInfo::cleanDirectory(const QString &path) {
  bool ok = true;
  const QFileInfo root(path);
  // A root that is a link is not entered. The answer is true only when nothing exists at the path,
  // since there is then nothing to clean; a file or a link gives false.
  if (root.isSymLink() || !root.isDir()) return !isLinkOrExists(root);
  const QFileInfoList items =
      QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  // removeItem stands before ok so that it runs for each item; the other way round, the first
  // failure would skip the rest.
  for (const QFileInfo &fi : items) ok = removeItem(fi) && ok;
  return ok;
}

bool DRVGlobalInfo::cleanAllTempDirectory() {
  // Caches and tmp are emptied but stay in place, while the temp folder goes as a whole, user
  // folders included, and is made again by the next getTempPath(). The result is true whatever was
  // removed; getAllTempDirSize() measures what is left in the same three folders.
  cleanDirectory(getCachesPath());
  cleanDirectory(getProcessTemporaryPath());
  removePath(getTempPath());
  return true;
}

// Units step at powers of 1024 and the value is rounded after the unit is chosen: 0 gives 0.00K,
// 1536 gives 1.50K, 1048575 still gives 1024.00K, and 1048576 gives 1.00M. G is the largest unit,
// so two tebibytes read 2048.00G.
QString DRVGlobalInfo::formatTempDirSize(quint64 bytes) {
  // Single-precision division, widened for formatting.
  if (bytes < 1048576ULL)
    return StringExtended::cFormat("%0.2fK", static_cast<double>(static_cast<float>(bytes) / 1024.0f));
  if (bytes < 1073741824ULL)
    return StringExtended::cFormat("%0.2fM", static_cast<double>(static_cast<float>(bytes) / 1048576.0f));
  return StringExtended::cFormat("%0.2fG", static_cast<double>(static_cast<float>(bytes) / 1073741824.0f));
}

QString DRVGlobalInfo::getAllTempDirSize() {
  // total runs on through the three folders, so each log line shows the sum so far and not the
  // size of one folder.
  quint64 total = folderSize(getCachesPath());
  DRVLOG("NSCachesDirectory, size = %lul", static_cast<unsigned long>(total));
  total += folderSize(getProcessTemporaryPath());
  DRVLOG("NSTemporaryDirectory, size = %lul", static_cast<unsigned long>(total));
  total += folderSize(getTempPath());
  DRVLOG("getTempPath, size = %lul", static_cast<unsigned long>(total));
  return formatTempDirSize(total);
}

// Values no screen uses

QObject *DRVGlobalInfo::getGlobalVPNClient() {
  return getField(&State::vpnClient);
}
void DRVGlobalInfo::setGlobalVPNClient(QObject *client) {
  setField(&State::vpnClient, QPointer<QObject>(client));
}
double DRVGlobalInfo::getFreeDiskTotalSize() {
  return getField(&State::freeDisk);
}
void DRVGlobalInfo::setFreeDiskTotalSize(double size) {
  setField(&State::freeDisk, size);
}
double DRVGlobalInfo::getUsedDiskTotalSize() {
  return getField(&State::usedDisk);
}
void DRVGlobalInfo::setUsedDiskTotalSize(double size) {
  setField(&State::usedDisk, size);
}
double DRVGlobalInfo::getAllDiskTotalSize() {
  return getField(&State::allDisk);
}
void DRVGlobalInfo::setAllDiskTotalSize(double size) {
  setField(&State::allDisk, size);
}
QVariantList DRVGlobalInfo::getOuterOpenArray() {
  return getField(&State::outerOpen);
}
void DRVGlobalInfo::setOuterOpenArray(const QVariantList &list) {
  setField(&State::outerOpen, list);
}
QVariantList DRVGlobalInfo::getOuterUploadArray() {
  return getField(&State::outerUpload);
}
void DRVGlobalInfo::setOuterUploadArray(const QVariantList &list) {
  setField(&State::outerUpload, list);
}

// Locks by hand because getField takes a pointer to a whole member and cannot name one array
// element. The value of which is the index and is not range-checked, so a new Screen value needs
// room in State::screens, which holds 12.
QObject *DRVGlobalInfo::getGlobalScreen(Screen which) {
  State &s = state();
  std::lock_guard g(s.mutex);
  return s.screens[static_cast<size_t>(which)];
}

void DRVGlobalInfo::setGlobalScreen(Screen which, QObject *screen) {
  State &s = state();
  std::lock_guard g(s.mutex);
  s.screens[static_cast<size_t>(which)] = screen;
}

bool DRVGlobalInfo::isRaidRebuilding(const std::optional<QJsonValue> &data) {
  // A missing value, a non-object, or an object whose status is absent or not a string all give
  // false; the comparison is case-sensitive.
  return data && data->isObject() &&
         data->toObject().value(QStringLiteral("status")) == QLatin1String("rebuilding");
}
