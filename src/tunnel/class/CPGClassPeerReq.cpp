// The application's requests to the peer class that no other part takes:
// login and logout, the login control, the status query, digests, the
// authorisation text, checks, class masks, the speed test and statistics.
//
// Every request takes its data in one of two forms: size 0 and an OML text
// of named elements, or a binary record of exactly the request's size (text
// slots must hold their terminating zero, numbers are 32-bit host order).
// Anything else is refused with 2 before anything changes.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerReq.h"
#include "tunnel/class/PGPeerBytes.h"
#include "tunnel/class/PGPeerRecord.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::kReqLater;
using pgpeer::number;
using pgpeer::putBE32;
using pgpeer::readRecord;

// A 128-byte slot less its terminating zero. The handlers test it again after readRecord, because
// text in the OML form sits in no slot: 127 characters pass, 128 are refused.
constexpr unsigned int kReqTextMax = 127;
constexpr unsigned int kReqParamMax = 255;
}  // namespace

// ---- Login ----

unsigned int CPGClassPeerReq::reqLogin(unsigned int i, const void *data, unsigned int len,
                                       unsigned int handle) {
  // Without a server peer the answer is 6; a login aimed at another peer gets 5.
  if (m_t.svr == kPGPeerNone) return 6;
  if (i != m_t.svr) return 5;
  std::string f[3];
  if (const unsigned int r =
          readRecord(data, len, 512,
                     {{"User", 0, 128, false}, {"Pass", 128, 128, false}, {"Param", 256, 256, false}}, f))
    return r;
  // User must not be empty, while Pass and Param may be.
  if (f[0].empty() || f[0].size() > kReqTextMax || f[1].size() > kReqTextMax || f[2].size() > kReqParamMax)
    return 2;
  // A login may start from Idle, or take over from a relogin that is still waiting; in the other
  // states 14 leaves the running login untouched. The takeover first drops the old timer and
  // credentials, so nothing of the waiting attempt reaches the new one.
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
  // The call passes just the peer and the handle, so the record has to be filled before it. A
  // positive result is an error code and goes back at once, before mode is set.
  const int r = m_login.HelperLoginRequest(m_t.svr, handle);
  if (r > 0) return unsigned(r);
  // A mode that is already set stays: a request that takes over a waiting relogin keeps Again,
  // which the handling of a no-authorisation message (method 13) tells apart from Requested.
  if (m_login.Rec().mode == PGPeerLoginMode::None) m_login.Rec().mode = PGPeerLoginMode::Requested;
  return kReqLater;
}

unsigned int CPGClassPeerReq::reqLogout(unsigned int i) {
  if (m_t.svr == kPGPeerNone) return 6;
  // Another peer is refused with 2 here, where reqLogin answers 5.
  if (i != m_t.svr) return 2;
  pgLogDebug("CPGClassPeer::ReqLogout, uPrivID=%u", i);
  m_login.Logout();
  // Zeroed after Logout() has run, so Logout() still sees the old values.
  m_login.Rec().svrReset = m_login.Rec().handle = m_login.Rec().reconnectStamp = 0;
  m_login.Rec().recvCheckStart = m_login.Rec().recvCheckStamp = 0;
  return 0;
}

unsigned int CPGClassPeerReq::reqControl(const void *data, unsigned int len) {
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 260, {{"Action", 0, 4, true}, {"Param", 4, 256, false}}, f))
    return r;
  // Action 0 is the one action taken. It pushes an existing login forward, so it needs a server
  // peer and a mode other than None, else 6.
  if (number(f[0]) != 0) return 2;
  if (m_t.svr == kPGPeerNone || m_login.Rec().mode == PGPeerLoginMode::None) return 6;
  pgLogDebug("CPGClassPeer::ReqControl, Login now, uStatus=%u, TryCount=%u", unsigned(m_login.Rec().status),
             m_login.Rec().tryCount);
  m_login.Rec().tryCount = 0;
  // Applied to the server's session whatever the login status is, before the status decides what
  // else happens.
  m_t.sock->SetSockTimeout(m_t.units[m_t.svr].uSockId, number(f[1]));
  switch (m_login.Rec().status) {
    case PGPeerLoginStatus::Sent:
      m_login.Rec().status = PGPeerLoginStatus::ToSend;
      // A login already sent goes back to be sent again after at least 5: a loginWait of 3 gives
      // 5, one of 20 stays 20.
      m_login.Rec().timer = std::max(m_t.opt.loginWait, 5u);
      break;
    case PGPeerLoginStatus::LoggedIn:
      m_link.SendActive(m_t.svr);
      break;
    case PGPeerLoginStatus::ReloginWait:
      // Idle comes first because reloginStart begins a new attempt from there, as the method 13
      // handling also has it. In a mode other than Again the wait simply ends.
      m_login.Rec().status = PGPeerLoginStatus::Idle;
      if (m_login.Rec().mode == PGPeerLoginMode::Again) m_login.reloginStart();
      break;
    default:
      break;
  }
  return 0;
}

