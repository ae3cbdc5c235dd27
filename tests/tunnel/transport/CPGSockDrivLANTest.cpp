// The LAN driver on real sockets. Every test runs in a network namespace of
// its own: the loopback cases inside the process's isolated namespace (only
// lo), the LAN case on a bridge between two namespaces the test builds. The
// drivers' I/O and messages are stepped by hand; TimerProc is the clock.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPGSockDrivLAN.h"
#include "CPGSocketProc.h"
#include "Netns.h"
#include "NetnsTopology.h"
#include "TransportTestKit.h"
#include "pgUtil.h"

using namespace transporttest;

namespace {

// How long the tests wait for one more datagram before they take a socket as
// drained.
constexpr int kSettleMs = 50;

// The transport as the LAN driver sees it: queues messages, records the rest.
class LanProc final : public IPGSocketProc {
 public:
  void OnAddr(uint32_t, const PGAddr *, uint32_t) override {}
  // Keeps each call in order as an fd and mask pair, so a test can check that an old socket left
  // the table before its successor entered it.
  void OnSetSock(uint32_t, uint32_t fd, uint32_t mask, uint32_t) override {
    std::lock_guard lock(m_mutex);
    sockCalls.push_back({fd, mask});
  }
  // Copies uLength bytes starting at uOffset into a string, so the record doesn't depend on the
  // driver's buffer afterwards. It takes no lock, so a test must read received on the thread that
  // steps the driver.
  uint32_t OnReceive(uint32_t drivType, const PGAddr *src, PGSocketBuf *buf, uint32_t) override {
    received.push_back(
        {drivType, *src, std::string(reinterpret_cast<char *>(buf->pData + buf->uOffset), buf->uLength)});
    return 0;
  }
  // Only queues the message. Nothing runs until a test pops it, which is what lets a sweep be
  // stepped one message at a time. Returning 0 tells the driver that the post was refused.
  int PostMsg(uint32_t target, uint32_t type, uint32_t a, uint32_t) override {
    std::lock_guard lock(m_mutex);
    if (refusePosts) return 0;
    msgs.push_back({target, type, a});
    return 1;
  }
  void OnPeerAddr(uint32_t, const PGAddr *, uint32_t) override {}
  // Packs driver and code into one word: code 8 from driver 3 becomes 3 * 256 + 8 = 776.
  void OnReport(uint32_t drivType, uint32_t code) override { reports.push_back(drivType << 8 | code); }
  void SendProbe(uint32_t, const PGAddr *, const PGAddr *) override {}
  void RelayCount(uint32_t, uint32_t, uint32_t *) override {}
  void SetFdMask(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  // A retired socket leaves the table (recorded as mask 0) and is closed.
  void RetireFd(uint32_t drivType, int fd) override {
    // The record comes before the base class closes the descriptor, because a closed number may be
    // given out again to the next socket.
    OnSetSock(drivType, uint32_t(fd), 0, 0);
    IPGSocketProc::RetireFd(drivType, fd);
  }

  struct Msg {
    uint32_t target, type, a;
  };
  struct Recv {
    uint32_t drivType;
    PGAddr src;
    std::string bytes;
  };
  std::deque<Msg> msgs;
  std::vector<std::pair<uint32_t, uint32_t>> sockCalls;
  std::vector<Recv> received;
  std::vector<uint32_t> reports;
  bool refusePosts = false;

 private:
  // Held while messages and socket calls are recorded, since one test posts from a second thread.
  // The tests read the queues without it, so they may do so only while no other thread is posting.
  std::mutex m_mutex;
};

// One engine's LAN side: a driver, its transport stand-in and its addresses.
struct Engine {
  // The environment lambdas capture this, so an Engine must stay where it was built. They read
  // machine at each call, so a test can change the machine's addresses while the driver is alive.
  explicit Engine(std::vector<PGAddr> addrs, uint32_t serverMode = 0) : machine(std::move(addrs)) {
    PGSockNetEnv env;
    env.listAddrs = [this](PGAddr *out, unsigned room, unsigned) {
      unsigned n = 0;
      for (const PGAddr &a : machine) {
        // Returns the number of addresses written, not the number known: with room 1 and two
        // addresses the driver gets 1.
        if (n < room) out[n++] = a;
      }
      return n;
    };
    env.selectAddr = [this](PGAddr *out, const PGAddr &) {
      if (machine.empty()) return false;
      *out = machine.front();
      return true;
    };
    driv = std::make_unique<CPGSockDrivLAN>(env, [](unsigned) {});
    const PGSocketDrivConfig config{serverMode, 64, 0, 0};
    EXPECT_EQ(driv->Initialize(0, &proc, &config), 1);
  }
  CPGSockDrivLANPriv &priv() { return driv->Priv(); }
  // Handles every queued driver message; the unicast sweep included.
  void runMsgs() {
    // Each message is copied and popped before it is handled, because MsgProc may post the next
    // one. The loop therefore follows a chain such as the sweep to its end. Messages for other
    // targets are dropped unhandled.
    while (!proc.msgs.empty()) {
      const LanProc::Msg m = proc.msgs.front();
      proc.msgs.pop_front();
      if (m.target == kPGDrivLAN) driv->MsgProc(m.type, m.a, 0);
    }
  }
  // Reads every datagram waiting on the socket.
  // Reads until nothing more arrives for a moment: a loaded machine may hand
  // a loopback datagram to the socket a little after its send returned.
  void drain() {
    for (;;) {
      // Takes one SelectProc per successful poll, and data left in the socket makes the next poll
      // return at once. The closing poll has to time out, so each call costs at least kSettleMs.
      pollfd p{driv->Fd(), POLLIN, 0};
      if (poll(&p, 1, kSettleMs) != 1) return;
      driv->SelectProc(driv->Fd(), kPGSockReadable, 0, 0);
    }
  }
  // One TimerProc call counts as one second for the driver, so ages of minutes are tested without
  // waiting for them.
  void tick(unsigned seconds) {
    for (unsigned i = 0; i < seconds; ++i) driv->TimerProc(0);
  }
  // The peer table as PrivPeerList copies it out (at most room entries).
  std::vector<PGLanPeerRecord> records(uint32_t room = 16) {
    // The extra 0xee byte behind the last record shows an overrun. It also keeps the buffer
    // pointer usable when room is 0, which matters because a null pointer asks a different
    // question of PrivPeerList.
    std::vector<unsigned char> bytes(size_t(room) * kPGLanPeerRecordSize + 1, 0xee);
    const uint32_t n = priv().PrivPeerList(bytes.data(), room);
    EXPECT_EQ(bytes.back(), 0xee) << "wrote past the records";
    std::vector<PGLanPeerRecord> out(n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_TRUE(
          pgLanPeerRecordDecode(bytes.data() + i * kPGLanPeerRecordSize, kPGLanPeerRecordSize, out[i]));
    }
    return out;
  }
  std::vector<std::string> peers() {
    std::vector<std::string> names;
    for (const PGLanPeerRecord &r : records()) names.push_back(r.name);
    return names;
  }

