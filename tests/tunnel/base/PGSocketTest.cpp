/*
 * The tests drive the UDP queue, the UDP helpers, the TCP listener and the NAT64 address
 * functions, using real sockets on loopback where traffic is needed. Addresses share one 16-byte
 * form, in which IPv4 takes the last four bytes after twelve zeros, and ports are in host order.
 * Queue and listener are used as an event loop would use them: FdSet registers the descriptor, a
 * bounded wait follows, FdIsSet confirms it and then one item is taken. Both also depend on a tick
 * passed in through SetStatus, which decides when a closed queue may reopen and when a failing
 * listener gives up.
 */
#include "PGSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

PGAddr loopback4(unsigned short port) {
  PGAddr addr{};
  addr.ucAddr[12] = 127;
  addr.ucAddr[15] = 1;
  addr.usPort = port;
  return addr;
}

PGAddr ipv6(const char *text) {
  PGAddr addr{};
  EXPECT_EQ(inet_pton(AF_INET6, text, addr.ucAddr), 1);
  return addr;
}

// Writes the four bytes at offset 12 and leaves the zeros in front, which is what tells an IPv4
// address from an IPv6 one.
PGAddr ipv4(const char *text) {
  PGAddr addr{};
  EXPECT_EQ(inet_pton(AF_INET, text, addr.ucAddr + 12), 1);
  return addr;
}

class CountingQueue : public CPGSocketQueue {
 public:
  int opened = 0;
  int closed = 0;

 protected:
  void OnOpen() override { opened++; }
  void OnClose() override { closed++; }
};

// One pass of a loop: wait for the queue and take one datagram.
int pollAndReceive(CPGSocketQueue &queue, char *buffer, unsigned size) {
  PGEpoll poll;
  pgEpollCreate(&poll);
  PGEpollSet readSet;
  pgEpollSetInit(&readSet, 0, &poll);
  queue.FdSet(&readSet, 0);
  // Stays -1 on a timeout, and Receive also returns -1 for a datagram it discards, so callers
  // cannot tell the two apart.
  int result = -1;
  if (pgEpollWait(0, &readSet, nullptr, nullptr, 5000) > 0 && queue.FdIsSet(&readSet)) {
    result = queue.Receive(buffer, size);
  }
  pgEpollClose(&poll);
  return result;
}

TEST(CPGSocketQueueTest, DeliversDatagramsPostedFromOtherThreads) {
  CPGSocketQueue queue;
  ASSERT_EQ(queue.Open("SockProcQue", 0, 8), 1);
  const PGAddr own = queue.GetAddr();
  EXPECT_EQ(own.ucAddr[12], 127);
  EXPECT_NE(own.usPort, 0);

  std::thread posters[2];
  for (unsigned t = 0; t < 2; t++) {
    posters[t] = std::thread([&queue, t] {
      for (unsigned i = 0; i < 20; i++) {
        // The threads send 0 to 19 and 100 to 119, so all 40 values differ and the set's size
        // shows when everything has arrived.
        const unsigned message = t * 100 + i;
        EXPECT_EQ(queue.Send(&message, sizeof(message), 1), static_cast<int>(sizeof(message)));
      }
    });
  }
  std::set<unsigned> received;
  // Receiving runs while the posters are still sending; they are joined only after the last
  // datagram is in.
  while (received.size() < 40) {
    unsigned message = 0;
    const int length = pollAndReceive(queue, reinterpret_cast<char *>(&message), sizeof(message));
    ASSERT_EQ(length, static_cast<int>(sizeof(message)));
    received.insert(message);
  }
  for (auto &poster : posters) poster.join();
  EXPECT_EQ(*received.rbegin(), 119u);
  char spare[4];
  EXPECT_EQ(queue.Receive(spare, sizeof(spare)), -1) << "nothing left";
  EXPECT_TRUE(queue.IsOpen()) << "an empty queue is no failure";
}

