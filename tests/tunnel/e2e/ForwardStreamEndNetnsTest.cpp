// How a forwarded connection ends, through two whole engines on loopback
// (ForwardTestKit.h): each end of the stream reaches the other end as it
// was made. A client that sends its request and shuts its writing side
// (as `nc -N` and HTTP/1.0 tools do) still reads every byte of the answer
// and then the end; a source that aborts its connection with a reset
// reaches the client as a reset; a session that one service drops (here
// for its idleness) reaches the other side's local end as a reset, even
// when every byte that side sent was confirmed.
//
// The half-closed answer is 8 MiB by default; PG_TUNNEL_HALFCLOSE_MIB sets
// another (64 for the full probe). Every wait has a guard that only stops
// a broken run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ForwardTestKit.h"
#include "NetTestKit.h"

namespace {

using namespace forwardtest;
using pgharness::kNoEnd;
using pgharness::readToEnd;
using pgharness::sendWithin;

constexpr int kEndGuardMs = 60000;

size_t halfCloseSize() {
  const char *mib = std::getenv("PG_TUNNEL_HALFCLOSE_MIB");
  return size_t(mib ? std::strtoul(mib, nullptr, 10) : 8) << 20;
}

// The source beside the device, on 127.0.0.1: it takes one connection,
// reads its request line and answers by its mode. It tells how the
// client's direction ended as it read it.
class Source {
 public:
  enum class Mode {
    AfterEnd,  // reads to the client's end, then sends the answer and ends its own
    Serve,     // sends the answer while it reads the client's end, then ends its own
    Reset,     // sends the answer, then aborts the connection (a zero-linger close)
    Hold,      // sends the answer and keeps the connection, reading until its end
    // sends the answer and ends its own direction, then reads the client's
    // upload after a pause (ReadLater)
    AnswerThenReadLate,
  };
  // It serves that many connections, one after the other.
  Source(Mode mode, std::string answer, unsigned connections = 1)
      : m_mode(mode), m_answer(std::move(answer)), m_connections(connections) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (!listenOnLoopback(m_fd, 4, &m_port)) {
      ADD_FAILURE() << "source";
      return;
    }
    m_thread = std::thread([this] {
      for (unsigned k = 0; k < m_connections && !m_stop; ++k) Run();
    });
  }
  ~Source() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  uint16_t Port() const { return m_port; }
  // Waits for the client's end: 0 in order, else the error; kNoEnd when
  // none came within the guard.
  int ClientEnd(int guardMs = kEndGuardMs) const {
    waitFor([&] { return m_clientEnd.load() != kNoEnd; }, guardMs);
    return m_clientEnd;
  }
  bool AnswerSent() const { return m_sent; }
  // How long AnswerThenReadLate waits before it reads.
  void ReadLater(int ms) { m_readDelayMs = ms; }
  // What the source read of the client's direction, once its end came.
  std::string Received() const {
    ClientEnd();
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  // Waits until the request line came (the tunnel carries the connection).
  bool RequestSeen(int guardMs = kGuardMs) const {
    return waitFor([&] { return m_requestSeen.load(); }, guardMs);
  }

 private:
  void Run() {
    int c = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (c < 0 && !m_stop && std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) c = accept(m_fd, nullptr, nullptr);
    }
    if (c < 0) return;
    std::string request;
    char ch = 0;
    while (request.find('\n') == std::string::npos && recv(c, &ch, 1, 0) == 1) request += ch;
    m_requestSeen = true;
    if (m_mode == Mode::AfterEnd) {
      m_clientEnd = readToEnd(c, nullptr, kEndGuardMs);
      m_sent = m_clientEnd == 0 && sendWithin(c, m_answer, kEndGuardMs);
      shutdown(c, SHUT_WR);
      readToEnd(c, nullptr, kGuardMs);
    } else if (m_mode == Mode::Serve) {
      std::thread sender([&] {
        m_sent = sendWithin(c, m_answer, kEndGuardMs);
        shutdown(c, SHUT_WR);
      });
      m_clientEnd = readToEnd(c, nullptr, kEndGuardMs);
      sender.join();
    } else if (m_mode == Mode::Reset) {
      m_sent = sendWithin(c, m_answer, kEndGuardMs);
      const linger abort{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (m_mode == Mode::AnswerThenReadLate) {
      m_sent = sendWithin(c, m_answer, kEndGuardMs);
      shutdown(c, SHUT_WR);
      std::this_thread::sleep_for(std::chrono::milliseconds(m_readDelayMs));
      std::string got;
      const int end = readToEnd(c, &got, kEndGuardMs);
      {
        std::lock_guard lock(m_mutex);
        m_received = std::move(got);
      }
      m_clientEnd = end;
    } else {
      m_sent = sendWithin(c, m_answer, kEndGuardMs);
      m_clientEnd = readToEnd(c, nullptr, kEndGuardMs);
    }
    close(c);
  }

  Mode m_mode;
  std::string m_answer;
  unsigned m_connections;
  std::atomic<int> m_readDelayMs{0};
  mutable std::mutex m_mutex;
  std::string m_received;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false}, m_sent{false}, m_requestSeen{false};
  std::atomic<int> m_clientEnd{kNoEnd};
  std::thread m_thread;
};

// The fixture of every test here: its client asks the source for its answer
// through the forwarded port.
class SourceFixture : public ForwardFixture {
 protected:
  // How long the services run before the client connects.
  virtual int SettleMs() const { return 0; }
  // The client uploads 2 MiB and half-closes; the source answers 64 KiB,
  // shuts its writing side and reads the upload `readLaterMs` later. The
  // client gets the whole answer and its end, the source the whole upload
  // and its end. `seed` draws the answer's bytes, seed + 1 the upload's.
  void UploadThenReadLate(unsigned seed, int readLaterMs) {
    const std::string answer = pattern(64 << 10, seed), upload = pattern(2 << 20, seed + 1);
    Source source(Source::Mode::AnswerThenReadLate, answer);
    source.ReadLater(readLaterMs);
    const int fd = Request(source);
    ASSERT_GE(fd, 0);
    std::atomic<bool> sent{false};
    std::thread writer([&] {
      sent = sendWithin(fd, upload, kEndGuardMs);
      shutdown(fd, SHUT_WR);
    });
    std::string got;
    const int end = readToEnd(fd, &got, kEndGuardMs);
    writer.join();
    const std::string received = source.Received();
    close(fd);
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(end, 0);
    EXPECT_TRUE(got == answer) << got.size() << " bytes of the answer";
    EXPECT_EQ(source.ClientEnd(), 0) << "the upload ended with an error after " << received.size()
                                     << " bytes\n"
                                     << EventDump();
    EXPECT_EQ(received.size(), upload.size());
    EXPECT_TRUE(received == upload) << "first difference at " << firstDifference(received, upload);
  }
  // Forwards a local port to the source, connects to it and sends the
  // request line: the client's connection, or -1 (the failure added) when
  // a step failed.
  // rcvBuf, when given, sets the client's receive buffer before it connects.
  int Request(const Source &source, int rcvBuf = 0) {
    const uint16_t port = Forward(source.Port());
    if (port == 0) {
      ADD_FAILURE() << "no forwarded port";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs()));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    if (rcvBuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) {
      ADD_FAILURE() << "cannot connect to the forwarded port";
      return -1;
    }
    if (!sendWithin(fd, "GET /answer\n", kEndGuardMs)) {
      ADD_FAILURE() << "the request was not sent";
      close(fd);
      return -1;
    }
    return fd;
  }
};

