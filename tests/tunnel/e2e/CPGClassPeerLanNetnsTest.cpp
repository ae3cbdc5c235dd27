// The LAN scan between whole nodes: three nodes, each with the engine's own
// peer class over its session layer and a transport with the built-in LAN
// driver, sit in namespaces of their own on one bridged LAN the test builds
// (10.77.0.0/24; nothing reaches the machine's own network). The
// application turns the LAN on with option item 1 and asks request 42 on
// its server peer object: the answer lists the other nodes with the
// addresses they answered from, as OML text or as binary records by the
// node's mode; a node without LAN scan is not found, and is found once it
// turns LAN scan on.
//
// Each transport runs its own I/O thread, as in the engine, so a node
// answers a scan while the scanning node is still sending it. The nodes'
// clock is the test's: while a scan runs it stands still and the nodes are
// only pumped, until the scanning driver's table holds what the test waits
// for; only then does it run to the scan's time-out, which answers. So the
// answer never races the datagrams; the waits have guards that only stop a
// broken run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../class/PeerNodeKit.h"
#include "CPGOMLParser.h"
#include "CPGSocketProc.h"
#include "EngineParts.h"
#include "EngineTestKit.h"
#include "LogCapture.h"
#include "Netns.h"
#include "NetnsTopology.h"
#include "PGLog.h"
#include "PGSockLanPriv.h"
#include "PGWireLan.h"
#include "RendezvousTestKit.h"
#include "pgUtil.h"

namespace {

using peernode::HostEvent;
using peernode::PeerNode;

constexpr unsigned kLater = 0xFFFFFFFF;
constexpr char kLabel[] = "pgTunnel";

PGAddr lanAddr(uint8_t host, uint16_t port = 0) {
  PGAddr a{};
  a.ucAddr[12] = 10;
  a.ucAddr[13] = 77;
  a.ucAddr[15] = host;
  a.usPort = port;
  return a;
}

std::string hexOf(const PGAddr &a) {
  char text[80] = {};
  EXPECT_TRUE(pgAddrToHex(&a, text, sizeof text));
  return text;
}

// Whether a UDP socket in ns can bind the any-address on port: false while
// a LAN driver there holds it.
bool portFree(const pgharness::NetnsHost &ns, uint16_t port) {
  enginetest::Inside inside(&ns);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  close(fd);
  return bound;
}

// One node in its namespace: a transport with a UDP4 driver on the host's
// address and the built-in LAN driver (its I/O thread, made here, lives in
// the namespace too), the node over it, and the server peer object the
// application asks.
struct LanNode {
  LanNode(const pgharness::NetnsHost &host, uint8_t last, const char *nodeName, unsigned classOption)
      : ns(host), name(nodeName) {
    enginetest::Inside inside(&ns);
    udp4 = rendezvoustest::hostUdp4(lanAddr(last));
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    env.drivers[kPGDrivTCP] = &absentTcp;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    EXPECT_EQ(proc->Initialize(1, config), 1);
    node = std::make_unique<PeerNode>(proc.get(), nodeName, 0, 0, nullptr, nullptr, classOption);
    up.Attach(&node->layer());
    // A named look must not sleep under the node lock: nothing pumps then.
    node->Locked([](CPGClassPeer &peer, IPGClassProc &) { peer.Parts().lan.SetScanPause([](unsigned) {}); });
    svr = node->node().ObjectAdd("svr", kPGClassPeer, 0, kPGPeerAddServer);
    EXPECT_NE(svr, 0u);
  }
  ~LanNode() {
    enginetest::Inside inside(&ns);
    up.Detach();  // the I/O thread still runs: nothing of it reaches the layer from here on
    node.reset();
    proc->Clean();
  }

