#include "network/Manager/call/DeviceCall.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "common/SessionGeneration.h"
#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/call/DeviceSession.h"
#include "network/Manager/call/DeviceText.h"
#include "network/Manager/call/SessionRenewal.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace DeviceFailureText {

namespace {

QString reasonPart(const TransportError &error) {
  return error.failureReason.isEmpty() ? QString() : QStringLiteral(",") + error.failureReason;
}

}  // namespace

QString shortText(const std::optional<TransportError> &error, const std::optional<QString> &word) {
  if (error && error->code == TransportError::kTimedOut) return QStringLiteral("请求超时");
  if (word) return *word;
  return DeviceText::requestFailed();
}

QString text(FailureForm form, const TransportError &error, const QString &word) {
  switch (form) {
    case FailureForm::Short:
      return shortText(error, word);
    case FailureForm::Full:
      return word + QStringLiteral(",") + QString::number(error.code) + reasonPart(error);
    case FailureForm::Timeout: {
      const QString code = error.code == TransportError::kTimedOut ? QStringLiteral("超时(-1001)")
                                                                   : QString::number(error.code);
      return word + QStringLiteral(",") + code + reasonPart(error);
    }
    case FailureForm::FullAfterColon:
      return word + QStringLiteral(",:") + QString::number(error.code) + reasonPart(error);
    case FailureForm::FullAfterShortText:
      return shortText(error, word) + QStringLiteral(",") + QString::number(error.code) + reasonPart(error);
    case FailureForm::Word:
    case FailureForm::TableNoReply:  // decide() answers this one from the table
      return word;
    case FailureForm::WordThenCode:
      return word + QString::number(error.code);
  }
  return word;
}

}  // namespace DeviceFailureText

