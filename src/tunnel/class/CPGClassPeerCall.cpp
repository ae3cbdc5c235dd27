// Calls and one-way messages between peers, as they arrive:
//   9  call request  application data; the message's value names the
//                    caller's waiter. Extension request 35 on the self
//                    object, with a reply handle (method 10, the request's
//                    priority and value) the application answers through.
//   10 call reply    application data, or (flag bit 0) one 4-byte error
//                    code. Frees the caller's waiter; when it still waited,
//                    the application's call gets the reply.
//   11 message       application data; extension request 36 on the self
//                    object.
// In the text form a zero follows the data (counted for messages and call
// replies, not for calls).

#include <cstring>
#include <vector>

#include "PGLog.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerBytes.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE32;

constexpr unsigned int kMethodCallReply = 10;
constexpr unsigned int kExtCall = 35, kExtMessage = 36;
constexpr unsigned int kCallRefused = 13;
constexpr unsigned int kReplyTimeout = 30;  // seconds a reply handle may wait for the application
constexpr unsigned int kWaiterCall = 1;
constexpr unsigned int kOptionNoCalls = 0x80;

}  // namespace

void CPGClassPeer::recvCall(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  if (!m_self || !inUse(i)) return;
  const unsigned int peerObj = m_units[i].uObject;
  const unsigned int reply = m_proc->MCastAlloc(m_self, kMethodCallReply, m.uPrio > 3 ? 0 : m.uPrio, &peerObj,
                                                1, 0, kReplyTimeout, m.uValue);
  if (!reply) {
    pgLogPrint(1, "ClassPeer: RecvCallRequest, MCastAlloc failed");
    return;
  }
  const bool refused =
      !m_serverMode && ((m_proc->GetNodeOption() & kOptionNoCalls) || (m_opt.authRequired && !AuthCheck(i)));
  if (refused) {
    uint8_t code[4];
    putBE32(code, kCallRefused);
    if (m_proc->MCastSend(reply, 1, code, sizeof code, 0, 0) != 0) m_proc->MCastFree(reply);
    return;
  }
  unsigned int ok;
  if (m_textFlag) {
    std::vector<char> text(d, d + len);
    text.push_back('\0');
    ok = m_proc->ObjExtRequest(m_self, kExtCall, text.data(), len, reply, peerObj, 1);
  } else {
    ok = m_proc->ObjExtRequest(m_self, kExtCall, d, len, reply, peerObj, 0);
  }
  if (!ok) m_proc->MCastFree(reply);
}

void CPGClassPeer::recvCallReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  const bool error = (m.usParam & 1) != 0;
  if (error && len != 4) return;
  unsigned int kind = 0, handle = 0;
  const unsigned int key = m_proc->WaiterFree(m.uValue, &kind, &handle);
  if (!key || kind != kWaiterCall) return;
  // A reply from another peer than the one called takes nothing of it: the
  // call ends as timed out, never with a stranger's data.
  if (key != m_units[i].uObject) {
    pgLogPrint(1, "ClassPeer: RecvCallReply, from another peer, dropped. uPrivID=%u", i);
    m_proc->ObjReply(key, 12, nullptr, 0, handle, m_textFlag);
    return;
  }
  if (error) {
    m_proc->ObjReply(key, getBE32(d), nullptr, 0, handle, m_textFlag);
    return;
  }
  if (m_textFlag) {
    std::vector<char> text(d, d + len);
    text.push_back('\0');
    m_proc->ObjReply(key, 0, text.data(), len + 1, handle, 1);
  } else {
    m_proc->ObjReply(key, 0, d, len, handle, 0);
  }
}

void CPGClassPeer::recvMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  if (!m_self || !inUse(i)) return;
  const unsigned int peerObj = m_units[i].uObject;
  if (m_textFlag) {
    std::vector<char> text(d, d + len);
    text.push_back('\0');
    m_proc->ObjExtRequest(m_self, kExtMessage, text.data(), len + 1, 0, peerObj, 1);
  } else {
    m_proc->ObjExtRequest(m_self, kExtMessage, d, len, 0, peerObj, 0);
  }
}
