// The TCP relay driver with scripted tunnels and a scripted resolver: relay
// list options, address choice by priority and use, the connect time-out
// on the tick clock, failures, relay-side addresses and the priority check.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "CPGSockDrivTCP.h"
#include "TransportTestKit.h"

using namespace transporttest;

namespace {

// Runs nothing by itself: whatever the driver reports or posts lands in public lists that the
// tests inspect and clear. There is no lock, as the tests in this file use a single thread.
class TcpProc final : public IPGSocketProc {
 public:
  // The flags are kept with the address because a withdrawal arrives through the same call, with
  // flags 0.
  void OnAddr(uint32_t, const PGAddr *addr, uint32_t flags) override { addrs.push_back({*addr, flags}); }
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t) override { socks.push_back({fd, mask}); }
  uint32_t OnReceive(uint32_t, const PGAddr *src, PGSocketBuf *, uint32_t) override {
    received.push_back(*src);
    return 0;
  }
  int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t b) override {
    // Both arguments are stored, since the fixture's runMsgs hands them back to MsgProc unchanged.
    msgs.push_back({target, type, a, b});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *, uint32_t) override {}
  void OnReport(uint32_t, uint32_t code) override { reports.push_back(code); }
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t fd, uint32_t bits, uint32_t set) override {
    masks.push_back({fd, bits, set});
  }

  struct Msg {
    uint32_t target, type, a, b;
  };
  std::vector<std::pair<PGAddr, uint32_t>> addrs;
  std::vector<std::pair<uint32_t, uint32_t>> socks;
  std::vector<PGAddr> received;
  std::deque<Msg> msgs;
  std::vector<uint32_t> reports;
  std::vector<std::vector<uint32_t>> masks;
};

// A tunnel that records what the driver does and answers as scripted.
class ScriptTunnel final : public IPGSocketTunnel {
 public:
  explicit ScriptTunnel(int fd) : m_fd(fd) {}
  int Initialize() override { return 1; }
  void Clean() override {}
  int Open(const PGAddr &relay, uint32_t, const PGAddr &, const char *) override {
    // The relay is recorded even when the open is scripted to fail, so opened lists attempts, not
    // successes.
    opened.push_back(relay);
    return openOk;
  }
  void Close() override { ++closes; }
  int Connected(int, uint32_t, uint32_t) override { return connected; }
  // Setting fd signals that bytes are still waiting, and the driver then asks for writability on
  // that socket. The result adds 24 to the payload: 10 bytes give 34.
  int Send(PGSocketBuf *buf, const PGAddr &, int *fd, uint32_t *) override {
    if (keepBytes) *fd = m_fd;
    return int(buf->uLength + 24);
  }
  // Hands out one scripted result per call and leaves the buffer untouched. A code with
  // kPGTunnelMore makes the driver call again, so the last result of a script should come without
  // it.
  uint32_t Receive(PGSocketBuf *, PGAddr *src, int, uint32_t) override {
    if (results.empty()) return kPGTunnelNothing;
    const auto [code, addr] = results.front();
    results.pop_front();
    *src = addr;
    return code;
  }
  int GetSelfAddr(uint32_t family, PGAddr *out) override {
    if (family != 0 || !self4Known) return 0;
    *out = self4;
    return 1;
  }
  int GetFdList(int *fds, uint32_t *count) override {
    // Reports a single descriptor. Its number, 100 or 200 in the fixture, only labels the tunnel
    // and is not an open socket.
    fds[0] = m_fd;
    *count = 1;
    return 1;
  }
  int SetPush(uint32_t value) override {
    push = value;
    return 1;
  }
  int SendFlush(int, uint32_t) override { return 0; }
  void TimerProc(uint32_t) override { ++timers; }

  std::vector<PGAddr> opened;
  int openOk = 1;
  // The scripted answer to Connected: 0 leaves the attempt pending, 1 completes it and -1 makes it
  // fail.
  int connected = 0;
  int closes = 0;
  int timers = 0;
  bool keepBytes = false;
  bool self4Known = false;
  PGAddr self4{};
  uint32_t push = 0;
  std::deque<std::pair<uint32_t, PGAddr>> results;

 private:
  int m_fd;
};

