// Shared pieces of the forwarded-port namespace tests: a TCP echo server on
// loopback, clients that push bytes through a local port and read them
// back, the test patterns, a tunnel service on a whole engine node, and the
// fixture: the test rendezvous server in the process's private network
// namespace, a "client" and a "device" service logged in to it, and the
// client's connection to an echo server beside the device. Every wait has a
// guard that only stops a broken run.
#pragma once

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
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Netns.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"
#include "ServiceTestKit.h"
#include "tunnel/service/CPGTunnelEngineNode.h"
#include "tunnel/service/CPGTunnelModule.h"
#include "tunnel/service/CPGTunnelNode.h"

namespace forwardtest {

inline constexpr int kGuardMs = 30000;

inline std::string sysInfo(const std::string &devId) {
  return "(DevID){" + devId +
         "}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){LINUX}";
}

inline bool waitFor(const std::function<bool()> &done, int guardMs = kGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binds the TCP socket to a free port of 127.0.0.1 and listens: false when
// it cannot, else the port in *port.
inline bool listenOnLoopback(int fd, int backlog, uint16_t *port) {
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return false;
  *port = ntohs(a.sin_port);
  return true;
}

// A TCP echo server on 127.0.0.1 with a thread per connection.
class EchoServer {
 public:
  EchoServer() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (!listenOnLoopback(m_fd, 16, &m_port)) {
      ADD_FAILURE() << "echo server";
      return;
    }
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
inline std::string roundTrip(uint16_t port, const std::string &data) {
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
inline std::string lockstep(uint16_t port, const std::string &data, size_t piece) {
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
inline uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char &c : s) c = char(rng());
  return s;
}

inline size_t firstDifference(const std::string &a, const std::string &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// PG_TUNNEL_LOG=1 shows both services' engine logs on standard error.
inline void logLine(unsigned level, const char *text) {
  std::fprintf(stderr, "[%u] %s\n", level, text);
}
inline PGTunnelLogCallback testLog() {
  return std::getenv("PG_TUNNEL_LOG") ? logLine : nullptr;
}
inline const char *logCfg() {
  return std::getenv("PG_TUNNEL_LOG") ? "(Log){(Level0){1}(Level1){1}(Level2){1}(Level3){1}(Debug){1}}" : "";
}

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

inline constexpr char kServerName[] = "SVR@test";

// The services' events (a plain C callback: one log per callback function).
inline servicetest::Events g_client, g_device;
inline void clientEvent(unsigned event, const char *param) {
  g_client.Push(event, param);
}
inline void deviceEvent(unsigned event, const char *param) {
  g_device.Push(event, param);
}

class ForwardFixture : public ::testing::Test {
 protected:
  // The namespace before any member of a test starts a thread (an echo
  // server): unshare moves the calling thread alone.
  ForwardFixture() { pgharness::isolateProcessNetworkPrivately(); }
  void SetUp() override {
    ASSERT_TRUE(StartServer(rendezvoustest::ip4(1, rendezvoustest::kRestartServerPort)));
  }
  void TearDown() override {
    client.module->Stop();
    device.module->Stop();
    if (server) server->Stop();
  }
  // Appended to both services' configurations.
  virtual std::string HomeExtra() const { return {}; }
  // Appended to the client's configuration only.
  virtual std::string ClientExtra() const { return {}; }
  // Appended to the device's configuration only.
  virtual std::string DeviceExtra() const { return {}; }

  // A server on the address (port 0: any), the one before stopped first.
  bool StartServer(const PGAddr &bind) {
    if (server) server->Stop();
    server.reset();
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = bind;
    rc.timeoutSec = 600;
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 2;
    pc.session = "";  // the connection commands' session check stays off
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    return server->AddLayer(layer.get(), {}) && server->Start();
  }

  // Starts the device, then the client, waits for both logins and adds the
  // client's connection to the echo server: the local port.
  uint16_t Forward(const EchoServer &echo) { return Forward(echo.Port()); }
  // The same toward a server of the test's own on that port of 127.0.0.1.
  uint16_t Forward(uint16_t serverPort) {
    const std::string target = "127.0.0.1:" + std::to_string(serverPort);
    const std::string extra = HomeExtra() + logCfg();
    // The device serves only what its server filter names.
    clientHome = std::make_unique<servicetest::Home>(server->Addr4(), kServerName, extra + ClientExtra());
    deviceHome = std::make_unique<servicetest::Home>(
        server->Addr4(), kServerName, "(SvrFilter){(Item){" + target + "}}" + extra + DeviceExtra());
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
  static std::string EventDump() {
    return "client events:\n" + g_client.Dump() + "device events:\n" + g_device.Dump();
  }

  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
  std::unique_ptr<servicetest::Home> clientHome, deviceHome;
  Service client, device;
};

}  // namespace forwardtest
