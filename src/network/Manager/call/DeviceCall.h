#pragma once
// The one shape of every device operation of the device managers.
//
// An operation declares what is its own (path, "method", params, how its
// reply decodes, its two texts and the form of its transport-failure text,
// and which error table applies) and hands the rest to DeviceCall::start:
//
//   DeviceCall::start(fileRequest("/drvapi/file", "manage",
//                                 DeviceParams().set("path", path).set("cmd", "mkdir"),
//                                 {"新建目录成功", "新建目录失败", FailureForm::Full}),
//                     DeviceCall::wholeReply, std::move(done));
//
// start() posts {"method", "session", "params"} as JSON to the current
// session's base URL + path on a fresh NetworkStreamController and returns at
// once. When the reply arrives (on the main thread) the completion gets,
// exactly once, the first that applies:
//   1. a reply (also one that came with an HTTP error status): "result" true
//      gives (decoded result, success text); otherwise (nothing, the error
//      table's text for the reply);
//   2. a transport error: (nothing, the failure text of the declared form);
//   3. neither: (nothing, the table's neitherText).
// Then the exchange is ended (cancelHttpSession).
//
// A request belongs to the session it was sent in: it takes the session
// generation (SessionGeneration) when it is sent, and a reply that lands after
// that session ended (a sign-out, 切换账号, leaving the device, and so a
// sign-in of someone else since) is dropped here, before anything reads it:
// no completion runs, no error row's effect runs (a late -40001 marks nothing
// expired), nothing is written. This is the one place the rule lives; callers
// need no check of their own. A request sent once more after a renewal keeps
// the generation of its first sending: it goes only while that session is the
// current one (its envelope is then built from that session's renewed
// record), and is dropped otherwise. A blocking request whose reply is
// dropped returns without its completion, so its caller never waits on an
// ended session.
//
// With no current session record there is no URL: the completion runs at
// once on the calling thread with (nothing, neitherText) and nothing is sent.
//
// Threading: start() may be called from any thread; completions run on the
// main thread (except the no-URL case above). A blocking request waits for its
// completion on the calling thread and returns after it ran; started on the
// main thread (where the completion could never run) it fails at once with
// (nothing, failure word) instead of hanging.

#include "network/API/streamcontroller/NetworkStreamController.h"
#include "network/API/streamcontroller/TransportError.h"
#include "network/Manager/call/DeviceErrorTable.h"
#include "network/Manager/call/DeviceParams.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

// How a transport failure (no reply, an error) reads.
enum class FailureForm {
  // "请求超时" for a time-out (-1001), else the failure word ("请求失败" with none).
  Short,
  // "<word>,<code>" plus ",<reason>" when the error has a failure reason.
  Full,
  // As Full, with "超时(-1001)" in place of the code -1001.
  Timeout,
  // As Full with a colon after the comma: "<word>,:<code>[,<reason>]".
  FullAfterColon,
  // As Full with the short text in place of the word: "请求超时,-1001" for a
  // time-out, else "<word>,<code>[,<reason>]".
  FullAfterShortText,
  // The failure word alone, whatever the error.
  Word,
  // The failure word directly followed by the code: "<word><code>".
  WordThenCode,
  // The error table's text for no reply, whatever the error.
  TableNoReply,
};

// The two fixed texts of an operation and its failure-text form.
struct DeviceTexts {
  QString success;
  QString failureWord;
  FailureForm form = FailureForm::Full;
};

namespace DeviceFailureText {
// The short failure text; also what every manager's
// getSystemErrorMsgWithCode:withDescription: answers.
QString shortText(const std::optional<TransportError> &error, const std::optional<QString> &word);
// The text of a form for an error and a failure word.
QString text(FailureForm form, const TransportError &error, const QString &word);
}  // namespace DeviceFailureText

// What the body's "session" member holds.
enum class DeviceSessionField {
  Current,  // the current session's token, when the request goes to its device
  None,     // no "session" member
  Empty,    // the empty text (the token login's own form)
};

enum class DeviceVerb {
  PostEnvelope,  // {"method", "session", "params"} posted as JSON
  Get,           // a GET of the URL as it is, with no body
};

// What one operation sends and how its failures read. Everything but path,
// method, params, texts and errors is an operation's particular.
struct DeviceRequest {
  QString path;                                       // appended to the base URL as plain text
  QString method;                                     // a null text leaves "method" out
  std::optional<QJsonObject> params = QJsonObject();  // nothing: the body has no "params"
  DeviceTexts texts;
  const DeviceErrorTable *errors = nullptr;  // must be set