// Option 6/7 data: a count and 136-byte records.
std::vector<unsigned char> relayList(const std::vector<std::pair<uint32_t, std::string>> &relays) {
  // Leaves space for one record even when the list is empty, giving 4 + 136 = 140 bytes. That is
  // the shortest length the driver accepts, so an empty list tests the count and not the size.
  std::vector<unsigned char> data(4 + std::max<size_t>(1, relays.size()) * kPGRelayRecordSize, 0);
  const uint32_t count = uint32_t(relays.size());
  std::memcpy(data.data(), &count, 4);
  for (size_t i = 0; i < relays.size(); ++i) {
    unsigned char *rec = data.data() + 4 + i * kPGRelayRecordSize;
    // A record holds its type at offset 0 and its name at offset 8. The zero fill terminates the
    // name as long as it is shorter than 128 characters.
    std::memcpy(rec, &relays[i].first, 4);
    std::memcpy(rec + 8, relays[i].second.c_str(), relays[i].second.size());
  }
  return data;
}

class CPGSockDrivTCPTest : public ::testing::Test {
 protected:
  CPGSockDrivTCPTest()
      : driv(
            &tcp, &http,
            [this](const char *name, PGAddr *out, unsigned max, unsigned) {
              unsigned n = 0;
              // Looked up at each call, so a test can change names to make the next resolution
              // give other addresses. An unknown name resolves to none.
              for (const PGAddr &a : names[name]) {
                if (n < max) out[n++] = a;
              }
              return n;
            },
            [this] { return pick; }) {
    const PGSocketDrivConfig config{serverMode, 64, 0, 0};
    EXPECT_EQ(driv.Initialize(0, &proc, &config), 1);
  }
  int setList(uint32_t code, const std::vector<std::pair<uint32_t, std::string>> &relays) {
    const std::vector<unsigned char> data = relayList(relays);
    return driv.SetOption(code, data.data(), uint32_t(data.size()));
  }
  void runMsgs() {
    while (!proc.msgs.empty()) {
      const TcpProc::Msg m = proc.msgs.front();
      // Popped before handling, because MsgProc may post again. Messages for other targets are
      // discarded.
      proc.msgs.pop_front();
      if (m.target == kPGDrivTCP) driv.MsgProc(m.type, m.a, m.b);
    }
  }
  // Opens the next tunnel and returns the relay address it was opened for.
  PGAddr tryNext() {
    // Sends the try message directly instead of waiting for a queued one. Trying then gives 0 for
    // the TCP tunnel or 1 for the HTTP tunnel, and a higher value means that no attempt is
    // running.
    driv.MsgProc(CPGSockDrivTCP::kMsgTry, 0, 0);
    const uint32_t t = driv.Trying();
    EXPECT_LE(t, 1u);
    ScriptTunnel &tun = t == 0 ? tcp : http;
    return tun.opened.empty() ? PGAddr{} : tun.opened.back();
  }
  void lastFail(PGAddr *addr, uint32_t *reason) {
    unsigned char out[24];
    // Option 11 returns 24 bytes, a 20-byte address followed by a 4-byte reason, and takes both
    // pointers as integers.
    uint32_t size = 24;
    ASSERT_EQ(driv.GetOption(11, uintptr_t(out), uintptr_t(&size)), 1);
    std::memcpy(addr, out, 20);
    std::memcpy(reason, out + 20, 4);
  }

  uint32_t serverMode = 0;
  unsigned pick = 0;
  std::map<std::string, std::vector<PGAddr>> names{
      {"pref:443", {v4(127, 0, 0, 1, 443)}},
      {"base:80", {v4(127, 0, 0, 2, 80)}},
      {"other:443", {v4(127, 0, 0, 3, 443)}},
  };
  TcpProc proc;
  ScriptTunnel tcp{100}, http{200};
  // Declared last so that the tunnels, proc and the values its callbacks read are built before the
  // driver and outlive it.
  CPGSockDrivTCP driv;
};

}  // namespace