class ForwardStreamEndNetnsTest : public SourceFixture {};

// The client sends its request and shuts its writing side, and reads on:
// every byte of the answer comes, then the end; the source reads the
// client's end in order. The client half-closes right after its request
// (as `nc -N` does, often before the engine has accepted the connection),
// once its request reached the source, which then reads to that end before
// it answers (as a server that reads its whole request does), or after the
// first MiB of an answer the source sends at once.
enum class HalfClose { AtOnce, AfterTheRequest, AfterTheFirstMiB };
class ForwardHalfCloseNetnsTest : public SourceFixture, public ::testing::WithParamInterface<HalfClose> {};

TEST_P(ForwardHalfCloseNetnsTest, AHalfClosedClientReadsTheWholeAnswerAndItsEnd) {
  const HalfClose when = GetParam();
  const size_t closeAfter = when == HalfClose::AfterTheFirstMiB ? size_t(1) << 20 : 0;
  const std::string answer = pattern(halfCloseSize(), unsigned(11 + closeAfter));
  Source source(closeAfter ? Source::Mode::Serve : Source::Mode::AfterEnd, answer);
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  std::string got;
  int end = kNoEnd;
  if (closeAfter)
    end = readToEnd(fd, &got, kEndGuardMs, closeAfter);
  else if (when == HalfClose::AfterTheRequest)
    EXPECT_TRUE(source.RequestSeen());
  shutdown(fd, SHUT_WR);
  if (end == kNoEnd) end = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes\n"
                    << EventDump();
  ASSERT_EQ(got.size(), answer.size()) << EventDump();
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
  EXPECT_EQ(source.ClientEnd(), 0);
  EXPECT_TRUE(source.AnswerSent());
}

