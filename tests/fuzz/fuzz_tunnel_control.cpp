// Feeds arbitrary bytes to the tunnel service's text readers: the
// configuration, the system information, the call channel's reply reader and
// the control server's percent decoding. Each must end, bound its output and
// never read outside its input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tunnel/service/CPGTunnelHttpCall.h"
#include "tunnel/service/CPGTunnelHttpReal.h"
#include "tunnel/service/PGTunnelCfg.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string cstr = text.c_str();  // the readers take NUL-terminated texts

  PGTunnelCfg cfg;
  if (pgTunnelCfgParse(cstr.c_str(), cfg)) {
    check(cfg.maxSess >= 16 && cfg.maxTunnel >= 8 && cfg.connectTimeout >= 10);
    check(cfg.relays.size() <= kPGTunnelRelayMax && cfg.pxyFilter.size() <= kPGTunnelPxyFilterMax);
    for (const auto &f : cfg.pxyFilter) check(f.kind <= 7 && !f.text.empty() && f.text.size() <= 31);
  }
  PGTunnelSysInfo info;
  pgTunnelSysInfoLoad(cstr.c_str(), info);
  if (!info.devId.empty()) pgTunnelClientInfo(info, cstr);

  std::string value;
  if (CPGTunnelHttpCall::JsonGet(text, "result", value)) check(value.size() <= text.size());
  std::string decoded = text;
  CPGTunnelHttpReal::UrlDecode(decoded);
  check(decoded.size() <= text.size());
  const std::string encoded = CPGTunnelHttpCall::UrlEncode(cstr.c_str());
  check(encoded.size() <= 3 * cstr.size());
  pgTunnelJsonEscape(text);
  return 0;
}