// ---- Status query, digests, authorisation text ----

unsigned int CPGClassPeerReq::reqStatusQuery(unsigned int i, const void *data, unsigned int len) {
  if (len != 0 && len != 4) return 2;
  (void)data;  // the option is read by nobody
  // A request that cannot go now is marked on the peer instead, so the caller gets 0 in both
  // cases.
  if (!m_link.SendStatus(i)) m_t.dispSet(m_t.units[i], kPGPeerDispStatus);
  return 0;
}

unsigned int CPGClassPeerReq::reqDigest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                                        unsigned int handle) {
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 384, {{"Data", 0, 256, false}, {"Value", 256, 128, false}}, f))
    return r;
  if (f[1].size() > kReqTextMax) return 2;
  // Code 40 compares a given Value with Data and answers at once; other codes compute the digest
  // and send it through the handle.
  if (code == 40) return f[1].empty() ? 2 : m_auth.DigestCheck(i, f[0].c_str(), f[1].c_str());
  unsigned char digest[32];
  unsigned int size = sizeof(digest);
  char b64[64] = {};
  // 32 digest bytes make 44 base64 characters (11 groups of 4), which fit both b64 and the
  // 128-byte Value slot with their terminating zero.
  if (!m_t.Digest(i, 1, f[0].c_str(), unsigned(f[0].size()), digest, &size) ||
      !pgBase64Encode(digest, 32, b64, sizeof(b64))) {
    return 2;
  }
  CPGStringValue text;
  uint8_t bin[384] = {};
  // The reply has the layout of the request record: Data at 0, left empty, and Value at 256.
  pgpeer::putText(bin + 256, sizeof bin - 256, b64);
  pgOMLFormat(text, "(Data){}(Value){%s}", b64);
  const unsigned int object = m_t.units[i].uObject;
  const unsigned int ok = m_t.textFlag
                              ? m_t.proc->ObjReply(object, 0, text.Str(), text.Length(), handle, m_t.textFlag)
                              : m_t.proc->ObjReply(object, 0, bin, sizeof(bin), handle, m_t.textFlag);
  return ok ? kReqLater : 1;
}

unsigned int CPGClassPeerReq::reqAuthInfo(unsigned int i, const void *data, unsigned int len) {
  if (m_t.serverMode) return 13;
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 512, {{"Info", 0, 256, false}, {"Option", 256, 256, false}}, f))
    return r;
  if (f[0].size() > kReqParamMax || f[1].size() > kReqParamMax) return 2;
  PeerUnit &p = m_t.units[i];
  // Stored before the send, since AuthSendInfo is given just the index, and kept for the later try
  // that dispSet marks when it fails now.
  p.authInfo = f[0];
  if (!m_auth.AuthSendInfo(i)) m_t.dispSet(p, kPGPeerDispAuthInfo);
  return 0;
}

// ---- Checks, class masks, speed test ----

