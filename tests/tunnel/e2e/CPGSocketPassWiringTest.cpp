// The session layer's pass-throughs over the real transport: what the node
// and the peer class set on the session layer reaches the drivers' options,
// and the main speed becomes a server's limit of answered registrations.
// The transport runs by hand over recording drivers; nothing touches a
// socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "../transport/TransportTestKit.h"
#include "CPGSockConnect.h"
#include "CPGSocket.h"
#include "PGWirePath.h"

using namespace transporttest;

namespace {

class CPGSocketPassWiringTest : public ::testing::Test {
 protected:
  void start(uint32_t serverMode, uint32_t relay = 0) {
    env.up = &up;
    env.proto = &proto;
    for (int i = 0; i < 4; ++i) env.drivers[i] = &driv[i];
    env.nowMs = [this] { return ms; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 8;
    config.uServerMode = serverMode;
    config.uRelay = relay;
    ASSERT_EQ(proc->Initialize(1, config), 1);
    layer = std::make_unique<CPGSocket>(proc.get(), CPGSocketOptions{false, false});
    PGSocketConfig cfg{};
    cfg.usServerMode = uint16_t(serverMode);
    layer->SetConfig(&cfg);
    ASSERT_EQ(layer->Initialize(1), 1u);
  }
  void TearDown() override {
    if (layer) layer->Clean();
    if (proc) proc->Clean();
  }
  bool hasOption(uint32_t drivType, uint32_t code) {
    const auto &o = driv[drivType].options;
    return std::find(o.begin(), o.end(), code) != o.end();
  }

  FakeDriv driv[4];
  RecordingUp up;
  CPGSockConnect proto;
  PGSocketProcEnv env;
  uint32_t ms = 1000;
  std::unique_ptr<CPGSocketProc> proc;
  std::unique_ptr<CPGSocket> layer;
};

TEST_F(CPGSocketPassWiringTest, OptionsReachTheirDrivers) {
  start(0);
  const uint32_t value = 4096;
  const unsigned char relays[2 * 136] = {};
  struct Case {
    const char *name;
    std::function<void(CPGSocket &)> call;
    uint32_t drivType, option;
  };
  const Case cases[] = {
      {"loop speed", [](CPGSocket &l) { l.SetLoopSpeed(3); }, kPGDrivUDP4, 1},
      {"relay byte limit", [&](CPGSocket &l) { EXPECT_EQ(l.SetOption(8, &value, 4), 1); }, kPGDrivUDP4, 8},
      {"UDP4 option 4", [&](CPGSocket &l) { l.SetOption(4, &value, 4); }, kPGDrivUDP4, 4},
      {"server name", [](CPGSocket &l) { EXPECT_EQ(l.SetSvrName("relay.example"), 1); }, kPGDrivTCP, 9},
      {"relay list", [&](CPGSocket &l) { EXPECT_EQ(l.SetRelayList(relays, 2, 0), 1u); }, kPGDrivTCP, 6},
      {"long relay list", [&](CPGSocket &l) { EXPECT_EQ(l.SetRelayList(relays, 2, 1), 1u); }, kPGDrivTCP, 7},
  };
  for (const Case &c : cases) {
    for (FakeDriv &d : driv) d.options.clear();
    c.call(*layer);
    EXPECT_TRUE(hasOption(c.drivType, c.option)) << c.name;
  }
}

// A server list with a relay delay of 12 s raises the try limit to 10 s
// plus that delay, counted in 50 ms passes.
TEST_F(CPGSocketPassWiringTest, AServerListRaisesTheTryLimitByTheTransportsRelayDelay) {
  start(0, 12);
  const PGAddr servers[] = {v4(127, 0, 0, 2, 7781)};
  EXPECT_EQ(layer->TryLimit(), 360u);
  EXPECT_EQ(layer->SetProxy(servers, 1), 1u);
  EXPECT_EQ(layer->TryLimit(), 200u + 20u * 12u);
}

// The main speed reaches a server's transport as its limit of registrations
// answered a second.
TEST_F(CPGSocketPassWiringTest, MainSpeedLimitsTheRegistrationsAServerAnswers) {
  start(1);
  ASSERT_EQ(layer->SetMainSpeed(1), 1u);
  PGPathMsg h;
  h.kind = kPGPathMainRequest;
  h.srcMain = v4(127, 0, 0, 5, 4000);
  h.dstMain = v4(127, 0, 0, 2, 7781);
  h.hasName = true;
  h.name = "alpha";
  std::vector<uint8_t> raw(kPGPathMainRequestSize);
  raw.resize(pgPathMsgEncode(h, raw.data(), raw.size()));
  const PGAddr from = v4(127, 0, 0, 5, 4000);
  auto answered = [&] {
    return std::count_if(
        driv[kPGDrivUDP4].sent.begin(), driv[kPGDrivUDP4].sent.end(),
        [](const SentDatagram &d) { return d.bytes.size() > 1 && d.bytes[1] == kPGPathMainReply; });
  };
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> copy = raw;
    PGSocketBuf buf{copy.data(), 0, uint32_t(copy.size()), uint32_t(copy.size())};
    proc->OnReceive(kPGDrivUDP4, &from, &buf, 0);
  }
  EXPECT_EQ(answered(), 1);
  ASSERT_EQ(layer->SetMainSpeed(0), 1u);
  std::vector<uint8_t> copy = raw;
  PGSocketBuf buf{copy.data(), 0, uint32_t(copy.size()), uint32_t(copy.size())};
  proc->OnReceive(kPGDrivUDP4, &from, &buf, 0);
  EXPECT_EQ(answered(), 2) << "a main speed of 0 lifts the limit";
}

}  // namespace
