// The application's requests to the peer class (OnRequest) and its answers
// to the class's extension requests (OnExtReply): options, login and
// logout, the login control, the status query, peer and server addresses
// with their pending name resolutions, digests and the authorisation text.
//
// Every request takes its data in one of two forms: size 0 and an OML text
// of named elements, or a binary record of exactly the request's size (text
// slots must hold their terminating zero, numbers are 32-bit host order).
// Anything else is refused with 2 before anything changes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "CPGAsyncDomain.h"
#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::putBE32;

constexpr unsigned int kLater = 0xFFFFFFFF;  // answered later, or replied already
constexpr unsigned int kNameSize = 128;
constexpr unsigned int kTextMax = 127;
constexpr unsigned int kParamMax = 255;
constexpr unsigned int kResolveWaitMs = 1500;
constexpr unsigned int kResolveTries = 30;
constexpr unsigned int kResolveTriesServer = 0x7FFFFFFF;
constexpr unsigned int kResolveMax = 256;
constexpr unsigned int kMsgBufMin = 131072;
constexpr unsigned int kMsgBufMax = 16u << 20;

struct Field {
  const char *name;
  unsigned int offset, size;
  bool number;
};

// Reads the fields of a request into out (numbers as decimal text). 0, 2
// for a malformed record, 1 when the parser cannot be made.
unsigned int readRecord(const void *data, unsigned int len, unsigned int recSize,
                        std::initializer_list<Field> fields, std::string *out) {
  if (!data) return 2;
  if (len == 0) {
    CPGString doc(static_cast<const char *>(data));
    IPGOMLParser *parser = pgOMLParserNew();
    if (!parser) return 1;
    unsigned int k = 0;
    for (const Field &f : fields) {
      const char *t = parser->GetContent(&doc, f.name);
      out[k++] = t ? t : "";
    }
    parser->Release();
    return 0;
  }
  if (len != recSize) return 2;
  const auto *d = static_cast<const uint8_t *>(data);
  unsigned int k = 0;
  for (const Field &f : fields) {
    if (f.number) {
      uint32_t v = 0;
      std::memcpy(&v, d + f.offset, 4);
      out[k++] = std::to_string(v);
    } else {
      if (!std::memchr(d + f.offset, 0, f.size)) return 2;
      out[k++] = reinterpret_cast<const char *>(d + f.offset);
    }
  }
  return 0;
}

unsigned int number(const std::string &text) {
  return unsigned(std::strtoul(text.c_str(), nullptr, 10));
}

std::string hexOf(const PGAddr &a) {
  if (pgAddrType(&a) == kPgAddrEmpty) return "";
  char buf[80] = {};
  pgAddrToHex(&a, buf, sizeof(buf));
  return buf;
}

}  // namespace

// ---- Dispatch ----

unsigned int CPGClassPeer::OnRequest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                                     unsigned int handle) {
  if (i >= m_t.count) return 5;
  if (!m_t.units[i].uStatus) return 6;
  const bool ordinary = !(m_t.units[i].uFlags & (kPGPeerAddAgent | kPGPeerAddSpecial));
  switch (code) {
    case 2:
      return reqOptionSet(i, data, len);
    case 3:
      return reqOptionGet(i, data, len, handle);
    case 4:
      return reqControl(data, len);
    case 32:
      return reqLogin(i, data, len, handle);
    case 33:
      return reqLogout(i);
    case 34:
      return ordinary ? reqStatusQuery(i, data, len) : 4;
    case 35:
      return ordinary ? reqCall(i, data, len, handle) : 4;
    case 36:
      return ordinary ? reqMessage(i, data, len) : 4;
    case 41:
      return reqCheck(i, data, len);
    case 48:
      return reqClassCtrl(i, data, len);
    case 50:
      return reqSpeedTest(i, data, len, handle);
    case 63:
      return reqStatistic(i, handle);
    case 42:
      return ordinary ? reqLanScan(i, data, len, handle) : 4;
    case 43:
      return reqAgentLogin(i, data, len, handle);
    case 44:
      return reqAgentLogout(i, data, len);
    case 45:
      return ordinary ? 4 : reqAgentMessage(i, data, len);
    case 37:
      return ordinary ? reqAddr(i, data, len) : 4;
    case 39:
    case 40:
      return ordinary ? reqDigest(i, code, data, len, handle) : 4;
    case 58:
      return ordinary ? reqAuthInfo(i, data, len) : 4;
    case 38:
      return reqPathInfo(i, handle);
    case 56:
      return ordinary ? reqLogPullCmd(i, data, len, handle) : 4;
    default:
      return 4;
  }
}

