/*
 * Keeps text in a growable heap buffer and offers it both as a value and as an interface object.
 * Assign builds a fresh buffer, while the other edits end in spliceRaw or SetAt, which get their
 * room from grow. A buffer is always larger than the length, leaving space for the final zero, and
 * an empty value may have no buffer at all. Edits report no errors: a splice that can't be done
 * leaves the value as it was, and a failed Assign leaves it empty. Callers therefore compare
 * lengths or ask HasBuffer.
 */
#include "CPGString.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kGranule = 32;

// Buffer size for `bytes` bytes: raised to the next multiple of 32.
uint64_t roundedSize(uint64_t bytes) {
  // Computed in 64 bits so that sizes near the 32-bit limit don't wrap and callers can reject
  // them. Example: 32 stays 32, 33 gives 64.
  return (bytes + kGranule - 1) / kGranule * kGranule;
}

const char *orEmpty(const char *text) {
  return text ? text : "";
}

// A lookup of the value (one of its Find operations) with ch as a
// one-character pattern.
unsigned int stringFindChar(const CPGStringValue &value,
                            unsigned int (CPGStringValue::*find)(const char *, unsigned int) const, char ch,
                            unsigned int start) {
  // A ch of 0 makes an empty pattern, which Find and ReverseFind match at the start position but
  // the two OneOf lookups never match.
  const char one[2] = {ch, 0};
  return (value.*find)(one, start);
}

}  // namespace

CPGStringValue::CPGStringValue(CPGStringValue &&other) noexcept
    : m_content(other.m_content), m_length(other.m_length), m_capacity(other.m_capacity) {
  // The buffer now has a new owner, so other forgets it without freeing; otherwise both would free
  // the same memory.
  other.Init();
}

CPGStringValue &CPGStringValue::operator=(const CPGStringValue &other) {
  if (this != &other) Assign(other.Str(), other.m_length);
  return *this;
}

CPGStringValue &CPGStringValue::operator=(CPGStringValue &&other) noexcept {
  // Needed for self-assignment, where Free would destroy the very text that is to be taken over.
  if (this != &other) {
    Free();
    m_content = other.m_content;
    m_length = other.m_length;
    m_capacity = other.m_capacity;
    other.Init();
  }
  return *this;
}

void CPGStringValue::Init() {
  // Overwrites the pointer without freeing it, so call this only on a new object or after the
  // buffer was freed or handed over.
  m_content = nullptr;
  m_length = 0;
  m_capacity = 0;
}

void CPGStringValue::Construct(const char *text, unsigned int len) {
  // Must come first: Assign frees the old buffer, and the members of a new object hold no valid
  // pointer yet.
  Init();
  Assign(text, len);
}

void CPGStringValue::Free() {
  std::free(m_content);
  Init();
}

void CPGStringValue::Assign(const char *text, unsigned int len) {
  // Stops at the first zero or at len, whichever comes first, so len may exceed the real text.
  const size_t n = text ? strnlen(text, len) : 0;
  if (n == 0) {
    Free();
    return;
  }
  // Copy before freeing, so a text inside our own buffer stays readable.
  const uint64_t size = roundedSize(uint64_t(n) + 1);
  char *fresh = size <= 0xFFFFFFFFu ? static_cast<char *>(std::malloc(size)) : nullptr;
  if (fresh) {
    std::memcpy(fresh, text, n);
    std::memset(fresh + n, 0, size - n);
  }
  Free();
  if (!fresh) return;
  m_content = fresh;
  m_length = unsigned(n);
  m_capacity = unsigned(size);
}

bool CPGStringValue::grow(unsigned int need, bool keep) {
  // need counts the final zero too. A value without a buffer always goes on to allocate.
  if (m_content && m_capacity >= need) return true;
  const uint64_t size = roundedSize(need);
  // Size 0 comes from a need of 0; the upper bound catches a need that rounding lifts past 32
  // bits. The old buffer is untouched on each failing path.
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  char *fresh = static_cast<char *>(std::malloc(size));
  if (!fresh) return false;
  std::memset(fresh, 0, size);
  if (keep && m_content) std::memcpy(fresh, m_content, m_length + 1);
  std::free(m_content);
  m_content = fresh;
  m_capacity = unsigned(size);
  return true;
}

