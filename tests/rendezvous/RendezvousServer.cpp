/*
 * Runs the engine's transport in server mode and passes its datagrams to the layers that
 * registered for their kind. Up receives the session side of the transport and Proto the path and
 * control side, and both end in LayerDatagram, which picks the layer by the kind byte. Start
 * builds the seams and drivers, then the transport, then the layers, and last the watcher thread.
 * That thread waits for Stop or the time-out and takes everything down in the opposite order, so
 * both ways of ending share one path.
 */
#include "RendezvousServer.h"

#include <algorithm>
#include <chrono>

#include "CPGSockConnect.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP6.h"
#include "CPGSocketProc.h"

namespace pgrendezvous {

namespace {

// The server's drivers see only the addresses they are given.
PGSockNetEnv fixedNet(const PGAddr &host, unsigned family) {
  PGSockNetEnv net;
  // host is captured by value because the function outlives this call. It reports one address for
  // the matching family, 0 for IPv4 and 1 for IPv6, and none for the other.
  net.listAddrs = [host, family](PGAddr *out, unsigned room, unsigned want) -> unsigned {
    if (want != family || room == 0) return 0;
    out[0] = host;
    out[0].usPort = 0;
    out[0].usFlag = 0;
    return 1;
  };
  net.selectAddr = [](PGAddr *, const PGAddr &) { return false; };
  return net;
}

}  // namespace

// The transport's up-calls: session-kind datagrams go to the layers.
class RendezvousServer::Up final : public IPGSocketProcUp {
 public:
  explicit Up(RendezvousServer &server) : m_server(server) {}
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnnt,
                     uint32_t drivType) override {
    // An attached sink takes the session datagrams completely; the layers see them only while
    // there is none. The sink is loaded once, so detaching it meanwhile cannot turn the checked
    // pointer into null.
    if (IPGSockTransportSink *sink = m_server.SessionSink()) {
      sink->SockEventData(src, buf, sockId, cnnt, drivType);
    } else if (src && buf && m_server.m_proc) {
      m_server.LayerDatagram(*m_server.m_proc, drivType, *src, *buf);
    }
  }
  void SockEventConnect(uint32_t sockId, uint32_t action) override {
    if (IPGSockTransportSink *sink = m_server.SessionSink()) sink->SockEventConnect(sockId, action);
  }
  void SockEventReport(uint32_t sockId, uint32_t code) override {
    if (IPGSockTransportSink *sink = m_server.SessionSink()) sink->SockEventReport(sockId, code);
  }
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnnt, uint32_t cost) override {
    if (IPGSockTransportSink *sink = m_server.SessionSink()) sink->SockEventPath(sockId, add, cnnt, cost);
  }
  void BatchFlush() override {
    if (IPGSockTransportSink *sink = m_server.SessionSink()) sink->BatchFlush();
  }
  void SockHookTick() override {
    if (m_server.m_proc) m_server.LayerSecond(*m_server.m_proc);
  }

 private:
  RendezvousServer &m_server;
};