unsigned int CPGClassPeer::OnExtReply(unsigned int, unsigned int errCode, const void *data, unsigned int len,
                                      unsigned int handle) {
  if (!handle) return 0;
  unsigned int owner = 0, method = 0, priv = 0, prio = 0, param = 0;
  if (!m_t.proc->MCastGetInfo(handle, &owner, &method, &priv, &prio, &param)) {
    m_t.proc->MCastFree(handle);
    pgLogPrint(0, "ClassPeer: OnExtReply, MCastGetInfo failed. uHandle=%u", handle);
    return 1;
  }
  if (method == 35) return m_auth.ExtRepAuth(errCode, data, len, handle);
  if (method == 10) return extRepCall(errCode, data, len, handle);
  m_t.proc->MCastFree(handle);
  return 4;
}

unsigned int CPGClassPeer::extRepCall(unsigned int errCode, const void *data, unsigned int len,
                                      unsigned int handle) {
  uint8_t code[4];
  const void *body = data;
  unsigned int size = len, flag = 0;
  if (errCode || !data) {
    putBE32(code, errCode ? errCode : 2);
    body = code;
    size = sizeof(code);
    flag = 1;
  } else if (len == 0) {
    size = unsigned(std::strlen(static_cast<const char *>(data))) + 1;
    flag = 2;
  }
  if (m_t.proc->MCastSend(handle, flag, body, size, 0, 0) == 0) return 0;
  m_t.proc->MCastFree(handle);
  return 1;
}

// ---- Options ----

unsigned int CPGClassPeer::reqOptionSet(unsigned int i, const void *data, unsigned int len) {
  std::string f[2];
  if (const unsigned int r = readRecord(data, len, 260, {{"Item", 0, 4, true}, {"Value", 4, 256, false}}, f))
    return r;
  if (f[0].empty() || f[1].size() > kParamMax) return 2;
  PeerUnit &p = m_t.units[i];
  const unsigned int v = number(f[1]);
  switch (number(f[0])) {
    case 2:
      m_t.opt.loginWait = std::max(v, 5u);
      return 0;
    case 3:
      p.callTimeout = std::max(v, 3u);
      return 0;
    case 4:
    case 19: {
      if (v > 2) return 2;
      const bool driver = number(f[0]) == 4;
      (driver ? p.driverSelect : p.multipathMode) = v;
      if (p.uSockId) m_t.sock->PeerOptSet(p.uSockId, driver ? 0 : 1, f[1].c_str());
      return 0;
    }
    case 5:
      m_t.opt.recvBacklogMax = v ? v : 32;
      return 0;
    case 6:
      m_t.opt.sendBacklogMax = v ? v : 32;
      return 0;
    case 15: {
      std::string t[2];
      if (readRecord(f[1].c_str(), 0, 0, {{"Interval", 0, 0, false}, {"Max", 0, 0, false}}, t)) return 1;
      const unsigned int interval = t[0].empty() ? 10 : number(t[0]);
      const unsigned int max = t[1].empty() ? 300 : number(t[1]);
      if (interval == 0 || max < 30) return 2;
      m_t.opt.reloginInterval = interval;
      m_t.opt.reloginMax = max;
      return 0;
    }
    case 16:
      p.uFlags |= v;
      m_t.proc->ObjectSetParam(p.uObject, 0, p.uFlags);
      return 0;
    case 17:
      m_t.opt.waitPeerTimeout = std::max(v, 5u);
      return 0;
    case 18: {
      // Bounded: the buffer is allocated at once.
      const unsigned int size = std::min(std::max(v, kMsgBufMin), kMsgBufMax);
      if (size != m_t.msgBuf.size()) {
        try {
          m_t.msgBuf.assign(size, 0);
        } catch (...) {
          return 1;
        }
      }
      return 0;
    }
    case 22:
      m_t.opt.restrictedMasks = v;
      return 0;
    case 23:
      if (m_t.serverMode) return 13;
      m_t.opt.authRequired = v;
      return 0;
    case 13:
    case 14:
    case 21:
      m_t.sock->TransportTune(number(f[0]), v);
      return 0;
    case 20:
      return m_t.sock->TransportTune(20, v) ? 0 : 2;
    case 24:
      return m_t.sock->TransportTune(24, v) ? 0 : 1;
    case 1:
      return HelperLanOption(f[1].c_str());
    case 0:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      return reqOptionTransport(i, number(f[0]), f[1]);
    default:
      return 2;
  }
}

