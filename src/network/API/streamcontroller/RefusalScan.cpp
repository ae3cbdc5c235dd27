#include "network/API/streamcontroller/RefusalScan.h"

#include <QByteArray>

#include <cstring>

namespace {

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// White space as a text's trimming sees it (ASCII only).
bool isTextSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character an escape stands for ('u' starts four hex digits); an
// escape of any other character stands for that character, as the reply's
// decoding reads it.
char escaped(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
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

// A code unit as one byte for comparing with ASCII names: anything past
// ASCII becomes a byte no name holds.
char asciiOrMark(quint32 unit) {
  return unit < 0x80 ? char(unit) : char(0x80);
}

}  // namespace

void RefusalScan::feed(const char *data, qint64 size) {
  qint64 i = 0;
  while (i < size && m_verdict == Verdict::Unknown) {
    // The bulk of a long reply is text inside nested values: skip to the
    // next byte that can end it.
    if (m_state == State::InValue && m_inString && !m_escape && m_hexLeft == 0 &&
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
    case State::BeforeObject:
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
        beginKey();
        m_state = State::InKey;
      } else if (c == '}') {
        m_state = State::Done;
      } else {
        m_state = State::Lost;
      }
      return;
    case State::InKey:
      if (m_hexLeft > 0) {
        const int v = hexValue(c);
        if (v < 0) {
          m_state = State::Lost;
          return;
        }
        m_hex = (m_hex << 4) | quint32(v);
        if (--m_hexLeft == 0) takeKeyChar(m_hex);
        return;
      }
      if (m_escape) {
        m_escape = false;
        if (c == 'u') {
          m_hexLeft = 4;
          m_hex = 0;
          return;
        }
        takeKeyChar(quint8(escaped(c)));
        return;
      }
      if (c == '\\') {
        m_escape = true;
      } else if (c == '"') {
        endKey();
        m_state = State::AfterKey;
      } else {
        takeKeyChar(quint8(c));
      }
      return;
    case State::AfterKey:
      if (isJsonSpace(c)) return;
      m_state = c == ':' ? State::BeforeValue : State::Lost;
      return;
    case State::BeforeValue:
      if (isJsonSpace(c)) return;
      if (c == '{' || c == '[') {
        // A list or an object is never a false "result".
        if (m_member == Member::Result) {
          m_verdict = Verdict::NotRefusal;
          return;
        }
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
      m_scalarIsText = m_inString;
      m_bulk = m_member == Member::Other;
      if (m_member == Member::Result) {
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
        if (m_hexLeft > 0) {
          const int v = hexValue(c);
          if (v < 0) {
            m_state = State::Lost;
            return;
          }
          m_hex = (m_hex << 4) | quint32(v);
          if (--m_hexLeft == 0 && m_member == Member::Result) takeScalarChar(asciiOrMark(m_hex));
          return;
        }
        if (m_escape) {
          m_escape = false;
          if (c == 'u') {
            m_hexLeft = 4;
            m_hex = 0;
            return;
          }
          if (m_member == Member::Result) takeScalarChar(escaped(c));
          return;
        }
        if (c == '\\') {
          m_escape = true;
        } else if (c == '"') {
          m_inString = false;
          m_bulk = false;
          if (m_member == Member::Result) endScalar();
          m_state = State::AfterValue;
        } else if (m_member == Member::Result) {
          takeScalarChar(c);
        }
        return;
      }
      if (isJsonSpace(c) || c == ',' || c == '}') {
        m_bulk = false;
        if (m_member == Member::Result) endScalar();
        if (m_verdict != Verdict::Unknown) return;
        m_state = c == ',' ? State::BeforeKey : c == '}' ? State::Done : State::AfterValue;
        return;
      }
      if (m_member == Member::Result) takeScalarChar(c);
      return;
    case State::AfterValue:
      if (isJsonSpace(c)) return;
      m_state = c == ',' ? State::BeforeKey : c == '}' ? State::Done : State::Lost;
      return;
    case State::Done:
      if (!isJsonSpace(c)) m_state = State::Lost;
      return;
    case State::Lost:
      return;
  }
}

void RefusalScan::beginKey() {
  m_keyLength = 0;
  m_keyOverflow = false;
  m_escape = false;
  m_hexLeft = 0;
}

void RefusalScan::takeKeyChar(quint32 unit) {
  if (m_keyLength < int(m_key.size()))
    m_key[size_t(m_keyLength++)] = asciiOrMark(unit);
  else
    m_keyOverflow = true;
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
  m_inExponent = false;
  m_nonZeroMantissa = false;
  m_escape = false;
  m_hexLeft = 0;
}

void RefusalScan::takeScalarChar(char c) {
  if (m_scalarIsText) {
    // Leading and trailing white space do not count: keep inner white space
    // only once something follows it.
    if (isTextSpace(c)) {
      if (m_scalarLength > 0) ++m_pendingSpace;
      return;
    }
    // Only short texts can read as false; a long one is not kept.
    constexpr int kLongestFalse = 8;
    if (m_scalarLength + m_pendingSpace + 1 > kLongestFalse) {
      m_scalarOverflow = true;
      return;
    }
    while (m_pendingSpace > 0) {
      m_scalar[size_t(m_scalarLength++)] = ' ';
      --m_pendingSpace;
    }
    m_scalar[size_t(m_scalarLength++)] = c;
    return;
  }
  if (c == 'e' || c == 'E') m_inExponent = true;
  if (!m_inExponent && c >= '1' && c <= '9') m_nonZeroMantissa = true;
  if (m_scalarLength < int(m_scalar.size()))
    m_scalar[size_t(m_scalarLength++)] = c;
  else
    m_scalarOverflow = true;
}

void RefusalScan::endScalar() {
  if (m_scalarIsText) {
    judgeResultText();
    return;
  }
  const QByteArray token(m_scalar.data(), m_scalarLength);
  if (token == "false") {
    m_verdict = Verdict::Refusal;
    return;
  }
  // A number, read as leniently as the reply's decoding reads it.
  const bool number = !token.isEmpty() && (token[0] == '-' || token[0] == '+' || token[0] == '.' ||
                                           (token[0] >= '0' && token[0] <= '9'));
  if (!number) {
    m_verdict = Verdict::NotRefusal;
    return;
  }
  if (m_scalarOverflow) {
    // Too long to keep: zero when no digit of its mantissa is.
    m_verdict = m_nonZeroMantissa ? Verdict::NotRefusal : Verdict::Refusal;
    return;
  }
  bool ok = false;
  const double value = token.toDouble(&ok);
  m_verdict = ok && value == 0.0 ? Verdict::Refusal : Verdict::NotRefusal;
}

void RefusalScan::judgeResultText() {
  if (m_scalarOverflow) {
    m_verdict = Verdict::NotRefusal;
    return;
  }
  const QByteArray text = QByteArray(m_scalar.data(), m_scalarLength).toLower();
  m_verdict = text == "false" || text == "0" || text == "no" ? Verdict::Refusal : Verdict::NotRefusal;
}
