// The peer class's login to its server peer: the login request and reply,
// the keep-alive with its receive check, the relogin after a loss, the
// login time-out, kick-out and logout, and the one-second timer that drives
// them. Client mode only.

#include <cstdio>
#include <cstring>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/PGPeerBytes.h"
#include "tunnel/class/PGPeerRecord.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE16;
using pgpeer::putBE32;
using pgpeer::putText;
using pgpeer::putWord;

// These method numbers go into MCastAlloc when the login and logout messages are sent; the two
// after them are the extension request numbers for the relogin result and the kick-out.
constexpr unsigned int kLoginMethod = 3;
constexpr unsigned int kLogoutMethod = 5;
constexpr unsigned int kExtReqRelogin = 46;
constexpr unsigned int kExtReqKickOut = 47;
// Seconds of wall time, so 15 minutes; loginSvrPeerCheck raises it while a relogin wait has longer
// than this to run.
constexpr unsigned int kLogoutLimit = 900;

// A string field at *off of at most maxChars characters; null when missing,
// malformed or too long. *off moves past it.
const char *readField(const uint8_t *d, unsigned int len, unsigned int *off, unsigned int maxChars) {
  // Must come before the read: with *off past len, the subtraction below would wrap to a huge
  // length.
  if (*off >= len) return nullptr;
  unsigned int used = 0, n = 0;
  const char *t = pgStrFieldRead(d + *off, len - *off, &used, &n);
  // On failure *off stays where it was, so only a good field moves the caller on.
  if (!t || n > maxChars) return nullptr;
  *off += used;
  return t;
}

}  // namespace

// Prepares a login and returns -1 once it is under way, or a positive error: 5 for an index that
// is not the server, 2 without a user name, 1 when the self object cannot be made, or the error of
// the address step. The login message itself is not sent here: the status becomes ToSend and
// HelperLoginSend takes over. The mode is not touched, so the caller must have set it, as
// HelperLoginSend does nothing in mode None.
int CPGClassPeerLogin::HelperLoginRequest(unsigned int svr, unsigned int handle) {
  if (!m_t.inUse(svr) || svr != m_t.svr) return 5;
  if (m_rec.user.empty()) return 2;
  char name[128];
  if (m_t.self && (!m_t.objectName(m_t.self, name, sizeof(name)) || m_rec.user != name)) {
    m_t.proc->ObjectDelete(m_t.self);
    // Another user: the peers met this node under its old name, and their
    // sessions and synced objects belong to it. Only the server and static
    // peers stay.
    m_info.HelperPeerDropAll();
  }
  // This method never assigns m_t.self. It relies on the field being cleared by the time
  // ObjectDelete returns and filled by the time ObjectAdd returns, hence the second test of it
  // below.
  if (!m_t.self) {
    // The name has to be free before the self object is added, so an object that already carries
    // it goes first.
    if (const unsigned int other = m_t.proc->ObjectGetByName(m_rec.user.c_str()))
      m_t.proc->ObjectDelete(other);
    if (!m_t.proc->ObjectAdd(m_rec.user.c_str(), kPGClassPeer, 0, kPGPeerAddSelf | kPGPeerAddFromSession,
                             nullptr) ||
        !m_t.self) {
      return 1;
    }
  }
  // Comes before the record is changed: on an error here the status, timer and handle stay as they
  // were.
  if (const unsigned int err = m_link.HelperSvrPeerSetAddr(svr)) return int(err);
  m_rec.status = PGPeerLoginStatus::ToSend;
  m_rec.timer = std::max(m_t.opt.loginWait, 5u);
  // Zero for a relogin, which has no request waiting; loginAnswer then sends nothing.
  m_rec.handle = handle;
  PeerUnit &p = m_t.units[svr];
  // The server is reachable at its address: its sync report may go out.
  if (p.status == PGPeerStatus::Connecting) m_t.StatusSet(svr, PGPeerStatus::Reached);
  // The stamp has three meanings: 0 asks for no reconnect, 1 asks for one now, and another value
  // is the time of a refused login, which must be more than 7 old. A stamp of 100 does nothing at
  // 107 and reconnects at 108; until then it is kept for a later request.
  if (m_rec.reconnectStamp && (m_rec.reconnectStamp == 1 || m_t.now() - m_rec.reconnectStamp > 7)) {
    m_t.sock->Reconnect(p.uSockId);
    m_rec.reconnectStamp = 0;
  }
  m_link.sendSelfSync(p);
  pgLogPrint(1, "ClassPeer: HelperLoginRequest, User=%s", m_rec.user.c_str());
  return -1;
}