INSTANTIATE_TEST_SUITE_P(Ends, ForwardHalfCloseNetnsTest,
                         ::testing::Values(HalfClose::AtOnce, HalfClose::AfterTheRequest,
                                           HalfClose::AfterTheFirstMiB),
                         [](const ::testing::TestParamInfo<HalfClose> &info) {
                           switch (info.param) {
                             case HalfClose::AtOnce:
                               return std::string("AtOnce");
                             case HalfClose::AfterTheRequest:
                               return std::string("AfterTheRequest");
                             default:
                               return std::string("AfterTheFirstMiB");
                           }
                         });

// The device's service behaves as a peer that ends both directions at the
// first end it hears (its texts lack "Half=1"; its incoming stream's end
// cuts the answer and frees the session), as an engine without the
// half-close does. A client of this build that half-closes after its
// request, or after reading the first MiB, holds its end back from such a
// peer until the answer ended: it reads the whole answer and then the end,
// never a short answer (nothing at all when the end went at once).
class ForwardOneStopPeerNetnsTest : public SourceFixture, public ::testing::WithParamInterface<HalfClose> {
 protected:
  ForwardOneStopPeerNetnsTest() {
    CPGTunnelDeps deps{&device.node, {}, true};
    deps.oneStopPeer = true;
    // The first module lets go of the node before the second takes it.
    device.module.reset();
    device.module = std::make_unique<CPGTunnelModule>(deps);
  }
};

