// The authorisation exchange between two peers: the prompt (method 33), the
// authorisation info (34) and the result (35), the application's judgement
// through extension request 60 and its answer, and the digest check.
//
// Messages (priority 0, parameter 0, object 0, big-endian):
//   33 prompt: 16 zero bytes; answered with our info (34).
//   34 info:   16 zero bytes, string fields info text and option text
//              (sent empty); each at most 255 characters.
//   35 result: 4-byte error code (0 accepted), 12 zero bytes, string field
//              parameter text (at most 255 characters).
//
// A message is read from the sender's own session and acts for that sender
// only: one that names another peer's object is dropped. Authorisation
// texts are secrets (the application puts an account token there): logs
// carry their length, never their characters.

#include <cstring>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/PGPeerBytes.h"
#include "tunnel/class/PGPeerRecord.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE32;

// Decides, entry by entry, whether this node accepts a peer, with uAuthState as the state and
// authStamp as the time of its last step. AuthCheck drives it from this side by prompting or by
// asking the application, while recvAuth brings in the peer's info. Both ways lead to
// AuthProcInfo, which asks the application under a multicast handle that remembers the peer;
// ExtRepAuth gets the peer back from that handle, records the verdict and sends it. A result
// received from a peer is that peer's verdict on this node and is only passed on to the
// application.
constexpr unsigned int kMethodPrompt = 33;
constexpr unsigned int kMethodInfo = 34;
constexpr unsigned int kMethodResult = 35;
constexpr unsigned int kHead = 16;
constexpr unsigned int kAuthTextMax = 255;
constexpr unsigned int kFieldRoom = 4 + 256;
constexpr unsigned int kRepeatSec = 9;  // a prompt is repeated after this many seconds
// The count must exceed 9, so the slower rule starts with the tenth rejection in a row; an
// acceptance sets the count back to 0.
constexpr unsigned int kRejectMax = 9;  // more rejections than this slow the asking down
constexpr unsigned int kRejectWait = 10;
constexpr unsigned int kExtAuthAsk = 60;
constexpr unsigned int kExtAuthResult = 59;
constexpr unsigned int kAuthNameSize = 128;

// The usual path is 0, 1, 2 and then 4 or 5. State 3 means that a different text came while the
// application was still judging the earlier one. Only state 4 makes AuthCheck return 1 for a peer
// other than the server.
enum : unsigned int {
  kAuthNone = 0,
  kAuthPrompted = 1,
  kAuthJudging = 2,
  kAuthNewInfo = 3,
  kAuthAccepted = 4,
  kAuthRejected = 5,
};

// Sync flags of an entry (PGPeerEntry::ucFlag).
constexpr unsigned char kSyncWantsPrompt = 0x4;
constexpr unsigned char kSyncSeen = 0x8;

}  // namespace

// ---- The authorisation step ----

unsigned int CPGClassPeerAuth::AuthCheck(unsigned int i) {
  if (!m_t.inUse(i)) return 0;
  if (i == m_t.svr) return 1;
  PeerUnit &p = m_t.units[i];
  switch (p.uAuthState) {
    case kAuthAccepted:
      return 1;
    case kAuthNone:
      // A peer that wants a prompt is asked for its info first; one that was seen without that
      // flag is judged at once on empty texts. The state moves on only when the step succeeded, so
      // the next AuthCheck tries a failed one again.
      if (p.ucFlag & kSyncWantsPrompt) {
        if (AuthSendPrompt(i)) {
          p.authStamp = m_t.now();
          p.uAuthState = kAuthPrompted;
        }
      } else if ((p.ucFlag & kSyncSeen) && AuthProcInfo(i, "", "")) {
        p.uAuthState = kAuthJudging;
        p.authStamp = m_t.now();
      }
      break;
    case kAuthPrompted:
      // A prompt stamped at 100 is not repeated at 109 but is at 110. The stamp moves only with a
      // successful send, so a failed repeat is tried again at the next check.
      if (m_t.now() - p.authStamp > kRepeatSec && AuthSendPrompt(i)) p.authStamp = m_t.now();
      break;
    case kAuthNewInfo:
      // The stored text is put to the application now. The option text is not kept in the entry,
      // so it is asked with an empty one.
      if (AuthProcInfo(i, p.recvAuthInfo.c_str(), "")) {
        p.uAuthState = kAuthJudging;
        p.authStamp = m_t.now();
      }
      break;
    // While the application judges, and after a rejection, there is nothing to do from this side:
    // the answer or new info from the peer moves the state on.
    default:
      break;
  }
  return 0;
}

