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

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../tunnel/base/TempDir.h"
#include "Netns.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"
#include "ServiceTestKit.h"
#include "tunnel/service/CPGTunnelEngineNode.h"
#include "tunnel/service/CPGTunnelModule.h"
#include "tunnel/service/CPGTunnelNode.h"

namespace {

using rendezvoustest::ip4;

constexpr char kServerName[] = "SVR@test";
constexpr int kGuardMs = 30000;

std::string sysInfo(const std::string &devId) {
  return "(DevID){" + devId +
         "}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){LINUX}";
}

bool waitFor(const std::function<bool()> &done, int guardMs = kGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A TCP echo server on 127.0.0.1 with a thread per connection.
class EchoServer {
 public:
  EchoServer() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(m_fd, 16) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      ADD_FAILURE() << "echo server";
      return;
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    m_stop = true;
    shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
    for (std::thread &t : m_conns) t.join();
  }
  uint16_t Port() const { return m_port; }
  unsigned Accepted() const { return m_accepted; }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      ++m_accepted;
      m_conns.emplace_back([c, this] {
        char buf[65536];
        while (!m_stop) {
          pollfd p{c, POLLIN, 0};
          if (poll(&p, 1, 100) <= 0) continue;
          const ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          for (ssize_t off = 0; off < n;) {
            const ssize_t w = send(c, buf + off, size_t(n - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += w;
          }
        }
        close(c);
      });
    }
  }
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned> m_accepted{0};
  std::thread m_thread;
  std::vector<std::thread> m_conns;
};

// Writes the data into a connection to the port while reading what comes
// back; the bytes read (possibly fewer on a broken run).
std::string roundTrip(uint16_t port, const std::string &data) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return {};
  }
  std::thread writer([&] {
    for (size_t off = 0; off < data.size();) {
      const ssize_t w = send(fd, data.data() + off, std::min<size_t>(65536, data.size() - off), MSG_NOSIGNAL);
      if (w <= 0) return;
      off += size_t(w);
    }
  });
  std::string got;
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
  return got;
}

// Sends the data in pieces, each read back before the next goes out, the
// way request and answer alternate: the bytes read back.
std::string lockstep(uint16_t port, const std::string &data, size_t piece) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return {};
  }
  std::string got;
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  for (size_t off = 0; off < data.size() && std::chrono::steady_clock::now() < end;) {
    const size_t n = std::min(piece, data.size() - off);
    if (send(fd, data.data() + off, n, MSG_NOSIGNAL) != ssize_t(n)) break;
    off += n;
    while (got.size() < off && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    if (got.size() < off) break;
  }
  close(fd);
  return got;
}

// A free port on 127.0.0.1 for the client's local address.
uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char &c : s) c = char(rng());
  return s;
}

size_t firstDifference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

using servicetest::Events;
Events g_client, g_device;
void clientEvent(unsigned event, const char *param) {
  g_client.Push(event, param);
}
void deviceEvent(unsigned event, const char *param) {
  g_device.Push(event, param);
}

// PG_TUNNEL_LOG=1 shows both services' engine logs on standard error.
void logLine(unsigned level, const char *text) {
  std::fprintf(stderr, "[%u] %s\n", level, text);
}
PGTunnelLogCallback testLog() {
  return std::getenv("PG_TUNNEL_LOG") ? logLine : nullptr;
}
const char *logCfg() {
  return std::getenv("PG_TUNNEL_LOG") ? "(Log){(Level0){1}(Level1){1}(Level2){1}(Level3){1}(Debug){1}}" : "";
}

struct Home : servicetest::Home {
  Home(const PGAddr &server, const std::string &extra)
      : servicetest::Home(server, kServerName, extra + logCfg()) {}
};

struct Service {
  Service() : node([] { return CPGTunnelEngineNode::Create(); }, {}) {}
  ~Service() { module->Stop(); }
  int Status() {
    int status = -1;
    return module->StatusGet(0, &status) == 0 ? status : -1;
  }
  CPGTunnelNode node;
  std::unique_ptr<CPGTunnelModule> module = std::make_unique<CPGTunnelModule>(CPGTunnelDeps{&node, {}, true});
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
