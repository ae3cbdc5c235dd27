#include "ui/model/settings/network/NetworkWireDevice.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/call/DeviceText.h"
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

// "getwire" answers a reply whose "result" is true with its "data", and one
// without "data" with nothing and the success text; only that reply brings
// the success text without data, and it is an answer (ok) with nothing to
// read, not a failure whose text could be told.
void readInterface(const IWireDevice::Done &done, const std::optional<QJsonValue> &data,
                   const std::optional<QString> &text) {
  WireReply r;
  r.text = text.value_or(QString());
  r.ok = data.has_value() || r.text == DeviceText::requestOk();
  r.data = data && !data->isNull() ? *data : QJsonValue(QJsonValue::Undefined);
  done(r);
}

void refuse(const IWireDevice::Done &done) {
  done(WireReply{false, QJsonValue(QJsonValue::Undefined), false, kNoReply});
}

}  // namespace

void NetworkWireDevice::interfaceOf(const QString &iface, Done done) {
  if (!m_system) return refuse(done);
  m_system->getNetworkIface(
      iface, [done = std::move(done)](std::optional<QJsonValue> data, std::optional<QString> text) {
        readInterface(done, data, text);
      });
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
