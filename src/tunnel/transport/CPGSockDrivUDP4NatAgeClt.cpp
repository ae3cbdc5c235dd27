/*
 * Drives one measurement at a time from the one-second tick. TimerProc lets Start open the socket
 * and send the first probe pair, then looks for an answer on each tick: a match hands the keep
 * time to the owner, and a missed deadline moves on to the next lower one with a new sequence
 * number. Only Restart sets m_running, so a raised flag does nothing until Restart is called. Stop
 * closes the socket and resets the counters but leaves m_running alone.
 */
#include "CPGSockDrivUDP4NatAgeClt.h"

#include <poll.h>

#include "PGLog.h"
#include "PGSockNatRules.h"
#include "PGWireUdp4.h"
#include "pgUtil.h"

bool PGNatAgeUdpLink::Open() {
  PGAddr bind = m_host;
  bind.usPort = 0;
  return m_sock.Open(0, bind, 0, 1, nullptr);
}

int PGNatAgeUdpLink::Send(const void *data, unsigned length, const PGAddr &dst) {
  return m_sock.Send(data, length, dst, 0);
}

int PGNatAgeUdpLink::Receive(void *buffer, unsigned size) {
  // -1 covers a closed socket, a poll error and an empty queue alike. The zero timeout means poll
  // returns at once, so the I/O thread is not held up.
  if (!m_sock.IsOpen()) return -1;
  pollfd p{m_sock.Fd(), POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  if (ready < 0) {
    pgLogPrint(0, "SockDrivUDP4NatAgeClt: Receive, select failed, errno=%d", errno);
    return -1;
  }
  if (ready == 0 || !(p.revents & POLLIN)) return -1;
  PGAddr from{};
  return m_sock.Receive(buffer, size, &from);
}

void CPGSockDrivUDP4NatAgeClt::Disarm() {
  Stop();
  m_running = false;
  m_armed = false;
}

void CPGSockDrivUDP4NatAgeClt::SetServer(const PGWireAddr4 &server) {
  // An unchanged server returns early, so repeated calls do not disturb a measurement. The first
  // server set raises no restart flag either.
  if (server.port == m_server.port && std::memcmp(server.ip, m_server.ip, 4) == 0) return;
  const bool wasSet = m_server.isSet();
  m_server = server;
  if (wasSet) m_restart = true;
}

void CPGSockDrivUDP4NatAgeClt::Restart(uint32_t now) {
  if (!m_restart) return;
  m_restart = false;
  Stop();
  m_running = true;
  Start(now);
}

bool CPGSockDrivUDP4NatAgeClt::Start(uint32_t now) {
  if (!m_running || !m_server.isSet()) return false;
  if (m_link.IsOpen()) return true;
  // After a failed open m_running stays true, so the next TimerProc tick tries again.
  if (!m_link.Open()) {
    pgLogPrint(0, "SockDrivUDP4NatAgeClt: Start, Open detect socket failed");
    Stop();
    return false;
  }
  m_keep = kPGNatAgeStartKeep;
  m_lastProbe = now;
  m_restart = false;
  ++m_seq;
  sendProbe();
  pgLogDebug("CPGSockDrivUDP4NatAgeClt::Start, success.");
  pgLogPrint(3, "SockDrivUDP4NatAgeClt: Start, success.");
  return true;
}

void CPGSockDrivUDP4NatAgeClt::Stop() {
  m_link.Close();
  m_keep = kPGNatKeepMin;
  m_lastProbe = 0;
  m_seq = 0;
}

void CPGSockDrivUDP4NatAgeClt::sendProbe() {
  PGUdp4NatAge probe;
  probe.kind = kPGUdp4NatAgeProbe;
  probe.seq = m_seq;
  probe.keep = m_keep;
  uint8_t dg[12];
  const std::size_t n = pgUdp4NatAgeEncode(probe, dg, sizeof(dg));
  const PGAddr dst = pgWireAddr4To(m_server);
  // Twice in a row: one lost datagram must not cost a whole step.
  for (int i = 0; i < 2; ++i) m_link.Send(dg, unsigned(n), dst);
}

bool CPGSockDrivUDP4NatAgeClt::answered() {
  bool ok = false;
  uint8_t in[12];
  // Drain what waits: late answers to older probes are skipped.
  for (int i = 0; i < 16; ++i) {
    const int n = m_link.Receive(in, sizeof(in));
    if (n < 0) break;
    PGUdp4NatAge msg;
    if (n > 11 && pgUdp4NatAgeDecode(in, unsigned(n), msg) && msg.kind == kPGUdp4NatAgeAnswer &&
        msg.seq == m_seq)
      ok = true;
  }
  return ok;
}

void CPGSockDrivUDP4NatAgeClt::TimerProc(uint32_t now) {
  if (!m_armed || !Start(now)) return;
  // Answers are read before the deadline is checked, so one that arrives in the deadline tick
  // still counts.
  if (answered()) {
    pgLogDebug("CPGSockDrivUDP4NatAgeClt::TimerProc, NAT age detect finish, NatKeep=%u", m_keep);
    pgLogPrint(3, "SockDrivUDP4NatAgeClt: TimerProc, NAT age detect finish, NatKeep=%u", m_keep);
    if (m_keep != m_owner.NatKeep()) m_owner.TakeNatKeep(m_keep);
  } else {
    // With m_keep 60 the step is given up once 65 seconds have passed since the probe.
    if (now - m_lastProbe < m_keep + 5) return;
    pgLogDebug("CPGSockDrivUDP4NatAgeClt::TimerProc, NAT age detect timeout, NatKeep=%u", m_keep);
    pgLogPrint(3, "SockDrivUDP4NatAgeClt: TimerProc, NAT age detect timeout, NatKeep=%u", m_keep);
    const uint32_t next = pgNatAgeNextKeep(m_keep);
    if (next != 0) {
      m_keep = next;
      m_lastProbe = now;
      ++m_seq;
      sendProbe();
      return;
    }
  }
  // Reached after an answer or when no lower keep time is left. Stop resets m_keep, so the owner
  // has to take the value before this.
  Stop();
  m_running = false;
}
