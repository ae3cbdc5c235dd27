// Layer L3 of the test rendezvous server against plain UDP sockets on
// loopback: relay candidates from station reports, relay assignment and its
// refusals, notices passed on only for assigned pairs, pair confirmation
// only for the relay the pair was assigned to.
#include "RendezvousFwdLayer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "RawStation.h"
#include "RendezvousTestKit.h"

using pgrendezvous::FwdLayerConfig;
using pgrendezvous::RendezvousConfig;
using pgrendezvous::RendezvousFwdLayer;
using pgrendezvous::RendezvousServer;
using rendezvoustest::ip4;
using rendezvoustest::RawStation;

namespace {

class RendezvousFwdLayerTest : public ::testing::Test {
 protected:
  void start(FwdLayerConfig fc = {}) {
    layer = std::make_unique<RendezvousFwdLayer>(fc);
    RendezvousConfig config;
    config.bind4 = ip4(1);
    config.timeoutSec = 60;
    srv = std::make_unique<RendezvousServer>(config);
    ASSERT_TRUE(srv->AddLayer(layer.get(), {160, 162, 163}));
    ASSERT_TRUE(srv->Start());
    server = pgWireAddr4From(srv->Addr4());
  }
  void TearDown() override {
    if (srv) srv->Stop();
  }
  // The relay offers itself; the server answers with a bare confirmation.
  void offer(const RawStation &relay, uint32_t status, uint16_t maxPairs) {
    PGUdp4RelayReport rep;
    rep.status = status;
    rep.natClass = 2;
    rep.maxPairs = maxPairs;
    rep.spareRate = status == 0 ? 0 : 524288;
    relay.sendMsg(server, rep, pgUdp4RelayReportEncode);
    const auto in = relay.recv();
    PGUdp4FwdConfirm conf;
    ASSERT_TRUE(pgUdp4FwdConfirmDecode(in.data(), in.size(), conf));
    EXPECT_EQ(conf.result, 1u);
    EXPECT_FALSE(conf.a.isSet());
  }
  PGUdp4FwdReply request(const RawStation &st, const PGWireAddr4 &peer, const PGWireAddr4 *pub = nullptr) {
    PGUdp4FwdRequest req;
    req.pub = pub ? *pub : st.addr();
    req.peer = peer;
    req.handle = 0x0000abcd;
    req.peerClass = 2;
    st.sendMsg(server, req, pgUdp4FwdRequestEncode);
    const auto in = st.recv();
    PGUdp4FwdReply rep;
    EXPECT_TRUE(pgUdp4FwdReplyDecode(in.data(), in.size(), rep));
    EXPECT_EQ(rep.handle, 0x0000abcdu);
    EXPECT_EQ(rep.peer, peer);
    return rep;
  }

  std::unique_ptr<RendezvousFwdLayer> layer;
  std::unique_ptr<RendezvousServer> srv;
  PGWireAddr4 server;
};

}  // namespace

TEST_F(RendezvousFwdLayerTest, AssignsAnOfferingRelayAndRefusesWithoutOne) {
  start();
  RawStation a(4), b(5), relay(6);
  // No relay yet: refused.
  EXPECT_FALSE(request(a, b.addr()).relay.isSet());
  offer(relay, 1, 1);
  EXPECT_EQ(layer->Relays(), 1u);
  const PGUdp4FwdReply rep = request(a, b.addr());
  EXPECT_EQ(rep.relay, relay.addr());
  EXPECT_EQ(rep.relayClass, 2);
  // Asking in another station's name, or with the relay as the peer: refused.
  const PGWireAddr4 other = pgWireAddr4(127, 0, 0, 9, 9);
  EXPECT_FALSE(request(a, b.addr(), &other).relay.isSet());
  EXPECT_FALSE(request(a, relay.addr()).relay.isSet());
  // The relay reported one pair at most: a second pair finds none.
  RawStation c(7);
  EXPECT_FALSE(request(c, b.addr()).relay.isSet());
  // The pair that has it keeps it.
  EXPECT_EQ(request(a, b.addr()).relay, relay.addr());
  // A paused relay is withdrawn.
  offer(relay, 2, 1);
  EXPECT_EQ(layer->Relays(), 0u);
}

TEST_F(RendezvousFwdLayerTest, OverbookingLeavesTheLimitToTheRelay) {
  FwdLayerConfig fc;
  fc.overbook = true;
  start(fc);
  RawStation a(4), b(5), c(7), relay(6);
  offer(relay, 1, 1);
  EXPECT_EQ(request(a, b.addr()).relay, relay.addr());
  EXPECT_EQ(request(c, b.addr()).relay, relay.addr());
}

TEST_F(RendezvousFwdLayerTest, NoticesAndConfirmationsOnlyForAssignedPairs) {
  start();
  RawStation a(4), b(5), relay(6), stranger(8);
  offer(relay, 1, 3);
  ASSERT_EQ(request(a, b.addr()).relay, relay.addr());
  PGUdp4FwdNotify note;
  note.notifier = a.addr();
  note.notified = b.addr();
  note.relay = stranger.addr();
  uint8_t key[16] = {1, 2, 3};
  std::memcpy(note.key, key, 16);
  // Another relay than the one assigned, or a notice sent by someone else
  // in a's name: dropped.
  a.sendMsg(server, note, pgUdp4FwdNotifyEncode);
  note.relay = relay.addr();
  stranger.sendMsg(server, note, pgUdp4FwdNotifyEncode);
  // The real one reaches b unchanged.
  a.sendMsg(server, note, pgUdp4FwdNotifyEncode);
  const auto in = b.recv();
  PGUdp4FwdNotify got;
  ASSERT_TRUE(pgUdp4FwdNotifyDecode(in.data(), in.size(), got));
  EXPECT_EQ(got, note);
  EXPECT_EQ(layer->Notified(), 1u);
  EXPECT_EQ(layer->Dropped(), 2u);

  // Pair reports: confirmed for the assigned relay only, in either order.
  PGUdp4RelayReport rep;
  rep.status = 3;
  rep.reportKind = 3;
  rep.a = b.addr();
  rep.b = a.addr();
  stranger.sendMsg(server, rep, pgUdp4RelayReportEncode);
  relay.sendMsg(server, rep, pgUdp4RelayReportEncode);
  const auto conf = relay.recv();
  PGUdp4FwdConfirm c;
  ASSERT_TRUE(pgUdp4FwdConfirmDecode(conf.data(), conf.size(), c));
  EXPECT_EQ(c.result, 1u);
  EXPECT_EQ(c.a, b.addr());
  EXPECT_EQ(c.b, a.addr());
  EXPECT_TRUE(stranger.recv(200).empty());
  EXPECT_EQ(layer->Confirmed(), 1u);
}