TEST_F(CPGSockDrivTCPTest, RelayListOptions) {
  // One byte less than a count and a single record need (4 + 136 = 140).
  const std::vector<unsigned char> shortData(139, 0);
  EXPECT_EQ(driv.SetOption(6, shortData.data(), 139), 0);
  EXPECT_EQ(driv.SetOption(7, shortData.data(), 139), 0);
  EXPECT_EQ(setList(7, {}), 1);
  EXPECT_TRUE(driv.RelayList().empty()) << "nothing given, nothing changes";
  EXPECT_EQ(setList(7, {{0, "pref:443"}}), 1);
  EXPECT_EQ(setList(6, {{1, "base:80"}}), 1);
  using List = std::vector<std::pair<std::string, uint32_t>>;
  EXPECT_EQ(driv.RelayList(), (List{{"base:80", 0}})) << "option 6 rebuilds from the base list alone";
  EXPECT_EQ(setList(7, {{0, "pref:443"}}), 1);
  // The number beside each name comes from the option that supplied it, 1 for the preferred list
  // and 0 for the base list, and the higher one is listed first.
  EXPECT_EQ(driv.RelayList(), (List{{"pref:443", 1}, {"base:80", 0}}));
  EXPECT_EQ(driv.AddrCount(), 2u);

  // A count that claims more records than were given is refused.
  std::vector<unsigned char> lying = relayList({{0, "x:1"}});
  // Claims 1000 records in a block that holds one. The count has to be checked against the given
  // size before any record is read.
  const uint32_t many = 1000;
  std::memcpy(lying.data(), &many, 4);
  EXPECT_EQ(driv.SetOption(6, lying.data(), uint32_t(lying.size())), 0);

  const uint32_t push = 7;
  // The push value goes to both tunnels, whichever of them is in use later, and needs its full
  // four bytes.
  EXPECT_EQ(driv.SetOption(5, &push, 4), 1);
  EXPECT_EQ(tcp.push, 7u);
  EXPECT_EQ(http.push, 7u);
  EXPECT_EQ(driv.SetOption(5, &push, 3), 0);
  char name[128] = "server";
  EXPECT_EQ(driv.SetOption(9, name, 127), 0);
  EXPECT_EQ(driv.SetOption(9, name, 128), 1);
  EXPECT_EQ(driv.SetOption(10, nullptr, 0), 1);
}

TEST_F(CPGSockDrivTCPTest, ServerModeNeverTakesAList) {
  CPGSockDrivTCP server(&tcp, &http);
  const PGSocketDrivConfig config{1, 64, 0, 0};
  ASSERT_EQ(server.Initialize(0, &proc, &config), 1);
  const std::vector<unsigned char> data = relayList({{0, "127.0.0.1:443"}});
  // In server mode the options still return 1, so a caller sees success although the list stays
  // empty.
  EXPECT_EQ(server.SetOption(6, data.data(), uint32_t(data.size())), 1);
  EXPECT_EQ(server.SetOption(7, data.data(), uint32_t(data.size())), 1);
  EXPECT_TRUE(server.RelayList().empty());
}

TEST_F(CPGSockDrivTCPTest, ChoosesByPriorityThenLeastUsed) {
  // Gives the type 2 name an address that does resolve, so its absence from AddrCount is due to
  // the type and not to a failed lookup.
  names["type2:1"] = {v4(127, 0, 0, 9, 1)};
  ASSERT_EQ(setList(6, {{1, "base:80"}, {2, "type2:1"}}), 1);
  ASSERT_EQ(setList(7, {{0, "pref:443"}}), 1);
  EXPECT_EQ(driv.AddrCount(), 2u) << "type 2 resolves but is never a candidate";
  ASSERT_EQ(driv.Enable(1), 1);
  std::vector<PGAddr> chosen;
  for (int i = 0; i < 3; ++i) {
    proc.msgs.clear();
    chosen.push_back(tryNext());
    // Ends the attempt but keeps the use counts. The preferred and base addresses go from 0/0 to
    // 1/0 and then 1/1, so the choice is preferred, base, preferred.
    driv.Enable(0);
    driv.Enable(1);
  }
  EXPECT_EQ(chosen[0].ucAddr[15], 1) << "equal use counts choose the preferred list";
  EXPECT_EQ(chosen[1].ucAddr[15], 2);
  EXPECT_EQ(chosen[2].ucAddr[15], 1);
  EXPECT_EQ(http.opened.size(), 1u) << "the base relay is an HTTP tunnel";
}

TEST_F(CPGSockDrivTCPTest, OnlyTheFirstEightLeastUsedAreCandidates) {
  names["a:1"].clear();
  for (uint8_t i = 1; i <= 8; ++i) names["a:1"].push_back(v4(127, 0, 1, i, 1));
  names["b:1"] = {v4(127, 0, 1, 9, 1)};
  ASSERT_EQ(setList(7, {{0, "a:1"}, {0, "b:1"}}), 1);
  ASSERT_EQ(driv.AddrCount(), 9u);
  ASSERT_EQ(driv.Enable(1), 1);
  // Only eight of the nine addresses are candidates, so position 8 wraps round to the first one,
  // 127.0.1.1.
  pick = 8;  // position 8 of nine would be the ninth address
  EXPECT_EQ(tryNext().ucAddr[15], 1);
  driv.Enable(0);
  driv.Enable(1);
  pick = 6;
  EXPECT_EQ(tryNext().ucAddr[15], 8) << "the candidates moved on past the used one";
}