  std::vector<PGAddr> machine;
  LanProc proc;
  // Declared last so that it is destroyed first, while the proc it was initialized with and the
  // addresses its callbacks read still exist.
  std::unique_ptr<CPGSockDrivLAN> driv;
};

// A plain UDP socket of the test, bound to a loopback address.
class Probe {
 public:
  explicit Probe(const PGAddr &bind) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // An IPv4 address sits in the last four of the 16 address bytes. The port in PGAddr is in host
    // order, hence the htons. Binding port 0 lets the kernel pick a free one.
    std::memcpy(&sa.sin_addr, bind.ucAddr + 12, 4);
    sa.sin_port = htons(bind.usPort);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0) << errno;
  }
  ~Probe() { close(m_fd); }
  void sendTo(const std::string &bytes, const PGAddr &dst) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, dst.ucAddr + 12, 4);
    sa.sin_port = htons(dst.usPort);
    // A fatal failure here leaves only this helper, and the calling test goes on. An empty string
    // would fail as well, since sendto then returns 0.
    ASSERT_GT(sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  }
  // Every datagram waiting (loopback delivers at once).
  std::vector<std::string> take() {
    std::vector<std::string> out;
    char buf[2048];
    for (;;) {
      pollfd p{m_fd, POLLIN, 0};
      // Returns once kSettleMs pass with nothing new, so an expected silence costs that long too.
      if (poll(&p, 1, kSettleMs) != 1) return out;
      const ssize_t n = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n < 0) return out;
      out.emplace_back(buf, size_t(n));
    }
  }

 private:
  int m_fd = -1;
};

