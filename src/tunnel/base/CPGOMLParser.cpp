/*
 * Reads and edits nested elements of the form (name)[class]{content} directly in their text,
 * without building a tree. FindEle turns a path into an offset, EleEnd gives the offset just past
 * the element there, and the get, set, insert and delete operations work on the range between the
 * two. Names, classes and contents are written escaped, so a bracket in the text counts as
 * structure. An edit is first put together in a separate buffer and then written to the caller's
 * string in one replacement. Offsets hold only until the string changes, so each operation that
 * takes a path looks them up again.
 */
#include "CPGOMLParser.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "pgUtil.h"

namespace {

// FindEle reports a miss with this value because offset 0 is a valid position. EleEnd reports
// failure with 0 instead, as a real end lies after at least one bracket. Test each result against
// its own marker.
constexpr unsigned int kNone = kPgNpos;

bool isBracket(char c) {
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Index of the first bracket in [from, to), or kNone.
unsigned int nextBracket(const char *doc, unsigned int from, unsigned int to) {
  for (unsigned int i = from; i < to; ++i) {
    if (isBracket(doc[i])) return i;
  }
  return kNone;
}

unsigned int findChar(const char *doc, unsigned int from, unsigned int to, char c) {
  for (unsigned int i = from; i < to; ++i) {
    if (doc[i] == c) return i;
  }
  return kNone;
}

// Zero means the character needs no escape. The '&' itself must be in the table, or a literal "&A"
// in a text would come back as "(". Example: "(a&b)" is stored as "&Aa&Gb&B".
char escapeLetter(char c) {
  switch (c) {
    case '&':
      return 'G';
    case '(':
      return 'A';
    case ')':
      return 'B';
    case '[':
      return 'C';
    case ']':
      return 'D';
    case '{':
      return 'E';
    case '}':
      return 'F';
    default:
      return 0;
  }
}

// Exact inverse of escapeLetter; a pair added to one table must be added to the other, or stored
// text no longer reads back.
char unescapeLetter(char c) {
  switch (c) {
    case 'G':
      return '&';
    case 'A':
      return '(';
    case 'B':
      return ')';
    case 'C':
      return '[';
    case 'D':
      return ']';
    case 'E':
      return '{';
    case 'F':
      return '}';
    default:
      return 0;
  }
}

// Appends pieces to a value and remembers whether any allocation failed, so
// an operation can report it once at the end.
struct Builder {
  CPGStringValue out;
  bool failed = false;

  void raw(const char *text, unsigned int n) {
    // An empty piece leaves before this point, so it can't be taken for a lost one by the length
    // test below.
    if (n == 0) return;
    const unsigned int before = out.Length();
    // Replace takes a zero-terminated text, so the n characters are first copied into a temporary
    // value. It reports no error, which leaves the length as the only sign that either the copy or
    // the insertion failed.
    out.Replace(before, 0, CPGStringValue(text, n).Str());
    if (out.Length() != before + n) failed = true;
  }
  void raw(const char *text) { raw(text, unsigned(std::strlen(text))); }
  void escaped(const char *text) {
    if (!pgOMLEscape(text, out)) failed = true;
  }
};

// "(" name ")[" class "]{" content "}" from parts already escaped.
void buildElement(Builder &b, const CPGStringValue &name, const CPGStringValue &cls,
                  const CPGStringValue &content) {
  // All three bracket pairs are written even when a part is empty, so a rebuilt "(a)" becomes
  // "(a)[]{}". Content may also be finished elements, which InsertEle uses to nest a new child.
  b.raw("(");
  b.raw(name.Str(), name.Length());
  b.raw(")[");
  b.raw(cls.Str(), cls.Length());
  b.raw("]{");
  b.raw(content.Str(), content.Length());
  b.raw("}");
}

// Only ever sets failed, never clears it, so one flag can collect the outcome of several calls.
CPGStringValue escapedValue(const char *text, bool &failed) {
  CPGStringValue v;
  if (!pgOMLEscape(text, v)) failed = true;
  return v;
}

// Reads a part of the element text doc[from, to) by its bracket pair: the
// first opening bracket, not after the first "{", directly followed (as the
// next bracket) by its closing one. Empty in every other case. False when
// memory runs out.
bool readPart(const char *doc, unsigned int from, unsigned int to, char open, char close,
              CPGStringValue &out) {
  out.Free();
  const unsigned int at = findChar(doc, from, to, open);
  if (at == kNone) return true;
  // An opening bracket behind the first "{" belongs to a child. In "(a){[x]}" the "[" at 4 lies
  // after the "{" at 3, so the outer element has an empty class rather than "x".
  const unsigned int brace = findChar(doc, from, to, '{');
  if (brace != kNone && at > brace) return true;
  // For content, a child's bracket shows up here instead of "}", so an element with children reads
  // as having empty content; rawContent is the way to get the children.
  const unsigned int next = nextBracket(doc, at + 1, to);
  if (next == kNone || doc[next] != close) return true;
  out.Assign(doc + at + 1, next - at - 1);
  // An empty part needs no buffer, so only a part with characters and no buffer counts as lost
  // memory.
  return next == at + 1 || out.HasBuffer();
}

// The whole raw content of the element doc[from, to): between its first "{"
// and its last "}", children included.
CPGStringValue rawContent(const char *doc, unsigned int from, unsigned int to, bool &failed) {
  const unsigned int brace = findChar(doc, from, to, '{');
  if (brace == kNone) return {};
  // Walks back from the end to the closing brace, stopping before it reaches the opening one. For
  // "(a){(b)}" the braces are at 3 and 7, which gives the 3 characters "(b)".
  for (unsigned int i = to; i-- > brace + 1;) {
    if (doc[i] != '}') continue;
    CPGStringValue v(doc + brace + 1, i - brace - 1);
    if (i > brace + 1 && !v.HasBuffer()) failed = true;
    return v;
  }
  return {};
}

// Splits a path into its separator and the start of its first name.
void pathSyntax(const char *path, char &sep, const char *&names) {
  // A leading newline lets the caller choose the separator: "\n/a.b/c" names the child "c" of
  // "a.b", which the default '.' would split in two. A newline with nothing after it is read as an
  // ordinary name.
  if (path[0] == '\n' && path[1] != 0) {
    sep = path[1];
    names = path + 2;
  } else {
    sep = '.';
    names = path;
  }
}

// Replaces doc[from, to) with text, checking the result for lost memory.
bool replaceRange(IPGString *str, unsigned int from, unsigned int to, const CPGStringValue &text) {
  // The length is worked out before the edit because Replace's return value doesn't tell whether
  // it took effect. The range must lie within the current text of str.
  const unsigned int expected = str->Length() - (to - from) + text.Length();
  str->Replace(from, to - from, text.Str());
  return str->Length() == expected;
}

}  // namespace

// ---- Escaping ----

bool pgOMLEscape(const char *text, CPGStringValue &out) {
  if (!text) return true;
  const unsigned int before = out.Length();
  unsigned int extra = 0;
  // Counts the exact growth first, so the single Reserve below covers it all and the SetAt calls
  // have no need to allocate. If Reserve fails, out still holds what it held before.
  for (const char *p = text; *p; ++p) extra += escapeLetter(*p) ? 2 : 1;
  if (extra == 0) return true;
  if (!out.Reserve(before + extra, true)) return false;
  unsigned int at = before;
  for (const char *p = text; *p; ++p) {
    if (const char letter = escapeLetter(*p)) {
      out.SetAt(at++, '&');
      out.SetAt(at++, letter);
    } else {
      out.SetAt(at++, *p);
    }
  }
  return out.Length() == before + extra;
}

void pgOMLUnescape(CPGStringValue &text) {
  // One pass, reading ahead of where it writes (every escape shrinks), so a
  // text full of escapes costs its length, not its length squared.
  const unsigned int first = text.Find("&", 0);
  if (first == kNone) return;
  const char *in = text.Str();
  const unsigned int len = text.Length();
  std::string out(in, first);
  out.reserve(len);
  unsigned int pos = first;
  while (pos < len) {
    if (in[pos] != '&') {
      out += in[pos++];
      continue;
    }
    // A '&' at the very end or before an unknown letter ends the decoding for the whole rest,
    // later escapes included: "a&Ab&Zc&B" becomes "a(b&Zc&B".
    const char letter = pos + 1 < len ? unescapeLetter(in[pos + 1]) : 0;
    if (!letter) {  // not an escape: the rest stays as it is
      out.append(in + pos, len - pos);
      break;
    }
    out += letter;
    pos += 2;
  }
  text.Assign(out.c_str(), unsigned(out.size()));
}

// ---- Scanning ----

unsigned int CPGOMLParser::EleEnd(const char *doc, unsigned int len, unsigned int start) {
  // prev is the last bracket seen and n counts the child levels entered, raised when a "(", "[" or
  // "{" directly follows a "{". The result is the offset just past the element that begins at
  // start, or 0 when the brackets don't fit or the element is unfinished. Parts may be left out,
  // so the end is often known only from the bracket that follows.
  char prev = 0;
  unsigned int n = 0;
  unsigned int last = kNone;
  for (unsigned int i = start; i < len; ++i) {
    const char c = doc[i];
    if (!isBracket(c)) continue;
    switch (c) {
      case '(':
        if (prev == '(' || prev == '[') return 0;
        if (prev == '{') {
          ++n;
        } else if (prev != 0 && n == 0) {
          return i;  // after ")", "]" or "}": the next element begins here
        }
        break;
      case ')':
        if (prev != '(') return 0;
        break;
      case '[':
        if (prev == '[') return 0;
        if (prev == '{') {
          ++n;
        } else if ((prev == ']' || prev == '}') && n == 0) {
          return i;
        }
        break;
      case ']':
        if (prev != '[') return 0;
        break;
      case '{':
        if (prev == '}' && n == 0) return i;
        if (prev == '{') ++n;
        break;
      case '}':
        // A "}" as the first bracket is the parent's end. Returning 0 here is what stops a walk
        // over siblings at the end of their level.
        if (prev == 0 || prev == '(' || prev == '[') return 0;
        if (prev == '{') {
          // A "{" after ")" or "]" didn't raise n, so a "}" that closes plain content doesn't
          // lower it either.
          if (n == 0) return i + 1;
        } else {
          // With n at 0 this brace belongs to the parent and stays outside the element; with n at
          // 1 it closes the element itself. In "(a){(b)}", a scan from 4 returns 7, while a scan
          // from 0 returns 8.
          if (n == 0) return i;
          if (n == 1) return i + 1;
          --n;
        }
        break;
    }
    prev = c;
    last = i;
  }
  // The text ran out after a name or class, so the element ends at its last bracket and trailing
  // plain text is left out.
  if (prev == ')' || prev == ']') return last + 1;
  return 0;
}

// Takes one name per round, searches the siblings at the current level and then steps into the
// match. Names in the path are unescaped, and the first of several equal siblings wins. An empty
// name stands for the first element of its level, and a trailing separator asks for the start of
// the child level.
unsigned int CPGOMLParser::FindEle(const char *doc, unsigned int len, const char *path) {
  if (!doc || !path) return kNone;
  char sep;
  const char *name;
  pathSyntax(path, sep, name);
  unsigned int level = 0;
  for (;;) {
    const char *stop = std::strchr(name, sep);
    const bool isLast = stop == nullptr;
    const size_t nameLen = isLast ? std::strlen(name) : size_t(stop - name);
    unsigned int at;
    unsigned int end;
    if (nameLen == 0) {
      // No element has to exist here: an empty path gives 0 even for an empty document, which is
      // how InsertEle can add the first element.
      if (isLast) return level;
      at = level;
      end = EleEnd(doc, len, at);
      if (end == 0) return kNone;
    } else {
      CPGStringValue wanted(name, unsigned(nameLen));
      at = level;
      for (;;) {
        end = EleEnd(doc, len, at);
        if (end == 0) return kNone;
        const unsigned int open = nextBracket(doc, at, end);
        const unsigned int close = open == kNone ? kNone : nextBracket(doc, open + 1, end);
        if (open != kNone && doc[open] == '(' && close != kNone && doc[close] == ')') {
          CPGStringValue found(doc + open + 1, close - open - 1);
          // Compared after decoding, because the path carries the name as the caller knows it,
          // brackets included.
          pgOMLUnescape(found);
          if (found.Length() == wanted.Length() && std::strcmp(found.Str(), wanted.Str()) == 0) break;
        }
        at = end;
      }
      if (isLast) return at;
    }
    // Descend into the element's child level.
    const unsigned int brace = findChar(doc, at, end, '{');
    if (brace == kNone) return kNone;
    const unsigned int child = nextBracket(doc, brace + 1, end);
    // The next bracket being the element's own closing brace means there are no children. For
    // "(a){x}" end is 6 and child is 5, so "a." isn't found.
    if (child == kNone || child >= end - 1) return kNone;
    level = child;
    name = stop + 1;
  }
}

// ---- Operations ----

unsigned int CPGOMLParser::Encode(IPGString *str) {
  if (!str) return 1;
  CPGStringValue out;
  // The escaped copy is complete before str is touched, so str keeps its text when the copy can't
  // be made.
  if (pgOMLEscape(str->Str(), out)) replaceRange(str, 0, str->Length(), out);
  return 1;
}

unsigned int CPGOMLParser::Decode(IPGString *str) {
  if (!str) return 1;
  CPGStringValue text(str->Str());
  // A failed copy looks like an empty text and would wipe str in the replacement below.
  if (str->Length() > 0 && !text.HasBuffer()) return 1;
  pgOMLUnescape(text);
  replaceRange(str, 0, str->Length(), text);
  return 1;
}

// The returned pointer belongs to result, a member of the parser, so it lasts until the next
// successful lookup of the same part. Each part has its own member, so a name stays readable while
// the class is fetched. Null means no such element or no memory; a part that is absent gives an
// empty value.
const char *CPGOMLParser::getPart(IPGString *str, const char *path, Part part, CPGStringValue &result,
                                  const char *what) {
  if (!str || !path) return nullptr;
  const char *doc = str->Str();
  const unsigned int len = str->Length();
  const unsigned int at = FindEle(doc, len, path);
  if (at == kNone) return nullptr;
  const unsigned int end = EleEnd(doc, len, at);
  if (end == 0) return nullptr;
  // Indexed by the numeric value of Part, so the rows must follow the order of that enum.
  static const char kPairs[3][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}};
  const auto &pair = kPairs[int(part)];
  if (!readPart(doc, at, end, pair[0], pair[1], result)) {
    pgLogDebug("CPGOMLParser::%s exception", what);
    return nullptr;
  }
  // Decoding has to wait until the part is cut out, as decoded brackets would be taken for
  // structure.
  pgOMLUnescape(result);
  return result.Str();
}

