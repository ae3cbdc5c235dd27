// The one way the engine fills OML templates: every %s text is escaped, so
// a value can never open or close an element.

#include <cstdio>
#include <cstring>
#include <string>

#include "CPGOMLParser.h"

namespace {

bool isIntegerConv(char c) {
  return std::strchr("diuxXoc", c) != nullptr;
}
bool isFloatConv(char c) {
  return std::strchr("fFeEgGaA", c) != nullptr;
}

// Formats one value with the given spec (flags, width, precision) and the
// conversion; false when the value does not suit the conversion.
bool formatOne(const std::string &spec, char conv, const PGOmlArg &arg, std::string &text) {
  char buf[512];
  int n = -1;
  if (conv == 's') {
    if (arg.kind != PGOmlArg::Kind::Text && arg.kind != PGOmlArg::Kind::Raw) return false;
    const std::string f = spec + "s";
    // Width and precision apply to the text before it is escaped.
    const int need = std::snprintf(nullptr, 0, f.c_str(), arg.s ? arg.s : "");
    if (need < 0) return false;
    text.resize(size_t(need) + 1);
    std::snprintf(text.data(), text.size(), f.c_str(), arg.s ? arg.s : "");
    text.resize(size_t(need));
    return true;
  }
  if (isIntegerConv(conv)) {
    if (arg.kind != PGOmlArg::Kind::Signed && arg.kind != PGOmlArg::Kind::Unsigned) return false;
    if (conv == 'c') {
      text.assign(1, char(arg.kind == PGOmlArg::Kind::Signed ? arg.i : (long long)arg.u));
      return true;
    }
    const std::string f = spec + "ll" + conv;
    if (conv == 'd' || conv == 'i') {
      n = std::snprintf(buf, sizeof buf, f.c_str(),
                        arg.kind == PGOmlArg::Kind::Signed ? arg.i : (long long)arg.u);
    } else {
      n = std::snprintf(buf, sizeof buf, f.c_str(),
                        arg.kind == PGOmlArg::Kind::Unsigned ? arg.u : (unsigned long long)arg.i);
    }
  } else if (isFloatConv(conv)) {
    double v;
    switch (arg.kind) {
      case PGOmlArg::Kind::Double:
        v = arg.d;
        break;
      case PGOmlArg::Kind::Signed:
        v = double(arg.i);
        break;
      case PGOmlArg::Kind::Unsigned:
        v = double(arg.u);
        break;
      default:
        return false;
    }
    n = std::snprintf(buf, sizeof buf, (spec + conv).c_str(), v);
  } else {
    return false;
  }
  if (n < 0 || size_t(n) >= sizeof buf) return false;
  text.assign(buf, size_t(n));
  return true;
}

}  // namespace

namespace {

unsigned int formatArgs(CPGStringValue &out, const char *tmpl, std::initializer_list<PGOmlArg> args) {
  if (!tmpl) return 0;
  CPGStringValue result;
  auto next = args.begin();
  const char *p = tmpl;
  auto appendRaw = [&result](const char *text, size_t n) {
    if (n == 0) return true;
    const unsigned int before = result.Length();
    result.Replace(before, 0, std::string(text, n).c_str());
    return result.Length() == before + n;
  };
  while (*p) {
    const char *pct = std::strchr(p, '%');
    const size_t literal = pct ? size_t(pct - p) : std::strlen(p);
    if (!appendRaw(p, literal)) return 0;
    if (!pct) break;
    p = pct + 1;
    if (*p == '%') {
      if (!appendRaw("%", 1)) return 0;
      ++p;
      continue;
    }
    std::string spec = "%";
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    while (*p >= '0' && *p <= '9') spec += *p++;
    if (*p == '.') {
      spec += *p++;
      while (*p >= '0' && *p <= '9') spec += *p++;
    }
    while (*p && std::strchr("hlLqjzt", *p)) ++p;  // the argument's own type decides the length
    const char conv = *p;
    if (!conv || next == args.end()) return 0;
    ++p;
    std::string text;
    if (!formatOne(spec, conv, *next, text)) return 0;
    const bool verbatim = conv != 's' && conv != 'c' ? true : next->kind == PGOmlArg::Kind::Raw;
    ++next;
    if (verbatim) {
      if (!appendRaw(text.data(), text.size())) return 0;
    } else if (!pgOMLEscape(text.c_str(), result)) {
      return 0;
    }
  }
  if (next != args.end()) return 0;
  out = static_cast<CPGStringValue &&>(result);
  return 1;
}

}  // namespace

unsigned int pgOMLFormatArgs(CPGStringValue &out, const char *tmpl, std::initializer_list<PGOmlArg> args) {
  try {
    return formatArgs(out, tmpl, args);
  } catch (...) {  // out of memory in a scratch text: report, never throw into engine code
    return 0;
  }
}
