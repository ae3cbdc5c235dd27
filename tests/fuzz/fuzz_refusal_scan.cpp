// Feeds arbitrary bytes, as a reply arriving in pieces, to the scan that
// tells a refusal from its bytes (RefusalScan): it must answer the same
// however the bytes are cut, count no more held bytes than it was fed, and,
// on a reply that parses as JSON, agree with the reply's decoded "result":
// a refusal exactly when "result" is false, 0 or a text reading as false, no
// verdict on an object without "result", and never a refusal for a list.

#include "FuzzReply.h"

#include "network/API/streamcontroller/RefusalScan.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using fuzzreply::check;

namespace {

RefusalScan scanned(const QByteArray &text, const uint8_t *cuts, size_t cutCount) {
  RefusalScan scan;
  qint64 at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    const qint64 piece = cutCount > 0 ? qint64(cuts[i % cutCount] % 7) : text.size();
    if (piece == 0) scan.feed(text.constData() + at, 0);  // an empty piece changes nothing
    const qint64 n = std::min<qint64>(std::max<qint64>(piece, 1), text.size() - at);
    scan.feed(text.constData() + at, n);
    at += n;
  }
  return scan;
}

bool asciiOnly(const QString &text) {
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's bytes, so that the sanitizer sees any read past them.
  const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  RefusalScan whole;
  whole.feed(text.constData(), text.size());
  check(whole.heldBytes() >= 0 && whole.heldBytes() <= text.size());
  // The same bytes in pieces of 1 to 6 bytes (and empty ones), cut where the input's first bytes say.
  const RefusalScan pieces = scanned(text, data, std::min<size_t>(size, 16));
  check(pieces.verdict() == whole.verdict());
  check(pieces.heldBytes() == whole.heldBytes());
  check(pieces.members() == whole.members());

  using Verdict = RefusalScan::Verdict;
  const QJsonDocument doc = QJsonDocument::fromJson(text);
  if (doc.isArray()) check(whole.verdict() == Verdict::NotRefusal);
  if (!doc.isObject()) return 0;
  // A key written with escapes, or a second "result", is left to the decoded
  // reply: the scan answers at the first "result" it reads.
  if (text.contains("\\u") || text.count("result") > 1) return 0;
  const QJsonObject object = doc.object();
  if (!object.contains(QStringLiteral("result"))) {
    check(whole.verdict() == Verdict::Unknown);
    return 0;
  }
  const QJsonValue r = object.value(QStringLiteral("result"));
  bool refusal = false;
  switch (r.type()) {
    case QJsonValue::Bool:
      refusal = !r.toBool();
      break;
    case QJsonValue::Double:
      refusal = r.toDouble() == 0.0;
      break;
    case QJsonValue::String: {
      if (!asciiOnly(r.toString())) return 0;
      const QString t = r.toString().trimmed().toLower();
      refusal = t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no");
      break;
    }
    default:
      break;
  }
  check(whole.verdict() == (refusal ? Verdict::Refusal : Verdict::NotRefusal));
  return 0;
}
