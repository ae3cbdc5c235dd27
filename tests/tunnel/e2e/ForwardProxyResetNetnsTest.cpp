// A client of a proxy tunnel's port that resets its connection once its
// request went whole and it awaits the answer, through two whole engines on
// loopback (ForwardTestKit.h): the far server reads a reset, never an
// orderly end (the client's port extension finds the reset when it next
// looks at the idle socket, within 5 s). Every wait has a guard that only
// stops a broken run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "../../fakes/OtherUserSockets.h"
#include "ForwardTestKit.h"
#include "NetTestKit.h"

namespace {

using namespace forwardtest;
using pgharness::kNoEnd;
using pgharness::readToEnd;
using pgharness::sendWithin;

constexpr int kFarEndGuardMs = 60000;

// The far server beside the device: it takes one connection and reads it
// to its end, telling how that end came and how many bytes came before it.
class FarServer {
 public:
  FarServer() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (!listenOnLoopback(m_fd, 4, &m_port)) {
      ADD_FAILURE() << "far server";
      return;
    }
    m_thread = std::thread([this] { Run(); });
  }
  ~FarServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  uint16_t Port() const { return m_port; }
  // Waits until at least n bytes of the request came.
  bool Received(size_t n) const {
    return waitFor([&] { return m_received.load() >= n; }, kGuardMs);
  }
  // 0 for an orderly end, else the error; kNoEnd when none came in time.
  int End() const {
    waitFor([&] { return m_end.load() != kNoEnd; }, kFarEndGuardMs);
    return m_end;
  }

 private:
  void Run() {
    int c = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (c < 0 && !m_stop && std::chrono::steady_clock::now() < until) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) c = accept(m_fd, nullptr, nullptr);
    }
    if (c < 0) return;
    char buf[65536];
    int end = kNoEnd;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFarEndGuardMs);
    while (!m_stop && std::chrono::steady_clock::now() < guard) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t r = recv(c, buf, sizeof buf, 0);
      if (r > 0) {
        m_received += size_t(r);
        continue;
      }
      end = r == 0 ? 0 : errno;
      break;
    }
    m_end = end;
    close(c);
  }

  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_received{0};
  std::atomic<int> m_end{kNoEnd};
  std::thread m_thread;
};

class ForwardProxyResetNetnsTest : public ForwardFixture {};

TEST_F(ForwardProxyResetNetnsTest, AClientsResetAwaitingTheAnswerReachesTheFarServerAsAReset) {
  FarServer far;
  ASSERT_NE(Forward(far.Port()), 0);
  // A proxy tunnel to the device beside the forwarded one: its client names
  // the server in each request.
  const std::string target = "127.0.0.1:" + std::to_string(far.Port());
  const std::string local = "127.0.0.1:" + std::to_string(freePort());
  char added[64] = {};
  ASSERT_EQ(client.module->ConnectAdd("", "DEVICE1", 1, 1, target.c_str(), local.c_str(), added), 0)
      << EventDump();
  const int fd = testkit::connectLoopback(uint16_t(std::stoul(local.substr(local.rfind(':') + 1))));
  ASSERT_GE(fd, 0);
  const std::string request = "GET http://" + target + "/a HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  ASSERT_TRUE(sendWithin(fd, request, kGuardMs));
  // The request (less the absolute URI's scheme and host) reached the server.
  ASSERT_TRUE(far.Received(request.size() - target.size() - 7)) << EventDump();
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd);
  const int end = far.End();
  EXPECT_EQ(end, ECONNRESET) << (end == 0 ? "an orderly end" : "no end") << "\n" << EventDump();
}

}  // namespace
