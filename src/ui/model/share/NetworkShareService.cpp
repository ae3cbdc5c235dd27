/*
 * Forwards share requests to the two device managers and to the account-server functions, and
 * brings their answers into one shape. Device managers answer with optionals, while the account
 * server answers with a QJsonValue that is undefined on failure; small adapters turn both into
 * nullopt or false plus a plain text. The account-user part reads the global session anew on each
 * call, so a change of sign-in takes effect at the next request. The app gate either passes
 * control straight on or hands it to the device-app check.
 */
#include "ui/model/share/NetworkShareService.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/server/DRVNetworkServerManager.h"
#include "ui/model/home/DeviceAppCheck.h"

namespace {

// The loginMode() value for which canList() answers no, even when a token is present.
constexpr qint64 kLocalMode = 1;

// A device completion of the reply's "data".
std::function<void(std::optional<QJsonValue>, std::optional<QString>)> dataDone(ShareDataDone done) {
  // The callback is moved into the closure because the answer may come after the forwarding method
  // has returned. A missing text becomes an empty string, so receivers can append it to their own
  // message without a test.
  return [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
    done(std::move(data), text.value_or(QString()));
  };
}

// A device completion of the whole reply.
std::function<void(std::optional<QJsonObject>, std::optional<QString>)> replyDone(ShareDone done) {
  // Only the presence of a reply decides success; its content is not looked at, so an empty object
  // still gives true.
  return [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
    done(reply.has_value(), text.value_or(QString()));
  };
}

// An account-server completion: undefined data is a failure.
ServerCompletion serverData(ShareDataDone done) {
  return [done = std::move(done)](const QJsonValue &data, const QString &text) {
    // JSON null is not undefined, so it passes as a success holding null. The explicit optional
    // type gives both branches of the conditional a common type.
    done(data.isUndefined() ? std::nullopt : std::optional<QJsonValue>(data), text);
  };
}

// Keeps order and duplicates; an empty list gives an empty array, not a missing one.
QJsonArray numbers(const QList<qint64> &values) {
  QJsonArray list;
  for (qint64 v : values) list.append(v);
  return list;
}

std::optional<QString> accountToken() {
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  // No session, no token and an empty token all end as nullopt, so callers need a single test.
  if (!user || !user->access_token() || user->access_token()->isEmpty()) return std::nullopt;
  return user->access_token();
}

}  // namespace

NetworkShareService::NetworkShareService(std::shared_ptr<NetworkOthersManager> others,
                                         std::shared_ptr<NetworkSystemManager> system)
    : m_others(std::move(others)), m_system(std::move(system)) {}

void NetworkShareService::fileDetailsByPath(const QStringList &paths, ShareDataDone done) {
  m_others->doGetFileListDetailWithPathArray(paths, std::nullopt, dataDone(std::move(done)));
}

void NetworkShareService::fileDetailsById(const QList<qint64> &ids, ShareDataDone done) {
  // Same manager call as fileDetailsByPath() with the roles swapped: the paths are absent and the
  // ids filled. Exactly one of the two arguments is set in each method.
  m_others->doGetFileListDetailWithPathArray(std::nullopt, numbers(ids), dataDone(std::move(done)));
}

void NetworkShareService::shareWithUsers(const QStringList &paths, qint64 ctime, const QStringList &uids,
                                         ShareDone done) {
  m_others->doAddFenXiangFileWithPathArray(paths, ctime, QJsonArray::fromStringList(uids),
                                           replyDone(std::move(done)));
}

void NetworkShareService::shareRecords(const QString &type, qint64 page, qint64 limit, ShareDataDone done) {
  m_others->doGetFenXiangFileListWithType(type, page, limit, dataDone(std::move(done)));
}

void NetworkShareService::shareContent(qint64 sid, ShareDataDone done) {
  m_others->doGetFenXiangFileListWithSid(sid, dataDone(std::move(done)));
}

void NetworkShareService::deleteShares(const QList<qint64> &sids, const QString &cmd, ShareDone done) {
  m_others->doDeleteFenXiangFileWithSids(numbers(sids), cmd, replyDone(std::move(done)));
}

void NetworkShareService::deviceLinks(const QString &method, const QJsonObject &params, ShareDataDone done) {
  // Here done runs before deviceLinks() returns, so a caller must have set up its own state, such
  // as a busy flag, before calling.
  if (!m_system) {
    done(std::nullopt, QString());
    return;
  }
  m_system->getNewShareLinkMethod(method, params, dataDone(std::move(done)));
}

void NetworkShareService::accountCreateLink(const QString &title, qint64 durationSeconds,
                                            const QString &files, ShareDataDone done) {
  DRVNetworkServerManager::doFenXiangFilesToCenterWithTitle(title, durationSeconds, files,
                                                            serverData(std::move(done)));
}

void NetworkShareService::accountLinks(qint64 num, qint64 page, ShareDataDone done) {
  DRVNetworkServerManager::doFetcherShareListToCenterWithNum(num, static_cast<int>(page),
                                                             serverData(std::move(done)));
}

void NetworkShareService::accountLinkContent(const QString &code, const QString &password,
                                             ShareDataDone done) {
  DRVNetworkServerManager::doFetcherFenXiangFileDetailToCenterWithCode(code, password,
                                                                       serverData(std::move(done)));
}

void NetworkShareService::accountDeleteLinks(const QStringList &codes, ShareDone done) {
  DRVNetworkServerManager::doDeleteShareRecordToCenterWithCode(
      codes, [done = std::move(done)](const QJsonValue &data, const QString &text) {
        // Follows the same rule as serverData(), undefined meaning failure, but drops the data
        // because ShareDone carries only success and text.
        done(!data.isUndefined(), text);
      });
}

bool NetworkAccountUsers::canList() const {
  // A local-mode session holds the device's own access token where an
  // account token would be: the account server knows neither it nor the
  // user, so there is nobody to ask.
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  if (user && user->loginMode() == kLocalMode) return false;
  return accountToken().has_value();
}

void NetworkAccountUsers::deviceUsers(AccountUsersDone done) {
  // canList() is not consulted here: a missing token or serial number is passed on as an empty
  // string.
  const std::optional<QString> token = accountToken();
  const std::shared_ptr<UserInfo> user = DRVGlobalInfo::getGlobalUserInfo();
  const QString sn = user ? user->sn().value_or(QString()) : QString();
  DRVNetworkServerManager::doFetcherUsersListToCenterWithToken(
      token.value_or(QString()), sn, [done = std::move(done)](const QJsonValue &data, const QString &text) {
        // Must come before toArray(), which turns undefined into an empty array; a failed request
        // would then look like a device without users.
        if (data.isUndefined()) return done(std::nullopt, text);
        QList<Users> users;
        // An entry that is not an object is no member.
        for (const QJsonValue &entry : data.toArray())
          if (entry.isObject()) users.append(Users::initUserWithDictionary(entry.toObject()));
        done(users, text);
      });
}

void DeviceShareAppGate::check(const QString &appCode, std::function<void()> proceed) {
  // Without a check, proceed runs inside this call, so callers can't count on it being deferred.
  if (!m_check) {
    proceed();
    return;
  }
  // The anchor is a QPointer, so a window destroyed in the meantime reads as null instead of
  // dangling.
  m_check->runOn(m_anchor, appCode, std::move(proceed));
}
