// The first forwarded port: a "client" and a "device" tunnel service on
// whole engine nodes, in one process, log in to the test rendezvous server
// in the process's private network namespace on loopback. The client adds a
// connection to an echo server on the device's side; bytes written into the
// client's local port come back through the tunnel byte-exact, both ways at
// once, over several connections one after another.
//
// The amount is 4 MiB by default; PG_TUNNEL_FORWARD_MIB sets another. The
// services and the engines run in real time; every wait has a guard that
// only stops a broken run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ForwardTestKit.h"
#include "Netns.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"
#include "ServiceTestKit.h"

namespace {

using namespace forwardtest;
using rendezvoustest::ip4;

constexpr char kServerName[] = "SVR@test";

using servicetest::Events;
Events g_client, g_device;
void clientEvent(unsigned event, const char *param) {
  g_client.Push(event, param);
}
void deviceEvent(unsigned event, const char *param) {
  g_device.Push(event, param);
}

struct Home : servicetest::Home {
  Home(const PGAddr &server, const std::string &extra)
      : servicetest::Home(server, kServerName, extra + logCfg()) {}
};

class CPGTunnelForwardNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = ip4(1);
    rc.timeoutSec = 120;
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 2;
    pc.session = "";  // the connection commands' session check stays off
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
  }
  void TearDown() override {
    client.module->Stop();
    device.module->Stop();
    if (server) server->Stop();
  }

  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;

  // Starts the device, then the client, waits for both logins and adds the
  // client's connection to the echo server: the local port.
  uint16_t Forward(const EchoServer &echo) {
    const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
    // The device serves only what its server filter names.
    clientHome = std::make_unique<Home>(server->Addr4(), "");
    deviceHome = std::make_unique<Home>(server->Addr4(), "(SvrFilter){(Item){" + target + "}}");
    EXPECT_EQ(client.module->CallbackSet(clientEvent), 0);
    EXPECT_EQ(device.module->CallbackSet(deviceEvent), 0);
    const std::string clientInfo = sysInfo("CLIENT1"), deviceInfo = sysInfo("DEVICE1");
    EXPECT_EQ(device.module->Start(deviceHome->cfg.c_str(), deviceInfo.c_str(), nullptr, testLog()), 0);
    EXPECT_EQ(client.module->Start(clientHome->cfg.c_str(), clientInfo.c_str(), nullptr, testLog()), 0);
    if (!waitFor([&] { return client.Status() == 0 && device.Status() == 0; })) {
      ADD_FAILURE() << "client " << client.Status() << ", device " << device.Status();
      return 0;
    }
    const std::string local = "127.0.0.1:" + std::to_string(freePort());
    char added[64] = {};
    if (client.module->ConnectAdd("", "DEVICE1", 0, 1, target.c_str(), local.c_str(), added) != 0) {
      ADD_FAILURE() << g_client.Dump();
      return 0;
    }
    EXPECT_EQ(std::string(added), local);
    return uint16_t(std::stoul(local.substr(local.rfind(':') + 1)));
  }
  static size_t Size() {
    const char *mib = std::getenv("PG_TUNNEL_FORWARD_MIB");
    return (mib ? std::strtoul(mib, nullptr, 10) : 4) << 20;
  }

  std::unique_ptr<Home> clientHome, deviceHome;
  Service client, device;
};

TEST_F(CPGTunnelForwardNetnsTest, RequestsAndAnswersThroughTheLocalPortAreByteExact) {
  EchoServer echo;
  const uint16_t port = Forward(echo);
  ASSERT_NE(port, 0);
  const std::string first = pattern(Size(), 1);
  const std::string got = lockstep(port, first, 64 << 10);
  ASSERT_EQ(got.size(), first.size()) << "client events:\n"
                                      << g_client.Dump() << "device events:\n"
                                      << g_device.Dump();
  EXPECT_TRUE(got == first) << "first difference at " << firstDifference(got, first);
  EXPECT_EQ(echo.Accepted(), 1u);

  // Closed and opened again: a new session carries the next connection.
  const std::string second = pattern(size_t(300) << 10, 2);
  const std::string back = lockstep(port, second, 16 << 10);
  EXPECT_TRUE(back == second) << back.size() << " bytes, first difference at "
                              << firstDifference(back, second);
  EXPECT_EQ(echo.Accepted(), 2u);
}

// Both directions at full speed, so the receiving ends fall behind and the
// file class's flow control and pause buffers carry the stream; receives
// into a pause buffer gather several data blocks at once, and every one of
// them must arrive as it was sent.
TEST_F(CPGTunnelForwardNetnsTest, AFullDuplexStreamIsByteExact) {
  EchoServer echo;
  const uint16_t port = Forward(echo);
  ASSERT_NE(port, 0);
  const std::string first = pattern(Size(), 3);
  const std::string got = roundTrip(port, first);
  ASSERT_EQ(got.size(), first.size());
  EXPECT_TRUE(got == first) << "first difference at " << firstDifference(got, first);
}

}  // namespace