// A control message as an engine writes it.
std::string ctrl(uint8_t kind, const std::string &text) {
  std::string msg(kPGLanScanMax + 4, '\0');
  // Encodes into a buffer with room to spare, then cuts it to the length the encoder returned. The
  // size passed in is read before the resize takes place.
  msg.resize(pgLanScanEncode(PGLanScan{kind, text}, msg.data(), msg.size()));
  return msg;
}

PGAddr lanPort(uint8_t d, unsigned index) {
  return v4(127, 0, 0, d, uint16_t(kPGLanPortFirst + index));
}

class CPGSockDrivLANTest : public ::testing::Test {
 protected:
  // The tests expect fixed port numbers, so a socket elsewhere on the machine holding 7654 would
  // shift every result. The namespace has to be in place before an Engine opens its socket.
  void SetUp() override { pgharness::isolateProcessNetworkPrivately(); }
};

}  // namespace

TEST_F(CPGSockDrivLANTest, TakesTheFirstFreeOfThreePortsAndFailsWhenAllAreTaken) {
  Engine a({}), b({}), c({}), d({});
  // Enable reports success even though no socket opens: PrivEnable has not switched the LAN mode
  // on yet.
  EXPECT_EQ(a.driv->Enable(1), 1);
  EXPECT_FALSE(a.driv->IsOpen()) << "Enable before PrivEnable opens nothing";
  // The engines keep their sockets open together, so each one passes over the ports already held:
  // a gets 7654, b 7655 and c 7656, leaving nothing for d.
  ASSERT_EQ(a.priv().PrivEnable(1, 0, "a", ""), 1);
  ASSERT_EQ(b.priv().PrivEnable(1, 0, "b", ""), 1);
  ASSERT_EQ(c.priv().PrivEnable(1, 0, "c", ""), 1);
  EXPECT_EQ(a.driv->BoundPort(), 7654);
  EXPECT_EQ(b.driv->BoundPort(), 7655);
  EXPECT_EQ(c.driv->BoundPort(), 7656);
  EXPECT_EQ(d.priv().PrivEnable(1, 0, "d", ""), 0);
  EXPECT_FALSE(d.driv->IsOpen());
  // Switching b off gives 7655 back, and d can then take it although 7654 and 7656 are still held.
  // The later Enable on b returns 1 but must not claim a port.
  ASSERT_EQ(b.priv().PrivEnable(0, 0, nullptr, nullptr), 1);
  EXPECT_EQ(b.driv->Enable(1), 1);
  EXPECT_FALSE(b.driv->IsOpen()) << "PrivEnable(0) switches the mode off";
  ASSERT_EQ(d.priv().PrivEnable(1, 0, "d", ""), 1);
  EXPECT_EQ(d.driv->BoundPort(), 7655);

  Engine server({}, 1);
  EXPECT_EQ(server.priv().PrivEnable(1, 0, "s", ""), 0) << "server mode never opens the socket";
}

