// Session throughput between two whole engines (session layer, transport,
// UDP driver, each with its own threads) beside TCP with BBR and CUBIC:
//
//   Session/loopback   two engines on loopback
//   Session/relay      two engines in namespaces joined by a wire through
//                      the impairment relay (20 ms each way, 5 % loss)
//   TcpBbr/relay       one TCP stream over the same wire, BBR
//   TcpCubic/relay     the same with CUBIC
//
// Every run carries its bytes once and reports bytes per second; the
// benchmarks run interleaved (5 repetitions each by default, after one
// warm-up transfer of each) and report the median, the spread (min, max)
// and the coefficient of variation.
//
// Needs root (namespaces, TUN). Runs in a namespace of its own with only
// loopback, so nothing leaves the machine. Environment: PG_BENCH_MB
// (megabytes per relay run, default 2; loopback runs carry 16 times that),
// PG_BENCH_WND (the session's initial window in blocks, default 512; the
// send ring is twice it, the receive ring 2.5 times).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPGSockConnect.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSocket.h"
#include "CPGSocketProc.h"
#include "EngineParts.h"
#include "ImpairWire.h"
#include "Netns.h"
#include "PGTimer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t envOr(const char *name, uint32_t fallback) {
  const char *v = std::getenv(name);
  return v && std::atoi(v) > 0 ? uint32_t(std::atoi(v)) : fallback;
}

PGAddr addr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  PGAddr out{};
  out.ucAddr[12] = a;
  out.ucAddr[13] = b;
  out.ucAddr[14] = c;
  out.ucAddr[15] = d;
  return out;
}

