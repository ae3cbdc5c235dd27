#pragma once
// Shared by the reply fuzzers: a check that stops the run at the first broken
// promise, and the fuzzer's input as a server exchange.

#include "network/server/ServerReply.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace fuzzreply {

// Crashes on a broken promise, so that libFuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The input as a reply: its bytes, their JSON, and the exchange whose body is
// that JSON when it is an object or a list (else no body).
struct FuzzedReply {
  FuzzedReply(const uint8_t *data, size_t size)
      : bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)),
        doc(QJsonDocument::fromJson(bytes)) {
    if (doc.isObject())
      exchange.body = doc.object();
    else if (doc.isArray())
      exchange.body = doc.array();
  }

  // Makes the exchange a good reply, or a failed one (a bad HTTP status) that
  // brought the bytes as its body.
  void setFailed(bool failed) {
    exchange.transportFailed = failed;
    exchange.transportCode = failed ? -1011 : 0;
    exchange.failedBody = failed ? bytes : QByteArray();
  }

  QByteArray bytes;
  QJsonDocument doc;
  ServerExchange exchange;
};

}  // namespace fuzzreply
