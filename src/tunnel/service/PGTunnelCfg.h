#pragma once
// The tunnel service's configuration (one OML text, read once at start), the
// account file that keeps the account domain and comment between runs, the
// system-information record and the peer-id forms built from them.
//
// Every value has a preset (PGTunnelCfg's member initialisers); a key that is
// absent keeps it. Numbers are decimal digits after an optional sign (0 when
// there are none), kept as 32-bit unsigned values.
//
// Threading: plain values, owned by the tunnel object and used on its thread.

#include <string>
#include <vector>

enum class PGTunnelMode : unsigned { Client = 0, Forward = 1, None = 2 };

struct PGTunnelRelay {
  unsigned type = 0;
  std::string addr;
};

struct PGTunnelPxyFilter {
  unsigned kind = 0;  // 0-3 path equal/begins/ends/contains, 4-7 the same for the parameters
  std::string text;
};

inline constexpr unsigned kPGTunnelHeldEndDefault = 10, kPGTunnelHeldEndMax = 60;

struct PGTunnelCfg {
  PGTunnelMode mode = PGTunnelMode::None;
  std::string netCard;
  std::vector<PGTunnelRelay> relays;
  unsigned proxyEnable = 0;
  std::string proxyHost, proxyUser, proxyPass;

  // Base
  unsigned maxSess = 0, maxHttp = 0, maxTunnel = 0, connectTimeout = 30;
  unsigned acceptSpeed = 0, maxParallel = 0, sessBufSize = 64, p2pTryTime = 6, p2pTryInterval = 0;
  unsigned loginDelayInterval = 10, loginDelayMax = 300, disconnectDelay = 10, httpPortRange = 0;
  std::string addrHttpListen;
  // Base.ListenAllow: the addresses beyond loopback ("ip:port", separated by
  // commas) a forwarded connection may listen on; none by default.
  std::vector<std::string> listenAllow;
  // Session
  unsigned upActiveTimeout = 0, downActiveTimeout = 0, activeCombine = 0, blockedTimeout = 15;
  unsigned progressReport = 0, syncTcpAddr = 0;
  // Session.HeldEndTimeout: the seconds an end held back from a peer that
  // ends both directions at the first end it hears waits with nothing
  // moving through its connection, before it goes (1 to kPGTunnelHeldEndMax;
  // 0 or none: kPGTunnelHeldEndDefault).
  unsigned heldEndTimeout = kPGTunnelHeldEndDefault;
  // Node
  std::string svrAddr, cltAddr, svrName;
  unsigned digest = 1, clientOnly = 0, dnsUseIPv4 = 0, dnsUseIPv6 = 0, dnsRandom = 0xFFFFFFFFu;
  unsigned authEnable = 0, statInterval = 0, initWnd = 0, tryDstRlyDelay = 9;
  // Account
  bool accountCode = false, accountPass = false;
  std::string codePrefix, codeDomain, codeComment;
  std::string passUser, passPass, passComment;
  // Log
  unsigned logLevel[4] = {1, 1, 0, 0};
  unsigned logFileSize = 0, logFileNum = 0, logDebug = 0;
  // Filters and forwarding
  std::vector<PGTunnelPxyFilter> pxyFilter;
  std::vector<std::string> svrFilter;
  unsigned fwdSpeed = 524288, fwdGate = 0, fwdUse = 1, fwdMaxSess = 3;
  unsigned fwdStatEnable = 0, fwdIntervalByte = 0, fwdIntervalSecond = 0;
  unsigned netCardFilterMode = 0;
  std::string netCardFilterList;
  // Utilize
  unsigned tunnelIdlePort = 0, tunnelOnDemand = 0;
  unsigned directTunnelAccept = 1, directTunnelEnable = 1, lanScanEnable = 1;
  std::string lanScanLabel = "pgTunnel";
  unsigned channelMode = 3, multiPathMode = 3, batchReceive = 1, portListen = 8000;
};

