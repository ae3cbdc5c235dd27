#include "network/API/streamcontroller/RefusalScan.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstring>

namespace {

// White space between JSON tokens, as Qt's JSON reader skips it.
bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character an escape stands for ('u' starts four hex digits, read
// apart); an escape of any other byte stands for that byte as a character,
// as Qt's JSON reader reads it (a byte past ASCII included).
char32_t escaped(uchar c) {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;
  }
}

// A character as one byte for comparing with ASCII names: anything past
// ASCII becomes a byte no name holds.
char asciiOrMark(char32_t point) {
  return point < 0x80 ? char(point) : char(0x80);
}

constexpr char32_t kNotUtf8 = 0xFFFD;

}  // namespace

bool RefusalScan::isFalseText(const QString &text) {
  const QString t = text.trimmed().toLower();
  return t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no");
}

bool RefusalScan::isFalseResult(const QJsonValue &result) {
  switch (result.type()) {
    case QJsonValue::Bool:
      return !result.toBool();
    case QJsonValue::Double:
      return result.toDouble() == 0.0;
    case QJsonValue::String:
      return isFalseText(result.toString());
    default:
      return false;
  }
}

void RefusalScan::feed(const char *data, qint64 size) {
  qint64 i = 0;
  while (i < size && m_verdict == Verdict::Unknown) {
    // The bulk of a long reply is text whose characters are not looked at
    // (inside nested values, or another member's): skip to the next byte
    // that can end it.
    if (m_state == State::InValue && m_inString && !m_escape && m_hexLeft == 0 && m_utf8Left == 0 &&
        (m_depth >= 2 || m_member != Member::Result)) {
      const char *from = data + i;
      const char *end = data + size;
      const char *p = from;
      while (p < end && *p != '"' && *p != '\\') ++p;
      if (!m_bulk) m_held += p - from;
      i += p - from;
      if (i >= size) break;
    }
    if (!(m_state == State::InValue && m_bulk)) ++m_held;
    step(data[i]);
    ++i;
  }
}

void RefusalScan::step(char c) {
  switch (m_state) {
    case State::ByteOrderMark: {
      static constexpr uchar kMark[] = {0xEF, 0xBB, 0xBF};
      if (uchar(c) != kMark[m_markRead]) {
        m_verdict = Verdict::NotRefusal;
        return;
      }
      if (++m_markRead == int(sizeof kMark)) m_state = State::BeforeObject;
      return;
    }
    case State::BeforeObject:
      // A byte order mark may open the reply, once.
      if (!m_started && uchar(c) == 0xEF) {
        m_started = true;
        m_markRead = 1;
        m_state = State::ByteOrderMark;
        return;
      }
      m_started = true;
      if (isJsonSpace(c)) return;
      if (c != '{') {
        m_verdict = Verdict::NotRefusal;
        return;
      }
      m_depth = 1;
      m_state = State::BeforeKey;
      return;
    case State::BeforeKey:
      if (isJsonSpace(c)) return;
      if (c == '"') {
        m_keyLength = 0;
        m_keyOverflow = false;
        beginText();
        m_state = State::InKey;
      } else if (c == '}') {
        closeObject();
      } else {
        m_state = State::Lost;
      }
      return;
    case State::InKey:
      if (stepText(c, Sink::Key)) {
        endKey();
        m_state = State::AfterKey;
      }
      return;
    case State::AfterKey:
      if (isJsonSpace(c)) return;
      m_state = c == ':' ? State::BeforeValue : State::Lost;
      return;
    case State::BeforeValue:
      if (isJsonSpace(c)) return;
      if (c == '{' || c == '[') {
        // A list or an object is never a false "result", and is counted only
        // as an "error".
        if (m_member == Member::Result) m_soFar = Verdict::NotRefusal;
        m_depth = 2;
        m_inString = false;
        m_bulk = m_member != Member::Error;
        m_state = State::InValue;
        return;
      }
      if (c == ',' || c == '}' || c == ']' || c == ':') {
        m_state = State::Lost;
        return;
      }
      m_state = State::InValue;
      m_inString = c == '"';
      if (m_inString) beginText();
      m_bulk = m_member == Member::Other;
      if (m_member == Member::Result) {
        m_scalarIsText = m_inString;
        beginScalar();
        if (!m_inString) takeScalarChar(c);
      }
      return;
    case State::InValue:
      if (m_depth >= 2) {
        if (m_inString) {
          if (m_escape)
            m_escape = false;
          else if (c == '\\')
            m_escape = true;
          else if (c == '"')
            m_inString = false;
          return;
        }
        if (c == '"') {
          m_inString = true;
        } else if (c == '{' || c == '[') {
          ++m_depth;
        } else if (c == '}' || c == ']') {
          if (--m_depth == 1) {
            m_bulk = false;
            m_state = State::AfterValue;
          }
        }
        return;
      }
      // A scalar member of the top-level object.
      if (m_inString) {
        if (stepText(c, m_member == Member::Result ? Sink::ResultText : Sink::None)) {
          m_inString = false;
          m_bulk = false;
          if (m_member == Member::Result) endScalar();
          m_state = State::AfterValue;
        }
        return;
      }
      if (isJsonSpace(c) || c == ',' || c == '}') {
        m_bulk = false;
        if (m_member == Member::Result) endScalar();
        if (c == '}')
          closeObject();
        else
          m_state = c == ',' ? State::BeforeKey : State::AfterValue;
        return;
      }
      if (m_member == Member::Result) takeScalarChar(c);
      return;
    case State::AfterValue:
      if (isJsonSpace(c)) return;
      if (c == '}')
        closeObject();
      else
        m_state = c == ',' ? State::BeforeKey : State::Lost;
      return;
    case State::Done:
    case State::Lost:
      return;
  }
}

