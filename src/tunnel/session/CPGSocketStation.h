#pragma once
// CPGSocketStation: the session layer's pass-throughs to the transport: the
// station's drivers, servers and options, and per session the operations on
// its peer record. The layer adds only its own part: the try limit that
// follows the server list, the main speed's allowance, the session's
// multipath wish and the session id check.
//
// The session layer's object derives from it, so these stay callable on the
// layer as they were; the part keeps its own state (try limits, main speed,
// sessions in their handshake) and reaches the owner only through
// PGSocketStationEnv. Callers hold the node lock; the owner's section lock
// is taken before the transport's (the layer's lock order); the part has no
// lock of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "PGAddr.h"
#include "PGSessionTypes.h"
#include "PGSockTransport.h"
#include "PGThread.h"

struct PGSocketStationEnv {
  IPGSockTransport *transport = nullptr;
  PGBusyMutex *section = nullptr;  // the owner's section lock
  const std::atomic<int> *initialised = nullptr;
  const uint32_t *serverMode = nullptr;
  // The session a live id names (section lock held), or null.
  std::function<PGSocketUnit *(unsigned)> unit;
};

class CPGSocketStation {
 public:
  explicit CPGSocketStation(PGSocketStationEnv env) : m_env(std::move(env)) {}
  CPGSocketStation(const CPGSocketStation &) = delete;
  CPGSocketStation &operator=(const CPGSocketStation &) = delete;

  // The station's drivers, servers and options: the transport's results
  // (see PGSockTransport.h), callable before and after Initialize.
  unsigned SetLocalAddr(const PGAddr *addr, unsigned drivType);
  // Also raises the client's try limit to 10 s plus the relay delay.
  unsigned SetProxy(const PGAddr *addrs, unsigned count);
  unsigned ProxyAddrGet(PGAddr *addr);
  // The main speed: at most that many sessions in their handshake (0 =
  // any); the transport gets what is left of it as its registration limit.
  unsigned SetMainSpeed(unsigned speed);
  unsigned SetLoopSpeed(unsigned speed);
  unsigned EnableRecv(unsigned on);
  int SetSvrName(const char *name);
  int SetOption(unsigned code, const void *data, unsigned size);
  int DrivCtrl(unsigned code, uintptr_t a, uintptr_t b);
  int Nat64Detected();
  int Nat64AddrStrip(PGAddr *addr);
  int Nat64AddrBuild(PGAddr *addr);
  bool SockDrivAddrExist(const PGAddr &addr);
  // Per session, on its peer record: 0 for a bad id, else the transport's
  // result.
  unsigned SetPeerProxy(unsigned sockId, const PGAddr *pxy4, const PGAddr *pxy6);
  // Option 0 driver selection, 1 multipath (also the session's multipath
  // wish in client mode); value as decimal text.
  int PeerOptSet(unsigned sockId, unsigned option, const char *value);
  unsigned PeerIsLan(unsigned sockId, unsigned *isLan);
  // The peer record's main address.
  unsigned GetPeerAddr(unsigned sockId, PGAddr *addr);
  unsigned GetPeerAddrInfo(unsigned sockId, unsigned *through, PGAddr *self, PGAddr *peer, PGAddr *localEnd,
                           PGAddr *remoteEnd, PGAddr *proxy, PGAddr *relayEnd);

 protected:
  // For the owner (section lock held, or its own threads as before).
  uint32_t TryLimitFor(uint32_t mode) const { return m_tryLimit[mode & 1]; }
  uint32_t MainSpeed() const { return m_mainSpeed; }
  uint32_t Connecting() const { return m_connecting; }
  // The count of sessions in their handshake; the main speed's allowance
  // follows it.
  void ConnectingSet(uint32_t count);
  void StationReset();

 private:
  uint32_t peerOf(unsigned sockId);
  void mainSpeedApply();

  PGSocketStationEnv m_env;
  uint32_t m_tryLimit[2] = {kPGSockTryLimitClient, kPGSockTryLimitServer};
  uint32_t m_connecting = 0;
  uint32_t m_mainSpeed = 0;
};
