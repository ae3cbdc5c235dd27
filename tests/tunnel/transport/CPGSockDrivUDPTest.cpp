// The UDP drivers on real sockets: 127.0.0.2 and 127.0.0.3 for IPv4, ::1
// for IPv6, inside the test's own network namespace. A recording transport
// stands in for CPGSocketProc and the drivers' I/O is stepped by hand.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP6.h"
#include "Netns.h"
#include "PGSockPeer.h"
#include "TransportTestKit.h"

using namespace transporttest;

namespace {

// The transport as a driver sees it, recording every call.
class RecordingProc final : public IPGSocketProc {
 public:
  void OnAddr(uint32_t drivType, const PGAddr *addr, uint32_t flags) override {
    addrs.push_back({drivType, *addr, flags});
  }
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    // The list grows under the same mutex that fdOf takes for its search, so a lookup cannot meet
    // the vector halfway through a reallocation. The mutex is not recursive: do not call fdOf or
    // msgCount while holding it.
    std::lock_guard lock(m_mutex);
    fds.push_back({fd, mask, priv});
  }
  uint32_t OnReceive(uint32_t drivType, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    // The payload is the window of uLength bytes that starts uOffset into pData. It is copied out
    // here, so a test can still compare it after the driver has gone on to do something else with
    // the buffer.
    received.push_back(
        {drivType, *src,
         std::vector<uint8_t>(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength)});
    return 0;
  }
  int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t) override {
    std::lock_guard lock(m_mutex);
    // The message is stored and nothing more happens to it. A test that wants its effect hands the
    // type to the driver's MsgProc itself, which keeps the posting and the handling separately
    // checkable. The fourth argument is not kept.
    msgs.push_back({target, type, a});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *, uint32_t) override {}
  // Driver type and report code share one number, the type above the low eight bits. Type 0 with
  // code 3 is stored as 3, and a code of 256 or more would run into the type.
  void OnReport(uint32_t drivType, uint32_t code) override { reports.push_back(drivType << 8 | code); }
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}

  // The read descriptor registered last with this private value.
  int fdOf(uint32_t priv) {
    std::lock_guard lock(m_mutex);
    // The list is a log of registrations, not a table, so the search runs backwards and the newest
    // entry for the private value decides. A socket registered and then given mask 0 yields -1,
    // the same answer as one that was not registered at all.
    for (auto it = fds.rbegin(); it != fds.rend(); ++it) {
      if (it->priv == priv) return it->mask ? int(it->fd) : -1;
    }
    return -1;
  }
  size_t msgCount(uint32_t type) {
    std::lock_guard lock(m_mutex);
    // The count covers the whole life of the recorder and is not reset between steps, so the
    // expectations in the tests are running totals.
    size_t n = 0;
    for (const auto &m : msgs) n += m.type == type ? 1 : 0;
    return n;
  }

  struct Addr {
    uint32_t drivType;
    PGAddr addr;
    // A value of 0 marks an address being withdrawn, as the end of the address test checks.
    uint32_t flags;
  };
  struct Fd {
    uint32_t fd, mask, priv;
  };
  struct Msg {
    uint32_t target, type, a;
  };
  struct Recv {
    uint32_t drivType;
    PGAddr src;
    std::vector<uint8_t> bytes;
  };
  std::vector<Addr> addrs;
  std::vector<Fd> fds;
  std::vector<Msg> msgs;
  std::vector<Recv> received;
  std::vector<uint32_t> reports;

 private:
  std::mutex m_mutex;
};

// Fixed answers instead of the machine's interfaces.
PGSockNetEnv fixedNet(std::vector<PGAddr> *machine, PGAddr *route) {
  PGSockNetEnv env;
  // The closures hold pointers, not copies, so a test can change its machine addresses or route
  // after the driver is built and the driver's next question sees the change. Both objects must
  // therefore outlive the environment and the driver using it.
  env.listAddrs = [machine](PGAddr *out, unsigned room, unsigned) {
    unsigned n = 0;
    for (const PGAddr &a : *machine) {
      // At most room entries are written and the return value is the number written, not the
      // number that exist: with 18 addresses and room for 16 the answer is 16.
      if (n < room) out[n++] = a;
    }
    return n;
  };
  // The destination is ignored and the answer is a success whatever the route holds, even an empty
  // address. Tests that care about the route set it before the driver asks.
  env.selectAddr = [route](PGAddr *out, const PGAddr &) {
    *out = *route;
    return true;
  };
  return env;
}

