// The relay layer of the test rendezvous server with the engine's TCP relay
// driver and its real TCP and HTTP tunnels on loopback: the relay-side
// address, datagrams both ways through the relay's UDP socket, pushes, and
// the relay going away.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CPGSockDrivTCP.h"
#include "CPGSocketTunnelHTTP.h"
#include "CPGSocketTunnelTCP.h"
#include "Netns.h"
#include "PGWireAddr.h"
#include "RendezvousRelayLayer.h"
#include "RendezvousTestKit.h"

namespace {

using rendezvoustest::ip4;

// Runs a driver as the transport would: its descriptors polled, its queue
// messages delivered, its up-calls recorded.
class DriverPump final : public IPGSocketProc {
 public:
  void OnAddr(uint32_t, const PGAddr *addr, uint32_t flags) override { addrs.push_back({*addr, flags}); }
  // A mask of 0 takes the descriptor out of the poll set; priv is kept to be handed back to
  // SelectProc.
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t priv) override {
    if (mask) {
      socks[int(fd)] = {mask, priv};
    } else {
      socks.erase(int(fd));
    }
  }
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    received.push_back(
        {*src, std::string(reinterpret_cast<char *>(buf->pData) + buf->uOffset, buf->uLength)});
    return 0;
  }
  // Messages are queued and not delivered here, so the driver is never entered again from inside
  // its own up-call. Those for other targets are dropped but still reported as posted.
  int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t b) override {
    if (target == kPGDrivTCP) msgs.push_back({type, a, b});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *, uint32_t) override {}
  void OnReport(uint32_t, uint32_t code) override { reports.push_back(code); }
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t fd, uint32_t bits, uint32_t set) override {
    auto it = socks.find(int(fd));
    if (it == socks.end()) return;
    // Changes the given bits and keeps the others: mask 1 with bits 2 becomes 3 when set and 1
    // again when cleared.
    it->second.first = set ? (it->second.first | bits) : (it->second.first & ~bits);
  }

  // One pass over the descriptors (waiting up to waitMs), then the messages.
  void pump(IPGSocketDriv &driv, int waitMs = 20) {
    // The poll list is a copy because SelectProc may add or remove entries of socks through
    // OnSetSock. For the same reason each descriptor is looked up again before its call.
    std::vector<pollfd> fds;
    for (const auto &[fd, s] : socks) {
      fds.push_back({fd, short(((s.first & 1) ? POLLIN : 0) | ((s.first & 2) ? POLLOUT : 0)), 0});
    }
    if (!fds.empty() && poll(fds.data(), fds.size(), waitMs) > 0) {
      for (const pollfd &p : fds) {
        auto it = socks.find(p.fd);
        if (it == socks.end() || !p.revents) continue;
        // A hang-up counts as readable so that the driver's read finds the end of the stream. An
        // error sets both bits, giving 3, and so wakes a driver that waits only to write.
        const uint32_t ready = ((p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1u : 0u) |
                               ((p.revents & (POLLOUT | POLLERR)) ? 2u : 0u);
        driv.SelectProc(p.fd, ready, it->second.second, 0);
      }
    }
    // Each message leaves the queue before its call, and the loop also delivers messages that
    // MsgProc posts meanwhile.
    while (!msgs.empty()) {
      const auto [type, a, b] = msgs.front();
      msgs.pop_front();
      driv.MsgProc(type, a, b);
    }
  }
  bool pumpUntil(IPGSocketDriv &driv, const std::function<bool()> &done) {
    // With descriptors that stay idle, 500 passes of 20 ms give up after about 10 seconds. Without
    // descriptors a pass does not wait at all.
    for (int i = 0; i < 500 && !done(); ++i) pump(driv);
    return done();
  }

  struct Msg {
    uint32_t type, a, b;
  };
  std::map<int, std::pair<uint32_t, uint32_t>> socks;
  std::deque<Msg> msgs;
  std::vector<std::pair<PGAddr, uint32_t>> addrs;
  std::vector<std::pair<PGAddr, std::string>> received;
  std::vector<uint32_t> reports;
};

std::vector<unsigned char> relayList(uint32_t type, const PGAddr &relay) {
  std::vector<unsigned char> data(4 + kPGRelayRecordSize, 0);
  const uint32_t count = 1;
  std::memcpy(data.data(), &count, 4);
  std::memcpy(data.data() + 4, &type, 4);
  const std::string name = "127.0.0.1:" + std::to_string(relay.usPort);
  std::memcpy(data.data() + 12, name.c_str(), name.size());
  return data;
}

// A plain UDP socket on 127.0.0.1 standing for another station.
struct UdpPeer {
  UdpPeer() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    addr = ip4(1, ntohs(sa.sin_port));
  }
  ~UdpPeer() { close(fd); }
  std::string recvFrom(PGAddr *from) {
    pollfd p{fd, POLLIN, 0};
    // Gives up after 5 seconds with an empty string and leaves *from as it was, so a lost datagram
    // fails the comparison instead of hanging the test.
    if (poll(&p, 1, 5000) != 1) return {};
    char buf[4096];
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sa), &len);
    *from = ip4(1, ntohs(sa.sin_port));
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
  }
  void sendTo(const PGAddr &to, const std::string &data) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.usPort);
    std::memcpy(&sa.sin_addr, to.ucAddr + 12, 4);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  }
  int fd = -1;
  PGAddr addr{};
};

}  // namespace

