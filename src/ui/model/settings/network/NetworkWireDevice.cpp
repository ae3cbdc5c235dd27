#include "ui/model/settings/network/NetworkWireDevice.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/connection/NetworkLogin.h"
#include "network/Manager/system/NetworkSystemManager.h"

namespace {

const QString kNoReply = QStringLiteral("请求异常");

template <class Result>
auto reply(IWireDevice::Done done) {
  return [done = std::move(done)](std::optional<Result> result, std::optional<QString> text) {
    WireReply r;
    r.ok = result.has_value();
    if (result && !QJsonValue(*result).isNull()) r.data = QJsonValue(*result);
    r.text = text.value_or(QString());
    done(r);
  };
}

void refuse(const IWireDevice::Done &done) {
  done(WireReply{false, QJsonValue(QJsonValue::Undefined), false, kNoReply});
}

}  // namespace

void NetworkWireDevice::interfaceOf(const QString &iface, Done done) {
  if (!m_system) return refuse(done);
  m_system->getNetworkIface(iface, reply<QJsonValue>(std::move(done)));
}

void NetworkWireDevice::setWire(const QJsonObject &params, Done done) {
  if (!m_system) return refuse(done);
  m_system->setNetworkParams(params, reply<QJsonValue>(std::move(done)));
}

void NetworkWireDevice::summary(Done done) {
  const auto user = DRVGlobalInfo::getGlobalUserInfo();
  const QString address = user ? user->baseUrl().value_or(QString()) : QString();
  auto login = std::make_shared<NetworkLogin>();
  login->doGetMacWithUrl(address, [login, done = std::move(done)](std::optional<QJsonValue> data,
                                                                  std::optional<TransportError> error) {
    WireReply r;
    r.ok = data.has_value();
    if (data) r.data = *data;
    r.refused = !data && !error;
    done(r);
  });
}

void NetworkWireDevice::configuration(Done done) {
  if (!m_system) return refuse(done);
  m_system->doGetNetiniWithCompletion(reply<QJsonObject>(std::move(done)));
}
