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
#include <vector>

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
    AnswerAndClose,  // sends the answer and closes the connection whole, reading nothing more
    ReadAll,         // reads the client's direction to its end (Received), answering nothing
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
    } else if (m_mode == Mode::AnswerAndClose) {
      m_sent = sendWithin(c, m_answer, kEndGuardMs);
    } else if (m_mode == Mode::ReadAll) {
      std::string got;
      const int end = readToEnd(c, &got, kEndGuardMs);
      {
        std::lock_guard lock(m_mutex);
        m_received = std::move(got);
      }
      m_clientEnd = end;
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

namespace {

// Toward a peer that ends both directions at the first end it hears (an
// engine without the half-close), on either side: a held end waits at most
// Session.HeldEndTimeout with nothing moving (2 s here, so that a run waits
// only a little), then goes; the local end is reset unless what it reads
// ended whole.
constexpr char kHeldEndShort[] = "(Session){(HeldEndTimeout){2}}";

// The client's service is such a peer (an older client), the device's is of
// this build.
class ForwardOlderClientNetnsTest : public SourceFixture {
 protected:
  ForwardOlderClientNetnsTest() {
    CPGTunnelDeps deps{&client.node, {}, true};
    deps.oneStopPeer = deps.oneStopAtOwnEnd = true;
    client.module.reset();
    client.module = std::make_unique<CPGTunnelModule>(deps);
  }
  std::string DeviceExtra() const override { return kHeldEndShort; }
};

// The older client sends its request and reads to the end without
// half-closing; the source answers and closes. The device holds the
// source's end (the client's direction has not ended) only until nothing
// moves: the client reads the whole answer and then its end.
TEST_F(ForwardOlderClientNetnsTest, APlainRequestWhoseSourceClosesGetsTheWholeAnswerAndItsEnd) {
  const std::string answer = pattern(4 << 20, 91);
  Source source(Source::Mode::AnswerAndClose, answer);
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  std::string got;
  const int end = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes\n"
                    << EventDump();
  ASSERT_EQ(got.size(), answer.size()) << EventDump();
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
  EXPECT_TRUE(source.AnswerSent());
}

// The device's service is such a peer (an older device): its first end
// either way, its local end's too, ends both directions.
class ForwardOlderDeviceNetnsTest : public SourceFixture {
 protected:
  ForwardOlderDeviceNetnsTest() {
    CPGTunnelDeps deps{&device.node, {}, true};
    deps.oneStopPeer = deps.oneStopAtOwnEnd = true;
    device.module.reset();
    device.module = std::make_unique<CPGTunnelModule>(deps);
  }
  std::string ClientExtra() const override { return kHeldEndShort; }
};

// An upload ended by its close (as `nc` without -N, or any sender that
// closes once it wrote everything): the source gets every byte and then
// the end.
TEST_F(ForwardOlderDeviceNetnsTest, AnUploadEndedByItsCloseReachesTheSourceWholeWithItsEnd) {
  const std::string upload = pattern(8 << 20, 92);
  Source source(Source::Mode::ReadAll, "");
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(sendWithin(fd, upload, kEndGuardMs));
  close(fd);
  const std::string received = source.Received();
  const int end = source.ClientEnd();
  EXPECT_EQ(end, 0) << "the upload ended with " << (end == kNoEnd ? "no end" : "an error") << " after "
                    << received.size() << " bytes\n"
                    << EventDump();
  EXPECT_EQ(received.size(), upload.size());
  EXPECT_TRUE(received == upload) << "first difference at " << firstDifference(received, upload);
}

// A half-closed client whose source answers only after the request's end,
// which such a peer does not carry while its answer may still come: the
// held end goes once nothing moved for the bound, and the client, which
// got no answer, reads a reset, never an orderly end.
TEST_F(ForwardOlderDeviceNetnsTest, AHeldEndWithNothingMovingEndsAsAReset) {
  Source source(Source::Mode::AfterEnd, pattern(64 << 10, 93));
  const int fd = Request(source);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(source.RequestSeen());
  shutdown(fd, SHUT_WR);
  std::string got;
  const int end = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  EXPECT_EQ(end, ECONNRESET) << got.size() << " bytes, then " << (end == 0 ? "an orderly end" : "no end")
                             << "\n"
                             << EventDump();
}

// The source answers and ends while the client still uploads: the peer
// cuts the upload at the answer's end. The client reads slowly, so the
// answer's last bytes still wait in its service when the cut comes: it
// reads every one of them and then the end; only its upload fails.
TEST_F(ForwardOlderDeviceNetnsTest, AnAnswerWhoseUploadThePeerCutArrivesWholeBeforeTheEnd) {
  const std::string answer = pattern(1 << 20, 95), chunk = pattern(1 << 20, 96);
  Source source(Source::Mode::Serve, answer);
  const int fd = Request(source, 16 << 10);
  ASSERT_GE(fd, 0);
  std::atomic<bool> cut{false}, done{false};
  std::thread writer([&] {
    while (!done && !cut) cut = !sendWithin(fd, chunk, kEndGuardMs);
  });
  std::string got;
  int end = kNoEnd;
  char buf[16 << 10];
  const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGuardMs);
  while (end == kNoEnd && std::chrono::steady_clock::now() < guard) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, size_t(n));
    if (n == 0) end = 0;
    if (n < 0 && errno != EAGAIN && errno != EINTR) end = errno;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The upload fails once the answer was read (its socket is then reset).
  EXPECT_TRUE(waitFor([&] { return cut.load(); }, kEndGuardMs)) << "the upload was never cut";
  done = true;
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes\n"
                    << EventDump();
  ASSERT_EQ(got.size(), answer.size()) << EventDump();
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
}

