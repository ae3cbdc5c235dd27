#pragma once
// The test rendezvous server: a registration and relay server for engine
// tests, built on the engine's own transport (CPGSocketProc) in server mode
// with the engine's connect protocol (CPGSockConnect).
//
// Layers:
// - L1 (built in): registration ('H' answered with 'I' in place, with an
//   optional redirect table) and proxy relay ('D' -> 'E' to the peer, 'F' ->
//   'G' back to the requester). It keeps no other state than the short
//   form's return table.
// - Further layers (NAT services, forwarding coordination, TCP/HTTP relay)
//   plug in through IRendezvousLayer, each in files of its own here:
//     server.AddLayer(&layer, {129, 135});   // datagram kinds it takes
//   Before Start. Start calls every layer's Start (a layer may open sockets
//   or listeners of its own there, bound to server.Host()); Stop calls Stop
//   in reverse order. A datagram whose kind byte (byte 1) is registered
//   goes to the layer's OnDatagram first: path kinds (65..127) and the UDP4
//   control kinds that stations send to their server (129, 131, 133, 135,
//   140, 141, 143, 145, 160, 162, 163; pgUdp4ServerBound) in the
//   transport's I/O thread under its lock, session kinds (0..63) in the same
//   thread without it. Other control kinds never reach the server.
//   OnSecond runs once a second in the I/O thread, under no lock.
//
// - L5 (session endpoint and server peer, RendezvousPeerLayer) runs a
//   session layer on the server's transport: it attaches itself with
//   SetSessionSink and then receives the session datagrams and reports.
//
// Guard rails: binds only to 127.0.0.0/8 and ::1 unless the caller states
// that it runs inside a test network namespace (inNamespace); stops by
// itself after timeoutSec.
//
// Threading: Start, Stop and AddLayer on one thread (the owner's); the
// transport's I/O thread runs the handlers; the time-out runs on a watcher
// thread of its own.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PGAddr.h"
#include "PGSockTransport.h"
#include "PGSocketDriv.h"

class CPGSocketProc;
class CPGSockConnect;

namespace pgrendezvous {

class RendezvousServer;

class IRendezvousLayer {
 public:
  virtual ~IRendezvousLayer() = default;
  // After the server's transport runs; false makes Start fail.
  virtual bool Start(RendezvousServer &server) {
    (void)server;
    return true;
  }
  virtual void Stop() {}
  // A datagram of a registered kind; true when the layer consumed it.
  virtual bool OnDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf) = 0;
  virtual void OnSecond(CPGSocketProc &proc) { (void)proc; }
};

struct RendezvousConfig {
  // IPv4 bind address and port (port 0: any free port).
  PGAddr bind4{};
  // Also serve IPv6 on ::1 (or bind6) when set.
  bool udp6 = false;
  PGAddr bind6{};
  // True only for callers inside a test network namespace: other addresses
  // than loopback may be bound there.
  bool inNamespace = false;
  // The server stops by itself after this many seconds.
  uint32_t timeoutSec = 120;
  // Redirect pairs {IPv4 server, IPv6 server}, chosen by the station name's hash.
  std::vector<std::pair<PGAddr, PGAddr>> redirects;
};

class RendezvousServer {
 public:
  explicit RendezvousServer(RendezvousConfig config);
  ~RendezvousServer();
  RendezvousServer(const RendezvousServer &) = delete;
  RendezvousServer &operator=(const RendezvousServer &) = delete;

  // Before Start; false for a kind taken already or after Start.
  bool AddLayer(IRendezvousLayer *layer, std::initializer_list<uint8_t> kinds);
  bool Start();
  void Stop();
  bool Running() const;
  // Blocks until the server stopped (by Stop or its time-out).
  void Wait();

  // The bound addresses (valid after Start).
  PGAddr Addr4() const { return m_addr4; }
  PGAddr Addr6() const { return m_addr6; }
  // The IPv4 host the server binds, for layers opening sockets beside it.
  PGAddr Host() const { return m_config.bind4; }
  CPGSocketProc &Proc();
  // A session layer on the server's transport (the session endpoint layer):
  // while set, every session datagram and session report goes to it instead
  // of the layers. Any thread; null detaches it.
  void SetSessionSink(IPGSockTransportSink *sink) { m_sink.store(sink); }
  IPGSockTransportSink *SessionSink() const { return m_sink.load(); }

  // Dispatch to the layers (called by the server's transport seams).
  bool LayerDatagram(CPGSocketProc &proc, uint32_t drivType, const PGAddr &src, PGSocketBuf &buf);
  void LayerSecond(CPGSocketProc &proc);

 private:
  class Up;
  class Proto;
  static bool bindAllowed(const PGAddr &addr, bool v6, bool inNamespace);
  void watch();

  RendezvousConfig m_config;
  IRendezvousLayer *m_byKind[256] = {};
  std::vector<IRendezvousLayer *> m_layers;
  std::unique_ptr<Up> m_up;
  std::unique_ptr<Proto> m_proto;
  std::unique_ptr<IPGSocketDriv> m_udp4, m_udp6;
  std::unique_ptr<CPGSocketProc> m_proc;
  std::atomic<IPGSockTransportSink *> m_sink{nullptr};
  PGAddr m_addr4{}, m_addr6{};

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_running = false;
  bool m_stopping = false;
  std::thread m_watcher;
};

}  // namespace pgrendezvous
