// The tunnel service on whole engine nodes (CPGTunnelEngineNode) against the
// test rendezvous server with its server peer, in the process's private
// network namespace on loopback: the exported entry points start a node that
// logs in, and two services — a client and a device, each in its own home
// folder — log in side by side and report their status and login events.
//
// The services run on their own threads and the engine's timers in real
// time; every wait has a guard that only stops a broken run.

#include "tunnel/service/CPGTunnelEngineNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tunnel/base/TempDir.h"
#include "PGNodePeer.h"
#include "PeerServerTest.h"
#include "RendezvousTestKit.h"
#include "ServiceTestKit.h"
#include "tunnel/service/CPGTunnelModule.h"
#include "tunnel/service/CPGTunnelNode.h"
#include "tunnel/service/pgTunnel.h"

namespace CPGTunnelEngineNodeNetnsTestFile {  // own names in a unity batch

namespace {

using rendezvoustest::ip4;

constexpr char kServerName[] = "SVR@test";
constexpr int kGuardMs = 15000;
// Peer objects of the tunnel: reported syncs (0x10000) and the peer class's
// own flags of a peer reached through the server.
constexpr unsigned kTunnelPeerFlags = 0x10060;

std::string sysInfo(const std::string &devId) {
  return "(DevID){" + devId +
         "}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){LINUX}";
}

// Polls until done or the guard runs out.
bool waitFor(const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using servicetest::Events;
Events g_client, g_device, g_exported;
bool hasEvent(Events &events, unsigned event) {
  std::lock_guard lock(events.mutex);
  for (const auto &e : events.list) {
    if (e.first == event) return true;
  }
  return false;
}
void clientEvent(unsigned event, const char *param) {
  g_client.Push(event, param);
}
void deviceEvent(unsigned event, const char *param) {
  g_device.Push(event, param);
}
void exportedEvent(unsigned event, const char *param) {
  g_exported.Push(event, param);
}

// One service's home folder with its configuration.
struct Home : servicetest::Home {
  explicit Home(const PGAddr &server) : servicetest::Home(server, kServerName) {}
};

class CPGTunnelEngineNodeNetnsTest : public enginetest::PeerServerTest {
 protected:
  void SetUp() override {
    // Each run starts with empty event logs (they outlive a test when it is
    // repeated).
    for (Events *e : {&g_client, &g_device, &g_exported}) {
      std::lock_guard lock(e->mutex);
      e->list.clear();
    }
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 2;
    ASSERT_NO_FATAL_FAILURE(startServer(pc));
  }
  bool serverHas(const std::string &user) {
    const auto in = layer->LoggedIn();
    return in.find(user) != in.end();
  }
};

TEST_F(CPGTunnelEngineNodeNetnsTest, ExportedEntryPointsStartANodeThatLogsIn) {
  Home home(server->Addr4());
  const std::string info = sysInfo("EXPORTED1");
  ASSERT_EQ(pgTunnelCallbackSet(exportedEvent), 0);
  ASSERT_EQ(pgTunnelStart(home.cfg.c_str(), info.c_str(), nullptr, nullptr), 0);
  int status = -1;
  ASSERT_TRUE(waitFor([&] { return pgTunnelStatusGet(0, &status) == 0 && status == 0; }))
      << "status " << status;
  EXPECT_TRUE(serverHas("pre_EXPORTED1@dom"));
  char domain[PG_TUNNEL_TEXT_BUF];
  ASSERT_EQ(pgTunnelDomainGet(domain), 0);
  EXPECT_STREQ(domain, "dom");
  ASSERT_TRUE(waitFor([&] { return g_exported.Has(2, "{\"errcode\":0}"); }));
  pgTunnelStop();
  EXPECT_EQ(pgTunnelStatusGet(0, &status), -6);
}

// A module of its own over its own engine node, as an application holds it.
struct Service {
  Service()
      : node(
            [this] {
              IPGNode *n = CPGTunnelEngineNode::Create();
              raw.store(n);
              return n;
            },
            {}) {}
  ~Service() { module->Stop(); }
  int Status() {
    int status = -1;
    return module->StatusGet(0, &status) == 0 ? status : -1;
  }
  std::atomic<IPGNode *> raw{nullptr};  // the node the adapter made last
  CPGTunnelNode node;
  std::unique_ptr<CPGTunnelModule> module = std::make_unique<CPGTunnelModule>(CPGTunnelDeps{&node, {}, true});
};

TEST_F(CPGTunnelEngineNodeNetnsTest, ClientAndDeviceLogInSideBySide) {
  Home clientHome(server->Addr4()), deviceHome(server->Addr4());
  Service client, device;
  ASSERT_EQ(client.module->CallbackSet(clientEvent), 0);
  ASSERT_EQ(device.module->CallbackSet(deviceEvent), 0);
  const std::string clientInfo = sysInfo("CLIENT1"), deviceInfo = sysInfo("DEVICE1");
  ASSERT_EQ(client.module->Start(clientHome.cfg.c_str(), clientInfo.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(device.module->Start(deviceHome.cfg.c_str(), deviceInfo.c_str(), nullptr, nullptr), 0);

  // Both log in with their own peer IDs, and each hears its login result.
  ASSERT_TRUE(waitFor([&] { return client.Status() == 0 && device.Status() == 0; }))
      << "client " << client.Status() << ", device " << device.Status();
  // The server's table is read from this thread while the server works on its
  // own: wait for each login to show there.
  EXPECT_TRUE(waitFor([&] { return serverHas("pre_CLIENT1@dom"); }));
  EXPECT_TRUE(waitFor([&] { return serverHas("pre_DEVICE1@dom"); }));
  ASSERT_TRUE(
      waitFor([&] { return g_client.Has(2, "{\"errcode\":0}") && g_device.Has(2, "{\"errcode\":0}"); }));

  // The logins hold over keep-alives.
  const unsigned before = layer->Stats().keepAlives;
  ASSERT_TRUE(waitFor([&] { return layer->Stats().keepAlives >= before + 2; }));
  EXPECT_EQ(client.Status(), 0);
  EXPECT_EQ(device.Status(), 0);

  // Each adds a peer object for the other, as a tunnel does for its peer,
  // with the flag that asks the peer class to report the object's sync: the
  // peers meet through the server, both sessions cross, and each hears the
  // other come online. (Without that flag the peer class syncs silently and
  // no event 5 comes.)
  ASSERT_NE(client.raw.load()->ObjectAdd("pre_DEVICE1@dom", kPGClassPeer, 0, kTunnelPeerFlags), 0u);
  ASSERT_NE(device.raw.load()->ObjectAdd("pre_CLIENT1@dom", kPGClassPeer, 0, kTunnelPeerFlags), 0u);
  ASSERT_TRUE(waitFor([&] {
    return g_client.Has(5, "{\"peerid\":\"DEVICE1\",\"count\":1}") &&
           g_device.Has(5, "{\"peerid\":\"CLIENT1\",\"count\":1}");
  })) << "client "
      << g_client.Dump() << "\ndevice " << g_device.Dump();

  // Neither hears the other go offline afterwards, over two keep-alives:
  // the crossing sessions settled on one.
  const unsigned seen = layer->Stats().keepAlives;
  ASSERT_TRUE(waitFor([&] { return layer->Stats().keepAlives >= seen + 2; }));
  EXPECT_FALSE(hasEvent(g_client, 6)) << g_client.Dump();
  EXPECT_FALSE(hasEvent(g_device, 6)) << g_device.Dump();

  // The device stops: the server keeps the client's login, and the client
  // stays logged in.
  device.module->Stop();
  EXPECT_EQ(client.Status(), 0);
  EXPECT_TRUE(serverHas("pre_CLIENT1@dom"));
}

}  // namespace

}  // namespace CPGTunnelEngineNodeNetnsTestFile