const char *CPGOMLParser::GetName(IPGString *str, const char *path) {
  return getPart(str, path, Part::Name, m_name, "GetName");
}

const char *CPGOMLParser::GetClass(IPGString *str, const char *path) {
  return getPart(str, path, Part::Class, m_class, "GetClass");
}

const char *CPGOMLParser::GetContent(IPGString *str, const char *path) {
  return getPart(str, path, Part::Content, m_content, "GetContent");
}

// Rebuilds the whole element from its three parts with one of them exchanged. The parts that stay
// are copied in their escaped form and must not be escaped again. The new value is escaped, so
// element text passed as content becomes plain text, not children.
unsigned int CPGOMLParser::setPart(IPGString *str, const char *path, const char *value, Part part,
                                   const char *what) {
  if (!str || !path || !value) return 0;
  const char *doc = str->Str();
  const unsigned int len = str->Length();
  const unsigned int at = FindEle(doc, len, path);
  if (at == kNone) return 0;
  const unsigned int end = EleEnd(doc, len, at);
  if (end == 0) return 0;

  CPGStringValue name, cls;
  bool failed = !readPart(doc, at, end, '(', ')', name) || !readPart(doc, at, end, '[', ']', cls);
  // A new name or class keeps the children; a new content replaces them.
  CPGStringValue content = rawContent(doc, at, end, failed);
  switch (part) {
    case Part::Name:
      name = escapedValue(value, failed);
      break;
    case Part::Class:
      cls = escapedValue(value, failed);
      break;
    case Part::Content:
      content = escapedValue(value, failed);
      break;
  }
  Builder b;
  buildElement(b, name, cls, content);
  // The string is changed last, after every earlier step has succeeded, so a failure while
  // building leaves the document untouched.
  if (failed || b.failed || !replaceRange(str, at, end, b.out)) {
    pgLogDebug("CPGOMLParser::%s exception", what);
    return 0;
  }
  return 1;
}

