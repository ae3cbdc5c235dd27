// The TCP port extension on 127.0.0.1: raw streams forwarded through two
// open-handle carriers byte-exact, outgoing connects (a refused one is a
// failure), worker limits, listeners, idle drops, the HTTP modes (host
// changes, keep-alive, chunked and length-less responses, local answers,
// the proxy rewrite and filter, a client's reset, an answer head that met a
// full socket) and the response cache.

#include "tunnel/ext/CPGExtTcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "../base/TempDir.h"
#include "ExtTcpTestKit.h"

using namespace exttest;

namespace {

class ExtTcpTest : public ::testing::Test {
 protected:
  void start(PGExtTcpConfig cfg = {}) {
    ext.SetConfig(cfg);
    ASSERT_EQ(ext.OnInitialize(0, &proc, 0), 1);
  }

  // A client on a listener of the given mode; returns the accepted name
  // once the module told about it (HTTP listeners after a request head).
  int client(uint16_t port) {
    const int fd = connectTo(port);
    EXPECT_GE(fd, 0);
    return fd;
  }

  std::string readHandle(void *h, size_t n) {
    std::string out;
    char buf[4096];
    for (int i = 0; i < 500 && out.size() < n; ++i) {
      unsigned int len = unsigned(std::min(sizeof(buf), n - out.size()));
      const int r = ext.OnRead(h, 0, buf, &len, 0);
      if (r == 0) break;
      if (r == 3 && len) {
        out.append(buf, len);
        continue;
      }
      proc.waitNotice(20);
    }
    return out;
  }

  bool writeHandle(void *h, std::string data) {
    for (int i = 0; i < 500 && !data.empty(); ++i) {
      unsigned int len = unsigned(data.size());
      const int r = ext.OnWrite(h, 0, data.data(), &len, 0);
      if (r == 0) return false;
      if (r == 3) {
        data.erase(0, len);
        continue;
      }
      proc.waitNotice(20);
    }
    return data.empty();
  }

  RecordingExtProc proc;
  RecordingExtTcp ext;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  std::mt19937 rng(7);
  for (char &c : s) c = char(rng());
  return s;
}

// ---- Raw streams ----

TEST_F(ExtTcpTest, ListenerForwardsAStreamThroughACarrierPairByteExact) {
  start();
  uint16_t targetPort = 0;
  const int targetListen = listenAny(&targetPort);
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 77), 1);
  const int c = client(port);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
  const auto acc = ext.accepts()[0];
  EXPECT_EQ(acc.host, "");
  EXPECT_EQ(acc.tunnel, 77u);

  std::string out;
  ASSERT_EQ(ext.Connect(loopAddr(targetPort), PGAddr{}, &out), 1);
  const int t = acceptWithin(targetListen, 5000);
  ASSERT_GE(t, 0);
  ASSERT_TRUE(ext.waitFor([&] { return !ext.connects().empty(); }));
  EXPECT_EQ(ext.connects()[0], std::make_pair(out, 1u));

  Carry up{&ext, openEnd(ext, acc.name, 0, 1), &ext, openEnd(ext, out, 1, 2)};
  Carry down{&ext, openEnd(ext, out, 0, 3), &ext, openEnd(ext, acc.name, 1, 4)};
  ASSERT_TRUE(up.from && up.to && down.from && down.to);

  const std::string data = pattern(4 << 20);
  std::thread echo([&] {
    char buf[65536];
    size_t total = 0;
    while (total < data.size() && readable(t, 5000)) {
      const ssize_t r = recv(t, buf, sizeof(buf), 0);
      if (r <= 0) break;
      sendAll(t, std::string(buf, size_t(r)));
      total += size_t(r);
    }
  });
  std::thread sender([&] { sendAll(c, data); });
  std::string back;
  std::atomic<bool> got{false};
  std::thread receiver([&] {
    back = recvBytes(c, data.size());
    got = true;
  });
  EXPECT_TRUE(carryUntil(proc, {&up, &down}, [&] { return got.load(); }));
  sender.join();
  receiver.join();
  echo.join();
  EXPECT_TRUE(back == data) << back.size();

  // The client leaves: the module tells its owner and the carrier ends.
  close(c);
  EXPECT_TRUE(carryUntil(proc, {&up, &down}, [&] { return up.ended; }));
  EXPECT_TRUE(ext.waitFor([&] { return !ext.disconnects().empty(); }));
  EXPECT_EQ(ext.disconnects()[0], acc.name);
  close(t);
  close(targetListen);
}

// How a local reader's stream ended after the bytes it got: 0 an orderly
// end, else the error.
struct LocalEnd {
  std::string bytes;
  int error = -1;  // -1: neither came within 5 s
};
LocalEnd readToEnd(int fd) {
  LocalEnd end;
  char buf[65536];
  while (readable(fd, 5000)) {
    const ssize_t r = recv(fd, buf, sizeof(buf), 0);
    if (r > 0) {
      end.bytes.append(buf, size_t(r));
      continue;
    }
    end.error = r == 0 ? 0 : errno;
    break;
  }
  return end;
}

// The owner closes a socket whose writer wrote a stream into it: in order
// (mode 1, every handle gone) the local reader gets every byte, then the
// end; when the stream was cut (mode 0) it gets a reset, never an end that
// would pass what came for the whole.
TEST_F(ExtTcpTest, AClosedStreamEndsInOrderAndACutOneByAReset) {
  struct Case {
    const char *what;
    unsigned int mode;
  };
  start();
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 1), 1);
  unsigned int inst = 10;
  for (const Case &c : {Case{"in order", 1}, Case{"cut", 0}}) {
    SCOPED_TRACE(c.what);
    const size_t seen = ext.accepts().size();
    const int fd = client(port);
    ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == seen + 1; }));
    const std::string name = ext.accepts().back().name;
    void *reader = openEnd(ext, name, 0, ++inst);
    void *writer = openEnd(ext, name, 1, ++inst);
    ASSERT_TRUE(reader && writer);
    const std::string data = pattern(64 << 10);  // fits the socket buffers: the reader waits
    ASSERT_TRUE(writeHandle(writer, data));
    ext.OnClose(writer, 0, 0);
    ext.OnClose(reader, 0, 0);
    ext.SockClose(name, c.mode);
    const LocalEnd end = readToEnd(fd);
    if (c.mode == 1) {
      EXPECT_EQ(end.error, 0);
      EXPECT_TRUE(end.bytes == data) << end.bytes.size();
    } else {
      EXPECT_EQ(end.error, ECONNRESET) << std::strerror(end.error > 0 ? end.error : 0);
    }
    close(fd);
  }
  EXPECT_EQ(ext.SockCount(), 0u);
}

