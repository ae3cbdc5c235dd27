#pragma once
// Test kit of the session layer: a recording node, a transport tap that
// keeps a copy of every datagram a layer sends, and a pair of layers on one
// in-memory network, stepped by hand in 10 ms ticks of a fake clock.

#include <gtest/gtest.h>
#include <atomic>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPGSocket.h"
#include "InMemoryNetwork.h"
#include "PGLog.h"
#include "PGWire.h"
#include "pgUtil.h"

namespace sesstest {

struct Event {
  unsigned kind, v0, v1, v2, v3, param, v4, sockId;
};

// The node as the session layer sees it: records every event; accepts
// staged units (Add with their new id) unless told to decline them.
class FakeNode : public IPGSocketNode {
 public:
  CPGSocket *layer = nullptr;
  bool acceptNew = true;
  std::function<bool(const Event &)> decline;  // true: decline this event
  unsigned hookTicks = 0;
  unsigned deletes = 0;
  std::atomic<unsigned> runs{0};

  int OnSockEvent(unsigned kind, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned param,
                  unsigned v4, unsigned sockId) override {
    const Event ev{kind, v0, v1, v2, v3, param, v4, sockId};
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back(ev);
    }
    m_cond.notify_all();
    if (decline && decline(ev)) return 0;
    if (kind == kPGSockEvNew) {
      if (!acceptNew) return 0;
      PGAddr addr{};
      layer->Add(&addr, param, 1000 + (param >> 16), 0);
    }
    return 1;
  }
  // Counts the runs the layer hands over (each event still goes through
  // OnSockEvent).
  void OnSockEventRun(IPGSockEventRun &run) override {
    ++runs;
    IPGSocketNode::OnSockEventRun(run);
  }
  void OnSockTick(unsigned) override {}
  int SockHookInit(unsigned, unsigned, const char *, unsigned) override { return 1; }
  int SockHookTick(unsigned) override {
    ++hookTicks;
    return 1;
  }
  void OnSockNewModify(unsigned, unsigned, unsigned) override {}
  void OnSockDelete(unsigned) override { ++deletes; }
  void SockThreadHook(PGThreadPhase) override {}

  std::vector<Event> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<Event> events(unsigned kind) {
    std::vector<Event> out;
    for (const Event &e : events()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }
  // Waits (threaded tests) until pred holds over the events or the guard
  // time passes; the guard only keeps a broken build from hanging.
  template <class Pred>
  bool waitFor(Pred pred, int guardMs) {
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(guardMs), [&] { return pred(m_events); });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<Event> m_events;
};

// Forwards to an in-memory endpoint and keeps a copy of every datagram.
class Tap : public IPGSockTransport {
 public:
  IPGSockTransport *inner = nullptr;
  bool blackhole = false;  // record but do not send
  // Records but does not send the datagrams it answers true for.
  std::function<bool(const uint8_t *dg, uint32_t len)> drop;
  // Refuses the datagrams it answers true for as a full send buffer would
  // (kPGSockSendBlocked): neither sent nor recorded.
  std::function<bool(const uint8_t *dg, uint32_t len)> full;
  // Runs inside every Send, before the datagram goes (a transport may call
  // the layer back from there).
  std::function<void(const uint8_t *dg, uint32_t len)> hook;
  // Refuses (kPGSockSendFailed, nothing sent) the datagrams it answers true for.
  std::function<bool(const uint8_t *dg, uint32_t len)> fail;

  uint32_t SetPeerAddr(const PGAddr *a, uint32_t id) override { return inner->SetPeerAddr(a, id); }
  void SockPeerDelete(uint32_t peer) override { inner->SockPeerDelete(peer); }
  int Send(uint32_t peer, PGSocketBuf *buf, uint32_t cnnt, uint32_t flags, uint32_t *used) override {
    const uint8_t *dg = buf->pData + buf->uOffset;
    if (hook) hook(dg, buf->uLength);
    if (fail && fail(dg, buf->uLength)) {
      if (used) *used = 0;
      return kPGSockSendFailed;
    }
    if (full && full(dg, buf->uLength)) return kPGSockSendBlocked;
    record(buf);
    {
      std::lock_guard lock(m_mutex);
      m_cnnt.push_back(cnnt);
    }
    if (blackhole || (drop && drop(buf->pData + buf->uOffset, buf->uLength))) {
      // As if sent on the path asked for (the shared one when none).
      if (used) *used = cnnt && cnnt != 0x7FFFFFFF ? cnnt : pgharness::InMemoryNetwork::kDefaultPath;
      return int(buf->uLength);
    }
    return inner->Send(peer, buf, cnnt, flags, used);
  }
  int SendTo(const PGAddr *dst, PGSocketBuf *buf, uint32_t drivType) override {
    record(buf);
    return inner->SendTo(dst, buf, drivType);
  }
  unsigned CnntAddrList(uint32_t peer, PGSockCnntItem *items, unsigned count) override {
    return inner->CnntAddrList(peer, items, count);
  }
  int Ctrl(uint32_t peer, uint32_t type, uint32_t value) override {
    {
      std::lock_guard lock(m_mutex);
      m_ctrl.push_back(type);
    }
    return inner->Ctrl(peer, type, value);
  }
  std::vector<std::vector<uint8_t>> sent(int kind = -1) {
    std::lock_guard lock(m_mutex);
    std::vector<std::vector<uint8_t>> out;
    for (auto &d : m_sent) {
      if (kind < 0 || (d.size() > 1 && d[1] == kind)) out.push_back(d);
    }
    return out;
  }
  // The connect path asked for by each Send.
  std::vector<uint32_t> paths() {
    std::lock_guard lock(m_mutex);
    return m_cnnt;
  }
  std::vector<uint32_t> ctrl() {
    std::lock_guard lock(m_mutex);
    return m_ctrl;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_sent.clear();
    m_ctrl.clear();
    m_cnnt.clear();
  }

