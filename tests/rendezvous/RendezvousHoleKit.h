#pragma once
// Test stations' NAT clients: the hole client inside the forwarding
// clients, plugged into a UDP4 driver. HoleInner is the small part of the
// hole client's wiring the forwarding tests need (the loop exchange and the
// classification, the extended exchanges, a punched path when there is
// one), kept in step with the driver's server and local address on every
// second. Single-threaded: for drivers stepped by hand on the test's thread.

#include <cstdint>

#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP4FwdClients.h"
#include "CPGSockDrivUDP4HoleClt.h"

namespace rendezvoustest {

class HoleInner final : public IPGHoleLink, public IPGSockDrivUDP4Clients, public IPGFwdHoleView {
 public:
  // IPGHoleLink
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) override {
    return m_driv ? m_driv->SockSend(data, length, pgWireAddr4To(dst), ttl) : -1;
  }
  void OnAddr(const PGWireAddr4 &, uint32_t) override {}

  // IPGSockDrivUDP4Clients
  void OnControl(CPGSockDrivUDP4 &d, const PGAddr &from, PGSocketBuf &buf, uint32_t, int, uint32_t) override {
    m_driv = &d;
    hole.OnControl(pgWireAddr4From(from), buf.pData + buf.uOffset, buf.uLength, d.Second());
  }
  int PeerSend(CPGSockDrivUDP4 &d, const PGAddr &dst, const PGSocketBuf &buf, bool) override {
    // Under the driver lock: only what Tick cached is read here.
    m_driv = &d;
    const PGWireAddr4 peer = pgWireAddr4From(dst);
    PGWireAddr4 at;
    if (!hole.HoleCheck(peer, &m_server, uint64_t(d.Second()) * 1000) || !hole.PeerPath(peer, &at)) return -2;
    return d.SockSend(buf.pData + buf.uOffset, buf.uLength, pgWireAddr4To(at), 0);
  }
  void Tick(CPGSockDrivUDP4 &d, uint32_t second) override {
    m_driv = &d;
    PGAddr server{}, local{};
    d.GetServerAddr(&server);
    d.GetLocalAddr(&local);
    const PGWireAddr4 srv = pgWireAddr4From(server), loc = pgWireAddr4From(local);
    if (!(loc == m_local)) {
      m_local = loc;
      hole.SetLocalAddr(loc);
    }
    if (srv.isSet() && !(srv == m_server)) {
      m_server = srv;
      hole.SetInitProxy(srv, second);
    }
    if (m_server.isSet() && !m_enabled) {
      m_enabled = true;
      hole.Enable(second);
    }
    hole.LoopTick(second);
  }
  void OnMsg(CPGSockDrivUDP4 &, uint32_t, uint32_t, uint32_t) override {}

  // IPGFwdHoleView
  bool Nat(PGWireAddr4 *pub, uint32_t *natType) const override {
    if (!hole.ReplySeen()) return false;
    *pub = hole.PubAddr();
    *natType = hole.NatTypeWord();
    return true;
  }
  bool HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) const override { return hole.PeerPath(peer, at); }

  CPGSockDrivUDP4HoleClt hole{*this, nullptr};

 private:
  CPGSockDrivUDP4 *m_driv = nullptr;
  PGWireAddr4 m_server, m_local;
  bool m_enabled = false;
};

// The clients a forwarding test station gives its UDP4 driver.
struct FwdStationClients {
  HoleInner inner;
  CPGSockDrivUDP4FwdClients fwd{&inner, &inner};
};

}  // namespace rendezvoustest
