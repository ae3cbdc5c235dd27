// Self-test of the multi-host harness (root, network namespaces): every
// topology is built, shown to behave as its name says, and removed; the
// test's own namespace sees none of the traffic (tcpdump), and the relay's
// loss and delay figures are shown on a real path.
#include "NetnsTopology.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ImpairRelay.h"
#include "NetTestKit.h"
#include "PGWireTunnel.h"

using namespace pgharness;

namespace {

// Packets that tcpdump saw, from its closing statistics.
long capturedCount(const std::string &out) {
  std::smatch m;
  static const std::regex re("([0-9]+) packets? captured");
  return std::regex_search(out, m, re) ? std::stol(m[1]) : -1;
}

// A tcpdump on every interface of one namespace (or of the test's own).
class Capture {
 public:
  Capture(const NetnsHost *host, const std::string &filter) {
    std::vector<std::string> argv{"tcpdump", "-i",   "any", "-n",        "--immediate-mode",
                                  "-Z",      "root", "-w",  "/dev/null", filter};
    m_proc = host ? host->spawn(argv) : spawnHere(argv);
    if (!m_proc.waitFor("listening on")) throw NetnsError("tcpdump did not start: " + m_proc.stop().out);
  }
  long stop() {
    const CmdResult r = m_proc.stop(SIGINT);
    return capturedCount(r.out);
  }

 private:
  Spawned m_proc;
};

// The mapped source ports conntrack shows for flows from src.
std::vector<int> mappedPorts(const NetnsHost &router, const std::string &src, int sport) {
  const std::string out = router.must({"conntrack", "-L", "-p", "udp"});
  std::vector<int> ports;
  std::istringstream lines(out);
  std::string line;
  const std::string key = "src=" + src + " ";
  const std::string skey = "sport=" + std::to_string(sport) + " ";
  while (std::getline(lines, line)) {
    if (line.find(key) == std::string::npos || line.find(skey) == std::string::npos) continue;
    const std::size_t last = line.rfind("dport=");
    if (last != std::string::npos) ports.push_back(std::stoi(line.substr(last + 6)));
  }
  return ports;
}

bool gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

class NetnsTopologyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolateProcessNetwork();
    m_outside = std::make_unique<Capture>(nullptr, "net 10.0.0.0/8 or net 198.18.0.0/15");
  }
  void TearDown() override {
    // Nothing of a topology's traffic may appear in the test's namespace.
    const long outside = m_outside->stop();
    EXPECT_EQ(outside, 0) << "packets of the topologies seen outside their namespaces";
    EXPECT_EQ(nonLoopbackInterfaces(), std::vector<std::string>{});
  }
  // Destroys t and checks that every namespace holder went with it.
  static void remove(std::unique_ptr<Topology> &t) {
    const std::vector<pid_t> holders = t->holders();
    t.reset();
    for (pid_t p : holders) EXPECT_TRUE(gone(p)) << "namespace holder " << p << " survived";
  }

  std::unique_ptr<Capture> m_outside;
};

}  // namespace

TEST_F(NetnsTopologyTest, LoopbackOnly) {
  auto t = makeLoopback();
  NetnsHost &solo = t->host("solo");
  const std::string links = solo.ip("-o link show");
  EXPECT_NE(links.find("lo:"), std::string::npos);
  EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), 1) << links;
  NsSocket a(solo, SOCK_DGRAM), b(solo, SOCK_DGRAM);
  a.bindTo("127.0.0.1", 0);
  b.bindTo("127.0.0.1", 0);
  ASSERT_TRUE(a.sendTo("127.0.0.1", b.port(), "ping"));
  std::string got;
  sockaddr_in from{};
  ASSERT_TRUE(b.recvFrom(got, from, 5000));
  EXPECT_EQ(got, "ping");
  remove(t);
}

TEST_F(NetnsTopologyTest, LanBroadcastStaysOnTheBridge) {
  auto t = makeLan(3);
  Capture onBridge(&t->host("sw"), "udp port 7654");
  NsSocket tx(t->host("h1"), SOCK_DGRAM);
  tx.bindTo("10.77.0.11", 0);
  std::vector<std::unique_ptr<NsSocket>> rx;
  for (const char *h : {"h2", "h3"}) {
    rx.push_back(std::make_unique<NsSocket>(t->host(h), SOCK_DGRAM));
    rx.back()->bindTo("0.0.0.0", 7654);
  }
  ASSERT_TRUE(tx.sendTo("10.77.0.255", 7654, "scan"));
  for (auto &s : rx) {
    std::string got;
    sockaddr_in from{};
    ASSERT_TRUE(s->recvFrom(got, from, 5000));
    EXPECT_EQ(got, "scan");
    EXPECT_EQ(from.sin_addr.s_addr, ipv4("10.77.0.11", 0).sin_addr.s_addr);
  }
  EXPECT_GE(onBridge.stop(), 1) << "the bridge's own capture sees the broadcast";
  remove(t);
}

