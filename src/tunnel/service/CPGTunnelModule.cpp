/*
 * Runs the tunnel on a thread of its own and gives other threads blocking calls to control it.
 * Start stores its arguments, launches Proc and waits until Proc signals how the initialisation
 * went; Stop ends the loop and clears what was stored. The control calls build a parameter text,
 * send it as a named request through the tunnel's HttpCall and copy the returned values into the
 * caller's buffers. All public calls pass through Lock and Unlock, so one runs at a time. A
 * control call gets -6 while a stop is under way or when the tunnel is not initialised.
 */
#include "tunnel/service/CPGTunnelModule.h"

#include <cstring>

#include "CPGSysNet.h"
#include "CPGSysUti.h"
#include "IPGNode.h"
#include "PGLog.h"
#include "PGSandbox.h"
#include "pgUtil.h"

namespace {

// Pauses between two looks at m_busy in Lock. A stop looks twice as often as the other polling
// callers.
constexpr unsigned kWaitStepMs = 10;
constexpr unsigned kStopStepMs = 5;
// Longest texts accepted, in bytes without the terminator and before URL encoding.
constexpr unsigned kPeerIdMax = 127;
constexpr unsigned kInfoMax = 255;

}  // namespace

CPGTunnelModule::CPGTunnelModule(CPGTunnelDeps deps)
    : CPGTunnelModule(std::make_unique<CPGTunnel>(std::move(deps))) {}

// The tunnel must not be null: Proc and Command use it without a test.
CPGTunnelModule::CPGTunnelModule(std::unique_ptr<CPGTunnel> tunnel) : m_tunnel(std::move(tunnel)) {
  SetTag("pgTunnelModule");
}

CPGTunnelModule::~CPGTunnelModule() {
  // Has to happen here, while the members still exist, because Proc uses the tunnel and the stored
  // strings.
  Stop();
}

// Command callers queue on the API mutex; Wait and Stop callers poll until nobody is busy. While a
// stop is under way Command and Stop callers get -6 at once, whereas Wait callers are not refused
// and outlast it. On 0 the caller holds the API mutex and must call Unlock.
int CPGTunnelModule::Lock(LockMode mode) {
  for (;;) {
    std::unique_lock guard(m_guard);
    if (mode != LockMode::Wait && m_stopping) return -6;
    if (mode == LockMode::Command || !m_busy) {
      // A command caller holds the guard while it queues on the API mutex.
      m_api.lock();
      m_busy = true;
      if (mode == LockMode::Stop) m_stopping = true;
      return 0;
    }
    // The guard is released before sleeping, so other callers can get in between two polls.
    guard.unlock();
    pgSleep(mode == LockMode::Stop ? kStopStepMs : kWaitStepMs);
  }
}

// Takes no guard, because a queued Command caller holds it while waiting for the API mutex and
// both would block for good. The flags change before the mutex is released; afterwards they could
// overwrite the ones set by the next holder.
void CPGTunnelModule::Unlock(bool clearStopping) {
  m_busy = false;
  if (clearStopping) m_stopping = false;
  m_api.unlock();
}

int CPGTunnelModule::CallbackSet(PGTunnelEventCallback callback) {
  if (int r = Lock(LockMode::Wait); r) return r;
  // Proc reads this when it initialises the tunnel and again for the closing event.
  m_events = callback;
  Unlock(false);
  return 0;
}

int CPGTunnelModule::ParamSet(const char *param) {
  if (int r = Lock(LockMode::Wait); r) return r;
  const int r = pgTunnelPresetSet(param) ? 0 : -2;
  Unlock(false);
  return r;
}

// Result and flag change under one mutex, so a woken Start sees both. The flag also covers a
// signal that comes before Start begins to wait.
void CPGTunnelModule::Signal(int result) {
  std::lock_guard lock(m_handshakeMutex);
  m_startResult = result;
  m_signalled = true;
  m_handshake.notify_all();
}

// Proc reads these fields, so callers clear them only after CPGThread::Stop. Start takes its copy
// of the result before this zeroes it.
void CPGTunnelModule::CleanStored() {
  m_cfgPath.clear();
  m_sysInfo.clear();
  m_startResult = 0;
  m_reserved = nullptr;
  m_log = nullptr;
}

