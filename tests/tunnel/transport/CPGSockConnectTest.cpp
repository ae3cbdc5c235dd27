// The connect protocol on a transport with recording drivers and a
// hand-stepped clock: registration back-off and answers, the server
// handlers, keep-alive and drop times, multipath hysteresis and the through
// kinds. Pieces that work on a peer run inside the transport lock through a
// scripted path message (kind 127, which the protocol does not know).
#include "CPGSockConnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "PGLog.h"
#include "PGWirePath.h"
#include "TransportTestKit.h"
#include "pgUtil.h"

using namespace transporttest;

namespace {

constexpr uint8_t kScriptKind = 127;

// Takes the script messages out before the real protocol sees them; all other kinds run through
// the base class unchanged. A script message that arrives while no script is set is swallowed.
class ScriptedConnect final : public CPGSockConnect {
 public:
  std::function<void(CPGSocketProc &)> script;
  void OnPathMsg(CPGSocketProc &p, uint32_t d, const PGAddr &s, PGSocketBuf &b) override {
    if (b.pData[b.uOffset + 1] == kScriptKind) {
      if (script) script(p);
      return;
    }
    CPGSockConnect::OnPathMsg(p, d, s, b);
  }
};

// Encodes into a buffer 64 bytes larger than the computed size, then cuts it to the length the
// encoder returns, so the datagram a test feeds in has its exact wire length.
std::vector<uint8_t> encode(const PGPathMsg &msg) {
  std::vector<uint8_t> out(pgPathMsgSize(msg) + 64);
  out.resize(pgPathMsgEncode(msg, out.data(), out.size()));
  return out;
}

class CPGSockConnectTest : public ::testing::Test {
 protected:
  // Builds a transport on the four fake drivers with no thread of its own, so work happens when a
  // test calls in or pumps. It may be called again within one test after Clean, which gives a
  // fresh transport while the clock, the drivers' records and the protocol object carry on. A
  // server gets no station name.
  void start(uint32_t serverMode = 0, uint32_t pxyRetryBase = 0) {
    env.up = &up;
    env.proto = &proto;
    for (int i = 0; i < 4; ++i) env.drivers[i] = &driv[i];
    // Reads clockMs at each call, so moving that field is all it takes to move the transport's
    // time.
    env.nowMs = [this] { return clockMs; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    config.uServerMode = serverMode;
    config.uPxyRetryBase = pxyRetryBase;
    ASSERT_EQ(proc->Initialize(1, config), 1);
    if (!serverMode) proc->SetName("alpha");
  }
  void TearDown() override {
    if (proc) proc->Clean();
  }
  // The clock moves before the tick, so the time passed to Tick and the time read through nowMs
  // agree during the timer's work.
  void second() {
    clockMs += 1000;
    proc->Tick(clockMs);
    pump();
  }
  void pump() {
    for (int i = 0; i < 4; ++i) proc->PumpOnce(0);
  }
  // The bytes are taken by value: the buffer handed over is writable and belongs to this call, so
  // a handler that changes a message in place can't alter the caller's copy. It stays alive until
  // the pump is done.
  void receive(uint32_t drivType, const PGAddr &from, std::vector<uint8_t> bytes) {
    PGSocketBuf buf{bytes.data(), 0, uint32_t(bytes.size()), uint32_t(bytes.size())};
    proc->OnReceive(drivType, &from, &buf, 0);
    pump();
  }
  // Runs fn by feeding in a script message, and returns after it has run, so fn may capture the
  // test's locals by reference. The datagram is 84 bytes long because shorter path messages are
  // ignored before they reach a handler. The script is cleared afterwards so that those references
  // aren't kept. An ASSERT inside fn leaves fn alone, not the test.
  void locked(std::function<void(CPGSocketProc &)> fn) {
    proto.script = std::move(fn);
    std::vector<uint8_t> raw(84, 0);
    raw[1] = kScriptKind;
    receive(kPGDrivUDP4, v4(127, 0, 0, 9, 9), raw);
    proto.script = nullptr;
  }
  PGAddr mainAddr() {
    PGAddr out{};
    proc->ThisStaAddrGet(&out, 2);
    return out;
  }
  // The answer a server gives to a registration: seen is the address it saw the station at, and
  // 0x02 goes with a filled srcTunnel, as it does in the answer the server code builds itself.
  // dstMain names the server, which the station checks against its proxy list.
  PGPathMsg mainReply(const PGAddr &server, const PGAddr &seen) {
    PGPathMsg msg;
    msg.kind = kPGPathMainReply;
    msg.flag = 0x02;
    msg.srcTunnel = seen;
    msg.dstMain = server;
    return msg;
  }
  // The kind is byte 1 of a datagram, hence the length check. The result holds copies, so it
  // outlives a later clear of the driver's record.
  std::vector<SentDatagram> sentOfKind(uint32_t drivType, uint8_t kind) {
    std::vector<SentDatagram> out;
    for (const SentDatagram &d : driv[drivType].sent) {
      if (d.bytes.size() > 1 && d.bytes[1] == kind) out.push_back(d);
    }
    return out;
  }

  // The environment points at these drivers, at up and at proto. They are declared before proc
  // because members are destroyed in reverse order, which makes the transport go first.
  FakeDriv driv[4];
  RecordingUp up;
  ScriptedConnect proto;
  uint32_t clockMs = 1000;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSocketProc> proc;
  const PGAddr server = v4(9, 9, 9, 9, 7000);
  const PGAddr seen = v4(5, 6, 7, 8, 4000);
};

// ---- Registration ----

TEST_F(CPGSockConnectTest, RegistrationBacksOffWhileNoServerAnswers) {
  start();
  const PGAddr list[] = {server};
  proc->SetProxy(list, 1);
  pump();
  // Whatever SetProxy and the pump sent already is left out, so the list of times starts with the
  // timer's own requests.
  driv[0].sent.clear();
  std::vector<uint32_t> at;
  for (int s = 0; s < 1300; ++s) {
    // Compares the number of requests before and after each second, which gives the transport
    // second in which a new one went out.
    const size_t before = sentOfKind(0, kPGPathMainRequest).size();
    second();
    if (sentOfKind(0, kPGPathMainRequest).size() > before) at.push_back(proc->Second());
  }
  // Eleven gaps need twelve times. The gaps add up to 511 + 300 + 300 = 1111 s, so the 1300 s of
  // the loop leave room for the first request and the last gap.
  ASSERT_GE(at.size(), 12u);
  // 1, 2, 4 .. 256, then capped at 300 s.
  const uint32_t expect[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (size_t i = 0; i < std::size(expect); ++i) EXPECT_EQ(at[i + 1] - at[i], expect[i]) << "gap " << i;
  // 300 s without an answer restart the server's driver; registering goes on.
  EXPECT_NE(std::find(driv[0].enables.begin(), driv[0].enables.end(), 0u), driv[0].enables.end());
  // The 'H' names the station and the server it goes to.
  PGPathMsg h;
  ASSERT_TRUE(pgPathMsgDecode(sentOfKind(0, kPGPathMainRequest).back().bytes.data(),
                              sentOfKind(0, kPGPathMainRequest).back().bytes.size(), h));
  EXPECT_EQ(h.name, "alpha");
  EXPECT_TRUE(pgSockAddrEqual(h.dstMain, server));
}

// A main reply counts only when both its source and the server it names are in the proxy list; a
// match on one of the two is not enough.
TEST_F(CPGSockConnectTest, OnlyAnAnswerOfTheCurrentServerSetSetsTheMainAddress) {
  start();
  const PGAddr list[] = {server};
  proc->SetProxy(list, 1);
  pump();
  struct Case {
    const char *name;
    PGAddr from;
    PGAddr dstMain;
    bool taken;
  };
  const PGAddr other = v4(6, 6, 6, 6, 7000);
  // The accepted case must come last: the refused ones are checked against a main address that is
  // still unset, and once taken it would stay for the cases after it.
  const Case cases[] = {
      {"another server's answer", other, other, false},
      {"forged source naming our server", other, server, false},
      {"out-of-set AddrDstMain from our server", server, other, false},
      {"the server's answer", server, server, true},
  };
  for (const Case &c : cases) {
    receive(kPGDrivUDP4, c.from, encode(mainReply(c.dstMain, seen)));
    EXPECT_EQ(pgSockAddrEqual(mainAddr(), seen), c.taken) << c.name;
  }
  // One report for four answers shows that the refused ones raised no event either.
  EXPECT_EQ(std::count(up.events.begin(), up.events.end(), "report 0 2"), 1);
}

// The log callback captures nothing, so the lines it receives have to go through a global.
std::vector<std::string> g_logLines;

// Every event goes to the engine log and, as its twin, to the debug
// console ("CPGSocketProc::" in place of "SocketProc: ").
TEST_F(CPGSockConnectTest, LogLinesHaveTheirConsoleTwins) {
  start();
  const PGAddr list[] = {server};
  proc->SetProxy(list, 1);
  pump();
  std::vector<std::string> &lines = g_logLines;
  lines.clear();
  // Log and console are opened after the registration set-up, so the refused answer is the event
  // under test in both. That answer comes from the right server but names another one, which is
  // what the expected line complains about.
  pgLogOpen(0xF, nullptr, nullptr, 0, 0);
  pgLogCallbackAdd([](unsigned, const char *line) { g_logLines.push_back(line); });
  pgLogDebugEnable(1);
  testing::internal::CaptureStdout();
  const PGAddr other = v4(6, 6, 6, 6, 7000);
  receive(kPGDrivUDP4, server, encode(mainReply(other, seen)));
  // The capture is ended and both outputs are closed before the checks, so a failure message isn't
  // caught along with the console text.
  const std::string console = testing::internal::GetCapturedStdout();
  pgLogDebugEnable(0);
  pgLogGet()->Close();
  const std::string text = "SockCnntMainReply: DstMain not in pxy list, AddrPxy=";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
    return l.find("SocketProc: " + text) != std::string::npos;
  }));
  EXPECT_NE(console.find("CPGSocketProc::" + text), std::string::npos) << console;
}