unsigned int CPGClassPeer::reqOptionGet(unsigned int i, const void *data, unsigned int len,
                                        unsigned int handle) {
  std::string f[2];
  if (const unsigned int r = readRecord(data, len, 260, {{"Item", 0, 4, true}, {"Value", 4, 256, false}}, f))
    return r;
  if (number(f[0]) != 18) return 2;
  const unsigned int size = unsigned(m_t.msgBuf.size());
  CPGStringValue text;
  uint8_t bin[260] = {};
  const uint32_t item = 18;
  std::memcpy(bin, &item, 4);
  std::snprintf(reinterpret_cast<char *>(bin + 4), 256, "%u", size);
  pgOMLFormat(text, "(Item){%u}(Value){%u}", 18u, size);
  const unsigned int ok =
      m_t.textFlag
          ? m_t.proc->ObjReply(m_t.units[i].uObject, 0, text.Str(), text.Length(), handle, m_t.textFlag)
          : m_t.proc->ObjReply(m_t.units[i].uObject, 0, bin, sizeof(bin), handle, m_t.textFlag);
  return ok ? kLater : 1;
}

// ---- Login ----

unsigned int CPGClassPeer::reqLogin(unsigned int i, const void *data, unsigned int len, unsigned int handle) {
  if (m_t.svr == kPGPeerNone) return 6;
  if (i != m_t.svr) return 5;
  std::string f[3];
  if (const unsigned int r =
          readRecord(data, len, 512,
                     {{"User", 0, 128, false}, {"Pass", 128, 128, false}, {"Param", 256, 256, false}}, f))
    return r;
  if (f[0].empty() || f[0].size() > kTextMax || f[1].size() > kTextMax || f[2].size() > kParamMax) return 2;
  if (m_login.Rec().status != PGPeerLoginStatus::Idle) {
    if (m_login.Rec().status != PGPeerLoginStatus::ReloginWait) return 14;
    m_login.Rec().status = PGPeerLoginStatus::Idle;
    m_login.Rec().timer = 0;
    m_login.Rec().established = 0;
    m_login.Rec().user.clear();
    m_login.Rec().password.clear();
    m_login.Rec().param.clear();
  }
  pgLogDebug("CPGClassPeer::ReqLogin, uPrivID=%u, User=%s", i, f[0].c_str());
  m_login.Rec().user = f[0];
  m_login.Rec().password = f[1];
  m_login.Rec().param = f[2];
  m_login.Rec().svrReset = 0;
  m_login.Rec().tryCount = 0;
  const int r = m_login.HelperLoginRequest(m_t.svr, handle);
  if (r > 0) return unsigned(r);
  if (m_login.Rec().mode == PGPeerLoginMode::None) m_login.Rec().mode = PGPeerLoginMode::Requested;
  return kLater;
}

unsigned int CPGClassPeer::reqLogout(unsigned int i) {
  if (m_t.svr == kPGPeerNone) return 6;
  if (i != m_t.svr) return 2;
  pgLogDebug("CPGClassPeer::ReqLogout, uPrivID=%u", i);
  m_login.Logout();
  m_login.Rec().svrReset = m_login.Rec().handle = m_login.Rec().reconnectStamp = 0;
  m_login.Rec().recvCheckStart = m_login.Rec().recvCheckStamp = 0;
  return 0;
}

