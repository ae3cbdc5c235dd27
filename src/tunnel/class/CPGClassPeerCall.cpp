// Calls and one-way messages between peers: the application's call (35) and
// message (36) to a peer, its answer to a peer's call, and as they arrive:
//   9  call request  application data; the message's value names the
//                    caller's waiter. Extension request 35 on the self
//                    object, with a reply handle (method 10, the request's
//                    priority and value) the application answers through.
//   10 call reply    application data, or (flag bit 0) one 4-byte error
//                    code. Frees the caller's waiter; when it still waited,
//                    the application's call gets the reply.
//   11 message       application data; extension request 36 on the self
//                    object.
//   12 object error  the peer's answer to a message for an object it does
//                    not have: 16 bytes {0 u32, the handle it did not know
//                    u32, drop flag u8, priority u8, method u16, 0 u32}; the
//                    message's value is the one of the message refused.
//                    The node forgets that handle for the peer (and syncs
//                    the object again); with the drop flag the messages
//                    still queued to the peer for it on that priority go.
//                    A refused call ends at once with code 5 instead of
//                    waiting for its time-out.
// In the text form a zero follows the data (counted for messages and call
// replies, not for calls).

#include <cstring>
#include <vector>

#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerCall.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE32;

constexpr unsigned int kLater = 0xFFFFFFFF;  // answered later
constexpr unsigned int kCallNameSize = 128;
constexpr unsigned int kMethodCall = 9;
constexpr unsigned int kObjErrorSize = 16;
constexpr unsigned int kCallNoObject = 5;  // the peer has no such object

constexpr unsigned int kMethodCallReply = 10;
constexpr unsigned int kExtCall = 35, kExtMessage = 36;
constexpr unsigned int kCallRefused = 13;
constexpr unsigned int kReplyTimeout = 30;  // seconds a reply handle may wait for the application
constexpr unsigned int kWaiterCall = pgPeerWaiterKind(PGPeerWaiter::Call);
constexpr unsigned int kOptionNoCalls = 0x80;

}  // namespace

void CPGClassPeerCall::recvCall(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  if (!m_t.self || !m_t.inUse(i)) return;
  const unsigned int peerObj = m_t.units[i].uObject;
  const unsigned int reply = m_t.proc->MCastAlloc(m_t.self, kMethodCallReply, m.uPrio > 3 ? 0 : m.uPrio,
                                                  &peerObj, 1, 0, kReplyTimeout, m.uValue);
  if (!reply) {
    pgLogPrint(1, "ClassPeer: RecvCallRequest, MCastAlloc failed");
    return;
  }
  const bool refused = !m_t.serverMode && ((m_t.proc->GetNodeOption() & kOptionNoCalls) ||
                                           (m_t.opt.authRequired && !m_auth.AuthCheck(i)));
  if (refused) {
    uint8_t code[4];
    putBE32(code, kCallRefused);
    if (m_t.proc->MCastSend(reply, 1, code, sizeof code, 0, 0) != 0) m_t.proc->MCastFree(reply);
    return;
  }
  unsigned int ok;
  if (m_t.textFlag) {
    std::vector<char> text(d, d + len);
    text.push_back('\0');
    ok = m_t.proc->ObjExtRequest(m_t.self, kExtCall, text.data(), len, reply, peerObj, 1);
  } else {
    ok = m_t.proc->ObjExtRequest(m_t.self, kExtCall, d, len, reply, peerObj, 0);
  }
  if (!ok) m_t.proc->MCastFree(reply);
}

void CPGClassPeerCall::recvCallReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                     unsigned int len) {
  const bool error = (m.usParam & 1) != 0;
  if (error && len != 4) return;
  unsigned int kind = 0, handle = 0;
  const unsigned int key = m_t.proc->WaiterFree(m.uValue, &kind, &handle);
  if (!key || kind != kWaiterCall) return;
  // A reply from another peer than the one called takes nothing of it: the
  // call ends as timed out, never with a stranger's data.
  if (key != m_t.units[i].uObject) {
    pgLogPrint(1, "ClassPeer: RecvCallReply, from another peer, dropped. uPrivID=%u", i);
    m_t.proc->ObjReply(key, 12, nullptr, 0, handle, m_t.textFlag);
    return;
  }
  if (error) {
    m_t.proc->ObjReply(key, getBE32(d), nullptr, 0, handle, m_t.textFlag);
    return;
  }
  if (m_t.textFlag) {
    std::vector<char> text(d, d + len);
    text.push_back('\0');
    m_t.proc->ObjReply(key, 0, text.data(), len + 1, handle, 1);
  } else {
    m_t.proc->ObjReply(key, 0, d, len, handle, 0);
  }
}

void CPGClassPeerCall::recvMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  if (!m_t.self || !m_t.inUse(i)) return;
  const unsigned int peerObj = m_t.units[i].uObject;
  if (m_t.textFlag) {
    std::vector<char> text(d, d + len);
    text.push_back('\0');
    m_t.proc->ObjExtRequest(m_t.self, kExtMessage, text.data(), len + 1, 0, peerObj, 1);
  } else {
    m_t.proc->ObjExtRequest(m_t.self, kExtMessage, d, len, 0, peerObj, 0);
  }
}

void CPGClassPeerCall::recvObjError(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                    unsigned int len) {
  if (len < kObjErrorSize || !m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  const unsigned int object = getBE32(d + 4);
  const unsigned int method = unsigned(d[10]) << 8 | d[11];
  pgLogDebug("CPGClassPeer::RecvError, uPeer=%u, uObjError=%u", p.uObject, object);
  // Only this peer's own records and queue are touched: the handle is the
  // one it was sent, the queue the one towards it.
  if (d[8] && object) m_t.sock->SendDropByObject(p.uSockId, d[9], object);
  if (object) m_t.proc->PeerCleanID(p.uObject, object);
  if (method != kMethodCall || !m.uValue) return;
  // A call of ours that the peer refused: its waiter is named by the value,
  // and must be one this peer was called on.
  unsigned int kind = 0, handle = 0;
  for (unsigned int w = 0; (w = m_t.proc->WaiterFind(w, p.uObject, &kind, &handle)) != 0;) {
    if (w != m.uValue) continue;
    if (kind == kWaiterCall && m_t.proc->WaiterFree(w, nullptr, nullptr) == p.uObject)
      m_t.proc->ObjReply(p.uObject, kCallNoObject, nullptr, 0, handle, m_t.textFlag);
    break;
  }
}

// ---- The application's calls and messages ----

unsigned int CPGClassPeerCall::reqCall(unsigned int i, const void *data, unsigned int len,
                                       unsigned int handle) {
  if (!data) return 2;
  const unsigned int size = len ? len : unsigned(std::strlen(static_cast<const char *>(data))) + 1;
  const unsigned int flag = len ? 0 : 2;
  unsigned int obj = m_t.units[i].uObject;
  const unsigned int timeout = m_t.units[i].callTimeout;
  const unsigned int waiter = m_t.proc->WaiterAlloc(obj, timeout, kWaiterCall, handle);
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

unsigned int CPGClassPeerCall::reqMessage(unsigned int i, const void *data, unsigned int len) {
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
  char name[kCallNameSize] = {};
  m_t.objectName(obj, name, sizeof(name));
  pgLogPrint(2, "ClassPeer: ReqMessage, Send failed. Peer=%s, SocketErr=%d", name, result.iResult);
  m_t.proc->MCastFree(mc);
  return 14;
}

unsigned int CPGClassPeerCall::extRepCall(unsigned int errCode, const void *data, unsigned int len,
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