// A station reacts to a request coming down only if its source is one of its own servers. The main
// address is set first because the request is addressed to it through dstMain.
TEST_F(CPGSockConnectTest, RequestsComeDownOnlyFromTheStationsServers) {
  start();
  const PGAddr list[] = {server};
  proc->SetProxy(list, 1);
  pump();
  receive(kPGDrivUDP4, server, encode(mainReply(server, seen)));
  ASSERT_TRUE(pgSockAddrEqual(mainAddr(), seen));
  PGPathMsg e;
  e.kind = kPGPathRequestDown;
  e.longForm = true;
  e.srcMain = v4(7, 7, 7, 7, 100);
  e.dstMain = seen;
  e.listCount = 1;
  // Together with srcMain this gives the requester two addresses, which matches the two probes
  // expected when the request is accepted.
  e.list[0] = v4(7, 7, 7, 8, 100);
  struct Case {
    const char *name;
    PGAddr from;
    bool answered;
  };
  for (const Case &c : {Case{"a stranger", v4(6, 6, 6, 6, 7000), false}, Case{"the server", server, true}}) {
    driv[0].sent.clear();
    receive(kPGDrivUDP4, c.from, encode(e));
    const auto replies = sentOfKind(0, kPGPathPxyReply);
    ASSERT_EQ(replies.size(), c.answered ? 1u : 0u) << c.name;
    EXPECT_EQ(sentOfKind(0, kPGPathProbe).size(), c.answered ? 2u : 0u) << c.name;
    if (!c.answered) continue;
    // The reply goes back to the server, not to the requester, and repeats both main addresses.
    EXPECT_TRUE(pgSockAddrEqual(replies[0].dst, server));
    PGPathMsg f;
    ASSERT_TRUE(pgPathMsgDecode(replies[0].bytes.data(), replies[0].bytes.size(), f));
    EXPECT_TRUE(f.longForm);
    EXPECT_TRUE(pgSockAddrEqual(f.dstMain, seen));
    EXPECT_TRUE(pgSockAddrEqual(f.srcMain, e.srcMain));
  }
}

// ---- Server handlers ----

TEST_F(CPGSockConnectTest, ServerAnswersRegistrationsInPlace) {
  start(1);
  PGPathMsg h;
  h.kind = kPGPathMainRequest;
  h.srcMain = seen;
  h.dstMain = server;
  h.hasName = true;
  h.name = "alpha";
  // The port differs from the 4000 the station claims in srcMain, so the checks below tell the
  // observed source from the claimed one.
  const PGAddr from = v4(5, 6, 7, 8, 4001);
  struct Case {
    const char *name;
    uint8_t relay;
    PGAddr tunnel;
    bool answered;
  };
  // A registration with a nonzero relay byte or a filled tunnel address gets no answer. The
  // answered case is last because the checks after the loop read the datagram it left in
  // driv[0].sent.
  const Case cases[] = {
      {"byte 3 set", 1, PGAddr{}, false},
      {"tunnel filled", 0, v4(1, 1, 1, 1, 1), false},
      {"clean", 0, PGAddr{}, true},
  };
  for (const Case &c : cases) {
    driv[0].sent.clear();
    PGPathMsg m = h;
    m.relay = c.relay;
    m.srcTunnel = c.tunnel;
    receive(kPGDrivUDP4, from, encode(m));
    ASSERT_EQ(driv[0].sent.size(), c.answered ? 1u : 0u) << c.name;
  }
  PGPathMsg reply;
  const SentDatagram &d = driv[0].sent.at(0);
  ASSERT_EQ(d.bytes.size(), kPGPathRedirectSize);
  ASSERT_TRUE(pgPathMsgDecode(d.bytes.data(), d.bytes.size(), reply));
  EXPECT_EQ(reply.kind, kPGPathMainReply);
  EXPECT_TRUE(pgSockAddrEqual(reply.srcTunnel, from));
  EXPECT_TRUE(pgSockAddrEqual(d.dst, from));
  EXPECT_TRUE(reply.flag & 0x02);
}

