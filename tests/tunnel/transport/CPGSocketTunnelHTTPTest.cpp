// The HTTP relay tunnel against a loopback listener playing the relay (or
// the proxy): the exact GET and POST heads, the cookies echoed, records
// down on GET and up on POST, data on POST dropped, both connections
// needed, a proxy step on each connection and the push cadence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPGSocketTunnelHTTP.h"
#include "TunnelTestKit.h"

namespace CPGSocketTunnelHTTPTestFile {  // own names in a unity batch

using namespace tunneltest;

namespace {

const PGAddr kServer = loop4(7781, 5);
const PGAddr kSelf = loop4(5000, 9);
const PGAddr kPeer = loop4(6000, 7);

// Drives one tunnel from both sides: get and post are the tunnel's own descriptors, farGet and
// farPost the accepted ends a test reads and writes as the relay or proxy. Everything runs on one
// thread, so each expected answer depends on the Receive call made just before it.
class CPGSocketTunnelHTTPTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tunnel.Initialize(), 1); }

  // Opens, connects both connections and tells the far ends apart by the
  // first bytes the tunnel sends (always on GET first).
  void open() {
    // Lets a test call open() again, once per table row, with a fresh pair of connections each
    // time.
    tunnel.Close();
    ASSERT_EQ(tunnel.Open(relay.addr(), 0, kServer, "svr"), 1);
    int fds[2];
    // Goes in as the room in fds and comes back as the number filled in.
    uint32_t count = 2;
    ASSERT_EQ(tunnel.GetFdList(fds, &count), 1);
    ASSERT_EQ(count, 2u);
    get = fds[0];
    post = fds[1];
    Listener &l = proxied ? proxy : relay;
    // The accept order does not say which connection is GET, so a and b stay unassigned until the
    // first request shows up on one of them.
    const int a = l.accept(), b = l.accept();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(waitFd(get, POLLOUT));
    ASSERT_TRUE(waitFd(post, POLLOUT));
    // The second argument picks the connection, 0 for GET and 1 for POST. Only the call that
    // completes the pair returns 1.
    EXPECT_EQ(tunnel.Connected(post, 1, 0), 0) << "POST alone is not connected";
    ASSERT_EQ(tunnel.Connected(get, 0, 0), 1);
    PGAddr out{};
    // No address is known yet, hence 0. The request for it has to wait for the handshake and later
    // appears right behind the POST head.
    EXPECT_EQ(tunnel.GetSelfAddr(0, &out), 0);
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    ASSERT_EQ(poll(p, 2, kWaitMs), 1) << "the first request goes on one connection only";
    farGet = (p[0].revents & POLLIN) ? a : b;
    farPost = farGet == a ? b : a;
  }
  uint32_t receive(int fd, uint32_t priv, bool wait = true) {
    // Pass wait = false when the record is already in the tunnel's buffer, as the socket may then
    // have nothing left to become readable.
    if (wait) waitFd(fd, POLLIN);
    buf = PGSocketBuf{nullptr, 0, 0, 0};
    src = PGAddr{};
    return tunnel.Receive(&buf, &src, fd, priv);
  }
  // The cookie is 0/0 because the relay has not handed one out yet. Host names the relay even when
  // the connection runs through the proxy.
  std::string getHead() const {
    return "GET / HTTP/1.1\r\nHost:" + relay.text() +
           "\r\nAccept:*/*\r\nUser-Agent:pgTunnel client 1.0\r\nContent-Type:*/*\r\nContent-Length:0\r\n"
           "pgRelay-Cookie:0/0\r\n\r\n";
  }
  // Records follow this head as the body of one long request, so the length is a fixed huge number
  // and not the size of anything sent.
  std::string postHead(const std::string &cookies) const {
    return "POST / HTTP/1.1\r\nHost:" + relay.text() +
           "\r\nAccept:*/*\r\nUser-Agent:pgTunnel client 1.0\r\nContent-Type:*/*\r\n"
           "Content-Length:1000000000000\r\npgRelay-Cookie:" +
           cookies + "\r\n\r\n";
  }
  // Leaves free room before the data for the record head. The result counts head and data, so 900
  // bytes give 900 + 24 = 924.
  int send(const std::string &data, const PGAddr &dst) {
    storage.assign(kPGSocketBufHeadroom + data.size(), 0);
    std::memcpy(storage.data() + kPGSocketBufHeadroom, data.data(), data.size());
    PGSocketBuf b{storage.data(), kPGSocketBufHeadroom, uint32_t(storage.size()), uint32_t(data.size())};
    int fd = -1;
    uint32_t priv = 0;
    return tunnel.Send(&b, dst, &fd, &priv);
  }
  // Handshake without a proxy up to ready, with the address assigned.
  void ready() {
    open();
    ASSERT_EQ(readHead(farGet), getHead());
    writeAll(farGet, "HTTP/1.1 200 OK\r\npgRelay-Cookie:1/2\r\n\r\n");
    // Taking the reply delivers nothing to the caller, but this same call makes the tunnel send
    // the POST head and the waiting address request, which the next two lines read.
    ASSERT_EQ(receive(get, 0), kPGTunnelNothing);
    ASSERT_EQ(readHead(farPost), postHead("1/2"));
    ASSERT_EQ(readRecord(farPost).head.cmd, kPGTunnelAddr4Request);
    writeAll(farGet, record(kPGTunnelAddr4Answer, 0, kSelf));
    ASSERT_EQ(receive(get, 0), kPGTunnelSelf4);
  }

  // Declared before the tunnel, which keeps a pointer to it: a proxy set here after construction
  // still takes effect at the next open(), and net is destroyed last.
  CPGSysNet net = noCards();
  CPGSocketTunnelHTTP tunnel{&net};
  Listener relay, proxy;
  bool proxied = false;
  int get = -1, post = -1, farGet = -1, farPost = -1;
  PGSocketBuf buf{};
  PGAddr src{};
  std::vector<uint8_t> storage;
};

}  // namespace

