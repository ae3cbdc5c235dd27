/*
 * Adapts the system manager's answers to GroupDataDone: the manager reports an optional text, the
 * receivers take a plain string. A request passes its arguments through together with a completion
 * wrapped by forward(), and the answer returns through that wrapper. Between calls the class holds
 * only the manager.
 */
#include "ui/model/group/NetworkGroupSpaceService.h"

#include "network/Manager/system/NetworkSystemManager.h"

namespace {

const QString kGroupSpace = QStringLiteral("group_space");

// The data goes through untouched, a missing value included, while a missing text becomes an empty
// string, so the receiver cannot tell "no text" from an empty one. The returned lambda owns done.
NetworkSystemManager::DataCompletion forward(GroupDataDone done) {
  return [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
    done(std::move(data), text.value_or(QString()));
  };
}

}  // namespace

NetworkGroupSpaceService::NetworkGroupSpaceService(std::shared_ptr<NetworkSystemManager> system)
    : m_system(std::move(system)) {}

void NetworkGroupSpaceService::groupSpaces(GroupDataDone done) {
  // Here done runs inside the call, before it returns, so a caller must have its own state ready
  // before it asks.
  if (!m_system) return done(std::nullopt, QString());
  m_system->getGroupSpaceMethod(kGroupSpace, forward(std::move(done)));
}

void NetworkGroupSpaceService::members(qint64 gid, GroupDataDone done) {
  if (!m_system) return done(std::nullopt, QString());
  // The gid is handed over as a JSON number, not as a string.
  m_system->getGroupSpacePeopleMethod(kGroupSpace, QJsonValue(gid), forward(std::move(done)));
}

void NetworkGroupSpaceService::addMembers(qint64 gid, const QStringList &userNames, GroupDataDone done) {
  if (!m_system) return done(std::nullopt, QString());
  m_system->groupSpaceAddPeppleMethod(kGroupSpace, QJsonValue(gid), userNames, forward(std::move(done)));
}

void NetworkGroupSpaceService::removeMember(qint64 gid, const QString &userName, GroupDataDone done) {
  if (!m_system) return done(std::nullopt, QString());
  m_system->groupSpaceDeletePeoleMethod(kGroupSpace, QJsonValue(gid), userName, forward(std::move(done)));
}

void NetworkGroupSpaceService::setMemberPerm(qint64 gid, const QString &userName, const QString &perm,
                                             GroupDataDone done) {
  if (!m_system) return done(std::nullopt, QString());
  m_system->groupSpacRefreshMemberMethod(kGroupSpace, QJsonValue(gid), userName, perm,
                                         forward(std::move(done)));
}

void NetworkGroupSpaceService::handOver(qint64 gid, const QString &toUser, GroupDataDone done) {
  if (!m_system) return done(std::nullopt, QString());
  // The hand-over call takes no method name, unlike the other five requests.
  m_system->doModifyGroupSpaceAdminPermissionWithGid(QJsonValue(gid), toUser, forward(std::move(done)));
}
