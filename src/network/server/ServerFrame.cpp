/*
 * Turns a ServerRequest into a call on a NetworkStreamController and brings the reply back to the
 * caller. The send that takes a rule wraps the one that takes a handler, so that applyReplyRule
 * makes data and a message out of the exchange. A reply passes the session check first, and after
 * a session change neither handler nor completion runs. completeLater skips both the network and
 * that check, and delivers a ready outcome through the event loop.
 */
#include "network/server/ServerFrame.h"

#include "common/LogHelpers.h"
#include "common/SecretWipe.h"
#include "common/SessionGeneration.h"
#include "network/API/streamcontroller/NetworkStreamController.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace ServerFrame {
namespace {

// The controller most requests share: made on first use, kept for the process.
NetworkStreamController::Ptr sharedController() {
  static std::once_flag once;
  static NetworkStreamController::Ptr controller;
  // call_once makes concurrent first callers wait for one creation, so they cannot end up with two
  // shared controllers.
  std::call_once(once, [] { controller = NetworkStreamController::initHTTPSession(); });
  return controller;
}

ServerExchange toExchange(const std::optional<QJsonValue> &reply,
                          const std::optional<TransportError> &error) {
  ServerExchange exchange;
  // Reply and error are copied independently, so both can be present; applyReplyRule decides which
  // one counts.
  if (reply) exchange.body = *reply;
  if (error) {
    exchange.transportFailed = true;
    exchange.transportCode = error->code;
    exchange.failedBody = error->body;
  }
  return exchange;
}

}  // namespace

void send(ServerRequest request, ExchangeHandler handler) {
  NetworkStreamController::Ptr controller = request.controller == ServerController::Own
                                                ? NetworkStreamController::initHTTPSession()
                                                : sharedController();
  const QString url = (request.base.isEmpty() ? ServerEnvironment::centerUrl() : request.base) + request.path;
  // A request's own controller lives until its reply arrives, and not a moment
  // longer: the capture is dropped before the handler runs.
  auto keep = std::make_shared<NetworkStreamController::Ptr>(
      request.controller == ServerController::Own ? controller : nullptr);
  // The generation is read now, at sending, because one read on arrival would match itself. The
  // captured path stops at the question mark, so a request for /api/v1/user/device?token=... is
  // logged as /api/v1/user/device, without the token.
  NetworkStreamController::RequestCompletion done =
      [handler = std::move(handler), keep, generation = SessionGeneration::current(),
       path = request.path.section(QLatin1Char('?'), 0, 0)](std::optional<QJsonValue> reply,
                                                            std::optional<TransportError> error) {
        // Comes before the session check so that a dropped reply releases its own controller too;
        // for the shared controller the holder is null and this does nothing.
        keep->reset();
        if (!SessionGeneration::isCurrent(generation)) {
          DRVLOG("reply to %s of an ended session dropped", qUtf8Printable(path));
          return;
        }
        handler(toExchange(reply, error));
      };
  switch (request.kind) {
    case ServerRequest::Kind::Form:
      // This is the one kind that passes timeoutSeconds on; FormArray and Json ignore it.
      controller->startFormRequestWithMethod(
          request.method, url, request.fields, std::move(done), request.maxReplyBytes,
          request.timeoutSeconds > 0 ? request.timeoutSeconds : NetworkStreamController::kFormTimeout);
      break;
    case ServerRequest::Kind::FormArray:
      controller->startFormRequestWithMethod(request.method, url, request.fields, request.formKey,
                                             request.formArray, std::move(done), request.maxReplyBytes);
      break;
    case ServerRequest::Kind::Json:
      controller->startJSONRequestWithMethod(request.method, url, request.fields, std::move(done),
                                             request.maxReplyBytes);
      break;
  }
  // The path's query may carry the account token: this copy goes now, zeroed
  // (the exchange zeroes its own when it ends).
  SecretWipe::wipe(request.path);
}

void send(ServerRequest request, ReplyRule rule, ServerCompletion completion) {
  send(std::move(request),
       [rule = std::move(rule), completion = std::move(completion)](const ServerExchange &e) {
         const ServerOutcome out = applyReplyRule(rule, e);
         completion(out.data, out.message);
       });
}

void completeLater(ServerCompletion completion, ServerOutcome outcome) {
  // Queued even when already on the main thread, so such a caller returns before its completion
  // runs.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [completion = std::move(completion), outcome = std::move(outcome)] {
        completion(outcome.data, outcome.message);
      },
      Qt::QueuedConnection);
}

void insertPresent(QJsonObject &fields, const QString &key, const std::optional<QString> &value) {
  // A present but empty text is still inserted; only nullopt leaves the key out.
  if (value) fields.insert(key, *value);
}

}  // namespace ServerFrame
