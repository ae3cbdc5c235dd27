/*
 * Lays a request's own fields over the signed common ones, sends the result through ServerFrame
 * and lets the caller's rule turn the exchange into data and message.
 */
#include "network/server/BaiduFrame.h"

#include "network/server/BaiduSettings.h"
#include "network/server/BaiduSigning.h"
#include "network/server/ServerFrame.h"

namespace BaiduFrame {

void sendSigned(const QString &method, const QString &path, const QJsonObject &own, Rule rule,
                const QString &failure, ServerCompletion completion, qint64 maxReplyBytes) {
  std::optional<QJsonObject> fields = BaiduSigning::commonFields(true);
  if (!fields) {
    ServerFrame::completeLater(std::move(completion), {QJsonValue::Undefined, failure});
    return;
  }
  // "rand" is already computed here, so an own "device_id" changes the field sent but not the
  // device id inside the signature.
  for (auto it = own.begin(); it != own.end(); ++it) fields->insert(it.key(), it.value());
  ServerRequest request;
  request.method = method;
  request.base = BaiduSettings::panBase();
  request.path = path;
  request.fields = std::move(*fields);
  request.maxReplyBytes = maxReplyBytes;
  // The callback owns rule and completion because it may run after this function has returned.
  ServerFrame::send(std::move(request),
                    [rule = std::move(rule), completion = std::move(completion)](const ServerExchange &e) {
                      const ServerOutcome out = rule(e);
                      completion(out.data, out.message);
                    });
}

}  // namespace BaiduFrame