// Second half of HelperLoginRequest: moves ToSend to Sent and starts the timer anew, so the wait
// for the reply does not lose the time spent before sending.
void CPGClassPeerLogin::HelperLoginSend(unsigned int svr) {
  if (m_rec.mode == PGPeerLoginMode::None || m_rec.status != PGPeerLoginStatus::ToSend) return;
  if (SendLogin(svr)) {
    m_rec.status = PGPeerLoginStatus::Sent;
    m_rec.timer = std::max(m_t.opt.loginWait, 5u);
    return;
  }
  m_rec.status = PGPeerLoginStatus::Idle;
  m_rec.timer = 0;
  // A first login that cannot be sent is answered with 11. Option bit 0 then decides between
  // retrying in mode Again and giving up. In mode Again nothing is reported here: the next tick
  // finds Idle and sets up the back-off.
  if (m_rec.mode == PGPeerLoginMode::Requested) {
    m_rec.loginCount = 0;
    if (m_rec.handle && m_t.inUse(m_t.svr))
      m_t.proc->ObjReply(m_t.units[m_t.svr].uObject, 11, nullptr, 0, m_rec.handle, m_t.textFlag);
    m_rec.handle = 0;
    m_rec.mode = (m_loginOption & 1) ? PGPeerLoginMode::Again : PGPeerLoginMode::None;
  }
}

// Builds a 32-byte header followed by four string fields: user, password, parameter and node type.
// Header bytes 16 to 31 stay zero. Returns 1 when the message was handed over, 0 otherwise.
unsigned int CPGClassPeerLogin::SendLogin(unsigned int svr) {
  if (!m_t.inUse(svr) || svr != m_t.svr) return 0;
  PeerUnit &p = m_t.units[svr];
  uint8_t msg[640] = {};
  putBE32(msg, m_t.self);
  putBE32(msg + 4, p.uObject);
  // Only the low 16 bits travel: a count of 65537 goes out as 1.
  putBE16(msg + 8, m_rec.loginCount & 0xFFFF);
  putBE16(msg + 10, (m_t.proc->GetNodeOption() & 0x80) ? 14 : 12);
  putBE32(msg + 12, p.uSess[0]);
  std::string pass = m_rec.password;
  // With this flag the password is replaced by its digest in base64: 32 bytes become 44
  // characters, which fit the 64-byte buffer with their terminator. If the digest fails the login
  // is given up, so the plain password does not go out in its place.
  if (p.uFlags & kPGPeerAddDigestPass) {
    unsigned char digest[32];
    unsigned int size = sizeof(digest);
    char b64[64] = {};
    if (!m_t.Digest(svr, 0, pass.data(), unsigned(pass.size()), digest, &size) ||
        !pgBase64Encode(digest, 32, b64, sizeof(b64))) {
      return 0;
    }
    pass = b64;
  }
  unsigned int off = 32;
  for (const std::string *t : {&m_rec.user, &pass, &m_rec.param, &m_nodeType}) {
    // A field that cannot be written ends the login rather than sending a message with fields
    // missing; the four share the 608 bytes after the header.
    const unsigned int used = pgStrFieldWrite(msg + off, sizeof(msg) - off, t->c_str());
    if (!used) return 0;
    off += used;
  }
  const unsigned int svrObj = p.uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kLoginMethod, 0, &svrObj, 1, 0, m_t.opt.loginWait, 0);
  // Zero from MCastSend means success. Only a failed send frees the multicast handle here.
  if (mc && m_t.proc->MCastSend(mc, 0, msg, off, 0, 0) == 0) return 1;
  if (mc) m_t.proc->MCastFree(mc);
  pgLogPrint(1, "ClassPeer: SendLogin, send request failed, uPrivID=%u", svr);
  return 0;
}

