#include "ui/model/safebox/NetworkSafeBoxServices.h"

#include "network/Manager/connection/DRVNetworkManager.h"
#include "network/Manager/services/NetworkOthersManager.h"

namespace {

std::shared_ptr<NetworkOthersManager> othersManager() {
  const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler();
  return facade ? facade->othersManagerHandler() : nullptr;
}

}  // namespace

void NetworkSafeBoxPasswords::modifyPassword(const QString &oldPassword, const QString &newPassword,
                                             Done done) {
  const auto others = othersManager();
  if (!others) return done(false, QString());
  others->doModifyPasswordSafeBoxWithOldPassword(
      oldPassword, newPassword,
      [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
        done(reply.has_value(), text.value_or(QString()));
      });
}

void NetworkSafeBoxPasswords::resetSafeBox(const QString &password, Done done) {
  const auto others = othersManager();
  if (!others) return done(false, QString());
  others->doOperateSafeBoxWithCmd(
      QStringLiteral("delete"), password,
      [done = std::move(done)](std::optional<QJsonObject> reply, std::optional<QString> text) {
        done(reply.has_value(), text.value_or(QString()));
      });
}

void NetworkSafeBoxTransfers::stopAndClear() {
  if (const DRVNetworkManager::Ptr facade = DRVNetworkManager::getNetworkManagerHandler()) {
    facade->stopSafeBoxTask();
    facade->clearSafeBoxList();
  }
}

void NetworkSafeBoxTransfers::deleteRecords() {
  if (m_deleteRecords) m_deleteRecords();
}