  // Option item 1 as the application sends it; the request's result.
  unsigned lanOption(unsigned enable, const char *label = kLabel) {
    enginetest::Inside inside(&ns);
    CPGStringValue value, text;
    pgOMLFormat(value, "(Enable){%u}(Peer){%s}(Label){%s}", enable, name.c_str(), label);
    pgOMLFormat(text, "(Item){1}(Value){%s}", value.Str());
    return node->node().ObjectRequest(svr, 2, text.Str(), 0, 0);
  }
  // Request 42 in the binary record form (peer, time-out, keep-fresh).
  unsigned scan(const std::string &peer, unsigned timeout, unsigned handle) {
    enginetest::Inside inside(&ns);
    unsigned char rec[136] = {};
    std::memcpy(rec, peer.data(), std::min<size_t>(peer.size(), 127));
    const uint32_t words[2] = {timeout, 0};
    std::memcpy(rec + 128, words, sizeof words);
    return node->node().ObjectRequest(svr, 42, rec, sizeof rec, handle);
  }
  // Request 42 in the OML text form.
  unsigned scanText(const std::string &peer, unsigned timeout, unsigned handle) {
    enginetest::Inside inside(&ns);
    CPGStringValue text;
    pgOMLFormat(text, "(Peer){%s}(Timeout){%u}(KeepFresh){0}", peer.c_str(), timeout);
    return node->node().ObjectRequest(svr, 42, text.Str(), 0, handle);
  }
  // What the LAN driver found so far, read straight from the driver.
  bool found(const char *peer) {
    auto *lan = static_cast<IPGSocketLANPriv *>(proc->GetDriv(kPGDrivLAN, 0));
    return lan && lan->PrivScanHasResult(peer) == 1;
  }
  // Whether the driver's table holds peer at addr.
  bool foundAt(const char *peer, const PGAddr &addr) {
    auto *lan = static_cast<IPGSocketLANPriv *>(proc->GetDriv(kPGDrivLAN, 0));
    unsigned char recs[16 * kPGLanPeerRecordSize] = {};
    const uint32_t n = lan ? lan->PrivPeerList(recs, 16) : 0;
    for (uint32_t k = 0; k < n; ++k) {
      PGLanPeerRecord rec;
      if (pgLanPeerRecordDecode(recs + k * kPGLanPeerRecordSize, kPGLanPeerRecordSize, rec) &&
          rec.name == peer && pgAddrCompare(&rec.addr, &addr) == 0)
        return true;
    }
    return false;
  }
  // A peer object named peer, reached at addr (request 37); its handle.
  unsigned peerAt(const char *peer, const PGAddr &addr) {
    enginetest::Inside inside(&ns);
    // The LAN form of a peer the application adds: a static peer.
    const unsigned object =
        node->node().ObjectAdd(peer, kPGClassPeer, 0, kPGPeerAddFromSession | kPGPeerAddAllowed);
    EXPECT_NE(object, 0u);
    char text[160], at[64];
    EXPECT_TRUE(pgAddrToStr(&addr, at, sizeof at));
    std::snprintf(text, sizeof text, "(Addr){%s}(Proxy){}(Proxy6){}", at);
    EXPECT_EQ(node->node().ObjectRequest(object, 37, text, 0, 0), 0u);
    return object;
  }
  // The application's answer to a request handle, when it came.
  const HostEvent *reply(unsigned handle) {
    replies = node->host.replies();
    for (const HostEvent &e : replies) {
      if (e.param == handle) return &e;
    }
    return nullptr;
  }

  const pgharness::NetnsHost &ns;
  std::string name;
  enginetest::SessionUp up;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6, absentTcp;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
  std::unique_ptr<PeerNode> node;
  unsigned svr = 0;
  std::vector<HostEvent> replies;
};

// The binary scan answer: a count, then per peer its address and name.
struct Found {
  std::string name;
  PGAddr addr;
};
std::vector<Found> decodeList(const std::string &bytes) {
  std::vector<Found> out;
  uint32_t count = 0;
  if (bytes.size() < 4) return out;
  std::memcpy(&count, bytes.data(), 4);
  EXPECT_EQ(bytes.size(), 4 + size_t(count) * kPGLanPeerRecordSize);
  for (uint32_t k = 0; k < count && 4 + (k + 1) * kPGLanPeerRecordSize <= bytes.size(); ++k) {
    PGLanPeerRecord rec;
    EXPECT_TRUE(
        pgLanPeerRecordDecode(bytes.data() + 4 + k * kPGLanPeerRecordSize, kPGLanPeerRecordSize, rec));
    out.push_back({rec.name, rec.addr});
  }
  std::sort(out.begin(), out.end(), [](const Found &a, const Found &b) { return a.name < b.name; });
  return out;
}

class CPGClassPeerLanNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogDebugEnable(1);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
    topo = pgharness::makeLan(3);
    quietSweep();
    alpha = std::make_unique<LanNode>(topo->host("h1"), 11, "alpha", 1);
    beta = std::make_unique<LanNode>(topo->host("h2"), 12, "beta", 0);
    gamma = std::make_unique<LanNode>(topo->host("h3"), 13, "gamma", 1);
    nodes = {alpha.get(), beta.get(), gamma.get()};
  }
  void TearDown() override {
    nodes.clear();
    alpha.reset();
    beta.reset();
    gamma.reset();
    topo.reset();
  }

  // A scan sweeps every host of the /24. Waiting for ARP answers from hosts
  // that are not there would hold each sweep datagram in the sender's socket
  // buffer for seconds, and a node that just scanned could not answer a
  // scan meanwhile (its sends would find the buffer full). So every host
  // the topology does not have resolves at once, to an address no one has.
  void quietSweep() {
    for (const char *h : {"h1", "h2", "h3"}) {
      std::string batch;
      for (int host = 1; host <= 254; ++host) {
        if (host >= 11 && host <= 13) continue;
        batch += "neigh replace 10.77.0." + std::to_string(host) +
                 " lladdr 02:00:00:00:00:01 dev eth0 nud permanent\n";
      }
      topo->host(h).must({"ip", "-batch", topo->file(batch)});
    }
  }

  // The nodes' pending work, with their clock standing still.
  void pump() {
    for (LanNode *n : nodes) {
      enginetest::Inside inside(&n->ns);
      n->node->Pump();
    }
  }
  bool settle(const std::function<bool()> &done) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) return false;
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The clock runs in 10 ms steps until done (at most 10 s of it).
  bool advance(const std::function<bool()> &done) {
    for (int step = 0; step < 1000 && !done(); ++step) {
      now += 10;
      for (LanNode *n : nodes) {
        enginetest::Inside inside(&n->ns);
        n->node->Step(now);
      }
      pump();
    }
    return done();
  }

  std::unique_ptr<pgharness::Topology> topo;
  std::unique_ptr<LanNode> alpha, beta, gamma;
  std::vector<LanNode *> nodes;
  uint32_t now = 1000;
};