TEST_F(CPGSockConnectTest, ServerRelaysShortRequestsAndRepliesByTheReturnTable) {
  // Follows a short request and its reply through a server. The server has one field, srcTunnel,
  // to pass on the source it saw; if the requester has filled that field already, the source has
  // to be remembered at the server until the reply comes back.
  start(1);
  const PGAddr requester = v4(5, 5, 5, 5, 1000), peerMain = v4(6, 6, 6, 6, 2000);
  // Same host as the requester's main but port 1111 instead of 1000, so the two destinations of
  // the reply can be told apart.
  const PGAddr from = v4(5, 5, 5, 5, 1111);
  // Without 0x02 the server writes the source into AddrSrcTunnel.
  PGPathMsg d;
  d.kind = kPGPathPxyRequest;
  d.srcMain = requester;
  d.dstMain = peerMain;
  receive(kPGDrivUDP4, from, encode(d));
  ASSERT_EQ(driv[0].sent.size(), 1u);
  PGPathMsg e;
  ASSERT_TRUE(pgPathMsgDecode(driv[0].sent[0].bytes.data(), driv[0].sent[0].bytes.size(), e));
  EXPECT_EQ(e.kind, kPGPathRequestDown);
  EXPECT_TRUE(pgSockAddrEqual(driv[0].sent[0].dst, peerMain));
  EXPECT_TRUE(pgSockAddrEqual(e.srcTunnel, from));
  EXPECT_FALSE(e.flag & 0x02);
  EXPECT_EQ(proto.ReturnCount(), 0u);

  // With 0x02 the source goes to the return table; the 'F' finds it.
  d.flag = 0x02;
  d.srcTunnel = v4(10, 0, 0, 5, 1000);
  receive(kPGDrivUDP4, from, encode(d));
  EXPECT_EQ(proto.ReturnCount(), 1u);
  driv[0].sent.clear();
  // The reply keeps srcMain and srcTunnel of the request, so the server has what it needs to find
  // the record again.
  PGPathMsg f = d;
  f.kind = kPGPathPxyReply;
  f.dstMain = peerMain;
  receive(kPGDrivUDP4, peerMain, encode(f));
  // The reply goes out twice: first to the remembered source on port 1111, then to the requester's
  // main on port 1000.
  ASSERT_EQ(driv[0].sent.size(), 2u);
  EXPECT_TRUE(pgSockAddrEqual(driv[0].sent[0].dst, from));
  EXPECT_TRUE(pgSockAddrEqual(driv[0].sent[1].dst, requester));
  EXPECT_EQ(driv[0].sent[0].bytes[1], kPGPathReplyDown);
  // Unused for more than 10 s, the record goes.
  for (int i = 0; i < 12; ++i) second();
  EXPECT_EQ(proto.ReturnCount(), 0u);
}

// A server answers at most SetMainSpeed registrations a second (0: any).
TEST_F(CPGSockConnectTest, ServerAnswersAtMostTheMainSpeedOfRegistrationsASecond) {
  start(1);
  PGPathMsg h;
  h.kind = kPGPathMainRequest;
  h.srcMain = seen;
  h.dstMain = server;
  h.hasName = true;
  h.name = "alpha";
  struct Case {
    uint32_t speed;
    int sends;
    size_t answered;
  };
  // With speed 2, three registrations get two answers; with speed 1, two get one. Speed 0 lifts
  // the limit, so all five are answered.
  const Case cases[] = {{2, 3, 2}, {1, 2, 1}, {0, 5, 5}};
  for (const Case &c : cases) {
    proc->SetMainSpeed(c.speed);
    // The count belongs to the running second. Without this step the registrations of the case
    // before would still count against the new limit.
    second();  // a fresh second
    driv[0].sent.clear();
    for (int i = 0; i < c.sends; ++i) receive(kPGDrivUDP4, seen, encode(h));
    EXPECT_EQ(sentOfKind(kPGDrivUDP4, kPGPathMainReply).size(), c.answered) << c.speed;
  }
  // The next second answers again.
  proc->SetMainSpeed(1);
  second();
  driv[0].sent.clear();
  receive(kPGDrivUDP4, seen, encode(h));
  EXPECT_EQ(sentOfKind(kPGDrivUDP4, kPGPathMainReply).size(), 1u);
}

// With a relay byte budget (option 8) a server stops relaying requests once
// this second's relayed bytes reach it; replies are counted but always go.
TEST_F(CPGSockConnectTest, ServerRelaysRequestsWithinItsByteBudget) {
  start(1);
  const uint32_t budget = 100;
  ASSERT_EQ(proc->SetOption(8, &budget, sizeof(budget)), 1);
  const PGAddr requester = v4(5, 5, 5, 5, 1000), peerMain = v4(6, 6, 6, 6, 2000);
  PGPathMsg d;
  d.kind = kPGPathPxyRequest;
  d.srcMain = requester;
  d.dstMain = peerMain;
  PGPathMsg f = d;
  f.kind = kPGPathPxyReply;
  f.srcTunnel = v4(5, 5, 5, 5, 1111);
  // Reads the transport's relay byte counter. n starts at 0, so a call that wrote nothing would
  // read as nothing relayed.
  auto relayedBytes = [&] {
    uint32_t n = 0;
    proc->RelayCount(0, 1, &n);
    return n;
  };
  second();
  // The budget is tested before a message is relayed, not after: 0 is below 100, so the first goes
  // (84), 84 is below 100, so the second goes too (168), and the third finds 168 and is dropped.
  // The total may therefore end up over the budget by part of one message.
  for (int i = 0; i < 3; ++i) receive(kPGDrivUDP4, requester, encode(d));
  EXPECT_EQ(sentOfKind(kPGDrivUDP4, kPGPathRequestDown).size(), 2u) << "84 + 84 bytes reach the budget";
  EXPECT_EQ(relayedBytes(), 168u);
  // The counter is already past the budget, yet the reply goes out to both addresses and adds 2 *
  // 84 = 168 bytes, giving 336.
  receive(kPGDrivUDP4, peerMain, encode(f));
  EXPECT_EQ(sentOfKind(kPGDrivUDP4, kPGPathReplyDown).size(), 2u) << "to the return address and the main";
  EXPECT_EQ(relayedBytes(), 336u);
  second();
  EXPECT_EQ(relayedBytes(), 0u);
  receive(kPGDrivUDP4, requester, encode(d));
  // The driver's record isn't cleared in this test, so this is the two requests from before plus
  // the one let through in the new second.
  EXPECT_EQ(sentOfKind(kPGDrivUDP4, kPGPathRequestDown).size(), 3u);
}

TEST_F(CPGSockConnectTest, ShortPathMessagesAreIgnored) {
  start(1);
  // Brackets the minimum length: at 83 bytes the message is dropped, at 84 it is relayed even
  // though its addresses are all zero.
  for (size_t size : {size_t(83), size_t(84)}) {
    driv[0].sent.clear();
    std::vector<uint8_t> raw(size, 0);
    raw[1] = kPGPathPxyRequest;
    receive(kPGDrivUDP4, seen, raw);
    EXPECT_EQ(driv[0].sent.size(), size == 84 ? 1u : 0u) << size;
  }
}

// ---- Upkeep tables (no main path: the timer leaves the peers alone) ----

