#pragma once
// One whole engine for node tests: a transport with a UDP4 driver on its own
// loopback address, and a node with the engine's peer and group classes
// over a session layer on it (PeerNodeKit). Step and Pump drive both on the
// clock the test gives; runNodes steps several of them on a clock that
// follows real time.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "../class/PeerNodeKit.h"
#include "CPGSockConnect.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSocketProc.h"
#include "EngineParts.h"
#include "RealTimeClock.h"
#include "RendezvousTestKit.h"

namespace enginetest {

struct PeerNodeEngine {
  // beforeInit and app go to the node (further modules; the application
  // host instead of the recording one); clients, when given, plug into the
  // UDP4 driver (the test keeps them alive longer than the engine).
  PeerNodeEngine(const PGAddr &host, const char *name, const std::function<void(CPGNode &)> &beforeInit = {},
                 IPGNodeProc *app = nullptr, IPGSockDrivUDP4Clients *clients = nullptr) {
    udp4 = rendezvoustest::hostUdp4(host, clients);
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    env.drivers[kPGDrivTCP] = &absentTcp;
    env.nowMs = [this] { return clockMs; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    EXPECT_EQ(proc->Initialize(1, config), 1);
    proc->SetName(name);
    node = std::make_unique<peernode::PeerNode>(proc.get(), name, 0, 1, beforeInit, app);
    up.Attach(&node->layer());
  }
  ~PeerNodeEngine() {
    node.reset();
    proc->Clean();
  }
  // One 10 ms step at time t (the transport ticks once a second).
  void Step(uint32_t t) {
    clockMs = t;
    if (t % 1000 == 0) proc->Tick(t);
    node->Step(t);
  }
  void Pump() {
    proc->PumpOnce(1);
    node->Pump();
  }
  // The transport's own address as the server sees it.
  PGAddr main() {
    PGAddr out{};
    proc->ThisStaAddrGet(&out, 2);
    return out;
  }

  uint32_t clockMs = 1000;
  SessionUp up;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6, absentTcp;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
  std::unique_ptr<peernode::PeerNode> node;
};

// The application's login at the test server: the server peer object
// (serverName), its address (request 37) and the login itself (request 32,
// answered later on handle 1). The server peer object's handle.
inline unsigned loginAt(PeerNodeEngine &e, const char *serverName, const PGAddr &server, const char *user,
                        const char *pass) {
  CPGNode &n = e.node->node();
  const unsigned svr = n.ObjectAdd(serverName, kPGClassPeer, 0, kPGPeerAddServer);
  EXPECT_NE(svr, 0u);
  char addr[64], text[160];
  EXPECT_TRUE(pgAddrToStr(&server, addr, sizeof addr));
  std::snprintf(text, sizeof text, "(Addr){%s}(Proxy){}(Proxy6){}", addr);
  EXPECT_EQ(n.ObjectRequest(svr, 37, text, 0, 0), 0u);
  std::snprintf(text, sizeof text, "(User){%s}(Pass){%s}(Param){}", user, pass);
  EXPECT_EQ(n.ObjectRequest(svr, 32, text, 0, 1), 0xFFFFFFFFu);  // answered later
  return svr;
}

// Steps the engines on a clock that follows the monotonic clock (the test
// server runs in real time) until done; guardMs only stops a broken run.
inline bool runNodes(uint32_t &now, const std::vector<PeerNodeEngine *> &engines,
                     const std::function<bool()> &done, int guardMs) {
  return runOnMonotonicClock(
      now, done, guardMs,
      [&engines](uint32_t t) {
        for (PeerNodeEngine *e : engines) e->Step(t);
      },
      [&engines] {
        for (PeerNodeEngine *e : engines) e->Pump();
      });
}

}  // namespace enginetest