TEST_F(CPGClassPeerLanNetnsTest, ScanFindsTheOtherNodesButNotOneWithoutLanScan) {
  // Without option item 1 the driver stays closed: a scan cannot start.
  EXPECT_EQ(alpha->scanText("", 2, 0x4201), 1u);
  EXPECT_EQ(alpha->lanOption(0), 0u) << "turning a closed driver off is no fault";
  ASSERT_EQ(alpha->lanOption(1), 0u);
  ASSERT_EQ(beta->lanOption(1), 0u);
  // Gamma runs without LAN scan (as with the scan turned off in its
  // settings): nothing of it listens on the LAN ports.
  EXPECT_TRUE(portFree(gamma->ns, kPGLanPortFirst));
  EXPECT_FALSE(portFree(beta->ns, kPGLanPortFirst));

  // Beta (binary mode) looks for gamma by name: not there, so the scan's
  // time-out answers with the nodes that are, alpha alone, at the address
  // it answered from (its host's LAN socket on the first LAN port).
  ASSERT_EQ(beta->scan("gamma", 2, 0x4202), kLater);
  ASSERT_TRUE(settle([&] { return beta->found("alpha"); }));
  EXPECT_FALSE(beta->found("gamma"));
  EXPECT_EQ(beta->reply(0x4202), nullptr) << "answered before its time-out";
  ASSERT_TRUE(advance([&] { return beta->reply(0x4202) != nullptr; }));
  const HostEvent bin = *beta->reply(0x4202);
  EXPECT_EQ(bin.code, 0u);
  EXPECT_EQ(bin.object, beta->svr);
  std::vector<Found> list = decodeList(bin.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "alpha");
  PGAddr want = lanAddr(11, kPGLanPortFirst);
  EXPECT_EQ(pgAddrCompare(&list[0].addr, &want), 0) << hexOf(list[0].addr);

  // Gamma turns LAN scan on. A scan of alpha's for any peer is answered at
  // its time-out in OML text (alpha's mode) with both other nodes.
  ASSERT_EQ(gamma->lanOption(1), 0u);
  ASSERT_EQ(alpha->scanText("", 2, 0x4203), kLater);
  ASSERT_TRUE(settle([&] { return alpha->found("beta") && alpha->found("gamma"); }));
  ASSERT_TRUE(advance([&] { return alpha->reply(0x4203) != nullptr; }));
  const HostEvent text = *alpha->reply(0x4203);
  EXPECT_EQ(text.code, 0u);
  EXPECT_EQ(text.object, alpha->svr);
  const std::string b = "(beta){(Addr){" + hexOf(lanAddr(12, kPGLanPortFirst)) + "}}";
  const std::string g = "(gamma){(Addr){" + hexOf(lanAddr(13, kPGLanPortFirst)) + "}}";
  const std::string head = "(Size){2}(PeerList){";
  EXPECT_TRUE(text.text == head + b + g + "}" || text.text == head + g + b + "}") << text.text;

  // Beta finds gamma now; once its driver knows it, a look by name answers
  // at once with the whole list.
  ASSERT_EQ(beta->scan("gamma", 2, 0x4204), kLater);
  ASSERT_TRUE(settle([&] { return beta->found("gamma"); }));
  EXPECT_EQ(beta->scan("gamma", 2, 0x4205), 0u);
  // The node hands the answer on from its dispatch thread; no clock needed.
  ASSERT_TRUE(settle([&] { return beta->reply(0x4205) != nullptr; }));
  list = decodeList(beta->reply(0x4205)->text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "alpha");
  EXPECT_EQ(list[1].name, "gamma");
  want = lanAddr(13, kPGLanPortFirst);
  EXPECT_EQ(pgAddrCompare(&list[1].addr, &want), 0) << hexOf(list[1].addr);
  // The earlier look still answers at its own time-out.
  ASSERT_TRUE(advance([&] { return beta->reply(0x4204) != nullptr; }));
  EXPECT_EQ(decodeList(beta->reply(0x4204)->text).size(), 2u);
}