constexpr unsigned kPGTunnelRelayMax = 16;
constexpr unsigned kPGTunnelPxyFilterMax = 32;
constexpr unsigned kPGTunnelSvrFilterMax = 16;
constexpr unsigned kPGTunnelListenAllowMax = 16;
constexpr unsigned kPGTunnelSectionMax = 256;
// The most blocks a session ring may start with: the session layer grows its
// rings and windows to at most this many blocks, and the receive ring (a
// quarter more) must stay inside its 16-bit size field.
constexpr unsigned kPGTunnelSessBufMax = 8192;

// Reads the configuration text into cfg (which starts from the presets):
// 1, or 0 when there is no mode section, a node parameter is missing or no
// account form is present.
int pgTunnelCfgParse(const char *text, PGTunnelCfg &cfg);
// LoadCfg: the text from the file at cfgPath (else the preset text), parsed.
int pgTunnelCfgLoad(const char *cfgPath, PGTunnelCfg &cfg);

// The system-information record given at start.
struct PGTunnelSysInfo {
  std::string devId, macAddr, cpuMHz, memSize, brwVer, osVer, osSpk, osType;
};
// 1 when the text names a non-empty DevID.
int pgTunnelSysInfoLoad(const char *text, PGTunnelSysInfo &info);
// "(CltInfo){<inner>}(Cmmt){<comment>}", both OML-escaped.
std::string pgTunnelClientInfo(const PGTunnelSysInfo &info, const std::string &comment);

// The account file "pgTunnel.acc" in its folder, with its backup copy
// "pgTunnel.acc.bak".
enum class PGTunnelAccountKind : unsigned { Code = 0, Pass = 1, None = 2 };
struct PGTunnelAccountFile {
  PGTunnelAccountKind kind = PGTunnelAccountKind::None;
  std::string domain, user, pass, comment, path;
  std::string raw;  // the text as read
};
constexpr unsigned kPGTunnelDomainMax = 47;
constexpr unsigned kPGTunnelFieldMax = 127;

// The file in folder: 1 with its form, 0 (kind None) when missing, empty or
// of another form. Over-long fields are left empty.
int pgTunnelAccountLoad(const std::string &folder, PGTunnelAccountFile &out);
// Writes an account-code file (other kinds: 1 at once). domain/comment null:
// keep the file's value (an empty domain takes the configured one). The
// first edit of an existing file copies it to the backup; the text goes
// through a temporary file renamed into place, so a failed write never
// leaves a half-written file.
int pgTunnelAccountSave(const std::string &folder, const PGTunnelCfg &cfg, PGTunnelAccountKind kind,
                        const char *domain, const char *comment);

struct PGTunnelAccountInfo {
  PGTunnelAccountKind kind = PGTunnelAccountKind::None;
  std::string user;  // the display user (the account's domain)
  std::string peerId, pass, comment;
};
// BuildAccountInfo: from the account file when it has the configured form,
// else from the configuration.
int pgTunnelAccountBuild(const std::string &folder, const PGTunnelCfg &cfg, const PGTunnelSysInfo &info,
                         PGTunnelAccountInfo &out);

// The peer id as the application sees it (prefix and "@domain" removed).
std::string pgTunnelPeerIdShort(const PGTunnelCfg &cfg, const std::string &peerId);
// The peer id as the server knows it (prefix + id + "@" + domain), unless the
// id is the server's own name.
std::string pgTunnelPeerIdLong(const PGTunnelCfg &cfg, const std::string &domain, const std::string &peerId);
// A backslash before every backslash and double quote; control characters
// as \u00XX, so the text stays one JSON string.
std::string pgTunnelJsonEscape(const std::string &text);

// What a path-information text tells of how this node reaches a peer:
// "(<name>){(Through){%u}(Proxy){..}(AddrLcl){..}(AddrRmt){..}(TunnelLcl){..}
// (TunnelRmt){..}(PrivateRmt){..}}". Remote: the remote and private
// addresses, the version of the remote tunnel address; else the local ones.
struct PGTunnelPathInfo {
  unsigned through = 0;
  std::string addr, addr2;
  std::string ipVer;  // "4", "6" or empty
};
// 1 when the text is a path-information element.
int pgTunnelPathInfoRead(const std::string &text, bool remote, PGTunnelPathInfo &out);