unsigned int CPGStringValue::Reserve(unsigned int n, bool keep) {
  // Adding one for the final zero would wrap around for this value.
  if (n == kPgNpos) return 0;
  return grow(n + 1, keep) ? 1 : 0;
}

void CPGStringValue::spliceRaw(unsigned int pos, unsigned int count, const char *text, unsigned int n,
                               char fill) {
  // Replaces count characters at pos by n bytes of text, or by n copies of fill when text is null.
  // A range outside the value is ignored without notice, except that a count of kPgNpos means up
  // to the end.
  if (pos > m_length) return;
  if (count == kPgNpos) count = m_length - pos;
  if (uint64_t(pos) + count > m_length) return;
  // Also keeps a value without a buffer away from the moves below: past this line either n exceeds
  // count and grow supplies one, or count is above 0 and one exists.
  if (n == 0 && count == 0) return;
  const uint64_t newLength = uint64_t(m_length) - count + n;
  if (newLength + 1 > 0xFFFFFFFFu) return;

  // A text inside our own buffer must survive a reallocation and the move.
  char *copy = nullptr;
  if (text && m_content && text >= m_content && text < m_content + m_capacity) {
    // Asks for at least one byte because malloc(0) may return null, which would look like a
    // failure.
    copy = static_cast<char *>(std::malloc(n ? n : 1));
    if (!copy) return;
    std::memcpy(copy, text, n);
    text = copy;
  }
  // Text that shrinks or keeps its size needs no new room, so removing characters can't fail for
  // lack of memory.
  if (n > count && !grow(unsigned(newLength + 1), true)) {
    std::free(copy);
    return;
  }
  // Moves the tail together with its final zero, before the new bytes overwrite it. For "abcdef"
  // with pos 1, count 2 and n 3, the 4 bytes from offset 3 move to offset 4 and the length becomes
  // 7.
  std::memmove(m_content + pos + n, m_content + pos + count, m_length - pos - count + 1);
  if (text) {
    std::memcpy(m_content + pos, text, n);
  } else {
    std::memset(m_content + pos, fill, n);
  }
  m_length = unsigned(newLength);
  std::free(copy);
}

void CPGStringValue::Append(const char *text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n == 0 || n > 0xFFFFFFF0u) return;
  spliceRaw(m_length, 0, text, unsigned(n), 0);
}

void CPGStringValue::Replace(unsigned int pos, unsigned int count, const char *text) {
  // Null must become an empty text here, since spliceRaw takes a null text as a request to fill. A
  // null text thus simply removes the range.
  const size_t n = std::strlen(orEmpty(text));
  if (n > 0xFFFFFFF0u) return;
  spliceRaw(pos, count, orEmpty(text), unsigned(n), 0);
}

void CPGStringValue::ReplaceFill(unsigned int pos, unsigned int count, unsigned int n, char ch) {
  spliceRaw(pos, count, nullptr, n, ch);
}

void CPGStringValue::SetAt(unsigned int pos, char ch) {
  // Beyond this point pos + 2, the room for the character and the final zero, would wrap.
  if (pos >= 0xFFFFFFFEu) return;
  if (!grow(pos + 2, true)) return;
  // Writing at or past the end lengthens the value: on "ab", position 4 gives length 5 with two
  // zeros in between. Functions that stop at a zero then see only "ab".
  if (pos >= m_length) {
    // The gap between the old end and pos reads as zeros, never stale bytes.
    std::memset(m_content + m_length, 0, pos - m_length);
    m_length = pos + 1;
    m_content[pos + 1] = 0;
  }
  m_content[pos] = ch;
}

unsigned int CPGStringValue::Find(const char *pattern, unsigned int start) const {
  pattern = orEmpty(pattern);
  if (start > m_length) return kPgNpos;
  if (*pattern == 0) return start;
  // Nothing can match at the end, and an empty value may have no buffer for strstr to read.
  if (start == m_length) return kPgNpos;
  const char *hit = std::strstr(m_content + start, pattern);
  return hit ? unsigned(hit - m_content) : kPgNpos;
}

