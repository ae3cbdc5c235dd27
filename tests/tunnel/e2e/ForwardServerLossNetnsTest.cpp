// A forwarded port while the rendezvous server goes away: a "client" and a
// "device" tunnel service on whole engine nodes, in one process, log in to
// the test rendezvous server in the process's private network namespace on
// loopback; the client's local port forwards to an echo server beside the
// device, and a stream of paced pieces goes through it, each read back
// before the next goes out.
//
// - The server goes for good: both engines start their sockets afresh when
//   they lose it, so the peer session between them has no road left and
//   nobody is there to tell either where the other went. The client must
//   learn it from its own session's time-out and end the local connection
//   by a reset (the stream was cut: the application reads an error, not the
//   end of stream), never leave it open and silent. Once the server is back
//   on the same address, a new connection through the port carries its
//   bytes again.
// - The server comes back at once: the stream carries on or ends (a
//   service that logs in before the other may hear from the fresh server
//   that its peer is not there), never hangs, and new connections work.
//
// The engines' own time-outs run in real time (about a minute from the
// server's loss to the end of the connection); every wait has a guard that
// only stops a broken run.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "ForwardTestKit.h"

namespace {

using namespace forwardtest;
// Only stops a broken run: the engines give a silent peer up within about
// a minute.
constexpr int kLossGuardMs = 240000;
constexpr char kLoggedIn[] = "{\"errcode\":0}";
constexpr char kLoginTimedOut[] = "{\"errcode\":12}";
constexpr char kDeviceOffline[] = "{\"peerid\":\"DEVICE1\",\"count\":0}";

// The stream's bytes: a position's byte, so any length can be checked.
uint8_t streamByte(uint64_t at) {
  return uint8_t((at * 0x9E3779B97F4A7C15ull) >> 56);
}

// A connection to the local port carrying pieces of the stream one after
// another, each read back before the next goes out, until the connection
// ends (end of stream or an error) or the stream is stopped.
class EchoStream {
 public:
  explicit EchoStream(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      ADD_FAILURE() << "connect to the local port";
      m_ended = true;
      return;
    }
    m_thread = std::thread([this] { Run(); });
  }
  ~EchoStream() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  EchoStream(const EchoStream &) = delete;
  EchoStream &operator=(const EchoStream &) = delete;

  uint64_t Echoed() const { return m_echoed; }
  // Every byte read back was the one sent at its place.
  bool Exact() const { return !m_wrong; }
  bool Ended() const { return m_ended; }
  // How it ended: 0 an orderly end of stream, else the error of the read or
  // send that ended it (-1 while it has not ended).
  int EndError() const { return m_error; }
  bool WaitEchoed(uint64_t bytes, int guardMs) {
    return waitFor([&] { return m_echoed >= bytes || m_ended; }, guardMs) && m_echoed >= bytes;
  }
  bool WaitEnded(int guardMs) {
    return waitFor([&] { return m_ended.load(); }, guardMs);
  }

 private:
  static constexpr size_t kPiece = 16 << 10;

  void Run() {
    std::string piece(kPiece, '\0');
    char buf[65536];
    uint64_t sent = 0;
    while (!m_stop && !m_ended) {
      for (size_t i = 0; i < kPiece; ++i) piece[i] = char(streamByte(sent + i));
      if (send(m_fd, piece.data(), kPiece, MSG_NOSIGNAL) != ssize_t(kPiece)) {
        m_error = errno;
        break;
      }
      sent += kPiece;
      while (m_echoed < sent && !m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
          m_error = n == 0 ? 0 : errno;
          m_ended = true;
          return;
        }
        for (ssize_t i = 0; i < n; ++i) {
          if (uint8_t(buf[i]) != streamByte(m_echoed + uint64_t(i))) m_wrong = true;
        }
        m_echoed += uint64_t(n);
      }
      // Paced: the stream lasts as long as the test needs it, cheaply.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!m_stop) m_ended = true;
  }

  int m_fd = -1;
  std::atomic<uint64_t> m_echoed{0};
  std::atomic<bool> m_stop{false}, m_ended{false}, m_wrong{false};
  std::atomic<int> m_error{-1};
  std::thread m_thread;
};

