// Feeds arbitrary bytes to the scanner every device reply passes before it
// is parsed (the count of its JSON values against the cap): it must stay
// within the bytes, count no more values than there are bytes, answer in
// order of the limit, and never count fewer values than a JSON reader finds
// in a reply that parses (a low count would let a reply past the cap).

#include "FuzzReply.h"

#include "network/API/streamcontroller/NetworkStreamControllerPrivate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using fuzzreply::check;
using StreamDetail::hasMoreJsonValues;

namespace {

// Objects, arrays, keys, texts, numbers and literals, as the scanner counts them.
qint64 valuesIn(const QJsonValue &v) {
  qint64 n = 1;
  if (v.isObject()) {
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) n += 1 + valuesIn(it.value());
  } else if (v.isArray()) {
    for (const QJsonValue &e : v.toArray()) n += valuesIn(e);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's bytes, so that the sanitizer sees any read past them.
  const QByteArray text = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  check(!hasMoreJsonValues(text, text.size()));
  check(!hasMoreJsonValues(QByteArray(), 0));
  // The answer is monotonic in the limit: probe around a limit taken from the input.
  const qint64 limit = size > 0 ? data[0] % (size + 1) : 0;
  if (hasMoreJsonValues(text, limit)) {
    check(limit == 0 || hasMoreJsonValues(text, limit - 1));
  } else {
    check(!hasMoreJsonValues(text, limit + 1));
  }
  const QJsonDocument doc = QJsonDocument::fromJson(text);
  if (doc.isObject() || doc.isArray()) {
    const qint64 found = valuesIn(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    check(hasMoreJsonValues(text, found - 1));
  }
  return 0;
}