 private:
  void record(const PGSocketBuf *buf) {
    std::lock_guard lock(m_mutex);
    m_sent.emplace_back(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength);
  }
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_sent;
  std::vector<uint32_t> m_ctrl;
  std::vector<uint32_t> m_cnnt;
};

// PG_LOG=1 prints the engine log of a test to stderr.
inline void logFromEnv() {
  static const bool once = [] {
    if (!std::getenv("PG_LOG")) return false;
    pgLogOpen(0xff, nullptr, nullptr, 0, 0);
    pgLogCallbackAdd([](unsigned, const char *line) { std::fprintf(stderr, "%s\n", line); });
    return true;
  }();
  (void)once;
}

// The session layer's diagnostic lines: the debug console (standard
// output) is switched on and caught while this lives.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    pgLogDebugEnable(1);
    testing::internal::CaptureStdout();
  }
  ~ConsoleCapture() { Take(); }
  ConsoleCapture(const ConsoleCapture &) = delete;
  ConsoleCapture &operator=(const ConsoleCapture &) = delete;
  // What was written so far; the capture ends.
  std::string Take() {
    if (!m_on) return m_text;
    m_on = false;
    m_text = testing::internal::GetCapturedStdout();
    pgLogDebugEnable(0);
    return m_text;
  }

 private:
  bool m_on = true;
  std::string m_text;
};

inline PGAddr loopAddr(uint8_t last, uint16_t port) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

// One layer with its node and tap on a shared network.
struct Station {
  FakeNode node;
  Tap tap;
  std::unique_ptr<CPGSocket> layer;
  PGAddr addr{};

  void start(pgharness::InMemoryNetwork &net, PGAddr at, const char *name, PGSocketConfig *cfg = nullptr,
             CPGSocketOptions options = {false, false}) {
    addr = at;
    layer = std::make_unique<CPGSocket>(&tap, options);
    tap.inner = &net.attach(at, layer.get());
    node.layer = layer.get();
    layer->SetNode(&node);
    if (cfg) layer->SetConfig(cfg);
    ASSERT_EQ(layer->Initialize(7), 1u);
    if (name) {
      ASSERT_EQ(layer->SetName(name), 1u);
    }
  }
};

inline PGSocketMsg msg(std::vector<uint8_t> &data, unsigned prio, unsigned object = 9, unsigned method = 3,
                       unsigned handle = 0) {
  PGSocketMsg m{};
  m.uHandle = handle;
  m.uObject = object;
  m.usMethod = uint16_t(method);
  m.uPrio = prio;
  m.uLen = uint32_t(data.size());
  m.pData = data.data();
  return m;
}