TEST_F(NetnsTopologyTest, ConeAndSymmetricMappingsShowInConntrack) {
  auto t = makeTwoNats(NatKind::Cone, NatKind::Symmetric);
  NetnsHost &pub = t->host("pub");
  Capture onPublic(&pub, "udp");
  // Listeners on the public segment report the source they saw.
  std::vector<std::pair<std::string, uint16_t>> targets{
      {"198.18.0.1", 5000}, {"198.18.0.2", 5000}, {"198.18.0.1", 5001}};
  std::vector<std::unique_ptr<NsSocket>> listeners;
  for (const auto &[ip, port] : targets) {
    listeners.push_back(std::make_unique<NsSocket>(pub, SOCK_DGRAM));
    listeners.back()->bindTo(ip, port);
  }
  struct Side {
    const char *host, *ip, *router;
    std::set<uint16_t> seen;
  } sides[] = {{"hostA", "10.1.0.2", "natA", {}}, {"hostB", "10.2.0.2", "natB", {}}};
  for (Side &s : sides) {
    NsSocket tx(t->host(s.host), SOCK_DGRAM);
    tx.bindTo(s.ip, 4000);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      ASSERT_TRUE(tx.sendTo(targets[i].first, targets[i].second, s.host));
      std::string got;
      sockaddr_in from{};
      ASSERT_TRUE(listeners[i]->recvFrom(got, from, 5000)) << s.host << " to " << targets[i].first;
      EXPECT_EQ(got, s.host);
      s.seen.insert(ntohs(from.sin_port));
    }
    const std::vector<int> mapped = mappedPorts(t->host(s.router), s.ip, 4000);
    ASSERT_EQ(mapped.size(), targets.size()) << "one conntrack entry per destination";
    std::cout << s.router << " conntrack mapped ports for " << s.ip << ":4000 ->";
    for (int p : mapped) std::cout << " " << p;
    std::cout << "\n";
    EXPECT_EQ(std::set<uint16_t>(mapped.begin(), mapped.end()), s.seen);
  }
  // Cone: one mapping for every destination (the port is even kept).
  EXPECT_EQ(sides[0].seen, std::set<uint16_t>{4000});
  // Symmetric: a new random port per destination (three equal draws out of
  // ~64K would be needed to miss this).
  EXPECT_GE(sides[1].seen.size(), 2u);
  EXPECT_GE(onPublic.stop(), 6) << "the public segment's own capture sees the datagrams";
  remove(t);
}

// Two hosts behind cone routers punch towards each other's mapped address,
// B's router hearing A's first punch before B sent anything. The routers
// drop that punch (their firewall), so B's own send keeps its port and
// meets A's mapping: both then hear the other. A router that kept an entry
// for the early punch would move B to another port and A's router would
// drop everything B sends.
TEST_F(NetnsTopologyTest, ConeRoutersLetAnEarlyPunchMeet) {
  auto t = makeTwoNats(NatKind::Cone, NatKind::Cone);
  NsSocket a(t->host("hostA"), SOCK_DGRAM), b(t->host("hostB"), SOCK_DGRAM);
  a.bindTo("10.1.0.2", 4000);
  b.bindTo("10.2.0.2", 4000);
  ASSERT_TRUE(a.sendTo("198.18.0.12", 4000, "early"));
  // Let A's punch reach router B before B sends.
  std::string got;
  sockaddr_in from{};
  EXPECT_FALSE(b.recvFrom(got, from, 200)) << "an unsolicited datagram got through router B";
  ASSERT_TRUE(b.sendTo("198.18.0.11", 4000, "from B"));
  ASSERT_TRUE(a.recvFrom(got, from, 5000)) << "B's punch did not meet A's mapping";
  EXPECT_EQ(got, "from B");
  EXPECT_EQ(ntohs(from.sin_port), 4000) << "router B moved B's mapping";
  ASSERT_TRUE(a.sendTo("198.18.0.12", 4000, "from A"));
  ASSERT_TRUE(b.recvFrom(got, from, 5000));
  EXPECT_EQ(got, "from A");
  EXPECT_EQ(mappedPorts(t->host("natB"), "10.2.0.2", 4000), std::vector<int>{4000});
  remove(t);
}

