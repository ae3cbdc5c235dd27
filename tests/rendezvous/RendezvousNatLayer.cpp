/*
 * Answers a station's NAT questions over UDP: its public address, whether a mapping still lives
 * after some time, whether a stranger's datagram gets in, and how to pass a message to another
 * station. The server's I/O thread drives OnDatagram and OnSecond, while a second thread serves
 * the probe sockets. A loop request enters its sender in the station map and the proxy relay looks
 * both ends up there, so stations must loop first. Start opens the sockets before it runs the
 * thread, and Stop joins the thread before it closes them.
 */
#include "RendezvousNatLayer.h"

#include <poll.h>

#include <cstring>

#include "CPGSocketProc.h"

namespace pgrendezvous {

namespace {

uint64_t stationKey(const PGWireAddr4 &a) {
  uint64_t k = 0;
  for (uint8_t b : a.ip) k = (k << 8) | b;
  return (k << 16) | a.port;
}

// A 142 naming the observed source of a 141; 0 when data is no 141.
std::size_t natReport(const uint8_t *data, std::size_t size, const PGAddr &src, uint8_t *out,
                      std::size_t room) {
  PGUdp4AddrMsg probe;
  if (!pgUdp4AddrMsgDecode(data, size, probe) || probe.kind != 141) return 0;
  PGUdp4AddrMsg report;
  report.kind = 142;
  report.addr[0] = pgWireAddr4From(src);
  return pgUdp4AddrMsgEncode(report, out, room);
}

}  // namespace

// The loop reply is filled with at most seven probe addresses, so further hosts are dropped before
// sockets are opened for them.
RendezvousNatLayer::RendezvousNatLayer(NatLayerConfig config) : m_config(std::move(config)) {
  if (m_config.probeHosts.size() > 7) m_config.probeHosts.resize(7);
}

RendezvousNatLayer::~RendezvousNatLayer() {
  Stop();
}

bool RendezvousNatLayer::Start(RendezvousServer &server) {
  if (m_config.fullConeTest) {
    auto tester = std::make_unique<PGSockUdpSocket>();
    PGAddr bind = server.Host();
    bind.usPort = 0;
    // Port 0 gives the tester a port of its own on the server's host, one that the stations have
    // not sent to.
    if (!tester->Open(0, bind, 0, 1, nullptr)) return false;
    std::lock_guard lock(m_testerMutex);
    m_tester = std::move(tester);
  }
  for (const PGAddr &host : m_config.probeHosts) {
    auto sock = std::make_unique<PGSockUdpSocket>();
    PGAddr bind = host;
    bind.usPort = 0;
    if (!sock->Open(0, bind, 0, 1, nullptr)) return false;
    m_probes.push_back(std::move(sock));
  }
  {
    std::lock_guard lock(m_addrMutex);
    for (const auto &sock : m_probes) m_probeAddrs.push_back(pgWireAddr4From(sock->Local()));
  }
  m_stop = false;
  // The thread walks m_probes without a lock, so the vector must be complete before this line and
  // stay unchanged until Stop has joined.
  m_thread = std::thread([this] { probeLoop(); });
  return true;
}

// May run more than once, since the destructor calls it again after the owner did: a joined thread
// is no longer joinable and the clears find nothing. The join waits for the loop's current poll,
// about 100 ms at most when idle.
void RendezvousNatLayer::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  {
    std::lock_guard lock(m_addrMutex);
    m_probeAddrs.clear();
  }
  m_probes.clear();
  std::lock_guard lock(m_testerMutex);
  m_tester.reset();
}

PGAddr RendezvousNatLayer::TesterAddr() const {
  std::lock_guard lock(m_testerMutex);
  return m_tester ? m_tester->Local() : PGAddr{};
}

void RendezvousNatLayer::coneTest(Station &st, const PGWireAddr4 &pub) {
  std::lock_guard lock(m_testerMutex);
  if (!m_tester || st.coneTested) return;
  // Marked before the send, so a failed send is not repeated for this entry, while m_coneTests
  // counts just the sends that succeeded. The lock is held throughout to keep Stop from destroying
  // the socket in between.
  st.coneTested = true;
  PGUdp4AddrMsg note;
  note.kind = 140;
  note.addr[0] = pgWireAddr4From(m_tester->Local());
  note.addr[1] = pub;
  uint8_t out[20];
  const std::size_t len = pgUdp4AddrMsgEncode(note, out, sizeof(out));
  if (len && m_tester->Send(out, unsigned(len), pgWireAddr4To(pub), 0) > 0) ++m_coneTests;
}