// The engine's connect protocol with the layers' path kinds in front.
class RendezvousServer::Proto final : public IPGSockConnectProto {
 public:
  explicit Proto(RendezvousServer &server) : m_server(server) {}
  void OnPathMsg(CPGSocketProc &p, uint32_t d, const PGAddr &s, PGSocketBuf &b) override {
    // A layer that returns false leaves the datagram to the engine's protocol, so it can watch a
    // path kind without taking it over.
    if (!m_server.LayerDatagram(p, d, s, b)) m_connect.OnPathMsg(p, d, s, b);
  }
  uint32_t PeerCnntStep(CPGSocketProc &p, PGSockPeer &peer, uint32_t f, uint32_t r) override {
    return m_connect.PeerCnntStep(p, peer, f, r);
  }
  uint32_t CnntMainCheck(CPGSocketProc &p, uint32_t f, uint32_t r) override {
    return m_connect.CnntMainCheck(p, f, r);
  }
  void PeerCnntSendAll(CPGSocketProc &p, PGSockPeer &peer) override { m_connect.PeerCnntSendAll(p, peer); }
  void CnntAddrRequest(CPGSocketProc &p, PGSockPeer &peer, PGCnntAddr &c) override {
    m_connect.CnntAddrRequest(p, peer, c);
  }
  void CnntTimer(CPGSocketProc &p) override { m_connect.CnntTimer(p); }
  void ServerSweep(CPGSocketProc &p) override { m_connect.ServerSweep(p); }
  void NoteIncoming(CPGSocketProc &p, const PGAddr &m, const PGAddr &f) override {
    m_connect.NoteIncoming(p, m, f);
  }
  void PeerAdopt(CPGSocketProc &p, PGSockPeer &peer) override { m_connect.PeerAdopt(p, peer); }
  void CnntDropNotice(CPGSocketProc &p, PGSockPeer &peer, PGCnntAddr &c) override {
    m_connect.CnntDropNotice(p, peer, c);
  }
  void AddrCheck(CPGSocketProc &p) override { m_connect.AddrCheck(p); }
  void ThroughCheck(CPGSocketProc &p, PGSockPeer &peer) override { m_connect.ThroughCheck(p, peer); }
  void CnntReorder(CPGSocketProc &p, PGSockPeer &peer) override { m_connect.CnntReorder(p, peer); }
  void Clean(CPGSocketProc &p) override { m_connect.Clean(p); }
  void OnServerControl(CPGSocketProc &p, uint32_t d, const PGAddr &s, PGSocketBuf &b) override {
    // The result is dropped because control datagrams have no second handler here: what no layer
    // takes ends at this point.
    m_server.LayerDatagram(p, d, s, b);
  }

 private:
  RendezvousServer &m_server;
  CPGSockConnect m_connect;
};

RendezvousServer::RendezvousServer(RendezvousConfig config) : m_config(std::move(config)) {
  if (pgAddrType(&m_config.bind4) != kPgAddrIPv4) {
    m_config.bind4 = PGAddr{};
    m_config.bind4.ucAddr[12] = 127;
    m_config.bind4.ucAddr[15] = 1;
  }
  if (m_config.udp6 && pgAddrType(&m_config.bind6) != kPgAddrIPv6) {
    m_config.bind6 = PGAddr{};
    m_config.bind6.ucAddr[15] = 1;
  }
}

RendezvousServer::~RendezvousServer() {
  Stop();
}

bool RendezvousServer::bindAllowed(const PGAddr &addr, bool v6, bool inNamespace) {
  if (inNamespace) return true;
  if (v6) {
    for (int i = 0; i < 15; ++i) {
      if (addr.ucAddr[i]) return false;
    }
    return addr.ucAddr[15] == 1;
  }
  return addr.ucAddr[12] == 127;
}

bool RendezvousServer::AddLayer(IRendezvousLayer *layer, std::initializer_list<uint8_t> kinds) {
  std::lock_guard lock(m_mutex);
  if (!layer || m_running) return false;
  // All kinds are checked before any is stored, so a refused call leaves the table unchanged. The
  // same layer may come again with more kinds and is still listed once.
  for (uint8_t k : kinds) {
    if (m_byKind[k] && m_byKind[k] != layer) return false;
  }
  for (uint8_t k : kinds) m_byKind[k] = layer;
  if (std::find(m_layers.begin(), m_layers.end(), layer) == m_layers.end()) m_layers.push_back(layer);
  return true;
}

