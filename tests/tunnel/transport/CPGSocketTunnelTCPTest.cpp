// The TCP relay tunnel against a loopback listener playing the relay (or
// the proxy): the record stream in segments, the length limit, the marker
// of a further buffered record, address answers, framing of sent
// datagrams with a full socket, the proxy step and the push cadence.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CPGSocketTunnelTCP.h"
#include "TunnelTestKit.h"
#include "pgUtil.h"

namespace CPGSocketTunnelTCPTestFile {  // own names in a unity batch

using namespace tunneltest;

namespace {

// kServer is what the address request must name, kSelf the address the test answers with, and
// kPeer the far side of the datagrams. None of them is the listener's own address.
const PGAddr kServer = loop4(7781, 5);
const PGAddr kSelf = loop4(5000, 9);
const PGAddr kPeer = loop4(6000, 7);
// Stands in a step's bytes for the end of the stream; runSteps compares against it and shuts down
// the sending side instead of writing.
constexpr const char *kClose = "<close>";

// One segment from the relay (or kClose), then the results of the Receive
// calls that follow it; delivered data is checked against data in order.
struct Step {
  std::string bytes;
  // One entry per Receive call, so a segment holding two records needs two entries, the first with
  // the marker for more.
  std::vector<uint32_t> results;
};
struct StreamCase {
  const char *name;
  std::vector<Step> steps;
  std::vector<std::string> data;
};

// Plays the relay or proxy by hand on far while the tunnel runs in the same thread. A test
// normally calls open(), then assign(), since datagrams are refused until the relay-side address
// is known.
class CPGSocketTunnelTCPTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tunnel.Initialize(), 1); }

  // Opens toward the listener (the relay, or the proxy when one is set) and
  // completes the connect; far is the listener's end.
  void open() {
    tunnel.Close();
    ASSERT_EQ(tunnel.Open(relay.addr(), 0, kServer, "svr"), 1);
    // The kernel finishes a loopback connect on its own, so accepting works before the tunnel has
    // been told that it is connected.
    far = listener().accept();
    ASSERT_GE(far, 0);
    ASSERT_TRUE(waitFd(tunnel.Fd(), POLLOUT));
    ASSERT_EQ(tunnel.Connected(tunnel.Fd(), 0, 0), 1);
  }
  // Looked up at every open(), so useProxy() has to come first to have an effect.
  Listener &listener() { return proxied ? proxy : relay; }
  // Asks for the relay-side IPv4 address and answers it.
  void assign(uint8_t flag = 0) {
    PGAddr out{};
    // The first call finds no address, returns 0 and sends the request; after the answer has been
    // received the same call returns 1 and fills in out.
    ASSERT_EQ(tunnel.GetSelfAddr(0, &out), 0);
    const ReadRecord req = readRecord(far);
    ASSERT_TRUE(req.ok);
    EXPECT_EQ(req.head.cmd, kPGTunnelAddr4Request);
    PGTunnelAddrRequest r;
    ASSERT_TRUE(pgTunnelAddrRequestDecode(req.data.data(), req.data.size(), r));
    EXPECT_EQ(r.server, kServer);
    EXPECT_EQ(r.name, "svr");
    // The flag carries the relay's mode bits. With 2, bit 1 is set and the tunnel goes on to ask
    // for an IPv6 address; with 0 it does not.
    writeAll(far, record(kPGTunnelAddr4Answer, flag, kSelf));
    ASSERT_EQ(receive(), kPGTunnelSelf4);
    ASSERT_EQ(tunnel.GetSelfAddr(0, &out), 1);
    EXPECT_EQ(out, kSelf);
  }
  // Receive after new bytes are readable (wait = false: from the buffer).
  uint32_t receive(bool wait = true) {
    if (wait) waitFd(tunnel.Fd(), POLLIN);
    // Starts without storage: the tunnel points pData at the received bytes itself.
    buf = PGSocketBuf{nullptr, 0, 0, 0};
    src = PGAddr{};
    return tunnel.Receive(&buf, &src, tunnel.Fd(), 0);
  }
  void runSteps(const StreamCase &c) {
    SCOPED_TRACE(c.name);
    // Counts across all steps of the case, so the data list is in order of delivery whichever
    // segment completed a record.
    size_t delivered = 0;
    for (const Step &s : c.steps) {
      if (s.bytes == kClose) {
        shutdown(far, SHUT_WR);
      } else {
        writeAll(far, s.bytes);
      }
      bool wait = true;
      for (uint32_t expected : s.results) {
        const uint32_t r = receive(wait);
        ASSERT_EQ(r, expected);
        // With the marker set the next record is already buffered, and waiting on the socket could
        // wait for bytes that never come.
        wait = !(r & kPGTunnelMore);
        // The marker lies above the low 16 bits, so masking leaves the bare result code.
        const uint32_t code = r & 0xffffu;
        if (code != kPGTunnelData4 && code != kPGTunnelData6) continue;
        // Stops before an unexpected extra record would index past the end of the list.
        ASSERT_LT(delivered, c.data.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.pData) + buf.uOffset, buf.uLength),
                  c.data[delivered++]);
        EXPECT_EQ(src, kPeer);
      }
    }
    // Catches the opposite case, a record that was expected but never delivered.
    EXPECT_EQ(delivered, c.data.size());
  }
  // Sends one datagram with headroom (or without) and returns the result.
  int send(const std::string &data, const PGAddr &dst, uint32_t offset = kPGSocketBufHeadroom,
           int *fdOut = nullptr) {
    storage.assign(offset + data.size(), 0);
    std::memcpy(storage.data() + offset, data.data(), data.size());
    PGSocketBuf b{storage.data(), offset, uint32_t(storage.size()), uint32_t(data.size())};
    // Stays -1 unless Send names a descriptor, which it does when part of a record is left over
    // for SendFlush.
    int fd = -1;
    uint32_t priv = 9;
    const int r = tunnel.Send(&b, dst, &fd, &priv);
    if (fdOut) *fdOut = fd;
    return r;
  }
  void useProxy(const char *user, const char *password) {
    proxied = true;
    net.SetProxy(0, 1, proxy.text().c_str(), user, password);
  }

  CPGSysNet net = noCards();
  // Holds a pointer to net, so net must stay declared above it.
  CPGSocketTunnelTCP tunnel{&net};
  Listener relay, proxy;
  bool proxied = false;
  int far = -1;
  PGSocketBuf buf{};
  PGAddr src{};
  std::vector<uint8_t> storage;
};

}  // namespace