unsigned int CPGClassPeerReq::HelperMaskCheck(unsigned int i, unsigned int value, const char *option) {
  std::string t[2];
  // A null option counts as empty text.
  if (readRecord(option ? option : "", 0, 0, {{"Mask", 0, 0, false}, {"Opera", 0, 0, false}}, t)) return 2;
  // Mask 0 means all bits. Both sides are masked before they are compared: with mask 0x0F, value
  // 0x12 and type 0x32 both become 2, so operator 0 matches and operator 3 gives 21.
  const unsigned int mask = number(t[0]) ? number(t[0]) : 0xFFFFFFFFu;
  const unsigned int opera = number(t[1]);
  const uint32_t v = value & mask, p = m_t.units[i].extra.peerType & mask;
  bool hold = false;
  switch (opera) {
    case 0:
      hold = v == p;
      break;
    // The request's value is the left operand: this holds when it is below the peer's type.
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

unsigned int CPGClassPeerReq::reqCheck(unsigned int i, const void *data, unsigned int len) {
  std::string f[3];
  if (const unsigned int r = readRecord(
          data, len, 260, {{"Check", 0, 4, true}, {"Value", 4, 128, false}, {"Option", 132, 128, false}}, f))
    return r;
  if (f[1].size() > kReqTextMax || f[2].size() > kReqTextMax) return 2;
  const PeerUnit &p = m_t.units[i];
  const unsigned int value = number(f[1]);
  switch (number(f[0])) {
    case 0:
      return HelperMaskCheck(i, value, f[2].c_str());
    case 1: {
      // The value is a peer status to compare with; status 3 must also pass ObjPeerIsSync, whose
      // return value decides, not sync.
      if (value < 1 || value > 3) return 2;
      if (unsigned(p.status) != value) return 6;
      unsigned int sync = 0;
      return value != 3 || m_t.proc->ObjPeerIsSync(p.uObject, 0, &sync) ? 0 : 6;
    }
    case 2:
      // recvGate renews uStamp when it lets a message pass, so this asks whether the peer was
      // active within the last value units; the limit itself still counts.
      return m_t.now() - p.uStamp <= value ? 0 : 21;
    case 3:
      // All requested bits must be set: flags 0x5 satisfy 0x4 but not 0x6, and value 0 holds for
      // any peer.
      return (p.uFlags & value) == value ? 0 : 21;
    default:
      return 2;
  }
}

unsigned int CPGClassPeerReq::reqClassCtrl(unsigned int i, const void *data, unsigned int len) {
  std::string f[2];
  if (const unsigned int r =
          readRecord(data, len, 132, {{"Class", 0, 128, false}, {"Ctrl", 128, 4, true}}, f))
    return r;
  if (f[0].size() > kReqTextMax) return 2;
  const unsigned int c = m_t.proc->ClassFind(f[0].c_str());
  // Indexes above 15 are refused before the shift below; index 0 is accepted without changing a
  // mask.
  if (c > 15) return 2;
  if (c == 0) return 0;
  const unsigned int ctrl = number(f[1]), bit = 1u << c;
  PeerUnit &p = m_t.units[i];
  // Ctrl bit 0 is sending and bit 1 receiving, and both are written each time: class 3 with Ctrl 1
  // sets bit 8 in the send mask and clears it in the receive mask.
  p.uSendMask = (ctrl & 1) ? (p.uSendMask | bit) : (p.uSendMask & ~bit);
  p.uRecvMask = (ctrl & 2) ? (p.uRecvMask | bit) : (p.uRecvMask & ~bit);
  return 0;
}

unsigned int CPGClassPeerReq::reqSpeedTest(unsigned int i, const void *data, unsigned int len,
                                           unsigned int handle) {
  std::string f[3];
  if (const unsigned int r =
          readRecord(data, len, 12, {{"Size", 0, 4, true}, {"Prio", 4, 4, true}, {"Timeout", 8, 4, true}}, f))
    return r;
  const unsigned int size = number(f[0]), prio = number(f[1]), ms = number(f[2]);
  if (prio > 3) return 2;
  // A 20-byte header (the stamp, then zeros) and the padding, all zeros.
  const unsigned int total = size == 0 ? 52 : std::min(size, 4096u) + 20;
  // Size 0 gives 52 bytes, 100 gives 120 and 5000 is cut to 4116, so the length meets the 20 bytes
  // recvDispatch demands of method 23.
  std::vector<uint8_t> msg(total, 0);
  putBE32(msg.data(), m_t.wallMs());
  unsigned int obj = m_t.units[i].uObject;
  // Milliseconds round up to whole seconds, at least one: 0 gives 1, 1500 gives 2. The 64-bit sum
  // keeps a huge timeout from wrapping to a short one.
  const unsigned int secs = std::max(1u, unsigned((uint64_t(ms) + 999) / 1000));
  // The waiter must exist before the send, because the message carries it and the application's
  // handle is answered through it.
  const unsigned int waiter = m_t.proc->WaiterAlloc(obj, secs, pgPeerWaiterKind(PGPeerWaiter::Echo), handle);
  if (!waiter) return 14;
  const unsigned int mc = m_t.proc->MCastAlloc(obj, 23, prio, &obj, 1, 0, 3, waiter);
  // MCastSend reports success with 0. On failure both the message and the waiter are released
  // here, and 14 is the answer.
  if (mc && m_t.proc->MCastSend(mc, 0, msg.data(), total, 0, 0) == 0) return kReqLater;
  if (mc) m_t.proc->MCastFree(mc);
  m_t.proc->WaiterFree(waiter, nullptr, nullptr);
  return 14;
}

unsigned int CPGClassPeerReq::reqStatistic(unsigned int i, unsigned int handle) {
  if (m_t.serverMode) return 13;
  uint32_t stat[24] = {};
  const int r = m_t.sock->GetSockStat(m_t.units[i].uSockId, stat);
  if (r == -5) return 6;
  if (r == -4) return 2;
  if (r < 0) return 1;
  std::string text;
  // Four groups of six numbers, one per priority: group 2 starts at stat[12].
  for (unsigned int k = 0; k < 4; ++k) {
    // Seven numbers at their longest and the fixed text take under 140 characters, so no part is
    // cut and the braces stay balanced.
    char part[200];
    const uint32_t *v = stat + 6 * k;
    std::snprintf(
        part, sizeof(part),
        "(%u){(RTT){%u}(SendBytes){%u}(SendSpeed){%u}(IsSendPush){%u}(RecvBytes){%u}(RecvSpeed){%u}}", k,
        v[0], v[1], v[2], v[3], v[4], v[5]);
    text += part;
  }
  const unsigned int object = m_t.units[i].uObject;
  // The binary form is the 96-byte array as it was filled; the text form names the same numbers.
  const unsigned int ok =
      m_t.textFlag ? m_t.proc->ObjReply(object, 0, text.c_str(), unsigned(text.size()), handle, m_t.textFlag)
                   : m_t.proc->ObjReply(object, 0, stat, sizeof(stat), handle, m_t.textFlag);
  return ok ? kReqLater : 1;
}