TEST_F(CPGSockDrivLANTest, TwoEnginesFindEachOtherOnLoopback) {
  const PGAddr lo = v4(127, 0, 0, 1, 0);
  Engine a({lo}), b({lo});
  ASSERT_EQ(a.priv().PrivEnable(1, 0, "alice", "home"), 1);
  ASSERT_EQ(b.priv().PrivEnable(1, 0, "bob", ""), 1);
  // Drops whatever enabling queued, so that the loop below steps only what the scan posts.
  a.proc.msgs.clear();
  b.proc.msgs.clear();

  ASSERT_EQ(a.priv().PrivScanLaunch(0), 1);
  // One sweep step at a time, each engine reading what arrived, as the I/O
  // loops would: the sweep reaches the scanner itself on 127.0.0.x too.
  while (!a.proc.msgs.empty()) {
    const LanProc::Msg m = a.proc.msgs.front();
    a.proc.msgs.pop_front();
    a.driv->MsgProc(m.type, m.a, 0);
    // b reads first so that its reply is already waiting when a reads in the same round.
    b.drain();
    a.drain();
  }
  EXPECT_EQ(a.peers(), std::vector<std::string>{"bob"}) << "own requests are ignored, bob answered";
  EXPECT_EQ(a.priv().PrivScanHasResult("bob"), 1);
  EXPECT_EQ(a.priv().PrivScanHasResult("alice"), 0);
  EXPECT_EQ(a.priv().PrivScanHasResult(nullptr), 0);
  const std::vector<PGLanPeerRecord> recs = a.records(1);
  ASSERT_EQ(recs.size(), 1u);
  // Both engines share one loopback, so bob had to move on to the second port, and the table must
  // hold the port the reply came from.
  EXPECT_EQ(recs[0].addr.usPort, 7655);
  EXPECT_EQ(recs[0].addr.ucAddr[12], 127);
  // A null buffer asks for the number of entries, while a real buffer with room 0 copies nothing
  // and gives 0, as the next line shows.
  EXPECT_EQ(a.priv().PrivPeerList(nullptr, 0), 1u);
  EXPECT_TRUE(a.records(0).empty());
  // The port is part of the match: bob's address with 7656 is not a peer.
  EXPECT_TRUE(a.priv().PrivIsLanPeer(lanPort(1, 1)));
  EXPECT_FALSE(a.priv().PrivIsLanPeer(lanPort(1, 2)));
  // Being scanned teaches bob nothing. An entry comes from a reply (kind 129), not from a request
  // (kind 128).
  EXPECT_TRUE(b.peers().empty());

  // Data datagrams go both ways and reach the transport as driver 3.
  std::string hello = "\x01\x02hello";
  // Byte 1 carries the kind in a control message. Here it is 2, neither 128 nor 129, so the driver
  // passes the datagram on as data.
  std::vector<unsigned char> bytes(hello.begin(), hello.end());
  PGSocketBuf buf{bytes.data(), 0, uint32_t(bytes.size()), uint32_t(bytes.size())};
  const PGAddr toB = lanPort(1, 1);
  EXPECT_EQ(a.driv->Send(0, &toB, &buf, nullptr, 0), int(bytes.size()));
  b.drain();
  ASSERT_EQ(b.proc.received.size(), 1u);
  EXPECT_EQ(b.proc.received[0].drivType, uint32_t(kPGDrivLAN));
  EXPECT_EQ(b.proc.received[0].bytes, hello);
  EXPECT_EQ(b.proc.received[0].src.usPort, 7654);

  uint32_t through = 0;
  PGAddr local{}, remote{}, relay{};
  ASSERT_EQ(a.driv->GetAddrInfo(0, &toB, &through, &local, &remote, &relay), 1);
  EXPECT_EQ(through, 12u);
  EXPECT_EQ(local.usPort, 7654);
  EXPECT_EQ(remote.usPort, 7655);
}

// A request is left unanswered only when both labels are set and differ. An empty label on either
// side matches everything, and the reply carries the engine's name, not its label.
TEST_F(CPGSockDrivLANTest, LabelsDecideWhoAnswers) {
  struct Case {
    const char *own;
    const char *asked;
    bool answers;
  };
  const Case cases[] = {
      {"", "", true}, {"", "x", true}, {"x", "", true}, {"x", "x", true}, {"x", "y", false},
  };
  for (const Case &c : cases) {
    // A fresh engine for each case closes the previous socket, so the first port is free again and
    // the probe can keep sending to 7654.
    Engine e({});
    ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", c.own), 1);
    Probe probe(v4(127, 0, 0, 9, 0));
    probe.sendTo(ctrl(128, c.asked), lanPort(1, 0));
    e.drain();
    const std::vector<std::string> got = probe.take();
    if (c.answers) {
      ASSERT_EQ(got.size(), 1u) << c.own << "/" << c.asked;
      EXPECT_EQ(got[0], ctrl(129, "me"));
    } else {
      // Silence counts only after take has waited out its settle time, so a reply on its way would
      // still be caught.
      EXPECT_TRUE(got.empty()) << c.own << "/" << c.asked;
    }
  }
}

