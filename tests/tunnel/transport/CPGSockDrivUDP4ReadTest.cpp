// The UDP4 driver's reads of a readable socket: many datagrams to a system
// call, a read that comes back short ends the notice (the wait is
// level-triggered, so what is left or comes later wakes the loop again),
// 64 datagrams at most per notice, every datagram handed up once and in
// order. And the loop's queue socket costs the wait no registration call
// per pass, only one per opening.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "CPGSockDrivUDP4.h"
#include "Netns.h"
#include "PGEpoll.h"
#include "PGSocket.h"
#include "TransportTestKit.h"

using namespace transporttest;

namespace {

// The transport as the driver sees it: the descriptors it registers and the
// datagrams it hands up.
class ReadProc final : public IPGSocketProc {
 public:
  void OnAddr(uint32_t, const PGAddr *, uint32_t) override {}
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    if (priv == 0) readFd = mask ? int(fd) : -1;
  }
  uint32_t OnReceive(uint32_t, const PGAddr *, PGSocketBuf *buf, uint32_t) override {
    received.emplace_back(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength);
    return 0;
  }
  int PostMsg(uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
  void OnPeerAddr(uint32_t, const PGAddr *, uint32_t) override {}
  void OnReport(uint32_t, uint32_t) override {}
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}

  int readFd = -1;
  std::vector<std::vector<uint8_t>> received;
};

bool readable(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, waitMs) == 1;
}

TEST(CPGSockDrivUDP4ReadTest, EveryDatagramGoesUpOnceInOrderAtMost64ANotice) {
  pgharness::isolateProcessNetwork();
  std::vector<PGAddr> machine;
  PGAddr route{};
  PGSockNetEnv net;
  net.listAddrs = [&](PGAddr *out, unsigned room, unsigned) {
    unsigned n = 0;
    for (const PGAddr &a : machine) {
      if (n < room) out[n++] = a;
    }
    return n;
  };
  net.selectAddr = [&](PGAddr *out, const PGAddr &) {
    *out = route;
    return true;
  };
  // A burst of each size from a plain socket; the notices go on while the
  // driver's socket is readable.
  for (const unsigned count : {1u, 5u, 16u, 17u, 40u, 64u, 70u, 130u}) {
    SCOPED_TRACE(count);
    ReadProc proc;
    CPGSockDrivUDP4 driv(net);
    const PGSocketDrivConfig config{0, 64, 0, 0};
    ASSERT_EQ(driv.Initialize(0, &proc, &config), 1);
    const PGAddr bind = v4(127, 0, 0, 2, 0, 1);
    driv.SetLocalAddr(&bind);
    ASSERT_EQ(driv.Enable(1), 1);
    PGAddr local{};
    driv.GetLocalAddr(&local);
    ASSERT_GE(proc.readFd, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(local.usPort);
    std::memcpy(&to.sin_addr, local.ucAddr + 12, 4);
    for (unsigned i = 0; i < count; ++i) {
      uint8_t dg[40] = {};
      dg[1] = 5;
      dg[8] = uint8_t(i);
      dg[9] = uint8_t(i >> 8);
      ASSERT_EQ(sendto(sender, dg, sizeof dg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                ssize_t(sizeof dg));
    }
    for (int notices = 0; proc.received.size() < count && notices < 1000; ++notices) {
      ASSERT_TRUE(readable(proc.readFd, 2000)) << proc.received.size() << " of " << count << " went up";
      const std::size_t before = proc.received.size();
      driv.SelectProc(proc.readFd, kPGSockReadable, 0, 0);
      EXPECT_GT(proc.received.size(), before) << "a readable socket gave nothing";
      EXPECT_LE(proc.received.size() - before, kPGUdpRecvBatch);
    }
    ASSERT_EQ(proc.received.size(), count);
    for (unsigned i = 0; i < count; ++i) {
      ASSERT_EQ(proc.received[i].size(), 40u);
      EXPECT_EQ(proc.received[i][8] | proc.received[i][9] << 8, int(i & 0xFFFF)) << "datagram " << i;
    }
    EXPECT_FALSE(readable(proc.readFd, 0)) << "something was left behind";
    close(sender);
    driv.Enable(0);
    driv.Clean();
  }
}

TEST(CPGSocketQueueWaitTest, TheQueueIsRegisteredOncePerOpeningNotOncePerPass) {
  CPGSocketQueue queue;
  ASSERT_EQ(queue.Open("read-test", 0, 8), 1);
  PGEpoll poll;
  ASSERT_GE(pgEpollCreate(&poll), 0);
  PGEpollSet readSet;
  pgEpollSetInit(&readSet, 0, &poll);
  auto pass = [&] {
    pgEpollSetZero(&readSet);
    queue.FdSet(&readSet, -1);
    pgEpollWait(0, &readSet, nullptr, nullptr, 0);
  };
  pass();
  const uint64_t first = poll.ctlCalls;
  EXPECT_GE(first, 1u);
  for (int i = 0; i < 10; ++i) pass();
  EXPECT_EQ(poll.ctlCalls, first) << "registered again on a pass";
  // A datagram still wakes the wait.
  const char byte = 'x';
  ASSERT_EQ(queue.Send(&byte, 1, 0), 1);
  pgEpollSetZero(&readSet);
  queue.FdSet(&readSet, -1);
  ASSERT_EQ(pgEpollWait(0, &readSet, nullptr, nullptr, 2000), 1);
  EXPECT_TRUE(queue.FdIsSet(&readSet));
  char got = 0;
  EXPECT_EQ(queue.Receive(&got, 1), 1);
  // Closed and opened again (the number may be the same): registered anew,
  // and watched.
  queue.SetStatus(1);
  queue.Close();
  queue.SetStatus(2);
  const uint64_t beforeReopen = poll.ctlCalls;
  pass();
  EXPECT_GT(poll.ctlCalls, beforeReopen);
  ASSERT_EQ(queue.Send(&byte, 1, 0), 1);
  pgEpollSetZero(&readSet);
  queue.FdSet(&readSet, -1);
  ASSERT_EQ(pgEpollWait(0, &readSet, nullptr, nullptr, 2000), 1);
  EXPECT_TRUE(queue.FdIsSet(&readSet));
  queue.Close();
  pgEpollClose(&poll);
}

}  // namespace