// Reads the handle until it answers something other than "nothing now"
// (bounded): the answer, with the bytes it gave.
int readAnswer(RecordingExtTcp &ext, RecordingExtProc &proc, void *h, std::string *got) {
  char buf[4096];
  for (int i = 0; i < 500; ++i) {
    unsigned int len = sizeof(buf);
    const int r = ext.OnRead(h, 0, buf, &len, 0);
    if (r == 3 && len) got->append(buf, len);
    if (r != 1 && !(r == 3 && len)) return r;
    if (r == 1) proc.waitNotice(20);
  }
  return 1;
}

// The local end shuts its writing side: the reader gets its bytes, then the
// end (2, and again at every read), the owner hears a half-close, and the
// writer still writes into the socket; the owner's shut (mode 3) then gives
// the local end every byte and its end. A local end that resets instead
// fails the read (0), the owner hears a reset, and the socket goes.
// A writing handle tells what its socket's send queue still holds: bytes
// written while the local end does not read wait there, and the count
// falls as it reads. A socket that is gone answers 0.
TEST_F(ExtTcpTest, AWriterTellsWhatItsSocketStillHolds) {
  start();
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 1), 1);
  const int fd = client(port);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
  const std::string name = ext.accepts().back().name;
  void *writer = openEnd(ext, name, 1, 31);
  ASSERT_TRUE(writer);
  const std::string data = pattern(1 << 20);
  unsigned int len = unsigned(data.size());
  ASSERT_EQ(ext.OnWrite(writer, 0, const_cast<char *>(data.data()), &len, 0), 3);
  unsigned int held = 0;
  ASSERT_EQ(ext.OnStatus(writer, kPGExtTcpStatusUnsent, nullptr, &held, 0), 3);
  EXPECT_GT(held, 0u);
  char buf[65536];
  size_t read = 0;
  while (read < len && readable(fd, 5000)) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    read += size_t(n);
  }
  EXPECT_EQ(read, size_t(len));
  unsigned int after = held;
  ASSERT_EQ(ext.OnStatus(writer, kPGExtTcpStatusUnsent, nullptr, &after, 0), 3);
  EXPECT_LT(after, held);
  ext.SockClose(name, 0);
  EXPECT_EQ(ext.OnStatus(writer, kPGExtTcpStatusUnsent, nullptr, &after, 0), 0);
  close(fd);
}

TEST_F(ExtTcpTest, AHalfCloseEndsOnlyTheReadAndAResetFailsIt) {
  start();
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 1), 1);
  const int fd = client(port);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
  const std::string name = ext.accepts().back().name;
  void *reader = openEnd(ext, name, 0, 21);
  void *writer = openEnd(ext, name, 1, 22);
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(sendAll(fd, "request"));
  shutdown(fd, SHUT_WR);
  std::string got;
  EXPECT_EQ(readAnswer(ext, proc, reader, &got), 2);
  EXPECT_EQ(got, "request");
  EXPECT_EQ(readAnswer(ext, proc, reader, &got), 2);
  EXPECT_EQ(ext.disconnectKinds(), std::vector<unsigned int>{kPGExtTcpEndHalf});
  EXPECT_EQ(ext.SockCount(), 1u);
  const std::string answer = pattern(64 << 10);
  ASSERT_TRUE(writeHandle(writer, answer));
  ext.SockClose(name, 3);
  const LocalEnd end = readToEnd(fd);
  EXPECT_EQ(end.error, 0);
  EXPECT_TRUE(end.bytes == answer) << end.bytes.size();
  ext.OnClose(writer, 0, 0);
  ext.OnClose(reader, 0, 0);
  ext.SockClose(name, 1);
  close(fd);

  const int fd2 = client(port);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 2; }));
  const std::string name2 = ext.accepts().back().name;
  void *reader2 = openEnd(ext, name2, 0, 23);
  ASSERT_TRUE(reader2);
  const linger abort{1, 0};
  setsockopt(fd2, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(fd2);
  std::string none;
  EXPECT_EQ(readAnswer(ext, proc, reader2, &none), 0);
  EXPECT_EQ(ext.disconnectKinds().back(), kPGExtTcpEndReset);
  EXPECT_EQ(ext.SockCount(), 0u);
  ext.OnClose(reader2, 0, 0);
}

// The owner holds the local end's end back: the reader gets the bytes and
// then "nothing now" (never the end) though the half-close was read and
// told; once the owner lets go, the reader is woken and reads the end.
TEST_F(ExtTcpTest, AHeldEndIsReadOnlyOnceTheOwnerLetsGo) {
  start();
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 1), 1);
  const int fd = client(port);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
  const std::string name = ext.accepts().back().name;
  ext.SockHoldEnd(name, true);
  void *reader = openEnd(ext, name, 0, 41);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(sendAll(fd, "request"));
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (int i = 0; i < 500 && ext.disconnectKinds().empty(); ++i) {
    unsigned int len = sizeof(buf);
    const int r = ext.OnRead(reader, 0, buf, &len, 0);
    ASSERT_TRUE(r == 1 || r == 3) << r;
    if (r == 3) got.append(buf, len);
    if (r == 1) proc.waitNotice(20);
  }
  EXPECT_EQ(got, "request");
  EXPECT_EQ(ext.disconnectKinds(), std::vector<unsigned int>{kPGExtTcpEndHalf});
  unsigned int len = sizeof(buf);
  EXPECT_EQ(ext.OnRead(reader, 0, buf, &len, 0), 1);
  const size_t before = proc.Posts().size();
  ext.SockHoldEnd(name, false);
  // The wake-up is posted at once, from the owner's call.
  const auto posts = proc.Posts();
  const std::pair<unsigned int, unsigned int> woken{41, kPGExtTcpCanRead};
  EXPECT_NE(std::find(posts.begin() + long(before), posts.end(), woken), posts.end());
  len = sizeof(buf);
  EXPECT_EQ(ext.OnRead(reader, 0, buf, &len, 0), 2);
  ext.OnClose(reader, 0, 0);
  ext.SockClose(name, 0);
  close(fd);
}