// Answers the application's waiting login request, as text or as a binary record depending on
// textFlag. The handle is cleared afterwards, so a request gets one answer and later calls return
// at once.
void CPGClassPeerLogin::loginAnswer(unsigned int errCode, unsigned int expire, unsigned int type,
                                    const char *sess, const char *param, const char *version) {
  if (!m_rec.handle || !m_t.inUse(m_t.svr)) return;
  // The server's texts are escaped: they must not add elements of their own.
  CPGStringValue text;
  pgOMLFormat(text, "(Expire){%u}(Type){%u}(Sess){%s}(Param){%s}(Version){%s}", expire, type, sess, param,
              version);
  if (m_t.textFlag) {
    m_t.proc->ObjReply(m_t.units[m_t.svr].uObject, errCode, text.Str(), text.Length(), m_rec.handle, 1);
  } else {
    // Expire, type, a zero word, session (128), parameter (256), version (32).
    uint8_t bin[428] = {};
    // The offsets follow from the sizes: 12 + 128 = 140, 140 + 256 = 396, 396 + 32 = 428, the
    // whole buffer. Changing one size moves all that follow.
    putWord(bin, expire);
    putWord(bin + 4, type);
    putText(bin + 12, 128, sess);
    putText(bin + 140, 256, param);
    putText(bin + 396, 32, version);
    m_t.proc->ObjReply(m_t.units[m_t.svr].uObject, errCode, bin, sizeof(bin), m_rec.handle, 0);
  }
  m_rec.handle = 0;
}

// Tells the application how a relogin went. No request handle is waiting for it, so it goes out as
// an extension request with both the text and the binary form, followed by an outcome on the
// server object.
void CPGClassPeerLogin::reloginResult(unsigned int errCode, unsigned int expire, unsigned int type,
                                      const char *sess, const char *param) {
  if (!m_t.inUse(m_t.svr)) return;
  const unsigned int svrObj = m_t.units[m_t.svr].uObject;
  CPGStringValue text;
  pgOMLFormat(text, "(ErrCode){%u}(Expire){%u}(Type){%u}(Sess){%s}(Param){%s}", errCode, expire, type, sess,
              param);
  // Error, expire, type, session (128), parameter (256).
  uint8_t bin[396] = {};
  // Unlike the record in loginAnswer, this one starts with the error code, so expire and type sit
  // 4 bytes later and there is no zero word.
  putWord(bin, errCode);
  putWord(bin + 4, expire);
  putWord(bin + 8, type);
  putText(bin + 12, 128, sess);
  putText(bin + 140, 256, param);
  m_t.extRequest(svrObj, kExtReqRelogin, 0, svrObj, text, bin, sizeof(bin));
  m_t.outcome(svrObj, 32, errCode);
}