int CPGTunnelModule::Start(const char *cfgPath, const char *sysInfo, void *reserved,
                           PGTunnelLogCallback log) {
  if (int r = Lock(LockMode::Wait); r) return r;
  // A second start succeeds without effect: its arguments are ignored and the running tunnel keeps
  // the first ones.
  if (m_started) {
    Unlock(false);
    return 0;
  }
  m_cfgPath = cfgPath ? cfgPath : "";
  m_sysInfo = sysInfo ? sysInfo : "";
  m_reserved = reserved;
  m_log = log;
  {
    std::lock_guard lock(m_handshakeMutex);
    // Cleared before the thread exists. Clearing it later could wipe out Proc's signal and leave
    // Start waiting for ever.
    m_signalled = false;
  }
  // Stays -1 when the thread cannot be started, as nobody would signal then.
  int result = -1;
  if (CPGThread::Start(kPGThreadPriority, 0)) {
    std::unique_lock lock(m_handshakeMutex);
    m_handshake.wait(lock, [this] { return m_signalled; });
    m_signalled = false;
    result = m_startResult;
  }
  if (result == 0) {
    m_started = true;
  } else {
    CPGThread::Stop();
    CleanStored();
  }
  Unlock(false);
  return result;
}

// Each path signals exactly once, since Start holds the API mutex until it hears the result.
// Success is signalled before the message loop, which lasts for the whole run.
void CPGTunnelModule::Proc() {
  pgNodeThreadHook(0, 0, 0);
  if (!pgTunnelInit(m_cfgPath.c_str(), m_log)) {
    Signal(-1);
  } else if (!m_tunnel->Initialize(m_cfgPath.c_str(), m_sysInfo.c_str(), m_log, m_events)) {
    Signal(m_tunnel->InitResult());
  } else {
    Signal(0);
    m_tunnel->MsgLoop();
    m_tunnel->Clean();
    // Event 0 with an empty text is the last one, sent after the clean-up. The local copy makes
    // the test and the call use the same pointer even if CallbackSet changes the field meanwhile.
    if (PGTunnelEventCallback cb = m_events) cb(0, "");
  }
  pgNodeThreadHook(0, 1, 0);
}

void CPGTunnelModule::Stop() {
  // A stop that finds another one under way returns at once, without waiting for it to finish.
  if (Lock(LockMode::Stop)) return;
  if (m_started) {
    // The tunnel is told first because Proc sits in its message loop; the thread is stopped
    // afterwards.
    m_tunnel->Stop();
    m_started = false;
  }
  CPGThread::Stop();
  CleanStored();
  Unlock(true);
}

// Needs no started tunnel. The sandbox root is set from the home folder first, because it is read
// back below for the query. A null buffer gives -256, the same as a failed query.
int CPGTunnelModule::SysInfoGet(const char *cfgPath, char *out, unsigned size) {
  if (int r = Lock(LockMode::Wait); r) return r;
  std::string home, logDir;
  pgTunnelHomeDir(cfgPath, home);
  CPGSandbox::SetRoot(home.c_str());
  pgTunnelLogDir(home.c_str(), "pgTunnel", logDir);
  pgLogOpen(255, logDir.c_str(), "tunnel", 0, 0);
  char root[kPGTunnelPathMax] = {};
  CPGSandbox::GetRoot(root, sizeof root);
  CPGSysUti uti;
  const int r = out && uti.GetSysInfo(root, out, size) ? 0 : -256;
  Unlock(true);
  return r;
}

int CPGTunnelModule::NetCardSet(const char *name) {
  // Shares the locking of the control calls but not their test for an initialised tunnel, so it
  // also works before Start.
  if (int r = Lock(LockMode::Command); r) return r;
  int r = -1;
  if (pgSysNet()) r = pgSysNetSetDefNetCard(name) ? 0 : -2;
  Unlock(false);
  return r;
}

template <class Fn>
int CPGTunnelModule::Command(Fn &&fn) {
  if (int r = Lock(LockMode::Command); r) return r;
  // The function runs with the API mutex held, so a slow request delays the other calls, and Stop
  // too, until it returns.
  const int r = m_tunnel->HttpCall().IsInitialised() ? fn(m_tunnel->HttpCall()) : -6;
  Unlock(false);
  return r;
}

// ---- Command builders ----

