// The UDP4 driver with its NAT clients on real loopback sockets (inside the
// test's own network namespace): the loop exchange with a scripted server
// socket, the public address and path descriptions the transport asks for,
// data to the server wrapped in kind 128, a peer punched and then reached,
// and a server-mode driver unwrapping what stations wrap.
#include "CPGSockDrivUDP4NatClients.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "Netns.h"
#include "PGSockPeer.h"
#include "PGSockUdpSocket.h"
#include "PGWireUdp4.h"
#include "TransportTestKit.h"

using namespace transporttest;

namespace {

class Proc final : public IPGSocketProc {
 public:
  void OnAddr(uint32_t, const PGAddr *addr, uint32_t flags) override { addrs.push_back({*addr, flags}); }
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    if (priv == 0 && mask) mainFd = int(fd);
  }
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    received.push_back(
        {*src, std::vector<uint8_t>(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength)});
    return 0;
  }
  int PostMsg(uint32_t, uint32_t type, uint32_t, uint32_t) override {
    std::lock_guard lock(m_mutex);
    msgs.push_back(type);
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *addr, uint32_t up) override { peers.push_back({*addr, up}); }
  void OnReport(uint32_t, uint32_t) override {}
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}

  int mainFd = -1;
  std::vector<std::pair<PGAddr, uint32_t>> addrs, peers;
  std::vector<std::pair<PGAddr, std::vector<uint8_t>>> received;
  std::vector<uint32_t> msgs;

 private:
  std::mutex m_mutex;
};

// Reads datagrams from sock until one of kind arrives (or none within 2 s).
std::vector<uint8_t> next(PGSockUdpSocket &sock, uint8_t kind, PGAddr *from = nullptr) {
  while (readable(sock.Fd())) {
    uint8_t in[512];
    PGAddr src{};
    const int n = sock.Receive(in, sizeof(in), &src);
    if (n >= 2 && in[1] == kind) {
      if (from) *from = src;
      return std::vector<uint8_t>(in, in + n);
    }
  }
  return {};
}

// The driver reads what waits on its socket.
void pump(CPGSockDrivUDP4 &driv, Proc &proc) {
  while (readable(proc.mainFd, 50)) driv.SelectProc(proc.mainFd, kPGSockReadable, 0, 0);
}

class CPGSockDrivUDP4NatClientsTest : public ::testing::Test {
 protected:
  void SetUp() override { pgharness::isolateProcessNetwork(); }
  PGSockNetEnv net() { return netWithoutInterfaces(v4(127, 0, 0, 2, 0)); }
  uint64_t ms = 1000;
};

}  // namespace