// Takes the server's answer: bit 0 of usParam marks a refusal with a 4-byte code, otherwise a
// 16-byte header and string fields follow. A message that is too short or malformed is dropped
// with the login state unchanged, so the timer keeps running towards the time-out.
void CPGClassPeerLogin::recvLoginReply(const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  if (m_t.serverMode) return;
  if (m_rec.mode == PGPeerLoginMode::None) {
    pgLogPrint(1, "ClassPeer: RecvLoginReply, login mode is null");
    return;
  }
  unsigned int err = 0, expire = 0, type = 0;
  const char *sess = "", *param = "", *version = "";
  std::string redirected;
  if (m.usParam & 1) {
    if (len < 4) return;
    err = getBE32(d);
    // Clearing tryCount makes the next relogin wait the shortest one, 1 second.
    m_rec.serverType = m_rec.loginCount = m_rec.tryCount = 0;
    // A clock of 0 is stored as 1, because 0 means that no stamp is set.
    m_rec.reconnectStamp = m_t.now() ? m_t.now() : 1;
    m_rec.status = PGPeerLoginStatus::Idle;
  } else {
    if (len < 21) return;
    unsigned int off = 16;
    sess = readField(d, len, &off, 127);
    param = sess ? readField(d, len, &off, 255) : nullptr;
    // The third field must be readable, though its text is not used; the fourth, the version, may
    // be missing and is then empty.
    const char *third = param ? readField(d, len, &off, 0xFFFF) : nullptr;
    if (!third) return;
    const char *v = readField(d, len, &off, 127);
    version = v ? v : "";
    // The rewritten text lives in redirected, declared at function level, because param still
    // points into it when the answer is sent below.
    if (m_t.sock->Nat64Detected() && CPGClassPeerResolve::Nat64RedirectRewrite(*m_t.sock, param, redirected))
      param = redirected.c_str();
    // Big-endian 16 bits: bytes 1 and 44 give 300.
    expire = unsigned(d[0]) << 8 | d[1];
    type = getBE32(d + 4);
    // An expire of 0 would mean a keep-alive on every tick, so 3 is used; the application still
    // gets the 0.
    m_rec.keepInterval = expire ? expire : 3;
    m_rec.serverType = type;
    m_rec.accepted = 1;
    m_rec.acceptedStart = 0;
    // Display flag 16 is set only when this node's address is known and differs from the one seen
    // at the last login.
    PGAddr self{};
    if (m_t.sock->ThisStaAddrGet(&self, 2) && pgAddrType(&self) != kPgAddrEmpty &&
        std::memcmp(&self, &m_rec.selfAddrSeen, sizeof(self)) != 0) {
      m_t.proc->ObjectDispSet(m_t.units[m_t.svr].uObject, 16);
      m_rec.selfAddrSeen = self;
    }
    // SendLogin puts this count in the next login message; a refusal, a kick-out or a logout sets
    // it back to 0.
    m_rec.loginCount++;
    m_rec.status = PGPeerLoginStatus::LoggedIn;
    m_rec.established = 1;
    m_rec.activeAge = 0;
    m_rec.tryCount = m_rec.reconnectStamp = 0;
    m_t.proc->ObjectDispSet(m_t.units[m_t.svr].uObject, 8);
    if (version[0]) pgLogPrint(1, "ClassPeer: RecvLoginReply, szVersion=%s", version);
  }
  // With option bit 0 even a refused first login goes on to mode Again and is retried. Without it
  // a refusal ends in None, while a success stays Requested, where a later loss is reported but
  // not repaired.
  if (m_rec.mode == PGPeerLoginMode::Requested) {
    if (m_loginOption & 1) {
      m_rec.mode = PGPeerLoginMode::Again;
    } else if (err) {
      m_rec.mode = PGPeerLoginMode::None;
    }
    loginAnswer(err, expire, type, sess, param, version);
  } else if (m_rec.mode == PGPeerLoginMode::Again) {
    m_rec.handle = 0;
    reloginResult(err, expire, type, sess, param);
  }
  pgLogPrint(1, "ClassPeer: RecvLoginReply, uErr=%d", int(err));
}