class CPGSockConnectPeerTest : public CPGSockConnectTest {
 protected:
  // Lets 100 s pass before the peer is made, because addPath subtracts ages of up to 30 s from the
  // unsigned current second, which must not wrap. The id 42 given here comes back in the "path 42
  // .." events that the tests look for.
  void SetUp() override {
    start();
    for (int i = 0; i < 100; ++i) second();
    handle = proc->SetPeerAddr(&peerMain, 42);
    ASSERT_NE(handle, 0u);
    pump();
  }
  // Adds a connect address with its UDP4 (or other) block up.
  void addPath(CPGSocketProc &p, const PGAddr &addr, uint32_t drivType, bool relay, uint32_t recvAge,
               uint32_t sendAge) {
    // Writes the path straight into the peer record instead of running the handshake, so it has to
    // be called from inside locked().
    PGSockPeer *peer = p.Peers().Get(handle);
    uint32_t dropped = 0;
    PGCnntAddr *c = p.Peers().CnntAdd(*peer, addr, p.Second(), &dropped);
    ASSERT_NE(c, nullptr);
    // With kPGDrivNone no block is raised, and the address stays a mere candidate without a
    // confirmed path.
    if (drivType < kPGDrivCount)
      c->block[drivType].uFlag = kPGBlockUp | kPGBlockSeen | (relay ? uint32_t(kPGBlockRelay) : 0u);
    // The ages are turned into time stamps in the past, so a test gets a path last heard 16 s ago
    // without stepping the clock.
    c->uRecvSec = p.Second() - recvAge;
    c->uSendSec = p.Second() - sendAge;
    // The peer's path bits are derived from the block flags; after writing a flag directly they
    // would be stale without this.
    peer->PathBitsRecompute();
  }
  PGSockPeer &peer(CPGSocketProc &p) { return *p.Peers().Get(handle); }

  const PGAddr peerMain = v4(8, 8, 8, 8, 3000);
  uint32_t handle = 0;
};

TEST_F(CPGSockConnectPeerTest, KeepAliveCadenceAndDropTimes) {
  struct Case {
    const char *name;
    bool answersP;
    bool relayBeside;  // a relay-only record next to a direct path
    bool path;
    uint32_t recvAge, sendAge;
    bool probe, dropped;
  };
  // The cases sit on both sides of each limit. A peer that answers probes is probed once both ages
  // reach 5 s, and its path goes when unheard for more than 15 s. An old peer's path goes after
  // more than 25 s of silence, but only if something was sent to it lately: with heard 26 s ago,
  // sent 5 s ago drops it and sent 10 s ago does not. A relay beside a direct path goes on either
  // age, and a candidate 30 s after the last send.
  const Case cases[] = {
      {"answers P, heard 15 s ago", true, false, true, 15, 5, true, false},
      {"answers P, heard 16 s ago", true, false, true, 16, 5, true, true},
      {"answers P, heard 4 s ago", true, false, true, 4, 5, false, false},
      {"answers P, sent 4 s ago", true, false, true, 10, 4, false, false},
      {"old peer, sent 5 s, heard 26 s ago", false, false, true, 26, 5, false, true},
      {"old peer, sent 10 s, heard 26 s ago", false, false, true, 26, 10, false, false},
      {"old peer, sent 9 s, heard 25 s ago", false, false, true, 25, 9, false, false},
      {"relay beside direct, heard 15 s ago", true, true, true, 15, 1, false, false},
      {"relay beside direct, heard 16 s ago", true, true, true, 16, 1, false, true},
      {"relay beside direct, sent 15 s ago", true, true, true, 1, 15, false, true},
      {"candidate sent 29 s ago", true, false, false, 1, 29, false, false},
      {"candidate sent 30 s ago", true, false, false, 1, 30, false, true},
  };
  const PGAddr probed = v4(8, 8, 4, 4, 3001), direct = v4(8, 8, 8, 8, 3000);
  for (const Case &c : cases) {
    driv[0].sent.clear();
    bool present = true;
    locked([&](CPGSocketProc &p) {
      PGSockPeer &pr = peer(p);
      p.PeerCnntCleanLocked(pr, kPGDrivAll);
      // Set before the paths are added, since assigning the whole mask afterwards would wipe the
      // path bits addPath works out.
      pr.uStaMask = c.answersP ? uint32_t(kPGPeerProbeAnswer) : 0u;
      if (c.relayBeside) addPath(p, direct, kPGDrivUDP4, false, 0, 0);
      addPath(p, probed, c.path ? kPGDrivUDP4 : kPGDrivNone, c.relayBeside, c.recvAge, c.sendAge);
      // Sums up the paths the peer has: 1 for a direct UDP path, 2 for a TCP or relayed one, 3 for
      // both, 0 for none. The relay beside a direct path gives 3, a lone candidate 0.
      const uint32_t cls = ((pr.uStaMask & (kPGPeerPathUdp4 | kPGPeerPathUdp6)) ? 1u : 0u) |
                           ((pr.uStaMask & (kPGPeerPathTcp | kPGPeerPathRelay)) ? 2u : 0u);
      proto.PeerCnntCheck(p, pr, cls);
      present = pr.CnntFind(probed) != nullptr;
    });
    size_t probes = 0;
    // Counts the probes to the address under test only, so one sent to the direct path beside it
    // would not be mistaken for it.
    for (const SentDatagram &d : sentOfKind(0, kPGPathActive)) probes += pgSockAddrEqual(d.dst, probed);
    EXPECT_EQ(probes > 0, c.probe) << c.name;
    EXPECT_EQ(!present, c.dropped) << c.name;
  }
}

TEST_F(CPGSockConnectPeerTest, ConnectStepStopsAfterTwentyNineUnansweredTries) {
  const PGAddr pxy = v4(9, 9, 9, 9, 7000);
  ASSERT_EQ(proc->SetPeerProxy(handle, &pxy, nullptr), 1);
  pump();
  // Runs all steps in one locked pass and returns how many requests they sent. No time passes and
  // no answer arrives between them, so each request counts as an unanswered try.
  auto steps = [&](int count, uint32_t restart) {
    driv[0].sent.clear();
    locked([&](CPGSocketProc &p) {
      for (int i = 0; i < count; ++i) proto.PeerCnntStep(p, peer(p), kPGDrivAll, restart);
    });
    return sentOfKind(0, kPGPathPxyRequest).size();
  };
  // Starts from a known state: the restart clears the tries that may have been made when the peer
  // or its proxy was set.
  steps(1, 1);
  // Of these 35 steps the first 29 ask and the last six stay silent, and so does the single step
  // after them.
  EXPECT_EQ(steps(35, 0), 29u);
  EXPECT_EQ(steps(1, 0), 0u);
  // A restart asks again.
  EXPECT_EQ(steps(1, 1), 1u);
  EXPECT_EQ(steps(1, 0), 1u);
}

TEST_F(CPGSockConnectPeerTest, MultipathSwitchesOnAfterTenSecondsWanted) {
  struct Case {
    uint32_t wantedFor;
    bool on;
  };
  // The 9 s case must come first: it expects uMultiStartSec to be 0 still, which the 10 s case
  // then sets to the current second.
  for (const Case &c : {Case{9, false}, Case{10, true}}) {
    locked([&](CPGSocketProc &p) {
      PGSockPeer &pr = peer(p);
      pr.uMultiMode = 1;
      pr.uStaMask = kPGPeerMultiWanted | kPGPeerPathUdp4;
      // Backdates the moment the wish changed, so that the waiting time is over, or one second
      // short, without stepping the clock.
      pr.uMultiChangeSec = p.Second() - c.wantedFor;
      proto.PeerMultiPathCnnt(p, pr);
      EXPECT_EQ((pr.uStaMask & kPGPeerMultiA) != 0, c.on) << c.wantedFor;
      EXPECT_EQ(pr.uMultiStartSec, c.on ? p.Second() : 0u);
    });
  }
  // Unwanted for 10 s, it goes off again.
  locked([&](CPGSocketProc &p) {
    PGSockPeer &pr = peer(p);
    // The peer still has multipath on from the 10 s case; dropping the wish and backdating the
    // change again tests the way back.
    pr.uStaMask &= ~kPGPeerMultiWanted;
    pr.uMultiChangeSec = p.Second() - 10;
    proto.PeerMultiPathCnnt(p, pr);
    EXPECT_FALSE(pr.uStaMask & kPGPeerMultiA);
  });
}