TEST_F(CPGSocketTunnelTCPTest, RecordStreamInSegments) {
  const std::string a = pattern(100, 1), b = pattern(60, 2), big = pattern(4096, 3);
  const std::string ra = record(kPGTunnelData4In, 0, kPeer, a), rb = record(kPGTunnelData4In, 0, kPeer, b);
  const uint32_t more = kPGTunnelMore;
  // A record is 24 bytes of head plus its data. Record a is thus 124 bytes, and the split at 10
  // and 50 cuts once inside the head and once inside the data. Deciding on the marker means
  // looking at the following head, which is why a bad head behind a good record fails the call and
  // the good record is not delivered.
  const StreamCase cases[] = {
      {"split across three segments",
       {{ra.substr(0, 10), {kPGTunnelNothing}},
        {ra.substr(10, 40), {kPGTunnelNothing}},
        {ra.substr(50), {kPGTunnelData4}}},
       {a}},
      {"two records in one segment", {{ra + rb, {kPGTunnelData4 + more, kPGTunnelData4}}}, {a, b}},
      {"length 4096 is taken", {{record(kPGTunnelData4In, 0, kPeer, big), {kPGTunnelData4}}}, {big}},
      {"length 4097 breaks the stream", {{rawHead(4097, kPGTunnelData4In), {kPGTunnelFail}}}, {}},
      {"a bad head behind a record fails the call", {{ra + rawHead(5000, 1), {kPGTunnelFail}}}, {}},
      {"records for the relay and unknown commands are skipped",
       {{record(kPGTunnelData4Out, 0, kPeer, b) + record(12, 0, kPeer) + ra,
         {kPGTunnelNothing + more, kPGTunnelNothing + more, kPGTunnelData4}}},
       {a}},
      {"an empty address answer announces nothing", {{record(kPGTunnelAddr4Answer, 0, PGAddr{}), {1}}}, {}},
      {"the relay closing ends the tunnel", {{ra, {kPGTunnelData4}}, {kClose, {kPGTunnelFail}}}, {a}},
  };
  for (const StreamCase &c : cases) {
    // Failing cases end the tunnel, so every case gets its own connection.
    open();
    runSteps(c);
  }
}