std::vector<PGAddr> RendezvousNatLayer::ProbeAddrs() const {
  std::lock_guard lock(m_addrMutex);
  std::vector<PGAddr> out;
  for (const PGWireAddr4 &a : m_probeAddrs) out.push_back(pgWireAddr4To(a));
  return out;
}

void RendezvousNatLayer::probeLoop() {
  std::vector<pollfd> fds;
  for (const auto &s : m_probes) fds.push_back({s->Fd(), POLLIN, 0});
  while (!m_stop) {
    // The 100 ms limit is what lets the loop notice m_stop. With no probe hosts the call simply
    // sleeps for that time.
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      uint8_t in[256], out[16];
      PGAddr from{};
      const int n = m_probes[i]->Receive(in, sizeof(in), &from);
      if (n <= 0) continue;
      const std::size_t len = natReport(in, std::size_t(n), from, out, sizeof(out));
      // The answer leaves through the socket that was asked, so it comes from the address the
      // station probed and can pass back through its mapping.
      if (len) m_probes[i]->Send(out, unsigned(len), from, 0);
    }
  }
}

void RendezvousNatLayer::sendTo(CPGSocketProc &proc, const PGAddr &dst, const void *data, std::size_t size) {
  // The payload sits behind the headroom the driver may use for its own headers, and anything over
  // 256 bytes is dropped. The largest message built here has a 180-byte buffer.
  uint8_t frame[kPGSocketBufHeadroom + 256];
  if (size > 256) return;
  std::memcpy(frame + kPGSocketBufHeadroom, data, size);
  PGSocketBuf buf{frame, kPGSocketBufHeadroom, uint32_t(sizeof(frame)), uint32_t(size)};
  if (IPGSocketDriv *d = proc.Driver(0)) d->Send(0, &dst, &buf, nullptr, 1);
}

bool RendezvousNatLayer::OnDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                    PGSocketBuf &buf) {
  if (drivType != 0 || buf.uLength < 2) return false;
  const uint8_t *data = buf.pData + buf.uOffset;
  // The second byte selects the message, hence the length check above. Malformed messages of the
  // handled types still return true, so they count as taken here.
  switch (data[1]) {
    case 129:
      return onLoop(proc, src, data, buf.uLength);
    case 135:
      return onAge(proc, src, data, buf.uLength);
    case 141: {
      uint8_t out[16];
      const std::size_t len = natReport(data, buf.uLength, src, out, sizeof(out));
      if (len) sendTo(proc, src, out, len);
      return true;
    }
    case 143:
    case 145:
      return onProxy(proc, src, data, buf.uLength);
    default:
      return false;
  }
}

bool RendezvousNatLayer::onLoop(CPGSocketProc &proc, const PGAddr &src, const uint8_t *data, uint32_t size) {
  PGUdp4Loop req;
  if (!pgUdp4LoopDecode(data, size, req) || req.kind != kPGUdp4LoopRequest) return true;
  const PGWireAddr4 pub = pgWireAddr4From(src);
  // A request that decodes creates or refreshes the entry, with or without a report; this is what
  // makes the sender known to onProxy.
  Station &st = m_stations[stationKey(pub)];
  st.seen = Clock::now();
  PGUdp4Loop reply;
  reply.kind = kPGUdp4LoopReply;
  reply.size = 136;
  // The NAT data occupies bytes 44..55, so a request must be at least 56 bytes long to carry a
  // report.
  if (req.flag & 1 && req.size >= 56) {
    st.report = req;
    st.reported = true;
    reply.flag |= 1;
  }
  if (st.reported) {
    reply.natType = st.report.natType;
    reply.natKeep = st.report.natKeep;
    reply.rule = st.report.rule;
    std::memcpy(reply.sameIp, st.report.sameIp, 4);
    std::memcpy(reply.param, st.report.param, 4);
  } else {
    // The first view with the same IP wins and the port is ignored, so one view covers the
    // stations behind that router.
    for (const NatView &v : m_config.views) {
      if (std::memcmp(v.ip, pub.ip, 4) != 0) continue;
      reply.natType = v.natType;
      reply.rule = v.rule;
      std::memcpy(reply.sameIp, pub.ip, 4);
      std::memcpy(reply.param, v.param, 4);
      break;
    }
  }
  reply.pub = pub;
  reply.local = req.local;
  {
    std::lock_guard lock(m_addrMutex);
    for (std::size_t i = 0; i < m_probeAddrs.size() && i < 7; ++i) reply.probe[i] = m_probeAddrs[i];
  }
  uint8_t out[136];
  const std::size_t len = pgUdp4LoopEncode(reply, out, sizeof(out));
  if (len) sendTo(proc, src, out, len);
  // After the reply, so the station has its public address when the test
  // arrives.
  if (st.reported) coneTest(st, pub);
  return true;
}