// Ends a login that got no reply in time, with error 12. The server session is dropped and the
// stamp of 1 makes the next request reconnect at once.
void CPGClassPeerLogin::HelperLoginTimeout(unsigned int svr) {
  pgLogPrint(1, "ClassPeer: HelperLoginTimeout, uPrivID=%u", svr);
  if (!m_t.inUse(svr)) return;
  PeerUnit &p = m_t.units[svr];
  m_t.dispClear(p, kPGPeerDispSelfSync);
  m_t.sock->SendDropByObject(p.uSockId, 0, p.uObject);
  m_rec.reconnectStamp = 1;
  // Must be set before HelperReloginDelay below, which does nothing in any status but Idle.
  m_rec.status = PGPeerLoginStatus::Idle;
  m_rec.timer = 0;
  if (m_rec.mode == PGPeerLoginMode::Requested) {
    if (m_rec.handle) m_t.proc->ObjReply(p.uObject, 12, nullptr, 0, m_rec.handle, m_t.textFlag);
    m_rec.handle = 0;
    m_rec.loginCount = 0;
    m_rec.mode = (m_loginOption & 1) ? PGPeerLoginMode::Again : PGPeerLoginMode::None;
  } else if (m_rec.mode == PGPeerLoginMode::Again) {
    reloginResult(12, 0, 0, "", "");
    HelperReloginDelay(0);
  }
  m_addr.svrAddrReapply(1);
}

// An error from the request is reported at once and leaves the status Idle, so the next tick sets
// up another wait. On -1 the result comes later, from recvLoginReply or the time-out.
void CPGClassPeerLogin::reloginStart() {
  m_rec.status = PGPeerLoginStatus::Idle;
  const int err = HelperLoginRequest(m_t.svr, 0);
  if (err > 0) reloginResult(unsigned(err), 0, 0, "", "");
  pgLogPrint(1, "ClassPeer: HelperReloginStart, User=%s, iErr=%d", m_rec.user.c_str(), err);
}

// Called for a login that was lost. Mode Requested only reports outcome 10 and leaves the status
// alone; mode Again logs in at once, without back-off.
void CPGClassPeerLogin::HelperLoginRestart(unsigned int svr, unsigned int reconnect) {
  pgLogPrint(1, "ClassPeer: HelperLoginRestart, uPrivID=%u, uIsRecnnt=%u", svr, reconnect);
  m_rec.recvCheckStart = 0;
  if (m_rec.mode == PGPeerLoginMode::None || m_rec.status != PGPeerLoginStatus::LoggedIn || !m_t.inUse(svr))
    return;
  m_rec.reconnectStamp = reconnect ? 1 : 0;
  if (m_rec.mode == PGPeerLoginMode::Requested) {
    m_t.outcome(m_t.units[svr].uObject, 32, 10);
  } else {
    reloginStart();
  }
}

// Measures how long the node has been without a login. While logged in it only arms logoutWatch;
// the first tick afterwards stamps logoutSince.
void CPGClassPeerLogin::loginSvrPeerCheck() {
  if (m_rec.status == PGPeerLoginStatus::LoggedIn) {
    m_rec.logoutWatch = 1;
    return;
  }
  const unsigned int t = m_wallSec();
  if (m_rec.logoutWatch) {
    m_rec.logoutSince = t;
    m_rec.logoutWatch = 0;
    pgLogPrint(1, "ClassPeer: HelperLoginSvrPeerCheck, switch to logout status");
  }
  // A stamp in the future means the wall clock was set back; starting again from now keeps the
  // subtraction below from wrapping.
  if (m_rec.logoutSince == 0 || m_rec.logoutSince > t) m_rec.logoutSince = t;
  unsigned int limit = kLogoutLimit;
  // The remaining wait shrinks as the elapsed time grows: a fresh wait of 1800 s meets the limit
  // after about 900 s.
  if (m_rec.status == PGPeerLoginStatus::ReloginWait && m_rec.timer > limit) limit = m_rec.timer;
  if (t - m_rec.logoutSince < limit || !m_t.inUse(m_t.svr)) return;
  // Long without the server: start its entry afresh (a new session value,
  // no session, no waiters, no peers served through it) and log in again.
  m_info.HelperPeerReset(m_t.svr);
  m_backlog.RecvBacklogClean(m_t.svr);
  m_backlog.SendBacklogClean(m_t.svr);
  m_addr.svrAddrReapply(0);
  m_rec.status = PGPeerLoginStatus::Idle;
  m_rec.timer = m_rec.loginCount = 0;
  m_rec.reconnectStamp = 1;
  // The pending handle is passed on, so an application still waiting for its login gets its answer
  // from the new attempt.
  const int err = HelperLoginRequest(m_t.svr, m_rec.handle);
  pgLogPrint(1, "ClassPeer: HelperLoginSvrPeerCheck, HelperLoginRequest, iErr=%d", err);
  // Set even after an error, so the next fresh start is a full limit away.
  m_rec.logoutSince = t;
}

