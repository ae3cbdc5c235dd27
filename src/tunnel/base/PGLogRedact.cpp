// Secret scrubbing for engine log lines. Engine code formats log lines with
// raw values (pass codes, the peer authorisation text, proxy passwords, OML
// parameters that carry them), so the log masks them in one place instead of
// trusting every caller.

#include "PGLog.h"

#include <strings.h>
#include <cctype>

namespace {

constexpr std::string_view kMask = "***";

// Names whose values are secrets, compared without case. "Info" is the
// authorisation text that peers exchange; "PassCode" the tunnel's pass code.
constexpr std::string_view kSecretNames[] = {
    "pass",     "passcode", "password",    "passwd",       "pwd",    "info",
    "authinfo", "token",    "accesstoken", "refreshtoken", "secret", "authcode",
};

bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isSecretWord(std::string_view word) {
  for (auto name : kSecretNames) {
    if (equalsNoCase(word, name)) return true;
  }
  return false;
}

// "szPass", "lpszInfo" and "passcode" are all secret names: the engine's
// lower-case type prefixes are stripped before comparing.
bool isSecretName(std::string_view id) {
  if (id.empty()) return false;
  if (isSecretWord(id)) return true;
  size_t k = 0;
  while (k < id.size() && std::islower(static_cast<unsigned char>(id[k]))) k++;
  return k > 0 && k < id.size() && isSecretWord(id.substr(k));
}

// True when a new "Key=" pair starts at pos (after optional blanks).
bool pairStartsAt(std::string_view s, size_t pos) {
  while (pos < s.size() && s[pos] == ' ') pos++;
  const size_t begin = pos;
  while (pos < s.size() && isIdentChar(s[pos])) pos++;
  return pos > begin && pos < s.size() && s[pos] == '=';
}

// End of a "Key=value" value: the end of the line, or a separator that is
// followed by the next pair.
size_t pairValueEnd(std::string_view s, size_t pos) {
  for (; pos < s.size(); pos++) {
    const char c = s[pos];
    if (c == '\r' || c == '\n') return pos;
    if ((c == ',' || c == ';' || c == '&' || c == ' ') && pairStartsAt(s, pos + 1)) return pos;
  }
  return pos;
}

// True when the "}" at pos can close an element: what follows it is the end
// of the text or what comes after an element (the next element, a parent's
// close, a log separator or blank). Any other "}" belongs to the value,
// which log lines carry raw, not OML-escaped.
bool closesElement(std::string_view s, size_t pos) {
  return pos + 1 >= s.size() || std::string_view("(},; \t\r\n").find(s[pos + 1]) != std::string_view::npos;
}

// The closing brace of the secret content that opens with the "{" at pos, or
// the end of the text when none can close it (everything after is masked).
size_t braceEnd(std::string_view s, size_t pos) {
  int depth = 0;
  for (; pos < s.size(); pos++) {
    if (s[pos] == '{') depth++;
    if (s[pos] != '}') continue;
    if (depth > 1) {
      depth--;
    } else if (closesElement(s, pos)) {
      return pos;
    }
  }
  return pos;
}

// An OML element "(Name)[class]{content}" with a secret name at pos: returns
// the position of its "{", or npos.
size_t secretElementBrace(std::string_view s, size_t pos) {
  size_t p = pos + 1;
  while (p < s.size() && isIdentChar(s[p])) p++;
  if (p >= s.size() || s[p] != ')' || !isSecretName(s.substr(pos + 1, p - pos - 1))) {
    return std::string_view::npos;
  }
  p++;
  if (p < s.size() && s[p] == '[') {
    const size_t close = s.find(']', p);
    if (close == std::string_view::npos) return std::string_view::npos;
    p = close + 1;
  }
  return p < s.size() && s[p] == '{' ? p : std::string_view::npos;
}

// A JSON member "name": "value" with a secret name at pos: returns the
// position of the value's opening quote, or npos.
size_t secretJsonValue(std::string_view s, size_t pos) {
  const size_t close = s.find('"', pos + 1);
  if (close == std::string_view::npos || !isSecretName(s.substr(pos + 1, close - pos - 1))) {
    return std::string_view::npos;
  }
  size_t p = close + 1;
  while (p < s.size() && s[p] == ' ') p++;
  if (p >= s.size() || s[p] != ':') return std::string_view::npos;
  p++;
  while (p < s.size() && s[p] == ' ') p++;
  return p < s.size() && s[p] == '"' ? p : std::string_view::npos;
}

size_t quoteEnd(std::string_view s, size_t pos) {
  for (pos++; pos < s.size(); pos++) {
    if (s[pos] == '\\') {
      pos++;
      continue;
    }
    if (s[pos] == '"') return pos;
  }
  return pos;
}

size_t lineEnd(std::string_view s, size_t pos) {
  const size_t end = s.find_first_of("\r\n", pos);
  return end == std::string_view::npos ? s.size() : end;
}

}  // namespace

std::string pgLogRedact(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '(') {
      const size_t brace = secretElementBrace(line, i);
      if (brace != std::string_view::npos) {
        out.append(line.substr(i, brace + 1 - i)).append(kMask);
        const size_t end = braceEnd(line, brace);
        if (end < line.size()) out.push_back('}');
        i = end + 1;
        continue;
      }
    } else if (c == '"') {
      const size_t quote = secretJsonValue(line, i);
      if (quote != std::string_view::npos) {
        out.append(line.substr(i, quote + 1 - i)).append(kMask);
        const size_t end = quoteEnd(line, quote);
        if (end < line.size()) out.push_back('"');
        i = end + 1;
        continue;
      }
    } else if (c == '=') {
      size_t begin = out.size();
      while (begin > 0 && isIdentChar(out[begin - 1])) begin--;
      if (isSecretName(std::string_view(out).substr(begin))) {
        out.push_back('=');
        out.append(kMask);
        i = pairValueEnd(line, i + 1);
        continue;
      }
    } else if ((c == 'A' || c == 'a') && line.size() - i >= 14 &&
               strncasecmp(line.data() + i, "authorization:", 14) == 0) {
      // "Authorization: Basic <credentials>": keep the scheme, mask the rest.
      size_t p = i + 14;
      while (p < line.size() && line[p] == ' ') p++;
      while (p < line.size() && std::isalpha(static_cast<unsigned char>(line[p]))) p++;
      while (p < line.size() && line[p] == ' ') p++;
      out.append(line.substr(i, p - i)).append(kMask);
      i = lineEnd(line, p);
      continue;
    }
    out.push_back(c);
    i++;
  }
  return out;
}
