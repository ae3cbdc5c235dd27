#pragma once
// RefusalScan: tells, from a reply's bytes as they arrive, whether the reply
// is a refusal: a JSON object whose top-level "result" member is false, a
// number equal to 0, or a text that reads as false ("false", "0", "no",
// without case or surrounding spaces), whatever the order of its members.
// A device answers its refusals with HTTP 200, and a refusal is short, so a
// call whose answer may be long (a listing) still holds a refusal to the
// small cap.
//
// The scan keeps a fixed amount of state (depth, string and escape state,
// the current top-level key's first bytes, the "result" value's first
// bytes), never the bytes themselves, and looks at each byte once. A member
// nested inside another is never taken for the top-level one.
//
// Until the verdict is known it also counts the bytes a refusal can be made
// of (heldBytes): every byte except those inside the value of a top-level
// member other than "error" and "result". That is where a long answer keeps
// its entries or its text ("data", "list", ...), whichever order its writer
// puts its members in; a refusal's description ("error"), its "result" and
// the keys are counted. A reply that is no JSON object (a list, a page) is
// no refusal; an object that stops making sense (garbage after a member)
// counts every later byte.
//
// Threading: none of its own; one reply on one thread.

#include <QtGlobal>

#include <array>

class RefusalScan {
 public:
  enum class Verdict { Unknown, Refusal, NotRefusal };

  // Reads the next bytes of the reply. Once the verdict is known the bytes
  // are not looked at.
  void feed(const char *data, qint64 size);

  Verdict verdict() const { return m_verdict; }
  // Bytes fed that are not inside the value of a top-level member other
  // than "error" and "result" (see above); no longer counted once the
  // verdict is known.
  qint64 heldBytes() const { return m_held; }
  // Top-level members whose key was read whole.
  qint64 members() const { return m_members; }

 private:
  enum class State {
    BeforeObject,  // leading white space, then '{'
    BeforeKey,     // after '{' or ','
    InKey,         // inside a top-level key
    AfterKey,      // before ':'
    BeforeValue,   // after ':'
    InValue,       // inside a top-level member's value (a scalar, or at depth >= 2)
    AfterValue,    // before ',' or '}'
    Done,          // after the closing '}'
    Lost,          // the object does not read as JSON
  };
  enum class Member { Other, Result, Error };

  void step(char c);
  void beginKey();
  void takeKeyChar(quint32 unit);
  void endKey();
  void beginScalar();
  void takeScalarChar(char c);
  void endScalar();
  void judgeResultText();

  Verdict m_verdict = Verdict::Unknown;
  State m_state = State::BeforeObject;
  qint64 m_held = 0;
  qint64 m_members = 0;
  qint64 m_depth = 0;       // 1 inside the top-level object
  bool m_inString = false;  // inside a string at depth >= 2, or a top-level text value
  bool m_escape = false;
  int m_hexLeft = 0;  // \u digits still to come
  quint32 m_hex = 0;
  bool m_bulk = false;  // inside the value of a member other than "error" and "result"
  Member m_member = Member::Other;
  // The key read so far (only its first bytes: the names looked for are short).
  std::array<char, 8> m_key{};
  int m_keyLength = 0;
  bool m_keyOverflow = false;
  // The "result" value read so far, when a scalar.
  bool m_scalarIsText = false;
  std::array<char, 64> m_scalar{};
  int m_scalarLength = 0;
  int m_pendingSpace = 0;  // white space inside a text not yet known to be trailing
  bool m_scalarOverflow = false;
  bool m_inExponent = false;       // a number's exponent has begun
  bool m_nonZeroMantissa = false;  // a digit of a number's mantissa is not 0
};