bool waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // The wait is bounded at two seconds, so a lost datagram fails the test instead of hanging it. A
  // pending socket error also makes poll return 1, so the read that follows is what proves data
  // came.
  return poll(&p, 1, 2000) == 1;
}

PGSocketDrivConfig clientConfig() {
  // The first field picks the mode: 0 here for a client, 1 in the tests that run a driver as a
  // server.
  return PGSocketDrivConfig{0, 64, 0, 0};
}

// Initializes, binds and enables a driver, as the socket tests start.
template <class Driv>
::testing::AssertionResult started(Driv &driv, IPGSocketProc &proc, const PGSocketDrivConfig &config,
                                   const PGAddr &bind) {
  // The order matters: the local address has to be in place before Enable, which opens the socket
  // on it. Returning an AssertionResult instead of asserting here lets the caller's ASSERT_TRUE
  // stop the test itself and print which step failed.
  if (driv.Initialize(0, &proc, &config) != 1) return ::testing::AssertionFailure() << "Initialize failed";
  driv.SetLocalAddr(&bind);
  if (driv.Enable(1) != 1) return ::testing::AssertionFailure() << "Enable failed";
  return ::testing::AssertionSuccess();
}

class CPGSockDrivUDP4Test : public ::testing::Test {
 protected:
  void SetUp() override { pgharness::isolateProcessNetwork(); }
  // The environment points into the fixture. Drivers are locals of the test bodies and so are
  // destroyed before these members.
  PGSockNetEnv net() { return fixedNet(&machine, &route); }
  std::vector<PGAddr> machine;
  PGAddr route{};
};
using CPGSockDrivUDP6Test = CPGSockDrivUDP4Test;

}  // namespace