// Close mode 4: the local end sent bytes nobody will read, and what was
// written for it still waits in the socket's send queue. The reset waits
// until the local end took every byte: it reads all of them and then the
// end, and only a write of its own fails afterwards. SockMoved counts what
// was written (and taken) meanwhile.
TEST_F(ExtTcpTest, CloseModeFourResetsOnlyOnceTheLocalEndTookEveryByte) {
  start();
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 1), 1);
  const int fd = client(port);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
  const std::string name = ext.accepts().back().name;
  void *writer = openEnd(ext, name, 1, 51);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(sendAll(fd, "an upload nobody reads"));
  // As much as the socket takes while its local end reads nothing.
  const std::string answer = pattern(16 << 20);
  size_t written = 0;
  while (written < answer.size()) {
    unsigned int len = unsigned(answer.size() - written);
    if (ext.OnWrite(writer, 0, const_cast<char *>(answer.data() + written), &len, 0) != 3 || len == 0) break;
    written += len;
  }
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, answer.size()) << "the send queue never filled";
  EXPECT_GE(ext.SockMoved(name), written);
  ext.SockClose(name, 3);
  ext.OnClose(writer, 0, 0);
  ext.SockClose(name, 4);
  ext.StepSecond();
  EXPECT_EQ(ext.SockCount(), 1u) << "reset while bytes waited unread";
  const LocalEnd end = readToEnd(fd);
  EXPECT_EQ(end.error, 0);
  EXPECT_EQ(end.bytes.size(), written);
  EXPECT_TRUE(end.bytes == answer.substr(0, written));
  EXPECT_TRUE(ext.waitFor([&] {
    ext.StepSecond();
    return ext.SockCount() == 0;
  }));
  // The reset reaches the socket soon, however loaded the machine: a write fails.
  EXPECT_TRUE(ext.waitFor([&] { return send(fd, "x", 1, MSG_NOSIGNAL) < 0; }))
      << "a write after the reset went";
  close(fd);
}

// A node that reads the socket inside the hand-over, on the worker's thread.
struct ReadingProc : RecordingExtProc {
  unsigned int ExtResultDeliver(unsigned int inst, unsigned int, unsigned int kind, void *) override {
    CPGExtTcp *m = nullptr;
    void *r = nullptr;
    {
      std::lock_guard lock(m_got);
      m = module;
      r = reader;
    }
    if (kind == kPGExtTcpCanRead) {
      std::lock_guard lock(m_got);
      ++readNotices;
    }
    if (kind == kPGExtTcpCanRead && m && r) {
      char buf[64];
      unsigned int len = sizeof(buf);
      if (m->OnRead(r, 0, buf, &len, 0) == 3) {
        std::lock_guard lock(m_got);
        got.append(buf, len);
        workerThread = std::this_thread::get_id();
      }
    }
    return ExtResultPost(inst, 0, kind, nullptr);
  }
  std::string bytes() {
    std::lock_guard lock(m_got);
    return got;
  }
  unsigned int notices() {
    std::lock_guard lock(m_got);
    return readNotices;
  }
  unsigned int readNotices = 0;
  CPGExtTcp *module = nullptr;
  void *reader = nullptr;
  std::string got;
  std::thread::id workerThread;
  std::mutex m_got;
};

// A listening port whose one accepted connection `reading` reads when told
// (on the worker's thread, inside the hand-over); c is the client's end,
// reader the accepted end.
class ExtTcpReadingTest : public ExtTcpTest {
 protected:
  void startReading(ReadingProc &reading, int &c, void *&reader) {
    ext.SetConfig({});
    ASSERT_EQ(ext.OnInitialize(0, &reading, 0), 1);
    const uint16_t port = freePort();
    ASSERT_EQ(ext.ListenAdd(loopAddr(port), 0, 1), 1);
    c = client(port);
    ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 1; }));
    reader = openEnd(ext, ext.accepts()[0].name, 0, 5);
    ASSERT_NE(reader, nullptr);
    std::lock_guard lock(reading.m_got);
    reading.module = &ext;
    reading.reader = reader;
  }
};

// The worker hands a poll's results over once it released the module's
// lock, so the node may read the socket inside the hand-over on the worker's
// thread (under the lock this would deadlock).
TEST_F(ExtTcpReadingTest, AReadableNoticeIsHandedOverOutsideTheModuleLock) {
  ReadingProc reading;
  int c = -1;
  void *reader = nullptr;
  ASSERT_NO_FATAL_FAILURE(startReading(reading, c, reader));
  sendAll(c, "hello");
  ASSERT_TRUE(ext.waitFor([&] { return reading.bytes() == "hello"; })) << reading.bytes();
  {
    std::lock_guard lock(reading.m_got);
    EXPECT_NE(reading.workerThread, std::this_thread::get_id());
  }
  close(c);
  ext.OnClean();
}