TEST_F(CPGSocketTunnelHTTPTest, HandshakeEchoesTheCookiesAndCarriesRecordsBothWays) {
  open();
  EXPECT_EQ(readHead(farGet), getHead());
  // The status is not examined; blanks before the numbers are skipped; the
  // bytes behind the head start the record stream.
  writeAll(farGet, "HTTP/1.1 404 Not Found\r\npgRelay-Cookie: 12/ 4000000000\r\n\r\n" +
                       record(kPGTunnelAddr4Answer, 0, kSelf));
  // The head itself yields nothing, while the added marker says that a whole record is already
  // buffered behind it.
  ASSERT_EQ(receive(get, 0), kPGTunnelNothing + kPGTunnelMore);
  EXPECT_EQ(tunnel.Cookie1(), 12u);
  // Above 2147483647, so a signed 32-bit parse would fail here. The echo in the POST head drops
  // the blanks: 12/4000000000.
  EXPECT_EQ(tunnel.Cookie2(), 4000000000u);
  EXPECT_EQ(readHead(farPost), postHead("12/4000000000"));
  EXPECT_EQ(readRecord(farPost).head.cmd, kPGTunnelAddr4Request) << "requests go up on POST";
  ASSERT_EQ(receive(get, 0, false), kPGTunnelSelf4);

  const std::string down = pattern(700, 1), up = pattern(900, 2);
  writeAll(farGet, record(kPGTunnelData4In, 0, kPeer, down));
  ASSERT_EQ(receive(get, 0), kPGTunnelData4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.pData), buf.uLength), down);
  EXPECT_EQ(src, kPeer);
  ASSERT_EQ(send(up, kPeer), 924);
  const ReadRecord r = readRecord(farPost);
  EXPECT_EQ(r.head.cmd, kPGTunnelData4Out);
  EXPECT_EQ(r.data, up);

  // What the relay sends on POST is dropped, never delivered.
  writeAll(farPost, record(kPGTunnelData4In, 0, kPeer, down));
  EXPECT_EQ(receive(post, 1), kPGTunnelNothing);
  // Carries a different payload from the one dropped on POST, so a leaked POST record would show
  // up as the wrong data.
  writeAll(farGet, record(kPGTunnelData4In, 0, kPeer, up));
  ASSERT_EQ(receive(get, 0), kPGTunnelData4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.pData), buf.uLength), up);
  shutdown(farPost, SHUT_WR);
  EXPECT_EQ(receive(post, 1), kPGTunnelFail) << "POST closing ends the tunnel";
}

