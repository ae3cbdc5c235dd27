/*
 * Turns OML text into the caller's configuration struct, after resolving and loading the file when
 * a path is given. A reader object looks keys up by path, and the read functions overwrite presets
 * that are already in the struct. The mode is settled first because client and forward sections
 * read different keys; the node and account checks and the bounds come after the reads. A failed
 * parse can leave the struct partly filled, so its values count only when 1 is returned. The same
 * reader fills the system-information record, which is then formatted as the client-info text.
 */
#include "tunnel/service/PGTunnelCfg.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "CPGOMLParser.h"
#include "CPGString.h"
#include "pgUtil.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

using Parser = std::unique_ptr<IPGOMLParser, PGReleaser>;

// Reading stops at the first character that is not a digit, so "12ab" gives 12, while " 5" and ""
// give 0. There is no overflow check: larger numbers wrap modulo 2^32.
unsigned parseNum(const char *text) {
  if (!text) return 0;
  bool negative = false;
  // Steps over either sign, but only a minus sets the flag.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  unsigned value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<unsigned>(*text++ - '0');
  // Unsigned subtraction wraps by definition, so "-1" becomes 4294967295. Limits applied later see
  // it as a very large value.
  return negative ? 0u - value : value;
}

// Reads keys of one OML document.
class CfgReader {
 public:
  // The parser is borrowed, not owned, and must outlive the reader.
  CfgReader(IPGOMLParser *parser, const char *text) : m_parser(parser), m_doc(text) {}
  const char *Get(const char *path) { return m_parser->GetContent(&m_doc, path); }
  bool Has(const char *path) { return Get(path) != nullptr; }
  // A key that is present but empty replaces the old text with an empty one; only an absent key
  // returns keep.
  std::string Text(const char *path, const std::string &keep) {
    const char *v = Get(path);
    return v ? std::string(v) : keep;
  }
  // Keeps the preset when absent.
  void Num(const char *path, unsigned &value) {
    // A present but empty key sets 0 here, since parseNum finds no digits. Use NumNotEmpty where
    // an empty text must not clear the preset.
    if (const char *v = Get(path)) value = parseNum(v);
  }
  // Keeps the preset when absent or empty.
  void NumNotEmpty(const char *path, unsigned &value) {
    const char *v = Get(path);
    if (v && *v) value = parseNum(v);
  }
  // A text of at most max bytes, else the value stays.
  void Bounded(const char *path, unsigned max, std::string &value) {
    const char *v = Get(path);
    // Too long a text is ignored as a whole, never cut: with max 47, a text of 48 bytes leaves
    // value as it was.
    if (v && std::strlen(v) <= max) value = v;
  }
  // The raw children of an element, at most max.
  std::vector<std::string> Children(const char *path, unsigned max) {
    std::vector<std::string> out;
    // The trailing dot makes the path address what is inside the element instead of the element
    // itself.
    const std::string at = std::string(path) + ".";
    for (unsigned i = 0; i < max; ++i) {
      // Fetches one child at index i per round; the smart pointer releases it before the next. The
      // first null marks the end of the list.
      std::unique_ptr<IPGString, PGReleaser> ele(m_parser->GetEle(&m_doc, at.c_str(), 1, i));
      if (!ele) break;
      out.emplace_back(ele->Str());
    }
    return out;
  }
  IPGOMLParser *Parser() { return m_parser; }

 private:
  IPGOMLParser *m_parser;
  CPGString m_doc;
};

// A child's name and content.
void childParts(IPGOMLParser *parser, const std::string &raw, std::string &name, std::string &content) {
  // raw holds one whole element, so the empty path addresses that element. Null results become
  // empty strings, which lets callers test with empty() alone.
  CPGString ele(raw.c_str());
  const char *n = parser->GetName(&ele, "");
  name = n ? n : "";
  const char *c = parser->GetContent(&ele, "");
  content = c ? c : "";
}

// Replaces the relay list. Skipped entries still use up one of the kPGTunnelRelayMax places,
// because the limit applies to the children fetched, not to those kept.
void readRelays(CfgReader &r, PGTunnelCfg &cfg) {
  cfg.relays.clear();
  for (const std::string &raw : r.Children("RelayList", kPGTunnelRelayMax)) {
    CPGString ele(raw.c_str());
    const char *type = r.Parser()->GetContent(&ele, ".Type");
    // A missing Type becomes 2, which the t <= 1 test below rejects. An empty Type parses as 0 and
    // is accepted.
    const unsigned t = type ? parseNum(type) : 2;
    const char *addrText = r.Parser()->GetContent(&ele, ".Addr");
    const std::string addr = addrText ? addrText : "";
    if (t <= 1 && !addr.empty() && addr.size() <= 127) cfg.relays.push_back({t, addr});
  }
}