// A reader that takes the socket's bytes on the worker's thread, right after
// the poll, asks to be told of more without a wake-up of the worker (it
// builds its sets again before it waits); a reader on another thread, while
// the worker waits, wakes it, and no notice is lost either way.
TEST_F(ExtTcpReadingTest, AReaderOnTheWorkerThreadRearmsWithoutWakingIt) {
  ReadingProc reading;
  int c = -1;
  void *reader = nullptr;
  ASSERT_NO_FATAL_FAILURE(startReading(reading, c, reader));
  sendAll(c, "a");
  ASSERT_TRUE(ext.waitFor([&] { return reading.bytes() == "a"; }));
  const unsigned int wakes = ext.InterestWakes();
  std::string expect = "a";
  for (int i = 0; i < 20; ++i) {
    const std::string piece = "piece" + std::to_string(i);
    expect += piece;
    sendAll(c, piece);
    ASSERT_TRUE(ext.waitFor([&] { return reading.bytes() == expect; })) << reading.bytes();
  }
  EXPECT_EQ(ext.InterestWakes(), wakes);

  // Read from this thread now: what it asks for while the worker waits
  // reaches the worker, and each new piece is told.
  {
    std::lock_guard lock(reading.m_got);
    reading.reader = nullptr;
  }
  for (int i = 0; i < 5; ++i) {
    const std::string piece = "more" + std::to_string(i);
    const unsigned int seen = reading.notices();
    sendAll(c, piece);
    ASSERT_TRUE(ext.waitFor([&] { return reading.notices() > seen; })) << "no notice for piece " << i;
    char buf[64];
    unsigned int len = sizeof(buf);
    ASSERT_EQ(ext.OnRead(reader, 0, buf, &len, 0), 3);
    EXPECT_EQ(std::string(buf, len), piece);
  }
  close(c);
  ext.OnClean();
}

TEST_F(ExtTcpTest, RefusedConnectIsReportedAsAFailure) {
  start();
  std::string name;
  ASSERT_EQ(ext.Connect(loopAddr(freePort()), PGAddr{}, &name), 1);
  ASSERT_TRUE(ext.waitFor([&] { return !ext.connects().empty(); }));
  EXPECT_EQ(ext.connects()[0], std::make_pair(name, 0u));
  // Told once: renewed interests do not report it again, as connected or not.
  for (int i = 0; i < 6; ++i) ext.StepSecond();
  // A second connect that succeeds shows the worker served its sockets since.
  uint16_t port = 0;
  const int l = listenAny(&port);
  std::string ok;
  ASSERT_EQ(ext.Connect(loopAddr(port), PGAddr{}, &ok), 1);
  ASSERT_TRUE(ext.waitFor([&] { return ext.connects().size() >= 2; }));
  for (int i = 0; i < 2; ++i) ext.StepSecond();
  ASSERT_TRUE(ext.waitFor([&] { return ext.connects().size() >= 2; }));
  size_t failed = 0;
  for (const auto &c : ext.connects()) failed += c.first == name;
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(ext.connects().back(), std::make_pair(ok, 1u));
  ext.SockClose(name, 0);
  EXPECT_EQ(ext.SockCount(), 1u);
  close(l);
}

TEST_F(ExtTcpTest, UnansweredConnectTimesOutInWholeTimerPasses) {
  PGExtTcpConfig cfg;
  cfg.uConnectTimeout = 3;
  start(cfg);
  // A full listen queue leaves further connects without an answer.
  uint16_t port = 0;
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  listen(l, 0);
  socklen_t len = sizeof(sa);
  getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len);
  port = ntohs(sa.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    fillers.push_back(f);
  }
  std::string name;
  ASSERT_EQ(ext.Connect(loopAddr(port), PGAddr{}, &name), 1);
  ASSERT_TRUE(ext.connects().empty()) << "the system answered the connect at once";
  for (int i = 0; i < 3; ++i) ext.StepSecond();
  ASSERT_TRUE(ext.waitFor([&] { return !ext.connects().empty(); }));
  EXPECT_EQ(ext.connects()[0].second, 0u);
  for (int f : fillers) close(f);
  close(l);
}

// ---- Module limits and listeners ----

TEST_F(ExtTcpTest, WorkerBudgetsLimitSocketsAndListeners) {
  struct Case {
    unsigned int a, b, workers;
  } cases[] = {{0, 0, 0}, {32, 0, 1}, {16, 8, 1}, {33, 0, 2}, {40, 30, 3}};
  for (const Case &c : cases) {
    RecordingExtProc p;
    RecordingExtTcp e;
    PGExtTcpConfig cfg;
    cfg.uSockCountA = c.a;
    cfg.uSockCountB = c.b;
    e.SetConfig(cfg);
    ASSERT_EQ(e.OnInitialize(0, &p, 0), 1);
    EXPECT_EQ(e.WorkerCount(), c.workers) << c.a << "+" << c.b;
  }
  // Without workers every connect and listener is refused.
  PGExtTcpConfig none;
  none.uSockCountA = 0;
  start(none);
  std::string name;
  EXPECT_EQ(ext.Connect(loopAddr(9), PGAddr{}, &name), 0);
  EXPECT_EQ(ext.errors(), std::vector<unsigned int>{kPGExtTcpErrFull});
  EXPECT_EQ(ext.ListenAdd(loopAddr(freePort()), 0, 0), 0);
}

TEST_F(ExtTcpTest, AThirtyThirdSocketOnAFullWorkerIsRefused) {
  start();
  uint16_t port = 0;
  const int l = listenAny(&port);
  std::string name;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(ext.Connect(loopAddr(port), PGAddr{}, &name), 1) << i;
  EXPECT_EQ(ext.Connect(loopAddr(port), PGAddr{}, &name), 0);
  EXPECT_EQ(ext.errors(), std::vector<unsigned int>{kPGExtTcpErrFull});
  EXPECT_EQ(ext.SockCount(), 32u);
  ext.OnClean();
  close(l);
}

TEST_F(ExtTcpTest, ListenersAreFoundUpdatedAndChecked) {
  start();
  const PGAddr a = loopAddr(freePort());
  EXPECT_EQ(ext.PortCheck(a), 1);
  ASSERT_EQ(ext.ListenAdd(a, 0, 1), 1);
  EXPECT_EQ(ext.ListenExist(a), 1);
  EXPECT_EQ(ext.ListenAdd(a, kPGExtTcpModeHttp, 2), 1);  // same address: mode and value only
  EXPECT_EQ(ext.PortCheck(a), 0);                        // held by our own listener
  ext.ListenDelete(a);
  EXPECT_EQ(ext.ListenExist(a), 0);
  EXPECT_EQ(ext.PortCheck(a), 1);
}