TEST(CPGSocketQueueTest, DropsDatagramsFromOtherSenders) {
  CPGSocketQueue queue;
  ASSERT_EQ(queue.Open("TcpExtQue", 0, 8), 1);
  const PGAddr own = queue.GetAddr();
  PGAddr bindAddr = loopback4(0), local{};
  // A separate socket on the same loopback address, so only its port tells it from the queue.
  const int stranger = SocketUDPStatic::OpenAddr(0, &bindAddr, &local);
  ASSERT_NE(stranger, -1);
  ASSERT_EQ(pgSocketSendTo4(stranger, "evil", 4, &own), 4);
  char buffer[16];
  // The foreign datagram is first in line. Receive takes it off and reports -1, which leaves the
  // next pass free to return "good".
  EXPECT_EQ(pollAndReceive(queue, buffer, sizeof(buffer)), -1);
  ASSERT_EQ(queue.Send("good", 4, 0), 4);
  EXPECT_EQ(pollAndReceive(queue, buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "good");
  pgSocketClose(stranger);
}

TEST(CPGSocketQueueTest, ReopensOncePerOwnerTick) {
  CountingQueue queue;
  EXPECT_EQ(queue.Open(std::string(64, 't').c_str(), 0, 8), 0);
  ASSERT_EQ(queue.Open(std::string(63, 't').c_str(), 64 * 1024, 8), 1);
  EXPECT_EQ(queue.opened, 1);
  // Close happens in tick 1. FdSet in the same tick hands back the 5 it was given and leaves the
  // queue closed; after the move to tick 2 it reopens the queue and returns the higher descriptor.
  queue.SetStatus(1);
  queue.Close();
  EXPECT_EQ(queue.closed, 1);

  PGEpoll poll;
  pgEpollCreate(&poll);
  PGEpollSet readSet;
  pgEpollSetInit(&readSet, 0, &poll);
  EXPECT_EQ(queue.FdSet(&readSet, 5), 5) << "closed in this tick: stays closed";
  EXPECT_FALSE(queue.IsOpen());
  queue.SetStatus(2);
  EXPECT_GT(queue.FdSet(&readSet, 0), 0);
  EXPECT_TRUE(queue.IsOpen());
  EXPECT_EQ(queue.opened, 2);
  pgEpollClose(&poll);
}

TEST(SocketUDPStaticTest, PortSearchSkipsABusyPort) {
  PGAddr bindAddr = loopback4(0), busy{};
  const int holder = SocketUDPStatic::OpenAddr(0, &bindAddr, &busy);
  ASSERT_NE(holder, -1);
  // Aims the search at a port that is certainly taken, since holder stays open until the end.
  bindAddr.usPort = busy.usPort;

  unsigned port = 0;
  EXPECT_EQ(SocketUDPStatic::OpenPortTry(1, &bindAddr, &port), -1) << "one try on a taken port";
  // Three tries cover the busy port and the two after it. With 40000 taken, the result must be
  // 40001 or 40002.
  const int fd = SocketUDPStatic::OpenPortTry(3, &bindAddr, &port);
  ASSERT_NE(fd, -1);
  EXPECT_GT(port, busy.usPort);
  EXPECT_LE(port, busy.usPort + 2u);
  pgSocketClose(fd);
  pgSocketClose(holder);
}

TEST(SocketUDPStaticTest, RoundTripAndBufferSize) {
  PGAddr bindAddr = loopback4(0), a{}, b{};
  const int first = SocketUDPStatic::OpenAddr(64 * 1024, &bindAddr, &a);
  const int second = SocketUDPStatic::OpenAddr(0, &bindAddr, &b);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  int got = 0;
  socklen_t length = sizeof(got);
  ASSERT_EQ(getsockopt(first, SOL_SOCKET, SO_RCVBUF, &got, &length), 0);
  // Linux reports twice the size asked for (its bookkeeping share).
  EXPECT_TRUE(got == 64 * 1024 || got == 2 * 64 * 1024) << got;

  ASSERT_EQ(pgSocketSendTo4(first, "hello", 5, &b), 5);
  char buffer[16];
  PGAddr from{};
  pollfd ready{second, POLLIN, 0};
  // Waits for arrival first, so the receive below does not depend on timing.
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  ASSERT_EQ(pgSocketRecvFrom4(second, buffer, sizeof(buffer), &from), 5);
  EXPECT_EQ(from.usPort, a.usPort) << "port in host order";
  EXPECT_EQ(from.ucAddr[12], 127);
  EXPECT_EQ(from.usFlag, 0);
  // A null buffer or a null address gives -1 instead of reaching the system call with it.
  EXPECT_EQ(pgSocketSendTo4(first, nullptr, 5, &b), -1);
  EXPECT_EQ(pgSocketSendTo4(first, "x", 1, nullptr), -1);
  pgSocketClose(first);
  pgSocketClose(second);
}

struct BufCase {
  unsigned base;
  unsigned server;
  unsigned scale;
  unsigned kb;
};

void PrintTo(const BufCase &c, std::ostream *os) {
  *os << c.base << "KB x" << c.scale << (c.server ? " server" : "");
}

class CPGSocketUDPBufTest : public ::testing::TestWithParam<BufCase> {};

TEST_P(CPGSocketUDPBufTest, SizesTheBuffers) {
  const auto &c = GetParam();
  EXPECT_EQ(CPGSocketUDP::CalcBufSize(c.base, c.server, c.scale), c.kb);
}

// Base 256 stays at 256 while 257 becomes 512: sizes go up in steps of 256. The same base of 100
// gives 512 for a client at scale 300 but only 256 for a server at 1023, so the scale weighs less
// for a server.
INSTANTIATE_TEST_SUITE_P(Sizes, CPGSocketUDPBufTest,
                         ::testing::Values(BufCase{100, 0, 300, 512}, BufCase{100, 1, 10000, 2304},
                                           BufCase{256, 0, 10, 256}, BufCase{257, 0, 127, 512},
                                           BufCase{512, 0, 100000, 2048}, BufCase{1024, 1, 1000000, 32768},
                                           BufCase{100, 1, 1023, 256}));

TEST(CPGSocketUDPTest, RefusesBadParameters) {
  CPGSocketUDP udp;
  PGAddr bindAddr = loopback4(0);
  EXPECT_EQ(udp.SetParam(nullptr, 0, &bindAddr, 0, 0, 0, 8), 0);
  EXPECT_EQ(udp.SetParam(std::string(64, 'u').c_str(), 0, &bindAddr, 0, 0, 0, 8), 0);
  // Differs from the accepted call below only in the second argument, so the 2 alone causes the
  // refusal.
  EXPECT_EQ(udp.SetParam("SockUDP4", 2, &bindAddr, 0, 0, 0, 8), 0);
  EXPECT_EQ(udp.SetParam("SockUDP4", 0, &bindAddr, 0, 0, 0, 8), 1);
  // Preset to a value that is not -1, so the check below proves that GetFd wrote to it. A count of
  // 0 is refused, while a count of 1 succeeds even before anything is opened.
  int fd = 5;
  EXPECT_EQ(udp.GetFd(&fd, 0), 0);
  EXPECT_EQ(udp.GetFd(&fd, 1), 1);
  EXPECT_EQ(fd, -1) << "not opened";
  EXPECT_EQ(udp.Send("x", 1, &bindAddr, 0), -1);
}

TEST(CPGSocketListenTest, AcceptsLocalClientsAndClosesAfterRepeatedFailures) {
  // Find a free port: bind, read it back, release it (the listener reuses it).
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  // The zero port makes bind pick a free one, and getsockname stores it in sa, which later serves
  // as the client's target too.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  socklen_t length = sizeof(sa);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &length), 0);
  close(probe);

  CPGSocketListen listener;
  PGAddr addr = loopback4(ntohs(sa.sin_port));
  EXPECT_EQ(listener.Open(std::string(64, 'l').c_str(), &addr, 2), 0);
  ASSERT_EQ(listener.Open("TcpListen", &addr, 2), 1);
  EXPECT_EQ(listener.Check(), 1);

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  // The system completes the handshake from the listen backlog, so connect returns before Accept
  // is called.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  PGEpoll poll;
  pgEpollCreate(&poll);
  PGEpollSet readSet;
  pgEpollSetInit(&readSet, 0, &poll);
  listener.FdSet(&readSet, 0);
  ASSERT_EQ(pgEpollWait(0, &readSet, nullptr, nullptr, 5000), 1);
  ASSERT_TRUE(listener.FdIsSet(&readSet));
  PGAddr peer{};
  const int accepted = listener.Accept(&peer);
  ASSERT_NE(accepted, -1);
  EXPECT_EQ(peer.ucAddr[12], 127);
  EXPECT_NE(peer.usPort, 0);
  close(accepted);
  close(client);

  // Nothing to accept: failures count, but close only once the tick moved.
  EXPECT_EQ(listener.Accept(&peer), -1);
  // This second failure reaches the limit of 2 given to Open, yet the listener stays open because
  // the tick is still 0. After SetStatus(1) the next failure closes it.
  EXPECT_EQ(listener.Accept(&peer), -1);
  EXPECT_TRUE(listener.IsOpen());
  listener.SetStatus(1);
  EXPECT_EQ(listener.Accept(&peer), -1);
  EXPECT_FALSE(listener.IsOpen());
  EXPECT_EQ(listener.Check(), 0);
  pgEpollClose(&poll);
}

// One address lookup: the address obtained, the server address already known, and whether the pair
// reveals a NAT64 network.
struct Nat64Case {
  const char *name;
  PGAddr obtained;
  PGAddr known;
  int detected;
};

void PrintTo(const Nat64Case &c, std::ostream *os) {
  *os << c.name;
}

class PgNat64Test : public ::testing::TestWithParam<Nat64Case> {};

TEST_P(PgNat64Test, DetectsOnlyAnIPv6AnswerForAnIPv4Server) {
  PGNat64 nat;
  pgNat64Init(&nat);
  EXPECT_EQ(pgNat64Detect(&nat, &GetParam().obtained, &GetParam().known), GetParam().detected);
  unsigned char prefix[8];
  // The prefix can be read exactly when detection succeeded; a freshly initialised record has none
  // to give.
  EXPECT_EQ(pgNat64PrefixGet(&nat, prefix), GetParam().detected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgNat64Test,
    ::testing::Values(Nat64Case{"Synthesised", ipv6("64:ff9b::c0a8:102"), ipv4("192.168.1.2"), 1},
                      Nat64Case{"BothIPv4", ipv4("192.168.1.2"), ipv4("192.168.1.2"), 0},
                      Nat64Case{"KnownEmpty", ipv6("64:ff9b::c0a8:102"), PGAddr{}, 0},
                      Nat64Case{"KnownIPv6", ipv6("64:ff9b::c0a8:102"), ipv6("2001:db8::1"), 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PgNat64Test, StripsAMatchingAddressAndKeepsTheFirstPrefix) {
  PGNat64 nat;
  pgNat64Init(&nat);
  const PGAddr server = ipv4("192.0.2.7");
  ASSERT_EQ(pgNat64Detect(&nat, &server, &server), 0);
  const PGAddr first = ipv6("64:ff9b::c000:207");
  ASSERT_EQ(pgNat64Detect(&nat, &first, &server), 1);
  const PGAddr other = ipv6("2001:db8:1:2::c000:207");
  // Detection still reports 1 for a second prefix, but the record keeps the first, so the return
  // value does not mean that this prefix was stored.
  ASSERT_EQ(pgNat64Detect(&nat, &other, &server), 1);
  EXPECT_EQ(pgNat64PrefixMatch(&nat, &other), 0) << "a recorded prefix is never replaced";

  PGAddr addr = ipv6("64:ff9b::c0a8:102");
  // Stripping needs only the recorded prefix, not the known server: here it turns a different
  // host's address into plain IPv4, with the leading twelve bytes cleared. The second call returns
  // 0 because no prefix is left to match.
  ASSERT_EQ(pgNat64AddrStrip(&nat, &addr), 1);
  const PGAddr expect = ipv4("192.168.1.2");
  EXPECT_EQ(memcmp(addr.ucAddr, expect.ucAddr, 16), 0);
  EXPECT_EQ(pgNat64AddrStrip(&nat, &addr), 0);
  PGAddr prefix{};
  ASSERT_EQ(pgNat64PrefixGet(&nat, &prefix), 1);
  // Only the first 8 bytes are the prefix, the part of the address that is compared here.
  EXPECT_EQ(memcmp(prefix.ucAddr, first.ucAddr, 8), 0);
}

}  // namespace