unsigned int CPGOMLParser::SetName(IPGString *str, const char *path, const char *name) {
  return setPart(str, path, name, Part::Name, "SetName");
}

unsigned int CPGOMLParser::SetClass(IPGString *str, const char *path, const char *cls) {
  return setPart(str, path, cls, Part::Class, "SetClass");
}

unsigned int CPGOMLParser::SetConntent(IPGString *str, const char *path, const char *content) {
  return setPart(str, path, content, Part::Content, "SetConntent");
}

IPGString *CPGOMLParser::NewEle(const char *name, const char *cls, const char *content) {
  if (!name || !cls || !content) return nullptr;
  bool failed = false;
  Builder b;
  buildElement(b, escapedValue(name, failed), escapedValue(cls, failed), escapedValue(content, failed));
  // failed is read only now, in a statement after the call that evaluates all three escapedValue
  // arguments.
  IPGString *out = failed || b.failed ? nullptr : new (std::nothrow) CPGString(b.out);
  if (!out) pgLogDebug("CPGOMLParser::NewEle exception");
  return out;
}

namespace {

// Moves past up to `count` elements from `at`; returns the position reached
// and how many were passed.
unsigned int skipElements(const char *doc, unsigned int len, unsigned int at, unsigned int count,
                          unsigned int &passed) {
  passed = 0;
  while (passed < count) {
    // EleEnd gives 0 at the parent's "}" and at the end of the text, so the walk can't leave its
    // level. In "(a){(b)(c)}" a walk from 4 goes to 7 and 10 and stops there, with passed at 2.
    const unsigned int end = CPGOMLParser::EleEnd(doc, len, at);
    if (end == 0) break;
    at = end;
    ++passed;
  }
  return at;
}

}  // namespace

