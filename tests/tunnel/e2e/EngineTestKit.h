#pragma once
// Whole engines for end-to-end tests: the session layer over the transport,
// its UDP4 driver bound to one given address, and its TCP relay driver with
// real tunnels and a proxy setting of the engine's own; all stepped by hand
// on one fake clock. An engine may live in a network namespace of a
// topology: every step of it then runs with the stepping thread inside that
// namespace, so the sockets it opens belong there.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CPGSockConnect.h"
#include "CPGSockDrivTCP.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSocket.h"
#include "CPGSocketProc.h"
#include "CPGSocketTunnelHTTP.h"
#include "CPGSocketTunnelTCP.h"
#include "EngineParts.h"
#include "Netns.h"
#include "RealTimeClock.h"
#include "RendezvousTestKit.h"

namespace enginetest {

// A node that accepts every incoming session and counts connects and drops.
class Node final : public QuietNode {
 public:
  CPGSocket *layer = nullptr;
  std::vector<unsigned> connected;
  unsigned drops = 0;
  int OnSockEvent(unsigned kind, unsigned, unsigned, unsigned, unsigned, unsigned param, unsigned,
                  unsigned sockId) override {
    if (kind == kPGSockEvNew) {
      PGAddr addr{};
      layer->Add(&addr, param, 1, 0);
    } else if (kind == kPGSockEvConnect) {
      connected.push_back(sockId);
    } else if (kind == kPGSockEvReport) {
      ++drops;
    }
    return 1;
  }
};

// The calling thread inside ns (when given) until the guard ends.
class Inside {
 public:
  explicit Inside(const pgharness::NetnsHost *ns) {
    if (ns) m_guard.emplace(*ns);
  }

 private:
  std::optional<pgharness::NetnsHost::Enter> m_guard;
};

struct Engine {
  // host: the one address the UDP4 driver sees and binds; ns: where the
  // engine lives (null: the test's own namespace); clients: the UDP4
  // driver's NAT clients (none by default).
  Engine(const PGAddr &host, const char *name, const pgharness::NetnsHost *ns = nullptr,
         IPGSockDrivUDP4Clients *clients = nullptr)
      : ns(ns) {
    Inside inside(ns);
    udp4 = rendezvoustest::hostUdp4(host, clients);
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    env.drivers[kPGDrivTCP] = &tcp;
    env.nowMs = [this] { return clockMs; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    EXPECT_EQ(proc->Initialize(1, config), 1);
    proc->SetName(name);
    layer = std::make_unique<CPGSocket>(proc.get(), CPGSocketOptions{false, false});
    up.Attach(layer.get());
    node.layer = layer.get();
    layer->SetNode(&node);
    PGSocketConfig cfg{};
    for (auto &s : cfg.usSendSize) s = 64;
    for (auto &s : cfg.usRecvSize) s = 80;
    for (auto &w : cfg.usInitWnd) w = 32;
    layer->SetConfig(&cfg);
    EXPECT_EQ(layer->Initialize(1), 1u);
    EXPECT_EQ(layer->SetName(name), 1u);
  }
  ~Engine() {
    Inside inside(ns);
    layer->Clean();
    proc->Clean();
  }
  PGAddr main() {
    PGAddr out{};
    proc->ThisStaAddrGet(&out, 2);
    return out;
  }
  // One relay of a tunnel type (0 TCP, 1 HTTP) as the relay list.
  void relayVia(uint32_t type, const PGAddr &relay) {
    char name[128] = {};
    pgAddrToStr(&relay, name, sizeof name);
    unsigned char rec[kPGRelayRecordSize] = {};
    std::memcpy(rec, &type, 4);
    std::memcpy(rec + 8, name, std::strlen(name));
    EXPECT_EQ(proc->SetRelayList(rec, 1, false), 1);
  }
  // The relay driver's last failure: its relay address and reason (0: none).
  uint32_t lastFailure(PGAddr *relay = nullptr) {
    unsigned char out[24] = {};
    uint32_t size = sizeof out, reason = 0;
    if (proc->DrivCtrl(11, uintptr_t(out), uintptr_t(&size)) != 1) return 0;
    if (relay) std::memcpy(relay, out, 20);
    std::memcpy(&reason, out + 20, 4);
    return reason;
  }

  const pgharness::NetnsHost *ns;
  uint32_t clockMs = 1000;
  SessionUp up;
  Node node;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6;
  // The relay tunnels' proxy setting (SetProxy on it).
  CPGSysNet net{[](std::vector<PGNetIf> &) { return true; }};
  CPGSocketTunnelTCP tcpTunnel{&net};
  CPGSocketTunnelHTTP httpTunnel{&net};
  CPGSockDrivTCP tcp{&tcpTunnel, &httpTunnel};
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
  std::unique_ptr<CPGSocket> layer;
};

// Steps engines together: 10 ms per step, the transports tick once a second.
class Stepper {
 public:
  void step() {
    now += 10;
    for (Engine *e : engines) {
      Inside inside(e->ns);
      e->clockMs = now;
      if (now % 1000 == 0) e->proc->Tick(now);
      e->layer->Tick(now);
    }
    for (int round = 0; round < 3; ++round) {
      for (Engine *e : engines) {
        Inside inside(e->ns);
        e->proc->PumpOnce(round == 0 ? 0 : 1);
        e->layer->RunDispatch();
      }
    }
  }
  bool runUntil(const std::function<bool()> &done, int steps) {
    for (int i = 0; i < steps && !done(); ++i) step();
    return done();
  }
  // The engines' clock follows the monotonic clock (for peers that run in
  // real time, like the test server's session endpoint): 10 ms ticks as
  // time passes, the loops pumped in between. guardMs only stops a broken
  // run.
  bool runRealTime(const std::function<bool()> &done, int guardMs) {
    return runOnMonotonicClock(
        now, done, guardMs,
        [this](uint32_t t) {
          for (Engine *e : engines) {
            Inside inside(e->ns);
            e->clockMs = t;
            if (t % 1000 == 0) e->proc->Tick(t);
            e->layer->Tick(t);
          }
        },
        [this] {
          for (Engine *e : engines) {
            Inside inside(e->ns);
            e->proc->PumpOnce(1);
            e->layer->RunDispatch();
          }
        });
  }
  // Sends size bytes from a on session idA and waits for them on b's idB.
  bool deliver(Engine &a, unsigned idA, Engine &b, unsigned idB, unsigned prio, std::size_t size,
               uint32_t flags = 0) {
    std::vector<uint8_t> data(size), out(4096);
    for (std::size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 7 + prio + flags);
    PGSocketMsg m{};
    m.uPrio = prio;
    m.uObject = 9;
    m.usMethod = 2;
    m.uLen = uint32_t(size);
    m.pData = data.data();
    if (a.layer->Send(idA, &m, flags) != int(size)) return false;
    int got = 0;
    runUntil(
        [&] {
          PGSocketMsg r{};
          r.uPrio = prio;
          r.usMethod = 0xFFFF;
          r.uLen = uint32_t(out.size());
          r.pData = out.data();
          if (got <= 0) got = b.layer->Receive(idB, &r, 0);
          return got > 0;
        },
        1000);
    return got == int(size) && std::equal(data.begin(), data.end(), out.begin());
  }

  uint32_t now = 1000;
  std::vector<Engine *> engines;
};

}  // namespace enginetest
