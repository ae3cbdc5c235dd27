// The acknowledgements owed during a burst (see CPGSocketAckCoalesce.h).

#include "CPGSocketAckCoalesce.h"

#include <algorithm>

bool CPGSocketAckCoalesce::Covers(const PGSessAck &later, const PGSessAck &earlier) {
  if (later.prio != earlier.prio || later.recvCookie != earlier.recvCookie || later.gap != earlier.gap ||
      later.longForm != earlier.longForm)
    return false;
  // Neither the in-order number nor the highest block held goes back.
  if (int32_t(later.ackNo - earlier.ackNo) < 0) return false;
  if (int32_t((later.ackNo + later.span) - (earlier.ackNo + earlier.span)) < 0) return false;
  if (!later.longForm) return true;
  // The same missing run, counted from the block numbers: the blocks the
  // sender learns are held around it and lost within it are the same.
  const uint32_t from = later.ackNo + later.rangeStart, earlierFrom = earlier.ackNo + earlier.rangeStart;
  return from == earlierFrom && later.rangeLen == earlier.rangeLen;
}

void CPGSocketAckCoalesce::Owe(uint32_t sockId, uint32_t path, const PGSessAck &ack, bool pinned,
                               const SendFn &send) {
  auto it = std::find_if(m_owed.begin(), m_owed.end(),
                         [&](const Entry &o) { return o.sockId == sockId && o.ack.prio == ack.prio; });
  uint32_t folded = 0;
  if (it != m_owed.end()) {
    const Entry before = *it;
    m_owed.erase(it);
    if (!before.pinned && before.path == path && before.folded + 1 < kPGSockAckCoalesceMax &&
        Covers(ack, before.ack)) {
      folded = before.folded + 1;
    } else {
      send(before.sockId, before.path, before.ack);
    }
  }
  m_owed.push_back({sockId, path, ack, pinned, folded});
}

void CPGSocketAckCoalesce::Take(uint32_t sockId, uint32_t prio, const SendFn &send) {
  auto it = std::find_if(m_owed.begin(), m_owed.end(),
                         [&](const Entry &o) { return o.sockId == sockId && o.ack.prio == prio; });
  if (it == m_owed.end()) return;
  const Entry before = *it;
  m_owed.erase(it);
  send(before.sockId, before.path, before.ack);
}

void CPGSocketAckCoalesce::Forget(uint32_t sockId) {
  std::erase_if(m_owed, [&](const Entry &o) { return o.sockId == sockId; });
}

void CPGSocketAckCoalesce::Burst(bool open, const SendFn &send) {
  m_burst = open;
  if (!open) {
    ++m_holds;
    Release(send);
  }
}

void CPGSocketAckCoalesce::Release(const SendFn &send) {
  if (!m_holds || --m_holds || m_burst) return;
  // The list is taken first: a send may not come back here, but it stays
  // correct if it does.
  std::vector<Entry> owed;
  owed.swap(m_owed);
  for (const Entry &o : owed) send(o.sockId, o.path, o.ack);
  owed.clear();
  if (m_owed.empty()) m_owed.swap(owed);  // keeps the capacity
}
