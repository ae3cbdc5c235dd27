#pragma once
// The UDP4 driver's NAT clients behind its IPGSockDrivUDP4Clients seam: the
// hole-punching client (CPGSockDrivUDP4HoleClt) and the NAT age probe
// (CPGSockDrivUDP4NatAgeClt), which are plain single-threaded classes, made
// safe for the driver's threads here.
//
// Threading and locks. The I/O thread calls OnControl, Tick, OnMsg, OnData
// and ReadSocket; the session threads call PeerSend (with the transport and
// driver locks held), AddrInfo, PubAddr, OnTryConnect, OnAddrs and OnEnable
// (with the transport lock held). One mutex of this object guards both
// clients; it is taken after the driver lock and never before it. So:
// - in PeerSend the clients send at once on the driver's socket (the driver
//   lock is already held);
// - everywhere else what they send waits in an outbox and goes out through
//   CPGSockDrivUDP4::ClientSend once this object's lock is released;
// - their reports to the transport (OnAddr, OnPeerAddr) wait as well and
//   are made from the I/O thread only, which never holds the transport
//   lock.
//
// In the engine these clients sit inside the forwarding clients
// (CPGSockDrivUDP4FwdClients), which hand them every kind but the
// forwarding ones, try a relay for the sends they have no road for (-2),
// and read the station's NAT state through IPGFwdHoleView.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP4FwdClients.h"
#include "CPGSockDrivUDP4HoleClt.h"
#include "CPGSockDrivUDP4NatAgeClt.h"
#include "PGTimer.h"

class CPGSockDrivUDP4NatClients final : public IPGSockDrivUDP4Clients,
                                        public IPGFwdHoleView,
                                        private IPGHoleLink,
                                        private IPGTimerProc {
 public:
  // The millisecond clock of the connect backoff (a monotonic clock when
  // empty); tests hand in a fake one.
  using MsClock = std::function<uint64_t()>;
  explicit CPGSockDrivUDP4NatClients(MsClock clock = {});
  ~CPGSockDrivUDP4NatClients() override;
  CPGSockDrivUDP4NatClients(const CPGSockDrivUDP4NatClients &) = delete;
  CPGSockDrivUDP4NatClients &operator=(const CPGSockDrivUDP4NatClients &) = delete;

  // IPGSockDrivUDP4Clients
  void OnControl(CPGSockDrivUDP4 &driv, const PGAddr &from, PGSocketBuf &buf, uint32_t nowMs, int fd,
                 uint32_t priv) override;
  int PeerSend(CPGSockDrivUDP4 &driv, const PGAddr &dst, const PGSocketBuf &buf, bool forwarding) override;
  void Tick(CPGSockDrivUDP4 &driv, uint32_t second) override;
  void OnMsg(CPGSockDrivUDP4 &driv, uint32_t type, uint32_t a, uint32_t b) override;
  void OnEnable(CPGSockDrivUDP4 &driv, bool on) override;
  void OnAddrs(CPGSockDrivUDP4 &driv, const PGAddr &server, const PGAddr &local) override;
  void OnClean(CPGSockDrivUDP4 &driv) override;
  void OnData(CPGSockDrivUDP4 &driv, const PGAddr &src, const PGAddr &fwd, bool remember) override;
  bool PubAddr(PGAddr *out) override;
  bool AddrIsOwn(const PGAddr &addr) override;
  bool AddrInfo(const PGAddr &remote, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                PGAddr *relayEnd) override;
  void OnTryConnect(CPGSockDrivUDP4 &driv, const PGAddr &addr) override;
  int ReadSocket(int fd, void *buf, unsigned size, PGAddr *from) override;

  // IPGFwdHoleView (under this object's lock; never from under it)
  bool Nat(PGWireAddr4 *pub, uint32_t *natType) const override;
  bool HolePath(const PGWireAddr4 &peer, PGWireAddr4 *at) const override;

  // Runs fn on the hole client under this object's lock (tests, reports).
  template <class Fn>
  auto WithHole(Fn fn) {
    std::lock_guard lock(m_mutex);
    return fn(m_hole);
  }
  // Whether the 100 ms stepping timer is wanted now, and its period.
  bool StepTimerOn(unsigned *periodMs = nullptr);

 private:
  struct Outgoing {
    std::vector<uint8_t> data;
    PGAddr dst;
    unsigned ttl;
  };
  struct Report {
    bool peer;  // OnPeerAddr, else OnAddr
    PGAddr addr;
    uint32_t flags;
  };

  // IPGHoleLink
  int Send(const void *data, unsigned length, const PGWireAddr4 &dst, unsigned ttl) override;
  void OnAddr(const PGWireAddr4 &addr, uint32_t flags) override;
  void OnPeerAddr(const PGWireAddr4 &peer, uint32_t flag) override;
  void StepTimer(bool on, unsigned periodMs) override;
  bool PoolSocket(int fd, bool on) override;
  // IPGTimerProc (the engine's timer thread)
  void OnTimer(unsigned timerId, unsigned param, unsigned tick) override;

  // Sends what waits in the outbox and, on the I/O thread, the reports and
  // the pool sockets found readable.
  void flush(CPGSockDrivUDP4 &driv, bool reports);
  void stepTimerApplyLocked();
  uint64_t nowMs() const;

  // Pool sockets registered with the transport leave it this many entries.
  static constexpr unsigned kFdReserve = 8;

  MsClock m_clock;
  mutable std::mutex m_mutex;
  PGHoleUdpSockets m_sockets;
  CPGSockDrivUDP4HoleClt m_hole;
  std::unique_ptr<PGNatAgeUdpLink> m_ageLink;
  std::unique_ptr<CPGSockDrivUDP4NatAgeClt> m_age;
  CPGSockDrivUDP4 *m_direct = nullptr;  // set during PeerSend: send at once
  std::vector<Outgoing> m_outbox;
  std::vector<Report> m_reports;
  // The stepping timer: wanted state, and the running pgTimer.
  bool m_stepWanted = false;
  unsigned m_stepPeriod = 100;
  unsigned m_stepTimer = 0;
  unsigned m_stepTimerPeriod = 0;
  std::atomic<CPGSockDrivUDP4 *> m_timerDriv{nullptr};
};