TEST_F(CPGSockConnectPeerTest, MultipathModeTwoBringsUpTheRelayWithExtraRequests) {
  const PGAddr candidate = v4(8, 8, 4, 4, 3001);
  locked([&](CPGSocketProc &p) {
    PGSockPeer &pr = peer(p);
    pr.uMultiMode = 2;
    // The main address has a working direct path while the other address is only a candidate, so
    // the extra request below can be told apart by its destination.
    addPath(p, peerMain, kPGDrivUDP4, false, 0, 0);
    addPath(p, candidate, kPGDrivNone, false, 0, 0);
    pr.uStaMask |= kPGPeerMultiWanted;
    pr.uMultiChangeSec = p.Second() - 10;
    EXPECT_EQ(proto.PeerMultiPathCnnt(p, pr), 1u);
  });
  EXPECT_FALSE(driv[2].enables.empty());
  // Driver 2 is the TCP relay. The request has to go out over it to the candidate, although the
  // peer already has a direct path, and it carries bit 0x10 in its flag byte.
  const auto extra = sentOfKind(2, kPGPathRequest);
  ASSERT_FALSE(extra.empty());
  EXPECT_TRUE(pgSockAddrEqual(extra.back().dst, candidate));
  EXPECT_EQ(extra.back().bytes[2] & 0x10, 0x10);
}

TEST_F(CPGSockConnectPeerTest, ThroughKindsAndTheirCosts) {
  struct Case {
    const char *name;
    PGAddr addr;
    uint32_t drivType;
    bool relay;
    uint32_t kind, cost;
  };
  PGAddr v6pub{};
  v6pub.ucAddr[0] = 0x20;
  v6pub.ucAddr[1] = 0x01;
  v6pub.ucAddr[15] = 5;
  v6pub.usPort = 10;
  // One path at a time is classified, and the kind decides the cost: a private IPv4 path is kind
  // 12 at cost 1, a direct UDP6 path kind 32 at cost 8. A larger kind number therefore says
  // nothing about a larger cost. An IPv4 address over the TCP relay gets the same kind 16 as a
  // relayed UDP4 path.
  const Case cases[] = {
      {"private IPv4", v4(192, 168, 1, 5, 10), kPGDrivUDP4, false, 12, 1},
      {"UDP4 to the main", peerMain, kPGDrivUDP4, false, 7, 18},
      {"UDP4 to another address", v4(8, 8, 4, 4, 10), kPGDrivUDP4, false, 8, 24},
      {"UDP4 through a relay", v4(8, 8, 4, 4, 11), kPGDrivUDP4, true, 16, 48},
      {"UDP6 direct", v6pub, kPGDrivUDP6, false, 32, 8},
      {"TCP relay to IPv4", v4(8, 8, 4, 4, 12), kPGDrivTCP, false, 16, 48},
  };
  for (const Case &c : cases) {
    uint32_t kind = 0, id = 0;
    locked([&](CPGSocketProc &p) {
      PGSockPeer &pr = peer(p);
      // The peer is shared by all cases, so the path of the case before must go first.
      p.PeerCnntCleanLocked(pr, kPGDrivAll);
      addPath(p, c.addr, c.drivType, c.relay, 0, 0);
      proto.PeerCheckThrough(p, pr, c.addr, false);
      kind = pr.CnntFind(c.addr)->uThrough;
      id = pr.CnntFind(c.addr)->uCnntID;
    });
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(pgThroughCost(kind), c.cost) << c.name;
    // The check must also have reported the path upwards with its connect id and cost; 42 is the
    // id the peer was made with.
    const std::string report = "path 42 1 " + std::to_string(id) + " " + std::to_string(c.cost);
    EXPECT_NE(std::find(up.events.begin(), up.events.end(), report), up.events.end()) << c.name;
  }
  // The best kind is the cheapest: 12 beside 8 stays 12.
  locked([&](CPGSocketProc &p) {
    PGSockPeer &pr = peer(p);
    p.PeerCnntCleanLocked(pr, kPGDrivAll);
    // The loop above left its own best kind behind, which has to be forgotten before two paths are
    // compared.
    pr.uBestThrough = 0;
    addPath(p, v4(192, 168, 1, 5, 10), kPGDrivUDP4, false, 0, 0);
    addPath(p, v4(8, 8, 4, 4, 10), kPGDrivUDP4, false, 0, 0);
    // Kind 12 costs 1 and kind 8 costs 24. The dearer path is checked second, so this shows that a
    // later check doesn't simply overwrite the best one.
    proto.PeerCheckThrough(p, pr, v4(192, 168, 1, 5, 10), false);
    proto.PeerCheckThrough(p, pr, v4(8, 8, 4, 4, 10), false);
    EXPECT_EQ(pr.uBestThrough, 12u);
  });
}

// ---- Rules of the connect messages ----

// A 'B' from a main address no peer record has is answered at once and
// remembered for 3 s: a peer record made within that time takes the path
// the 'B' came on, one made later starts without it.
TEST_F(CPGSockConnectPeerTest, ARequestFromAnUnknownMainIsAnsweredAndKeptThreeSeconds) {
  struct Case {
    uint32_t after;
    bool taken;
  };
  // A new pair of addresses for each case, so that neither a peer record nor a remembered request
  // of an earlier case can match.
  uint8_t host = 1;
  // The limit is inclusive: after 3 s the remembered path is still taken over, after 4 s it is
  // gone.
  for (const Case &c : {Case{0, true}, Case{3, true}, Case{4, false}}) {
    const PGAddr stranger = v4(7, 7, 7, host, 100), from = v4(7, 7, 8, host, 100);
    ++host;
    driv[0].sent.clear();
    PGPathMsg b;
    b.kind = kPGPathRequest;
    b.srcMain = stranger;
    receive(kPGDrivUDP4, from, encode(b));
    const auto replies = sentOfKind(0, kPGPathReply);
    ASSERT_EQ(replies.size(), 1u) << c.after;
    EXPECT_TRUE(pgSockAddrEqual(replies[0].dst, from)) << c.after;
    for (uint32_t s = 0; s < c.after; ++s) second();
    const uint32_t h = proc->SetPeerAddr(&stranger, 60 + host);
    ASSERT_NE(h, 0u);
    pump();
    bool has = false;
    locked([&](CPGSocketProc &p) {
      const PGCnntAddr *a = p.Peers().Get(h)->CnntFind(from);
      // Knowing the address isn't enough; its UDP4 block must be marked as seen, which says that
      // the peer took over the path the request arrived on.
      has = a && (a->block[kPGDrivUDP4].uFlag & kPGBlockSeen);
    });
    EXPECT_EQ(has, c.taken) << "adopted " << c.after << " s later";
  }
}