// Sends a keep-alive every keepInterval ticks and then expects something from the server within
// half that interval, at least 5: an interval of 30 allows 15, one of 3 allows 5.
void CPGClassPeerLogin::loginKeepAlive() {
  const unsigned int svrSock = m_t.units[m_t.svr].uSockId;
  if (m_rec.recvCheckStart) {
    const unsigned int limit = std::max(m_rec.keepInterval / 2, 5u);
    if (m_t.now() - m_rec.recvCheckStart < limit) {
      // Two clocks are in play: recvCheckStart times the wait on the table's clock, recvCheckStamp
      // is compared with the socket's receive stamp. Equality counts, as an answer may arrive
      // within the same second.
      if (m_t.sock->GetRecvStamp(svrSock) >= m_rec.recvCheckStamp) m_rec.recvCheckStart = 0;
    } else {
      pgLogPrint(1, "ClassPeer: HelperCheckReceive, Check receive timeout");
      HelperLoginRestart(m_t.svr, 1);
      return;
    }
  }
  if (++m_rec.activeAge < m_rec.keepInterval) return;
  // If the send fails, activeAge stays at the limit and the next tick tries again.
  if (m_link.SendActive(m_t.svr)) {
    m_rec.activeAge = 0;
    // A running check keeps its first start, otherwise frequent keep-alives would push its
    // deadline away for good.
    if (!m_rec.recvCheckStart) {
      m_rec.recvCheckStart = m_t.now() ? m_t.now() : 1;
      m_rec.recvCheckStamp = m_t.sock->GetSecond();
    }
  }
}

// One tick of the login state machine. The long-loss check runs first because it may move the
// status to ToSend, which the switch then handles in the same tick.
void CPGClassPeerLogin::HelperLoginTimer() {
  if (m_t.serverMode || m_rec.mode == PGPeerLoginMode::None || m_t.svr == kPGPeerNone) return;
  loginSvrPeerCheck();
  switch (m_rec.status) {
    case PGPeerLoginStatus::ToSend:
    case PGPeerLoginStatus::Sent:
      if (m_rec.timer) {
        m_link.SendSyncReport(m_t.units[m_t.svr].uObject, 0, 1);
        m_rec.timer--;
      }
      // Tested after the decrement, so a timer of 5 times out on the fifth tick.
      if (!m_rec.timer) HelperLoginTimeout(m_t.svr);
      break;
    case PGPeerLoginStatus::Idle:
      if (m_rec.mode == PGPeerLoginMode::Again) HelperReloginDelay(0);
      break;
    case PGPeerLoginStatus::LoggedIn:
      loginKeepAlive();
      break;
    case PGPeerLoginStatus::ReloginWait:
      if (m_rec.timer) m_rec.timer--;
      if (!m_rec.timer) {
        // In mode Again this passes straight on to the new login; in another mode the record just
        // rests in Idle.
        m_rec.status = PGPeerLoginStatus::Idle;
        if (m_rec.mode == PGPeerLoginMode::Again) reloginStart();
      }
      break;
    default:
      if (m_rec.mode == PGPeerLoginMode::Again) m_rec.status = PGPeerLoginStatus::Idle;
      break;
  }
  // The accepted and established marks outlive a loss by 300 on the table's clock, so a quick
  // relogin keeps them. A successful reply clears acceptedStart.
  if (m_rec.accepted && m_rec.status != PGPeerLoginStatus::LoggedIn) {
    if (!m_rec.acceptedStart) m_rec.acceptedStart = m_t.now() ? m_t.now() : 1;
    if (m_t.now() - m_rec.acceptedStart >= 300) m_rec.accepted = m_rec.established = 0;
  }
}