// Two layers, "alpha" and "beta", stepped together.
class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    logFromEnv();
    a.start(net, loopAddr(1, 4001), "alpha", cfgA());
    b.start(net, loopAddr(2, 4002), "beta", cfgB());
  }
  void TearDown() override {
    a.layer->Clean();
    b.layer->Clean();
  }
  virtual PGSocketConfig *cfgA() { return nullptr; }
  virtual PGSocketConfig *cfgB() { return nullptr; }

  // One 10 ms step: ticks both layers, carries due datagrams, runs the
  // dispatch work of both.
  void step(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) {
      now += 10;
      a.layer->Tick(now);
      b.layer->Tick(now);
      a.layer->RunDispatch();
      b.layer->RunDispatch();
      net.tick(now);
      a.layer->RunDispatch();
      b.layer->RunDispatch();
    }
  }
  // Alpha opens a session to beta; beta's node accepts it. Both ids.
  void connect(unsigned &idA, unsigned &idB) {
    PGAddr to = b.addr;
    idA = a.layer->Add(&to, 0, 11, 0);
    ASSERT_NE(idA, 0u);
    for (int i = 0; i < 50 && !(connected(a, idA) && !b.node.events(kPGSockEvConnect).empty()); ++i) step();
    ASSERT_EQ(a.layer->SockState(idA), 2);
    auto ev = b.node.events(kPGSockEvConnect);
    ASSERT_EQ(ev.size(), 1u);
    idB = ev[0].sockId;
    ASSERT_EQ(b.layer->SockState(idB), 2);
  }
  // The data blocks of count 8-byte messages alpha's session idA sends,
  // caught before they reach beta.
  std::vector<std::vector<uint8_t>> catchBlocks(unsigned idA, unsigned count) {
    a.tap.blackhole = true;
    a.tap.clear();
    std::vector<uint8_t> d(8, 1);
    for (unsigned i = 0; i < count; ++i) {
      PGSocketMsg m = msg(d, 0);
      EXPECT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    a.layer->RunDispatch();
    return a.tap.sent(kPGSessData);
  }
  // Hands a caught datagram of alpha to beta's session idB as the
  // transport would.
  void feedB(unsigned idB, const std::vector<uint8_t> &dg) {
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
  }
  // Fills beta's receive ring of a 64-block window (windowConfig(64, 64,
  // ..)): 64 messages of 8 bytes, a block each, then 200 ms of steps.
  void fillRing(unsigned idA) {
    std::vector<uint8_t> d(8, 1);
    for (int i = 0; i < 64; ++i) {
      PGSocketMsg m = msg(d, 0);
      ASSERT_EQ(a.layer->Send(idA, &m, kPGSendSingle), 8);
    }
    step(20);
  }
  // A new session after earlier ones: events and recorded datagrams forgotten.
  void reconnect(unsigned &idA, unsigned &idB) {
    a.node.clear();
    b.node.clear();
    a.tap.clear();
    b.tap.clear();
    connect(idA, idB);
  }
  static bool connected(Station &s, unsigned id) { return s.layer->SockState(id) == 2; }

  pgharness::InMemoryNetwork net;
  Station a, b;
  uint32_t now = 0;
};

inline PGSocketConfig windowConfig(uint16_t send, uint16_t recv, uint16_t wnd) {
  PGSocketConfig c{};
  for (auto &s : c.usSendSize) s = send;
  for (auto &s : c.usRecvSize) s = recv;
  for (auto &w : c.usInitWnd) w = wnd;
  return c;
}

// A pair whose beta batches its intake (option 0x0100): alpha may have its
// whole 64-block queue in flight, beta a 64-block receive ring.
class BatchPair : public Pair {
 protected:
  PGSocketConfig *cfgA() override {
    m_a = PGSocketConfig{};
    for (auto &s : m_a.usSendSize) s = 64;
    for (auto &w : m_a.usInitWnd) w = 64;
    return &m_a;
  }
  PGSocketConfig *cfgB() override {
    m_b = PGSocketConfig{};
    m_b.uOption = 0x0100;
    for (auto &s : m_b.usRecvSize) s = 64;
    return &m_b;
  }
  PGSocketConfig m_a{}, m_b{};
};

