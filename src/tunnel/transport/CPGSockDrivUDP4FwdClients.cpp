/*
 * Sits between the UDP4 driver and the wrapped NAT clients and adds relaying for peers those
 * clients have no road to. A control datagram goes either to m_fwd or, after a look at what it
 * says about a peer's NAT, on to the wrapped clients; a send tries the wrapped clients first and a
 * relay second. m_fwd works back through Link, which sends at once but queues received data and
 * address notices in m_up. OnControl and Tick therefore release m_mutex and then call flush to
 * deliver them. m_mutex comes after the driver lock, so the driver lock must not be taken while it
 * is held.
 */
#include "CPGSockDrivUDP4FwdClients.h"

#include <cstring>

#include "PGWireUdp4.h"

namespace {
// The through kind of a path through a forwarding relay.
constexpr uint32_t kThroughForwarded = 24;

// The forwarding kinds form one range with a single exception inside it, kPGUdp4RelayReport, which
// goes to the wrapped clients like any foreign kind.
bool fwdKind(uint8_t kind) {
  return kind >= kPGUdp4FwdReply && kind <= kPGUdp4FwdReject && kind != kPGUdp4RelayReport;
}
}  // namespace

CPGSockDrivUDP4FwdClients::CPGSockDrivUDP4FwdClients(IPGSockDrivUDP4Clients *inner,
                                                     const IPGFwdHoleView *hole)
    : m_inner(inner), m_hole(hole) {}

// m_owned is declared before m_inner, so it already holds the clients when m_inner takes its
// pointer; reordering the members would leave m_inner reading an unset owner.
CPGSockDrivUDP4FwdClients::CPGSockDrivUDP4FwdClients(std::unique_ptr<IPGSockDrivUDP4Clients> inner,
                                                     const IPGFwdHoleView *hole)
    : m_owned(std::move(inner)), m_inner(m_owned.get()), m_hole(hole) {}

// Bit 8 counts only for type 2: 0x102 gives 2, while 0x002 gives 3 or 4 depending on the server's
// loop reply. Type 3 and unknown types fall to 4.
uint32_t CPGSockDrivUDP4FwdClients::NatClass(uint32_t natType, bool serverClass3) {
  switch (natType & 0xff) {
    case 1:
      return 1;
    case 2:
      if (natType & 0x100) return 2;
      return serverClass3 ? 3 : 4;
    default:
      return 4;
  }
}

void CPGSockDrivUDP4FwdClients::PrivSetOption(uint32_t code, const uint32_t *values) {
  if (code > CPGSockDrivUDP4FwdClt::kOptStat || !values) return;
  std::lock_guard lock(m_mutex);
  // kOptStat reads three words from values and the other codes one, so a caller setting kOptStat
  // must pass an array of three.
  m_fwd.PrivSetOption(code, values, code == CPGSockDrivUDP4FwdClt::kOptStat ? 3 : 1);
}

void CPGSockDrivUDP4FwdClients::PrivRelayStatus(uint32_t *status, uint32_t *pairs) {
  std::lock_guard lock(m_mutex);
  m_fwd.PrivRelayStatus(status, pairs);
}

uint32_t CPGSockDrivUDP4FwdClients::PrivFwdStat(uint32_t *rate, uint32_t *bytes) {
  std::lock_guard lock(m_mutex);
  return m_fwd.PrivFwdStat(rate, bytes);
}

void CPGSockDrivUDP4FwdClients::PrivSpeed(uint32_t sent[2], uint32_t recv[2]) {
  std::lock_guard lock(m_mutex);
  // The clock is the second stored by the last Tick, because this call comes without a driver to
  // ask.
  m_fwd.PrivSpeed(m_second.load(), sent, recv);
}

// ---- The forwarding client's link ----

int CPGSockDrivUDP4FwdClients::Link::Send(const void *data, unsigned length, const PGWireAddr4 &dst) {
  // Null until the first OnControl, PeerSend or Tick has stored its driver.
  if (!m_owner.m_driv) return -1;
  return m_owner.m_driv->SockSend(data, length, pgWireAddr4To(dst), 0);
}

bool CPGSockDrivUDP4FwdClients::Link::HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) {
  return m_owner.m_hole && m_owner.m_hole->HolePath(peer, at);
}

void CPGSockDrivUDP4FwdClients::Link::PostMsg(uint32_t type, uint32_t a, uint32_t b) {
  if (m_owner.m_driv && m_owner.m_driv->Proc()) m_owner.m_driv->Proc()->PostMsg(kPGDrivUDP4, type, a, b);
}

// Runs with m_mutex held, so the datagram is only copied here; data points into a buffer that
// m_fwd reuses for the next one.
void CPGSockDrivUDP4FwdClients::Link::OnReceive(const PGWireAddr4 &src, const uint8_t *data,
                                                std::size_t size) {
  // One datagram per received datagram: the buffer is reused.
  m_owner.m_up.receive = true;
  m_owner.m_up.src = src;
  m_owner.m_up.data.assign(data, data + size);
}

