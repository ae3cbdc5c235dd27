// The session layer's pass-throughs over a recording transport: each
// operation reaches the transport with its arguments (per socket: on the
// socket's peer record) and hands back the transport's answer; a stale
// socket id reaches nothing. Then the layer's own parts: the try limit that
// follows the server list, the main speed's allowance and the name.

#include <functional>

#include "RecordingTransport.h"
#include "SessionTestKit.h"

using namespace sesstest;

namespace {

class CPGSocketPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = std::make_unique<CPGSocket>(&transport, CPGSocketOptions{false, false});
    node.layer = layer.get();
    layer->SetNode(&node);
    ASSERT_EQ(layer->Initialize(1), 1u);
    PGAddr to = loopAddr(2, 4002);
    sockId = layer->Add(&to, 0, 7, 0);
    ASSERT_NE(sockId, 0u);
    transport.clear();
  }
  void TearDown() override { layer->Clean(); }
  std::string peer() const { return std::to_string(1u << 16 | 1); }

  RecordingTransport transport;
  FakeNode node;
  std::unique_ptr<CPGSocket> layer;
  unsigned sockId = 0;
};

struct PassCase {
  const char *name;
  std::function<long(CPGSocket &, unsigned sockId)> call;
  std::string line;  // "%p" stands for the socket's peer record
  long ok, refused;  // the layer's answer when the transport answers 1, 0
};