void CPGClassPeerAuth::AuthStatusReset(unsigned int i) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: AuthStatusReset, szPeer=%s, uStatus=%u", name, p.uAuthState);
  // The peer's session changed: what it said before no longer counts. The
  // text the application gave for this peer stays.
  p.recvAuthInfo.clear();
  p.authStamp = m_t.now();
  // An answer still due from the application finds a state other than judging and is not taken as
  // a verdict. rejectCount is left as it is, so a new session does not lift the slower rule for
  // rejected peers.
  p.uAuthState = kAuthNone;
}

// ---- Sending ----

unsigned int CPGClassPeerAuth::AuthSendPrompt(unsigned int i) {
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  uint8_t body[kHead] = {};
  PGSocketMsg m{0, 0, kMethodPrompt, 0, 0, 0, sizeof(body), body, 0};
  // An equal prompt still waiting in the session counts as sent; a second one would only make the
  // peer send its info twice.
  if (m_t.sock->SendCheckDup(p.uSockId, &m, 0, sizeof(body), sizeof(body)) == 1) {
    char name[kAuthNameSize];
    m_t.objectName(p.uObject, name, sizeof(name));
    pgLogPrint(3, "ClassPeer: AuthSendPrompt, pend in socket, szPeer=%s", name);
    return 1;
  }
  return m_t.sock->Send(p.uSockId, &m, 0) > 0 ? 1 : 0;
}

unsigned int CPGClassPeerAuth::AuthSendInfo(unsigned int i) {
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  uint8_t body[kHead + 2 * kFieldRoom] = {};
  const unsigned int f1 = pgStrFieldWrite(body + kHead, kFieldRoom, p.authInfo.c_str());
  // The second field starts right where the first ended. A failed first write gives 0 here as
  // well, so the one check below covers both.
  const unsigned int f2 = f1 ? pgStrFieldWrite(body + kHead + f1, kFieldRoom, "") : 0;
  if (!f2) return 0;
  PGSocketMsg m{0, 0, kMethodInfo, 0, 0, 0, kHead + f1 + f2, body, 0};
  if (m_t.sock->Send(p.uSockId, &m, 0) <= 0) {
    pgLogPrint(2, "ClassPeer: AuthSendInfo, socket send try, szPeer=%s", name);
    // The dispatch bit records that the info is still owed to this peer; 0 alone would be lost,
    // since recvAuth ignores the result.
    m_t.dispSet(p, kPGPeerDispAuthInfo);
    return 0;
  }
  pgLogPrint(2, "ClassPeer: AuthSendInfo, szPeer=%s, InfoLen=%u", name, unsigned(p.authInfo.size()));
  return 1;
}

// Sends the verdict once, with no dispatch bit for a later try; the state set by ExtRepAuth stands
// whether or not the peer hears of it.
unsigned int CPGClassPeerAuth::AuthSendResult(unsigned int i, unsigned int errCode, const char *param) {
  if (!m_t.inUse(i)) return 0;
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: AuthSendResult, szPeer=%s, uErrCode=%u", name, errCode);
  uint8_t body[kHead + kFieldRoom] = {};
  putBE32(body, errCode);
  const unsigned int f = pgStrFieldWrite(body + kHead, kFieldRoom, param ? param : "");
  if (!f) return 0;
  PGSocketMsg m{0, 0, kMethodResult, 0, 0, 0, kHead + f, body, 0};
  return m_t.sock->Send(p.uSockId, &m, 0) > 0 ? 1 : 0;
}

// ---- Asking the application ----

unsigned int CPGClassPeerAuth::AuthProcInfo(unsigned int i, const char *info, const char *option) {
  if (!m_t.inUse(i) || !m_t.self) return 0;
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: AuthProcInfo, szPeer=%s, uStatus=%u, InfoLen=%u", name, p.uAuthState,
             unsigned(std::strlen(info)));
  // The application answers through this handle (OnExtReply, method 35).
  const unsigned int peerObj = p.uObject;
  // The handle lists just this peer, which is how ExtRepAuth learns whom an answer is about. From
  // a successful request on it belongs to the answer; on failure it is freed here.
  const unsigned int mc = m_t.proc->MCastAlloc(m_t.self, kMethodResult, 0, &peerObj, 1, 0, 3, 0);
  if (!mc) {
    pgLogPrint(1, "ClassPeer: AuthProcInfo, MCastAlloc failed!");
    return 0;
  }
  CPGStringValue text;
  uint8_t bin[512] = {};
  // Both forms are built before the request is made, and a text that does not fit its 256-byte
  // half stops the question, so the application does not judge a shortened text.
  if (!pgOMLFormat(text, "(Info){%s}(Option){%s}", info, option) || !pgpeer::putTextWhole(bin, 256, info) ||
      !pgpeer::putTextWhole(bin + 256, 256, option) ||
      !m_t.extRequest(m_t.self, kExtAuthAsk, mc, peerObj, text, bin, sizeof(bin))) {
    m_t.proc->MCastFree(mc);
    pgLogPrint(1, "ClassPeer: AuthProcInfo, ObjExtRequest failed!");
    return 0;
  }
  return 1;
}