void CPGSockDrivUDP4FwdClients::Link::OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) {
  // Holds at most 64 notices between flushes; further ones are dropped.
  if (m_owner.m_up.peers.size() < 64) m_owner.m_up.peers.emplace_back(peer, flag);
}

void CPGSockDrivUDP4FwdClients::flush(CPGSockDrivUDP4 &driv) {
  Up up;
  {
    // The queue is swapped out under the lock and delivered without it: the transport may send
    // from inside an up-call, and PeerSend would then lock the same non-recursive mutex again.
    std::lock_guard lock(m_mutex);
    if (!m_up.receive && m_up.peers.empty()) return;
    std::swap(up, m_up);
  }
  IPGSocketProc *proc = driv.Proc();
  if (!proc) return;
  for (const auto &[peer, flag] : up.peers) {
    const PGAddr addr = pgWireAddr4To(peer);
    proc->OnPeerAddr(kPGDrivUDP4, &addr, flag);
  }
  if (up.receive) {
    // Room in front of the datagram, as for any datagram the driver hands up.
    std::vector<uint8_t> frame(kPGSocketBufHeadroom + up.data.size());
    std::memcpy(frame.data() + kPGSocketBufHeadroom, up.data.data(), up.data.size());
    // The payload starts behind the headroom, and frame lives only until the up-call returns, so
    // the receiver has to be done with the bytes by then.
    PGSocketBuf buf{frame.data(), kPGSocketBufHeadroom, uint32_t(frame.size()), uint32_t(up.data.size())};
    const PGAddr src = pgWireAddr4To(up.src);
    proc->OnReceive(kPGDrivUDP4, &src, &buf, 0);
  }
}

// ---- The driver's seam ----

void CPGSockDrivUDP4FwdClients::watchHole(CPGSockDrivUDP4 &driv, const PGAddr &from, const uint8_t *data,
                                          std::size_t size) {
  const uint8_t kind = data[1];
  const uint32_t now = driv.Second();
  if (kind == kPGUdp4LoopReply && size >= 44) {
    // Only the server's own reply says what class the server gives this station.
    PGAddr server{};
    // m_serverClass3 needs no lock: it is written here and read in Tick, both on the I/O thread.
    if (driv.GetServerAddr(&server) && pgWireAddr4From(server) == pgWireAddr4From(from))
      m_serverClass3 = (data[2] & 2) != 0;
    return;
  }
  if (kind != 144 && kind != kPGUdp4ExtProxyReply) return;
  PGUdp4ExtProxy msg;
  if (!pgUdp4ExtProxyDecode(data, size, msg)) return;
  std::lock_guard lock(m_mutex);
  // A 144 describes the station that asks and never makes it eligible for a relay; a 146 describes
  // the target and does so when flag bit 2 is set.
  if (kind == 144)
    m_fwd.PeerNat(msg.reqPub, msg.reqNatType, msg.reqRule, false, now);
  else
    m_fwd.PeerNat(msg.target, msg.tgtNatType, msg.tgtRule, (msg.flag & 4) != 0, now);
}

void CPGSockDrivUDP4FwdClients::OnControl(CPGSockDrivUDP4 &driv, const PGAddr &from, PGSocketBuf &buf,
                                          uint32_t nowMs, int fd, uint32_t priv) {
  const uint8_t *data = buf.pData + buf.uOffset;
  // The kind is the second byte, so anything shorter cannot be dispatched.
  if (buf.uLength < 2) return;
  if (!fwdKind(data[1])) {
    watchHole(driv, from, data, buf.uLength);
    if (m_inner) m_inner->OnControl(driv, from, buf, nowMs, fd, priv);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_driv = &driv;
    m_fwd.OnControl(pgWireAddr4From(from), data, buf.uLength, driv.Second(), nowMs);
  }
  flush(driv);
}