TEST_F(CPGSocketPassTest, EveryPassThroughReachesTheTransportAndReturnsItsAnswer) {
  PGAddr a = loopAddr(5, 5005), b = loopAddr(6, 6006);
  unsigned value = 0;
  const uint32_t option = 9;
  const unsigned char relays[3 * 136] = {};
  const PassCase cases[] = {
      {"SockDrivGet", [](CPGSocket &l, unsigned) { return long(l.SockDrivGet(2) != nullptr); }, "GetDriv 2 0",
       1, 0},
      {"SetRelayList long", [&](CPGSocket &l, unsigned) { return long(l.SetRelayList(relays, 3, 1)); },
       "SetRelayList 3 1", 1, 0},
      {"ThisStaAddrGet main", [&](CPGSocket &l, unsigned) { return long(l.ThisStaAddrGet(&a, 2)); },
       "ThisStaAddrGet 2", 1, 0},
      {"SetLocalAddr UDP6", [&](CPGSocket &l, unsigned) { return long(l.SetLocalAddr(&a, 1)); },
       "SetLocalAddr 1", 1, 0},
      {"ProxyAddrGet", [&](CPGSocket &l, unsigned) { return long(l.ProxyAddrGet(&a)); }, "ProxyAddrGet", 1,
       0},
      {"SetLoopSpeed", [](CPGSocket &l, unsigned) { return long(l.SetLoopSpeed(7)); }, "SetLoopSpeed 7", 1,
       1},
      {"EnableRecv off", [](CPGSocket &l, unsigned) { return long(l.EnableRecv(0)); }, "EnableRecv 0", 1, 1},
      {"SetSvrName", [](CPGSocket &l, unsigned) { return long(l.SetSvrName("relay")); }, "SetSvrName relay",
       1, 0},
      {"SetOption", [&](CPGSocket &l, unsigned) { return long(l.SetOption(12, &option, 4)); },
       "SetOption 12 4", 1, 0},
      {"DrivCtrl", [](CPGSocket &l, unsigned) { return long(l.DrivCtrl(11, 1, 2)); }, "DrivCtrl 11 1 2", 1,
       0},
      {"Nat64Detected", [](CPGSocket &l, unsigned) { return long(l.Nat64Detected()); }, "Nat64Detected", 1,
       0},
      {"Nat64AddrStrip", [&](CPGSocket &l, unsigned) { return long(l.Nat64AddrStrip(&a)); }, "Nat64AddrStrip",
       1, 0},
      {"Nat64AddrBuild", [&](CPGSocket &l, unsigned) { return long(l.Nat64AddrBuild(&a)); }, "Nat64AddrBuild",
       1, 0},
      {"SockDrivAddrExist", [&](CPGSocket &l, unsigned) { return long(l.SockDrivAddrExist(a)); },
       "SockDrivAddrExist", 1, 0},
      {"SetPeerProxy", [&](CPGSocket &l, unsigned id) { return long(l.SetPeerProxy(id, &a, nullptr)); },
       "SetPeerProxy %p 1 0", 1, 0},
      {"PeerOptSet driver selection",
       [](CPGSocket &l, unsigned id) { return long(l.PeerOptSet(id, 0, "2")); }, "PeerOptSet %p 0 2", 1, 0},
      {"PeerIsLan", [&](CPGSocket &l, unsigned id) { return long(l.PeerIsLan(id, &value)); }, "PeerIsLan %p",
       1, 0},
      {"GetPeerAddr", [&](CPGSocket &l, unsigned id) { return long(l.GetPeerAddr(id, &b)); },
       "PeerMainAddrGet %p", 1, 0},
      {"GetPeerAddrInfo",
       [&](CPGSocket &l, unsigned id) {
         return long(l.GetPeerAddrInfo(id, &value, &a, &b, nullptr, nullptr, nullptr, nullptr));
       },
       "GetPeerAddrInfo %p", 1, 0},
  };
  for (const PassCase &c : cases) {
    std::string line = c.line;
    const bool perSocket = line.find("%p") != std::string::npos;
    if (perSocket) line.replace(line.find("%p"), 2, peer());
    for (int answer : {1, 0}) {
      transport.result = answer;
      transport.clear();
      EXPECT_EQ(c.call(*layer, sockId), answer ? c.ok : c.refused) << c.name << " answer " << answer;
      EXPECT_EQ(transport.calls(), std::vector<std::string>{line}) << c.name;
    }
    if (!perSocket) continue;
    transport.result = 1;
    transport.clear();
    EXPECT_EQ(c.call(*layer, sockId ^ 1), 0) << c.name << ": a stale id";
    EXPECT_TRUE(transport.calls().empty()) << c.name << ": a stale id reaches nothing";
  }
  // The transport's outputs reach the caller.
  transport.result = 1;
  value = 0;
  EXPECT_EQ(layer->PeerIsLan(sockId, &value), 1u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(layer->GetPeerAddrInfo(sockId, &value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(value, 12u);
  // Drivers are 0..3; no other type is asked for.
  transport.clear();
  EXPECT_EQ(layer->SockDrivGet(4), nullptr);
  EXPECT_TRUE(transport.calls().empty());
}

// A new server list raises the client's try limit to 10 s plus the relay
// delay (in 50 ms passes) when that is longer; a refused list changes
// nothing.
TEST_F(CPGSocketPassTest, ServerListRaisesTheTryLimitByTheRelayDelay) {
  struct Case {
    uint32_t tryCount;
    int answer;
    unsigned result, limit;
  };
  const PGAddr servers[] = {loopAddr(1, 7781), loopAddr(3, 7781)};
  for (const Case &c : {Case{6, 1, 1, 360}, Case{10, 0, 0, 360}, Case{10, 1, 1, 400}, Case{8, 1, 1, 400}}) {
    transport.tryCount = c.tryCount;
    transport.result = c.answer;
    transport.clear();
    EXPECT_EQ(layer->SetProxy(servers, 2), c.result) << c.tryCount;
    EXPECT_EQ(transport.calls(), std::vector<std::string>{"SetProxy 2"});
    EXPECT_EQ(layer->TryLimit(), c.limit) << c.tryCount << " answer " << c.answer;
  }
}

// The transport may answer as many registrations a second as the main
// speed leaves once the sessions in their handshake are counted, at least
// one; a main speed of 0 lifts the limit.
TEST_F(CPGSocketPassTest, MainSpeedLeavesTheTransportWhatTheHandshakesDoNotUse) {
  ASSERT_EQ(layer->SetName("alpha"), 1u);
  layer->RunDispatch();  // the first session starts its handshake
  transport.clear();
  EXPECT_EQ(layer->SetMainSpeed(3), 1u);
  EXPECT_EQ(transport.calls("SetMainSpeed"), std::vector<std::string>{"SetMainSpeed 2"});
  PGAddr second = loopAddr(3, 4003), third = loopAddr(4, 4004);
  ASSERT_NE(layer->Add(&second, 0, 8, 0), 0u);
  ASSERT_NE(layer->Add(&third, 0, 9, 0), 0u);
  transport.clear();
  layer->RunDispatch();
  EXPECT_EQ(transport.calls("SetMainSpeed"), (std::vector<std::string>{"SetMainSpeed 1", "SetMainSpeed 1"}));
  transport.clear();
  EXPECT_EQ(layer->SetMainSpeed(5), 1u);
  EXPECT_EQ(layer->SetMainSpeed(0), 1u);
  EXPECT_EQ(transport.calls("SetMainSpeed"), (std::vector<std::string>{"SetMainSpeed 2", "SetMainSpeed 0"}));
}

TEST_F(CPGSocketPassTest, ANewNameGoesToTheTransportOnce) {
  ASSERT_EQ(layer->SetName("alpha"), 1u);
  ASSERT_EQ(layer->SetName("alpha"), 1u);
  ASSERT_EQ(layer->SetName("beta"), 1u);
  EXPECT_EQ(transport.calls("SetName"), (std::vector<std::string>{"SetName alpha", "SetName beta"}));
}

}  // namespace
