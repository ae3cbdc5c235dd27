#pragma once
// The NAT age probe: measures how long the home router keeps an idle UDP
// mapping open (the NAT keep time). From a socket of its own it asks the
// server to answer after K seconds (kind 135 {seq, K}, sent twice) and
// lowers K by 5 from 60 while no answer (kind 136 with the same sequence)
// gets back through the router within K + 5 seconds. The first K answered
// becomes the hole client's keep time; when even 15 fails the hole client
// keeps its own.
//
// Plain class driven by the UDP4 driver's one-second tick (TimerProc with
// the driver's second); the socket and the hole client come in through the
// two small interfaces below, so tests step it by hand. Runs only in the
// transport's I/O thread; not thread-safe.

#include <cstdint>
#include <memory>

#include "PGAddr.h"
#include "PGSockUdpSocket.h"
#include "PGWireAddr.h"

// The probe's own socket: non-blocking, separate from the driver's.
class IPGNatAgeLink {
 public:
  virtual ~IPGNatAgeLink() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual int Send(const void *data, unsigned length, const PGAddr &dst) = 0;
  // The datagram's length (at most size bytes kept) or -1 when none waits.
  virtual int Receive(void *buffer, unsigned size) = 0;
};

// The owner of the NAT keep time (the hole client).
class IPGNatKeepOwner {
 public:
  virtual ~IPGNatKeepOwner() = default;
  virtual uint32_t NatKeep() const = 0;
  // A measured keep time that differs: the owner stores it, marks its NAT
  // report pending and sends a loop request.
  virtual void TakeNatKeep(uint32_t keep) = 0;
};

// The real link: a UDP socket on the given host address, any port.
class PGNatAgeUdpLink final : public IPGNatAgeLink {
 public:
  explicit PGNatAgeUdpLink(const PGAddr &host) : m_host(host) {}
  bool Open() override;
  void Close() override { m_sock.Close(); }
  bool IsOpen() const override { return m_sock.IsOpen(); }
  int Send(const void *data, unsigned length, const PGAddr &dst) override;
  int Receive(void *buffer, unsigned size) override;

 private:
  PGAddr m_host;
  PGSockUdpSocket m_sock;
};

class CPGSockDrivUDP4NatAgeClt {
 public:
  CPGSockDrivUDP4NatAgeClt(IPGNatAgeLink &link, IPGNatKeepOwner &owner) : m_link(link), m_owner(owner) {}

  // From the driver's Initialize and Clean (Clean also stops a measurement).
  void Arm() { m_armed = true; }
  void Disarm();
  // The server the probes go to; a change away from a set server asks for a
  // new measurement.
  void SetServer(const PGWireAddr4 &server);
  void RaiseRestart() { m_restart = true; }
  void ClearRestart() { m_restart = false; }
  bool RestartRaised() const { return m_restart; }
  // From the hole client's loop reply: a raised restart flag starts anew.
  void Restart(uint32_t now);
  // True when a measurement runs (opens the socket and sends the first
  // probe pair when it is not open yet).
  bool Start(uint32_t now);
  void Stop();
  // Once a second (driver seconds).
  void TimerProc(uint32_t now);

  uint32_t Keep() const { return m_keep; }
  uint32_t Seq() const { return m_seq; }
  bool Running() const { return m_running; }

 private:
  void sendProbe();
  bool answered();

  IPGNatAgeLink &m_link;
  IPGNatKeepOwner &m_owner;
  bool m_armed = false;
  uint32_t m_keep = 10;
  uint32_t m_lastProbe = 0;
  uint32_t m_seq = 0;
  bool m_restart = false;
  bool m_running = false;
  PGWireAddr4 m_server;
};
