// Layer L2 of the test rendezvous server against plain UDP sockets on
// loopback: loop replies, probe servers, NAT age answers and the extended
// proxy relay with its refusal of strangers.
#include "RendezvousNatLayer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "RawStation.h"
#include "RendezvousTestKit.h"

using pgrendezvous::NatLayerConfig;
using pgrendezvous::RendezvousConfig;
using pgrendezvous::RendezvousNatLayer;
using pgrendezvous::RendezvousServer;
using rendezvoustest::ip4;
using rendezvoustest::RawStation;

namespace {

// Runs a real server on host 1 with probe sockets on hosts 2 and 3, leaving 4 and up to the
// stations. The full-cone test stays off, so no unasked 140 can turn up where a test expects a
// reply.
class RendezvousNatLayerTest : public ::testing::Test {
 protected:
  // The default of 0 makes each NAT age delay zero, so a test that wants the delayed path must
  // pass a scale.
  void start(uint32_t ageSecondMs = 0) {
    NatLayerConfig nc;
    nc.probeHosts = {ip4(2), ip4(3)};
    nc.ageSecondMs = ageSecondMs;
    layer = std::make_unique<RendezvousNatLayer>(nc);
    RendezvousConfig config;
    config.bind4 = ip4(1);
    config.timeoutSec = 60;
    srv = std::make_unique<RendezvousServer>(config);
    ASSERT_TRUE(srv->AddLayer(layer.get(), {129, 135, 141, 143, 145}));
    ASSERT_TRUE(srv->Start());
    server = pgWireAddr4From(srv->Addr4());
  }
  void TearDown() override {
    if (srv) srv->Stop();
  }
  // Sends one request and takes the next datagram as its reply, so nothing else may be waiting on
  // the station's socket. The check is an EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  PGUdp4Loop loop(const RawStation &st, const PGUdp4Loop &req) {
    st.sendMsg(server, req, pgUdp4LoopEncode);
    const auto in = st.recv();
    PGUdp4Loop reply;
    EXPECT_TRUE(pgUdp4LoopDecode(in.data(), in.size(), reply));
    return reply;
  }

  // Declared before the server, so it is destroyed after it: the server was given a plain pointer
  // to this layer.
  std::unique_ptr<RendezvousNatLayer> layer;
  std::unique_ptr<RendezvousServer> srv;
  PGWireAddr4 server;
};

}  // namespace

TEST_F(RendezvousNatLayerTest, LoopReplyNamesThePublicAddressProbeServersAndAcknowledgesReports) {
  start();
  RawStation st(4);
  PGUdp4Loop req;
  req.local = st.addr();
  PGUdp4Loop reply = loop(st, req);
  EXPECT_EQ(reply.kind, kPGUdp4LoopReply);
  EXPECT_EQ(reply.size, 136);
  EXPECT_EQ(reply.flag, 0);
  EXPECT_EQ(reply.pub, st.addr());
  const auto probes = layer->ProbeAddrs();
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(reply.probe[0], pgWireAddr4From(probes[0]));
  EXPECT_EQ(reply.probe[1], pgWireAddr4From(probes[1]));
  // Two hosts were configured, so the third slot stays unset.
  EXPECT_FALSE(reply.probe[2].isSet());
  EXPECT_EQ(reply.natType, 0);
  EXPECT_EQ(reply.natKeep, 0);

  // A report is acknowledged and echoed back, then kept as the server's view.
  req.flag = 1;
  req.natType = 3 | 1024;
  req.natKeep = 25;
  req.rule = 5;
  const uint8_t param[4] = {0, 2, 5, 31};
  std::memcpy(req.param, param, 4);
  std::memcpy(req.sameIp, st.addr().ip, 4);
  // The first round reports and is acknowledged with flag 1. The second sends flag 0 and gets 0
  // back, yet the NAT data is still echoed, now from the stored report.
  for (const uint8_t flag : {1, 0}) {
    req.flag = flag;
    reply = loop(st, req);
    EXPECT_EQ(reply.flag, flag);
    EXPECT_EQ(reply.natType, 3 | 1024);
    EXPECT_EQ(reply.natKeep, 25);
    EXPECT_EQ(reply.rule, 5);
    EXPECT_EQ(0, std::memcmp(reply.param, param, 4));
  }
}

