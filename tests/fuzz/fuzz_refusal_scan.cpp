// Feeds replies, as they arrive in pieces, to the scan that tells a refusal
// from its bytes (RefusalScan), and holds it to the reply's decoding: on
// every reply the decoder accepts (Qt's JSON reader as the client calls it,
// then the refusal rule) the scan's verdict is the decoder's, exactly; on
// any bytes it answers the same however they are cut and counts no more
// held bytes than it was fed.
//
// Each input is read twice: as the reply's bytes themselves, and as a recipe
// for a reply made of the pieces where a reading of its own would go wrong:
// a byte order mark, "result" given more than once, keys spelt with escapes
// (\u and unknown ones), texts with Unicode white space around "false", "0"
// or "no" (raw UTF-8, \u escapes, or an escaped raw byte), numbers, nested
// members and lists.

#include "FuzzReply.h"

#include "network/API/streamcontroller/NetworkStreamControllerPrivate.h"
#include "network/API/streamcontroller/RefusalScan.h"

#include <QJsonObject>

#include <algorithm>

using fuzzreply::check;

namespace {

using Verdict = RefusalScan::Verdict;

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

// The decoder's verdict; Unknown when it refuses the bytes.
Verdict decoded(const QByteArray &text) {
  const std::optional<QJsonValue> json = StreamDetail::parseJson(text);
  if (!json) return Verdict::Unknown;
  if (!json->isObject()) return Verdict::NotRefusal;
  return RefusalScan::isFalseResult(json->toObject().value(QStringLiteral("result"))) ? Verdict::Refusal
                                                                                      : Verdict::NotRefusal;
}

void checkReply(const QByteArray &text, const uint8_t *cuts, size_t cutCount) {
  RefusalScan whole;
  whole.feed(text.constData(), text.size());
  check(whole.heldBytes() >= 0 && whole.heldBytes() <= text.size());
  // The same bytes in pieces of 1 to 6 bytes (and empty ones), cut where the input's first bytes say.
  const RefusalScan pieces = scanned(text, cuts, cutCount);
  check(pieces.verdict() == whole.verdict());
  check(pieces.resultSoFar() == whole.resultSoFar());
  check(pieces.heldBytes() == whole.heldBytes());
  check(pieces.members() == whole.members());
  const Verdict decoder = decoded(text);
  if (decoder != Verdict::Unknown) check(whole.verdict() == decoder);
}

// The input as a stream of choices; 0 once it is spent.
class Choices {
 public:
  Choices(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  bool more() const { return m_at < m_size; }

 private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_at = 0;
};

// A character written one of the ways a reply may write it in a text.
void appendChar(QByteArray &out, char32_t c, uint8_t how) {
  switch (how % 4) {
    case 0:
      if (c != '"' && c != '\\' && c >= 0x20) {
        out += QString::fromUcs4(&c, 1).toUtf8();
        return;
      }
      break;
    case 1:
      if (c >= 0x80 && c <= 0xFF) {
        // An escaped raw byte stands for that byte as a character.
        out += '\\';
        out += char(c);
        return;
      }
      if (c < 0x80 && c != 'u' && c != 'b' && c != 'f' && c != 'n' && c != 'r' && c != 't' && c >= 0x20) {
        out += '\\';
        out += char(c);
        return;
      }
      break;
    default:
      break;
  }
  for (const QChar unit : QString::fromUcs4(&c, 1))
    out += "\\u" + QByteArray::number(unit.unicode(), 16).rightJustified(4, '0');
}

void appendText(QByteArray &out, const QString &text, Choices &in) {
  out += '"';
  for (const char32_t c : text.toUcs4()) appendChar(out, c, in.next());
  out += '"';
}

QString spaces(Choices &in) {
  // White space QString::trimmed() removes, and look-alikes it keeps.
  static constexpr char32_t kSpaces[] = {' ',    '\t',   '\n',   '\v',   '\f',   '\r',   0x85,   0xA0,
                                         0x1680, 0x2000, 0x2007, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                         0x3000, 0x200B, 0xFEFF, 0x180E, 0x1C,   0x0};
  QString out;
  const int count = in.next() % 4;
  for (int i = 0; i < count; ++i) {
    const char32_t c = kSpaces[in.next() % (sizeof kSpaces / sizeof kSpaces[0])];
    out += QString::fromUcs4(&c, 1);
  }
  return out;
}

void appendValue(QByteArray &out, Choices &in, int depth) {
  static const char *const kWords[] = {"false", "FaLsE", "0",   "no",        "No",
                                       "NO",    "n o",   "yes", "1",         "fals",
                                       "true",  "",      "0.0", "n\xC3\xB6", "fa\xC2\xADlse"};
  static const char *const kScalars[] = {
      "false",  "true",   "null",
      "0",      "-0",     "0.0",
      "-0.0e5", "0e-400", "1",
      "0.5",    "1e-400", "00",
      "-",      "1e999",  "0.000000000000000000000000000000000000000000000000000000000000000001"};
  const uint8_t kind = in.next() % 6;
  if (kind == 0 || kind == 1) {
    out += kScalars[in.next() % (sizeof kScalars / sizeof kScalars[0])];
  } else if (kind == 2 || kind == 3) {
    const QString word = QString::fromUtf8(kWords[in.next() % (sizeof kWords / sizeof kWords[0])]);
    appendText(out, spaces(in) + word + spaces(in), in);
  } else if (kind == 4 && depth < 3) {
    out += '{';
    const int members = in.next() % 3;
    for (int i = 0; i < members; ++i) {
      if (i > 0) out += ',';
      appendText(out, in.next() % 2 ? QStringLiteral("result") : QStringLiteral("msg"), in);
      out += ':';
      appendValue(out, in, depth + 1);
    }
    out += '}';
  } else if (depth < 3) {
    out += '[';
    const int items = in.next() % 3;
    for (int i = 0; i < items; ++i) {
      if (i > 0) out += ',';
      appendValue(out, in, depth + 1);
    }
    out += ']';
  } else {
    out += "null";
  }
}

void appendJsonSpace(QByteArray &out, Choices &in) {
  static const char *const kJsonSpaces[] = {"", "", " ", "\n\t", "\r\n "};
  out += kJsonSpaces[in.next() % 5];
}

// A reply made from the input's choices.
QByteArray recipe(Choices &in) {
  QByteArray out;
  const uint8_t head = in.next();
  if (head & 1) out += "\xEF\xBB\xBF";
  if (head & 2) appendJsonSpace(out, in);
  if (head & 4) {
    out += '[';
    appendValue(out, in, 1);
    out += ']';
    return out;
  }
  out += '{';
  const int members = in.next() % 6;
  for (int i = 0; i < members; ++i) {
    if (i > 0) out += ',';
    appendJsonSpace(out, in);
    static const char *const kKeys[] = {"result", "result", "result",        "error",
                                        "data",   "Result", "r\xC3\xA9sult", "results"};
    appendText(out, QString::fromUtf8(kKeys[in.next() % (sizeof kKeys / sizeof kKeys[0])]), in);
    appendJsonSpace(out, in);
    out += ':';
    appendJsonSpace(out, in);
    appendValue(out, in, 1);
    appendJsonSpace(out, in);
  }
  out += '}';
  if (head & 8) appendJsonSpace(out, in);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's bytes, so that the sanitizer sees any read past them.
  const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const size_t cutCount = std::min<size_t>(size, 16);
  checkReply(text, data, cutCount);
  Choices in(data, size);
  checkReply(recipe(in), data, cutCount);
  return 0;
}
