#pragma once
// Engine strings: the value type every engine class embeds (CPGStringValue)
// and the reference object handed across engine interfaces (CPGString behind
// IPGString).
//
// Texts are single-byte and zero-terminated; positions and counts are
// unsigned 32-bit byte counts. kPgNpos (all bits set) means "all characters"
// for a count, "the end" where an operation says so, and "no match" as a
// result.
//
// Memory exhaustion never throws: Assign leaves the value empty, growing
// operations leave it unchanged, Reserve returns 0 and the factories return
// null. Buffers come from malloc and grow in 32-byte steps.
//
// Threading: none inside. A value or object belongs to one owner; the owner's
// lock guards it when threads share it.

#include <cstdint>

inline constexpr unsigned int kPgNpos = 0xFFFFFFFFu;

class CPGStringValue {
 public:
  CPGStringValue() { Init(); }
  CPGStringValue(const char *text, unsigned int len = kPgNpos) { Construct(text, len); }
  CPGStringValue(const CPGStringValue &other) {
    Init();
    Assign(other.Str(), other.m_length);
  }
  CPGStringValue(CPGStringValue &&other) noexcept;
  CPGStringValue &operator=(const CPGStringValue &other);
  CPGStringValue &operator=(CPGStringValue &&other) noexcept;
  ~CPGStringValue() { Free(); }

  // No buffer, length 0, capacity 0. Does not free: only for raw storage.
  void Init();
  void Construct(const char *text, unsigned int len = kPgNpos);
  static CPGStringValue Copy(const CPGStringValue &value) { return CPGStringValue(value); }
  void Free();

  // Frees the buffer, then takes min(len, strlen(text)) characters into a
  // fresh buffer; an empty result keeps no buffer. The text may lie inside
  // this value's own buffer.
  void Assign(const char *text, unsigned int len = kPgNpos);
  // Room for n characters. With keep, the old characters are copied into a
  // new buffer; without it the length stays and the caller rewrites the
  // content. 1, or 0 when out of memory (value unchanged).
  unsigned int Reserve(unsigned int n, bool keep);
  void Append(const char *text);
  // Replaces count characters at pos (count kPgNpos: to the end). Nothing
  // happens when pos + count exceeds the length.
  void Replace(unsigned int pos, unsigned int count, const char *text);
  // As Replace, with n copies of ch; n = 0 deletes.
  void ReplaceFill(unsigned int pos, unsigned int count, unsigned int n, char ch);
  // Writes ch at pos, lengthening the text to pos + 1 when pos is at or past
  // the end (the gap reads as zero bytes).
  void SetAt(unsigned int pos, char ch);

  unsigned int Find(const char *pattern, unsigned int start = 0) const;
  unsigned int ReverseFind(const char *pattern, unsigned int start = kPgNpos) const;
  unsigned int FindOneOf(const char *set, unsigned int start = 0) const;
  unsigned int ReverseFindOneOf(const char *set, unsigned int start = kPgNpos) const;
  // strncmp of at most n characters at pos; pos = length: 0 for an empty
  // text, else -1; pos > length: -1.
  int CompareAt(unsigned int pos, unsigned int n, const char *text) const;
  bool Equal(const char *text) const;

  // n characters from pos, cut at the end; empty when pos >= length.
  CPGStringValue Sub(unsigned int pos, unsigned int n) const;
  // Characters in [first, last), cut at the end; empty when last < first or
  // first >= length.
  CPGStringValue Mid(unsigned int first, unsigned int last) const;
  // Splits at characters of set (a run counts as one) into at most max values.
  unsigned int Split(const char *set, CPGStringValue *out, unsigned int max) const;
  void Trim(const char *set);

  static CPGStringValue Concat(const char *text, const CPGStringValue &value);
  static CPGStringValue Concat(const CPGStringValue &value, const char *text);
  static CPGStringValue Concat(const CPGStringValue &a, const CPGStringValue &b);