TEST_F(CPGSocketTunnelTCPTest, CompactsWhenAPartialRecordWouldNotFit) {
  open();
  // Seven records of 4096 bytes fill most of the 32768-byte buffer, so the
  // eighth arrives in two parts and must be moved to the front.
  std::string stream;
  std::vector<std::string> sent;
  // Each record takes 4096 + 24 = 4120 bytes. Seven take 28840 and leave 3928, too little for the
  // eighth; all eight are 32960.
  for (uint8_t i = 0; i < 8; ++i) {
    sent.push_back(pattern(4096, i));
    stream += record(kPGTunnelData4In, 0, kPeer, sent.back());
  }
  // Written in full before the first Receive, so the kernel's socket buffers have to hold it all.
  writeAll(far, stream);
  std::vector<std::string> got;
  bool wait = true;
  while (got.size() < sent.size()) {
    const uint32_t r = receive(wait);
    // A result without data is fine here, as the eighth record may still be incomplete.
    ASSERT_NE(r, kPGTunnelFail);
    wait = !(r & kPGTunnelMore);
    if ((r & 0xffffu) == kPGTunnelData4) got.emplace_back(reinterpret_cast<char *>(buf.pData), buf.uLength);
  }
  EXPECT_EQ(got, sent);
}

TEST_F(CPGSocketTunnelTCPTest, AddressAnswersAndTheIPv6Request) {
  PGAddr self6{};
  self6.ucAddr[15] = 1;
  self6.usPort = 5001;
  open();
  assign(2);
  // Mode bit 1: the IPv6 request goes out at once.
  const ReadRecord req6 = readRecord(far);
  ASSERT_TRUE(req6.ok);
  EXPECT_EQ(req6.head.cmd, kPGTunnelAddr6Request);
  writeAll(far, record(kPGTunnelAddr6Answer, 2, self6));
  ASSERT_EQ(receive(), kPGTunnelSelf6);
  EXPECT_EQ(src, self6);
  PGAddr out{};
  EXPECT_EQ(tunnel.GetSelfAddr(1, &out), 1);
  EXPECT_EQ(out, self6);

  // Mode 0: no IPv6 request, now or when asked.
  open();
  assign(0);
  EXPECT_EQ(tunnel.GetSelfAddr(1, &out), 0);
  // An IPv6 request sent by mistake would be read ahead of this datagram. The result is 24 + 1 =
  // 25.
  ASSERT_EQ(send("x", kPeer), 25);
  EXPECT_EQ(readRecord(far).head.cmd, kPGTunnelData4Out) << "nothing was sent before the datagram";
}