// Stars at the ends of the text choose the match kind and are removed from the stored text. For
// example, Path "*abc*" is stored as kind 3 with "abc", and Param "abc*" as kind 4 + 1 = 5 with
// "abc".
void readPxyFilter(CfgReader &r, PGTunnelCfg &cfg) {
  cfg.pxyFilter.clear();
  for (const std::string &raw : r.Children("PxyFilter", kPGTunnelPxyFilterMax)) {
    std::string name, text;
    childParts(r.Parser(), raw, name, text);
    // 99 marks an unknown child name, which is skipped without failing the load.
    const unsigned base = name == "Path" ? 0 : name == "Param" ? 4 : 99;
    if (base == 99 || text.empty() || text.size() > 31) continue;
    // A lone "*" counts as head only, so the same star is not taken for both ends.
    const bool head = text.front() == '*', tail = text.size() > 1 && text.back() == '*';
    unsigned kind = 0;
    if (head && tail) {
      // "**" has nothing between its stars and would leave an empty pattern, so it is dropped; the
      // head case drops "*" likewise.
      if (text.size() < 3) continue;
      kind = 3, text = text.substr(1, text.size() - 2);
    } else if (head) {
      if (text.size() < 2) continue;
      kind = 2, text = text.substr(1);
    } else if (tail) {
      // tail needs at least two characters, so something is left after the star is removed.
      kind = 1, text.pop_back();
    }
    cfg.pxyFilter.push_back({base + kind, text});
  }
}

void readSvrFilter(CfgReader &r, PGTunnelCfg &cfg) {
  cfg.svrFilter.clear();
  // The child's name is not checked; every child with content becomes a filter text, in document
  // order.
  for (const std::string &raw : r.Children("SvrFilter", kPGTunnelSvrFilterMax)) {
    std::string name, text;
    childParts(r.Parser(), raw, name, text);
    if (!text.empty()) cfg.svrFilter.push_back(text);
  }
}

void readBase(CfgReader &r, PGTunnelCfg &cfg, bool client) {
  r.Num("Base.MaxSess", cfg.maxSess);
  r.Num("Base.MaxTunnel", cfg.maxTunnel);
  r.Num("Base.AcceptSpeed", cfg.acceptSpeed);
  r.Num("Base.MaxParallel", cfg.maxParallel);
  r.Num("Base.SessBufSize", cfg.sessBufSize);
  r.Num("Base.P2PTryTime", cfg.p2pTryTime);
  r.Num("Base.P2PTryInterval", cfg.p2pTryInterval);
  r.Num("Base.LoginDelayInterval", cfg.loginDelayInterval);
  r.Num("Base.LoginDelayMax", cfg.loginDelayMax);
  r.Num("Base.DisconnectDelay", cfg.disconnectDelay);
  if (client) {
    r.Num("Base.MaxHttp", cfg.maxHttp);
    // A client without the key gets 30 whatever cfg held before; applyBounds later raises values
    // below 10.
    cfg.connectTimeout = 30;
    r.Num("Base.ConnectTimeout", cfg.connectTimeout);
    r.Num("Base.HttpPortRange", cfg.httpPortRange);
    cfg.addrHttpListen = r.Text("Base.AddrHttpListen", cfg.addrHttpListen);
  }
  std::string allow = r.Text("Base.ListenAllow", std::string());
  // Splits at commas. For "a, b", from goes 0, 2, 5: the items are "a" and " b", trimmed to "b",
  // and 5 is past the size 4, which ends the loop. An empty text makes one round with an empty
  // item, which is not stored.
  for (size_t from = 0; from <= allow.size();) {
    // When no comma is left, find gives npos and the minimum turns that into the end of the text.
    const size_t comma = std::min(allow.find(',', from), allow.size());
    std::string item = allow.substr(from, comma - from);
    // For an item of spaces only, this erases everything; the next line then gets npos + 1, which
    // is 0, and erases nothing more.
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    // Items are appended to what cfg already holds, and those beyond the limit are dropped without
    // a log line.
    if (!item.empty() && cfg.listenAllow.size() < kPGTunnelListenAllowMax) cfg.listenAllow.push_back(item);
    from = comma + 1;
  }
  r.Num("Session.UpActiveTimeout", cfg.upActiveTimeout);
  r.Num("Session.DownActiveTimeout", cfg.downActiveTimeout);
  r.Num("Session.ActiveCombine", cfg.activeCombine);
  r.Num("Session.BlockedTimeout", cfg.blockedTimeout);
  r.Num("Session.ProgressReport", cfg.progressReport);
  r.Num("Session.SyncTcpAddr", cfg.syncTcpAddr);
  r.Num("Session.HeldEndTimeout", cfg.heldEndTimeout);
}