// An accepted connection with both its ends open, on a port extension that
// drops a socket 3 s idle by the combine rule given.
struct IdleScene {
  RecordingExtProc p;
  RecordingExtTcp e;
  int c = -1;
  void *r = nullptr, *w = nullptr;
  explicit IdleScene(unsigned int combine) {
    PGExtTcpConfig cfg;
    cfg.uReadIdle = 3;
    cfg.uWriteIdle = 3;
    cfg.uIdleCombine = combine;
    e.SetConfig(cfg);
    if (e.OnInitialize(0, &p, 0) != 1) return;
    const uint16_t port = freePort();
    if (e.ListenAdd(loopAddr(port), 0, 0) != 1) return;
    c = connectTo(port);
    if (c < 0 || !e.waitFor([&] { return e.accepts().size() == 1; })) return;
    const std::string name = e.accepts()[0].name;
    r = openEnd(e, name, 0, 1);
    w = openEnd(e, name, 1, 2);
  }
  ~IdleScene() {
    if (c >= 0) close(c);
  }
  bool up() const { return r && w; }
  // A byte to the client, then a second passes.
  void writeOneAndStep() {
    std::string one = "x";
    unsigned int len = 1;
    e.OnWrite(w, 0, one.data(), &len, 0);
    e.StepSecond();
  }
};

TEST_F(ExtTcpTest, IdleSocketsAreDroppedByTheCombineRule) {
  for (unsigned int combine : {0u, 1u}) {
    IdleScene s(combine);
    ASSERT_TRUE(s.up());
    // The socket only ever writes to its client.
    for (int i = 0; i < 5; ++i) s.writeOneAndStep();
    if (combine == 1) {
      EXPECT_TRUE(s.e.disconnects().empty());
    } else {
      EXPECT_TRUE(s.e.waitFor([&] { return s.e.disconnects().size() == 1; }));
    }
  }
}

// A local end that shut its writing side after its request is done
// sending, not idle: while its answer still comes it is not reset for its
// silence, by either rule; once the answer stops too, the drop comes, also
// when the reading handle went with the stream it ended (the rule judges
// the direction still open whatever handles remain).
TEST_F(ExtTcpTest, AHalfClosedDirectionIsNotIdle) {
  for (const bool readerGone : {false, true}) {
    for (unsigned int combine : {0u, 1u}) {
      SCOPED_TRACE(std::string(readerGone ? "reader gone" : "reader kept") + ", combine " +
                   std::to_string(combine));
      IdleScene s(combine);
      ASSERT_TRUE(s.up());
      ASSERT_TRUE(sendAll(s.c, "request"));
      shutdown(s.c, SHUT_WR);
      std::string got;
      ASSERT_EQ(readAnswer(s.e, s.p, s.r, &got), 2);
      if (readerGone) s.e.OnClose(s.r, 0, 0);
      for (int i = 0; i < 6; ++i) s.writeOneAndStep();
      EXPECT_EQ(s.e.disconnectKinds(), std::vector<unsigned int>{kPGExtTcpEndHalf});
      for (int i = 0; i < 4; ++i) s.e.StepSecond();
      EXPECT_EQ(s.e.disconnectKinds(), (std::vector<unsigned int>{kPGExtTcpEndHalf, kPGExtTcpEndReset}));
    }
  }
}

// ---- HTTP modes ----

class ExtTcpHttpTest : public ExtTcpTest {
 protected:
  void listen(unsigned int mode, PGExtTcpConfig cfg = {}) {
    start(cfg);
    port = freePort();
    ASSERT_EQ(ext.ListenAdd(loopAddr(port), mode, 5), 1);
    c = client(port);
  }
  // Waits for the n-th OnAccept and opens both ends for it.
  void carriage(size_t n) {
    ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == n; }));
    name = ext.accepts()[n - 1].name;
    reader = openEnd(ext, name, 0, unsigned(10 * n));
    writer = openEnd(ext, name, 1, unsigned(10 * n + 1));
    ASSERT_TRUE(reader && writer);
  }
  // Listens with the response cache in dir and carries a POST of body to
  // path up to the reading handle, which the worker then waits on.
  std::string carriedPost(const pgtest::TempDir &dir, const std::string &path, const std::string &body) {
    PGExtTcpConfig cfg;
    cfg.sCachePrefix = "pgcache";
    cfg.sCacheFolder = dir.path();
    listen(kPGExtTcpModeHttp, cfg);
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: d\r\nContent-Type: a/b\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    sendAll(c, req);
    carriage(1);
    return readHandle(reader, req.size());
  }
  void TearDown() override {
    if (c >= 0) close(c);
  }
  uint16_t port = 0;
  int c = -1;
  std::string name;
  void *reader = nullptr, *writer = nullptr;
};

TEST_F(ExtTcpHttpTest, HostChangesKeepAliveChunkedAndLengthlessResponses) {
  listen(kPGExtTcpModeHttp);
  const std::string req1 = "GET /a HTTP/1.1\r\nHost: a\r\n\r\n";
  sendAll(c, req1.substr(0, 2));  // "GE" waits for more
  sendAll(c, req1.substr(2));
  carriage(1);
  EXPECT_EQ(ext.accepts()[0].host, "a");
  EXPECT_EQ(readHandle(reader, req1.size()), req1);
  const std::string resp1 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  ASSERT_TRUE(writeHandle(writer, resp1));
  EXPECT_EQ(recvBytes(c, resp1.size()), resp1);

  // The same host again: the carriage goes on; a chunked answer ends after
  // its last chunk.
  const std::string req2 = "GET /b HTTP/1.1\r\nHost: a\r\n\r\n";
  sendAll(c, req2);
  EXPECT_EQ(readHandle(reader, req2.size()), req2);
  EXPECT_EQ(ext.accepts().size(), 1u);
  const std::string resp2 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  ASSERT_TRUE(writeHandle(writer, resp2));
  EXPECT_EQ(recvBytes(c, resp2.size()), resp2);

  // Another host: the old ends are let go and a new carriage starts.
  const std::string req3 = "GET /c HTTP/1.1\r\nHost: b\r\n\r\n";
  sendAll(c, req3);
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 2; }));
  char tmp[8];
  unsigned int len = sizeof(tmp);
  EXPECT_EQ(ext.OnRead(reader, 0, tmp, &len, 0), 0);
  carriage(2);
  EXPECT_EQ(ext.accepts()[1].host, "b");
  EXPECT_EQ(readHandle(reader, req3.size()), req3);
  // No length: the answer ends with its head, the rest passes untracked.
  ASSERT_TRUE(writeHandle(writer, "HTTP/1.0 200 OK\r\n\r\n"));
  ASSERT_TRUE(writeHandle(writer, "rest of the body"));
  EXPECT_EQ(recvBytes(c, 35), "HTTP/1.0 200 OK\r\n\r\nrest of the body");
}

