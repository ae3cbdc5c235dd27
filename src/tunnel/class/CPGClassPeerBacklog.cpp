// The peer class's send and receive backlogs.

#include "tunnel/class/CPGClassPeerBacklog.h"

#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"

namespace {

// Holds messages that cannot be handled or sent yet, in two lists that run from oldest to newest.
// Received ones are taken off the session by RecvBacklogPush, announced again by RecvBacklogEvent
// and fetched by RecvBacklogPop. Outgoing ones wait in SendBacklogPush until SendBacklogPop finds
// the peer's number for their object and the session takes them. Both lists have an age and a
// count limit, and m_recvHeldBytes must equal the sum of the held received data, so every removal
// there adjusts it.
constexpr unsigned int kSendHeldAge = 29;
constexpr unsigned int kRecvHeldAge = 3;

}  // namespace

void CPGClassPeerBacklog::Clear() {
  m_recvHeld.clear();
  m_recvHeldBytes = 0;
  m_sendHeld.clear();
}

// Returns 0 only for an entry not in use. A message that is dropped also gives 1, since it has
// already left the session.
unsigned int CPGClassPeerBacklog::RecvBacklogPush(unsigned int i, unsigned int prio, unsigned int method,
                                                  unsigned int object, unsigned int /*param*/,
                                                  unsigned int /*length*/) {
  if (!m_t.inUse(i)) return 0;
  PGSocketMsg m{0, object, uint16_t(method), 0, prio, 0, unsigned(m_t.msgBuf.size()), m_t.msgBuf.data(), 0};
  const int r = m_t.sock->Receive(m_t.units[i].uSockId, &m, 0);
  if (r <= 0) return 1;
  const unsigned int len = unsigned(r);
  // A message that could not fit even an empty backlog is refused first; the loop below would
  // otherwise throw out all the others for it.
  if (len > m_t.msgBuf.size() || len > m_t.opt.recvBacklogBytes || !m_t.opt.recvBacklogMax) {
    pgLogPrint(1, "ClassPeer: RecvBacklogPush, dropped. uPrivID=%u, uMethod=%u, uDataSize=%u", i, method,
               len);
    return 1;
  }
  // The oldest go until both limits hold. With a limit of 1000 bytes, 400 + 300 + 200 held and 350
  // coming in, dropping the 400 is enough: 500 + 350 = 850.
  while (!m_recvHeld.empty() &&
         (m_recvHeld.size() >= m_t.opt.recvBacklogMax || m_recvHeldBytes + len > m_t.opt.recvBacklogBytes)) {
    const PeerRecvHeld &old = m_recvHeld.front();
    pgLogPrint(1, "ClassPeer: RecvBacklogPush, dropped oldest. uPrivID=%u, uMethod=%u, uDataSize=%u",
               old.privId, old.method, unsigned(old.data.size()));
    m_recvHeldBytes -= old.data.size();
    m_recvHeld.pop_front();
  }
  m_recvHeld.push_back(PeerRecvHeld{m_t.now(), i, m.uPrio, m.usParam, m.usMethod, m.uObject, m.uValue,
                                    std::vector<uint8_t>(m_t.msgBuf.data(), m_t.msgBuf.data() + len)});
  m_recvHeldBytes += len;
  pgLogDebug(
      "CPGClassPeer::RecvBacklogPush, finish. uPrivID=%u, uPrio=%u, uMethod=%u, uObject=%u, "
      "uDataSize=%u",
      i, m.uPrio, m.usMethod, m.uObject, len);
  return 1;
}

// Finds the next message of this peer from the given place on, erasing its expired ones on the
// way: age 3 is kept, age 4 goes. Other peers' messages are passed over, even expired ones.
std::list<PeerRecvHeld>::iterator CPGClassPeerBacklog::recvHeldFrom(std::list<PeerRecvHeld>::iterator it,
                                                                    unsigned int i, unsigned int t) {
  while (it != m_recvHeld.end()) {
    if (it->privId != i) {
      ++it;
    } else if (t - it->stamp > kRecvHeldAge) {
      m_recvHeldBytes -= it->data.size();
      it = m_recvHeld.erase(it);
    } else {
      break;
    }
  }
  return it;
}

// Takes out the peer's oldest message, or with a nonzero key the oldest for that object.
int CPGClassPeerBacklog::RecvBacklogPop(unsigned int i, PGSocketMsg *msg, unsigned int key) {
  const unsigned int t = m_t.now();
  for (auto it = recvHeldFrom(m_recvHeld.begin(), i, t); it != m_recvHeld.end();
       it = recvHeldFrom(std::next(it), i, t)) {
    if (key && it->object != key) continue;
    // Too small a buffer gives the same -5 as an empty backlog, but the message stays held.
    if (!msg->pData || msg->uLen < it->data.size()) return -5;
    std::memcpy(msg->pData, it->data.data(), it->data.size());
    msg->uPrio = it->prio;
    msg->usParam = uint16_t(it->flags);
    msg->usMethod = uint16_t(it->method);
    msg->uObject = it->object;
    msg->uValue = it->param;
    msg->uLen = unsigned(it->data.size());
    m_recvHeldBytes -= it->data.size();
    m_recvHeld.erase(it);
    return int(msg->uLen);
  }
  return -5;
}

