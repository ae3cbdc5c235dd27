#pragma once
// OML text: the engine's one structured text format, and its parser.
//
// An element is "(" name ")", an optional "[" class "]" and an optional
// "{" content "}"; content is text or child elements. Name, class and text
// carry the seven special characters escaped: & "&G", ( "&A", ) "&B",
// [ "&C", ] "&D", { "&E", } "&F".
//
// Paths name elements outermost first, joined by "." (a path that starts
// with a line feed uses its second character as the separator instead). The
// empty path names the first element; a trailing separator names the first
// child; an empty name descends into the first element of its level.
//
// Writers never format outside text into OML directly: they go through
// pgOMLFormat (every %s escaped), NewEle or InsertEle, all of which escape
// with pgOMLEscape.
//
// Threading: a parser and the document it edits belong to one thread at a
// time; each user creates its own parser.

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "CPGString.h"

class IPGOMLParser {
 public:
  // Escape or unescape the whole text of str in place; 1.
  virtual unsigned int Encode(IPGString *str) = 0;
  virtual unsigned int Decode(IPGString *str) = 0;
  // Rebuild the element with a new (escaped) name, class or text content;
  // 1, or 0 when not done (the document is then unchanged).
  virtual unsigned int SetName(IPGString *str, const char *path, const char *name) = 0;
  virtual unsigned int SetClass(IPGString *str, const char *path, const char *cls) = 0;
  virtual unsigned int SetConntent(IPGString *str, const char *path, const char *content) = 0;
  // New objects the caller releases; null on failure.
  virtual IPGString *NewEle(const char *name, const char *cls, const char *content) = 0;
  virtual IPGString *GetEle(IPGString *str, const char *path, unsigned int count, unsigned int skip) = 0;
  virtual unsigned int InsertEle(IPGString *str, const char *path, unsigned int pos, const char *name,
                                 const char *cls, const char *content) = 0;
  virtual void DeleteEle(IPGString *str, const char *path, unsigned int count, unsigned int skip) = 0;
  // Unescaped parts, valid until the same operation runs again or the parser
  // is released; null when the element is not found.
  virtual const char *GetName(IPGString *str, const char *path) = 0;
  virtual const char *GetClass(IPGString *str, const char *path) = 0;
  virtual const char *GetContent(IPGString *str, const char *path) = 0;
  virtual void Release() = 0;
  virtual ~IPGOMLParser() = default;
};

class CPGOMLParser final : public IPGOMLParser {
 public:
  unsigned int Encode(IPGString *str) override;
  unsigned int Decode(IPGString *str) override;
  unsigned int SetName(IPGString *str, const char *path, const char *name) override;
  unsigned int SetClass(IPGString *str, const char *path, const char *cls) override;
  unsigned int SetConntent(IPGString *str, const char *path, const char *content) override;
  IPGString *NewEle(const char *name, const char *cls, const char *content) override;
  IPGString *GetEle(IPGString *str, const char *path, unsigned int count, unsigned int skip) override;
  unsigned int InsertEle(IPGString *str, const char *path, unsigned int pos, const char *name,
                         const char *cls, const char *content) override;
  void DeleteEle(IPGString *str, const char *path, unsigned int count, unsigned int skip) override;
  const char *GetName(IPGString *str, const char *path) override;
  const char *GetClass(IPGString *str, const char *path) override;
  const char *GetContent(IPGString *str, const char *path) override;
  void Release() override { delete this; }

  // Position where the element named by path is searched from (possibly
  // before its "("), or kPgNpos.
  static unsigned int FindEle(const char *doc, unsigned int len, const char *path);
  // Index just past the element that starts at or after start; 0 for none
  // or a malformed one.
  static unsigned int EleEnd(const char *doc, unsigned int len, unsigned int start);

 private:
  enum class Part { Name, Class, Content };
  const char *getPart(IPGString *str, const char *path, Part part, CPGStringValue &result, const char *what);
  unsigned int setPart(IPGString *str, const char *path, const char *value, Part part, const char *what);

  CPGStringValue m_name;
  CPGStringValue m_class;
  CPGStringValue m_content;
};

// A new parser, or null when memory runs out. The caller releases it.
IPGOMLParser *pgOMLParserNew();

// Appends text to out with the seven special characters escaped; false when
// memory runs out.
bool pgOMLEscape(const char *text, CPGStringValue &out);
// Unescapes in place; stops at the first "&" that starts no escape.
void pgOMLUnescape(CPGStringValue &text);

// Text that is already OML (built by these writers) and goes into a
// template as it is.
struct PGOmlRaw {
  const char *text;
};

// One argument of pgOMLFormat: an integer, a float, a text (escaped) or raw
// OML.
struct PGOmlArg {
  enum class Kind { Signed, Unsigned, Double, Text, Raw } kind;
  union {
    long long i;
    unsigned long long u;
    double d;
    const char *s;
  };
  template <class T>
  requires std::is_integral_v<T> PGOmlArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind = Kind::Signed, i = v;
    } else {
      kind = Kind::Unsigned, u = v;
    }
  }
  PGOmlArg(double v) : kind(Kind::Double), d(v) {}
  PGOmlArg(const char *v) : kind(Kind::Text), s(v) {}
  PGOmlArg(const CPGStringValue &v) : kind(Kind::Text), s(v.Str()) {}
  PGOmlArg(PGOmlRaw v) : kind(Kind::Raw), s(v.text) {}
};

// Fills a printf-style template (%s %d %i %u %x %X %o %f %g %c %% with
// flags, width, precision and length modifiers) into out, escaping every
// %s text. Fails (0, out unchanged) on a missing, surplus or mismatched
// argument, or when memory runs out.
unsigned int pgOMLFormatArgs(CPGStringValue &out, const char *tmpl, std::initializer_list<PGOmlArg> args);

template <class... Args>
unsigned int pgOMLFormat(CPGStringValue &out, const char *tmpl, const Args &...args) {
  return pgOMLFormatArgs(out, tmpl, {PGOmlArg(args)...});
}
