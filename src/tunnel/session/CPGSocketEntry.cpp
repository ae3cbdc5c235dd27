// The datagram entry: a peer datagram handed to the part that reads its
// kind, the datagrams the batch receive queue held back, the reply to an
// InitQ past the accept limit and the reply to a name query.

#include "CPGSocketEntry.h"

#include <algorithm>
#include <cstring>

#include "PGLog.h"
#include "pgUtil.h"

int CPGSocketEntry::Disp(const PGAddr &src, const uint8_t *dg, uint32_t len, uint32_t sockId, uint32_t path) {
  if (dg[0] > 3) {  // a framing version this engine does not speak
    Drop();
    return 0;
  }
  switch (dg[1]) {
    case 1:
      return m_hs.RecvInitQ(src, dg, len, sockId, path);
    case 2:
      return m_hs.RecvInitR(dg, len, sockId, path);
    case 3:
      return m_hs.RecvEncQ(src, dg, len, sockId, path);
    case 4:
      return m_hs.RecvEncR(dg, len, sockId, path);
    case 5:
      return m_blocks.RecvData(src, dg, len, sockId, path);
    case 6:
      return m_blocks.RecvAck(dg, len, sockId, path);
    case 7:
      if (PGSocketUnit *u = m_table.Unit(sockId)) NameReply(*u, path);
      return 0;
    case 8:
      return 0;
    default:
      pgLogDebug("CPGSocket::SockEventData, Invalid action: 0x%x", dg[1]);
      Drop();
      return 0;
  }
}

void CPGSocketEntry::AcceptLimitReply(const PGAddr &src, const uint8_t *dg, uint32_t drivType) {
  if (!m_mode || !m_transport) return;  // a client drops the query instead
  uint8_t mem[252] = {};
  uint8_t *r = mem + kPGSockHeadroom;
  r[1] = 2;
  std::memcpy(r + 4, dg + 8, 4);
  std::memcpy(r + 12, m_name.data(), std::min<std::size_t>(m_name.size(), kPGSockNameMax));
  PGSocketBuf out{mem, kPGSockHeadroom, uint32_t(sizeof(mem)), 188};
  m_transport->SendTo(&src, &out, drivType);
}

void CPGSocketEntry::NameReply(PGSocketUnit &u, uint32_t path) {
  uint8_t mem[256] = {};
  uint8_t *r = mem + kPGSockHeadroom;
  r[1] = 8;
  std::memcpy(r + 4, m_name.data(), std::min<std::size_t>(m_name.size(), kPGSockNameMax));
  m_env.transportSend(u, mem, sizeof(mem), 164, path, 2);
}

void CPGSocketEntry::TakeHeld(int &woke) {
  // The batch is one burst: the acks its blocks draw go coalesced at its end.
  m_blocks.AckHold();
  const int taken = m_intake.Take([this](const PGSocketBatchEntry &e) {
    return Disp(e.from, e.data + e.offset, e.length, e.sockId, e.path);
  });
  m_blocks.AckRelease();
  woke = taken && (m_sched.Flags().load() & kPGWorkWakeMask);
}