bool RendezvousNatLayer::onAge(CPGSocketProc &proc, const PGAddr &src, const uint8_t *data, uint32_t size) {
  PGUdp4NatAge probe;
  if (!pgUdp4NatAgeDecode(data, size, probe) || probe.kind != kPGUdp4NatAgeProbe) return true;
  PGUdp4NatAge answer{kPGUdp4NatAgeAnswer, probe.seq, probe.keep};
  // The product is formed in 64 bits so that a long keep time cannot wrap. A keep of 50 at 60 ms
  // per second gives 3000 ms; a zero in either factor answers at once.
  const auto delay = std::chrono::milliseconds(uint64_t(probe.keep) * m_config.ageSecondMs);
  if (delay.count() == 0) {
    uint8_t out[12];
    sendTo(proc, src, out, pgUdp4NatAgeEncode(answer, out, sizeof(out)));
    return true;
  }
  // A bounded queue: a station probes twice per step, a few stations at once.
  if (m_ages.size() < 256) m_ages.push_back({Clock::now() + delay, src, answer});
  return true;
}

void RendezvousNatLayer::OnSecond(CPGSocketProc &proc) {
  const auto now = Clock::now();
  for (auto it = m_ages.begin(); it != m_ages.end();) {
    if (it->due > now) {
      ++it;
      continue;
    }
    uint8_t out[12];
    sendTo(proc, it->dst, out, pgUdp4NatAgeEncode(it->msg, out, sizeof(out)));
    // erase returns the next entry, so the iterator advances only on the branch that keeps one.
    it = m_ages.erase(it);
  }
  const auto ttl = std::chrono::seconds(m_config.stationTtlSec);
  // Dropping an entry also forgets its report and its cone-test mark, so a station that returns
  // later starts afresh.
  std::erase_if(m_stations, [&](const auto &kv) { return now - kv.second.seen > ttl; });
}

// Checks the age itself because the sweep in OnSecond may not have removed an expired entry yet.
// It uses find, so a lookup never registers an address.
bool RendezvousNatLayer::knownStation(const PGWireAddr4 &addr) {
  const auto it = m_stations.find(stationKey(addr));
  return it != m_stations.end() &&
         Clock::now() - it->second.seen <= std::chrono::seconds(m_config.stationTtlSec);
}

bool RendezvousNatLayer::onProxy(CPGSocketProc &proc, const PGAddr &src, const uint8_t *data, uint32_t size) {
  PGUdp4ExtProxy msg;
  if (!pgUdp4ExtProxyDecode(data, size, msg)) return true;
  const PGWireAddr4 from = pgWireAddr4From(src);
  // 143 comes from the requester (its public address at 12..19) and goes to
  // the target; 145 comes from the target and goes back to the requester.
  const bool request = msg.kind == kPGUdp4ExtProxyRequest;
  if (!request && msg.kind != 145) return true;
  const PGWireAddr4 dst = request ? msg.target : msg.reqPub;
  PGWireAddr4 dstKey = dst;
  dstKey.flag = 0;
  PGWireAddr4 fromKey = from;
  fromKey.flag = 0;
  // A request must name its real source as requester, because the later 145 is sent to whatever
  // address that field holds.
  if (!knownStation(fromKey) || !knownStation(dstKey) ||
      (request && !(msg.reqPub.port == from.port && std::memcmp(msg.reqPub.ip, from.ip, 4) == 0))) {
    ++m_refused;
    return true;
  }
  msg.kind = request ? 144 : 146;
  // The receiver learns its own public address from this field: a 143 from A to B reaches B as a
  // 144 carrying B's address.
  msg.server = dstKey;
  uint8_t out[180];
  const std::size_t len = pgUdp4ExtProxyEncode(msg, out, sizeof(out));
  if (len) {
    sendTo(proc, pgWireAddr4To(dstKey), out, len);
    ++m_relayed;
  }
  return true;
}

}  // namespace pgrendezvous