TEST_F(CPGSockDrivLANTest, MalformedAndOverlongRecordsAreIgnored) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  Probe probe(v4(127, 0, 0, 9, 0));
  const PGAddr to = lanPort(1, 0);
  std::string lying = ctrl(129, "peer");
  // The text begins at byte 8, and byte 7 is the last one of the length before it. The claimed
  // length now runs far beyond the few bytes that were sent.
  lying[7] = char(200);  // the length field claims more than arrived
  std::string unterminated = ctrl(129, "abc");
  // "abc" fills bytes 8 to 10 and byte 11 ends it. Overwriting that byte leaves text with no
  // terminator inside its stated length.
  unterminated[8 + 3] = 'd';
  const std::string bad[] = {
      std::string("\x00\x81", 2),                  // shorter than 4
      std::string("\x00\x81\x00\x00\x00\x00", 6),  // shorter than 8
      lying,
      unterminated,
      ctrl(129, std::string(128, 'n')),  // too long for a table entry
      std::string(4, '\0').replace(1, 1, 1, char(128)),
  };
  for (const std::string &b : bad) probe.sendTo(b, to);
  // The bad records are read in one go, so a single one getting through would show up in the
  // table, at the probe or at the transport.
  e.drain();
  EXPECT_TRUE(e.peers().empty());
  EXPECT_TRUE(probe.take().empty()) << "a broken request gets no reply";
  EXPECT_TRUE(e.proc.received.empty()) << "control kinds never reach the transport";

  // 127 characters is the longest name the table keeps, one less than the name refused above.
  probe.sendTo(ctrl(129, std::string(127, 'n')), to);
  e.drain();
  EXPECT_EQ(e.peers(), std::vector<std::string>{std::string(127, 'n')});

  // A label too long for the text field sends the bare head, which is ignored.
  ASSERT_EQ(e.priv().PrivEnable(0, 0, nullptr, nullptr), 1);
  // Switching off and on again keeps the peer table, which is why the 127-character entry is still
  // expected at the end.
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", std::string(248, 'l').c_str()), 1);
  Engine other({});
  ASSERT_EQ(other.priv().PrivEnable(1, 0, "other", ""), 1);
  const PGAddr lo = v4(127, 0, 0, 1, 0);
  // The engine was built without addresses. It needs one now so that the sweep has a network to
  // cover.
  e.machine = {lo};
  e.proc.msgs.clear();
  ASSERT_EQ(e.priv().PrivScanLaunch(0), 1);
  e.runMsgs();
  // The other engine has an empty label and would answer any well-formed request, so its silence
  // shows that the request itself was not valid.
  other.drain();
  e.drain();
  EXPECT_EQ(e.peers(), std::vector<std::string>{std::string(127, 'n')}) << "nobody answered";
}

TEST_F(CPGSockDrivLANTest, ARepeatedNameMovesItsEntry) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  Probe first(v4(127, 0, 0, 9, 0)), second(v4(127, 0, 0, 10, 0));
  first.sendTo(ctrl(129, "peer"), lanPort(1, 0));
  second.sendTo(ctrl(129, "other"), lanPort(1, 0));
  e.drain();
  // The 50 s gap separates the two ages: after 140 more ticks "peer" is 190 s old, while "other"
  // was refreshed at 50 and is only 140 s old.
  e.tick(50);
  first.sendTo(ctrl(129, "other"), lanPort(1, 0));
  e.drain();
  const std::vector<PGLanPeerRecord> recs = e.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].name, "other");
  EXPECT_EQ(recs[1].addr.ucAddr[15], 9);
  e.tick(140);
  EXPECT_EQ(e.priv().PrivScanHasResult("peer"), 0) << "190 s old";
  EXPECT_EQ(e.priv().PrivScanHasResult("other"), 1) << "refreshed 140 s ago";
}

// Anyone on the network may answer under as many names as it likes: the
// table keeps kPGLanPeerMax entries, a newcomer taking the place of the
// entry heard from longest ago.
TEST_F(CPGSockDrivLANTest, AFloodOfNamesKeepsTheTableBounded) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  Probe probe(v4(127, 0, 0, 9, 0));
  probe.sendTo(ctrl(129, "early"), lanPort(1, 0));
  e.drain();
  // Makes "early" clearly older than the flood, which arrives within a single tick.
  e.tick(10);
  // One early name and kPGLanPeerMax + 44 flood names are 45 too many. The early one and flood-0
  // to flood-43 are pushed out, so flood-44 is the oldest left.
  const unsigned flood = kPGLanPeerMax + 44;
  for (unsigned i = 0; i < flood; ++i) {
    probe.sendTo(ctrl(129, "flood-" + std::to_string(i)), lanPort(1, 0));
    if (i % 32 == 31) e.drain();  // within the socket's buffer
  }
  e.drain();
  ASSERT_EQ(e.priv().PrivPeerList(nullptr, 0), kPGLanPeerMax);
  EXPECT_EQ(e.priv().PrivScanHasResult("early"), 0) << "heard from longest ago";
  EXPECT_EQ(e.priv().PrivScanHasResult(("flood-" + std::to_string(flood - 1)).c_str()), 1) << "the newest";
  const std::vector<PGLanPeerRecord> recs = e.records(kPGLanPeerMax);
  ASSERT_EQ(recs.size(), size_t(kPGLanPeerMax));
  EXPECT_EQ(recs.front().name, "flood-44");
}