// ---- Receiving ----

void CPGClassPeerAuth::recvAuth(unsigned int addressed, unsigned int i, const PGSocketMsg &m,
                                const uint8_t *d, unsigned int len) {
  // The server takes no part in the exchange; AuthCheck accepts it by its index alone.
  if (i == m_t.svr) return;
  // Only the sender's own entry (or the node's self object) may be named.
  if (addressed < m_t.count && addressed != i) {
    pgLogPrint(1, "ClassPeer: RecvAuth, message names another peer, dropped. uPrivID=%u, uNamed=%u", i,
               addressed);
    return;
  }
  if (m.usMethod == kMethodPrompt) {
    if (len >= kHead) AuthSendInfo(i);
    return;
  }
  if (len <= kHead) return;
  unsigned int used = 0, n = 0;
  const char *t1 = pgStrFieldRead(d + kHead, len - kHead, &used, &n);
  if (!t1 || n > kAuthTextMax) return;
  // Results are handled before the authRequired test: the other side may demand authorisation
  // although this node does not, and the application should still hear the verdict.
  if (m.usMethod == kMethodResult) {
    AuthRecvResult(i, getBE32(d), t1);
    return;
  }
  if (!m_t.opt.authRequired) return;
  unsigned int used2 = 0, n2 = 0;
  // The option field begins where the info field ended: if the info took 8 bytes, it is read at d
  // + 16 + 8 and may use len - 24.
  const char *t2 = pgStrFieldRead(d + kHead + used, len - kHead - used, &used2, &n2);
  if (!t2 || n2 > kAuthTextMax) return;
  AuthRecvInfo(i, t1, t2);
}

// What new info does depends on the state. A text equal to the last one is not judged again,
// unless no judgement has begun yet or the peer is past the rejection limit.
void CPGClassPeerAuth::AuthRecvInfo(unsigned int i, const char *info, const char *option) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: AuthRecvInfo, szPeer=%s, uStatus=%u, InfoLen=%u", name, p.uAuthState,
             unsigned(std::strlen(info)));
  const bool differs = p.recvAuthInfo != info;
  auto askAgain = [&] {
    p.recvAuthInfo = info;
    p.authStamp = m_t.now();
    if (AuthProcInfo(i, info, option)) p.uAuthState = kAuthJudging;
  };
  switch (p.uAuthState) {
    case kAuthNone:
    case kAuthPrompted:
      p.recvAuthInfo = info;
      // If the application cannot be asked, the state stays, and a prompted peer will be prompted
      // again by AuthCheck.
      if (AuthProcInfo(i, info, option)) p.uAuthState = kAuthJudging;
      break;
    case kAuthJudging:
      // The pending answer is about the old text and must not decide on the new one. Say A is
      // being judged and B arrives: the state becomes 3, the answer to A is then discarded by
      // ExtRepAuth, and its AuthCheck asks about B.
      if (differs) {
        p.recvAuthInfo = info;
        p.uAuthState = kAuthNewInfo;
        p.authStamp = m_t.now();
      }
      break;
    case kAuthNewInfo:
      p.recvAuthInfo = info;
      p.authStamp = m_t.now();
      break;
    case kAuthAccepted:
      // An accepted peer that changes its text loses its acceptance while the new text is judged.
      if (differs) askAgain();
      break;
    case kAuthRejected:
      // Up to nine rejections, only a different text is judged, and at once. From the tenth on,
      // even the same text is judged, but not before 10 seconds have passed since the last step.
      if (p.rejectCount > kRejectMax) {
        if (m_t.now() - p.authStamp >= kRejectWait) askAgain();
      } else if (differs) {
        askAgain();
      }
      break;
    default:
      break;
  }
}