  // The characters; an empty text when there is no buffer. Never null.
  const char *Str() const { return m_content ? m_content : ""; }
  unsigned int Length() const { return m_length; }
  unsigned int Capacity() const { return m_capacity; }
  bool HasBuffer() const { return m_content != nullptr; }
  char GetAt(unsigned int pos) const { return pos < m_length ? m_content[pos] : 0; }

 private:
  // Makes the buffer hold `need` bytes, keeping the old content.
  bool grow(unsigned int need, bool keep);
  void spliceRaw(unsigned int pos, unsigned int count, const char *text, unsigned int n, char fill);

  char *m_content;
  unsigned int m_length;
  unsigned int m_capacity;
};

// The string object interface, in slot order. Setters return 1; Sub and Mid
// return a new object the caller releases, or null when memory runs out.
class IPGString {
 public:
  virtual char GetAt(unsigned int pos) = 0;
  virtual const char *Str() = 0;
  virtual unsigned int Length() = 0;
  virtual unsigned int Set(const char *text, unsigned int len) = 0;
  virtual unsigned int Set(const char *text) = 0;
  virtual unsigned int Append(const char *text) = 0;
  virtual unsigned int Replace(unsigned int pos, unsigned int count, const char *text) = 0;
  virtual unsigned int Find(const char *text, unsigned int start) = 0;
  virtual unsigned int Find(char ch, unsigned int start) = 0;
  virtual unsigned int ReverseFind(const char *text, unsigned int start) = 0;
  virtual unsigned int ReverseFind(char ch, unsigned int start) = 0;
  virtual unsigned int FindOneOf(const char *set, unsigned int start) = 0;
  virtual unsigned int FindOneOf(char ch, unsigned int start) = 0;
  virtual unsigned int ReverseFindOneOf(const char *set, unsigned int start) = 0;
  virtual unsigned int ReverseFindOneOf(char ch, unsigned int start) = 0;
  virtual IPGString *Sub(unsigned int pos, unsigned int len) = 0;
  virtual IPGString *Mid(unsigned int first, unsigned int last) = 0;
  virtual int CompareAt(unsigned int pos, unsigned int len, const char *text) = 0;
  virtual void Release() = 0;
  virtual ~IPGString() = default;
};

class CPGString final : public IPGString {
 public:
  CPGString() = default;
  explicit CPGString(const char *text) : m_value(text) {}
  explicit CPGString(CPGStringValue value) : m_value(static_cast<CPGStringValue &&>(value)) {}

  char GetAt(unsigned int pos) override { return m_value.GetAt(pos); }
  const char *Str() override { return m_value.Str(); }
  unsigned int Length() override { return m_value.Length(); }
  unsigned int Set(const char *text, unsigned int len) override;
  unsigned int Set(const char *text) override;
  unsigned int Append(const char *text) override;
  unsigned int Replace(unsigned int pos, unsigned int count, const char *text) override;
  unsigned int Find(const char *text, unsigned int start) override { return m_value.Find(text, start); }
  unsigned int Find(char ch, unsigned int start) override;
  unsigned int ReverseFind(const char *text, unsigned int start) override;
  unsigned int ReverseFind(char ch, unsigned int start) override;
  unsigned int FindOneOf(const char *set, unsigned int start) override;
  unsigned int FindOneOf(char ch, unsigned int start) override;
  unsigned int ReverseFindOneOf(const char *set, unsigned int start) override;
  unsigned int ReverseFindOneOf(char ch, unsigned int start) override;
  IPGString *Sub(unsigned int pos, unsigned int len) override;
  IPGString *Mid(unsigned int first, unsigned int last) override;
  int CompareAt(unsigned int pos, unsigned int len, const char *text) override;
  void Release() override { delete this; }

  CPGStringValue &Value() { return m_value; }

 private:
  CPGStringValue m_value;
};

// A new string object holding a copy of text (empty for null); null when
// memory runs out. The caller releases it.
IPGString *pgStringNew(const char *text);

// Releases engine objects (anything with Release()) held in a unique_ptr.
struct PGReleaser {
  template <class T>
  void operator()(T *p) const {
    if (p) p->Release();
  }
};