TEST_P(ForwardOneStopPeerNetnsTest, AHalfClosedClientGetsTheWholeAnswer) {
  const size_t closeAfter = GetParam() == HalfClose::AfterTheFirstMiB ? size_t(1) << 20 : 0;
  const std::string answer = pattern(size_t(3) << 20, unsigned(51 + closeAfter));
  Source source(Source::Mode::Serve, answer);
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  std::string got;
  int end = kNoEnd;
  if (closeAfter)
    end = readToEnd(fd, &got, kEndGuardMs, closeAfter);
  else
    EXPECT_TRUE(source.RequestSeen());
  shutdown(fd, SHUT_WR);
  if (end == kNoEnd) end = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes\n"
                    << EventDump();
  ASSERT_EQ(got.size(), answer.size()) << EventDump();
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
  EXPECT_EQ(source.ClientEnd(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, ForwardOneStopPeerNetnsTest,
                         ::testing::Values(HalfClose::AfterTheRequest, HalfClose::AfterTheFirstMiB),
                         [](const ::testing::TestParamInfo<HalfClose> &info) {
                           return std::string(info.param == HalfClose::AfterTheRequest ? "AfterTheRequest"
                                                                                       : "AfterTheFirstMiB");
                         });

// The source aborts its connection after its answer: the client's
// connection is reset too, never ended as if the answer were whole.
TEST_F(ForwardStreamEndNetnsTest, ASourceThatResetsResetsTheClient) {
  Source source(Source::Mode::Reset, pattern(256 << 10, 21));
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  std::string got;
  const int end = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  EXPECT_EQ(end, ECONNRESET) << got.size() << " bytes, then " << (end == 0 ? "an orderly end" : "no end")
                             << "\n"
                             << EventDump();
}

// A source that aborts its connection right after a long answer, again and
// again: the device's sender reads the end while its last bytes are still
// on their way, and cancels with the bytes its session had confirmed, which
// the client's side may have passed already. The client reads the source's
// bytes at their places and then the reset, never a byte that is not the
// source's (the runs: PG_TUNNEL_RESET_RUNS, 32 by default).
TEST_F(ForwardStreamEndNetnsTest, ASourceThatResetsMidStreamGivesOnlyItsOwnBytesInPlace) {
  const char *runsText = std::getenv("PG_TUNNEL_RESET_RUNS");
  const unsigned runs = runsText ? unsigned(std::strtoul(runsText, nullptr, 10)) : 32;
  const std::string answer = pattern(32 << 20, 41);
  Source source(Source::Mode::Reset, answer, runs);
  const uint16_t port = Forward(source.Port());
  ASSERT_NE(port, 0);
  unsigned wrong = 0, resets = 0;
  for (unsigned run = 0; run < runs; ++run) {
    // A modest receive buffer keeps bytes waiting in the client's side now
    // and then, as a reader slower than the tunnel does.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rcvBuf = 64 << 10;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    const sockaddr_in to = loopback(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    ASSERT_TRUE(sendWithin(fd, "GET /answer\n", kEndGuardMs));
    std::string got;
    const int end = readToEnd(fd, &got, kEndGuardMs);
    close(fd);
    if (end == ECONNRESET) ++resets;
    if (got.size() > answer.size() || answer.compare(0, got.size(), got) != 0) {
      ++wrong;
      ADD_FAILURE() << "run " << run << ": " << got.size() << " bytes, the first wrong one at "
                    << firstDifference(got, answer);
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(resets, runs) << EventDump();
}

// The client's service drops the connection for its idleness (its idle
// limits are set; the device's are not) after the whole request and the
// whole answer went through: its sender had everything confirmed. The
// source reads a reset, not an end, and so does the client.
class ForwardDropNetnsTest : public SourceFixture {
 protected:
  std::string ClientExtra() const override { return "(Session){(UpActiveTimeout){2}(DownActiveTimeout){2}}"; }
};

TEST_F(ForwardDropNetnsTest, ASessionDroppedWithEverythingConfirmedResetsThePeersLocalEnd) {
  const std::string answer = pattern(64 << 10, 31);
  Source source(Source::Mode::Hold, answer);
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  std::string got;
  const int clientEnd = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  EXPECT_EQ(got.size(), answer.size());
  EXPECT_EQ(clientEnd, ECONNRESET);
  const int end = source.ClientEnd();
  EXPECT_TRUE(source.AnswerSent());
  EXPECT_EQ(end, ECONNRESET) << (end == 0 ? "an orderly end" : "no end") << "\n" << EventDump();
}

}  // namespace

namespace {

// The Session element of the client's shipped configuration, or empty.
std::string shippedSession() {
  std::ifstream in(PG_SOURCE_DIR "/src/tunnel/service/PPTunnel.cfg");
  std::stringstream text;
  text << in.rdbuf();
  const std::string cfg = text.str();
  const size_t at = cfg.find("(Session){");
  int depth = 0;
  for (size_t i = at == std::string::npos ? cfg.size() : at + 9; i < cfg.size(); ++i) {
    if (cfg[i] == '{') ++depth;
    if (cfg[i] == '}' && --depth == 0) return cfg.substr(at, i + 1 - at);
  }
  return {};
}

// Reads the first bytes, pauses (as a player paused by its user stops
// reading once its cache is full), then reads on: to the stream's end
// (its answer: 0 in order, else the error), or until `whole` bytes came
// when the source keeps its direction open.
int readWithPause(int fd, std::string *got, size_t first, int pauseMs, size_t whole = std::string::npos) {
  int end = readToEnd(fd, got, kEndGuardMs, first);
  if (end != kNoEnd) return end;
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  return readToEnd(fd, got, kEndGuardMs, whole);
}

// Both services with the shipped session ring (512 blocks), as the
// client's configuration and the device's run: a session that holds that
// much confirms what a paused reader has yet to read.
class ShippedRingFixture : public SourceFixture {
 protected:
  std::string HomeExtra() const override { return "(Base){(SessBufSize){512}}"; }
  // The services' clocks have run a while, as on a machine that was up
  // before the user connected (a session that ends in the services' first
  // second is never timed out).
  int SettleMs() const override { return 3000; }
};

// The client's own configuration: a reader that pauses for half a minute
// keeps its stream, and gets the whole answer once it reads on. The answer
// is more than the client's side holds (its socket buffers and its
// transfer's buffers; its receive buffer is small, as a player's may be),
// so its save stays blocked through the pause.
class ForwardPausedReaderNetnsTest : public ShippedRingFixture {
 protected:
  std::string ClientExtra() const override { return shippedSession(); }
};

TEST_F(ForwardPausedReaderNetnsTest, AReaderThatPausesHalfAMinuteGetsTheWholeAnswer) {
  ASSERT_NE(shippedSession(), "") << "the shipped configuration has no Session element";
  const std::string answer = pattern(16 << 20, 51);
  Source source(Source::Mode::Hold, answer);
  const int fd = Request(source, 16 << 10);
  ASSERT_GE(fd, 0);
  std::string got;
  const int end = readWithPause(fd, &got, 64 << 10, 30000, answer.size());
  close(fd);
  EXPECT_EQ(end, kNoEnd) << "the stream ended (" << end << ") after " << got.size() << " bytes\n"
                         << EventDump();
  ASSERT_EQ(got.size(), answer.size()) << EventDump();
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
}

// Bytes that wait at either end keep their session: a half-closed client
// that pauses longer than the device's disconnect delay after the device
// sent its whole answer and ended both directions still reads every byte
// and then the end; an upload the source reads only after that delay
// arrives whole, and the client reads the source's end in order.
class ForwardWaitingBytesNetnsTest : public ShippedRingFixture {};

TEST_F(ForwardWaitingBytesNetnsTest, AHalfClosedClientThatPausesGetsTheWholeAnswer) {
  const std::string answer = pattern(2 << 20, 61);
  Source source(Source::Mode::AfterEnd, answer);
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  shutdown(fd, SHUT_WR);
  std::string got;
  const int end = readWithPause(fd, &got, 64 << 10, 13000);
  close(fd);
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes\n"
                    << EventDump();
  ASSERT_EQ(got.size(), answer.size()) << EventDump();
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
}

TEST_F(ForwardWaitingBytesNetnsTest, AHalfClosedUploadTheSourceReadsLateArrivesWhole) {
  UploadThenReadLate(71, 13000);
}

// The other way: the client's service behaves as a peer that ends both
// directions at the first end it hears, the device's is of this build. The
// source answers, shuts its writing side and reads the client's upload a
// second later: the device holds its answer's end back until the upload
// ended, so the upload arrives whole (the peer would otherwise cut it at
// the answer's end while its client is told of an orderly end).
class ForwardOneStopClientNetnsTest : public SourceFixture {
 protected:
  ForwardOneStopClientNetnsTest() {
    CPGTunnelDeps deps{&client.node, {}, true};
    deps.oneStopPeer = true;
    client.module.reset();
    client.module = std::make_unique<CPGTunnelModule>(deps);
  }
};

TEST_F(ForwardOneStopClientNetnsTest, AHalfClosedUploadTheSourceReadsAfterItsAnswerArrivesWhole) {
  UploadThenReadLate(81, 1000);
}

}  // namespace