unsigned int CPGStringValue::ReverseFind(const char *pattern, unsigned int start) const {
  pattern = orEmpty(pattern);
  const size_t n = std::strlen(pattern);
  if (n > m_length) return kPgNpos;
  // The highest offset at which the pattern still fits. A start beyond it finds nothing, while
  // kPgNpos starts from it: "ab" in "abab" is found at 2, or at 0 with start 1.
  const unsigned int last = m_length - unsigned(n);
  if (start == kPgNpos) start = last;
  if (start > last) return kPgNpos;
  if (n == 0) return start;
  // Testing before the decrement lets offset 0 be tried without the unsigned counter wrapping.
  for (unsigned int p = start + 1; p-- > 0;) {
    if (std::memcmp(m_content + p, pattern, n) == 0) return p;
  }
  return kPgNpos;
}

unsigned int CPGStringValue::FindOneOf(const char *set, unsigned int start) const {
  set = orEmpty(set);
  if (start >= m_length || *set == 0) return kPgNpos;
  for (unsigned int p = start; p < m_length; ++p) {
    // The zero test is needed because strchr also finds the terminator of set, so a zero in the
    // value would count as a hit.
    if (m_content[p] != 0 && std::strchr(set, m_content[p])) return p;
  }
  return kPgNpos;
}

unsigned int CPGStringValue::ReverseFindOneOf(const char *set, unsigned int start) const {
  set = orEmpty(set);
  // An empty value must leave here, or m_length - 1 below would wrap. Unlike in ReverseFind, a
  // start past the end is moved back to the last character.
  if (m_length == 0 || *set == 0) return kPgNpos;
  const unsigned int from = start < m_length - 1 ? start : m_length - 1;
  for (unsigned int p = from + 1; p-- > 0;) {
    if (m_content[p] != 0 && std::strchr(set, m_content[p])) return p;
  }
  return kPgNpos;
}

int CPGStringValue::CompareAt(unsigned int pos, unsigned int n, const char *text) const {
  text = orEmpty(text);
  if (pos < m_length) return std::strncmp(m_content + pos, text, n);
  // The end of the value equals only an empty text, whatever n is; positions past the end compare
  // as less.
  if (pos == m_length) return *text == 0 ? 0 : -1;
  return -1;
}

bool CPGStringValue::Equal(const char *text) const {
  return std::strcmp(Str(), orEmpty(text)) == 0;
}

CPGStringValue CPGStringValue::Sub(unsigned int pos, unsigned int n) const {
  if (pos >= m_length) return {};
  // Cuts n to what is left, so Sub(3, 10) on "hello" gives "lo".
  const unsigned int rest = m_length - pos;
  return CPGStringValue(m_content + pos, n < rest ? n : rest);
}

CPGStringValue CPGStringValue::Mid(unsigned int first, unsigned int last) const {
  // last is exclusive: Mid(1, 3) on "hello" gives "el". A reversed range gives an empty value.
  if (last < first || first >= m_length) return {};
  if (last > m_length) last = m_length;
  return Sub(first, last - first);
}

unsigned int CPGStringValue::Split(const char *set, CPGStringValue *out, unsigned int max) const {
  set = orEmpty(set);
  if (m_length == 0 || max == 0 || !out) return 0;
  // A run of separators counts as one, but a separator at either edge still yields an empty piece:
  // "a,,b" gives "a" and "b", ",a" gives "" and "a", and "a," gives "a" and "".
  unsigned int p = 0;
  unsigned int i = 0;
  for (;;) {
    if (p >= m_length) {
      out[i].Assign("");
      return i + 1;
    }
    const unsigned int sep = FindOneOf(set, p);
    if (sep == kPgNpos) {
      out[i].Assign(m_content + p, m_length - p);
      return i + 1;
    }
    out[i].Assign(m_content + p, sep - p);
    p = sep + 1;
    while (p < m_length && std::strchr(set, m_content[p])) ++p;
    // Once max pieces are stored, the rest of the text is dropped rather than added to the last
    // piece.
    if (++i == max) return max;
  }
}

void CPGStringValue::Trim(const char *set) {
  if (!set || !m_content) return;
  unsigned int lead = 0;
  while (lead < m_length && m_content[lead] != 0 && std::strchr(set, m_content[lead])) ++lead;
  if (lead) ReplaceFill(0, lead, 0, 0);
  // Counted after the front was cut, so a text made up only of set characters is already empty
  // here and nothing is removed twice.
  unsigned int tail = 0;
  while (tail < m_length && m_content[m_length - 1 - tail] != 0 &&
         std::strchr(set, m_content[m_length - 1 - tail]))
    ++tail;
  if (tail) ReplaceFill(m_length - tail, tail, 0, 0);
}