TEST_F(CPGSockDrivLANTest, AgeLimitsOnTheTickClock) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  Probe probe(v4(127, 0, 0, 9, 0));
  probe.sendTo(ctrl(129, "peer"), lanPort(1, 0));
  e.drain();
  // A name counts as found up to an age of 175 s and no longer at 176 s. The entry itself stays in
  // the table, which is why two records are listed further down.
  e.tick(175);
  EXPECT_EQ(e.priv().PrivScanHasResult("peer"), 1);
  e.tick(1);
  EXPECT_EQ(e.priv().PrivScanHasResult("peer"), 0);

  // Sending without hearing back: 180 s stays, 181 s goes at the next tick.
  Probe quiet(v4(127, 0, 0, 10, 0));
  quiet.sendTo(ctrl(129, "quiet"), lanPort(1, 0));
  e.drain();
  std::vector<unsigned char> bytes{1, 0, 0, 0};
  PGSocketBuf buf{bytes.data(), 0, 4, 4};
  const PGAddr quietAddr = v4(127, 0, 0, 10, 0);
  const std::vector<PGLanPeerRecord> recs = e.records();
  ASSERT_EQ(recs.size(), 2u);
  // The probe's port was chosen by the kernel, so the address to send to has to come from the
  // table. quietAddr serves only to compare the last address byte.
  const PGAddr target = recs[1].addr;
  EXPECT_EQ(target.ucAddr[15], quietAddr.ucAddr[15]);
  e.tick(180);
  // The entry is 180 s old at this send and outlives the next tick. The second send comes at 181
  // s, and the tick after it removes the entry.
  ASSERT_GT(e.driv->Send(0, &target, &buf, nullptr, 0), 0);
  e.tick(1);
  EXPECT_EQ(e.peers().size(), 2u) << "180 s of sending only";
  ASSERT_GT(e.driv->Send(0, &target, &buf, nullptr, 0), 0);
  e.tick(1);
  // "peer" is 358 s old by now and still listed, because nothing was sent to it: age alone doesn't
  // remove an entry on a tick.
  EXPECT_EQ(e.peers(), std::vector<std::string>{"peer"}) << "181 s of sending only";
}

TEST_F(CPGSockDrivLANTest, ScanLaunchAgeAndAddressChanges) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  Probe probe(v4(127, 0, 0, 9, 0));
  probe.sendTo(ctrl(129, "old"), lanPort(1, 0));
  e.drain();
  // Puts the two entries on either side of the limit used below: "old" is 31 s of age and goes
  // with a limit of 30, "new" is at 0 and stays.
  e.tick(31);
  probe.sendTo(ctrl(129, "new"), lanPort(1, 0));
  e.drain();
  e.proc.msgs.clear();
  ASSERT_EQ(e.priv().PrivScanLaunch(0), 1);
  e.runMsgs();
  EXPECT_EQ(e.peers().size(), 2u) << "age 0 removes nothing";
  ASSERT_EQ(e.priv().PrivScanLaunch(30), 1);
  e.runMsgs();
  EXPECT_EQ(e.peers(), std::vector<std::string>{"new"});

  // A new address of the machine: a report, and the next scan starts empty.
  e.machine = {v4(127, 0, 0, 1, 0)};
  // The listed addresses have changed since enabling. The change with 0 as second argument is
  // taken up, the one with 1 is turned down, and the report appears once the queued messages have
  // run.
  ASSERT_EQ(e.driv->NetChange(0, 0, 0, 0), 1);
  EXPECT_EQ(e.driv->NetChange(0, 1, 0, 0), 0);
  e.runMsgs();
  EXPECT_EQ(e.proc.reports, std::vector<uint32_t>{kPGDrivLAN << 8 | 8});
  ASSERT_EQ(e.priv().PrivScanLaunch(0), 1);
  // Runs only the first message the launch queued. That step alone must empty the table, before a
  // reply could fill it again.
  const LanProc::Msg launch = e.proc.msgs.front();
  e.proc.msgs.pop_front();
  e.driv->MsgProc(launch.type, launch.a, 0);
  EXPECT_TRUE(e.peers().empty());
}