TEST_F(CPGSocketTunnelHTTPTest, GetReplies) {
  struct Row {
    const char *name;
    std::string reply;
    bool close;
    uint32_t result;
  } rows[] = {
      {"cookie line", "HTTP/1.1 200 OK\r\npgRelay-Cookie:3/4\r\n\r\n", false, kPGTunnelNothing},
      {"no cookie line", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", false, kPGTunnelFail},
      {"cookie without a slash", "HTTP/1.1 200 OK\r\npgRelay-Cookie:34\r\n\r\n", false, kPGTunnelFail},
      {"head not finished", "HTTP/1.1 200 OK\r\npgRelay-Cookie:3/4\r\n", false, kPGTunnelNothing},
      {"closed before the head ended", "HTTP/1.1 200 OK\r\n", true, kPGTunnelFail},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    open();
    readHead(farGet);
    writeAll(farGet, row.reply);
    // The first call takes the unfinished head and keeps waiting; only the end of the stream after
    // it turns the result into a failure.
    if (row.close) {
      ASSERT_EQ(receive(get, 0), kPGTunnelNothing);
      shutdown(farGet, SHUT_WR);
    }
    EXPECT_EQ(receive(get, 0), row.result);
  }
}

TEST_F(CPGSocketTunnelHTTPTest, ProxyStepOnEachConnection) {
  // Must be set before open(), which picks the listener to accept on from it.
  proxied = true;
  net.SetProxy(0, 1, proxy.text().c_str(), "pg", "secret");
  open();
  PGTunnelConnect req;
  ASSERT_EQ(pgTunnelConnectDecode(readHead(farGet), req, nullptr), PGHttpHead::Accepted);
  // CONNECT names the relay's address, not kServer, which is only passed on to the relay.
  EXPECT_EQ(req, (PGTunnelConnect{relay.text(), "pg", "secret"}));
  writeAll(farGet, "HTTP/1.0 200 Connection established\r\n\r\n");
  // The proxy's 200 is used up here and the GET head follows on the same connection.
  ASSERT_EQ(receive(get, 0), kPGTunnelNothing);
  EXPECT_EQ(readHead(farGet), getHead());
  // The POST connection's CONNECT follows the GET reply.
  writeAll(farGet, "HTTP/1.1 200 OK\r\npgRelay-Cookie:5/6\r\n\r\n");
  ASSERT_EQ(receive(get, 0), kPGTunnelNothing);
  ASSERT_EQ(pgTunnelConnectDecode(readHead(farPost), req, nullptr), PGHttpHead::Accepted);
  EXPECT_EQ(req, (PGTunnelConnect{relay.text(), "pg", "secret"}));
  writeAll(farPost, "HTTP/1.0 200 Connection established\r\n\r\n");
  ASSERT_EQ(receive(post, 1), kPGTunnelNothing);
  EXPECT_EQ(readHead(farPost), postHead("5/6"));
  // Ready needs both proxy steps, the GET reply and the POST head, but not yet an address from the
  // relay.
  EXPECT_NE(tunnel.Flags() & CPGSocketTunnelHTTP::kReady, 0u);

  // A refusal on the POST connection ends the tunnel.
  open();
  readHead(farGet);
  writeAll(farGet, "HTTP/1.0 200 Connection established\r\n\r\n");
  ASSERT_EQ(receive(get, 0), kPGTunnelNothing);
  readHead(farGet);
  writeAll(farGet, "HTTP/1.1 200 OK\r\npgRelay-Cookie:5/6\r\n\r\n");
  ASSERT_EQ(receive(get, 0), kPGTunnelNothing);
  readHead(farPost);
  writeAll(farPost, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
  EXPECT_EQ(receive(post, 1), kPGTunnelFail);
}

TEST_F(CPGSocketTunnelHTTPTest, PushCadenceAndSlotEdges) {
  ready();
  tunnel.SetPush(1);
  tunnel.TimerProc(1);
  writeAll(farGet, record(kPGTunnelPushNotify, 0, PGAddr{}));
  ASSERT_EQ(receive(get, 0), kPGTunnelPush);
  // The notification came after second 1, so the next request is due at 1 + 300 = 301 and these
  // ticks must stay silent.
  for (uint32_t s = 2; s <= 300; ++s) tunnel.TimerProc(s);
  // Marks a place in the stream: a request sent too early would be read before this datagram and
  // change the order in cmds.
  ASSERT_EQ(send("mark", kPeer), 28);
  tunnel.TimerProc(301);
  std::vector<int> cmds;
  for (int i = 0; i < 3; ++i) cmds.push_back(readRecord(farPost).head.cmd);
  EXPECT_EQ(cmds, (std::vector<int>{kPGTunnelPushRequest, kPGTunnelData4Out, kPGTunnelPushRequest}));

  int fds[2];
  // Room for one descriptor is too little for the two connections, so the list is refused as a
  // whole.
  uint32_t count = 1;
  EXPECT_EQ(tunnel.GetFdList(fds, &count), 0);
  EXPECT_EQ(tunnel.SendFlush(get, 0), 0);
  EXPECT_EQ(tunnel.SendFlush(post, 0), 0);
  EXPECT_EQ(tunnel.SendFlush(post, 1), 0) << "nothing pending";
}

}  // namespace CPGSocketTunnelHTTPTestFile