bool RendezvousServer::Start() {
  {
    std::lock_guard lock(m_mutex);
    // m_proc stays set after Stop, so a server that has run cannot be started a second time.
    if (m_running || m_proc) return false;
  }
  if (!bindAllowed(m_config.bind4, false, m_config.inNamespace)) return false;
  if (m_config.udp6 && !bindAllowed(m_config.bind6, true, m_config.inNamespace)) return false;
  m_up = std::make_unique<Up>(*this);
  m_proto = std::make_unique<Proto>(*this);
  auto udp4 = std::make_unique<CPGSockDrivUDP4>(fixedNet(m_config.bind4, 0));
  PGAddr bind4 = m_config.bind4;
  bind4.usFlag = 1;
  udp4->SetLocalAddr(&bind4);
  PGSocketProcEnv env;
  env.up = m_up.get();
  env.proto = m_proto.get();
  env.drivers[kPGDrivUDP4] = udp4.get();
  CPGSockDrivUDP4 *rawUdp4 = udp4.get();
  m_udp4 = std::move(udp4);
  CPGSockDrivUDP6 *rawUdp6 = nullptr;
  if (m_config.udp6) {
    auto udp6 = std::make_unique<CPGSockDrivUDP6>(fixedNet(m_config.bind6, 1));
    PGAddr bind6 = m_config.bind6;
    bind6.usFlag = 1;
    udp6->SetLocalAddr(&bind6);
    rawUdp6 = udp6.get();
    env.drivers[kPGDrivUDP6] = udp6.get();
    m_udp6 = std::move(udp6);
  } else {
    m_udp6 = std::make_unique<PGSockDrivAbsent>();
    env.drivers[kPGDrivUDP6] = m_udp6.get();
  }
  m_proc = std::make_unique<CPGSocketProc>(env);
  PGSocketProcConfig config;
  config.uServerMode = 1;
  config.uPeerMax = 64;
  if (!m_proc->Initialize(0, config)) {
    m_proc.reset();
    return false;
  }
  rawUdp4->GetLocalAddr(&m_addr4);
  if (rawUdp6) rawUdp6->GetLocalAddr(&m_addr6);
  if (!m_config.redirects.empty()) {
    // The pairs are laid out flat, IPv4 before IPv6, but the count passed is that of pairs: two
    // redirects give four addresses and a count of 2.
    std::vector<PGAddr> pairs;
    for (const auto &r : m_config.redirects) {
      pairs.push_back(r.first);
      pairs.push_back(r.second);
    }
    m_proc->SetRedirectTable(pairs.data(), unsigned(m_config.redirects.size()));
  }
  {
    std::lock_guard lock(m_mutex);
    // Must be true before the layers start. If one fails, there is no watcher yet, and Stop cleans
    // up only when Running() is true. It then stops every layer, also those not started, so a
    // layer's Stop has to cope with that.
    m_running = true;
    m_stopping = false;
  }
  for (IRendezvousLayer *layer : m_layers) {
    if (!layer->Start(*this)) {
      Stop();
      return false;
    }
  }
  m_watcher = std::thread([this] { watch(); });
  return true;
}

void RendezvousServer::watch() {
  std::unique_lock lock(m_mutex);
  m_cv.wait_for(lock, std::chrono::seconds(m_config.timeoutSec), [this] { return m_stopping; });
  m_stopping = true;
  // The mutex is released during the teardown, or a layer that calls Running() from its Stop would
  // deadlock. m_running turns false only afterwards, so Wait returns once everything is down.
  lock.unlock();
  // Layers first (reverse order), then the transport.
  for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) (*it)->Stop();
  if (m_proc) m_proc->Clean();
  lock.lock();
  m_running = false;
  m_cv.notify_all();
}

void RendezvousServer::Stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_cv.notify_all();
  }
  // Normally the watcher does the teardown and the join waits for it, also when the time-out came
  // first. A layer must not call this from its own Stop, as the watcher would then join itself.
  // The other branch serves a Start that failed in a layer.
  if (m_watcher.joinable()) {
    m_watcher.join();
  } else if (m_proc && Running()) {
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) (*it)->Stop();
    m_proc->Clean();
    std::lock_guard lock(m_mutex);
    m_running = false;
  }
}

bool RendezvousServer::Running() const {
  std::lock_guard lock(m_mutex);
  return m_running;
}

void RendezvousServer::Wait() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return !m_running; });
}

CPGSocketProc &RendezvousServer::Proc() {
  return *m_proc;
}

bool RendezvousServer::LayerDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src,
                                     PGSocketBuf &buf) {
  // The kind is the second byte of the payload, so shorter datagrams are refused. With uOffset 24
  // it is read from pData[25].
  if (buf.uLength < 2 || !buf.pData) return false;
  IRendezvousLayer *layer = m_byKind[buf.pData[buf.uOffset + 1]];
  return layer && layer->OnDatagram(proc, drivType, src, buf);
}

void RendezvousServer::LayerSecond(CPGSocketProc &proc) {
  for (IRendezvousLayer *layer : m_layers) layer->OnSecond(proc);
}

}  // namespace pgrendezvous