TEST_F(CPGSockDrivTCPTest, ConnectTimeoutAfterEightTicksAndReresolveOnTheThird) {
  ASSERT_EQ(setList(7, {{0, "pref:443"}}), 1);
  ASSERT_EQ(driv.Enable(1), 1);
  proc.msgs.clear();
  const PGAddr relay = tryNext();
  EXPECT_EQ(driv.SlotFlags(0), 1u);
  // The socket is watched for writing as well as reading while the connection is being set up.
  EXPECT_EQ(proc.socks.back(), std::make_pair(100u, uint32_t(kPGSockReadable | kPGSockWritable)));
  for (int i = 0; i < 7; ++i) driv.TimerProc(0);
  EXPECT_EQ(driv.Trying(), 0u) << "still tried at 7 ticks";
  EXPECT_GT(tcp.timers, 0) << "the handshake advances every second";
  // The eighth tick ends the attempt: the reason is stored for option 11, report 7 goes out and
  // the socket leaves the table.
  driv.TimerProc(0);
  PGAddr failed{};
  uint32_t reason = 0;
  lastFail(&failed, &reason);
  EXPECT_EQ(reason, kPGRelayReasonTimeout);
  EXPECT_EQ(failed.ucAddr[15], relay.ucAddr[15]);
  EXPECT_EQ(proc.reports.back(), 7u);
  EXPECT_EQ(proc.socks.back(), std::make_pair(100u, 0u));

  // Two more time-outs on the same address make its name resolve again.
  names["pref:443"] = {v4(127, 0, 0, 5, 443)};
  for (int round = 0; round < 2; ++round) {
    // A value above 1 means no attempt is running, so one is started by hand. Otherwise the eight
    // ticks go to the attempt already under way.
    if (driv.Trying() > 1) tryNext();
    for (int i = 0; i < 8; ++i) driv.TimerProc(0);
  }
  driv.TimerProc(0);
  proc.msgs.clear();
  EXPECT_EQ(driv.AddrCount(), 1u);
  driv.Enable(0);
  driv.Enable(1);
  if (driv.Trying() > 1) tryNext();
  EXPECT_EQ(tcp.opened.back().ucAddr[15], 5) << "the name now gives another address";

  unsigned char out[24];
  // One byte short of the 24 that option 11 returns, which must be refused.
  uint32_t small = 23;
  EXPECT_EQ(driv.GetOption(11, uintptr_t(out), uintptr_t(&small)), 0);
}