void CPGClassPeerBacklog::RecvBacklogEvent(unsigned int i) {
  if (!m_t.inUse(i)) return;
  const unsigned int t = m_t.now();
  for (auto it = recvHeldFrom(m_recvHeld.begin(), i, t); it != m_recvHeld.end();
       it = recvHeldFrom(std::next(it), i, t)) {
    // Only the event is pushed; the data stays held until it is popped. After a refusal the
    // remaining messages are not announced in this round.
    if (m_t.sock->EventPush(m_t.units[i].uSockId, it->prio, it->method, it->object, it->param,
                            unsigned(it->data.size())) < 0) {
      break;
    }
  }
}

void CPGClassPeerBacklog::RecvBacklogClean(unsigned int i) {
  for (auto it = m_recvHeld.begin(); it != m_recvHeld.end();) {
    // An index that is not valid matches every message, so the whole list is emptied.
    if (m_t.valid(i) && it->privId != i) {
      ++it;
      continue;
    }
    m_recvHeldBytes -= it->data.size();
    it = m_recvHeld.erase(it);
  }
}

// A held message past its wait goes unsent. Whatever it carried (a
// transfer's start reply, say) never reaches the peer, so its end is logged.
bool CPGClassPeerBacklog::sendHeldAged(const PeerSendHeld &h, unsigned int t) {
  if (t - h.stamp <= kSendHeldAge) return false;
  pgLogPrint(
      1, "ClassPeer: SendBacklog, held message dropped unsent. uPrivID=%u, uMethod=%u, uObject=%u, uAge=%u",
      h.privId, h.method, h.key, t - h.stamp);
  return true;
}

int CPGClassPeerBacklog::SendBacklogPush(unsigned int i, PGSocketMsg *msg, unsigned int sendFlags,
                                         unsigned int noWait, unsigned int key) {
  // With noWait nothing is held, yet the length is returned just as for a held message.
  if (noWait) return int(msg->uLen);
  if (msg->uPrio != 0 || (msg->uLen && !msg->pData)) return -5;
  const unsigned int t = m_t.now();
  m_sendHeld.remove_if([t](const PeerSendHeld &h) { return sendHeldAged(h, t); });
  const uint8_t *data = static_cast<const uint8_t *>(msg->pData);
  for (const PeerSendHeld &h : m_sendHeld) {
    if (h.privId == i && h.key == key && h.method == msg->usMethod && h.flags == msg->usParam &&
        h.data.size() == msg->uLen && (msg->uLen == 0 || std::memcmp(h.data.data(), data, msg->uLen) == 0)) {
      // An identical message is already waiting. It keeps its place and its older stamp, so
      // repeated pushes do not prolong its wait.
      return -5;
    }
  }
  // Must come before the loop: with a maximum of 0 its condition would hold for an empty list too,
  // and front() would have no element.
  if (!m_t.opt.sendBacklogMax) return -5;
  while (m_sendHeld.size() >= m_t.opt.sendBacklogMax) {
    const PeerSendHeld &old = m_sendHeld.front();
    pgLogPrint(1,
               "ClassPeer: SendBacklog, held message dropped unsent, backlog full. uPrivID=%u, uMethod=%u, "
               "uObject=%u, uAge=%u",
               old.privId, old.method, old.key, t - old.stamp);
    m_sendHeld.pop_front();
  }
  m_sendHeld.push_back(PeerSendHeld{t, i, key, msg->uPrio, msg->usParam, msg->usMethod, msg->uValue,
                                    sendFlags, std::vector<uint8_t>(data, data + msg->uLen)});
  return int(msg->uLen);
}

// A message the session refuses (its queue is full) stays held, and the
// entry's dispatch bit brings the peer back here once the queue has room:
// without it the message waited for the peer's next sync, which may never
// come, and aged out unsent (a transfer's start reply, say).
void CPGClassPeerBacklog::SendBacklogPop(unsigned int i) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  // Cleared first, so that the bit is set afterwards only if the session refuses a message in this
  // pass.
  p.dispBits &= ~kPGPeerDispBacklog;
  const unsigned int t = m_t.now();
  for (auto it = m_sendHeld.begin(); it != m_sendHeld.end();) {
    if (sendHeldAged(*it, t)) {
      it = m_sendHeld.erase(it);
      continue;
    }
    // The key is the local object; the peer's number for it is looked up only now, as it may not
    // have existed at the push. Without one the message stays held and later ones may go ahead.
    const unsigned int id = it->privId == i ? m_t.proc->ObjPeerGetID(it->key, p.uObject) : 0;
    if (!id) {
      ++it;
      continue;
    }
    PGSocketMsg m{0,        id,        uint16_t(it->method),      uint16_t(it->flags),
                  it->prio, it->param, unsigned(it->data.size()), it->data.data(),
                  0};
    if (m_t.sock->Send(p.uSockId, &m, it->sendFlags) <= 0) {
      m_t.dispSet(p, kPGPeerDispBacklog);
      // Stopping here keeps the order: a smaller message behind the refused one must not overtake
      // it.
      break;
    }
    it = m_sendHeld.erase(it);
  }
}

void CPGClassPeerBacklog::SendBacklogClean(unsigned int i) {
  if (!m_t.valid(i)) {
    m_sendHeld.clear();
    return;
  }
  m_sendHeld.remove_if([i](const PeerSendHeld &h) { return h.privId == i; });
}