IPGString *CPGOMLParser::GetEle(IPGString *str, const char *path, unsigned int count, unsigned int skip) {
  if (!str || !path) return nullptr;
  const char *doc = str->Str();
  const unsigned int len = str->Length();
  const unsigned int at = FindEle(doc, len, path);
  if (at == kNone) return nullptr;
  unsigned int passed;
  const unsigned int first = skipElements(doc, len, at, skip, passed);
  // The skip must be possible in full, while count is an upper limit: with "(a){(b)(c)}", path
  // "a.", skip 1 and count 5, the result is "(c)".
  if (passed < skip) return nullptr;
  const unsigned int last = skipElements(doc, len, first, count, passed);
  if (passed == 0) return nullptr;
  CPGString *out = new (std::nothrow) CPGString(CPGStringValue(doc + first, last - first));
  if (!out || out->Length() != last - first) {
    pgLogDebug("CPGOMLParser::GetEle exception");
    if (out) out->Release();
    return nullptr;
  }
  return out;
}

unsigned int CPGOMLParser::InsertEle(IPGString *str, const char *path, unsigned int pos, const char *name,
                                     const char *cls, const char *content) {
  if (!str || !path || !name || !cls || !content) return 0;
  const char *doc = str->Str();
  const unsigned int len = str->Length();
  bool failed = false;
  Builder element;
  buildElement(element, escapedValue(name, failed), escapedValue(cls, failed), escapedValue(content, failed));
  if (failed || element.failed) {
    pgLogDebug("CPGOMLParser::InsertEle exception");
    return 0;
  }

  const unsigned int at = FindEle(doc, len, path);
  unsigned int from, to;
  Builder b;
  if (at != kNone) {
    unsigned int passed;
    // A pos beyond the last sibling inserts after it, since the number of elements passed isn't
    // checked here.
    from = to = skipElements(doc, len, at, pos, passed);
  } else {
    // No child level yet: "P." makes the new element P's whole content.
    char sep;
    const char *names;
    pathSyntax(path, sep, names);
    const size_t pathLen = std::strlen(path);
    // The last test keeps the separator declared by a "\n/" prefix from being taken for a trailing
    // one; cutting it off would leave a broken prefix.
    if (pathLen == 0 || path[pathLen - 1] != sep || names > path + pathLen - 1) return 0;
    CPGStringValue parentPath(path, unsigned(pathLen - 1));
    const unsigned int parent = FindEle(doc, len, parentPath.Str());
    if (parent == kNone) return 0;
    const unsigned int end = EleEnd(doc, len, parent);
    if (end == 0) return 0;
    CPGStringValue parentName, parentClass;
    if (!readPart(doc, parent, end, '(', ')', parentName) ||
        !readPart(doc, parent, end, '[', ']', parentClass))
      b.failed = true;
    // The parent is rewritten around the finished element, so any plain text it held is gone:
    // "(a){x}" becomes "(a)[]{...}" with the new child inside.
    buildElement(b, parentName, parentClass, element.out);
    from = parent;
    to = end;
  }
  const CPGStringValue &text = at != kNone ? element.out : b.out;
  if (b.failed || !replaceRange(str, from, to, text)) {
    pgLogDebug("CPGOMLParser::InsertEle exception");
    return 0;
  }
  return 1;
}

// Removing the last child leaves the parent with empty braces. A path such as "a." then finds no
// child level, and InsertEle takes its branch that rebuilds the parent.
void CPGOMLParser::DeleteEle(IPGString *str, const char *path, unsigned int count, unsigned int skip) {
  if (!str || !path || count == 0) return;
  const char *doc = str->Str();
  const unsigned int len = str->Length();
  const unsigned int at = FindEle(doc, len, path);
  if (at == kNone) return;
  unsigned int passed;
  const unsigned int first = skipElements(doc, len, at, skip, passed);
  if (passed < skip) return;
  const unsigned int last = skipElements(doc, len, first, count, passed);
  if (last > first && !replaceRange(str, first, last, CPGStringValue())) {
    pgLogDebug("CPGOMLParser::DeleteEle exception");
  }
}

IPGOMLParser *pgOMLParserNew() {
  return new (std::nothrow) CPGOMLParser;
}