// A peer limited to direct paths (driver selection 1) ignores 'A', 'B' and
// 'C' that come over the TCP relay or the LAN driver or say they were
// relayed; a peer without the limit takes them all.
TEST_F(CPGSockConnectPeerTest, DirectOnlyPeersIgnoreRelayedConnectMessages) {
  struct Case {
    const char *name;
    uint8_t kind;
    uint32_t drivType;
    bool relayedFlag;
    uint32_t drivSel;
    bool taken;
  };
  // With the direct-only selection each kind passes in its plain UDP4 form and is ignored in the
  // three relayed forms. The last two rows repeat refused forms with the selection lifted, which
  // shows that the limit and not the driver made the difference.
  const Case cases[] = {
      {"A over UDP4", kPGPathProbe, kPGDrivUDP4, false, kPGDrivSelDirect, true},
      {"A over TCP", kPGPathProbe, kPGDrivTCP, false, kPGDrivSelDirect, false},
      {"A over the LAN", kPGPathProbe, kPGDrivLAN, false, kPGDrivSelDirect, false},
      {"A flagged relayed", kPGPathProbe, kPGDrivUDP4, true, kPGDrivSelDirect, false},
      {"B over UDP4", kPGPathRequest, kPGDrivUDP4, false, kPGDrivSelDirect, true},
      {"B over TCP", kPGPathRequest, kPGDrivTCP, false, kPGDrivSelDirect, false},
      {"B over the LAN", kPGPathRequest, kPGDrivLAN, false, kPGDrivSelDirect, false},
      {"B flagged relayed", kPGPathRequest, kPGDrivUDP4, true, kPGDrivSelDirect, false},
      {"C over UDP4", kPGPathReply, kPGDrivUDP4, false, kPGDrivSelDirect, true},
      {"C over TCP", kPGPathReply, kPGDrivTCP, false, kPGDrivSelDirect, false},
      {"C over the LAN", kPGPathReply, kPGDrivLAN, false, kPGDrivSelDirect, false},
      {"C flagged relayed", kPGPathReply, kPGDrivUDP4, true, kPGDrivSelDirect, false},
      {"B over TCP, any driver", kPGPathRequest, kPGDrivTCP, false, kPGDrivSelAny, true},
      {"C over the LAN, any driver", kPGPathReply, kPGDrivLAN, false, kPGDrivSelAny, true},
  };
  const PGAddr from = v4(8, 8, 4, 4, 3001);
  for (const Case &c : cases) {
    locked([&](CPGSocketProc &p) {
      PGSockPeer &pr = peer(p);
      // The source address is the same in all cases, so an address learnt in one case would count
      // as taken in the next if it weren't cleared.
      p.PeerCnntCleanLocked(pr, kPGDrivAll);
      pr.uDrivSel = c.drivSel;
    });
    PGPathMsg m;
    m.kind = c.kind;
    // A request names its sender in srcMain and says it was relayed with 0x01; the other two kinds
    // are matched to the peer through dstMain and use 0x04. With the wrong bit, the flagged cases
    // would test nothing.
    if (c.kind == kPGPathRequest) {
      m.srcMain = peerMain;
      m.flag = c.relayedFlag ? 0x01 : 0;
    } else {
      m.dstMain = peerMain;
      m.flag = c.relayedFlag ? 0x04 : 0;
    }
    receive(c.drivType, from, encode(m));
    bool has = false;
    locked([&](CPGSocketProc &p) { has = peer(p).CnntFind(from) != nullptr; });
    EXPECT_EQ(has, c.taken) << c.name;
  }
}

// A peer's path bits come from its connect addresses' UDP4, UDP6 and TCP
// relay blocks only. A LAN block gives none: a LAN peer whose one confirmed
// address is a LAN path is sent to through the LAN driver, as a LAN peer
// without a path is, instead of finding no driver on that address.
TEST_F(CPGSockConnectPeerTest, PathBitsComeFromTheUdpAndTcpBlocksOnly) {
  struct Case {
    const char *name;
    PGAddr addr;
    uint32_t drivType;
    bool relay;
    uint32_t bits;
  };
  const Case cases[] = {
      {"UDP4", v4(8, 8, 4, 4, 3001), kPGDrivUDP4, false, kPGPeerPathUdp4},
      {"UDP4 through a relay", v4(8, 8, 4, 4, 3001), kPGDrivUDP4, true, kPGPeerPathRelay},
      {"UDP6", v6loop(3001), kPGDrivUDP6, false, kPGPeerPathUdp6},
      {"TCP relay", v4(8, 8, 4, 4, 443, 1), kPGDrivTCP, false, kPGPeerPathTcp},
      {"LAN, IPv4", v4(192, 168, 1, 7, 7654), kPGDrivLAN, false, 0},
      {"LAN, IPv6", v6loop(7654), kPGDrivLAN, false, 0},
  };
  for (const Case &c : cases) {
    // Starts with a value the mask can't produce, so a case whose script didn't run can't pass as
    // "no bits".
    uint32_t bits = 0xFFFFFFFF;
    locked([&](CPGSocketProc &p) {
      p.PeerCnntCleanLocked(peer(p), kPGDrivAll);
      addPath(p, c.addr, c.drivType, c.relay, 0, 0);
      bits = peer(p).uStaMask & kPGPeerPathMask;
    });
    EXPECT_EQ(bits, c.bits) << c.name;
  }
  locked([&](CPGSocketProc &p) {
    p.PeerCnntCleanLocked(peer(p), kPGDrivAll);
    // Only a LAN path is up, so the peer has no path bits, and kPGPeerLan is what marks it for the
    // LAN driver.
    addPath(p, v4(192, 168, 1, 7, 7654), kPGDrivLAN, false, 0, 0);
    peer(p).uStaMask |= kPGPeerLan;
  });
  for (FakeDriv &d : driv) d.sent.clear();
  uint8_t raw[96] = {};
  raw[65] = 5;
  // The datagram is the last 32 of 96 bytes; the 64 bytes before it are headroom in front of the
  // data. Its byte 1 is raw[65].
  PGSocketBuf buf{raw, 64, sizeof(raw), 32};
  EXPECT_EQ(proc->Send(handle, &buf, 0, 0, nullptr), 32);
  ASSERT_EQ(driv[kPGDrivLAN].sent.size(), 1u);
  EXPECT_TRUE(pgSockAddrEqual(driv[kPGDrivLAN].sent[0].dst, peerMain));
}