// A source that serves every connection at once, each on a thread of its
// own: a request line "GET /wait" is answered only after the request's end,
// any other at once (the answer and its end, then the client's end is read).
class RequestSource {
 public:
  explicit RequestSource(std::string answer) : m_answer(std::move(answer)) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (!listenOnLoopback(m_fd, 128, &m_port)) {
      ADD_FAILURE() << "source";
      return;
    }
    m_thread = std::thread([this] { Accept(); });
  }
  ~RequestSource() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    {
      std::lock_guard lock(m_mutex);
      for (int c : m_conns) shutdown(c, SHUT_RDWR);
    }
    for (std::thread &t : m_workers) t.join();
    for (int c : m_conns) close(c);
    close(m_fd);
  }
  uint16_t Port() const { return m_port; }
  unsigned Waiting() const { return m_waiting; }

 private:
  void Accept() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lock(m_mutex);
      m_conns.push_back(c);
      m_workers.emplace_back([this, c] { Serve(c); });
    }
  }
  void Serve(int c) {
    std::string request;
    char ch = 0;
    while (request.find('\n') == std::string::npos && recv(c, &ch, 1, 0) == 1) request += ch;
    if (request.rfind("GET /wait", 0) == 0) {
      ++m_waiting;
      if (readToEnd(c, nullptr, kEndGuardMs) == 0) sendWithin(c, m_answer, kEndGuardMs);
      return;
    }
    sendWithin(c, m_answer, kEndGuardMs);
    shutdown(c, SHUT_WR);
    readToEnd(c, nullptr, kEndGuardMs);
  }

  std::string m_answer;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<unsigned> m_waiting{0};
  std::mutex m_mutex;
  std::vector<int> m_conns;
  std::vector<std::thread> m_workers;
  std::thread m_thread;
};

// The client's table holds 64 sessions (as the shipped configuration's)
// and its bound on held ends is the longest, so that none goes by it here;
// the device has room for every connection.
class ForwardOlderDeviceFullTableNetnsTest : public ForwardOlderDeviceNetnsTest {
 protected:
  std::string ClientExtra() const override { return "(Base){(MaxSess){64}}(Session){(HeldEndTimeout){60}}"; }
  std::string DeviceExtra() const override { return "(Base){(MaxSess){256}}"; }
};

// 70 clients send a request and half-close, to a source that answers only
// after the request's end: their ends are held, and more of them than the
// table holds. Each still reaches the source, a plain request after them
// gets its whole answer and its end, and the held connection that had
// waited longest was reset to make room.
TEST_F(ForwardOlderDeviceFullTableNetnsTest, HeldConnectionsNeverKeepANewOneOut) {
  constexpr unsigned kHeld = 70;
  const std::string answer = pattern(1 << 20, 94);
  RequestSource source(answer);
  const uint16_t port = Forward(source.Port());
  ASSERT_NE(port, 0);
  auto open = [&](const char *request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0 ||
        !sendWithin(fd, request, kEndGuardMs)) {
      close(fd);
      return -1;
    }
    return fd;
  };
  // Closed however the test ends, so that no held connection outlives it.
  struct Held {
    std::vector<int> fds;
    ~Held() {
      for (int h : fds) close(h);
    }
  } held;
  for (unsigned k = 0; k < kHeld; ++k) {
    const int fd = open("GET /wait\n");
    ASSERT_GE(fd, 0);
    held.fds.push_back(fd);
    shutdown(fd, SHUT_WR);
    if (!waitFor([&] { return source.Waiting() > k; })) {
      ADD_FAILURE() << "held connection " << k << " never reached the source\n" << EventDump();
      break;
    }
  }
  const int fd = open("GET /answer\n");
  ASSERT_GE(fd, 0);
  std::string got;
  const int end = readToEnd(fd, &got, kEndGuardMs);
  close(fd);
  const int first = readToEnd(held.fds.front(), nullptr, kEndGuardMs);
  EXPECT_EQ(end, 0) << "the answer ended with " << (end == kNoEnd ? "no end" : "an error") << " (" << end
                    << ") after " << got.size() << " bytes\n"
                    << EventDump();
  ASSERT_EQ(got.size(), answer.size());
  EXPECT_TRUE(got == answer) << "first difference at " << firstDifference(got, answer);
  EXPECT_EQ(first, ECONNRESET) << "the connection that waited longest";
}

}  // namespace