TEST_F(CPGSockDrivUDP4Test, TwoIPv4DriversExchangeDatagrams) {
  RecordingProc procA, procB;
  CPGSockDrivUDP4 a(net()), b(net());
  const PGSocketDrivConfig config = clientConfig();
  const PGAddr bindA = v4(127, 0, 0, 2, 0, 1), bindB = v4(127, 0, 0, 3, 0, 1);
  ASSERT_TRUE(started(a, procA, config, bindA));
  ASSERT_TRUE(started(b, procB, config, bindB));
  PGAddr localA{}, localB{};
  a.GetLocalAddr(&localA);
  b.GetLocalAddr(&localB);
  EXPECT_EQ(pgAddrWord(localA, 3), 0x7f000002u);
  EXPECT_EQ(pgAddrWord(localB, 3), 0x7f000003u);
  for (const PGAddr *local : {&localA, &localB}) {
    // The drivers were bound with port 0, which leaves the choice to them. The range checked is
    // 0x8000 to 0xBFFF, so a port picked by the kernel outside it would show up here.
    EXPECT_GE(local->usPort, 32768) << "the port search range";
    EXPECT_LE(local->usPort, 49151);
  }

  // A session packet from A to B (direct), and B's answer through its peer table.
  uint8_t raw[96] = {};
  // The packet starts 64 bytes into the array, leaving room in front of it. Its first byte, the
  // version, stays 0, the second is the kind, and the byte at 8 is a marker to recognise on the
  // other side.
  raw[64 + 1] = 5;
  raw[64 + 8] = 0xAB;
  PGSocketBuf buf{raw, 64, sizeof(raw), 24};
  // The last argument 1 asks for a direct send, which bypasses the peer table. B's answer below
  // passes 0 and leaves one peer record behind.
  EXPECT_EQ(a.Send(1, &localB, &buf, nullptr, 1), 24);
  const int fdB = procB.fdOf(0);
  ASSERT_GE(fdB, 0);
  ASSERT_TRUE(waitReadable(fdB));
  b.SelectProc(fdB, kPGSockReadable, 0, 0);
  ASSERT_EQ(procB.received.size(), 1u);
  EXPECT_TRUE(pgSockAddrEqual(procB.received[0].src, localA));
  EXPECT_EQ(procB.received[0].bytes.size(), 24u);
  EXPECT_EQ(procB.received[0].bytes[8], 0xAB);

  EXPECT_EQ(b.Send(2, &localA, &buf, nullptr, 0), 24);
  EXPECT_EQ(b.PeerCount(), 1u) << "a send that is not direct makes a peer record";
  const int fdA = procA.fdOf(0);
  ASSERT_TRUE(waitReadable(fdA));
  a.SelectProc(fdA, kPGSockReadable, 0, 0);
  ASSERT_EQ(procA.received.size(), 1u);

  // Too short, a bad version and a driver control kind never reach the transport.
  const std::vector<std::vector<uint8_t>> dropped = {{0, 1, 0, 0}, {4, 1, 0, 0, 0, 0}, {0, 200, 0, 0, 0, 0}};
  for (const auto &d : dropped) {
    std::vector<uint8_t> copy(64 + d.size());
    std::memcpy(copy.data() + 64, d.data(), d.size());
    PGSocketBuf drop{copy.data(), 64, uint32_t(copy.size()), uint32_t(d.size())};
    // The sender does not filter, so the bad datagram really crosses. Waiting for it and having B
    // read it shows that the unchanged count of 1 comes from B dropping it, not from a datagram
    // still in flight. The three cases are 4 bytes, one under the minimum of 5, then version 4,
    // then kind 200.
    ASSERT_GT(a.Send(1, &localB, &drop, nullptr, 1), 0);
    ASSERT_TRUE(waitReadable(fdB));
    b.SelectProc(fdB, kPGSockReadable, 0, 0);
  }
  EXPECT_EQ(procB.received.size(), 1u);

  EXPECT_EQ(a.Enable(0), 1);
  EXPECT_EQ(procA.fdOf(0), -1) << "disabling unregisters the socket";
  EXPECT_EQ(a.Send(1, &localB, &buf, nullptr, 1), -1) << "no send while disabled";
  // Everything but the port is copied from an address that worked above, so the refusal can only
  // come from the port being 0.
  PGAddr noPort = localB;
  noPort.usPort = 0;
  EXPECT_EQ(b.Send(1, &noPort, &buf, nullptr, 1), -1) << "port 0";
}

TEST_F(CPGSockDrivUDP4Test, AFixedPortIsKeptAndATakenOneFailsTheEnable) {
  RecordingProc proc;
  CPGSockDrivUDP4 first(net()), second(net());
  const PGSocketDrivConfig config = clientConfig();
  first.Initialize(0, &proc, &config);
  second.Initialize(0, &proc, &config);
  const PGAddr fixed = v4(127, 0, 0, 2, 40001, 1);
  first.SetLocalAddr(&fixed);
  ASSERT_EQ(first.Enable(1), 1);
  PGAddr got{};
  first.GetLocalAddr(&got);
  EXPECT_EQ(got.usPort, 40001);
  second.SetLocalAddr(&fixed);
  // With a fixed port there is no search for a free one: the enable returns 0 as long as the first
  // driver holds the port.
  EXPECT_EQ(second.Enable(1), 0) << "a fixed port that is taken fails the enable";
}