void RefusalScan::beginText() {
  m_escape = false;
  m_hexLeft = 0;
  m_utf8Left = 0;
}

// One byte of a top-level text (a key, or a member's text value), decoded as
// Qt's JSON reader decodes it: escapes, then UTF-8 (only where the
// characters are looked at). True at its closing quote.
bool RefusalScan::stepText(char c, Sink sink) {
  const auto byte = uchar(c);
  if (m_utf8Left > 0) {
    if ((byte & 0xC0) == 0x80) {
      m_utf8 = (m_utf8 << 6) | (byte & 0x3F);
      if (--m_utf8Left == 0) {
        // A text without escapes is decoded as UTF-8 whole, which drops a
        // byte order mark that opens it: held back until the text shows
        // whether it has an escape.
        if (sink == Sink::ResultText && !m_textBegun && m_utf8 == 0xFEFF)
          m_textBegun = m_leadingMark = true;
        else
          takeCodePoint(m_utf8, sink);
      }
      return false;
    }
    // Cut short: no UTF-8 (the decoding refuses the reply), one character
    // for the bytes so far, and this byte read afresh.
    m_utf8Left = 0;
    takeCodePoint(kNotUtf8, sink);
  }
  if (m_hexLeft > 0) {
    const int v = hexValue(c);
    if (v < 0) {
      m_state = State::Lost;
      return false;
    }
    m_hex = (m_hex << 4) | char32_t(v);
    if (--m_hexLeft == 0) takeCodePoint(m_hex, sink);
    return false;
  }
  if (m_escape) {
    m_escape = false;
    if (c == 'u') {
      m_hexLeft = 4;
      m_hex = 0;
    } else {
      takeCodePoint(escaped(byte), sink);
    }
    return false;
  }
  if (c == '\\') {
    m_escape = true;
    // A text with an escape is decoded character by character and keeps
    // the byte order mark that opens it, which is no white space: no text
    // that opens with one reads as false.
    if (sink == Sink::ResultText && m_leadingMark) m_scalarOverflow = true;
    return false;
  }
  if (c == '"') return true;
  if (byte < 0x80 || sink == Sink::None) {
    takeCodePoint(byte, sink);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    m_utf8Left = 1;
    m_utf8 = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    m_utf8Left = 2;
    m_utf8 = byte & 0x0F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    m_utf8Left = 3;
    m_utf8 = byte & 0x07;
  } else {
    takeCodePoint(kNotUtf8, sink);
  }
  return false;
}