TEST_F(ExtTcpHttpTest, AnswerBytesWaitUntilTheRequestWasRead) {
  listen(kPGExtTcpModeHttp);
  const std::string head = "POST /up HTTP/1.1\r\nHost: d\r\nContent-Length: 4\r\n\r\n";
  sendAll(c, head);
  carriage(1);
  EXPECT_EQ(readHandle(reader, head.size()), head);
  std::string early = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  unsigned int len = unsigned(early.size());
  EXPECT_EQ(ext.OnWrite(writer, 0, early.data(), &len, 0), 1);
  EXPECT_EQ(len, 0u);
  sendAll(c, "body");
  EXPECT_EQ(readHandle(reader, 4), "body");
  ASSERT_TRUE(writeHandle(writer, early));
  EXPECT_EQ(recvBytes(c, early.size()), early);
}

TEST_F(ExtTcpHttpTest, HeadAnswersCarryNoBody) {
  listen(kPGExtTcpModeHttp);
  sendAll(c, "HEAD /f HTTP/1.1\r\nHost: d\r\n\r\n");
  carriage(1);
  readHandle(reader, 29);
  const std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  ASSERT_TRUE(writeHandle(writer, resp));
  EXPECT_EQ(recvBytes(c, resp.size()), resp);
  // The next request is tracked again, not swallowed as a body.
  const std::string req = "GET /g HTTP/1.1\r\nHost: d\r\n\r\n";
  sendAll(c, req);
  EXPECT_EQ(readHandle(reader, req.size()), req);
}

// A client of an HTTP or proxy listener that resets its connection is told
// to the owner as a reset (which the owner passes on to the far server),
// whether its request was still read or its answer's head was being sent;
// one that closes in order is told as a close.
TEST_F(ExtTcpTest, AClientsResetInTheHttpModesIsToldAsAReset) {
  struct Case {
    const char *what;
    unsigned int mode;
    bool inRequest;  // the reset comes while the request body is read, else before the answer
    bool reset;      // else an orderly close
  };
  const Case cases[] = {
      {"HTTP, in the request", kPGExtTcpModeHttp, true, true},
      {"proxy, in the request", kPGExtTcpModeProxy, true, true},
      {"HTTP, before the answer", kPGExtTcpModeHttp, false, true},
      {"proxy, before the answer", kPGExtTcpModeProxy, false, true},
      {"HTTP, closed in the request", kPGExtTcpModeHttp, true, false},
  };
  start();
  unsigned int inst = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t port = freePort();
    ASSERT_EQ(ext.ListenAdd(loopAddr(port), c.mode, 5), 1);
    const size_t seen = ext.accepts().size();
    const size_t told = ext.disconnectKinds().size();
    const int fd = client(port);
    const std::string head = c.inRequest
                                 ? "POST http://h:81/up HTTP/1.1\r\nHost: h:81\r\nContent-Length: 10\r\n\r\n"
                                 : "GET http://h:81/a HTTP/1.1\r\nHost: h:81\r\n\r\n";
    ASSERT_TRUE(sendAll(fd, head + (c.inRequest ? "half" : "")));
    ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == seen + 1; }));
    const std::string name = ext.accepts().back().name;
    void *reader = openEnd(ext, name, 0, ++inst);
    void *writer = openEnd(ext, name, 1, ++inst);
    ASSERT_TRUE(reader && writer);
    std::string got;
    while (got.find(c.inRequest ? "half" : "\r\n\r\n") == std::string::npos) {
      const std::string more = readHandle(reader, 1);
      ASSERT_FALSE(more.empty()) << "the request reaches the reader";
      got += more;
    }
    if (c.reset) {
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd);
    if (c.inRequest) {
      std::string none;
      EXPECT_EQ(readAnswer(ext, proc, reader, &none), 0);
    } else {
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
      unsigned int len = unsigned(answer.size());
      EXPECT_EQ(ext.OnWrite(writer, 0, answer.data(), &len, 0), 0);
    }
    ASSERT_TRUE(ext.waitFor([&] { return ext.disconnectKinds().size() == told + 1; }));
    EXPECT_EQ(ext.disconnectKinds().back(), c.reset ? kPGExtTcpEndReset : kPGExtTcpEndClosed);
    ext.OnClose(reader, 0, 0);
    ext.OnClose(writer, 0, 0);
  }
}