TEST_F(RendezvousNatLayerTest, ProbeServersReportTheObservedSource) {
  start();
  RawStation st(4);
  // The server's own address is answered on the I/O thread and the two probe sockets on the
  // layer's thread, so the loop covers both paths.
  std::vector<PGWireAddr4> targets = {server};
  for (const PGAddr &p : layer->ProbeAddrs()) targets.push_back(pgWireAddr4From(p));
  for (const PGWireAddr4 &to : targets) {
    const uint8_t shortProbe[8] = {0, 141};
    st.send(to, shortProbe, sizeof(shortProbe));  // too short: not answered
    PGUdp4AddrMsg probe;
    probe.kind = 141;
    // Differs from the real source on purpose: a server that echoed this field instead of the
    // observed address would fail the last check.
    probe.addr[0] = pgWireAddr4(198, 18, 0, 9, 1);  // what the station believes
    st.sendMsg(to, probe, pgUdp4AddrMsgEncode);
    const auto in = st.recv();
    PGUdp4AddrMsg report;
    ASSERT_TRUE(pgUdp4AddrMsgDecode(in.data(), in.size(), report)) << to.port;
    EXPECT_EQ(report.kind, 142);
    EXPECT_EQ(report.addr[0], st.addr());
  }
}

TEST_F(RendezvousNatLayerTest, NatAgeProbeIsAnsweredAfterItsKeepTime) {
  start(/*ageSecondMs=*/1);  // 60 s of keep time are 60 ms here
  RawStation st(4);
  // A keep of 60 at 1 ms each is not zero, so the answer is queued and leaves on a later OnSecond,
  // not straight from onAge.
  PGUdp4NatAge probe{kPGUdp4NatAgeProbe, 7, 60};
  st.sendMsg(server, probe, pgUdp4NatAgeEncode);
  const uint8_t bad[12] = {0, 135, 0, 0, 0, 0, 0, 8};
  st.send(server, bad, 8);  // truncated: ignored
  const auto in = st.recv();
  PGUdp4NatAge answer;
  ASSERT_TRUE(pgUdp4NatAgeDecode(in.data(), in.size(), answer));
  EXPECT_EQ(answer, (PGUdp4NatAge{kPGUdp4NatAgeAnswer, 7, 60}));
}

TEST_F(RendezvousNatLayerTest, ExtendedProxyIsRelayedBetweenKnownStationsOnly) {
  start();
  RawStation a(4), b(5), stranger(6);
  // One loop exchange each registers a and b, and waiting for the replies ensures both are known
  // before the proxy messages go out. The stranger stays unregistered.
  for (const RawStation *st : {&a, &b}) loop(*st, PGUdp4Loop{});

  PGUdp4ExtProxy req;
  req.kind = kPGUdp4ExtProxyRequest;
  req.reqPub = a.addr();
  req.target = b.addr();
  req.reqCand[0] = a.addr();
  req.reqNatType = 2;
  // Refused: an unregistered sender, a requester field naming someone else,
  // a target that never registered.
  stranger.sendMsg(server, PGUdp4ExtProxy{req}, pgUdp4ExtProxyEncode);
  // Sender and target are both known here, so only the mismatch between the requester field and
  // the real source can cause the refusal.
  PGUdp4ExtProxy forged = req;
  forged.reqPub = stranger.addr();
  a.sendMsg(server, forged, pgUdp4ExtProxyEncode);
  PGUdp4ExtProxy nowhere = req;
  nowhere.target = stranger.addr();
  a.sendMsg(server, nowhere, pgUdp4ExtProxyEncode);
  // Sent last, so if the forged request had been relayed, b would read it first and the requester
  // check below would fail.
  a.sendMsg(server, req, pgUdp4ExtProxyEncode);

  auto in = b.recv();
  PGUdp4ExtProxy got;
  ASSERT_TRUE(pgUdp4ExtProxyDecode(in.data(), in.size(), got));
  EXPECT_EQ(got.kind, 144);
  EXPECT_EQ(got.server, b.addr());
  EXPECT_EQ(got.reqPub, a.addr());
  EXPECT_EQ(got.reqCand[0], a.addr());

  // Reusing the received message keeps a's address in the requester field, which is where the
  // server sends a 145.
  got.kind = 145;
  got.flag |= 4;
  got.tgtNatType = 3;
  b.sendMsg(server, got, pgUdp4ExtProxyEncode);
  in = a.recv();
  PGUdp4ExtProxy back;
  ASSERT_TRUE(pgUdp4ExtProxyDecode(in.data(), in.size(), back));
  EXPECT_EQ(back.kind, 146);
  EXPECT_EQ(back.server, a.addr());
  EXPECT_EQ(back.tgtNatType, 3);
  EXPECT_EQ(back.flag & 4, 4);
  // The relay counter is raised after the send, so a may have its datagram before the count is
  // updated. Stopping the server first settles the counters.
  srv->Stop();
  // The two relayed messages are the 144 to b and the 146 to a; the three refusals are the
  // stranger, the forged requester and the unknown target.
  EXPECT_EQ(layer->Relayed(), 2u);
  EXPECT_EQ(layer->Refused(), 3u);
}