unsigned int CPGClassPeer::reqControl(const void *data, unsigned int len) {
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 260, {{"Action", 0, 4, true}, {"Param", 4, 256, false}}, f))
    return r;
  if (number(f[0]) != 0) return 2;
  if (m_t.svr == kPGPeerNone || m_login.Rec().mode == PGPeerLoginMode::None) return 6;
  pgLogDebug("CPGClassPeer::ReqControl, Login now, uStatus=%u, TryCount=%u", unsigned(m_login.Rec().status),
             m_login.Rec().tryCount);
  m_login.Rec().tryCount = 0;
  m_t.sock->SetSockTimeout(m_t.units[m_t.svr].uSockId, number(f[1]));
  switch (m_login.Rec().status) {
    case PGPeerLoginStatus::Sent:
      m_login.Rec().status = PGPeerLoginStatus::ToSend;
      m_login.Rec().timer = std::max(m_t.opt.loginWait, 5u);
      break;
    case PGPeerLoginStatus::LoggedIn:
      m_status.SendActive(m_t.svr);
      break;
    case PGPeerLoginStatus::ReloginWait:
      m_login.Rec().status = PGPeerLoginStatus::Idle;
      if (m_login.Rec().mode == PGPeerLoginMode::Again) m_login.reloginStart();
      break;
    default:
      break;
  }
  return 0;
}

// ---- Status query, digests, authorisation text ----

unsigned int CPGClassPeer::reqStatusQuery(unsigned int i, const void *data, unsigned int len) {
  if (len != 0 && len != 4) return 2;
  (void)data;  // the option is read by nobody
  if (!m_status.SendStatus(i)) m_t.dispSet(m_t.units[i], kPGPeerDispStatus);
  return 0;
}

unsigned int CPGClassPeer::reqDigest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                                     unsigned int handle) {
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 384, {{"Data", 0, 256, false}, {"Value", 256, 128, false}}, f))
    return r;
  if (f[1].size() > kTextMax) return 2;
  if (code == 40) return f[1].empty() ? 2 : m_auth.DigestCheck(i, f[0].c_str(), f[1].c_str());
  unsigned char digest[32];
  unsigned int size = sizeof(digest);
  char b64[64] = {};
  if (!m_t.Digest(i, 1, f[0].c_str(), unsigned(f[0].size()), digest, &size) ||
      !pgBase64Encode(digest, 32, b64, sizeof(b64))) {
    return 2;
  }
  CPGStringValue text;
  uint8_t bin[384] = {};
  std::memcpy(bin + 256, b64, std::strlen(b64));
  pgOMLFormat(text, "(Data){}(Value){%s}", b64);
  const unsigned int object = m_t.units[i].uObject;
  const unsigned int ok = m_t.textFlag
                              ? m_t.proc->ObjReply(object, 0, text.Str(), text.Length(), handle, m_t.textFlag)
                              : m_t.proc->ObjReply(object, 0, bin, sizeof(bin), handle, m_t.textFlag);
  return ok ? kLater : 1;
}

unsigned int CPGClassPeer::reqAuthInfo(unsigned int i, const void *data, unsigned int len) {
  if (m_t.serverMode) return 13;
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 512, {{"Info", 0, 256, false}, {"Option", 256, 256, false}}, f))
    return r;
  if (f[0].size() > kParamMax || f[1].size() > kParamMax) return 2;
  PeerUnit &p = m_t.units[i];
  p.authInfo = f[0];
  if (!m_auth.AuthSendInfo(i)) m_t.dispSet(p, kPGPeerDispAuthInfo);
  return 0;
}

// ---- Calls, messages, checks, class masks, speed test ----

unsigned int CPGClassPeer::reqCall(unsigned int i, const void *data, unsigned int len, unsigned int handle) {
  if (!data) return 2;
  const unsigned int size = len ? len : unsigned(std::strlen(static_cast<const char *>(data))) + 1;
  const unsigned int flag = len ? 0 : 2;
  unsigned int obj = m_t.units[i].uObject;
  const unsigned int timeout = m_t.units[i].callTimeout;
  const unsigned int waiter = m_t.proc->WaiterAlloc(obj, timeout, 1, handle);
  if (!waiter) return 6;
  const unsigned int mc = m_t.proc->MCastAlloc(obj, 9, 0, &obj, 1, 0, timeout, waiter);
  if (!mc) {
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    pgLogDebug("CPGClassPeer::ReqCall. MCastAlloc failed!");
    return 14;
  }
  if (m_t.proc->MCastSend(mc, flag, data, size, 0, 0) == 0) return kLater;
  m_t.proc->MCastFree(mc);
  m_t.proc->WaiterFree(waiter, nullptr, nullptr);
  pgLogDebug("CPGClassPeer::ReqCall. MCastSend failed!");
  return 14;
}