void RefusalScan::takeCodePoint(char32_t point, Sink sink) {
  switch (sink) {
    case Sink::None:
      return;
    case Sink::Key:
      if (m_keyLength < int(m_key.size()))
        m_key[size_t(m_keyLength++)] = asciiOrMark(point);
      else
        m_keyOverflow = true;
      return;
    case Sink::ResultText:
      m_textBegun = true;
      if (point > 0x10FFFF) point = kNotUtf8;
      if (QChar::requiresSurrogates(point)) {
        takeTextUnit(QChar::highSurrogate(point));
        takeTextUnit(QChar::lowSurrogate(point));
      } else {
        takeTextUnit(char16_t(point));
      }
      return;
  }
}

void RefusalScan::endKey() {
  ++m_members;
  const auto is = [this](const char *name) {
    return !m_keyOverflow && m_keyLength == int(std::strlen(name)) &&
           std::memcmp(m_key.data(), name, size_t(m_keyLength)) == 0;
  };
  m_member = is("result") ? Member::Result : is("error") ? Member::Error : Member::Other;
}

void RefusalScan::beginScalar() {
  m_scalarLength = 0;
  m_pendingSpace = 0;
  m_scalarOverflow = false;
  m_textBegun = false;
  m_leadingMark = false;
  m_inExponent = false;
  m_nonZeroMantissa = false;
}

// A unit of a "result" text: white space as QString::trimmed() sees it does
// not count at either end, so inner white space is kept only once something
// follows it. Only a short text can read as false (lower case never makes a
// text shorter), so a long one is not kept.
void RefusalScan::takeTextUnit(char16_t unit) {
  if (QChar(unit).isSpace()) {
    if (m_scalarLength > 0 && m_pendingSpace <= int(m_text.size())) ++m_pendingSpace;
    return;
  }
  if (m_scalarLength + m_pendingSpace + 1 > int(m_text.size())) {
    m_scalarOverflow = true;
    return;
  }
  while (m_pendingSpace > 0) {
    m_text[size_t(m_scalarLength++)] = u' ';
    --m_pendingSpace;
  }
  m_text[size_t(m_scalarLength++)] = unit;
}

void RefusalScan::takeScalarChar(char c) {
  if (c == 'e' || c == 'E') m_inExponent = true;
  if (!m_inExponent && c >= '1' && c <= '9') m_nonZeroMantissa = true;
  if (m_scalarLength < int(m_scalar.size()))
    m_scalar[size_t(m_scalarLength++)] = c;
  else
    m_scalarOverflow = true;
}

void RefusalScan::endScalar() {
  if (m_scalarIsText) {
    const bool refusal = !m_scalarOverflow &&
                         isFalseText(QString(reinterpret_cast<const QChar *>(m_text.data()), m_scalarLength));
    m_soFar = refusal ? Verdict::Refusal : Verdict::NotRefusal;
    return;
  }
  const QByteArray token(m_scalar.data(), m_scalarLength);
  if (token == "false") {
    m_soFar = Verdict::Refusal;
    return;
  }
  // A number, read as leniently as the reply's decoding reads it.
  const bool number = !token.isEmpty() && (token[0] == '-' || token[0] == '+' || token[0] == '.' ||
                                           (token[0] >= '0' && token[0] <= '9'));
  if (!number) {
    m_soFar = Verdict::NotRefusal;
    return;
  }
  if (m_scalarOverflow) {
    // Too long to keep: zero when no digit of its mantissa is.
    m_soFar = m_nonZeroMantissa ? Verdict::NotRefusal : Verdict::Refusal;
    return;
  }
  bool ok = false;
  const double value = token.toDouble(&ok);
  m_soFar = ok && value == 0.0 ? Verdict::Refusal : Verdict::NotRefusal;
}

// The object's end: the last "result" read is the one the decoded reply keeps.
void RefusalScan::closeObject() {
  m_state = State::Done;
  m_verdict = m_soFar == Verdict::Refusal ? Verdict::Refusal : Verdict::NotRefusal;
}