namespace {

// Copies into a caller's buffer of size bytes, always terminated.
void copyText(char *dst, unsigned size, const std::string &value) {
  if (!dst || size == 0) return;
  // Longer text is cut without notice: "abcdef" into 4 bytes gives "abc" and the terminator. The
  // zero size was refused above, so size - 1 cannot wrap.
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(dst, value.data(), n);
  dst[n] = 0;
}

void copyBuf(PGTunnelBuf *out, const std::string &value) {
  if (out->capacity == 0) return;
  copyText(out->data, out->capacity, value);
}

// Text that does not start with a number gives 0.
unsigned moduleNumber(const std::string &text) {
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
}

// Values inserted without encoding must not start another parameter.
bool plain(const char *text) {
  // Null passes because orEmpty later turns it into an empty value.
  return !text || !std::strchr(text, '&');
}

std::string orEmpty(const char *text) {
  return text ? text : "";
}

// Inserts the texts as they are, so callers check them with plain first. A null text leaves its
// name with an empty value, as in "session=&peerid=p1&type=0".
std::string cnntParam(const char *session, const char *peerId, unsigned type, unsigned encrypt,
                      const char *listenAddr, const char *clientAddr) {
  return "session=" + orEmpty(session) + "&peerid=" + orEmpty(peerId) + "&type=" + std::to_string(type) +
         "&encrypt=" + std::to_string(encrypt) + "&listenaddr=" + orEmpty(listenAddr) +
         "&clientaddr=" + orEmpty(clientAddr);
}

// The positions follow the names passed to Request: peerid, type, encrypt, listenaddr, clientaddr.
// Fields whose value did not come back keep their old content.
void fillCnnt(PGTunnelCnntInfo *info, const std::vector<std::string> &v) {
  if (v.size() > 0) copyText(info->peerid, sizeof info->peerid, v[0]);
  if (v.size() > 1) info->type = moduleNumber(v[1]);
  if (v.size() > 2) info->encrypt = moduleNumber(v[2]);
  if (v.size() > 3) copyText(info->listenaddr, sizeof info->listenaddr, v[3]);
  if (v.size() > 4) copyText(info->clientaddr, sizeof info->clientaddr, v[4]);
}

using Call = CPGTunnelHttpCall;
constexpr unsigned kTimeout = Call::kDefaultTimeoutMs;

}  // namespace

// For commands whose result code is all the caller needs; no value names are asked for.
int CPGTunnelModule::Simple(const char *name, const std::string &param, bool withResult) {
  return Command([&](Call &c) {
    std::vector<std::string> v;
    return c.Request(name, param, kTimeout, withResult, {}, v);
  });
}

int CPGTunnelModule::VersionGet(char *version) {
  return Command([&](Call &c) {
    std::vector<std::string> v;
    const int r = c.Request("versionget", "", kTimeout, false, {"version"}, v);
    // The caller's buffer must hold PG_TUNNEL_TEXT_BUF bytes. With a null pointer the request
    // still runs and only the copy is skipped.
    if (!v.empty() && version) copyText(version, PG_TUNNEL_TEXT_BUF, v[0]);
    return r;
  });
}

int CPGTunnelModule::StatusGet(unsigned option, int *status) {
  return Command([&](Call &c) {
    std::vector<std::string> v;
    const int r = c.Request("statusget", "option=" + std::to_string(option), kTimeout, true, {"status"}, v);
    if (!v.empty() && status) *status = static_cast<int>(moduleNumber(v[0]));
    return r;
  });
}

int CPGTunnelModule::DomainSet(const char *passcode) {
  return Simple("domainset", "passcode=" + Call::UrlEncode(passcode), true);
}

int CPGTunnelModule::DomainGet(char *domain) {
  return Command([&](Call &c) {
    std::vector<std::string> v;
    const int r = c.Request("domainget", "", kTimeout, false, {"domain"}, v);
    if (!v.empty() && domain) copyText(domain, PG_TUNNEL_TEXT_BUF, v[0]);
    return r;
  });
}

int CPGTunnelModule::CommentSet(const char *comment) {
  return Simple("commentset", "comment=" + Call::UrlEncode(comment), true);
}

int CPGTunnelModule::CommentGet(char *comment) {
  return Command([&](Call &c) {
    std::vector<std::string> v;
    const int r = c.Request("commentget", "", kTimeout, false, {"comment"}, v);
    if (!v.empty() && comment) copyText(comment, PG_TUNNEL_TEXT_BUF, v[0]);
    return r;
  });
}

int CPGTunnelModule::TunnelSet(const char *passcode, const char *comment) {
  return Simple("tunnelset", "passcode=" + Call::UrlEncode(passcode) + "&comment=" + Call::UrlEncode(comment),
                true);
}