CPGStringValue CPGStringValue::Concat(const char *text, const CPGStringValue &value) {
  CPGStringValue out(text);
  out.Append(value.Str());
  return out;
}

CPGStringValue CPGStringValue::Concat(const CPGStringValue &value, const char *text) {
  CPGStringValue out(value);
  out.Append(text);
  return out;
}

CPGStringValue CPGStringValue::Concat(const CPGStringValue &a, const CPGStringValue &b) {
  CPGStringValue out(a);
  out.Append(b.Str());
  return out;
}

// ---- CPGString ----

unsigned int CPGString::Set(const char *text, unsigned int len) {
  // The result is 1 in every case; a caller that must know whether the text was stored checks the
  // length, as replaceRange in the parser does.
  m_value.Assign(text, len);
  return 1;
}

unsigned int CPGString::Set(const char *text) {
  m_value.Assign(text);
  return 1;
}

unsigned int CPGString::Append(const char *text) {
  m_value.Append(text);
  return 1;
}

unsigned int CPGString::Replace(unsigned int pos, unsigned int count, const char *text) {
  m_value.Replace(pos, count, text);
  return 1;
}

unsigned int CPGString::Find(char ch, unsigned int start) {
  return stringFindChar(m_value, &CPGStringValue::Find, ch, start);
}

unsigned int CPGString::ReverseFind(const char *text, unsigned int start) {
  return m_value.ReverseFind(text, start);
}

unsigned int CPGString::ReverseFind(char ch, unsigned int start) {
  return stringFindChar(m_value, &CPGStringValue::ReverseFind, ch, start);
}

unsigned int CPGString::FindOneOf(const char *set, unsigned int start) {
  return m_value.FindOneOf(set, start);
}

unsigned int CPGString::FindOneOf(char ch, unsigned int start) {
  return stringFindChar(m_value, &CPGStringValue::FindOneOf, ch, start);
}

unsigned int CPGString::ReverseFindOneOf(const char *set, unsigned int start) {
  return m_value.ReverseFindOneOf(set, start);
}

unsigned int CPGString::ReverseFindOneOf(char ch, unsigned int start) {
  return stringFindChar(m_value, &CPGStringValue::ReverseFindOneOf, ch, start);
}

namespace {

// A new object holding value, or null when the value lost characters to an
// allocation failure (expected > 0 but nothing was stored) or the object
// itself cannot be made.
IPGString *newStringObject(CPGStringValue value, unsigned int expected) {
  if (expected > 0 && !value.HasBuffer()) return nullptr;
  // The cast moves the value, so its buffer is passed on and no second copy of the text can fail.
  return new (std::nothrow) CPGString(static_cast<CPGStringValue &&>(value));
}

}  // namespace

IPGString *CPGString::Sub(unsigned int pos, unsigned int len) {
  const unsigned int length = m_value.Length();
  // Repeats the clamping of the value's Sub, so a range past the end yields an empty object and
  // null is left to mean lack of memory.
  const unsigned int expected = pos >= length ? 0 : (len < length - pos ? len : length - pos);
  return newStringObject(m_value.Sub(pos, len), expected);
}

IPGString *CPGString::Mid(unsigned int first, unsigned int last) {
  const unsigned int length = m_value.Length();
  // Follows the same limits as the value's Mid: with length 5, first 2 and last 99, 3 characters
  // are expected.
  const unsigned int end = last > length ? length : last;
  const unsigned int expected = (last < first || first >= length) ? 0 : end - first;
  return newStringObject(m_value.Mid(first, last), expected);
}

int CPGString::CompareAt(unsigned int pos, unsigned int len, const char *text) {
  return m_value.CompareAt(pos, len, text);
}

IPGString *pgStringNew(const char *text) {
  const size_t n = text ? std::strlen(text) : 0;
  CPGString *s = new (std::nothrow) CPGString(text);
  // A null or empty text needs no buffer and gives an empty object; only a lost text makes the
  // object useless.
  if (s && n > 0 && !s->Value().HasBuffer()) {
    delete s;
    return nullptr;
  }
  return s;
}