TEST_F(CPGSockDrivTCPTest, ConnectedTunnelCarriesDataAndAddresses) {
  ASSERT_EQ(setList(7, {{0, "pref:443"}}), 1);
  std::vector<unsigned char> bytes(64, 1);
  // The buffer holds 64 bytes but only 10 are payload, and the send result has to be based on the
  // 10.
  PGSocketBuf buf{bytes.data(), 0, 64, 10};
  const PGAddr peer = v4(127, 0, 0, 50, 9);
  EXPECT_EQ(driv.Send(0, &peer, &buf, nullptr, 0), -1);
  EXPECT_EQ(driv.GetAddrInfo(0, &peer, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(driv.Enable(1), 1);
  tryNext();
  // Set after the attempt has started, so the connection completes only when the socket event
  // below makes the driver ask.
  tcp.connected = 1;
  tcp.self4Known = true;
  tcp.self4 = v4(127, 0, 0, 77, 1000);
  tcp.results = {{kPGTunnelData4 | kPGTunnelMore, peer},
                 {kPGTunnelSelf6 | kPGTunnelMore, v6loop(2000)},
                 {kPGTunnelPush, PGAddr{}}};
  // This one event completes the connection and reads all three results, because the first two
  // carry kPGTunnelMore.
  driv.SelectProc(100, kPGSockReadable, 0, 0);
  EXPECT_EQ(driv.Current(), 0u);
  ASSERT_EQ(proc.received.size(), 1u);
  EXPECT_EQ(proc.received[0].ucAddr[15], 50);
  // The first address comes from GetSelfAddr on the tunnel, the second from the scripted Self6
  // result.
  ASSERT_EQ(proc.addrs.size(), 2u);
  EXPECT_EQ(proc.addrs[0].first.ucAddr[15], 77);
  EXPECT_EQ(proc.reports.back(), 2u) << "push notification";
  EXPECT_EQ(driv.AddrIsLocal(0, &tcp.self4, 0), 1);
  PGAddr otherPort = tcp.self4;
  // The same address with another port is not local, so the comparison must include the port.
  otherPort.usPort = 1001;
  EXPECT_EQ(driv.AddrIsLocal(0, &otherPort, 0), 0);
  const PGAddr v6 = v6loop(2000);
  EXPECT_EQ(driv.AddrIsLocal(0, &v6, 0), 1);

  tcp.keepBytes = true;
  EXPECT_EQ(driv.Send(0, &peer, &buf, nullptr, 0), 34);
  EXPECT_EQ(proc.masks.back(), (std::vector<uint32_t>{100, kPGSockWritable, 1}));
  uint32_t through = 99;
  ASSERT_EQ(driv.GetAddrInfo(0, &peer, &through, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(through, 16u);

  // Disabling withdraws the addresses only when the I/O thread runs message 0.
  proc.addrs.clear();
  proc.msgs.clear();
  // Only queues the work. The addresses stay announced until the messages run, and each is then
  // withdrawn with flags 0.
  driv.Enable(0);
  EXPECT_TRUE(proc.addrs.empty());
  runMsgs();
  ASSERT_EQ(proc.addrs.size(), 2u);
  EXPECT_EQ(proc.addrs[0].second, 0u);
  EXPECT_EQ(proc.addrs[1].second, 0u);
}

TEST_F(CPGSockDrivTCPTest, TunnelFailureGivesReasonElevenAndNoTunnelReport) {
  ASSERT_EQ(setList(7, {{0, "pref:443"}}), 1);
  ASSERT_EQ(driv.Enable(1), 1);
  // Drops what Enable queued, so that runMsgs below handles only the messages caused by the
  // failure.
  proc.msgs.clear();
  const PGAddr relay = tryNext();
  tcp.connected = -1;
  driv.SelectProc(100, kPGSockWritable, 0, 0);
  PGAddr failed{};
  uint32_t reason = 0;
  lastFail(&failed, &reason);
  EXPECT_EQ(reason, kPGRelayReasonFail);
  EXPECT_EQ(failed.ucAddr[15], relay.ucAddr[15]);
  EXPECT_EQ(driv.Trying(), kPGRelayNone);
  runMsgs();
  // Report 7 tells of the failed relay, and 0 follows when no other address is left to try.
  EXPECT_EQ(proc.reports, (std::vector<uint32_t>{7, 0}));

  // An open failure ends the attempt at once; nothing to try reports 0.
  tcp.openOk = 0;
  proc.reports.clear();
  driv.MsgProc(CPGSockDrivTCP::kMsgTry, 0, 0);
  EXPECT_EQ(driv.Trying(), kPGRelayNone);
  runMsgs();
  EXPECT_EQ(proc.reports, std::vector<uint32_t>{0});
}

TEST_F(CPGSockDrivTCPTest, BetterPriorityDropsTheTunnelAndRetries) {
  // The record type selects the tunnel and the option sets the priority. With type 0 the base
  // relay therefore uses the TCP tunnel here, at the lower priority.
  ASSERT_EQ(setList(6, {{0, "base:80"}}), 1);
  ASSERT_EQ(driv.Enable(1), 1);
  tryNext();
  tcp.connected = 1;
  driv.SelectProc(100, kPGSockWritable, 0, 0);
  ASSERT_EQ(driv.Current(), 0u);
  proc.msgs.clear();
  // The new list only queues the priority check. Running the messages drops the working tunnel and
  // starts the attempt at 127.0.0.1.
  ASSERT_EQ(setList(7, {{0, "pref:443"}}), 1);
  runMsgs();
  EXPECT_EQ(tcp.opened.back().ucAddr[15], 1) << "reconnected to the preferred relay";
  // The script would already answer connected, but the new attempt stays pending until an event on
  // its socket makes the driver ask.
  EXPECT_EQ(driv.Trying(), 0u);
}
