// Two whole engines through the test rendezvous server when one of them
// cannot use UDP: "alpha" sits behind a router that drops every forwarded
// UDP datagram (or behind tinyproxy with no route at all), so it registers
// and talks through the relay layer over its TCP relay driver, with the TCP
// tunnel and with the HTTP pair; "beta" and the server sit on the public
// segment. Also the driver's failure reasons: a wrong proxy password (11)
// and a relay that never answers the connect (12).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EngineTestKit.h"
#include "NetnsTopology.h"
#include "PGLog.h"
#include "PGWireAddr.h"
#include "RendezvousRelayLayer.h"
#include "RendezvousServer.h"
#include "pgUtil.h"

namespace {

using enginetest::Engine;

PGAddr addr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
  PGAddr out{};
  out.ucAddr[12] = a;
  out.ucAddr[13] = b;
  out.ucAddr[14] = c;
  out.ucAddr[15] = d;
  out.usPort = port;
  return out;
}

// The server with its relay layer on the public segment's host.
struct PublicSide {
  PublicSide(const pgharness::NetnsHost &pub, const PGAddr &host) {
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = host;
    rc.inNamespace = true;
    rc.timeoutSec = 120;
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    EXPECT_TRUE(server->AddLayer(&relay, {}));
    // The server's and the layer's threads inherit the namespace.
    pgharness::NetnsHost::Enter inside(pub);
    EXPECT_TRUE(server->Start());
  }
  ~PublicSide() { server->Stop(); }
  PGAddr relayOf(uint32_t type) const { return type == 0 ? relay.TcpAddr() : relay.HttpAddr(); }

  pgrendezvous::RelayLayer relay;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
};

class RelayTunnelEngineNetnsTest : public ::testing::Test, public enginetest::Stepper {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
  }

  // Alpha (behind) registers through the relay, opens a session to beta
  // (public) and both send a message each way.
  void sessionThroughRelay(const pgharness::Topology &t, const PGAddr &pubHost, const PGAddr &cliHost,
                           uint32_t type, const char *proxy) {
    SCOPED_TRACE(type == 0 ? "TCP tunnel" : "HTTP pair");
    PublicSide side(t.host("pub"), pubHost);
    Engine a(cliHost, "alpha", &t.host("cli")), b(pubHost, "beta", &t.host("pub"));
    engines = {&a, &b};
    if (proxy) a.net.SetProxy(0, 1, proxy, pgharness::kProxyUser, pgharness::kProxyPassword);
    a.relayVia(type, side.relayOf(type));
    const PGAddr servers[] = {side.server->Addr4()};
    a.proc->SetProxy(servers, 1);
    b.proc->SetProxy(servers, 1);
    ASSERT_TRUE(runUntil([&] { return a.main().usPort && b.main().usPort; }, 4000)) << "registration";
    EXPECT_GE(side.relay.TunnelsOpened(), 1u);
    // Alpha's main address is its relay-side address on the public host.
    EXPECT_EQ(std::memcmp(a.main().ucAddr, pubHost.ucAddr, 16), 0);

    PGAddr bMain = b.main();
    const unsigned idA = a.layer->Add(&bMain, 0, 5, 0);
    ASSERT_NE(idA, 0u);
    const PGAddr srv = side.server->Addr4();
    a.proc->SetPeerProxy(a.proc->SetPeerAddr(&bMain, idA), &srv, nullptr);
    ASSERT_TRUE(runUntil([&] { return a.layer->SockState(idA) == 2 && !b.node.connected.empty(); }, 3000))
        << "session";
    const unsigned idB = b.node.connected[0];
    EXPECT_TRUE(deliver(a, idA, b, idB, 1, 3000));
    EXPECT_TRUE(deliver(b, idB, a, idA, 2, 3000, kPGSendEncrypt));
    engines.clear();
  }
};

}  // namespace

TEST_F(RelayTunnelEngineNetnsTest, SessionOverEachTunnelTypeWithUdpDropped) {
  auto t = pgharness::makeUdpBlocked();
  for (const uint32_t type : {0u, 1u}) {
    sessionThroughRelay(*t, addr4(198, 18, 1, 1), addr4(10, 3, 0, 2), type, nullptr);
  }
  const std::string drops = t->host("fw").must({"nft", "list", "ruleset"});
  EXPECT_EQ(drops.find("packets 0 "), std::string::npos) << "alpha's UDP was dropped: " << drops;
}

TEST_F(RelayTunnelEngineNetnsTest, SessionOverEachTunnelTypeThroughTinyproxy) {
  auto t = pgharness::makeProxy();
  const std::string proxy = "10.4.0.1:" + std::to_string(pgharness::kProxyPort);
  for (const uint32_t type : {0u, 1u}) {
    sessionThroughRelay(*t, addr4(198, 18, 2, 1), addr4(10, 4, 0, 2), type, proxy.c_str());
  }
}

TEST_F(RelayTunnelEngineNetnsTest, WrongProxyPasswordAndSilentRelayGiveTheirReasons) {
  auto t = pgharness::makeProxy();
  const PGAddr pubHost = addr4(198, 18, 2, 1);
  {
    PublicSide side(t->host("pub"), pubHost);
    Engine a(addr4(10, 4, 0, 2), "alpha", &t->host("cli"));
    engines = {&a};
    a.net.SetProxy(0, 1, ("10.4.0.1:" + std::to_string(pgharness::kProxyPort)).c_str(), pgharness::kProxyUser,
                   "wrong-password");
    a.relayVia(0, side.relayOf(0));
    const PGAddr servers[] = {side.server->Addr4()};
    a.proc->SetProxy(servers, 1);
    testing::internal::CaptureStdout();
    pgLogDebugEnable(1);
    const bool failed = runUntil([&] { return a.lastFailure() != 0; }, 2000);
    pgLogDebugEnable(0);
    const std::string debug = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed);
    PGAddr relay{};
    EXPECT_EQ(a.lastFailure(&relay), kPGRelayReasonFail) << "the proxy refused (407)";
    EXPECT_EQ(relay, side.relayOf(0));
    EXPECT_EQ(debug.find("wrong-password"), std::string::npos) << "the password reached a log";
    engines.clear();
  }
  // A relay whose connects are silently dropped: reason 12 after 8 seconds.
  auto blocked = pgharness::makeUdpBlocked();
  blocked->nft(blocked->host("fw"),
               "table inet blackhole {\n"
               "  chain forward_tcp {\n"
               "    type filter hook forward priority filter; policy accept;\n"
               "    tcp dport 9 drop\n"
               "  }\n"
               "}\n");
  PublicSide side(blocked->host("pub"), addr4(198, 18, 1, 1));
  Engine a(addr4(10, 3, 0, 2), "alpha", &blocked->host("cli"));
  engines = {&a};
  const PGAddr silent = addr4(198, 18, 1, 1, 9);
  a.relayVia(0, silent);
  const PGAddr servers[] = {side.server->Addr4()};
  a.proc->SetProxy(servers, 1);
  ASSERT_TRUE(runUntil([&] { return a.lastFailure() != 0; }, 3000));
  PGAddr relay{};
  EXPECT_EQ(a.lastFailure(&relay), kPGRelayReasonTimeout);
  EXPECT_EQ(relay, silent);
  engines.clear();
}