int CPGTunnelModule::PeerInfoGet(const char *peerId, PGTunnelPeerInfo *info) {
  return Command([&](Call &c) {
    if (!info || !plain(peerId)) return -2;
    std::vector<std::string> v;
    const int r = c.Request(
        "peerinfoget", "peerid=" + orEmpty(peerId), kTimeout, true,
        {"peerid", "type", "addrlocal", "addrremote", "tunnellocal", "tunnelremote", "privremote"}, v);
    // Same order as the names from the third on: v[2] goes to addrlocal, v[6] to privremote. A
    // name added to the request needs an entry here too.
    char *texts[] = {info->addrlocal, info->addrremote, info->tunnellocal, info->tunnelremote,
                     info->privremote};
    if (v.size() > 0) copyText(info->peerid, sizeof info->peerid, v[0]);
    if (v.size() > 1) info->type = moduleNumber(v[1]);
    for (size_t i = 2; i < v.size(); ++i) copyText(texts[i - 2], 64, v[i]);
    return r;
  });
}

int CPGTunnelModule::ConnectAdd(const char *session, const char *peerId, unsigned type, unsigned encrypt,
                                const char *listenAddr, const char *clientAddr, char *clientAddrOut) {
  return Command([&](Call &c) {
    if (!clientAddrOut || !plain(session) || !plain(peerId) || !plain(listenAddr) || !plain(clientAddr))
      return -2;
    std::vector<std::string> v;
    const int r = c.Request("cnntadd", cnntParam(session, peerId, type, encrypt, listenAddr, clientAddr),
                            kTimeout, true, {"clientaddr"}, v);
    // The output buffer must hold 64 bytes. It is filled whenever a value came back, whatever the
    // result code.
    if (!v.empty()) copyText(clientAddrOut, 64, v[0]);
    return r;
  });
}

int CPGTunnelModule::ConnectDelete(const char *session, const char *peerId, unsigned type, unsigned encrypt,
                                   const char *listenAddr, const char *clientAddr) {
  if (!plain(session) || !plain(peerId) || !plain(listenAddr) || !plain(clientAddr)) {
    // Refusing through Command keeps the order of errors: -6 for a stopping or uninitialised
    // module comes before -2 for a bad argument.
    return Command([](Call &) { return -2; });
  }
  return Simple("cnntdelete", cnntParam(session, peerId, type, encrypt, listenAddr, clientAddr), true);
}

int CPGTunnelModule::ConnectQuery(const char *peerId, unsigned type, unsigned encrypt, const char *listenAddr,
                                  char *clientAddr) {
  return Command([&](Call &c) {
    if (!clientAddr || !plain(peerId) || !plain(listenAddr)) return -2;
    std::string param = "peerid=" + orEmpty(peerId) + "&type=" + std::to_string(type) +
                        "&encrypt=" + std::to_string(encrypt) + "&listenaddr=" + orEmpty(listenAddr);
    // The buffer is both input and output and must span 64 bytes. Without a terminator inside them
    // the address is left out of the query. An empty string is still sent, as an empty value.
    if (const void *end = std::memchr(clientAddr, 0, 64)) {
      const std::string addr(clientAddr, static_cast<size_t>(static_cast<const char *>(end) - clientAddr));
      if (!plain(addr.c_str())) return -2;
      param += "&clientaddr=" + addr;
    }
    std::vector<std::string> v;
    const int r = c.Request("cnntquery", param, kTimeout, true, {"clientaddr"}, v);
    if (!v.empty()) copyText(clientAddr, 64, v[0]);
    return r;
  });
}

int CPGTunnelModule::ConnectLocalDelete(const char *session, const char *clientAddr) {
  if (!plain(session) || !plain(clientAddr)) return Command([](Call &) { return -2; });
  return Simple("cnntlcldelete", "session=" + orEmpty(session) + "&clientaddr=" + orEmpty(clientAddr), true);
}

int CPGTunnelModule::ConnectLocalQuery(const char *clientAddr, PGTunnelCnntInfo *info) {
  return Command([&](Call &c) {
    if (!info || !plain(clientAddr)) return -2;
    std::vector<std::string> v;
    const int r = c.Request("cnntlclquery", "clientaddr=" + orEmpty(clientAddr), kTimeout, true,
                            {"peerid", "type", "encrypt", "listenaddr", "clientaddr"}, v);
    fillCnnt(info, v);
    return r;
  });
}