// Runs the same course for tunnel type 0 (TCP) and type 1 (HTTP), each with a new server, relay
// and driver. The steps build on each other: the address learned first is where the peer sends
// later, and the relay is stopped last.
TEST(RendezvousRelayLayerTest, TunnelsOfBothTypesCarryDatagramsThroughTheRelay) {
  pgharness::isolateProcessNetwork();
  for (const uint32_t type : {0u, 1u}) {
    SCOPED_TRACE(type == 0 ? "TCP tunnel" : "HTTP tunnel");
    pgrendezvous::RendezvousConfig rc;
    rc.timeoutSec = 60;
    pgrendezvous::RendezvousServer server(rc);
    pgrendezvous::RelayLayer relay;
    // The empty kind list means that the relay is started and stopped with the server but is given
    // no datagrams by it.
    ASSERT_TRUE(server.AddLayer(&relay, {}));
    ASSERT_TRUE(server.Start());

    CPGSysNet net([](std::vector<PGNetIf> &) { return true; });
    CPGSocketTunnelTCP tcp(&net);
    CPGSocketTunnelHTTP http(&net);
    CPGSockDrivTCP driv(&tcp, &http);
    DriverPump proc;
    const PGSocketDrivConfig config{0, 64, 0, 0};
    ASSERT_EQ(driv.Initialize(0, &proc, &config), 1);
    // The listeners get their ports in the relay's Start, so their addresses can be read only
    // after server.Start().
    const auto list = relayList(type, type == 0 ? relay.TcpAddr() : relay.HttpAddr());
    ASSERT_EQ(driv.SetOption(6, list.data(), uint32_t(list.size())), 1);
    ASSERT_EQ(driv.Enable(1), 1);
    ASSERT_TRUE(proc.pumpUntil(driv, [&] { return !proc.addrs.empty(); })) << "no relay-side address";
    const PGAddr self = proc.addrs[0].first;
    EXPECT_EQ(proc.addrs[0].second, 1u);
    EXPECT_EQ(driv.Current(), type);
    EXPECT_EQ(driv.AddrIsLocal(0, &self, 0), 1);

    // Up: the relay sends from the relay-side address.
    UdpPeer peer;
    std::string data(1500, 'u');
    std::vector<uint8_t> room(kPGSocketBufHeadroom + data.size());
    std::memcpy(room.data() + kPGSocketBufHeadroom, data.data(), data.size());
    PGSocketBuf buf{room.data(), kPGSocketBufHeadroom, uint32_t(room.size()), uint32_t(data.size())};
    // The return value counts 24 bytes besides the data, so 1500 bytes give 1524.
    ASSERT_EQ(driv.Send(0, &peer.addr, &buf, nullptr, 0), int(data.size() + 24));
    PGAddr from{};
    EXPECT_EQ(peer.recvFrom(&from), data);
    // The same port on both sides shows that the datagram left through the tunnel's own UDP
    // socket.
    EXPECT_EQ(from.usPort, self.usPort);
    // Down: what reaches the relay-side address arrives with its sender.
    peer.sendTo(self, "down");
    ASSERT_TRUE(proc.pumpUntil(driv, [&] { return !proc.received.empty(); }));
    EXPECT_EQ(proc.received[0].second, "down");
    EXPECT_EQ(proc.received[0].first.usPort, peer.addr.usPort);

    // Pushes: asked on the timer, notified as report 2.
    const uint32_t on = 1;
    ASSERT_EQ(driv.SetOption(5, &on, 4), 1);
    driv.TimerProc(0);
    // The relay must have counted the request before NotifyPush is called, because it notifies
    // just the tunnels whose push flag is set, and it sets that flag before it counts.
    for (int i = 0; i < 500 && relay.PushRequests() == 0; ++i) proc.pump(driv, 5);
    ASSERT_GT(relay.PushRequests(), 0u);
    relay.NotifyPush();
    ASSERT_TRUE(proc.pumpUntil(
        driv, [&] { return std::find(proc.reports.begin(), proc.reports.end(), 2u) != proc.reports.end(); }));

    // The relay going away fails the tunnel with reason 11 and withdraws the address.
    server.Stop();
    ASSERT_TRUE(proc.pumpUntil(driv, [&] { return proc.addrs.back().second == 0; }));
    EXPECT_EQ(proc.addrs.back().first, self);
    unsigned char out[24];
    uint32_t size = 24, reason = 0;
    ASSERT_EQ(driv.GetOption(11, uintptr_t(out), uintptr_t(&size)), 1);
    std::memcpy(&reason, out + 20, 4);
    EXPECT_EQ(reason, kPGRelayReasonFail);
    EXPECT_NE(std::find(proc.reports.begin(), proc.reports.end(), 7u), proc.reports.end());
    // proc is declared after driv and so is destroyed first; the driver is cleaned while the
    // object it calls back still exists.
    driv.Clean();
  }
}