TEST_F(CPGSockDrivLANTest, UnicastSweepIsTwentyFourStepsOverEveryHost) {
  Engine e({v4(127, 0, 0, 1, 0)});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", "lbl"), 1);
  // These probes occupy 7655 and 7656 on one host and 7655 on the engine's own address. They are
  // bound after PrivEnable, so the engine has already settled on 7654.
  Probe p1(lanPort(200, 1)), p2(lanPort(200, 2)), p3(lanPort(1, 1));
  e.proc.msgs.clear();
  ASSERT_EQ(e.priv().PrivScanLaunch(0), 1);
  std::vector<uint32_t> positions;
  while (!e.proc.msgs.empty()) {
    const LanProc::Msg m = e.proc.msgs.front();
    e.proc.msgs.pop_front();
    if (m.type == CPGSockDrivLAN::kMsgScanUnicast) positions.push_back(m.a);
    e.driv->MsgProc(m.type, m.a, 0);
  }
  ASSERT_EQ(positions.size(), 24u);
  // Each message carries the position its step starts at, 32 apart, the last being 32 * 23 = 736.
  // That makes 768 positions, as many as 256 host numbers on three ports.
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], 32 * i);
  // The sweep reaches each host once on each port.
  EXPECT_EQ(p1.take(), std::vector<std::string>{ctrl(128, "lbl")});
  EXPECT_EQ(p2.take().size(), 1u);
  EXPECT_EQ(p3.take().size(), 1u);

  // A refused post ends the sweep.
  e.proc.refusePosts = true;
  // The step is called directly while posts are refused. It has to return with nothing queued
  // instead of trying again.
  e.driv->MsgProc(CPGSockDrivLAN::kMsgScanUnicast, 0, 0);
  EXPECT_TRUE(e.proc.msgs.empty());
}

TEST_F(CPGSockDrivLANTest, SendFailuresHaveTheTransportReopenBeforeTheScan) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  std::vector<unsigned char> bytes{1, 0, 0, 0};
  PGSocketBuf buf{bytes.data(), 0, 4, 4};
  const PGAddr nowhere = v4(127, 0, 0, 1, 0);  // port 0: every send fails
  // Five failures in a row are tolerated, and the sixth raises the flag.
  for (int i = 0; i < 5; ++i) EXPECT_LT(e.driv->Send(0, &nowhere, &buf, nullptr, 0), 0);
  EXPECT_FALSE(e.driv->SendErrorFlag());
  EXPECT_LT(e.driv->Send(0, &nowhere, &buf, nullptr, 0), 0);
  EXPECT_TRUE(e.driv->SendErrorFlag());
  e.proc.msgs.clear();
  // With the flag up, the driver hands the scan to the transport instead of starting it, and the
  // age limit of 9 travels along in the message so that it isn't lost.
  ASSERT_EQ(e.priv().PrivScanLaunch(9), 1);
  ASSERT_EQ(e.proc.msgs.size(), 1u);
  EXPECT_EQ(e.proc.msgs[0].target, kPGSocketProcTarget);
  EXPECT_EQ(e.proc.msgs[0].type, uint32_t(kPGProcMsgLanScan));
  EXPECT_EQ(e.proc.msgs[0].a, 9u);

  const int oldFd = e.driv->Fd();
  ASSERT_EQ(e.priv().PrivReEnable(), 1);
  EXPECT_FALSE(e.driv->SendErrorFlag());
  // Getting 7654 back, and not 7655, means the old socket gave up its port before the new one was
  // bound.
  EXPECT_EQ(e.driv->BoundPort(), 7654);
  ASSERT_GE(e.proc.sockCalls.size(), 3u);
  // The old descriptor must leave the table with mask 0 before the new one enters it as readable.
  EXPECT_EQ(e.proc.sockCalls[e.proc.sockCalls.size() - 2], std::make_pair(uint32_t(oldFd), 0u));
  EXPECT_EQ(e.proc.sockCalls.back(), std::make_pair(uint32_t(e.driv->Fd()), uint32_t(kPGSockReadable)));

  // Unlike PrivEnable(0), Enable(0) closes the socket but keeps the LAN mode, so a later Enable(1)
  // opens it again. In between, sends give -1 and scans 0.
  EXPECT_EQ(e.driv->Enable(0), 1);
  EXPECT_FALSE(e.driv->IsOpen());
  EXPECT_EQ(e.driv->Send(0, &nowhere, &buf, nullptr, 0), -1);
  EXPECT_EQ(e.priv().PrivScanLaunch(0), 0);
  EXPECT_EQ(e.driv->Enable(1), 1);
  EXPECT_TRUE(e.driv->IsOpen()) << "enabled by the private interface before";
}