// A 'C' over UDP4 from a private IPv4 address, to a station whose main is
// public, confirms the address the requester named (AddrDstTunnel) rather
// than the private source; in every other case the source is confirmed.
TEST_F(CPGSockConnectPeerTest, AReplyFromAPrivateSourceConfirmsTheNamedAddress) {
  struct Case {
    const char *name;
    PGAddr src;
    uint32_t drivType;
    PGAddr stationMain;
    bool named;  // AddrDstTunnel present
    bool confirmsNamed;
  };
  const PGAddr priv = v4(192, 168, 7, 9, 5000), pub = v4(8, 8, 4, 4, 5000);
  const PGAddr named = v4(8, 8, 8, 9, 3001);
  const PGAddr publicMain = v4(5, 6, 7, 8, 4000), privateMain = v4(10, 0, 0, 2, 4000);
  // The first row meets all the conditions at once. Each row below it changes one of them: the
  // station's main, the named address, the source or the driver. Each change alone moves the
  // confirmation back to the source.
  const Case cases[] = {
      {"private source, public main", priv, kPGDrivUDP4, publicMain, true, true},
      {"private source, private main", priv, kPGDrivUDP4, privateMain, true, false},
      {"private source without a named address", priv, kPGDrivUDP4, publicMain, false, false},
      {"public source", pub, kPGDrivUDP4, publicMain, true, false},
      {"private source over the LAN", priv, kPGDrivLAN, publicMain, true, false},
  };
  for (const Case &c : cases) {
    locked([&](CPGSocketProc &p) {
      p.PeerCnntCleanLocked(peer(p), kPGDrivAll);
      // Written directly into the station because the rule depends on whether this address is
      // public; no registration is needed for that.
      p.Station().mainAddr = c.stationMain;
    });
    PGPathMsg m;
    m.kind = kPGPathReply;
    m.dstMain = peerMain;
    if (c.named) {
      m.dstTunnel = named;
      // Bit 0x08 goes with a filled dstTunnel. Without both, the reply has no named address and
      // its source is confirmed.
      m.flag |= 0x08;
    }
    receive(c.drivType, c.src, encode(m));
    bool namedUp = false, srcUp = false;
    locked([&](CPGSocketProc &p) {
      const PGCnntAddr *n = peer(p).CnntFind(named);
      const PGCnntAddr *s = peer(p).CnntFind(c.src);
      namedUp = n && n->BlockUp(c.drivType);
      srcUp = s && s->BlockUp(c.drivType);
    });
    // Exactly one of the two addresses must come up. The second check catches a reply that
    // confirms both.
    EXPECT_EQ(namedUp, c.confirmsNamed) << c.name;
    EXPECT_EQ(srcUp, !c.confirmsNamed) << c.name;
  }
}

// A 'J' frees the connect address it names only when the peer sends it from
// one of its own addresses and names one of them; otherwise nothing changes.
TEST_F(CPGSockConnectPeerTest, ADropNamingAnUnknownAddressChangesNothing) {
  struct Case {
    const char *name;
    PGAddr from, dropped;
    bool freed;
  };
  const PGAddr a = v4(8, 8, 4, 4, 3001), b = v4(8, 8, 4, 5, 3001);
  const Case cases[] = {
      {"a known address from the peer", peerMain, a, true},
      {"an unknown address", peerMain, v4(8, 8, 4, 6, 3001), false},
      {"a known address from a stranger", v4(6, 6, 6, 6, 3001), a, false},
  };
  for (const Case &c : cases) {
    locked([&](CPGSocketProc &p) {
      p.PeerCnntCleanLocked(peer(p), kPGDrivAll);
      addPath(p, peerMain, kPGDrivUDP4, false, 0, 0);
      addPath(p, a, kPGDrivUDP4, false, 0, 0);
      addPath(p, b, kPGDrivUDP4, false, 0, 0);
    });
    // Cleared after the paths are rebuilt, since removing and adding them may report events that
    // would be taken for the effect of the drop.
    up.events.clear();
    PGPathMsg j;
    j.kind = kPGPathDrop;
    j.flag = 0x02;
    j.srcMain = peerMain;
    j.srcTunnel = c.dropped;
    receive(kPGDrivUDP4, c.from, encode(j));
    size_t count = 0;
    bool hasA = false;
    locked([&](CPGSocketProc &p) {
      count = peer(p).cnnt.size();
      hasA = peer(p).CnntFind(a) != nullptr;
    });
    // Three addresses are set up and one is named, so two remain after an accepted drop. The count
    // also catches a drop that frees the wrong address or more than one.
    EXPECT_EQ(count, c.freed ? 2u : 3u) << c.name;
    EXPECT_EQ(hasA, !c.freed) << c.name;
    const bool removedReport = std::any_of(up.events.begin(), up.events.end(), [](const std::string &e) {
      // The 0 after the peer's id marks a removed path; a path that came up is reported with 1 in
      // that place.
      return e.rfind("path 42 0 ", 0) == 0;
    });
    EXPECT_EQ(removedReport, c.freed) << c.name;
  }
}

// A keep-alive 'P' the TCP relay driver refuses takes the record's TCP block
// down only while that driver is off; with it on, the path waits for the
// next round.
TEST_F(CPGSockConnectPeerTest, ARefusedRelayProbeTakesTheBlockDownOnlyWithTheRelayOff) {
  struct Case {
    const char *name;
    bool relayOn;
    int sendResult;
    bool stillUp;
  };
  // A block goes down only when the send is refused and the driver is off; the other rows change
  // one of the two and keep the path.
  const Case cases[] = {
      {"refused, relay off", false, -1, false},
      {"refused, relay on", true, -1, true},
      {"sent, relay off", false, 0, true},
  };
  const PGAddr relayed = v4(8, 8, 4, 4, 443);
  for (const Case &c : cases) {
    driv[2].sendResult = c.sendResult;
    driv[2].sent.clear();
    bool up = false;
    locked([&](CPGSocketProc &p) {
      PGSockPeer &pr = peer(p);
      p.PeerCnntCleanLocked(pr, kPGDrivAll);
      pr.uStaMask = kPGPeerProbeAnswer;
      pr.uDrivSel = kPGDrivSelRelay;
      // The enabled bit is set or cleared in each case, because the station keeps it from one case
      // to the next.
      if (c.relayOn)
        p.Station().drivFlag[kPGDrivTCP] |= kPGDrivEnabled;
      else
        p.Station().drivFlag[kPGDrivTCP] &= ~kPGDrivEnabled;
      // Heard 10 s ago, last probed 5 s ago: this round probes it.
      addPath(p, relayed, kPGDrivTCP, false, 10, 5);
      proto.PeerCnntCheck(p, pr, 2);
      const PGCnntAddr *a = pr.CnntFind(relayed);
      up = a && a->BlockUp(kPGDrivTCP);
    });
    // The fake driver records a datagram even when it refuses it, so one probe is seen in all
    // three cases; this shows that the block's state follows from the send result and not from a
    // probe that was left out.
    EXPECT_EQ(sentOfKind(2, kPGPathActive).size(), 1u) << c.name;
    EXPECT_EQ(up, c.stillUp) << c.name;
  }
  driv[2].sendResult = 0;
}

// ---- Requests coming down and proxy lists ----

class CPGSockConnectDownTest : public CPGSockConnectTest {
 protected:
  // Registers the station fully. The proxy list must be set before the server's reply arrives, or
  // that reply would be refused and the main address would stay unset.
  void SetUp() override {
    start();
    const PGAddr list[] = {server};
    proc->SetProxy(list, 1);
    pump();
    receive(kPGDrivUDP4, server, encode(mainReply(server, seen)));
    ASSERT_TRUE(pgSockAddrEqual(mainAddr(), seen));
    // A second UDP4 address and a TCP relay address of this station.
    locked([&](CPGSocketProc &p) {
      // The addresses are added by hand because the fake network gives the station none of these.
      // The relay address only matters together with the enabled bit set below.
      p.Station().DrivAddrAdd(lan, kPGDrivUDP4, 0, p.Second());
      p.Station().DrivAddrAdd(tcp, kPGDrivTCP, 0, p.Second());
      p.Station().drivFlag[kPGDrivTCP] |= kPGDrivEnabled;
    });
  }
  PGPathMsg requestDown() const {
    PGPathMsg e;
    e.kind = kPGPathRequestDown;
    e.longForm = true;
    e.srcMain = requester;
    e.dstMain = seen;
    e.listCount = 1;
    e.list[0] = v4(7, 7, 7, 8, 100);
    return e;
  }
  // Bit 0 of an address's flag marks a TCP relay address. A datagram that can't be decoded counts
  // as having none.
  static bool listHasRelay(const SentDatagram &d) {
    PGPathMsg m;
    if (!pgPathMsgDecode(d.bytes.data(), d.bytes.size(), m)) return false;
    for (unsigned i = 0; i < m.listCount; ++i)
      if (m.list[i].usFlag & 1) return true;
    return false;
  }
  const PGAddr requester = v4(7, 7, 7, 7, 100);
  const PGAddr lan = v4(192, 168, 1, 2, 4000);
  const PGAddr tcp = v4(5, 6, 7, 9, 443);
};