TEST_F(CPGSocketTunnelTCPTest, SendFramesDatagrams) {
  PGAddr peer6{};
  peer6.ucAddr[15] = 1;
  peer6.usPort = 80;
  // The IPv4 address sits in the last four of the 16 bytes. Changing the first two of them moves
  // the peer out of the loopback range that kSelf belongs to.
  PGAddr publicPeer = loop4(80);
  publicPeer.ucAddr[12] = 198;
  publicPeer.ucAddr[13] = 18;
  open();
  EXPECT_EQ(send("early", kPeer), 0) << "nothing flows before the relay-side address";
  assign();
  struct Row {
    const char *name;
    std::string data;
    PGAddr dst;
    // Free bytes before the data. With 3 the 24-byte head does not fit in front, yet the record
    // must come out the same.
    uint32_t offset;
    // Head plus data for a datagram that was framed, 0 for one that was refused.
    int result;
  } rows[] = {
      {"head written into the headroom", pattern(300, 4), kPeer, kPGSocketBufHeadroom, 324},
      {"head built beside a datagram without room", pattern(300, 5), kPeer, 3, 324},
      {"largest datagram", pattern(4096, 6), kPeer, kPGSocketBufHeadroom, 4120},
      {"too long to frame", pattern(4097, 7), kPeer, kPGSocketBufHeadroom, 0},
      {"IPv6 peer without an IPv6 relay-side address", "x", peer6, kPGSocketBufHeadroom, 0},
      {"peer outside the relay-side address's scope", "x", publicPeer, kPGSocketBufHeadroom, 0},
      {"empty destination", "x", PGAddr{}, kPGSocketBufHeadroom, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(send(row.data, row.dst, row.offset), row.result);
    if (row.result == 0) continue;
    const ReadRecord r = readRecord(far);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.head.cmd, kPGTunnelData4Out);
    EXPECT_EQ(r.head.addr, row.dst);
    EXPECT_EQ(r.data, row.data);
  }
}

TEST_F(CPGSocketTunnelTCPTest, AFullSocketKeepsOnePartialRecordAndNeverMisframes) {
  open();
  assign();
  std::vector<uint32_t> accepted;
  bool sawLeft = false;
  // Nobody reads the far end, so the socket fills long before this bound, which would be about 400
  // MB.
  for (uint32_t seq = 0; seq < 100000; ++seq) {
    std::string data = pattern(4000, uint8_t(seq));
    // The pattern's seed repeats every 256 rounds, so the full number goes into the first four
    // bytes to tell the records apart.
    std::memcpy(data.data(), &seq, 4);
    int fd = -1;
    const int r = send(data, kPeer, kPGSocketBufHeadroom, &fd);
    if (fd == tunnel.Fd()) sawLeft = true;
    // Refused because a partial record is still pending. It is not noted as accepted, so it must
    // not turn up on the far end either.
    if (r == 0) break;
    ASSERT_EQ(r, 4024);
    accepted.push_back(seq);
  }
  ASSERT_TRUE(sawLeft) << "the socket never filled";
  // The far end drains; the tunnel flushes its one partial record.
  size_t next = 0;
  while (next < accepted.size()) {
    // Reading makes room in the socket, and flushing on every round lets the rest of the partial
    // record out. Without it the last read would wait for bytes the tunnel still holds.
    tunnel.SendFlush(tunnel.Fd(), 0);
    const ReadRecord r = readRecord(far);
    ASSERT_TRUE(r.ok) << "stream broken after " << next << " records";
    uint32_t seq = 0;
    std::memcpy(&seq, r.data.data(), 4);
    ASSERT_EQ(seq, accepted[next]);
    std::string expected = pattern(4000, uint8_t(seq));
    std::memcpy(expected.data(), &seq, 4);
    ASSERT_EQ(r.data, expected);
    ++next;
  }
  EXPECT_EQ(tunnel.SendFlush(tunnel.Fd(), 0), 0);
}