int CPGSockDrivUDP4FwdClients::PeerSend(CPGSockDrivUDP4 &driv, const PGAddr &dst, const PGSocketBuf &buf,
                                        bool forwarding) {
  const PGWireAddr4 peer = pgWireAddr4From(dst);
  if (m_inner) {
    // The wrapped hole client backs its connect attempts off further while
    // a relay carries the peer's data.
    {
      // Held only for this question, so the wrapped clients run without m_mutex.
      std::lock_guard lock(m_mutex);
      forwarding = forwarding || m_fwd.ActiveRelay(peer, nullptr);
    }
    const int sent = m_inner->PeerSend(driv, dst, buf, forwarding);
    // Any result but -2 is final, a failed send included; a relay is tried only when the wrapped
    // clients know no road.
    if (sent != -2) {
      if (sent > 0) m_sentSecond += unsigned(sent);
      return sent;
    }
  }
  int sent = -2;
  {
    std::lock_guard lock(m_mutex);
    m_driv = &driv;
    PGWireAddr4 at;
    // A straight path ends the peer's forwarding state before ForwardCheck looks at it, so this
    // datagram is not relayed any more.
    if (m_hole && m_hole->HolePath(peer, &at)) m_fwd.PeerDirect(peer);
    // Once a relay is active, a failed FwdSend returns -1 rather than -2, so the driver does not
    // send the datagram straight instead. Nothing on this road queues an up-call, so no flush
    // follows.
    if (m_fwd.ForwardCheck(peer, nullptr, driv.Second()))
      sent = m_fwd.FwdSend(peer, buf.pData + buf.uOffset, buf.uLength, driv.Second());
  }
  if (sent > 0) m_sentSecond += unsigned(sent);
  return sent;
}

void CPGSockDrivUDP4FwdClients::Tick(CPGSockDrivUDP4 &driv, uint32_t second) {
  if (m_inner) m_inner->Tick(driv, second);
  m_second = second;
  PGWireAddr4 pub;
  uint32_t natType = 0;
  const bool known = m_hole && m_hole->Nat(&pub, &natType);
  PGAddr server{};
  // Takes the driver lock, so it has to come before m_mutex is locked below.
  driv.GetServerAddr(&server);
  {
    std::lock_guard lock(m_mutex);
    m_driv = &driv;
    if (known) {
      const uint32_t cls = NatClass(natType, m_serverClass3);
      const PGWireAddr4 srv = pgWireAddr4From(server);
      // SetNat runs only when the class, the public address or the server differs from the last
      // values passed on; before the first loop reply nothing is passed and the class stays 0.
      if (cls != m_class || !(pub == m_pub) || !(srv == m_server)) {
        m_class = cls;
        m_pub = pub;
        m_server = srv;
        m_fwd.SetNat(cls, pub, srv, second);
      }
    }
    // The exchange reads and clears the count in one step, so bytes added by a concurrent send
    // fall into this second or the next but are not lost.
    m_fwd.Tick(second, m_sentSecond.exchange(0));
  }
  flush(driv);
}

bool CPGSockDrivUDP4FwdClients::AddrInfo(const PGAddr &peer, uint32_t *through, PGAddr *localEnd,
                                         PGAddr *remoteEnd, PGAddr *relayEnd) {
  if (m_inner && m_inner->AddrInfo(peer, through, localEnd, remoteEnd, relayEnd)) return true;
  PGWireAddr4 relay;
  {
    std::lock_guard lock(m_mutex);
    if (!m_fwd.ActiveRelay(pgWireAddr4From(peer), &relay)) return false;
  }
  *through = kThroughForwarded;
  *localEnd = *remoteEnd = pgWireAddr4To(relay);
  *relayEnd = PGAddr{};
  return true;
}

void CPGSockDrivUDP4FwdClients::OnMsg(CPGSockDrivUDP4 &driv, uint32_t type, uint32_t a, uint32_t b) {
  if (m_inner) m_inner->OnMsg(driv, type, a, b);
}

// ---- The seam's other hooks: the wrapped clients' ----

void CPGSockDrivUDP4FwdClients::OnEnable(CPGSockDrivUDP4 &driv, bool on) {
  if (m_inner) m_inner->OnEnable(driv, on);
}

void CPGSockDrivUDP4FwdClients::OnAddrs(CPGSockDrivUDP4 &driv, const PGAddr &server, const PGAddr &local) {
  if (m_inner) m_inner->OnAddrs(driv, server, local);
}

void CPGSockDrivUDP4FwdClients::OnClean(CPGSockDrivUDP4 &driv) {
  if (m_inner) m_inner->OnClean(driv);
}

void CPGSockDrivUDP4FwdClients::OnData(CPGSockDrivUDP4 &driv, const PGAddr &src, const PGAddr &fwd,
                                       bool remember) {
  if (m_inner) m_inner->OnData(driv, src, fwd, remember);
}

bool CPGSockDrivUDP4FwdClients::AddrIsOwn(const PGAddr &addr) {
  return m_inner && m_inner->AddrIsOwn(addr);
}

bool CPGSockDrivUDP4FwdClients::PubAddr(PGAddr *out) {
  return m_inner && m_inner->PubAddr(out);
}

void CPGSockDrivUDP4FwdClients::OnTryConnect(CPGSockDrivUDP4 &driv, const PGAddr &addr) {
  if (m_inner) m_inner->OnTryConnect(driv, addr);
}

int CPGSockDrivUDP4FwdClients::ReadSocket(int fd, void *buf, unsigned size, PGAddr *from) {
  return m_inner ? m_inner->ReadSocket(fd, buf, size, from) : -1;
}