// A client that takes bytes slowly (small buffers both ways): an answer
// head larger than the room meets a full socket. An answer without a body
// has nothing after its head that would carry its rest, yet it arrives
// whole once the client reads, also when the owner shuts the socket's
// writing side (the peer's stream ended) while the rest still waits.
TEST_F(ExtTcpTest, AnEmptyBodiedAnswerWhoseHeadMetAFullSocketArrivesWhole) {
  struct Case {
    const char *request;
    const char *status;
    bool shut;  // the owner shuts the writing side while the head's rest waits
  };
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\nHost: d\r\n\r\n", "HTTP/1.1 204 No Content\r\n", false},
      {"GET /b HTTP/1.1\r\nHost: d\r\n\r\n", "HTTP/1.1 304 Not Modified\r\n", true},
      {"HEAD /c HTTP/1.1\r\nHost: d\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", false},
  };
  PGExtTcpConfig cfg;
  cfg.uSockBufKB = 4;
  start(cfg);
  const uint16_t port = freePort();
  ASSERT_EQ(ext.ListenAdd(loopAddr(port), kPGExtTcpModeHttp, 5), 1);
  std::string pad;
  for (int i = 0; pad.size() < 28000; ++i)
    pad += "X-Pad-" + std::to_string(i) + ": " + std::string(90, 'p') + "\r\n";
  unsigned int inst = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const size_t seen = ext.accepts().size();
    ASSERT_TRUE(sendAll(fd, c.request));
    ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == seen + 1; }));
    const std::string name = ext.accepts().back().name;
    void *reader = openEnd(ext, name, 0, ++inst);
    void *writer = openEnd(ext, name, 1, ++inst);
    ASSERT_TRUE(reader && writer);
    EXPECT_EQ(readHandle(reader, std::strlen(c.request)), c.request);
    const std::string answer = std::string(c.status) + pad + "\r\n";
    std::string rest = answer;
    unsigned int len = unsigned(rest.size());
    ASSERT_EQ(ext.OnWrite(writer, 0, rest.data(), &len, 0), 3);
    ASSERT_EQ(len, answer.size()) << "the head is taken whole";
    if (c.shut) ext.SockClose(name, 3);
    // The client reads only now: the head's rest goes as room comes.
    EXPECT_EQ(recvBytes(fd, answer.size()).size(), answer.size());
    if (c.shut) {
      const LocalEnd end = readToEnd(fd);
      EXPECT_EQ(end.error, 0) << "the end follows the head";
      EXPECT_TRUE(end.bytes.empty());
    }
    ext.OnClose(reader, 0, 0);
    ext.OnClose(writer, 0, 0);
    ext.SockClose(name, 1);
    close(fd);
  }
}

