/*
 * Turns storage requests into calls on the system manager and folds the manager's two optional
 * values, a result and a text, into one StorageReply. Requests made through m_system share one
 * shape: without a manager refuse() answers, otherwise reply() wraps the caller's callback as the
 * manager's completion. Model facts, the picture and the rebuild state come from DRVGlobalInfo
 * instead and do not depend on m_system.
 */
#include "ui/model/settings/storage/NetworkStorageDevice.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/system/NetworkSystemManager.h"
#include "utils/ProductUtils.h"

namespace {

const QString kNoReply = QStringLiteral("请求异常");

// Result is the manager's payload type: QJsonObject for the restart, QJsonValue for the others.
// Success means only that a result arrived, whatever it holds, so {"state": 1} is still ok. A
// missing text becomes an empty one.
template <class Result>
auto reply(IStorageDevice::Done done) {
  return [done = std::move(done)](std::optional<Result> result, std::optional<QString> text) {
    StorageReply r;
    r.ok = result.has_value();
    if (result) r.data = QJsonValue(*result);
    r.text = text.value_or(QString());
    done(r);
  };
}

void refuse(const IStorageDevice::Done &done) {
  // Runs before the request method returns, so a caller must have its own state ready before it
  // asks.
  done(StorageReply{false, QJsonValue(QJsonValue::Undefined), kNoReply});
}

}  // namespace

StorageModelFacts NetworkStorageDevice::modelFacts() const {
  StorageModelFacts f;
  f.p7 = DRVGlobalInfo::getP7();
  f.m4Pro = DRVGlobalInfo::getM4Pro();
  f.m4 = DRVGlobalInfo::getM4();
  f.m4E = DRVGlobalInfo::getM4_E();
  f.m3 = DRVGlobalInfo::getM3();
  f.n6 = DRVGlobalInfo::getTestIsN6();
  f.n6E = DRVGlobalInfo::getN6_E();
  return f;
}

QString NetworkStorageDevice::productImage() const {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  return ProductUtils::getPruductIconWithModel(user ? user->model().value_or(QString()) : QString(),
                                               user ? user->product().value_or(QString()) : QString());
}

void NetworkStorageDevice::smartInfo(Done done) {
  if (!m_system) return refuse(done);
  m_system->doGetHdSmartInfoWithCompletion(reply<QJsonValue>(std::move(done)));
}

void NetworkStorageDevice::raidInfo(Done done) {
  if (!m_system) return refuse(done);
  m_system->doHdInfoWithCompletion(reply<QJsonValue>(std::move(done)));
}

void NetworkStorageDevice::raidRebuilding(std::function<void(bool rebuilding)> done) {
  DRVGlobalInfo::CheckHdRaid(std::move(done));
}

void NetworkStorageDevice::databaseState(Done done) {
  if (!m_system) return refuse(done);
  m_system->doGetMysqlStatusWithCompletion(reply<QJsonValue>(std::move(done)));
}

void NetworkStorageDevice::databaseRepair(Done done) {
  if (!m_system) return refuse(done);
  m_system->doRebuildMysqlStatusWithCompletion(reply<QJsonValue>(std::move(done)));
}

void NetworkStorageDevice::restart(Done done) {
  if (!m_system) return refuse(done);
  m_system->doOperationDevice(DevicePower::Reboot, reply<QJsonObject>(std::move(done)));
}

void NetworkStorageDevice::diskTest(const QString &cmd, Done done) {
  if (!m_system) return refuse(done);
  m_system->doHDCheckWithOpt(cmd, reply<QJsonValue>(std::move(done)));
}