TEST_F(CPGSockDrivLANTest, NodeThreadReadsTheTableWhileTheIoThreadFillsIt) {
  Engine e({});
  ASSERT_EQ(e.priv().PrivEnable(1, 0, "me", ""), 1);
  Probe probe(v4(127, 0, 0, 9, 0));
  std::atomic<bool> stop{false};
  std::thread node([&] {
    std::vector<unsigned char> out(4 * kPGLanPeerRecordSize);
    // Runs the calls another thread makes against drain and tick on this one. The launches only
    // queue messages, which nobody handles here.
    while (!stop.load()) {
      e.priv().PrivScanHasResult("p3");
      e.priv().PrivPeerList(out.data(), 4);
      e.priv().PrivIsLanPeer(v4(127, 0, 0, 9, 1));
      e.priv().PrivScanLaunch(0);
    }
  });
  // The four names come round every four ticks, so none gets old enough to drop out. Each drain
  // waits at least 50 ms, which makes the loop last ten seconds or more.
  for (int i = 0; i < 200; ++i) {
    probe.sendTo(ctrl(129, "p" + std::to_string(i % 4)), lanPort(1, 0));
    e.drain();
    e.tick(1);
  }
  stop = true;
  // The thread uses e and stop by reference, so it must have ended before the table is counted and
  // the locals are destroyed.
  node.join();
  EXPECT_EQ(e.peers().size(), 4u);
}

namespace {

class CPGSockDrivLANNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override { pgharness::isolateProcessNetworkPrivately(); }
};

}  // namespace

TEST_F(CPGSockDrivLANNetnsTest, TwoEnginesFindEachOtherOnTheNamespaceLan) {
  auto lan = pgharness::makeLan(2);
  pgharness::NetnsHost &h1 = lan->host("h1");
  pgharness::NetnsHost &h2 = lan->host("h2");
  Engine a({v4(10, 77, 0, 11, 0)}), b({v4(10, 77, 0, 12, 0)});
  {
    // A socket belongs to the namespace it was created in. Only the opening has to happen inside
    // the host, and the later sends and reads work from outside.
    pgharness::NetnsHost::Enter in(h1);
    ASSERT_EQ(a.priv().PrivEnable(1, 0, "alice", "lan"), 1);
  }
  {
    pgharness::NetnsHost::Enter in(h2);
    ASSERT_EQ(b.priv().PrivEnable(1, 0, "bob", "lan"), 1);
  }
  EXPECT_EQ(a.driv->BoundPort(), 7654);
  EXPECT_EQ(b.driv->BoundPort(), 7654) << "each host has its own ports";
  a.proc.msgs.clear();
  ASSERT_EQ(a.priv().PrivScanLaunch(0), 1);
  a.runMsgs();
  pollfd p{b.driv->Fd(), POLLIN, 0};
  // Crossing the bridge can take longer than the settle time of drain, so the test first waits up
  // to 5 s for the first datagram in each direction.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  b.drain();
  pollfd q{a.driv->Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&q, 1, 5000), 1);
  a.drain();
  ASSERT_EQ(a.peers(), std::vector<std::string>{"bob"});
  const std::vector<PGLanPeerRecord> recs = a.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].addr.ucAddr[15], 12);
  EXPECT_EQ(recs[0].addr.usPort, 7654);
}

TEST_F(CPGSockDrivLANTest, OnlyTheIPv4ModeOpens) {
  // Mode 0 (IPv4) opens; mode 1 (IPv6, a scan to ff02::1 that no address
  // record can tie to a card) is refused with a clear result, as is any
  // mode above it; a refused mode leaves the driver closed.
  const struct {
    uint32_t mode;
    int result;
  } cases[] = {{0, 1}, {1, 0}, {2, 0}, {7, 0}};
  // One expected value serves all three checks, because a driver left closed also refuses to
  // launch a scan.
  for (const auto &c : cases) {
    Engine e({});
    EXPECT_EQ(e.priv().PrivEnable(1, c.mode, "me", ""), c.result) << c.mode;
    EXPECT_EQ(e.driv->IsOpen(), c.result == 1) << c.mode;
    EXPECT_EQ(e.priv().PrivScanLaunch(0), c.result) << c.mode;
  }
}