TEST_F(CPGSockDrivUDP4NatClientsTest, LoopExchangeDataToTheServerAndAPunchedPeer) {
  PGSockUdpSocket server, peer;
  ASSERT_TRUE(server.Open(0, v4(127, 0, 0, 4, 0), 0, 1, nullptr));
  ASSERT_TRUE(peer.Open(0, v4(127, 0, 0, 3, 0), 0, 1, nullptr));
  auto clients = std::make_unique<CPGSockDrivUDP4NatClients>([this] { return ms; });
  CPGSockDrivUDP4NatClients &nat = *clients;
  CPGSockDrivUDP4 driv(net(), std::move(clients));
  Proc proc;
  const PGSocketDrivConfig config{0, 64, 0, 0};
  ASSERT_EQ(driv.Initialize(0, &proc, &config), 1);
  const PGAddr bind = v4(127, 0, 0, 2, 0, 1);
  driv.SetLocalAddr(&bind);
  const PGAddr serverAddr = server.Local();
  driv.SetInitProxy(&serverAddr);
  ASSERT_EQ(driv.Enable(1), 1);
  PGAddr local{};
  driv.GetLocalAddr(&local);

  // Enabled: the first loop request reaches the server from the driver's
  // socket, carrying its local address.
  PGAddr from{};
  auto dg = next(server, kPGUdp4LoopRequest, &from);
  ASSERT_EQ(dg.size(), 136u);
  EXPECT_TRUE(pgSockAddrEqual(from, local));
  PGUdp4Loop req;
  ASSERT_TRUE(pgUdp4LoopDecode(dg.data(), dg.size(), req));
  EXPECT_EQ(req.local, pgWireAddr4From(local));
  PGAddr pub{};
  EXPECT_EQ(driv.GetPubAddr(&pub), 0) << "no public address before the reply";

  // The reply: the public address is this socket's own (no NAT here), and
  // reported to the transport with flags 5.
  PGUdp4Loop reply;
  reply.kind = kPGUdp4LoopReply;
  reply.pub = pgWireAddr4From(local);
  uint8_t out[180];
  server.Send(out, unsigned(pgUdp4LoopEncode(reply, out, sizeof(out))), from, 0);
  pump(driv, proc);
  ASSERT_EQ(driv.GetPubAddr(&pub), 1);
  EXPECT_TRUE(pgSockAddrEqual(pub, local));
  ASSERT_FALSE(proc.addrs.empty());
  EXPECT_TRUE(pgSockAddrEqual(proc.addrs.back().first, local));
  EXPECT_EQ(proc.addrs.back().second, 5u);
  uint32_t through = 0;
  PGAddr l{}, r{}, relay{};
  ASSERT_EQ(driv.GetAddrInfo(0, &serverAddr, &through, &l, &r, &relay), 1);
  EXPECT_EQ(through, 12u) << "a server on a private address";
  EXPECT_TRUE(pgSockAddrEqual(r, serverAddr));

  // Data to the server goes wrapped, naming the public address.
  uint8_t raw[64 + 6] = {};
  raw[64 + 1] = 2;
  PGSocketBuf buf{raw, 64, sizeof(raw), 6};
  EXPECT_EQ(driv.Send(0, &serverAddr, &buf, nullptr, 0), 6);
  dg = next(server, kPGUdp4Relayed);
  PGUdp4Relayed wrapped;
  ASSERT_TRUE(pgUdp4RelayedDecode(dg.data(), dg.size(), wrapped));
  EXPECT_EQ(wrapped.src, pgWireAddr4From(local));
  EXPECT_EQ(wrapped.innerLen, 6u);

  // Data to a peer that is not reached: an extended connect request goes to
  // it (and the 143 to its server) while the data still goes straight.
  const PGAddr peerAddr = peer.Local();
  uint8_t raw2[64 + 6] = {};
  raw2[64 + 1] = 3;
  PGSocketBuf buf2{raw2, 64, sizeof(raw2), 6};
  EXPECT_EQ(driv.Send(0, &peerAddr, &buf2, &serverAddr, 0), 6);
  auto cnnt = next(peer, 147);
  ASSERT_EQ(cnnt.size(), 36u);
  EXPECT_FALSE(next(server, kPGUdp4ExtProxyRequest).empty());
  EXPECT_EQ(next(peer, 3).size(), 6u) << "the data itself, straight";

  // The peer answers 148: reached, reported, and data now goes through the
  // hole; the transport learns how.
  PGUdp4AddrMsg m;
  ASSERT_TRUE(pgUdp4AddrMsgDecode(cnnt.data(), cnnt.size(), m));
  m.kind = 148;
  m.addr[0] = pgWireAddr4From(local);
  m.addr[3] = pgWireAddr4From(peerAddr);
  peer.Send(out, unsigned(pgUdp4AddrMsgEncode(m, out, sizeof(out))), local, 0);
  pump(driv, proc);
  ASSERT_EQ(proc.peers.size(), 1u);
  EXPECT_TRUE(pgSockAddrEqual(proc.peers[0].first, peerAddr));
  EXPECT_EQ(proc.peers[0].second, 1u);
  EXPECT_TRUE(nat.WithHole([&](CPGSockDrivUDP4HoleClt &h) { return h.PeerPath(m.addr[2], nullptr); }));
  ASSERT_EQ(driv.GetAddrInfo(0, &peerAddr, &through, &l, &r, &relay), 1);
  EXPECT_EQ(through, 12u);
  EXPECT_TRUE(pgSockAddrEqual(r, peerAddr));
  raw2[64 + 1] = 4;
  EXPECT_EQ(driv.Send(0, &peerAddr, &buf2, &serverAddr, 0), 6);
  EXPECT_EQ(next(peer, 4).size(), 6u);

  // An echo from the peer is answered through the driver's socket.
  PGUdp4AddrMsg echo;
  echo.kind = 149;
  echo.addr[0] = pgWireAddr4From(peerAddr);
  echo.addr[1] = pgWireAddr4From(local);
  peer.Send(out, unsigned(pgUdp4AddrMsgEncode(echo, out, sizeof(out))), local, 0);
  pump(driv, proc);
  EXPECT_EQ(next(peer, 150).size(), 20u);

  // A new connect from the transport forgets the path; disabling forgets
  // the public address.
  driv.TryConnect(0, &peerAddr, nullptr, 0);
  EXPECT_EQ(driv.GetAddrInfo(0, &peerAddr, &through, &l, &r, &relay), 0);
  driv.Enable(0);
  EXPECT_EQ(driv.GetPubAddr(&pub), 0);
}

TEST_F(CPGSockDrivUDP4NatClientsTest, ServerModeUnwrapsStationDataFromItsActualSender) {
  PGSockUdpSocket station;
  ASSERT_TRUE(station.Open(0, v4(127, 0, 0, 3, 0), 0, 1, nullptr));
  CPGSockDrivUDP4 driv(net());
  Proc proc;
  const PGSocketDrivConfig config{1, 64, 0, 0};
  ASSERT_EQ(driv.Initialize(0, &proc, &config), 1);
  const PGAddr bind = v4(127, 0, 0, 4, 0, 1);
  driv.SetLocalAddr(&bind);
  ASSERT_EQ(driv.Enable(1), 1);
  PGAddr serverAddr{};
  driv.GetLocalAddr(&serverAddr);
  // The wrapper claims another sender: the actual one is believed.
  const uint8_t inner[6] = {0, 2, 0, 0, 5, 5};
  PGUdp4Relayed r;
  r.src = pgWireAddr4(198, 51, 100, 9, 1234);
  r.inner = inner;
  r.innerLen = sizeof(inner);
  uint8_t out[64];
  station.Send(out, unsigned(pgUdp4RelayedEncode(r, out, sizeof(out))), serverAddr, 0);
  pump(driv, proc);
  ASSERT_EQ(proc.received.size(), 1u);
  EXPECT_TRUE(pgSockAddrEqual(proc.received[0].first, station.Local()));
  EXPECT_EQ(proc.received[0].second, std::vector<uint8_t>(inner, inner + 6));
}