TEST_F(CPGSockDrivUDP4Test, IPv4OptionTable) {
  RecordingProc proc;
  CPGSockDrivUDP4 driv(net());
  const PGSocketDrivConfig config = clientConfig();
  driv.Initialize(0, &proc, &config);
  const PGAddr bind = v4(127, 0, 0, 2, 0, 1);
  driv.SetLocalAddr(&bind);
  ASSERT_EQ(driv.Enable(1), 1);
  // The layout is a 4-byte count followed by records of 12 bytes, each a 4-byte word and 8 bytes
  // of prefix. The array has room for two records but only the first is filled; its prefix is the
  // start of the well-known NAT64 prefix 64:ff9b::.
  uint8_t routes[4 + 2 * 12] = {};
  const uint32_t two = 2, one = 1;
  std::memcpy(routes, &two, 4);
  std::memcpy(routes + 4, &one, 4);
  routes[8] = 0x00;
  routes[9] = 0x64;
  routes[10] = 0xff;
  routes[11] = 0x9b;
  const uint32_t zero = 0;
  const struct {
    uint32_t code;
    const void *data;
    uint32_t size;
    int result;
  } cases[] = {
      {2, routes, 15, 0}, {10, &one, 3, 0}, {10, &one, 4, 1},    {1, &one, 4, 0},    {4, &one, 4, 0},
      {8, &one, 4, 0},    {3, &one, 4, 1},  {99, nullptr, 0, 1}, {2, routes, 16, 1},  // count 2 but room for
                                                                                      // one record: one route
                                                                                      // is stored
  };
  // The rows run in order and their effects add up. Size 15 is refused because a count and one
  // record need 4 + 12 = 16 bytes, and the 16-byte row comes last so that the driver holds a route
  // when the checks below look for its socket. The unknown code 99 is accepted with 1.
  for (const auto &c : cases)
    EXPECT_EQ(driv.SetOption(c.code, c.data, c.size), c.result) << c.code << "/" << c.size;
  EXPECT_TRUE(driv.Nat64SocketOpen()) << "a NAT64 route opens the IPv6 socket";
  // The NAT64 socket registers under private value 1, beside the main socket's 0, which is how
  // fdOf tells them apart.
  EXPECT_GE(proc.fdOf(1), 0);
  uint8_t none[16] = {};
  // A count of 0 clears the routes. The buffer is still 16 bytes long, a size that the table above
  // showed is accepted.
  std::memcpy(none, &zero, 4);
  EXPECT_EQ(driv.SetOption(2, none, 16), 1);
  EXPECT_FALSE(driv.Nat64SocketOpen()) << "no route closes it";
  EXPECT_EQ(proc.fdOf(1), -1);
  EXPECT_EQ(driv.GetOption(3, 0, 0), 0);
  EXPECT_EQ(driv.NetChange(0, 1, 0, 0), 1);
  EXPECT_EQ(driv.NetChange(0, 9, 0, 0), 0);
}

TEST_F(CPGSockDrivUDP4Test, SocketErrorsTowardTheServerAreReportedAtMostEveryFiveSeconds) {
  RecordingProc proc;
  CPGSockDrivUDP4 driv(net());
  const PGSocketDrivConfig config = clientConfig();
  driv.Initialize(0, &proc, &config);
  const PGAddr server = v4(127, 0, 0, 3, 7781), other = v4(127, 0, 0, 4, 7781);
  driv.SetInitProxy(&server);
  // The message type is the driver's own numbering: this driver posts 2 for a socket error, while
  // the IPv6 one posts 1.
  const uint32_t kSockError = 2;
  const struct {
    uint32_t second;
    int err;
    const PGAddr *dst;
    uint32_t mainFlag;
    // Reports come at seconds 0, 5 and 10. Seconds 4 and 7 fall within five seconds of the report
    // before them and add nothing, and the errors that are filtered out at second 0 do not start
    // the gap, or the refusal right after them would be lost.
    size_t reports;  // total so far
  } steps[] = {
      {0, EHOSTUNREACH, &server, 0, 0},  // unreachable is not reported off the main driver
      {0, ENETUNREACH, &server, 0, 0},   {0, ECONNREFUSED, &other, 0, 0},   // another address: never
      {0, ECONNREFUSED, &server, 0, 1},  {4, ECONNREFUSED, &server, 0, 1},  // within the gap
      {5, ECONNREFUSED, &server, 0, 2},  {7, EHOSTUNREACH, &server, 1, 2},
      {10, EHOSTUNREACH, &server, 1, 3},  // the main driver reports unreachable too
  };
  for (const auto &s : steps) {
    while (driv.Second() < s.second) driv.TimerProc(0);
    // The flag is set again before each error because it decides whether unreachable errors count.
    // Time comes from the TimerProc calls above, one second each, so no step waits on a real
    // clock.
    driv.SetOption(10, &s.mainFlag, 4);
    driv.OnSocketError(0, s.err, *s.dst);
    EXPECT_EQ(proc.msgCount(kSockError), s.reports) << "second " << s.second << " errno " << s.err;
  }
  driv.MsgProc(kSockError, 0, 0);
  EXPECT_EQ(proc.reports, (std::vector<uint32_t>{0}));
}