class ForwardServerLossNetnsTest : public ForwardFixture {
 protected:
  // A lost login is tried again within a second or two.
  std::string HomeExtra() const override { return "(Base){(LoginDelayInterval){1}(LoginDelayMax){2}}"; }
  bool BothLoggedIn() {
    return waitFor([&] { return layer->LoggedIn().size() == 2; }, kLossGuardMs);
  }
  // The forwarded port with a stream through it that has carried its first
  // bytes.
  std::unique_ptr<EchoStream> Streaming() {
    const uint16_t port = Forward(echo);
    if (!port) return nullptr;
    local = port;
    auto stream = std::make_unique<EchoStream>(port);
    if (!stream->WaitEchoed(256 << 10, kGuardMs)) ADD_FAILURE() << EventDump();
    return stream;
  }
  // A new connection through the port carries its bytes.
  void NewConnectionIsByteExact(unsigned seed) {
    const std::string data = pattern(size_t(1) << 20, seed);
    const std::string got = lockstep(local, data, 64 << 10);
    ASSERT_EQ(got.size(), data.size()) << EventDump();
    EXPECT_TRUE(got == data) << "first difference at " << firstDifference(got, data);
  }

  EchoServer echo;
  uint16_t local = 0;
};

TEST_F(ForwardServerLossNetnsTest, TheConnectionEndsWhenThePeerIsLostWithTheServerAndWorksOnceItIsBack) {
  const PGAddr address = server->Addr4();
  {
    const std::unique_ptr<EchoStream> stream = Streaming();
    ASSERT_TRUE(stream && stream->Echoed() >= (256 << 10));
    // The event logs run on through the whole program: counts, not sightings.
    const unsigned clientLogins = g_client.Count(2, kLoggedIn), deviceLogins = g_device.Count(2, kLoggedIn);
    const unsigned offline = g_client.Count(6, kDeviceOffline), failed = g_client.Count(2, kLoginTimedOut);
    server->Stop();
    // Both engines start their sockets afresh once the server is lost, and
    // the client's session to the device gives up: the local connection
    // must end, not stay open and silent.
    ASSERT_TRUE(stream->WaitEnded(kLossGuardMs)) << stream->Echoed() << " bytes back\n" << EventDump();
    EXPECT_TRUE(stream->Exact());
    // Cut, not ended: the application reads an error (a reset), never the
    // end of stream that would pass what came for the whole.
    EXPECT_EQ(stream->EndError(), ECONNRESET) << std::strerror(std::max(stream->EndError(), 0));
    // The peer goes off line and what is attached to it ends: the service
    // tells of the ended connection first and of the peer after it, so the
    // stream can see its end before the peer's event is out.
    EXPECT_TRUE(waitFor([&] { return g_client.Count(6, kDeviceOffline) > offline; })) << EventDump();
    // Their tries to log in again fail while no server answers, and say so.
    EXPECT_EQ(g_client.Count(2, kLoggedIn), clientLogins) << EventDump();
    EXPECT_EQ(g_device.Count(2, kLoggedIn), deviceLogins) << EventDump();
    EXPECT_GT(g_client.Count(2, kLoginTimedOut), failed) << EventDump();
  }

  // The server back on its address: both log in again, and a new
  // connection through the port carries its bytes.
  ASSERT_TRUE(StartServer(address));
  ASSERT_TRUE(BothLoggedIn()) << EventDump();
  NewConnectionIsByteExact(7);
}

// Back at once, the server knows nobody: whichever service logs in first
// may hear that the other is not there (the server's word on a peer counts),
// so the stream either carries on or ends; it never hangs, and new
// connections work.
TEST_F(ForwardServerLossNetnsTest, AfterAQuickReturnTheStreamGoesOnOrEndsAndNewConnectionsWork) {
  const PGAddr address = server->Addr4();
  {
    const std::unique_ptr<EchoStream> stream = Streaming();
    ASSERT_TRUE(stream && stream->Echoed() >= (256 << 10));
    ASSERT_TRUE(StartServer(address));
    ASSERT_TRUE(BothLoggedIn()) << EventDump();
    const uint64_t back = stream->Echoed();
    EXPECT_TRUE(
        waitFor([&] { return stream->Echoed() >= back + (1 << 20) || stream->Ended(); }, kLossGuardMs))
        << stream->Echoed() << " bytes back, " << back << " at the new login\n"
        << EventDump();
    EXPECT_TRUE(stream->Exact());
  }
  NewConnectionIsByteExact(8);
}

}  // namespace