// Reports that another station took over this login. A body of 4 to 23 bytes carries only the
// parameter, and the address is then reported empty. Status and mode are left alone.
void CPGClassPeerLogin::recvKickOut(const uint8_t *d, unsigned int len) {
  if (len < 4 || !m_t.inUse(m_t.svr)) return;
  PGAddr now{};
  char text[128] = "";
  if (len >= 24) {
    std::memcpy(now.ucAddr, d + 4, 16);
    now.usPort = uint16_t(d[20] << 8 | d[21]);
    now.usFlag = uint16_t(d[22] << 8 | d[23]);
    pgAddrToStr(&now, text, sizeof(text));
    PGAddr mine{};
    // If either of the node's own addresses matches in IP and port, the station named is this node
    // itself and the message is ignored; the flag word is not compared.
    for (unsigned int type = 0; type < 2; ++type) {
      if (m_t.sock->ThisStaAddrGet(&mine, type) && std::memcmp(mine.ucAddr, now.ucAddr, 16) == 0 &&
          mine.usPort == now.usPort) {
        pgLogPrint(1, "ClassPeer: RecvKickOut: ignore, sAddrNow=%s", text);
        return;
      }
    }
  }
  m_rec.loginCount = 0;
  CPGStringValue body;
  pgOMLFormat(body, "(Param){%u}(AddrNow){%s}", getBE32(d), text);
  // The parameter, then the address record of the station that took over.
  uint8_t bin[4 + sizeof(PGAddr)] = {};
  putWord(bin, getBE32(d));
  std::memcpy(bin + 4, &now, sizeof(now));
  m_t.extRequest(m_t.self, kExtReqKickOut, 0, m_t.units[m_t.svr].uObject, body, bin, sizeof(bin));
}

// The logout message is sent without waiting for its result. Mode None then stops the timer and
// makes a late login reply be ignored, and without a user name HelperLoginRequest returns 2.
void CPGClassPeerLogin::Logout() {
  if (m_rec.status == PGPeerLoginStatus::LoggedIn && m_t.inUse(m_t.svr)) {
    const unsigned int svrObj = m_t.units[m_t.svr].uObject;
    const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kLogoutMethod, 0, &svrObj, 1, 0, 3, 0);
    const uint8_t zero[4] = {};
    if (mc && m_t.proc->MCastSend(mc, 0, zero, sizeof(zero), 0, 0) != 0) m_t.proc->MCastFree(mc);
  }
  m_rec.accepted = m_rec.established = 0;
  m_rec.status = PGPeerLoginStatus::Idle;
  m_rec.serverType = m_rec.timer = m_rec.loginCount = m_rec.tryCount = 0;
  m_rec.user.clear();
  m_rec.password.clear();
  m_rec.param.clear();
  m_rec.mode = PGPeerLoginMode::None;
}

// Sets the wait before the next relogin. With an interval of 10 and a maximum of 300 the waits are
// 1, 10, 20 and so on to 290, then 300 each time. tryCount stops growing at the maximum, which
// keeps the product small. A nonzero delay replaces the computed wait, but the try is still
// counted.
void CPGClassPeerLogin::HelperReloginDelay(unsigned int delay) {
  if (m_rec.mode != PGPeerLoginMode::Again || m_rec.status != PGPeerLoginStatus::Idle) return;
  unsigned int d;
  const unsigned int product = m_rec.tryCount * m_t.opt.reloginInterval;
  if (product < m_t.opt.reloginMax) {
    d = product ? product : 1;
    m_rec.tryCount++;
  } else {
    d = m_t.opt.reloginMax;
  }
  if (delay) d = delay;
  m_rec.status = PGPeerLoginStatus::ReloginWait;
  m_rec.timer = d;
  pgLogPrint(1, "ClassPeer: HelperReloginDelay, uReloginDelay=%u", d);
  pgLogDebug("CPGClassPeerLogin::HelperReloginDelay, uReloginDelay=%u", d);
}
