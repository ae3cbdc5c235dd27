#pragma once
// Layer L4 of the test rendezvous server: the TCP and HTTP relay that
// stations reach through their TCP relay driver when UDP does not pass.
//
// Two listeners on the server's host (port 0 each): the TCP one speaks the
// framed record stream on one connection; the HTTP one takes a GET request
// (answered with a "pgRelay-Cookie:" head, then records down) and the POST
// request that repeats its cookies (records up). Each tunnel owns a real UDP
// socket on the server's host: its address is the station's relay-side
// IPv4 address (command 4 -> 5, relay address mode 0), command 0 is sent
// from it, and every datagram arriving on it goes down as command 1 with
// the sender's address. So the registration server sees a tunnelled
// station at that address, and relayed and UDP stations meet.
//
// Guard rails: binds only the server's host; a record longer than 4096
// bytes or a bad head closes that tunnel; each tunnel's unsent bytes are
// capped (records beyond the cap are dropped, as a full network would).
//
// Threading: Start and Stop on the server owner's thread; one thread of the
// layer's own serves every socket; NotifyPush and the counters may be
// called from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "RendezvousServer.h"

namespace pgrendezvous {

class RelayLayer final : public IRendezvousLayer {
 public:
  RelayLayer();
  ~RelayLayer() override;

  bool Start(RendezvousServer &server) override;
  void Stop() override;
  bool OnDatagram(CPGSocketProc &, uint32_t, const PGAddr &, PGSocketBuf &) override { return false; }

  // The listeners (valid after Start).
  PGAddr TcpAddr() const { return m_tcpAddr; }
  PGAddr HttpAddr() const { return m_httpAddr; }
  // Sends a push notification down every tunnel that asked for pushes.
  void NotifyPush();
  // Tunnels opened so far, and those that asked for pushes.
  uint32_t TunnelsOpened() const { return m_opened.load(); }
  uint32_t PushRequests() const { return m_pushRequests.load(); }

  static constexpr std::size_t kOutCap = 4u << 20;

 private:
  struct Conn;
  struct Tunnel;
  void run();
  void acceptOn(int listener, bool http);
  void readConn(int fd);
  void writeConn(int fd);
  void readUdp(Tunnel &t);
  bool httpHead(Conn &c);
  void records(Conn &c, Tunnel &t);
  void down(Tunnel &t, const std::string &bytes);
  Tunnel *newTunnel();
  void closeTunnel(uint32_t id);
  void closeConn(int fd);

  PGAddr m_host{};
  PGAddr m_tcpAddr{}, m_httpAddr{};
  int m_tcp = -1, m_http = -1, m_wake = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_pushNow{false};
  std::atomic<uint32_t> m_opened{0}, m_pushRequests{0};
  std::thread m_thread;

  // The layer thread's own.
  std::map<int, std::unique_ptr<Conn>> m_conns;
  std::map<uint32_t, std::unique_ptr<Tunnel>> m_tunnels;
  uint32_t m_nextId = 1;
};

}  // namespace pgrendezvous
