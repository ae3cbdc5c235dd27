/*
 * Cuts raw values out of parameter text and offers separate steps to decode, convert or read them
 * as numbers. No function here calls another, so the caller chooses the steps and their order.
 */
#include "tunnel/service/PGTunnelParam.h"

#include <algorithm>
#include <cstdlib>

#include "pgUtil.h"

bool pgTunnelParamGet(const std::string &text, const char *name, std::string &value) {
  value.clear();
  size_t at = 0;
  // For "a=1&b=2" the pairs start at 0 and 4, then at becomes 8, beyond the size of 7, and the
  // loop ends.
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const size_t eq = text.find('=', at);
    const bool hasValue = eq != std::string::npos && eq < end && eq > at;
    const size_t keyEnd = hasValue ? eq : end;
    if (text.compare(at, keyEnd - at, name) == 0) {
      if (hasValue) value = text.substr(eq + 1, end - eq - 1);
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::string pgTunnelPercentDecode(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && pgHexDigitValue(text[i + 1]) >= 0 &&
        pgHexDigitValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out += static_cast<char>(pgHexDigitValue(text[i + 1]) * 16 + pgHexDigitValue(text[i + 2]));
      i += 2;
    } else if (text[i] == '%') {
      // A broken escape is copied with the (up to) two characters after it,
      // so they are never read as the start of another escape.
      const size_t n = std::min<size_t>(2, text.size() - i - 1);
      out.append(text, i, n + 1);
      i += n;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string pgTunnelConvert(const std::string &text) {
  // A NUL, which "%00" decodes to, would hide the rest of the text from the C-string calls below.
  if (text.find('\0') != std::string::npos) return {};
  if (CPGStringConv::IsUtf8(text.c_str())) return text;
  CPGStringConv conv;
  if (!conv.Set(text.c_str(), CPGStringConv::kUtf8, false)) return {};
  return conv.Get(CPGStringConv::kLocal);
}

long pgTunnelNumber(const std::string &text) {
  // Values out of range stop at the limits of long.
  return std::strtol(text.c_str(), nullptr, 10);
}