unsigned int CPGClassPeer::reqMessage(unsigned int i, const void *data, unsigned int len) {
  if (!data) return 2;
  const unsigned int size = len ? len : unsigned(std::strlen(static_cast<const char *>(data))) + 1;
  const unsigned int flag = len ? 0 : 2;
  unsigned int obj = m_t.units[i].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(obj, 11, 0, &obj, 1, 0, 3, 0);
  if (!mc) {
    pgLogPrint(1, "ClassPeer: ReqMessage, MCast alloc failed");
    return 1;
  }
  if (m_t.proc->MCastSend(mc, flag, data, size, 0, 0) == 0) {
    m_t.units[i].uStamp = m_t.now();
    m_t.proc->MCastFree(mc);
    return 0;
  }
  unsigned int member = 0, count = 1;
  PGMCastResult result{};
  m_t.proc->MCastGetResult(mc, &member, &result, &count, 0);
  char name[kNameSize] = {};
  m_t.objectName(obj, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: ReqMessage, Send failed. Peer=%s, SocketErr=%d", name, result.iResult);
  m_t.proc->MCastFree(mc);
  return 14;
}

unsigned int CPGClassPeer::HelperMaskCheck(unsigned int i, unsigned int value, const char *option) {
  std::string t[2];
  if (readRecord(option ? option : "", 0, 0, {{"Mask", 0, 0, false}, {"Opera", 0, 0, false}}, t)) return 2;
  const unsigned int mask = number(t[0]) ? number(t[0]) : 0xFFFFFFFFu;
  const unsigned int opera = number(t[1]);
  const uint32_t v = value & mask, p = m_t.units[i].extra.peerType & mask;
  bool hold = false;
  switch (opera) {
    case 0:
      hold = v == p;
      break;
    case 1:
      hold = v < p;
      break;
    case 2:
      hold = v > p;
      break;
    case 3:
      hold = v != p;
      break;
    case 4:
      hold = v <= p;
      break;
    case 5:
      hold = v >= p;
      break;
    default:
      return 2;
  }
  return hold ? 0 : 21;
}

unsigned int CPGClassPeer::reqCheck(unsigned int i, const void *data, unsigned int len) {
  std::string f[3];
  if (const unsigned int r = readRecord(
          data, len, 260, {{"Check", 0, 4, true}, {"Value", 4, 128, false}, {"Option", 132, 128, false}}, f))
    return r;
  if (f[1].size() > kTextMax || f[2].size() > kTextMax) return 2;
  const PeerUnit &p = m_t.units[i];
  const unsigned int value = number(f[1]);
  switch (number(f[0])) {
    case 0:
      return HelperMaskCheck(i, value, f[2].c_str());
    case 1: {
      if (value < 1 || value > 3) return 2;
      if (p.uStatus != value) return 6;
      unsigned int sync = 0;
      return value != 3 || m_t.proc->ObjPeerIsSync(p.uObject, 0, &sync) ? 0 : 6;
    }
    case 2:
      return m_t.now() - p.uStamp <= value ? 0 : 21;
    case 3:
      return (p.uFlags & value) == value ? 0 : 21;
    default:
      return 2;
  }
}

unsigned int CPGClassPeer::reqClassCtrl(unsigned int i, const void *data, unsigned int len) {
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 132, {{"Class", 0, 128, false}, {"Ctrl", 128, 4, true}}, f))
    return r;
  if (f[0].size() > kTextMax) return 2;
  const unsigned int c = m_t.proc->ClassFind(f[0].c_str());
  if (c > 15) return 2;
  if (c == 0) return 0;
  const unsigned int ctrl = number(f[1]), bit = 1u << c;
  PeerUnit &p = m_t.units[i];
  p.uSendMask = (ctrl & 1) ? (p.uSendMask | bit) : (p.uSendMask & ~bit);
  p.uRecvMask = (ctrl & 2) ? (p.uRecvMask | bit) : (p.uRecvMask & ~bit);
  return 0;
}