void readNode(CfgReader &r, PGTunnelCfg &cfg) {
  cfg.svrAddr = r.Text("Node.SvrAddr", cfg.svrAddr);
  cfg.cltAddr = r.Text("Node.CltAddr", cfg.cltAddr);
  cfg.svrName = r.Text("Node.SvrName", cfg.svrName);
  const char *digest = r.Get("Node.Digest");
  // Unlike the other keys, an absent or empty Digest sets 1 and does not keep the value in cfg.
  cfg.digest = digest && *digest ? parseNum(digest) : 1;
  r.Num("Node.ClientOnly", cfg.clientOnly);
  r.Num("Node.DnsUseIPv4", cfg.dnsUseIPv4);
  r.Num("Node.DnsUseIPv6", cfg.dnsUseIPv6);
  r.Num("Node.DnsRandom", cfg.dnsRandom);
  r.Num("Node.AuthEnable", cfg.authEnable);
  r.Num("Node.StatInterval", cfg.statInterval);
  r.NumNotEmpty("Node.InitWnd", cfg.initWnd);
  const char *relay = r.Get("Node.TryDstRlyDelay");
  // A given value is limited to 8, so "12" and the wrapped "-1" both give 8. The preset 9
  // therefore remains only when the key is absent or empty.
  if (relay && *relay) cfg.tryDstRlyDelay = parseNum(relay) > 8 ? 8 : parseNum(relay);
}

void readAccountAndLog(CfgReader &r, PGTunnelCfg &cfg) {
  // These two flags record that a form is present; loadSection refuses a section that has neither.
  cfg.accountCode = r.Has("AccountCode");
  cfg.accountPass = r.Has("AccountPass");
  cfg.codePrefix = r.Text("AccountCode.Prefix", cfg.codePrefix);
  r.Bounded("AccountCode.Domain", kPGTunnelDomainMax, cfg.codeDomain);
  r.Bounded("AccountCode.Comment", kPGTunnelFieldMax, cfg.codeComment);
  r.Bounded("AccountPass.User", kPGTunnelFieldMax, cfg.passUser);
  r.Bounded("AccountPass.Pass", kPGTunnelFieldMax, cfg.passPass);
  r.Bounded("AccountPass.Comment", kPGTunnelFieldMax, cfg.passComment);
  const char *levels[4] = {"Log.Level0", "Log.Level1", "Log.Level2", "Log.Level3"};
  for (unsigned i = 0; i < 4; ++i) {
    r.Num(levels[i], cfg.logLevel[i]);
    // Keeps the low eight bits, presets included: 257 becomes 1 and "-1" becomes 255.
    cfg.logLevel[i] &= 0xFF;
  }
  r.Num("Log.FileSize", cfg.logFileSize);
  r.Num("Log.FileNum", cfg.logFileNum);
  r.Num("Log.Debug", cfg.logDebug);
  r.Num("NetCardFilter.Mode", cfg.netCardFilterMode);
  cfg.netCardFilterList = r.Text("NetCardFilter.List", cfg.netCardFilterList);
}