TEST_F(CPGSockDrivUDP4Test, LocalAddressesAreAnnouncedAndWatched) {
  RecordingProc proc;
  machine = {v4(127, 0, 0, 2, 0)};
  // Together with the loopback address this makes 18 candidates, two more than the 16 the driver's
  // table takes.
  for (uint8_t i = 0; i < 17; ++i) machine.push_back(v4(10, 9, 0, uint8_t(i + 1), 0));
  route = v4(127, 0, 0, 2, 0);
  CPGSockDrivUDP4 driv(net());
  const PGSocketDrivConfig config = clientConfig();
  driv.Initialize(0, &proc, &config);
  const PGAddr bind = v4(127, 0, 0, 2, 0, 1);
  driv.SetLocalAddr(&bind);
  ASSERT_EQ(driv.Enable(1), 1);
  ASSERT_EQ(proc.msgCount(0), 1u) << "enable asks for the address refresh";
  driv.MsgProc(0, 1, 0);
  EXPECT_EQ(driv.LocalAddrCount(), 16u) << "a 17th machine address is not entered";
  EXPECT_EQ(proc.addrs.size(), 16u);
  EXPECT_TRUE(driv.AddrIsLocal(0, &proc.addrs[0].addr, 0));

  // The route toward the server moves to an address the driver does not
  // know: report 3 on each of the next 8 ticks, also after the transport
  // had the table refreshed.
  const PGAddr server = v4(127, 0, 0, 3, 7781);
  driv.SetInitProxy(&server);
  driv.TimerProc(0);
  EXPECT_EQ(proc.msgCount(6), 0u) << "the route's address is known";
  machine.erase(machine.begin());
  machine.insert(machine.begin(), v4(10, 9, 0, 99, 0));
  route = v4(10, 9, 0, 99, 0);
  // Twelve ticks are run although eight messages are expected, so the test also sees the posting
  // stop. The refresh on the first tick must not cut the series short.
  for (int i = 0; i < 12; ++i) {
    driv.TimerProc(0);
    if (i == 0) {
      EXPECT_EQ(proc.msgCount(6), 1u);
      driv.NetChange(0, 0, 0, 0);  // what the transport does on report 3
    }
  }
  EXPECT_EQ(proc.msgCount(6), 8u);
  driv.MsgProc(6, 0, 0);
  EXPECT_EQ(proc.reports, (std::vector<uint32_t>{3}));

  proc.addrs.clear();
  // The count is taken before the disable because the table is empty once the message below has
  // been handled. The address log was cleared just above, so what it holds afterwards are the
  // withdrawals alone.
  const unsigned held = driv.LocalAddrCount();
  driv.Enable(0);
  driv.MsgProc(0, 0, 0);
  EXPECT_EQ(proc.addrs.size(), held) << "disabling withdraws every address";
  EXPECT_EQ(driv.LocalAddrCount(), 0u);
  EXPECT_EQ(proc.addrs[0].flags, 0u);
}

TEST_F(CPGSockDrivUDP4Test, IPv4ServerModeDeliversEngineDatagrams) {
  RecordingProc procS, procC;
  CPGSockDrivUDP4 server(net()), client(net());
  PGSocketDrivConfig serverConfig{1, 64, 0, 0};
  const PGSocketDrivConfig config = clientConfig();
  const PGAddr bindS = v4(127, 0, 0, 3, 0, 1), bindC = v4(127, 0, 0, 2, 0, 1);
  ASSERT_TRUE(started(server, procS, serverConfig, bindS));
  ASSERT_TRUE(started(client, procC, config, bindC));
  EXPECT_EQ(procS.msgCount(0), 0u) << "server mode announces no addresses";
  PGAddr at{};
  server.GetLocalAddr(&at);
  uint8_t raw[64 + 84] = {};
  raw[64 + 1] = 'H';
  PGSocketBuf buf{raw, 64, sizeof(raw), 84};
  ASSERT_EQ(client.Send(0, &at, &buf, nullptr, 1), 84);
  raw[64 + 1] = 150;  // a control kind: dropped in server mode
  ASSERT_EQ(client.Send(0, &at, &buf, nullptr, 1), 84);
  const int fd = procS.fdOf(0);
  ASSERT_TRUE(waitReadable(fd));
  // One readable notice takes every datagram waiting.
  server.SelectProc(fd, kPGSockReadable, 0, 0);
  pollfd left{fd, POLLIN, 0};
  // The zero time-out looks without waiting. An empty socket together with one delivery shows that
  // the control datagram was read and dropped, rather than left unread.
  EXPECT_EQ(poll(&left, 1, 0), 0);
  ASSERT_EQ(procS.received.size(), 1u);
  EXPECT_EQ(procS.received[0].bytes[1], 'H');
}