// A pair on a network of its own impairment, stepped like Pair.
class LossyPair : public ::testing::Test {
 protected:
  // paths, when given, declares the pair's connect paths before the
  // layers start.
  void open(
      const pgharness::ImpairConfig &c, PGSocketConfig cfg,
      const std::function<void(pgharness::InMemoryNetwork &, const PGAddr &, const PGAddr &)> &paths = {}) {
    logFromEnv();
    m_cfg = cfg;
    a.node.clear();
    b.node.clear();
    for (Station *s : {&a, &b}) {
      s->tap.blackhole = false;
      s->tap.drop = nullptr;
      s->tap.full = nullptr;
      s->tap.clear();
    }
    now = 0;
    m_net = std::make_unique<pgharness::InMemoryNetwork>(c);
    if (paths) paths(*m_net, loopAddr(1, 4001), loopAddr(2, 4002));
    // This network carries datagrams only within a step: a send made between
    // steps (on the caller's thread) would wait there for the next one and
    // stretch the round trips these tests count in steps, so the layers send
    // from their dispatch pass only.
    const CPGSocketOptions options{false, false, false};
    a.start(*m_net, loopAddr(1, 4001), "alpha", &m_cfg, options);
    b.start(*m_net, loopAddr(2, 4002), "beta", &m_cfg, options);
  }
  void TearDown() override {
    if (a.layer) a.layer->Clean();
    if (b.layer) b.layer->Clean();
  }
  void step(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) {
      now += 10;
      a.layer->Tick(now);
      b.layer->Tick(now);
      a.layer->RunDispatch();
      b.layer->RunDispatch();
      m_net->tick(now);
      a.layer->RunDispatch();
      b.layer->RunDispatch();
    }
  }
  void connect(unsigned &idA, unsigned &idB) {
    PGAddr to = b.addr;
    idA = a.layer->Add(&to, 0, 11, 0);
    for (int i = 0; i < 1000 && (b.node.events(kPGSockEvConnect).empty() || a.layer->SockState(idA) != 2);
         ++i)
      step();
    ASSERT_EQ(a.layer->SockState(idA), 2);
    ASSERT_FALSE(b.node.events(kPGSockEvConnect).empty());
    idB = b.node.events(kPGSockEvConnect)[0].sockId;
  }
  static uint8_t byteAt(unsigned prio, unsigned k, unsigned i) { return uint8_t(prio * 31 + k * 7 + i * 13); }
  static unsigned lengthOf(unsigned prio, unsigned k) { return 1 + (k * 977 + prio * 131) % 5000; }

  // Streams perPrio bytes in each priority (priority 3 encrypted) and checks
  // every message arrives once, in order, byte-exact. With reconnectAt set,
  // alpha restarts its handshake once that many bytes have arrived.
  void campaign(uint64_t perPrio, uint64_t reconnectAt = 0) {
    unsigned idA = 0, idB = 0;
    ASSERT_NO_FATAL_FAILURE(connect(idA, idB));
    if (multiPath) {
      ASSERT_EQ(a.layer->MultiPathOptSet(idA, 1), 1u);
      ASSERT_EQ(b.layer->MultiPathOptSet(idB, 1), 1u);
    }
    uint64_t sentBytes[4] = {}, gotBytes[4] = {};
    unsigned sentMsg[4] = {}, gotMsg[4] = {};
    std::vector<uint8_t> buf(8192), out(8192);
    uint64_t mismatches = 0, arrived = 0;
    bool restarted = false;
    for (int round = 0; round < 400000; ++round) {
      bool done = true;
      for (unsigned p = 0; p < 4; ++p) {
        while (sentBytes[p] < perPrio) {
          const unsigned len = lengthOf(p, sentMsg[p]);
          for (unsigned i = 0; i < len; ++i) buf[i] = byteAt(p, sentMsg[p], i);
          PGSocketMsg m = msg(buf, p, 5, 1);
          m.uLen = len;
          if (a.layer->Send(idA, &m, p == 3 ? unsigned(kPGSendEncrypt) : 0u) <= 0) break;
          sentBytes[p] += len;
          ++sentMsg[p];
        }
        if (gotBytes[p] < perPrio || gotMsg[p] < sentMsg[p]) done = false;
      }
      if (done) break;
      if (reconnectAt && !restarted && arrived >= reconnectAt) {
        ASSERT_EQ(a.layer->Reconnect(idA), 0);
        restarted = true;
      }
      step();
      for (;;) {
        PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
        const int n = b.layer->Receive(idB, &r, 0);
        if (n <= 0) break;
        const unsigned p = r.uPrio;
        ASSERT_LT(p, 4u);
        const unsigned k = gotMsg[p]++;
        ASSERT_EQ(unsigned(n), lengthOf(p, k)) << "prio " << p << " message " << k;
        for (int i = 0; i < n; ++i) mismatches += out[i] != byteAt(p, k, unsigned(i));
        gotBytes[p] += unsigned(n);
        arrived += unsigned(n);
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(restarted, reconnectAt != 0);
    for (unsigned p = 0; p < 4; ++p) {
      EXPECT_GE(gotBytes[p], perPrio) << p;
      EXPECT_EQ(gotMsg[p], sentMsg[p]) << p;
      EXPECT_EQ(gotBytes[p], sentBytes[p]) << p;
    }
    EXPECT_EQ(a.layer->SockState(idA), 2);
  }
  static PGSocketConfig wide() { return windowConfig(128, 160, 64); }
  static pgharness::ImpairConfig lossy(uint32_t seed) {
    pgharness::ImpairConfig c;
    c.seed = seed;
    c.loss = 0.10;
    c.duplicate = 0.02;
    c.reorder = 0.05;
    c.delayMs = 10;
    c.jitterMs = 5;
    return c;
  }

  bool multiPath = false;  // campaign: both units spread over their paths
  std::unique_ptr<pgharness::InMemoryNetwork> m_net;
  PGSocketConfig m_cfg{};
  Station a, b;
  uint32_t now = 0;
};

}  // namespace sesstest