void readClientOnly(CfgReader &r, PGTunnelCfg &cfg) {
  readPxyFilter(r, cfg);
  readSvrFilter(r, cfg);
  // Empty forwarding values keep their presets; with Num, an empty Use would turn the preset 1
  // into 0.
  r.NumNotEmpty("PeerForward.Speed", cfg.fwdSpeed);
  r.NumNotEmpty("PeerForward.Gate", cfg.fwdGate);
  r.NumNotEmpty("PeerForward.Use", cfg.fwdUse);
  r.NumNotEmpty("PeerForward.MaxSess", cfg.fwdMaxSess);
  r.NumNotEmpty("PeerForward.StatEnable", cfg.fwdStatEnable);
  r.NumNotEmpty("PeerForward.IntervalByte", cfg.fwdIntervalByte);
  r.NumNotEmpty("PeerForward.IntervalSecond", cfg.fwdIntervalSecond);
  // Read after PeerForward, so these aliases win.
  r.NumNotEmpty("Utilize.ForwardSpeed", cfg.fwdSpeed);
  r.NumNotEmpty("Utilize.ForwardGate", cfg.fwdGate);
  r.NumNotEmpty("Utilize.ForwardUse", cfg.fwdUse);
  r.NumNotEmpty("Utilize.ForwardMaxSess", cfg.fwdMaxSess);
  r.Num("Utilize.TunnelIdlePort", cfg.tunnelIdlePort);
  r.Num("Utilize.DirectTunnelAccept", cfg.directTunnelAccept);
  r.Num("Utilize.LanScanEnable", cfg.lanScanEnable);
  cfg.lanScanLabel = r.Text("Utilize.LanScanLabel", cfg.lanScanLabel);
}

// Runs in both modes, after loadSection has zeroed some fields for forward mode. A forward section
// can thus set TunnelOnDemand and DirectTunnelEnable again.
void readUtilize(CfgReader &r, PGTunnelCfg &cfg) {
  r.Num("Utilize.TunnelOnDemand", cfg.tunnelOnDemand);
  r.Num("Utilize.DirectTunnelEnable", cfg.directTunnelEnable);
  r.Num("Utilize.ChannelMode", cfg.channelMode);
  r.Num("Utilize.MultiPathMode", cfg.multiPathMode);
  r.Num("Utilize.BatchReceive", cfg.batchReceive);
}

// Runs after every key is read, so it corrects configured values as well as presets. For several
// fields 0 means the default, so a configured LoginDelayMax of 0 becomes 300.
void applyBounds(PGTunnelCfg &cfg) {
  if (cfg.maxSess < 16) cfg.maxSess = 16;
  if (cfg.maxTunnel < 8) cfg.maxTunnel = 8;
  if (cfg.connectTimeout < 10) cfg.connectTimeout = 10;
  if (cfg.sessBufSize < 64) cfg.sessBufSize = 64;
  // A "-1" in the configuration arrives as 4294967295 and ends here at 8192.
  if (cfg.sessBufSize > kPGTunnelSessBufMax) {
    pgTunnelLog("Tunnel: Load config, Base.SessBufSize=%u too large, use %u", cfg.sessBufSize,
                kPGTunnelSessBufMax);
    cfg.sessBufSize = kPGTunnelSessBufMax;
  }
  if (cfg.p2pTryTime == 0) cfg.p2pTryTime = 6;
  if (cfg.loginDelayInterval == 0) cfg.loginDelayInterval = 10;
  if (cfg.loginDelayMax == 0) cfg.loginDelayMax = 300;
  if (cfg.disconnectDelay == 0) cfg.disconnectDelay = 10;
  // Zero is replaced before the upper limit is applied: 0 gives 10, 45 stays and 90 gives 60.
  if (cfg.heldEndTimeout == 0) cfg.heldEndTimeout = kPGTunnelHeldEndDefault;
  if (cfg.heldEndTimeout > kPGTunnelHeldEndMax) cfg.heldEndTimeout = kPGTunnelHeldEndMax;
}

int loadSection(IPGOMLParser *parser, const char *section, PGTunnelCfg &cfg) {
  const bool client = cfg.mode == PGTunnelMode::Client;
  CfgReader r(parser, section);
  // Must come before the reads, because it replaces client presets that are not zero; after them
  // it would erase configured values.
  if (!client) {
    cfg.fwdSpeed = cfg.fwdGate = cfg.fwdUse = cfg.fwdMaxSess = 0;
    cfg.tunnelOnDemand = cfg.directTunnelAccept = cfg.directTunnelEnable = cfg.lanScanEnable = 0;
  }
  readBase(r, cfg, client);
  readNode(r, cfg);
  readAccountAndLog(r, cfg);
  if (client) readClientOnly(r, cfg);
  readUtilize(r, cfg);
  // A client's port is fixed, and a PortListen key in its section has no effect.
  if (client)
    cfg.portListen = 8000;
  else
    r.Num("Utilize.PortListen", cfg.portListen);
  if (cfg.svrAddr.empty() || cfg.cltAddr.empty() || cfg.svrName.empty()) {
    pgTunnelLog("Tunnel: Load config, Node parameter invalid");
    return 0;
  }
  if (!cfg.accountCode && !cfg.accountPass) {
    pgTunnelLog("Tunnel: Load config, Account mode invalid");
    return 0;
  }
  applyBounds(cfg);
  return 1;
}

}  // namespace