TEST_F(CPGSockDrivUDP6Test, IPv6DriverOnLoopback) {
  RecordingProc procA, procB;
  CPGSockDrivUDP6 a(net()), b(net());
  const PGSocketDrivConfig config = clientConfig();
  // Both drivers share ::1 and ask for port 0, so they can coexist only because each ends up on a
  // port of its own.
  const PGAddr bindA = v6loop(0, 1), bindB = v6loop(0, 1);
  ASSERT_TRUE(started(a, procA, config, bindA));
  ASSERT_TRUE(started(b, procB, config, bindB));
  PGAddr localB{};
  b.GetLocalAddr(&localB);
  EXPECT_EQ(pgAddrType(&localB), unsigned(kPgAddrIPv6));
  ASSERT_NE(localB.usPort, 0);

  // The two sizes sit on either side of the minimum. Each is read in its own round, so the single
  // delivery expected after the loop has to be the 5-byte one.
  const size_t sizes[] = {4, 5};
  for (size_t size : sizes) {
    uint8_t raw[64 + 8] = {};
    raw[64 + 1] = 1;
    PGSocketBuf buf{raw, 64, sizeof(raw), uint32_t(size)};
    ASSERT_EQ(a.Send(0, &localB, &buf, nullptr, 0), int(size));
    const int fd = procB.fdOf(0);
    ASSERT_TRUE(waitReadable(fd));
    b.SelectProc(fd, kPGSockReadable, 0, 0);
  }
  ASSERT_EQ(procB.received.size(), 1u) << "4 bytes are ignored, 5 delivered";
  EXPECT_EQ(procB.received[0].drivType, kPGDrivUDP6);
  EXPECT_EQ(procB.received[0].bytes.size(), 5u);

  uint32_t through = 0;
  PGAddr global{};
  global.ucAddr[0] = 0x20;
  global.ucAddr[1] = 0x01;
  global.ucAddr[2] = 0x0d;
  global.ucAddr[3] = 0xb9;
  global.ucAddr[15] = 1;
  PGAddr linkLocal{};
  linkLocal.ucAddr[0] = 0xfe;
  linkLocal.ucAddr[1] = 0x80;
  linkLocal.ucAddr[15] = 1;
  ASSERT_EQ(a.GetAddrInfo(0, &global, &through, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(through, 32u);
  // The only change from the call before is a link-local address in place of a global one, and the
  // answer goes from 32 to 36.
  a.GetAddrInfo(0, &linkLocal, &through, nullptr, nullptr, nullptr);
  EXPECT_EQ(through, 36u);

  const PGAddr v4server = v4(127, 0, 0, 3, 7781);
  EXPECT_EQ(a.SetInitProxy(&v4server), 1) << "an IPv4 server clears the IPv6 one";
  EXPECT_EQ(a.SetInitProxy(nullptr), 0);
  const uint32_t one = 1;
  EXPECT_EQ(a.SetOption(10, &one, 3), 0);
  EXPECT_EQ(a.SetOption(10, &one, 4), 1);
  EXPECT_EQ(a.SetOption(5, &one, 4), 1);
  // The same call on the IPv4 driver returns 1, so callers cannot expect the two drivers to answer
  // alike.
  EXPECT_EQ(a.NetChange(0, 1, 0, 0), 0);
  EXPECT_EQ(a.GetPriv(0), nullptr);
}

TEST_F(CPGSockDrivUDP6Test, IPv6EnableReportsSuccessFromTheFifthFailedOpen) {
  RecordingProc procA, procB;
  CPGSockDrivUDP6 a(net()), b(net());
  const PGSocketDrivConfig config = clientConfig();
  a.Initialize(0, &procA, &config);
  b.Initialize(0, &procB, &config);
  const PGAddr bind = v6loop(40002, 1);
  a.SetLocalAddr(&bind);
  b.SetLocalAddr(&bind);
  ASSERT_EQ(a.Enable(1), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.Enable(1), 0) << "failure " << i + 1;
  // The result and the state part here: after four plain failures the fifth returns 1 with no
  // socket open. A caller that needs to know whether the driver works has to ask IsEnabled.
  EXPECT_EQ(b.Enable(1), 1) << "the fifth failure";
  EXPECT_FALSE(b.IsEnabled()) << "stays disabled";
}

TEST_F(CPGSockDrivUDP6Test, HostUnreachableIsReportedOnlyByTheMainDriver) {
  RecordingProc proc;
  CPGSockDrivUDP6 driv(net());
  const PGSocketDrivConfig config = clientConfig();
  driv.Initialize(0, &proc, &config);
  const PGAddr server = v6loop(7781);
  driv.SetInitProxy(&server);
  const uint32_t kSockError = 1, off = 0, on = 1;
  driv.SetOption(10, &off, 4);
  driv.OnSocketError(EHOSTUNREACH, server);
  EXPECT_EQ(proc.msgCount(kSockError), 0u);
  driv.SetOption(10, &on, 4);
  driv.OnSocketError(EHOSTUNREACH, server);
  EXPECT_EQ(proc.msgCount(kSockError), 1u);
  // Each call is one second, so the second report is tried at second 4 and refused. The single
  // tick after it makes second 5, where the same error is posted again.
  for (int i = 0; i < 4; ++i) driv.TimerProc(0);
  driv.OnSocketError(EHOSTUNREACH, server);
  EXPECT_EQ(proc.msgCount(kSockError), 1u) << "not again within 4 seconds";
  driv.TimerProc(0);
  driv.OnSocketError(EHOSTUNREACH, server);
  EXPECT_EQ(proc.msgCount(kSockError), 2u);
  driv.MsgProc(kSockError, 0, 0);
  EXPECT_EQ(proc.reports, (std::vector<uint32_t>{kPGDrivUDP6 << 8 | 0}));
}

TEST_F(CPGSockDrivUDP6Test, ServerModeAnnouncesNothing) {
  RecordingProc proc;
  route = v6loop(0);
  CPGSockDrivUDP6 driv(net());
  const PGSocketDrivConfig config{1, 64, 0, 0};
  driv.Initialize(0, &proc, &config);
  const PGAddr bind = v6loop(0, 1);
  driv.SetLocalAddr(&bind);
  ASSERT_EQ(driv.Enable(1), 1);
  // The ticks give periodic work the chance to post something, since counting right after the
  // enable would miss a watch that starts later.
  for (int i = 0; i < 12; ++i) driv.TimerProc(0);
  EXPECT_EQ(proc.msgCount(0), 0u) << "no address refresh";
  EXPECT_EQ(proc.msgCount(3), 0u) << "no address watch";
  driv.OnSocketError(ECONNREFUSED, bind);
  EXPECT_EQ(proc.msgCount(1), 0u) << "socket errors are ignored";
}

namespace {
// The NAT clients' seam, recording.
class RecordingClients final : public IPGSockDrivUDP4Clients {
 public:
  void OnControl(CPGSockDrivUDP4 &, const PGAddr &, PGSocketBuf &buf, uint32_t, int, uint32_t) override {
    // The kind is the second byte of the payload, hence the offset into pData.
    kinds.push_back(buf.pData[buf.uOffset + 1]);
  }
  int PeerSend(CPGSockDrivUDP4 &, const PGAddr &, const PGSocketBuf &, bool) override {
    ++peerSends;
    // This value tells the driver that the clients have no way to the peer, and the driver then
    // sends the datagram itself. The test sees both halves: one call here and 8 bytes sent.
    return -2;
  }
  void Tick(CPGSockDrivUDP4 &, uint32_t) override { ++ticks; }
  void OnMsg(CPGSockDrivUDP4 &, uint32_t type, uint32_t, uint32_t) override { msgs.push_back(type); }
  bool AddrIsOwn(const PGAddr &addr) override { return pgSockAddrEqual(addr, own); }
  PGAddr own = v4(203, 0, 113, 5, 40000);
  std::vector<uint8_t> kinds;
  std::vector<uint32_t> msgs;
  int peerSends = 0, ticks = 0;
};
}  // namespace

TEST_F(CPGSockDrivUDP4Test, ControlKindsGoToTheNatClientsAndRelayedDataGoesUp) {
  RecordingProc procA, procB;
  RecordingClients clients;
  CPGSockDrivUDP4 a(net()), b(net(), &clients);
  const PGSocketDrivConfig config = clientConfig();
  const PGAddr bindA = v4(127, 0, 0, 2, 0, 1), bindB = v4(127, 0, 0, 3, 0, 1);
  ASSERT_TRUE(started(a, procA, config, bindA));
  ASSERT_TRUE(started(b, procB, config, bindB));
  PGAddr localB{};
  b.GetLocalAddr(&localB);
  const int fdB = procB.fdOf(0);
  // Failed assertions inside the lambda leave only the lambda, not the test. The checks after each
  // call are what then catch a datagram that did not arrive.
  auto deliver = [&](const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> raw(64 + bytes.size());
    std::memcpy(raw.data() + 64, bytes.data(), bytes.size());
    PGSocketBuf buf{raw.data(), 64, uint32_t(raw.size()), uint32_t(bytes.size())};
    ASSERT_GT(a.Send(0, &localB, &buf, nullptr, 1), 0);
    ASSERT_TRUE(waitReadable(fdB));
    b.SelectProc(fdB, kPGSockReadable, 0, 0);
  };
  deliver({0, 150, 0, 0, 1, 2, 3, 4});
  EXPECT_EQ(clients.kinds, (std::vector<uint8_t>{150}));
  // Kind 128: a session packet relayed for 198.51.100.7:5000 (flag 1: remember it).
  deliver({0, 128, 1, 0, 198, 51, 100, 7, 0x13, 0x88, 0, 0, 0, 1, 0, 0, 9, 9});
  ASSERT_EQ(procB.received.size(), 1u);
  EXPECT_TRUE(pgSockAddrEqual(procB.received[0].src, v4(198, 51, 100, 7, 5000)));
  // The relay header is 12 bytes: the flag at 2, the IPv4 address at 4 and the port at 8, where
  // 0x13 0x88 is 5000. Of the 18 bytes delivered the last 6 go up as the session packet, with the
  // address from the header as their source.
  EXPECT_EQ(procB.received[0].bytes, (std::vector<uint8_t>{0, 1, 0, 0, 9, 9}));
  EXPECT_EQ(b.PeerCount(), 1u);
  deliver({0, 128, 0, 0, 198, 51, 100, 7, 0x13, 0x88, 0, 0, 0, 200, 0, 0, 9, 9});
  EXPECT_EQ(procB.received.size(), 1u) << "a relayed driver control message is refused";

  PGAddr localA{};
  a.GetLocalAddr(&localA);
  uint8_t raw[64 + 8] = {};
  PGSocketBuf buf{raw, 64, sizeof(raw), 8};
  // The last argument 0 takes the send through the clients first; their refusal falls back to the
  // socket.
  EXPECT_EQ(b.Send(1, &localA, &buf, nullptr, 0), 8) << "the clients had no road: sent straight";
  EXPECT_EQ(clients.peerSends, 1);
  b.TimerProc(0);
  EXPECT_EQ(clients.ticks, 1);
  b.MsgProc(4, 0, 0);
  b.MsgProc(7, 0, 0);
  // Only the type is recorded, so this shows that both messages were passed on in order, not what
  // they carried.
  EXPECT_EQ(clients.msgs, (std::vector<uint32_t>{4, 7}));
  // An address the clients hold as the station's (its public address, a
  // recent probe mapping) stays when the transport asks; others do not.
  EXPECT_EQ(b.AddrIsLocal(0, &clients.own, 0), 1);
  const PGAddr stranger = v4(203, 0, 113, 5, 40001);
  EXPECT_EQ(b.AddrIsLocal(0, &stranger, 0), 0);
  EXPECT_EQ(a.AddrIsLocal(0, &clients.own, 0), 0) << "a driver without clients";
}