// The text is the whole parameter text, neither checked nor encoded, so an "&" in it separates
// parameters.
int CPGTunnelModule::UserExtend(const char *text, PGTunnelBuf *out, unsigned timeoutMs) {
  return Command([&](Call &c) {
    if (!out) return -2;
    std::vector<std::string> v;
    const int r = c.Request("userextend", orEmpty(text), timeoutMs, true, {"data"}, v);
    if (!v.empty()) copyBuf(out, v[0]);
    return r;
  });
}

// The caller picks the timeout, and other commands and Stop may have to wait that long.
int CPGTunnelModule::PushGet(PGTunnelBuf *out, unsigned timeoutMs) {
  return Command([&](Call &c) {
    if (!out) return -2;
    std::vector<std::string> v;
    const int r = c.Request("pushget", "", timeoutMs, true, {"data"}, v);
    if (!v.empty()) copyBuf(out, v[0]);
    return r;
  });
}

int CPGTunnelModule::SelfGet(char *self) {
  return Command([&](Call &c) {
    std::vector<std::string> v;
    const int r = c.Request("selfget", "", kTimeout, false, {"self"}, v);
    if (!v.empty() && self) copyText(self, PG_TUNNEL_TEXT_BUF, v[0]);
    return r;
  });
}

int CPGTunnelModule::ConnectEnum(unsigned index, PGTunnelCnntInfo *info) {
  return Command([&](Call &c) {
    if (!info) return -2;
    std::vector<std::string> v;
    const int r = c.Request("connectenum", "index=" + std::to_string(index), kTimeout, true,
                            {"peerid", "type", "encrypt", "listenaddr", "clientaddr"}, v);
    fillCnnt(info, v);
    return r;
  });
}

int CPGTunnelModule::Control(unsigned control, const char *param) {
  return Simple("control", "ctrl=" + std::to_string(control) + "&param=" + Call::UrlEncode(param), true);
}

int CPGTunnelModule::ChannelSet(const char *peerId, unsigned type, const char *param) {
  // The peer id goes in unencoded and must not be empty, unlike in the connect calls, where a
  // missing one is sent as an empty value.
  if (!peerId || !*peerId || !plain(peerId)) return Command([](Call &) { return -2; });
  return Simple(
      "channelset",
      "peerid=" + orEmpty(peerId) + "&type=" + std::to_string(type) + "&param=" + Call::UrlEncode(param),
      true);
}

// A negative number means "not given" and is left out, while 0 is sent. Speed 100, gate -1, use 0
// and maxSess -1 without an option give "speed=100&use=0".
int CPGTunnelModule::PeerFwdCfg(int speed, int gate, int use, int maxSess, const char *option) {
  std::string param;
  const auto add = [&](const char *name, const std::string &value) {
    param += (param.empty() ? "" : "&") + std::string(name) + "=" + value;
  };
  if (speed >= 0) add("speed", std::to_string(speed));
  if (gate >= 0) add("gate", std::to_string(gate));
  if (use >= 0) add("use", std::to_string(use));
  if (maxSess >= 0) add("maxsess", std::to_string(maxSess));
  if (option && *option) add("option", Call::UrlEncode(option));
  return Simple("peerfwdcfg", param, true);
}

int CPGTunnelModule::PeerAuthSet(const char *peerId, const char *info) {
  // The info may be empty but not null. The peer id is encoded here, so an "&" in it is accepted.
  if (!peerId || !info || !*peerId || std::strlen(peerId) > kPeerIdMax || std::strlen(info) > kInfoMax) {
    return Command([](Call &) { return -2; });
  }
  return Simple("peerauthset", "peerid=" + Call::UrlEncode(peerId) + "&info=" + Call::UrlEncode(info), true);
}

int CPGTunnelModule::PeerAuthReply(const char *handle, unsigned error, const char *param) {
  // The handle is inserted as it is and therefore checked for "&"; the parameter is optional and
  // only limited in length.
  if (!handle || !*handle || !plain(handle) || (param && std::strlen(param) > kInfoMax)) {
    return Command([](Call &) { return -2; });
  }
  return Simple(
      "peerauthreply",
      "handle=" + orEmpty(handle) + "&errcode=" + std::to_string(error) + "&param=" + Call::UrlEncode(param),
      true);
}