TEST_F(CPGClassPeerLanNetnsTest, AHostClaimingAKnownPeersNameTakesItOverOnlyOnceThatPeerIsSilent) {
  // Beta is the device alpha talks to over the LAN; the third host names
  // itself "beta" too. While beta's session is live the claimant is
  // refused, though the LAN scan found it under that name; once beta has
  // been silent long enough, it takes the session over, and both are
  // logged at level 1.
  pgtest::LogCapture log;
  nodes = {alpha.get(), beta.get()};
  gamma.reset();
  gamma = std::make_unique<LanNode>(topo->host("h3"), 13, "beta", 1);
  const PGAddr betaLan = lanAddr(12, kPGLanPortFirst), claimLan = lanAddr(13, kPGLanPortFirst);
  const PGAddr alphaLan = lanAddr(11, kPGLanPortFirst);

  // Alpha finds beta on the LAN and opens a session to it.
  ASSERT_EQ(alpha->lanOption(1), 0u);
  ASSERT_EQ(beta->lanOption(1), 0u);
  ASSERT_EQ(alpha->scanText("beta", 2, 0x4301), kLater);
  ASSERT_TRUE(settle([&] { return alpha->foundAt("beta", betaLan); }));
  const unsigned dev = alpha->peerAt("beta", betaLan);
  ASSERT_TRUE(advance([&] { return alpha->node->Unit(dev).status >= PGPeerStatus::Reached; }));

  // Beta stops answering alpha's label; the claimant answers as "beta", so
  // alpha's scan table holds that name at the claimant's address.
  ASSERT_EQ(beta->lanOption(1, "elsewhere"), 0u);
  nodes = {alpha.get(), beta.get(), gamma.get()};
  ASSERT_EQ(gamma->lanOption(1), 0u);
  ASSERT_EQ(alpha->scanText("", 2, 0x4302), kLater);
  ASSERT_TRUE(settle([&] { return alpha->foundAt("beta", claimLan); }));
  ASSERT_EQ(gamma->scanText("alpha", 2, 0x4303), kLater);
  ASSERT_TRUE(settle([&] { return gamma->found("alpha"); }));

  // The claimant's session reaches alpha while beta's is live: refused.
  unsigned toAlpha = gamma->peerAt("alpha", alphaLan);
  ASSERT_TRUE(advance([&] { return log.Count("LAN takeover refused, szSockName=beta") > 0; }));
  PGAddr at = alpha->node->Unit(dev).addr;
  EXPECT_EQ(pgAddrCompare(&at, &betaLan), 0) << hexOf(at);
  const unsigned sessionBefore = alpha->node->Unit(dev).uSockId;

  // Beta goes away; after 40 s without a word from it a new claim wins.
  nodes = {alpha.get(), gamma.get()};
  beta.reset();
  for (int k = 0; k < 5; ++k) advance([] { return false; });
  // Each attempt of the claimant's while beta was live was refused (a
  // handshake sent again on a loaded machine is a second attempt); from
  // here on beta is silent, and no claim may be refused.
  const int refusedWhileLive = log.Count("LAN takeover refused, szSockName=beta");
  EXPECT_GE(refusedWhileLive, 1);
  {
    enginetest::Inside inside(&gamma->ns);
    gamma->node->node().ObjectDelete(toAlpha);
  }
  toAlpha = gamma->peerAt("alpha", alphaLan);
  ASSERT_TRUE(advance([&] { return log.Count("LAN takeover, szSockName=beta") > 0; }));
  at = alpha->node->Unit(dev).addr;
  EXPECT_EQ(pgAddrCompare(&at, &claimLan), 0) << hexOf(at);
  EXPECT_EQ(alpha->node->Unit(dev).uSockId, sessionBefore) << "the entry keeps its session record";
  EXPECT_EQ(log.Count("LAN takeover refused, szSockName=beta"), refusedWhileLive);
}

}  // namespace