TEST_F(CPGSocketTunnelTCPTest, ProxyStep) {
  const std::string self = record(kPGTunnelAddr4Answer, 0, kSelf);
  // A bare 1 in these results is kPGTunnelNothing. In the first case the relay's record arrives
  // with the proxy's reply and must survive the end of the head.
  const StreamCase cases[] = {
      {"200 with record bytes behind it in the same segment",
       {{"HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n" + self,
         {kPGTunnelNothing + kPGTunnelMore, kPGTunnelSelf4}}},
       {}},
      {"200 in two segments", {{"HTTP/1.1 200 OK\r\n", {1}}, {"\r\n", {1}}}, {}},
      {"407 refuses", {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", {kPGTunnelFail}}}, {}},
      {"truncated head then close", {{"HTTP/1.1 200 Conn", {1}}, {kClose, {kPGTunnelFail}}}, {}},
      {"no status line", {{"Server: x\r\n\r\n", {kPGTunnelFail}}}, {}},
  };
  useProxy("pg", "secret");
  for (const StreamCase &c : cases) {
    open();
    PGTunnelConnect req;
    std::size_t len = 0;
    ASSERT_EQ(pgTunnelConnectDecode(readHead(far), req, &len), PGHttpHead::Accepted) << c.name;
    EXPECT_EQ(req, (PGTunnelConnect{relay.text(), "pg", "secret"}));
    PGAddr out{};
    // Asks while the proxy step is still running; the answer is not looked at, since no address
    // can be known yet.
    tunnel.GetSelfAddr(0, &out);
    runSteps(c);
  }
  // Once through, the tunnel asks the relay for its address.
  open();
  readHead(far);
  writeAll(far, "HTTP/1.1 200 OK\r\n\r\n");
  ASSERT_EQ(receive(), kPGTunnelNothing);
  assign();
}

TEST_F(CPGSocketTunnelTCPTest, ProxyCredentials) {
  // 63 characters each (the most the setting holds): together 127, above 126.
  const std::string longUser(63, 'u'), longPassword(63, 'p');
  // Basic credentials are user, colon and password in Base64: pg:secret gives cGc6c2VjcmV0, and a
  // lone colon gives Og==.
  struct Row {
    const char *user, *password;
    const char *line;  // empty: no request is ever sent
  } rows[] = {
      {"pg", "secret", "Proxy-Authorization: Basic cGc6c2VjcmV0\r\n"},
      {"", "", "Proxy-Authorization: Basic Og==\r\n"},
      {longUser.c_str(), longPassword.c_str(), ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.user);
    useProxy(row.user, row.password);
    // The debug log goes to standard output, so it is captured around open(), in which the request
    // with the credentials is sent.
    testing::internal::CaptureStdout();
    pgLogDebugEnable(1);
    open();
    pgLogDebugEnable(0);
    const std::string debug = testing::internal::GetCapturedStdout();
    // An empty password is left out, because searching for an empty string always finds it at
    // position 0.
    if (*row.password) {
      EXPECT_EQ(debug.find(row.password), std::string::npos) << "password logged";
    }
    if (!*row.line) {
      EXPECT_EQ(tunnel.Flags() & CPGSocketTunnelTCP::kProxySent, 0u);
      // The connect succeeded but no request went out; a timer tick must not carry the tunnel past
      // the proxy step.
      tunnel.TimerProc(1);
      EXPECT_EQ(tunnel.Flags() & CPGSocketTunnelTCP::kReady, 0u);
      continue;
    }
    EXPECT_NE(readHead(far).find(row.line), std::string::npos);
  }
}

TEST_F(CPGSocketTunnelTCPTest, PushCadence) {
  open();
  assign();
  tunnel.SetPush(1);
  // Each second until a notification arrives, then 240 seconds after it.
  tunnel.TimerProc(1);
  tunnel.TimerProc(2);
  writeAll(far, record(kPGTunnelPushNotify, 0, PGAddr{}));
  ASSERT_EQ(receive(), kPGTunnelPush);
  // The notification came after second 2, so the next request is due at 2 + 240 = 242 and second
  // 241 must still be silent.
  for (uint32_t s = 3; s <= 241; ++s) tunnel.TimerProc(s);
  ASSERT_EQ(send("mark", kPeer), 28);
  tunnel.TimerProc(242);
  // Push off: a notification is declined.
  tunnel.SetPush(0);
  writeAll(far, record(kPGTunnelPushNotify, 0, PGAddr{}));
  ASSERT_EQ(receive(), kPGTunnelNothing);
  std::vector<std::pair<int, int>> seen;  // command, flag
  for (int i = 0; i < 5; ++i) {
    const ReadRecord r = readRecord(far);
    ASSERT_TRUE(r.ok);
    seen.emplace_back(r.head.cmd, r.head.flag);
    if (r.head.cmd == kPGTunnelPushRequest) {
      EXPECT_EQ(r.head.addr, PGAddr{});
    }
  }
  // Command 8 is the push request and 0 the datagram. In order: seconds 1 and 2, the mark, second
  // 242, and last the decline with flag 0.
  const std::vector<std::pair<int, int>> expected{{8, 1}, {8, 1}, {0, 0}, {8, 1}, {8, 0}};
  EXPECT_EQ(seen, expected);
}

TEST_F(CPGSocketTunnelTCPTest, ConnectFailureAndSlotEdges) {
  PGAddr closedPort{};
  {
    // Binds a port and frees it at the end of the block, which leaves an address where nothing
    // listens.
    Listener gone;
    closedPort = gone.addr();
  }
  // Open still returns 1, as the connect is only started here; its failure is reported through
  // Connected.
  ASSERT_EQ(tunnel.Open(closedPort, 0, kServer, "svr"), 1);
  ASSERT_TRUE(waitFd(tunnel.Fd(), POLLOUT));
  EXPECT_EQ(tunnel.Connected(tunnel.Fd(), 0, 1), -1) << "refused connect";
  int fds[1];
  uint32_t count = 0;
  EXPECT_EQ(tunnel.GetFdList(fds, &count), 0);
  count = 1;
  EXPECT_EQ(tunnel.GetFdList(fds, &count), 1);
  EXPECT_EQ(fds[0], tunnel.Fd());
  EXPECT_EQ(tunnel.SendFlush(tunnel.Fd(), 1), 0);
  tunnel.Close();
  // A closed tunnel has nothing to deliver, which is not the same as failing.
  EXPECT_EQ(tunnel.Receive(&buf, &src, -1, 0), kPGTunnelNothing) << "closed";
  EXPECT_EQ(tunnel.Open(PGAddr{}, 0, kServer, "svr"), 0);
}

TEST_F(CPGSocketTunnelTCPTest, SendsFromAnotherThreadWhileTheIoThreadReceivesAndFlushes) {
  open();
  assign();
  // The relay echoes every datagram back down.
  std::thread echo([this] {
    while (true) {
      const ReadRecord r = readRecord(far);
      if (!r.ok) return;
      writeAll(far, record(kPGTunnelData4In, 0, r.head.addr, r.data));
    }
  });
  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // Has its own storage, since the send() helper would share the fixture's buffer with the
    // receiving thread.
    std::vector<uint8_t> room(kPGSocketBufHeadroom + 1000);
    for (int i = 0; i < 300; ++i) {
      PGSocketBuf b{room.data(), kPGSocketBufHeadroom, uint32_t(room.size()), 1000};
      int fd = -1;
      uint32_t priv = 0;
      // Datagrams refused while the socket is full are not counted, so only accepted ones are
      // expected back.
      if (tunnel.Send(&b, kPeer, &fd, &priv) > 0) ++accepted;
    }
    done = true;
  });
  int received = 0;
  // done is read first: once it is true, accepted no longer changes and the comparison is final.
  while (!done.load() || received < accepted.load()) {
    // Waits for room to write as well, because a partial record left by the sender is flushed from
    // this thread.
    pollfd p{tunnel.Fd(), short(POLLIN | POLLOUT), 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    if (p.revents & POLLOUT) tunnel.SendFlush(tunnel.Fd(), 0);
    if (!(p.revents & POLLIN)) continue;
    uint32_t r;
    do {
      r = receive(false);
      ASSERT_NE(r, kPGTunnelFail);
      if ((r & 0xffffu) == kPGTunnelData4) ++received;
    } while (r & kPGTunnelMore);
  }
  sender.join();
  // Comes after the sender has finished and every echo has been counted; it wakes the echo thread
  // out of its read so that the join returns.
  shutdown(far, SHUT_RDWR);
  echo.join();
  EXPECT_EQ(received, accepted.load());
  EXPECT_GT(received, 0);
}

}  // namespace CPGSocketTunnelTCPTestFile