// Reports the peer's verdict with the code in the first 4 bytes and the parameter in the next 256.
// uAuthState is not changed, as it holds this node's verdict on the peer. The handle is 0, so no
// answer comes back through ExtRepAuth.
void CPGClassPeerAuth::AuthRecvResult(unsigned int i, unsigned int errCode, const char *param) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: AuthRecvResult, szPeer=%s, uErrCode=%u", name, errCode);
  CPGStringValue text;
  uint8_t bin[260] = {};
  pgpeer::putWord(bin, errCode);
  if (!m_t.self || !pgOMLFormat(text, "(ErrCode){%u}(Param){%s}", errCode, param) ||
      !pgpeer::putTextWhole(bin + 4, 256, param) ||
      !m_t.extRequest(m_t.self, kExtAuthResult, 0, p.uObject, text, bin, sizeof(bin))) {
    pgLogPrint(1, "ClassPeer: AuthRecvResult, ObjExtRequest failed!");
  }
}

// ---- The application's answer ----

unsigned int CPGClassPeerAuth::ExtRepAuth(unsigned int errCode, const void *data, unsigned int len,
                                          unsigned int handle) {
  if (m_t.serverMode || !m_t.opt.authRequired) {
    m_t.proc->MCastFree(handle);
    return m_t.serverMode ? 13 : 6;
  }
  unsigned int peerObj = 0, count = 1;
  if (!m_t.proc->MCastGetList(handle, &peerObj, &count) || count != 1 || !peerObj) {
    pgLogPrint(1, "ClassPeer: ExtRepAuth. MCastGetPeer failed");
    m_t.proc->MCastFree(handle);
    return 6;
  }
  const unsigned int i = m_t.privOf(peerObj);
  if (i == kPGPeerNotFound) {
    pgLogPrint(1, "ClassPeer: ExtRepAuth. ObjGetInfo failed");
    m_t.proc->MCastFree(handle);
    return 6;
  }
  std::string param;
  if (len == 256) {
    const char *t = static_cast<const char *>(data);
    // The terminator must lie within the 256 bytes before the text is used as a string; this also
    // keeps it to 255 characters, the limit the text form checks for itself.
    const void *end = std::memchr(t, 0, 256);
    if (!end) return 2;
    param = t;
  } else if (len == 0) {
    if (data) {
      CPGString doc(static_cast<const char *>(data));
      IPGOMLParser *parser = pgOMLParserNew();
      if (!parser) return 1;
      const char *t = parser->GetContent(&doc, "Param");
      param = t ? t : "";
      parser->Release();
      if (param.size() > kAuthTextMax) return 2;
    }
  } else {
    return 2;
  }
  // The handle is freed only after the answer was read; an answer turned down with 2 leaves both
  // handle and state as they were.
  m_t.proc->MCastFree(handle);
  PeerUnit &p = m_t.units[i];
  char name[kAuthNameSize];
  m_t.objectName(p.uObject, name, sizeof(name));
  pgLogPrint(3, "ClassPeer: ExtRepAuth. szPeer=%s, uStatus=%u, uRejectCount=%u, uErrCode=%u", name,
             p.uAuthState, p.rejectCount, errCode);
  // The question was overtaken by newer info or a reset. The verdict is dropped, and AuthCheck
  // takes whatever step the present state calls for.
  if (p.uAuthState != kAuthJudging) {
    AuthCheck(i);
    return 0;
  }
  p.authStamp = m_t.now();
  if (errCode) {
    p.uAuthState = kAuthRejected;
    p.rejectCount++;
  } else {
    p.uAuthState = kAuthAccepted;
    p.rejectCount = 0;
  }
  return AuthSendResult(i, errCode, param.c_str()) ? 0 : 1;
}

// ---- Digests ----

unsigned int CPGClassPeerAuth::DigestCheck(unsigned int i, const char *data, const char *value) {
  unsigned char digest[32];
  unsigned int size = sizeof(digest);
  char b64[64] = {};
  if (!data || !value || !m_t.Digest(i, 0, data, unsigned(std::strlen(data)), digest, &size) ||
      !pgBase64Encode(digest, 32, b64, sizeof(b64))) {
    return 13;
  }
  const size_t n = std::strlen(b64);
  // Base64 turns each 32-byte digest into 44 characters, so leaving early on the length tells
  // nothing about the digest itself.
  if (std::strlen(value) != n) return 13;
  // Every character is compared, so the time taken does not tell how many
  // leading characters matched.
  unsigned char diff = 0;
  // Differing bits are gathered by OR and cannot be cleared again, so diff ends at 0 only when all
  // characters are equal.
  for (size_t k = 0; k < n; ++k) diff |= static_cast<unsigned char>(b64[k] ^ value[k]);
  return diff == 0 ? 0 : 13;
}