TEST_F(NetnsTopologyTest, UdpBlockedSegmentPassesOnlyTcp) {
  auto t = makeUdpBlocked();
  NetnsHost &pub = t->host("pub");
  NetnsHost &cli = t->host("cli");
  NsSocket udpRx(pub, SOCK_DGRAM);
  udpRx.bindTo("198.18.1.1", 5000);
  NsSocket udpTx(cli, SOCK_DGRAM);
  ASSERT_TRUE(udpTx.sendTo("198.18.1.1", 5000, "dropped"));
  // TCP through the same router works; by the time it has, the UDP datagram
  // has been dropped, never queued.
  NsSocket listen(pub, SOCK_STREAM);
  listen.bindTo("198.18.1.1", 5001);
  ASSERT_EQ(::listen(listen.fd(), 1), 0);
  NsSocket conn(cli, SOCK_STREAM);
  const sockaddr_in to = ipv4("198.18.1.1", 5001);
  ASSERT_EQ(connect(conn.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
  const int accepted = accept(listen.fd(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(send(conn.fd(), "tcp", 3, MSG_NOSIGNAL), 3);
  char buf[8] = {};
  ASSERT_EQ(recv(accepted, buf, sizeof buf, 0), 3);
  close(accepted);
  std::string got;
  sockaddr_in from{};
  EXPECT_FALSE(udpRx.recvFrom(got, from, 0));
  const std::string rules = t->host("fw").must({"nft", "list", "ruleset"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rules, m, std::regex("counter packets ([0-9]+)"))) << rules;
  EXPECT_GE(std::stol(m[1]), 1) << "the router dropped the datagram";
  remove(t);
}

TEST_F(NetnsTopologyTest, ProxySegmentReachesThePublicSegmentOnlyThroughTinyproxy) {
  auto t = makeProxy();
  NetnsHost &pub = t->host("pub");
  NetnsHost &cli = t->host("cli");
  NsSocket listen(pub, SOCK_STREAM);
  listen.bindTo("198.18.2.1", 9000);
  ASSERT_EQ(::listen(listen.fd(), 4), 0);
  // Echo server for the tunnelled connection.
  std::thread echo([&] {
    const int c = accept(listen.fd(), nullptr, nullptr);
    if (c < 0) return;
    char buf[64];
    const ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n > 0) send(c, buf, std::size_t(n), MSG_NOSIGNAL);
    close(c);
  });
  auto viaProxy = [&](const std::string &password, std::string &reply) {
    NsSocket s(cli, SOCK_STREAM);
    const sockaddr_in proxy = ipv4("10.4.0.1", kProxyPort);
    if (connect(s.fd(), reinterpret_cast<const sockaddr *>(&proxy), sizeof proxy) != 0)
      return PGHttpHead::Refused;
    const std::string req = pgTunnelConnectEncode({"198.18.2.1:9000", kProxyUser, password});
    send(s.fd(), req.data(), req.size(), MSG_NOSIGNAL);
    std::string head;
    char buf[512];
    PGHttpHead r = PGHttpHead::Incomplete;
    std::size_t headLen = 0;
    while (r == PGHttpHead::Incomplete) {
      const ssize_t n = recv(s.fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, std::size_t(n));
      r = pgTunnelProxyReplyDecode(head, &headLen);
    }
    if (r == PGHttpHead::Accepted) {
      send(s.fd(), "ping", 4, MSG_NOSIGNAL);
      std::string rest = head.substr(headLen);
      while (rest.size() < 4) {
        const ssize_t n = recv(s.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        rest.append(buf, std::size_t(n));
      }
      reply = rest;
    }
    return r;
  };
  std::string reply;
  EXPECT_EQ(viaProxy("wrong", reply), PGHttpHead::Refused) << "407 for bad credentials";
  EXPECT_EQ(viaProxy(kProxyPassword, reply), PGHttpHead::Accepted);
  EXPECT_EQ(reply, "ping");
  echo.join();
  // No route from the client segment except the proxy.
  NsSocket direct(cli, SOCK_STREAM);
  const sockaddr_in to = ipv4("198.18.2.1", 9000);
  EXPECT_NE(connect(direct.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
  remove(t);
}

// The relay on a path between two LAN hosts: its own figures match what the
// endpoints observe, and the delay shows in every round trip.
TEST_F(NetnsTopologyTest, ImpairmentRelayLossAndDelayFigures) {
  auto t = makeLan(3);
  NsSocket echo(t->host("h3"), SOCK_DGRAM);
  echo.bindTo("10.77.0.13", 6000);
  std::atomic<bool> stop{false};
  std::thread echoThread([&] {
    std::string data;
    sockaddr_in from{};
    while (!stop) {
      if (echo.recvFrom(data, from, 50))
        sendto(echo.fd(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&from),
               sizeof from);
    }
  });
  ImpairConfig config;
  config.seed = 2024;
  config.loss = 0.1;
  config.delayMs = 20;
  config.jitterMs = 10;
  config.duplicate = 0.05;
  config.reorder = 0.05;
  ImpairRelay relay;
  relay.start("10.77.0.12", 0, "10.77.0.13", 6000, config, &t->host("h2"));

  NsSocket client(t->host("h1"), SOCK_DGRAM);
  client.bindTo("10.77.0.11", 0);
  constexpr int kCount = 300;
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> sentAt(kCount);
  // Room for every answer, so the figures below count only the relay's doing.
  const int big = 4 << 20;
  setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  for (int i = 0; i < kCount; ++i) {
    sentAt[std::size_t(i)] = Clock::now();
    ASSERT_TRUE(client.sendTo("10.77.0.12", relay.port(), std::to_string(i)));
    if (i % 20 == 19) {
      // Lets the relay take each batch before the next (a loaded machine
      // would otherwise overflow its socket and blur its figures).
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (relay.stats().up.pushed < uint64_t(i + 1) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int received = 0, outOfOrder = 0, last = -1;
  double minRtt = 1e9, sumRtt = 0;
  std::string data;
  sockaddr_in from{};
  // Reads until everything the relay let through has come back: the echo
  // has answered all it got and both queues are empty (a drain bounded at
  // 60 s, not a timing assertion).
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    if (!client.recvFrom(data, from, 100)) {
      const ImpairRelay::Stats now = relay.stats();
      if (now.pendingUp == 0 && now.pendingDown == 0 && now.down.pushed == now.up.delivered &&
          uint64_t(received) >= now.down.delivered)
        break;
      continue;
    }
    const int seq = std::stoi(data);
    const double rtt =
        std::chrono::duration<double, std::milli>(Clock::now() - sentAt[std::size_t(seq)]).count();
    minRtt = std::min(minRtt, rtt);
    sumRtt += rtt;
    outOfOrder += seq < last;
    last = std::max(last, seq);
    ++received;
  }
  relay.stop();
  stop = true;
  echoThread.join();
  const ImpairRelay::Stats s = relay.stats();
  std::cout << "relay up: pushed " << s.up.pushed << ", dropped " << s.up.dropped << ", duplicated "
            << s.up.duplicated << ", held back " << s.up.reordered << ", delay " << s.up.delayMinMs << ".."
            << s.up.delayMaxMs << " ms\n"
            << "relay down: pushed " << s.down.pushed << ", dropped " << s.down.dropped << ", duplicated "
            << s.down.duplicated << "\n"
            << "client: sent " << kCount << ", received " << received << " ("
            << 100.0 * (kCount - received) / kCount << " % short), out of order " << outOfOrder
            << ", round trip min " << minRtt << " ms, mean " << (received ? sumRtt / received : 0) << " ms\n";
  EXPECT_EQ(s.up.pushed, uint64_t(kCount));
  EXPECT_EQ(s.down.pushed, s.up.delivered);
  EXPECT_EQ(uint64_t(received), s.down.delivered);
  EXPECT_GT(s.up.dropped + s.down.dropped, 0u);
  EXPECT_GT(s.up.duplicated + s.down.duplicated, 0u);
  EXPECT_GE(s.up.delayMinMs, config.delayMs);
  EXPECT_LE(s.up.delayMaxMs, config.delayMs + config.jitterMs + config.reorderMs + 1);
  // Two passes through the relay: at least twice the fixed delay.
  EXPECT_GE(minRtt, 2.0 * config.delayMs);
  remove(t);
}

// The guard every engine test starts with: the test's own namespace holds
// loopback only, so a LAN scan or sweep started outside a topology reaches
// nothing at all.
TEST_F(NetnsTopologyTest, GuardLeavesTheTestOnlyLoopback) {
  EXPECT_EQ(nonLoopbackInterfaces(), std::vector<std::string>{});
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  for (const char *dst : {"255.255.255.255", "10.77.0.255", "198.18.0.1", "192.0.2.1"}) {
    const sockaddr_in to = ipv4(dst, 7654);
    errno = 0;
    EXPECT_LT(sendto(fd, "scan", 4, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0) << dst;
    EXPECT_EQ(errno, ENETUNREACH) << dst;
  }
  close(fd);
}