int pgTunnelCfgParse(const char *text, PGTunnelCfg &cfg) {
  Parser parser(pgOMLParserNew());
  if (!parser) {
    pgTunnelLog("Tunnel: Load config, new parser failed");
    return 0;
  }
  CfgReader r(parser.get(), text ? text : "");
  cfg.netCard = r.Text("NetCard", cfg.netCard);
  readRelays(r, cfg);
  r.Num("Proxy.Enable", cfg.proxyEnable);
  cfg.proxyHost = r.Text("Proxy.Host", cfg.proxyHost);
  cfg.proxyUser = r.Text("Proxy.User", cfg.proxyUser);
  cfg.proxyPass = r.Text("Proxy.Pass", cfg.proxyPass);
  const char *section = nullptr;
  // ModeClient wins when both sections are present. The pointer serves only as a presence test;
  // the section text is fetched again below.
  if ((section = r.Get("ModeClient"))) {
    cfg.mode = PGTunnelMode::Client;
  } else if ((section = r.Get("ModeForward"))) {
    cfg.mode = PGTunnelMode::Forward;
  } else {
    return 0;
  }
  // GetContent unescapes the section; its raw children keep escaped texts
  // escaped until their own read.
  CPGString doc(text);
  const char *name = cfg.mode == PGTunnelMode::Client ? "ModeClient." : "ModeForward.";
  // Fetches up to kPGTunnelSectionMax children from index 0 as one text. The object lives until
  // the return, so the pointer from Str() stays valid throughout loadSection.
  std::unique_ptr<IPGString, PGReleaser> children(parser->GetEle(&doc, name, kPGTunnelSectionMax, 0));
  return loadSection(parser.get(), children ? children->Str() : "", cfg);
}

int pgTunnelCfgLoad(const char *cfgPath, PGTunnelCfg &cfg) {
  std::string full;
  if (!pgTunnelCfgFullPath(cfgPath, full)) {
    pgTunnelLog("Tunnel::LoadCfg: Build full path failed, Path=%s", cfgPath ? cfgPath : "");
    return 0;
  }
  CPGStringValue text;
  if (!CPGTunnelStatic::LoadCfgParam(full.c_str(), text)) {
    pgTunnelLog("Tunnel: Load config, load file failed,Path=%s", full.c_str());
    return 0;
  }
  return pgTunnelCfgParse(text.Str(), cfg);
}

int pgTunnelSysInfoLoad(const char *text, PGTunnelSysInfo &info) {
  Parser parser(pgOMLParserNew());
  if (!parser) {
    pgTunnelLog("Tunnel: Load system info, new parser failed");
    return 0;
  }
  CfgReader r(parser.get(), text ? text : "");
  info.devId = r.Text("DevID", info.devId);
  info.macAddr = r.Text("MacAddr", info.macAddr);
  info.cpuMHz = r.Text("CpuMHz", info.cpuMHz);
  info.memSize = r.Text("MemSize", info.memSize);
  info.brwVer = r.Text("BrwVer", info.brwVer);
  info.osVer = r.Text("OSVer", info.osVer);
  info.osSpk = r.Text("OSSpk", info.osSpk);
  info.osType = r.Text("OSType", info.osType);
  // The other fields are optional, and they are filled even when a missing DevID makes the result
  // 0.
  return info.devId.empty() ? 0 : 1;
}

std::string pgTunnelClientInfo(const PGTunnelSysInfo &info, const std::string &comment) {
  const std::string inner = "(ClientVer){2.10.8.118}(DevID){" + info.devId + "}(MacAddr){" + info.macAddr +
                            "}(CpuMHz){" + info.cpuMHz + "}(MemSize){" + info.memSize + "}(BrwVer){" +
                            info.brwVer + "}(OSType){" + info.osType + "}(OSVer){" + info.osVer +
                            "}(OSSpk){" + info.osSpk + "}";
  CPGStringValue out;
  // The texts go in as arguments, not as part of the format, so a percent sign in a field or
  // comment is not read as a conversion.
  pgOMLFormat(out, "(CltInfo){%s}(Cmmt){%s}", inner.c_str(), comment.c_str());
  return out.Str();
}
