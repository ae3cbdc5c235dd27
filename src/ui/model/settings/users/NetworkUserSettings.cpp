/*
 * Adapts the device's system manager and the account-server client to the two ports of the user
 * pages, so that a page sees one shape of answer. Device requests first check that a manager
 * exists and otherwise answer at once, on the caller's stack; account requests hold no state and
 * go straight to static client calls. The space read is the one detour: it runs on the executor's
 * background pool and posts its result back through a context object owned by the adapter.
 */
#include "ui/model/settings/users/NetworkUserSettings.h"

#include "network/Manager/system/NetworkSystemManager.h"
#include "network/server/DRVNetworkServerManager.h"
#include "ui/model/Executor.h"

#include <QJsonArray>

namespace {

const QString kNoReply = QStringLiteral("请求异常");

// A missing text becomes an empty string here. The reply passes unchanged, so a caller tells
// failure by the absent object and not by the text.
auto forwardReply(IDeviceUsers::ReplyDone done) {
  return [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
    done(std::move(reply), text.value_or(QString()));
  };
}

// Undefined data becomes nothing, which the pages read as failure. A JSON null is not undefined,
// so it still arrives as data.
ServerCompletion forwardServer(IUserAccounts::DataDone done) {
  return [done = std::move(done)](const QJsonValue &data, const QString &text) {
    done(data.isUndefined() ? std::nullopt : std::optional<QJsonValue>(data), text);
  };
}

}  // namespace

// ---- Device ---------------------------------------------------------------------------------

NetworkDeviceUsers::NetworkDeviceUsers(std::shared_ptr<NetworkSystemManager> system, IExecutor *executor)
    : m_system(std::move(system)), m_executor(executor) {}

void NetworkDeviceUsers::users(UsersDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doGetUsersListWithCompletion(
      [done = std::move(done)](std::optional<QList<Users>> users, std::optional<QString> text) {
        done(std::move(users), text.value_or(QString()));
      });
}

void NetworkDeviceUsers::space(const QString &userName, SpaceDone done) {
  if (!m_system || !m_executor) return done(std::nullopt);
  IExecutor *executor = m_executor;
  QObject *context = &m_context;
  // The job holds its own reference, so the manager outlives the blocking call even if this
  // adapter is destroyed meanwhile.
  std::shared_ptr<NetworkSystemManager> system = m_system;
  executor->postBackground([executor, context, system, userName, done = std::move(done)]() mutable {
    // The callback writes this local by reference, which is valid only because the call returns
    // after the exchange has ended. It stays empty when the read gives nothing.
    std::optional<SpaceInfo> space;
    // Blocks this pool thread until the exchange ends.
    system->doGetUserSpace(userName, [&space](std::optional<SpaceInfo> info, std::optional<QString>) {
      space = std::move(info);
    });
    // done must run on the GUI thread, and posting it against the context ties it to the adapter's
    // lifetime.
    executor->postMain(context, [done = std::move(done), space] { done(space); });
  });
}

void NetworkDeviceUsers::permissions(const QString &userName, const QStringList &permNames, ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doFetcherUserPermWithUser(userName, QJsonArray::fromStringList(permNames),
                                      forwardReply(std::move(done)));
}

void NetworkDeviceUsers::setPermission(const QString &cmd, const QString &perm, const QString &userName,
                                       const QString &permName, ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doSetUserPermWithCmd(cmd, perm, userName, permName, forwardReply(std::move(done)));
}

void NetworkDeviceUsers::sambaGuest(ReplyDone done) {
  if (!m_system) return done(std::nullopt, kNoReply);
  m_system->doOperateSambaOpt(-1, forwardReply(std::move(done)));
}

// ---- Account server ---------------------------------------------------------------------------

void NetworkUserAccounts::setRemark(const QString &remark, const QString &uid, DataDone done) {
  DRVNetworkServerManager::doModifyUserMarkWithMarkName(remark, uid, forwardServer(std::move(done)));
}

void NetworkUserAccounts::terminalLimit(const QString &uid, const QString &sn, DataDone done) {
  DRVNetworkServerManager::doFetcherTerminalInfoToCenterWithUid(uid, sn, forwardServer(std::move(done)));
}

void NetworkUserAccounts::terminals(const QString &uid, const QString &sn, DataDone done) {
  DRVNetworkServerManager::doFetcherTerminalListToCenterWithUid(uid, sn, forwardServer(std::move(done)));
}

void NetworkUserAccounts::removeTerminal(const QString &uid, const QString &sn, const QString &terminalId,
                                         DataDone done) {
  // The client takes a list of terminals, so the single id is wrapped in one.
  DRVNetworkServerManager::doDeleteTerminalListToCenterWithUid(uid, sn, {terminalId},
                                                               forwardServer(std::move(done)));
}

void NetworkUserAccounts::inviteCode(const QString &token, const QString &sn, DataDone done) {
  DRVNetworkServerManager::doGenInviteCodeToCenterWithToken(token, sn, QString(),
                                                            forwardServer(std::move(done)));
}
