/*
 * Asks the device for the signed-in user's rights on the shared areas and writes the answer into
 * the session record. The one-argument refresh looks up the private-space feature and hands over
 * to the two-argument one, which either answers at once or sends the request. The reply passes a
 * session check first, then the entries are applied, the session is marked as read and the record
 * is stored, so the completion sees the new values. The session mark lives in a file-wide variable
 * without a lock, so replies and queries must stay on the main thread.
 */
#include "network/Manager/system/FilePermissionRefresh.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/SessionGeneration.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/system/NetworkSystemManager.h"

#include <QJsonArray>

namespace FilePermissionRefresh {

namespace {

const QString kUsb = QStringLiteral("usbdisk");
const QString kShare = QStringLiteral("share");
const QString kPrivate = QStringLiteral("private");

// "perm" decides when it holds a known word, otherwise "has_perm" does. For "share", "r" gives 0;
// for "private", "r" falls through, so a true "has_perm" gives 1 and a false or absent one -1.
qint64 permValue(const QJsonObject &entry, const QString &name) {
  const std::optional<QString> perm = DeviceJson::textValue(entry.value(QStringLiteral("perm")));
  if (perm == QStringLiteral("rw")) return 1;
  // The private space knows no read-only right.
  if (perm == QStringLiteral("r") && name != kPrivate) return 0;
  if (perm == QStringLiteral("-")) return -1;
  return DeviceJson::truthValue(entry.value(QStringLiteral("has_perm"))) ? 1 : -1;
}

void apply(UserInfo &record, const QJsonArray &entries) {
  const std::optional<QString> user = record.userName();
  for (const QJsonValue &value : entries) {
    const QJsonObject entry = value.toObject();
    // Without the !user test, a record with no name would equal an entry with no "username" and
    // take over its rights.
    if (!user || DeviceJson::textValue(entry.value(QStringLiteral("username"))) != user) continue;
    const QString name = DeviceJson::textValue(entry.value(QStringLiteral("perm_name"))).value_or(QString());
    if (name == kUsb)
      record.setUsbPerm(permValue(entry, name));
    else if (name == kShare)
      record.setPublicPerm(permValue(entry, name));
    else if (name == kPrivate)
      record.setPrivatePerm(permValue(entry, name));
  }
}

// The session whose rights a refresh has read; main thread only.
std::optional<quint64> g_readInSession;

}  // namespace

// Comparing generations spares a reset at sign-out: a mark left by an earlier session no longer
// matches.
bool readInThisSession() {
  return g_readInSession && SessionGeneration::isCurrent(*g_readInSession);
}

void doRefreshFPermWithCompletion(Completion done) {
  constexpr int kPrivateSpaceFeature = 38;
  const auto features = DRVProtocolManager::getProtocolManagerHandler();
  doRefreshFPermWithCompletion(features && features->systemFeatureConfig(kPrivateSpaceFeature).has_value(),
                               std::move(done));
}

void doRefreshFPermWithCompletion(bool withPrivateSpace, Completion done) {
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record || record->sysVerno() <= kLastVersionWithoutApi) {
    if (done) done(1, 1, 1, std::nullopt);
    return;
  }
  QJsonArray names{kUsb, kShare};
  if (withPrivateSpace) names.append(kPrivate);
  // The manager is a temporary that dies with this statement, so the callback holds what it needs
  // itself. The generation is taken at sending time, to be compared when the reply lands.
  NetworkSystemManager().doFetcherUserPermWithUser(
      record->userName().value_or(QString()), names,
      [record, generation = SessionGeneration::current(), done = std::move(done)](
          std::optional<QJsonObject> reply, std::optional<QString> text) {
        // Signed out (or left the device) meanwhile: the answer belongs to
        // nobody, and whoever waited for it went with the session.
        if (!SessionGeneration::isCurrent(generation)) {
          DRVLOG("permission reply of an ended session dropped");
          return;
        }
        // A missing "data", or one that is not an array, becomes an empty list and takes the
        // failure path below.
        const QJsonArray entries = reply ? reply->value(QStringLiteral("data")).toArray() : QJsonArray();
        if (entries.isEmpty()) {
          // Rights are never widened because the device could not be asked.
          // A failed request brings its own text; an empty list gets ours.
          const QString failure = !reply && text && !text->isEmpty() ? *text : QStringLiteral("获取权限失败");
          DRVLOG("permission refresh failed: %s", qUtf8Printable(failure));
          if (done) done(record->publicPerm(), record->usbPerm(), record->privatePerm(), failure);
          return;
        }
        apply(*record, entries);
        g_readInSession = generation;
        SessionGeneration::storeLastUserInfo(*record, generation);
        if (done) done(record->publicPerm(), record->usbPerm(), record->privatePerm(), std::nullopt);
      });
}

}  // namespace FilePermissionRefresh
