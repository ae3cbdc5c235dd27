#pragma once
// RefusalScan: tells, from a reply's bytes as they arrive, whether the reply
// is a refusal: a JSON object whose top-level "result" member is false, a
// number equal to 0, or a text that reads as false ("false", "0", "no",
// without case or surrounding white space), whatever the order of its
// members. A device answers its refusals with HTTP 200, and a refusal is
// short, so a call whose answer may be long (a listing) still holds a
// refusal to the small cap.
//
// One rule says what a refusal is (isFalseResult); the decoded reply is
// judged by it, and the scan reads the bytes as the reply's decoding (Qt's
// JSON reader) reads them, so both answer the same on every reply that
// decodes: a leading UTF-8 byte order mark is skipped; keys and texts are
// read with their escapes (\uXXXX, and an unknown escape standing for the
// character after the backslash) and as UTF-8 (a text without escapes is
// decoded whole, which drops a byte order mark that opens it, written as
// UTF-8; a text with one keeps it); of a "result" given more
// than once the last counts; and a text is trimmed of the white space
// QString::trimmed() removes (Unicode spaces and line breaks included).
//
// Since a later "result" overrides an earlier one, the verdict is known only
// when the object closes; before that resultSoFar() tells what the last
// "result" read says. The scan keeps a fixed amount of state (depth, string,
// escape and UTF-8 state, the current top-level key's first characters, the
// "result" value's first characters), never the bytes themselves, and looks
// at each byte once. A member nested inside another is never taken for the
// top-level one.
//
// Until the verdict is known it also counts the bytes a refusal can be made
// of (heldBytes): every byte except those inside the value of a top-level
// member other than "error" and "result", and those inside a "result" that
// is an object or a list (no refusal either way). That is where a long
// answer keeps its entries or its text ("data", "list", ...), whichever
// order its writer puts its members in; a refusal's description ("error"),
// a "result" text and the keys are counted. A reply that is no JSON object
// (a list, a page) is no refusal; an object that stops making sense
// (garbage after a member) counts every later byte.
//
// Threading: none of its own; one reply on one thread.

#include <QtGlobal>

#include <array>

class QJsonValue;
class QString;

class RefusalScan {
 public:
  enum class Verdict { Unknown, Refusal, NotRefusal };

  // Whether a decoded "result" member's value makes its reply a refusal: the
  // boolean false, a number equal to 0, or a text that, trimmed and in lower
  // case, is "false", "0" or "no". Any other value (objects, lists, null, a
  // missing member) does not.
  static bool isFalseResult(const QJsonValue &result);
  static bool isFalseText(const QString &text);

  // Reads the next bytes of the reply. Once the verdict is known the bytes
  // are not looked at.
  void feed(const char *data, qint64 size);

  // Known once the top-level object has closed (or the reply is seen to be
  // no object).
  Verdict verdict() const { return m_verdict; }
  // The verdict once known; before, what the last top-level "result" read
  // whole says (Unknown before the first).
  Verdict resultSoFar() const { return m_verdict != Verdict::Unknown ? m_verdict : m_soFar; }
  // Bytes fed that a refusal can be made of (see above); no longer counted
  // once the verdict is known.
  qint64 heldBytes() const { return m_held; }
  // Top-level members whose key was read whole.
  qint64 members() const { return m_members; }

 private:
  enum class State {
    ByteOrderMark,  // inside a leading UTF-8 byte order mark
    BeforeObject,   // leading white space, then '{'
    BeforeKey,      // after '{' or ','
    InKey,          // inside a top-level key
    AfterKey,       // before ':'
    BeforeValue,    // after ':'
    InValue,        // inside a top-level member's value (a scalar, or at depth >= 2)
    AfterValue,     // before ',' or '}'
    Done,           // after the closing '}'
    Lost,           // the object does not read as JSON
  };
  enum class Member { Other, Result, Error };
  // Where the characters of a top-level text go.
  enum class Sink { None, Key, ResultText };

  void step(char c);
  bool stepText(char c, Sink sink);
  void takeCodePoint(char32_t point, Sink sink);
  void beginText();
  void endKey();
  void beginScalar();
  void takeTextUnit(char16_t unit);
  void takeScalarChar(char c);
  void endScalar();
  void closeObject();

  Verdict m_verdict = Verdict::Unknown;
  Verdict m_soFar = Verdict::Unknown;  // what the last "result" read says
  State m_state = State::BeforeObject;
  bool m_started = false;  // a byte was read (a byte order mark only comes first)
  int m_markRead = 0;      // bytes of the byte order mark read
  qint64 m_held = 0;
  qint64 m_members = 0;
  qint64 m_depth = 0;       // 1 inside the top-level object
  bool m_inString = false;  // inside a string at depth >= 2, or a top-level text value
  // A top-level text's decoding: after a backslash, \u digits still to come,
  // UTF-8 continuation bytes still to come.
  bool m_escape = false;
  int m_hexLeft = 0;
  char32_t m_hex = 0;
  int m_utf8Left = 0;
  char32_t m_utf8 = 0;
  bool m_bulk = false;  // inside a value that is not counted (see heldBytes)
  Member m_member = Member::Other;
  // The key read so far (only its first characters: the names looked for are short).
  std::array<char, 8> m_key{};
  int m_keyLength = 0;
  bool m_keyOverflow = false;
  // The "result" value read so far, when a scalar: a number or a literal's
  // bytes, or a text's UTF-16 units from its first one that is no white space.
  bool m_scalarIsText = false;
  std::array<char, 64> m_scalar{};
  std::array<char16_t, 8> m_text{};
  int m_scalarLength = 0;
  int m_pendingSpace = 0;      // white space inside a text not yet known to be trailing
  bool m_textBegun = false;    // a character of the text was read
  bool m_leadingMark = false;  // the text opens with a byte order mark in UTF-8 (not escaped)
  bool m_scalarOverflow = false;
  bool m_inExponent = false;       // a number's exponent has begun
  bool m_nonZeroMantissa = false;  // a digit of a number's mantissa is not 0
};
