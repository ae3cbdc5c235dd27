#pragma once
// Internal to the Baidu requests: the road every netdisk open-API request
// takes.

#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/server/DRVNetworkServerManager.h"
#include "network/server/ServerReply.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace BaiduFrame {

using Rule = std::function<ServerOutcome(const ServerExchange &)>;

// Sends the signed common fields with the request's own fields on top (an own
// field replaces the common one of the same name) to the netdisk host, through
// the shared request controller, and reads the reply by the rule. Without the
// record's Baidu token and device id nothing can be signed: the completion
// then hears `failure`, later, on the main thread, and nothing is sent.
// The reply is read up to maxReplyBytes (see ServerRequest).
void sendSigned(const QString &method, const QString &path, const QJsonObject &own, Rule rule,
                const QString &failure, ServerCompletion completion,
                qint64 maxReplyBytes = NetworkStreamController::kSmallReplyBytes);

}  // namespace BaiduFrame