// The node above a layer: accepts incoming sessions and wakes the bench on
// every send result and message.
class BenchNode final : public enginetest::QuietNode {
 public:
  CPGSocket *layer = nullptr;
  std::atomic<unsigned> connected{0};
  int OnSockEvent(unsigned kind, unsigned, unsigned, unsigned, unsigned, unsigned param, unsigned,
                  unsigned sockId) override {
    if (kind == kPGSockEvNew) {
      PGAddr any{};
      layer->Add(&any, param, 1, 0);
    } else if (kind == kPGSockEvConnect) {
      connected = sockId;
    }
    {
      std::lock_guard lock(m_mutex);
      ++m_events;
    }
    m_cond.notify_all();
    return 1;
  }
  void wait(int ms) {
    std::unique_lock lock(m_mutex);
    const unsigned seen = m_events;
    m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_events != seen; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  unsigned m_events = 0;
};

// One engine with its own threads: transport I/O loop, session dispatch,
// and the engine timer.
struct Engine {
  Engine(const PGAddr &host, const char *name, const pgharness::NetnsHost *ns) {
    std::unique_ptr<pgharness::NetnsHost::Enter> inside;
    if (ns) inside = std::make_unique<pgharness::NetnsHost::Enter>(*ns);
    udp4 = rendezvoustest::hostUdp4(host);
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    config.uBufTotal = 2048;  // KB of socket buffer: a window's burst must fit
    proc->Initialize(1, config);
    proc->SetName(name);
    layer = std::make_unique<CPGSocket>(proc.get());
    up.Attach(layer.get());
    node.layer = layer.get();
    layer->SetNode(&node);
    const uint32_t wnd = envOr("PG_BENCH_WND", 512);
    PGSocketConfig cfg{};
    for (auto &s : cfg.usSendSize) s = uint16_t(2 * wnd);
    for (auto &s : cfg.usRecvSize) s = uint16_t(5 * wnd / 2);
    for (auto &w : cfg.usInitWnd) w = uint16_t(wnd);
    layer->SetConfig(&cfg);
    layer->Initialize(1);
    layer->SetName(name);
  }
  ~Engine() {
    layer->Clean();
    proc->Clean();
  }
  PGAddr main() {
    PGAddr out{};
    proc->ThisStaAddrGet(&out, 2);
    return out;
  }
  enginetest::SessionUp up;
  BenchNode node;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
  std::unique_ptr<CPGSocket> layer;
};

// Two engines with a session between them, registered at a server beside
// them.
struct SessionPair {
  SessionPair(const PGAddr &server, const PGAddr &hostA, const PGAddr &hostB, const pgharness::NetnsHost *nsA,
              const pgharness::NetnsHost *nsB) {
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = server;
    rc.inNamespace = nsB != nullptr;
    rc.timeoutSec = 3600;
    rv = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    {
      std::unique_ptr<pgharness::NetnsHost::Enter> inside;
      if (nsB) inside = std::make_unique<pgharness::NetnsHost::Enter>(*nsB);
      if (!rv->Start()) throw std::runtime_error("rendezvous server did not start");
    }
    a = std::make_unique<Engine>(hostA, "alpha", nsA);
    b = std::make_unique<Engine>(hostB, "beta", nsB);
    const PGAddr servers[] = {rv->Addr4()};
    a->proc->SetProxy(servers, 1);
    b->proc->SetProxy(servers, 1);
    waitFor([&] { return a->main().usPort && b->main().usPort; }, 60000, "registration");
    PGAddr bMain = b->main();
    idA = a->layer->Add(&bMain, 0, 5, 0);
    const PGAddr srv = rv->Addr4();
    a->proc->SetPeerProxy(a->proc->SetPeerAddr(&bMain, idA), &srv, nullptr);
    waitFor([&] { return a->layer->SockState(idA) == 2 && b->node.connected != 0; }, 60000, "session");
    idB = b->node.connected;
  }
  ~SessionPair() {
    a.reset();
    b.reset();
    rv->Stop();
  }
  template <class Pred>
  void waitFor(Pred pred, int ms, const char *what) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (Clock::now() > end) throw std::runtime_error(std::string("timed out: ") + what);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Carries bytes from alpha to beta in messages of 64 KB, priority 2;
  // the seconds from the first send to the last byte taken.
  double transfer(uint64_t bytes) {
    std::vector<uint8_t> buf(64 << 10, 0x5A), out(64 << 10);
    uint64_t sent = 0, got = 0;
    const auto start = Clock::now();
    while (got < bytes) {
      while (sent < bytes) {
        PGSocketMsg m{};
        m.uPrio = 2;
        m.uObject = 9;
        m.usMethod = 2;
        m.uLen = uint32_t(std::min<uint64_t>(buf.size(), bytes - sent));
        m.pData = buf.data();
        if (a->layer->Send(idA, &m, 0) <= 0) break;
        sent += m.uLen;
      }
      bool took = false;
      for (;;) {
        PGSocketMsg r{};
        r.uPrio = 2;
        r.usMethod = 0xFFFF;
        r.uLen = uint32_t(out.size());
        r.pData = out.data();
        const int n = b->layer->Receive(idB, &r, 0);
        if (n <= 0) break;
        got += uint64_t(n);
        took = true;
      }
      if (!took) b->node.wait(2);
      if (Clock::now() - start > std::chrono::minutes(5))
        throw std::runtime_error("session transfer stalled");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  std::unique_ptr<pgrendezvous::RendezvousServer> rv;
  std::unique_ptr<Engine> a, b;
  unsigned idA = 0, idB = 0;
};

// One TCP stream from the wire's A side to its B side; seconds.
double tcpTransfer(const pgharness::ImpairWire &wire, const char *cc, uint64_t bytes) {
  int listener = -1;
  {
    pgharness::NetnsHost::Enter inside(wire.hostB());
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, pgharness::ImpairWire::kIpB, &at.sin_addr);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(listener, 1) != 0)
    throw std::runtime_error("tcp listen failed");
  socklen_t len = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr *>(&at), &len);
  int client = -1;
  {
    pgharness::NetnsHost::Enter inside(wire.hostA());
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (setsockopt(client, IPPROTO_TCP, TCP_CONGESTION, cc, socklen_t(std::strlen(cc))) != 0)
    throw std::runtime_error(std::string("congestion control not available: ") + cc);
  const auto start = Clock::now();
  if (connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
    throw std::runtime_error("tcp connect");
  const int server = accept(listener, nullptr, nullptr);
  std::thread writer([&] {
    std::vector<uint8_t> buf(64 << 10, 0x5A);
    uint64_t left = bytes;
    while (left) {
      const ssize_t n = send(client, buf.data(), std::min<uint64_t>(buf.size(), left), MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= uint64_t(n);
    }
  });
  std::vector<uint8_t> in(64 << 10);
  uint64_t got = 0;
  while (got < bytes) {
    const ssize_t n = recv(server, in.data(), in.size(), 0);
    if (n <= 0) break;
    got += uint64_t(n);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  close(client);
  close(server);
  close(listener);
  if (got < bytes) throw std::runtime_error("tcp transfer cut short");
  return seconds;
}

std::unique_ptr<pgharness::ImpairWire> g_wire;
std::unique_ptr<SessionPair> g_loop, g_relay;
uint64_t g_relayBytes = 0;

void report(benchmark::State &state, uint64_t bytes, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6 / seconds);
}

void SessionLoopback(benchmark::State &state) {
  for (auto _ : state) report(state, 16 * g_relayBytes, g_loop->transfer(16 * g_relayBytes));
}
void SessionRelay(benchmark::State &state) {
  for (auto _ : state) report(state, g_relayBytes, g_relay->transfer(g_relayBytes));
}
void TcpBbrRelay(benchmark::State &state) {
  for (auto _ : state) report(state, g_relayBytes, tcpTransfer(*g_wire, "bbr", g_relayBytes));
}
void TcpCubicRelay(benchmark::State &state) {
  for (auto _ : state) report(state, g_relayBytes, tcpTransfer(*g_wire, "cubic", g_relayBytes));
}

double least(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}
double most(const std::vector<double> &v) {
  return *std::max_element(v.begin(), v.end());
}

void declare(const char *name, void (*fn)(benchmark::State &)) {
  benchmark::RegisterBenchmark(name, fn)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", least)
      ->ComputeStatistics("max", most);
}

}  // namespace

int main(int argc, char **argv) {
  // Interleaved repetitions unless told otherwise.
  std::vector<char *> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5", mix = "--benchmark_enable_random_interleaving=true",
              agg = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps.data(), mix.data(), agg.data()});
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  try {
    pgharness::isolateProcessNetwork();
    pgTimerInit(64);
    g_relayBytes = uint64_t(envOr("PG_BENCH_MB", 2)) << 20;
    pgharness::ImpairConfig ic;
    ic.seed = 38;
    ic.loss = 0.05;
    ic.delayMs = 20;
    g_wire = std::make_unique<pgharness::ImpairWire>();
    g_wire->start(ic);
    g_wire->hostB().ip("addr add 10.77.0.3/24 dev wire0");
    g_relay = std::make_unique<SessionPair>(addr4(10, 77, 0, 3), addr4(10, 77, 0, 1), addr4(10, 77, 0, 2),
                                            &g_wire->hostA(), &g_wire->hostB());
    g_loop = std::make_unique<SessionPair>(addr4(127, 0, 0, 5), addr4(127, 0, 0, 2), addr4(127, 0, 0, 3),
                                           nullptr, nullptr);
    // Warm-up: one transfer of each kind before anything is measured.
    g_loop->transfer(g_relayBytes);
    g_relay->transfer(g_relayBytes / 2);
    tcpTransfer(*g_wire, "bbr", g_relayBytes / 2);
    tcpTransfer(*g_wire, "cubic", g_relayBytes / 2);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_session: cannot set up: %s\n", e.what());
    return 1;
  }
  declare("Session/loopback", SessionLoopback);
  declare("Session/relay", SessionRelay);
  declare("TcpBbr/relay", TcpBbrRelay);
  declare("TcpCubic/relay", TcpCubicRelay);
  benchmark::RunSpecifiedBenchmarks();
  const pgharness::ImpairRelay::Stats st = g_wire->stats();
  std::printf("relay: %llu datagrams up (%llu lost), %llu down (%llu lost), delay %u..%u ms\n",
              (unsigned long long)st.up.pushed, (unsigned long long)st.up.dropped,
              (unsigned long long)st.down.pushed, (unsigned long long)st.down.dropped, st.up.delayMinMs,
              st.up.delayMaxMs);
  const PGSocketLink link = g_relay->a->layer->LinkOf(g_relay->idA);
  std::printf(
      "session over the relay: round trip %u ms, send window %u blocks per tick, resend interval %u passes\n",
      link.srtt * 10, link.sendWnd, link.resendInterval);
  const PGSocketPathView view = g_relay->a->layer->PathsOf(g_relay->idA);
  for (const PGSocketPath &p : view.paths) {
    std::printf("  path %u cost %u round trip %u ms in flight %u%s%s\n", p.id, p.cost, p.srtt * 10,
                p.inFlight, p.id == view.current ? ", current" : "",
                p.id == view.prioPath[2] ? ", priority 2" : "");
  }
  g_loop.reset();
  g_relay.reset();
  g_wire.reset();
  benchmark::Shutdown();
  return 0;
}