namespace DeviceCall {

namespace {

const DeviceErrorTable &tableOf(const DeviceRequest &request) {
  Q_ASSERT(request.errors);
  return request.errors ? *request.errors : noErrorTable();
}

bool onMainThread() {
  const QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// The base URL the request goes to, and whether the session token may go with it.
struct Target {
  std::optional<QString> baseUrl;
  bool sessionAllowed = false;
};

Target targetOf(const DeviceRequest &request, const UserInfo *record) {
  const std::optional<QString> sessionBase = record ? record->baseUrl() : std::nullopt;
  if (!request.baseUrl) return {sessionBase, true};
  return {request.baseUrl, DeviceSession::isSessionDevice(record, *request.baseUrl)};
}

QJsonObject buildEnvelope(const DeviceRequest &request, const UserInfo *record, const Target &target) {
  QJsonObject body;
  setMYObject(body, QStringLiteral("method"), request.method);
  switch (request.session) {
    case DeviceSessionField::Current:
      if (target.sessionAllowed && record) setMYObject(body, QStringLiteral("session"), record->session());
      break;
    case DeviceSessionField::Empty:
      body.insert(QStringLiteral("session"), QString(QLatin1String("")));
      break;
    case DeviceSessionField::None:
      break;
  }
  if (request.params) body.insert(QStringLiteral("params"), *request.params);
  return body;
}

// The error row of a reply that says the session the request carried has
// expired, when that row asks for a renewal; else nullptr. Requests without
// the session (the renewal and the sign-in themselves among them) never wait
// for a renewal.
const DeviceErrorRow *renewalRow(const DeviceRequest &request, const std::optional<QJsonValue> &reply,
                                 const std::optional<TransportError> &error) {
  if (!reply || !reply->isObject() || request.replyFailureText) return nullptr;
  if (error && request.transportErrorFirst) return nullptr;
  if (request.session != DeviceSessionField::Current || request.verb != DeviceVerb::PostEnvelope)
    return nullptr;
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  if (!targetOf(request, record.get()).sessionAllowed) return nullptr;
  const QJsonObject object = reply->toObject();
  if (DeviceJson::truthValue(object.value(QStringLiteral("result")))) return nullptr;
  const DeviceErrorRow *row = tableOf(request).rowFor(object);
  return row && SessionRenewal::renews(*row) ? row : nullptr;
}

// sentAgain: the request went once more after a renewal; a second expired
// answer is final. `request` carries its generation (taken at its first
// sending), so the re-send and the renewal's answer follow the same rule.
void startExchange(const DeviceRequest &request, const OutcomeHandler &handler,
                   const std::function<void()> &dropped, bool sentAgain = false) {
  exchange(
      request,
      [request, handler, dropped, sentAgain](std::optional<QJsonValue> reply,
                                             std::optional<TransportError> error) {
        const DeviceErrorRow *row = sentAgain ? nullptr : renewalRow(request, reply, error);
        if (!row) {
          handler(decide(request, reply, error));
          return;
        }
        // The session expired: the request waits for the renewal under way and
        // goes once more with the renewed session of its own generation. A
        // failed renewal fails it with its reason; when none runs, the device's
        // answer stands. A session that ended meanwhile takes the request with it.
        SessionRenewal::runEffect(*row, [request, handler, dropped, text = row->text](
                                            bool renewed, std::optional<QString> reason) {
          if (!SessionGeneration::isCurrent(*request.generation)) {
            DRVLOG("device call %s of an ended session is not sent again", qUtf8Printable(request.method));
            if (dropped) dropped();
            return;
          }
          if (renewed) {
            startExchange(request, handler, dropped, true);
            return;
          }
          handler({std::nullopt, reason ? std::move(reason) : text});
        });
      },
      dropped);
}

// The request with the generation it belongs to: its own, or the current one.
DeviceRequest withGeneration(DeviceRequest request) {
  if (!request.generation) request.generation = SessionGeneration::current();
  return request;
}

}  // namespace

const DeviceErrorTable &noErrorTable() {
  static const DeviceErrorTable kNone{QStringLiteral("none"), {}, UnknownCodeText::MsgOrNothing, {}, {}};
  return kNone;
}

DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts, const DeviceErrorTable &errors) {
  DeviceRequest r;
  r.path = path;
  r.method = method;
  r.params = std::move(params);
  r.texts = std::move(texts);
  r.errors = &errors;
  return r;
}

DeviceRequest requestTo(const QString &address, const QString &path, const QString &method,
                        std::optional<QJsonObject> params, DeviceTexts texts,
                        const DeviceErrorTable &errors) {
  DeviceRequest r = request(path, method, std::move(params), std::move(texts), errors);
  r.baseUrl = address;
  return r;
}

DeviceRequest largeReply(DeviceRequest request) {
  request.maxReplyBytes = NetworkStreamController::kMaxReplyBytes;
  return request;
}

void exchange(const DeviceRequest &request, ExchangeHandler handler, std::function<void()> dropped) {
  const quint64 generation = request.generation.value_or(SessionGeneration::current());
  if (!SessionGeneration::isCurrent(generation)) {
    DRVLOG("device call %s of an ended session is not sent", qUtf8Printable(request.method));
    if (dropped) dropped();
    return;
  }
  const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
  const Target target = targetOf(request, record.get());
  if (!target.baseUrl) {
    if (handler) handler(std::nullopt, std::nullopt);
    return;
  }
  const QString url = *target.baseUrl + request.path;
  NetworkStreamController::Ptr controller = NetworkStreamController::initHTTPSession();
  std::weak_ptr<NetworkStreamController> weak = controller;
  auto onReply = [handler = std::move(handler), dropped = std::move(dropped), weak, generation,
                  method = request.method](std::optional<QJsonValue> reply,
                                           std::optional<TransportError> error) {
    if (!SessionGeneration::isCurrent(generation)) {
      // Nothing of an ended session's reply is read: not its data, not its
      // error rows, not its texts.
      DRVLOG("reply to device call %s of an ended session dropped", qUtf8Printable(method));
      if (dropped) dropped();
    } else if (handler) {
      handler(std::move(reply), std::move(error));
    }
    if (const auto c = weak.lock()) c->cancelHttpSession();
  };
  const qint64 cap = request.maxReplyBytes;
  if (request.verb == DeviceVerb::Get) {
    controller->startJSONRequestWithMethod(QStringLiteral("get"), url, QJsonObject(), std::move(onReply),
                                           cap);
    return;
  }
  const QJsonObject body = buildEnvelope(request, record.get(), target);
  if (request.timeoutSeconds)
    controller->startJSONRequestWithMethod(QStringLiteral("post"), url, *request.timeoutSeconds, body,
                                           std::move(onReply), cap);
  else
    controller->startJSONRequestWithMethod(QStringLiteral("post"), url, body, std::move(onReply), cap);
}

Outcome decide(const DeviceRequest &request, const std::optional<QJsonValue> &reply,
               const std::optional<TransportError> &error) {
  const DeviceErrorTable &table = tableOf(request);
  const DeviceTexts texts = request.textsAtReply ? request.textsAtReply() : request.texts;
  auto transportText = [&](const TransportError &e) -> std::optional<QString> {
    if (texts.form == FailureForm::TableNoReply) return table.message(std::nullopt);
    return DeviceFailureText::text(texts.form, e, texts.failureWord);
  };
  if (error && request.transportErrorFirst) return {std::nullopt, transportText(*error)};
  if (reply) {
    // A reply that is not an object carries no "result" and no "error".
    const QJsonObject object = reply->isObject() ? reply->toObject() : QJsonObject();
    if (DeviceJson::truthValue(object.value(QStringLiteral("result")))) return {object, texts.success};
    if (request.replyFailureText) return {std::nullopt, request.replyFailureText(object, table)};
    return {std::nullopt, table.message(object)};
  }
  if (error) return {std::nullopt, transportText(*error)};
  return {std::nullopt, table.neitherText};
}

void start(DeviceRequest request, OutcomeHandler handler) {
  request = withGeneration(std::move(request));
  if (!request.blocking) {
    startExchange(request, handler, nullptr);
    return;
  }
  if (!onMainThread() && QCoreApplication::instance()) {
    // The completion runs on the main thread; a semaphore (not a condition)
    // lets a completion that already ran release the wait in advance. A
    // dropped reply (its session ended) releases it without the completion.
    auto done = std::make_shared<QSemaphore>(0);
    startExchange(
        request,
        [handler, done](Outcome outcome) {
          handler(std::move(outcome));
          done->release();
        },
        [done] { done->release(); });
    done->acquire();
    return;
  }
  DRVLOG("blocking device call %s refused on the main thread", qUtf8Printable(request.method));
  handler({std::nullopt, request.texts.failureWord});
}

std::optional<QJsonObject> wholeReply(const QJsonObject &reply) {
  return reply;
}

std::optional<QJsonValue> replyData(const QJsonObject &reply) {
  const QJsonValue data = reply.value(QStringLiteral("data"));
  if (data.isUndefined()) return std::nullopt;
  return data;
}

}  // namespace DeviceCall