unsigned int CPGClassPeer::reqSpeedTest(unsigned int i, const void *data, unsigned int len,
                                        unsigned int handle) {
  std::string f[3];
  if (const unsigned int r =
          readRecord(data, len, 12, {{"Size", 0, 4, true}, {"Prio", 4, 4, true}, {"Timeout", 8, 4, true}}, f))
    return r;
  const unsigned int size = number(f[0]), prio = number(f[1]), ms = number(f[2]);
  if (prio > 3) return 2;
  // A 20-byte header (the stamp, then zeros) and the padding, all zeros.
  const unsigned int total = size == 0 ? 52 : std::min(size, 4096u) + 20;
  std::vector<uint8_t> msg(total, 0);
  putBE32(msg.data(), m_t.wallMs());
  unsigned int obj = m_t.units[i].uObject;
  const unsigned int secs = std::max(1u, unsigned((uint64_t(ms) + 999) / 1000));
  const unsigned int waiter = m_t.proc->WaiterAlloc(obj, secs, 6, handle);
  if (!waiter) return 14;
  const unsigned int mc = m_t.proc->MCastAlloc(obj, 23, prio, &obj, 1, 0, 3, waiter);
  if (mc && m_t.proc->MCastSend(mc, 0, msg.data(), total, 0, 0) == 0) return kLater;
  if (mc) m_t.proc->MCastFree(mc);
  m_t.proc->WaiterFree(waiter, nullptr, nullptr);
  return 14;
}

unsigned int CPGClassPeer::reqStatistic(unsigned int i, unsigned int handle) {
  if (m_t.serverMode) return 13;
  uint32_t stat[24] = {};
  const int r = m_t.sock->GetSockStat(m_t.units[i].uSockId, stat);
  if (r == -5) return 6;
  if (r == -4) return 2;
  if (r < 0) return 1;
  std::string text;
  for (unsigned int k = 0; k < 4; ++k) {
    char part[200];
    const uint32_t *v = stat + 6 * k;
    std::snprintf(
        part, sizeof(part),
        "(%u){(RTT){%u}(SendBytes){%u}(SendSpeed){%u}(IsSendPush){%u}(RecvBytes){%u}(RecvSpeed){%u}}", k,
        v[0], v[1], v[2], v[3], v[4], v[5]);
    text += part;
  }
  const unsigned int object = m_t.units[i].uObject;
  const unsigned int ok =
      m_t.textFlag ? m_t.proc->ObjReply(object, 0, text.c_str(), unsigned(text.size()), handle, m_t.textFlag)
                   : m_t.proc->ObjReply(object, 0, stat, sizeof(stat), handle, m_t.textFlag);
  return ok ? kLater : 1;
}

// ---- Addresses ----

unsigned int CPGClassPeer::reqAddr(unsigned int i, const void *data, unsigned int len) {
  PeerUnit &p = m_t.units[i];
  if (!data) return 2;
  if (!(p.uFlags & (kPGPeerAddServer | kPGPeerAddAllowed))) return 13;
  std::string f[3];
  if (const unsigned int r =
          readRecord(data, len, 384,
                     {{"Addr", 0, 128, false}, {"Proxy", 128, 128, false}, {"Proxy6", 256, 128, false}}, f))
    return r;
  if (f[0].empty() || f[0].size() > kTextMax || f[1].size() > kTextMax || f[2].size() > kTextMax) return 2;
  if (i == m_t.svr) m_svrAddrText = f[0];
  m_resolve.Ensure();
  PGAddr addrs[8]{};
  const unsigned int n = m_resolve.Lookup(f[0].c_str(), 2, addrs, 8, kResolveWaitMs);
  const unsigned int obj = p.uObject;
  if (!n) {
    return m_resolve.Add(0, obj, f[0].c_str(), f[1].c_str(), f[2].c_str(), 0,
                         i == m_t.svr ? kResolveTriesServer : kResolveTries)
               ? 0
               : 1;
  }
  if (pgAddrType(&addrs[0]) == kPgAddrEmpty) return 2;
  PGAddr proxy{}, proxy6{};
  const bool four = !f[1].empty();
  if (four || !f[2].empty()) {
    if (!m_resolve.Lookup((four ? f[1] : f[2]).c_str(), four ? 0 : 1, four ? &proxy : &proxy6, 1,
                          kResolveWaitMs)) {
      return m_resolve.Add(0, obj, f[0].c_str(), f[1].c_str(), f[2].c_str(), 0, kResolveTries) ? 0 : 1;
    }
  }
  m_resolve.Delete(0, obj, f[0].c_str(), f[1].c_str(), f[2].c_str());
  return ResoluteSvrAddr(i, addrs, n, proxy, proxy6, 1);
}