TEST_F(ExtTcpHttpTest, OptionsAndConnectAreAnsweredLocally) {
  listen(kPGExtTcpModeHttp);
  sendAll(c, "OPTIONS /x HTTP/1.1\r\nOrigin: http://a.test\r\nAccess-Control-Request-Headers: x-y\r\n\r\n");
  const std::string reply = recvAnswer(c);
  EXPECT_NE(reply.find("Access-Control-Allow-Origin: http://a.test\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Access-Control-Allow-Headers: x-y\r\n"), std::string::npos);
  EXPECT_TRUE(ext.accepts().empty());

  // On a server listener the bytes after a CONNECT are a request again.
  sendAll(c, "CONNECT h:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(recvBytes(c, 39), kPGHttpConnectReply);
  carriage(1);
  EXPECT_EQ(ext.accepts()[0].host, "h:443");
  sendAll(c, "GET / HTTP/1.1\r\nHost: z\r\n\r\n");
  ASSERT_TRUE(ext.waitFor([&] { return ext.accepts().size() == 2; }));
  EXPECT_EQ(ext.accepts()[1].host, "z");
}

TEST_F(ExtTcpHttpTest, ConnectOnAProxyListenerCarriesRawBytes) {
  listen(kPGExtTcpModeProxy);
  sendAll(c, "CONNECT h:443 HTTP/1.1\r\n\r\n\x16\x03\x01tls");
  EXPECT_EQ(recvBytes(c, 39), kPGHttpConnectReply);
  carriage(1);
  EXPECT_EQ(readHandle(reader, 6), "\x16\x03\x01tls");
  ASSERT_TRUE(writeHandle(writer, "\x17\x03raw"));
  EXPECT_EQ(recvBytes(c, 5), "\x17\x03raw");
}

TEST_F(ExtTcpHttpTest, ProxyRewritesAndFiltersRequests) {
  PGExtTcpConfig cfg;
  cfg.filters = {{2, ".js"}, {0, "/admin"}};
  listen(kPGExtTcpModeProxy, cfg);
  for (const char *blocked : {"/x/app.JS", "/x/app%2Ejs", "/%61dmin", "/y/../admin"}) {
    sendAll(c, std::string("GET http://h:81") + blocked + " HTTP/1.1\r\nHost: h:81\r\nOrigin: o\r\n\r\n");
    const std::string reply = recvAnswer(c);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << blocked;
    EXPECT_NE(reply.find("Content-Length: 0\r\nAccess-Control-Allow-Origin: o\r\n\r\n"), std::string::npos);
  }
  EXPECT_TRUE(ext.accepts().empty());

  sendAll(c, "GET http://h:81/p?q HTTP/1.1\r\nHost: h:81\r\nProxy-Connection: keep-alive\r\n\r\n");
  carriage(1);
  const std::string carried = "GET /p?q HTTP/1.1\r\nHost: h:81\r\nConnection: keep-alive\r\n\r\n";
  EXPECT_EQ(readHandle(reader, carried.size()), carried);
  ASSERT_TRUE(
      writeHandle(writer, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"));
  const std::string back = "HTTP/1.1 200 OK\r\nProxy-Connection: keep-alive\r\nContent-Length: 2\r\n\r\nok";
  EXPECT_EQ(recvBytes(c, back.size()), back);
}

TEST_F(ExtTcpHttpTest, MalformedHeadsEndTheConnection) {
  listen(kPGExtTcpModeHttp);
  sendAll(c, "GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
  carriage(1);
  readHandle(reader, 28);
  // A response head with two lengths cannot be followed safely.
  std::string bad = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx";
  unsigned int len = unsigned(bad.size());
  EXPECT_EQ(ext.OnWrite(writer, 0, bad.data(), &len, 0), 0);
  EXPECT_TRUE(ext.waitFor([&] { return ext.disconnects().size() == 1; }));
  EXPECT_EQ(recvQuiet(c, 150), "");

  // A request head that never ends within the buffer is dropped too.
  const int c2 = connectTo(port);
  sendAll(c2, "GET /a HTTP/1.1\r\n" + std::string(40000, 'h'));
  EXPECT_TRUE(ext.waitFor([&] { return ext.disconnects().size() == 2; }));
  close(c2);
}

TEST_F(ExtTcpHttpTest, ResponseCacheStoresAnswersAndDeletes) {
  pgtest::TempDir dir;
  PGExtTcpConfig cfg;
  cfg.sCachePrefix = "pgcache";
  cfg.sCacheFolder = dir.path();
  listen(kPGExtTcpModeHttp, cfg);

  sendAll(c,
          "POST /pgcache/n1.cache HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nOrigin: "
          "o\r\n\r\nhello");
  std::string stored = recvAnswer(c);
  EXPECT_NE(stored.find("Content-Length: 0\r\nAccess-Control-Allow-Origin: o\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(ext.accepts().empty());

  sendAll(c, "GET /pgcache/n1.cache HTTP/1.1\r\n\r\n");
  std::string got = recvAnswer(c);
  EXPECT_NE(got.find("Content-Type: text/plain\r\nContent-Length: 5\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 5), "hello");
  EXPECT_TRUE(std::filesystem::exists(dir.file("n1.cache")));

  sendAll(c, "GET /PGCACHE/n1.cache?act=pop HTTP/1.1\r\n\r\n");
  got = recvAnswer(c);
  EXPECT_EQ(got.substr(got.size() - 5), "hello");
  // The file goes once its last byte was sent, which the reader may see first.
  EXPECT_TRUE(ext.waitFor([&] { return !std::filesystem::exists(dir.file("n1.cache")); }));

  // A name that is not one plain file name closes the connection.
  sendAll(c, "GET /pgcache/..%2Fescape?act=delete HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(ext.waitFor([&] { return ext.disconnects().size() == 1; }));
}

TEST_F(ExtTcpHttpTest, ASlowPostIsAnsweredFromTheCache) {
  pgtest::TempDir dir;
  EXPECT_EQ(carriedPost(dir, "/api/x", "abc"),
            "POST /api/x HTTP/1.1\r\nHost: d\r\nContent-Type: a/b\r\nContent-Length: 3\r\n\r\nabc");
  for (int i = 0; i < 5; ++i) ext.StepSecond();
  const std::string reply = recvAnswer(c);
  const std::string lead = "PG_CACHE:{\"POST_URI\":\"/api/x\",\"CACHE_URI\":\"pgcache/";
  const size_t at = reply.find(lead);
  ASSERT_NE(at, std::string::npos) << reply;
  const std::string cacheName = reply.substr(at + lead.size(), 22);
  EXPECT_EQ(cacheName.substr(16), ".cache");
  sendAll(c, "GET /pgcache/" + cacheName + "?act=pop HTTP/1.1\r\n\r\n");
  const std::string got = recvAnswer(c);
  EXPECT_NE(got.find("Content-Type: a/b\r\nContent-Length: 3\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 3), "abc");
}

// The file class tells the reading handle after every send result that
// its data was handed on (status value 0): a POST that keeps being carried
// is not answered from the cache (ASlowPostIsAnsweredFromTheCache shows the
// wait running out without them). A handle whose socket is gone answers 0.
TEST_F(ExtTcpHttpTest, HandOnNoticesRestartASlowPostsWait) {
  pgtest::TempDir dir;
  EXPECT_EQ(carriedPost(dir, "/api/y", "xyz"),
            "POST /api/y HTTP/1.1\r\nHost: d\r\nContent-Type: a/b\r\nContent-Length: 3\r\n\r\nxyz");
  unsigned int len = 0;
  for (int i = 0; i < 10; ++i) {
    ext.StepSecond();
    ASSERT_EQ(ext.OnStatus(reader, 0, nullptr, &len, 0), 1) << "pass " << i;
  }
  EXPECT_EQ(ext.OnStatus(reader, 1, nullptr, &len, 0), 0);
  char none[16];
  EXPECT_LT(recv(c, none, sizeof(none), MSG_DONTWAIT), 0) << "answered from the cache while carried";
  ext.SockClose(name, 0);
  EXPECT_EQ(ext.OnStatus(reader, 0, nullptr, &len, 0), 0);
  EXPECT_EQ(ext.OnStatus(writer, 0, nullptr, &len, 0), 0);
}

TEST_F(ExtTcpHttpTest, TheOwnerCanRedirectAGet) {
  listen(kPGExtTcpModeHttp);
  const std::string req = "GET /p?q=1 HTTP/1.1\r\nHost: a\r\nOrigin: o\r\n\r\n";
  sendAll(c, req);
  carriage(1);
  EXPECT_EQ(readHandle(reader, req.size()), req);
  ext.Redirect(name, "b:8080");
  const std::string reply = recvAnswer(c);
  EXPECT_EQ(reply.rfind("HTTP/1.0 301 Moved Permanently\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("Location: http://b:8080/p?q=1\r\n"), std::string::npos);
  EXPECT_NE(reply.find("Access-Control-Allow-Origin: o\r\n"), std::string::npos);
  // The connection goes on with the next request.
  const std::string next = "GET /n HTTP/1.1\r\nHost: a\r\n\r\n";
  sendAll(c, next);
  EXPECT_EQ(readHandle(reader, next.size()), next);
}

// The host the owner names stays inside the Location line: CR, LF and the
// other control characters it carries are dropped, so no line of its own
// reaches the client. And bytes that wait for the reader (the response
// phase) are not counted as waiting for the worker.
TEST_F(ExtTcpHttpTest, ARedirectsHostCannotAddLinesToTheAnswer) {
  listen(kPGExtTcpModeHttp);
  const std::string req = "GET /p HTTP/1.1\r\nHost: a\r\n\r\n";
  sendAll(c, req);
  carriage(1);
  EXPECT_EQ(readHandle(reader, req.size()), req);
  EXPECT_EQ(ext.SocksUnread(), 0u);
  ext.Redirect(name, std::string("b\r\nSet-Cookie: s=1\n\0:80", 24));
  const std::string reply = recvAnswer(c);
  EXPECT_NE(reply.find("\r\nLocation: http://bSet-Cookie: s=1:80/p\r\nContent-Type: \r\n"), std::string::npos)
      << reply;
  EXPECT_EQ(reply.find("\r\nSet-Cookie"), std::string::npos) << reply;
}

}  // namespace