// Requests come down only over the driver the station is registered on.
TEST_F(CPGSockConnectDownTest, ARequestDownOverAnotherDriverIsIgnored) {
  struct Case {
    const char *name;
    uint32_t drivType;
    bool answered;
  };
  const Case cases[] = {{"over the main driver", kPGDrivUDP4, true},
                        {"over UDP6", kPGDrivUDP6, false},
                        {"over the TCP relay", kPGDrivTCP, false},
                        {"over the LAN", kPGDrivLAN, false}};
  for (const Case &c : cases) {
    for (FakeDriv &d : driv) d.sent.clear();
    receive(c.drivType, server, encode(requestDown()));
    size_t replies = 0, probes = 0;
    // Adds up all drivers, so an answer that left over a different driver than the request came on
    // would still be noticed.
    for (uint32_t t = 0; t < kPGDrivCount; ++t) {
      replies += sentOfKind(t, kPGPathPxyReply).size();
      probes += sentOfKind(t, kPGPathProbe).size();
    }
    EXPECT_EQ(replies, c.answered ? 1u : 0u) << c.name;
    EXPECT_EQ(probes > 0, c.answered) << c.name;
  }
}

// The address lists a station sends for a peer limited to direct paths
// (its 'D' and the 'F' it answers the peer's request with) hold no TCP
// relay address; for a peer without the limit they do.
TEST_F(CPGSockConnectDownTest, ListsForADirectOnlyPeerHoldNoRelayAddress) {
  struct Case {
    const char *name;
    uint32_t drivSel;
    bool relayListed;
  };
  // The peer's main is the requester of requestDown(), so the limit set on this record also
  // applies when that request comes down.
  const uint32_t h = proc->SetPeerAddr(&requester, 42);
  ASSERT_NE(h, 0u);
  // Gives the peer a server to ask through; the request of a connect step is sent there.
  ASSERT_EQ(proc->SetPeerProxy(h, &server, nullptr), 1);
  pump();
  for (const Case &c :
       {Case{"direct only", kPGDrivSelDirect, false}, Case{"any driver", kPGDrivSelAny, true}}) {
    // The 'D' of a connect step.
    driv[0].sent.clear();
    locked([&](CPGSocketProc &p) {
      PGSockPeer &pr = *p.Peers().Get(h);
      pr.uDrivSel = c.drivSel;
      // The short form is switched off because it would not carry the address list under test, and
      // the relay is marked as wanted so that only the driver selection can keep its address out.
      pr.uStaMask = (pr.uStaMask & ~kPGPeerShortForm) | kPGPeerRelayWanted;
      pr.uDrivCursor = 0;
      proto.PeerCnntStep(p, pr, kPGDrivAll, 1);
    });
    const auto requests = sentOfKind(0, kPGPathPxyRequest);
    ASSERT_FALSE(requests.empty()) << c.name;
    EXPECT_EQ(listHasRelay(requests.back()), c.relayListed) << c.name << ": the D";
    // The 'F' answering the peer's request that came down.
    driv[0].sent.clear();
    // The connect step above may have moved the cursor, so it is put back for the reply to start
    // from the same state as the request did.
    locked([&](CPGSocketProc &p) { p.Peers().Get(h)->uDrivCursor = 0; });
    receive(kPGDrivUDP4, server, encode(requestDown()));
    const auto replies = sentOfKind(0, kPGPathPxyReply);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(listHasRelay(replies.back()), c.relayListed) << c.name << ": the F";
  }
}

}  // namespace

TEST_F(CPGSockConnectTest, TheMainPeersProxyRetryStartsAtTheConfiguredBase) {
  // A main peer reached only through a relay asks its server again after
  // the retry base, then twice as long each time, at most every 180 s.
  const struct {
    uint32_t base;
    std::vector<uint32_t> intervals;
  } cases[] = {{0, {1, 2, 4, 8}}, {1, {1, 2, 4, 8}}, {5, {5, 10, 20, 40}}, {120, {120, 180}}};
  // Base 0 acts like 1. With base 5 the interval doubles from 5 to 40; with base 120 doubling
  // would give 240, which is cut to 180.
  for (const auto &c : cases) {
    start(0, c.base);
    const PGAddr list[] = {server};
    proc->SetProxy(list, 1);
    pump();
    receive(kPGDrivUDP4, server, encode(mainReply(server, seen)));
    ASSERT_TRUE(pgSockAddrEqual(mainAddr(), seen)) << c.base;
    // A peer whose address is the server's own is the main peer that CnntMainCheck looks after.
    const uint32_t handle = proc->SetPeerAddr(&server, 77);
    ASSERT_NE(handle, 0u);
    // Each second (the transport's own timer may have run the check too):
    // the relayed path is kept up, the check runs, the interval is noted.
    std::vector<uint32_t> got;
    uint32_t last = 0;
    for (int s = 0; s < 800 && got.size() < c.intervals.size(); ++s) {
      second();
      locked([&](CPGSocketProc &p) {
        PGSockPeer *peer = p.Peers().Get(handle);
        ASSERT_NE(peer, nullptr);
        PGCnntAddr *a = peer->CnntFind(v4(9, 9, 9, 9, 7001));
        // On first use, or if the path was dropped, all paths are cleared before the relayed one
        // is added. A direct path left beside it would mean the peer isn't reached only through a
        // relay, and the retries would not be due.
        if (!a) {
          p.PeerCnntCleanLocked(*peer, kPGDrivAll);
          a = p.Peers().CnntAdd(*peer, v4(9, 9, 9, 9, 7001), p.Second(), nullptr);
        }
        ASSERT_NE(a, nullptr);
        a->block[kPGDrivUDP4].uFlag = kPGBlockUp | kPGBlockRelay;
        // Keeps both ages at zero so that the path isn't dropped as silent while up to 800 s go
        // by.
        a->uRecvSec = a->uSendSec = p.Second();
        peer->PathBitsRecompute();
        proto.CnntMainCheck(p, kPGDrivAll, 0);
        // Notes the interval only when it changes, since it stays the same for many seconds
        // between retries. Starting from 0 leaves out the value before the first retry.
        if (peer->uPxyRetryInterval != last) got.push_back(last = peer->uPxyRetryInterval);
      });
    }
    EXPECT_EQ(got, c.intervals) << c.base;
    // Shuts this transport down before the next case replaces it. After the last case TearDown
    // calls Clean once more on the same object.
    proc->Clean();
  }
}
