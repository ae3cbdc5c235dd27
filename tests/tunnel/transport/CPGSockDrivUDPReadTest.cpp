// The UDP drivers' reads of a readable socket: many datagrams to a system
// call, a read that comes back short ends the notice (the wait is
// level-triggered, so what is left or comes later wakes the loop again),
// 64 datagrams at most per notice, every datagram handed up once and in
// order. The IPv6 driver's data path is the IPv4 one's: a file crosses ::1
// byte-exact, each send call's datagrams in one batch (offloaded runs where
// the kernel offers them) and many datagrams to a notice, also with either
// offload off. And the loop's queue socket costs the wait no registration
// call per pass, only one per opening.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "CPGSockDrivUDP4.h"
#include "CPGSockDrivUDP6.h"
#include "Netns.h"
#include "PGEpoll.h"
#include "PGSockOutbox.h"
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
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    received.emplace_back(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength);
    from.push_back(*src);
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
  std::vector<PGAddr> from;
};

TEST(CPGSockDrivUDP4ReadTest, EveryDatagramGoesUpOnceInOrderAtMost64ANotice) {
  pgharness::isolateProcessNetwork();
  const PGSockNetEnv net = netWithoutInterfaces(PGAddr{});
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

// Offloaded messages a send call's datagrams need, by the outbox's limits:
// segments and bytes per message, equal sizes with a shorter last one.
unsigned offloadedMessages(const std::vector<unsigned> &lengths) {
  unsigned messages = 0;
  for (std::size_t i = 0; i < lengths.size(); ++messages) {
    unsigned bytes = lengths[i], count = 1;
    const unsigned head = lengths[i++];
    while (i < lengths.size() && count < PGSockOutbox::kGsoSegmentsMax && lengths[i] <= head &&
           bytes + lengths[i] <= PGSockOutbox::kGsoBytesMax) {
      bytes += lengths[i];
      ++count;
      if (lengths[i++] < head) break;
    }
  }
  return messages;
}

// Sizes around the offload's edges: 64 segments of 1015 bytes fit one
// message, of 1016 they do not; 4096 is the most a driver hands up.
TEST(CPGSockDrivUDP6ReadTest, AFileCrossesLoopbackByteExactInBatchesWithAndWithoutOffloads) {
  pgharness::isolateProcessNetwork();
  const PGSockNetEnv net = netWithoutInterfaces(PGAddr{});
  struct Offload {
    bool gso, gro;
  };
  for (const Offload offload :
       {Offload{true, true}, Offload{false, true}, Offload{true, false}, Offload{false, false}}) {
    for (const unsigned size : {5u, 1000u, 1015u, 1016u, 1400u, 4096u}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << (offload.gso ? ", offload" : ", single sends")
                                        << (offload.gro ? ", coalesced reads" : ", single reads"));
      pgSockOffloadAllow(offload.gso, offload.gro);
      ReadProc procA, procB;
      CPGSockDrivUDP6 a(net), b(net);
      const PGSocketDrivConfig config{0, 64, 0, 0};
      const PGAddr bind = v6loop(0, 1);
      for (auto [driv, proc] : {std::pair{&a, &procA}, std::pair{&b, &procB}}) {
        ASSERT_EQ(driv->Initialize(0, proc, &config), 1);
        driv->SetLocalAddr(&bind);
        ASSERT_EQ(driv->Enable(1), 1);
      }
      PGAddr localA{}, localB{};
      a.GetLocalAddr(&localA);
      b.GetLocalAddr(&localB);
      ASSERT_GE(procB.readFd, 0);
      int groOn = 0;
      socklen_t groSize = sizeof groOn;
      ASSERT_EQ(getsockopt(procB.readFd, SOL_UDP, UDP_GRO, &groOn, &groSize), 0);
      EXPECT_EQ(groOn != 0, offload.gro) << "coalesced reads where allowed";

      // Three send calls' worth of up to 64 datagrams (one offloaded
      // message at 1015 bytes, two at 1016) and 66 KB, which the receive
      // buffer holds as single datagrams too; the file's last datagram
      // shorter (but not below the 5 bytes a driver hands up).
      const unsigned perCall = std::min(64u, 66000u / size);
      std::vector<uint8_t> file(3 * perCall * size - std::min(size / 3, size - 5));
      for (std::size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7 + i / 251);
      std::vector<uint8_t> got;
      unsigned datagrams = 0, notices = 0;
      for (std::size_t at = 0; at < file.size();) {
        PGSockOutbox::Scope scope;
        PGSockOutbox *box = scope.Box();
        ASSERT_NE(box, nullptr);
        std::vector<unsigned> lengths;
        while (lengths.size() < perCall && at < file.size()) {
          const unsigned length = unsigned(std::min<std::size_t>(size, file.size() - at));
          PGSocketBuf buf{file.data(), uint32_t(at), uint32_t(file.size()), length};
          ASSERT_EQ(a.Send(0, &localB, &buf, nullptr, 0), int(length));
          at += length;
          lengths.push_back(length);
        }
        const unsigned queued = unsigned(lengths.size());
        ASSERT_EQ(box->Queued(), queued) << "a datagram left outside the send call's batch";
        box->Flush();
        EXPECT_EQ(box->LastCalls(), 1u) << "one system call for the call's datagrams";
        EXPECT_EQ(box->LastMessages(), offload.gso ? offloadedMessages(lengths) : queued);
        datagrams += queued;
        while (procB.received.size() < datagrams) {
          ASSERT_TRUE(readable(procB.readFd, 2000))
              << procB.received.size() << " of " << datagrams << " went up";
          b.SelectProc(procB.readFd, kPGSockReadable, 0, 0);
          ++notices;
        }
      }
      ASSERT_EQ(procB.received.size(), datagrams);
      for (const auto &d : procB.received) got.insert(got.end(), d.begin(), d.end());
      EXPECT_EQ(got, file) << "not byte-exact";
      for (const PGAddr &from : procB.from) EXPECT_TRUE(pgSockAddrEqual(from, localA));
      EXPECT_LT(notices, datagrams) << "one datagram per read";
      EXPECT_FALSE(readable(procB.readFd, 0)) << "something was left behind";
      for (CPGSockDrivUDP6 *driv : {&a, &b}) {
        driv->Enable(0);
        driv->Clean();
      }
    }
  }
  pgSockOffloadAllow(true, true);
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