unsigned int CPGClassPeer::ResoluteSvrAddr(unsigned int i, const PGAddr *addrs, unsigned int count,
                                           const PGAddr &proxy, const PGAddr &proxy6, unsigned int success) {
  if (!success) return count ? 11 : 2;
  if (!m_t.inUse(i) || !count) return 2;
  unsigned int owner = kPGPeerNotFound;
  for (unsigned int k = 0; k < count && owner == kPGPeerNotFound; ++k) owner = m_t.FindByAddr(addrs[k]);
  if (owner != kPGPeerNotFound && owner != i) return 17;
  PGAddr use = addrs[0];
  if (i == m_t.svr) {
    m_t.sock->SetSvrName(m_svrAddrText.c_str());
    if (!m_t.sock->SetProxy(addrs, count)) return 1;
    if (owner == i) return 0;
    if (!m_t.sock->ProxyAddrGet(&use)) use = PGAddr{};
  } else {
    if (owner == i) return 0;
    if (pgAddrType(&proxy) != kPgAddrEmpty && pgAddrType(&proxy) != kPgAddrIPv4) return 2;
    if (pgAddrType(&proxy6) != kPgAddrEmpty && pgAddrType(&proxy6) != kPgAddrIPv6) return 2;
  }
  return m_staged.HelperPeerSetAddr(i, use, hexOf(proxy).c_str(), hexOf(proxy6).c_str());
}

void CPGClassPeer::svrAddrReapply(unsigned int onlyName) {
  if (m_t.svr == kPGPeerNone || m_svrAddrText.empty()) return;
  if (onlyName && !pgDomainResolveStart(m_svrAddrText.c_str(), 2)) return;
  CPGStringValue text;
  if (!pgOMLFormat(text, "(Addr){%s}(Proxy){}(Proxy6){}", m_svrAddrText.c_str())) return;
  if (const unsigned int r = reqAddr(m_t.svr, text.Str(), 0))
    pgLogPrint(1, "ClassPeer: server address applied again, iErr=%u", r);
}

// ---- Pending resolutions ----

void CPGClassPeer::ResoluteTimerProc() {
  m_resolve.TimerProc([this](const PeerResolve &done, unsigned int success) {
    const unsigned int i = m_t.privOf(done.object);
    if (i == kPGPeerNotFound) return;
    pgLogDebug("CPGClassPeer::ResoluteTimerProc: uAction=%u, Addr=%s, Proxy=%s, Proxy6=%s, Sussess=%u",
               done.action, done.addr.c_str(), done.proxy.c_str(), done.proxy6.c_str(), success);
    if (done.action == 1) {
      const PGAddr addr = done.addrCount ? done.addrs[0] : PGAddr{};
      if (const unsigned int e =
              m_status.ResoluteRecvStatusReply(i, addr, done.proxyAddr, done.proxy6Addr, done.value, success))
        m_status.PeerOffLine(i, e);
    } else if (done.action == 0) {
      if (const unsigned int e =
              ResoluteSvrAddr(i, done.addrs, done.addrCount, done.proxyAddr, done.proxy6Addr, success))
        m_t.outcome(done.object, 37, e);
    } else if (done.action == 2) {
      SendResolveReply(done.addr.c_str(), done.addrCount ? done.addrs[0] : PGAddr{});
    }
  });
}