  // The caller's idle time-out in seconds (the exchange's variant that never
  // looks at "cmd"); nothing: 40 s, or 300 s for "cmd" "move".
  std::optional<int> timeoutSeconds;
  // What the body's "session" holds.
  DeviceSessionField session = DeviceSessionField::Current;
  // Another address than the current session's device: the session token is
  // sent only when this names the session's device (DeviceSession).
  std::optional<QString> baseUrl;
  // Post the envelope as JSON, or get path (with its query) without a body.
  DeviceVerb verb = DeviceVerb::PostEnvelope;
  // The caller waits for the completion (see the threading note above).
  bool blocking = false;
  // The session the request belongs to; nothing: the current one when it is
  // sent. A re-send after a renewal carries the generation of its first
  // sending.
  std::optional<quint64> generation;
  // A transport error wins over a reply that came with it (the reply branch
  // is then taken only when the exchange reported no error).
  bool transportErrorFirst = false;
  // Replaces the error table for a reply whose "result" is not true; gets the
  // reply and the operation's table.
  std::function<std::optional<QString>(const QJsonObject &reply, const DeviceErrorTable &table)>
      replyFailureText;
  // Texts chosen when the reply arrives rather than when the call is made.
  std::function<DeviceTexts()> textsAtReply;
  // The most of its reply the operation reads: small by default (a state, a
  // setting, a confirmation, a refusal); listings, searches, logs and other
  // long answers declare theirs (DeviceCall::largeReply). A longer reply is
  // cut off where it passes the cap and fails as a transport error (-1103).
  qint64 maxReplyBytes = NetworkStreamController::kSmallReplyBytes;
};

// (result or nothing, text or nothing): exactly once per call.
template <typename R>
using DeviceCompletion = std::function<void(std::optional<R> result, std::optional<QString> text)>;

// Turns a reply whose "result" is true into the operation's result.
template <typename R>
using DeviceDecoder = std::function<std::optional<R>(const QJsonObject &reply)>;

namespace DeviceCall {

// The result of one exchange before decoding: the reply when it succeeded,
// and the text for the completion.
struct Outcome {
  std::optional<QJsonObject> successReply;
  std::optional<QString> text;
};
using OutcomeHandler = std::function<void(Outcome outcome)>;

// What one exchange brought: the reply body parsed as JSON, the transport
// error; both may be absent.
using ExchangeHandler =
    std::function<void(std::optional<QJsonValue> reply, std::optional<TransportError> error)>;

// The one-shot exchange under every device request: builds the envelope,
// starts one fresh NetworkStreamController, hands what came back to handler
// exactly once (on the main thread) and ends the exchange. For requests whose
// reply rules are their own; everything else uses start(). Without an address
// (no baseUrl and no current session) handler runs at once with nothing.
// A request whose session has ended (when it is sent or when its reply lands)
// never reaches handler; `dropped`, when given, runs instead (a blocking
// caller's wait ends there).
void exchange(const DeviceRequest &request, ExchangeHandler handler, std::function<void()> dropped = nullptr);

// The one builder every manager's request helper wraps: path, "method",
// params (nothing: no "params" member), texts and the manager's error table.
// The managers' helpers all take (path, method, params, texts).
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts, const DeviceErrorTable &errors);
// The same to a device the caller names (a probe, a login): the session goes
// along only when address is the session's own device.
DeviceRequest requestTo(const QString &address, const QString &path, const QString &method,
                        std::optional<QJsonObject> params, DeviceTexts texts, const DeviceErrorTable &errors);

// The request with the cap of a legitimately long answer (a listing, a
// search, a log, a list of records): the exchange's whole limit.
DeviceRequest largeReply(DeviceRequest request);

// A table without rows, for requests whose replies their own rules read
// (through exchange()).
const DeviceErrorTable &noErrorTable();

// Reply branches 1-3 for what an exchange brought.
Outcome decide(const DeviceRequest &request, const std::optional<QJsonValue> &reply,
               const std::optional<TransportError> &error);

void start(DeviceRequest request, OutcomeHandler handler);

template <typename R>
void start(DeviceRequest request, std::type_identity_t<DeviceDecoder<R>> decode, DeviceCompletion<R> done) {
  start(std::move(request), [decode = std::move(decode), done = std::move(done)](Outcome outcome) {
    if (!done) return;
    if (outcome.successReply && decode)
      done(decode(*outcome.successReply), std::move(outcome.text));
    else
      done(std::nullopt, std::move(outcome.text));
  });
}

// Result shapes shared by the managers.
// The whole reply.
std::optional<QJsonObject> wholeReply(const QJsonObject &reply);
// The reply's "data" as it arrived (JSON null included); nothing when absent.
std::optional<QJsonValue> replyData(const QJsonObject &reply);
// No result: the success text alone.
template <typename R>
std::optional<R> noResult(const QJsonObject &) {
  return std::nullopt;
}

}  // namespace DeviceCall
