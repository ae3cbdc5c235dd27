// Handshake, key exchange and the give-up of a session over the in-memory
// network, on a fake clock.

#include "SessionTestKit.h"

#include <regex>

#include "LogCapture.h"
#include "PGWireSession.h"

using namespace sesstest;

namespace {

// The tests drive two stations, a ("alpha") and b ("beta"), on a fake clock: step(n) moves time on
// by n ticks of 10 ms, while a direct RunDispatch() does pending work without moving it. Each
// station's tap records what that station sends, and node.events() shows what its layer reported
// upwards.
class CPGSocketHandshakeTest : public Pair {};

TEST_F(CPGSocketHandshakeTest, TwoLayersReachConnectedAndExchangeAMessage) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  // Beta's node learned of the incoming unit first, then both connected.
  EXPECT_EQ(b.node.events(kPGSockEvNew).size(), 1u);
  ASSERT_EQ(a.node.events(kPGSockEvConnect).size(), 1u);
  EXPECT_EQ(a.node.events(kPGSockEvConnect)[0].param, 11u);
  char name[16];
  ASSERT_EQ(a.layer->GetName(idA, name, sizeof(name)), 1u);
  EXPECT_STREQ(name, "beta");

  std::vector<uint8_t> data(2500);
  // The pattern repeats only every 256 bytes, so a block put back in the wrong place shows up in
  // the comparison unless it is off by a multiple of 256.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  PGSocketMsg m = msg(data, 2, 9, 3, 77);
  ASSERT_EQ(a.layer->Send(idA, &m, 0), 2500);
  step(5);
  auto ready = b.node.events(kPGSockEvMessage);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].v0, 2u);  // priority
  EXPECT_EQ(ready[0].v1, 3u);  // method
  EXPECT_EQ(ready[0].v2, 9u);  // object
  std::vector<uint8_t> out(4096);
  // Priority 4, object 0 and method 0xFFFF let this receive take a message of priority 2, object 9
  // and method 3. The call then overwrites uPrio with the message's own priority, which is checked
  // below.
  PGSocketMsg r = msg(out, 4, 0, 0xFFFF);
  ASSERT_EQ(b.layer->Receive(idB, &r, 0), 2500);
  out.resize(2500);
  EXPECT_EQ(out, data);
  EXPECT_EQ(r.uPrio, 2u);
  step(3);
  auto results = a.node.events(kPGSockEvSendResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].v2, 2500u);
  EXPECT_EQ(results[0].v3, 77u);
  // The sender's slot is given back once the message is acknowledged, so the queue shows all 16
  // places free again.
  EXPECT_EQ(a.layer->SendQueueFree(idA, 2), 16);
}

TEST_F(CPGSocketHandshakeTest, CrossingQueriesConnectBothWithoutARestart) {
  PGAddr toB = b.addr, toA = a.addr;
  // Both sides add the other before any time passes, so each query meets a unit that already
  // exists. That is why alpha must see no kPGSockEvNew, unlike the side that is called in an
  // ordinary connect.
  const unsigned idA = a.layer->Add(&toB, 0, 1, 0);
  const unsigned idB = b.layer->Add(&toA, 0, 2, 0);
  step(6);
  EXPECT_EQ(a.layer->SockState(idA), 2);
  EXPECT_EQ(b.layer->SockState(idB), 2);
  EXPECT_EQ(a.node.events(kPGSockEvConnect).size(), 1u);
  EXPECT_EQ(b.node.events(kPGSockEvConnect).size(), 1u);
  EXPECT_TRUE(a.node.events(kPGSockEvNew).empty());
  // One InitQ each: nothing restarted.
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).size(), 1u);
  EXPECT_EQ(b.tap.sent(kPGSessInitQ).size(), 1u);
}

TEST_F(CPGSocketHandshakeTest, AStaleCookieInAnInitReplyRestartsTheHandshake) {
  b.tap.blackhole = true;  // beta never answers
  PGAddr to = b.addr;
  const unsigned idA = a.layer->Add(&to, 0, 1, 0);
  step(2);
  ASSERT_EQ(a.layer->SockState(idA), 1);
  ASSERT_EQ(a.tap.sent(kPGSessInitQ).size(), 1u);
  PGSessInit reply;
  reply.kind = kPGSessInitR;
  reply.recvCookie = 12345;  // not alpha's cookie
  reply.sendCookie = 999;
  reply.name = "beta";
  // The forged reply is written 64 bytes into the buffer, and the PGSocketBuf below gives that
  // same offset along with the encoded length. The other hand-fed datagrams in these tests are
  // laid out the same way.
  uint8_t mem[2048] = {};
  const std::size_t n = pgSessInitEncode(reply, mem + 64, 188);
  PGSocketBuf buf{mem, 64, sizeof(mem), uint32_t(n)};
  a.layer->SockEventData(&b.addr, &buf, idA, 1, 0);
  // The mismatch resets the unit to state 0 inside SockEventData itself; the new query leaves only
  // with the next dispatch. Checking the state after RunDispatch() would already find 1 again.
  EXPECT_EQ(a.layer->SockState(idA), 0);
  a.layer->RunDispatch();
  // A new query went out at once.
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).size(), 2u);
  EXPECT_EQ(a.layer->SockState(idA), 1);
}

// A unit whose queries go unanswered: the first query, one every 500 ms,
// the last on the give-up pass itself; then report 1 and one drop.
struct GiveUpCase {
  // The mode selects the try limit. The limit counts passes of 50 ms, so it is five times as many
  // ticks of step().
  uint16_t serverMode;
  unsigned limit, resends;
};

class CPGSocketGiveUpTest : public Pair, public ::testing::WithParamInterface<GiveUpCase> {
 protected:
  // The configuration is a member because the caller gets a pointer to it; a local one would be
  // gone on return. Everything but the server mode stays zero.
  PGSocketConfig *cfgA() override {
    m_cfg.usServerMode = GetParam().serverMode;
    return &m_cfg;
  }
  PGSocketConfig m_cfg{};
};

TEST_P(CPGSocketGiveUpTest, UnansweredQueriesGiveUpAtTheTryLimitWithReportOne) {
  const GiveUpCase c = GetParam();
  b.tap.blackhole = true;
  // Beta's tap loses only what beta sends, so alpha's queries still arrive there. Refusing new
  // units keeps beta from opening a session of its own for them.
  b.node.acceptNew = false;
  PGAddr to = b.addr;
  const unsigned idA = a.layer->Add(&to, 0, 42, 0);
  ASSERT_EQ(a.layer->TryLimit(), c.limit);
  // Passes of 50 ms. One tick short of the limit the unit still tries.
  step(c.limit * 5 - 1);
  EXPECT_EQ(a.layer->SockState(idA), 1);
  EXPECT_TRUE(a.node.events(kPGSockEvReport).empty());
  // The sum is the first query plus all resends but the last. With a limit of 360, 1799 ticks have
  // passed, which is 10 ms short of 18 s: 35 resends and the first query make 36.
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).size(), 1u + c.resends - 1);
  step(1);
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).size(), 1u + c.resends);
  auto rep = a.node.events(kPGSockEvReport);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].v0, 4u);
  EXPECT_EQ(rep[0].v3, 1u);  // SocketDrop
  EXPECT_EQ(rep[0].param, 42u);
  EXPECT_EQ(rep[0].sockId, idA);
  EXPECT_EQ(a.layer->SockState(idA), 0);
  const auto ctrl = a.tap.ctrl();
  EXPECT_EQ(std::count(ctrl.begin(), ctrl.end(), 1u), 1);  // the peer dropped once
}

// At 50 ms a pass, 360 passes are 18 s and hold 36 resends at 500 ms each; 120 passes are 6 s and
// hold 12. A change to either interval or to a limit must be carried over to these numbers.
INSTANTIATE_TEST_SUITE_P(Modes, CPGSocketGiveUpTest,
                         ::testing::Values(GiveUpCase{0, 360, 36}, GiveUpCase{1, 120, 12}));

// The layer's diagnostic lines go to the debug console with their own
// texts, never to the engine log: the query resent every 500 ms, a key
// query too short for its head or of the wrong length, and the repeated
// window ack with its millisecond stamp.
enum class Diag { UnansweredQuery, ShortKeyQuery, WrongLengthKeyQuery, ReopenedWindow };
struct DiagCase {
  // This also becomes the test's name through the lambda at the instantiation, so it may hold only
  // letters, digits and underscores and must be unique in the list.
  const char *name;
  Diag act;
  std::vector<std::string> written;  // patterns that must match
  // Patterns that must not match. They keep the two key query cases apart, as each forbids the
  // text the other one requires.
  std::vector<std::string> notWritten;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// DiagCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DiagCase &c, std::ostream *os) {
  *os << c.name;
}

class CPGSocketDiagnosticsTest : public Pair, public ::testing::WithParamInterface<DiagCase> {
 protected:
  // The assignment yields m_a itself, so the address returned is that of the member and not of the
  // temporary from windowConfig().
  PGSocketConfig *cfgA() override { return &(m_a = windowConfig(64, 64, 32)); }
  PGSocketConfig *cfgB() override { return &(m_b = windowConfig(64, 64, 32)); }
  // Connects the pair first, because the datagram is handed to beta as coming from alpha on the
  // live session idB. It is copied in behind 64 bytes of headroom, so it may be at most 1984 bytes
  // long.
  void feedEncQ(std::vector<uint8_t> dg) {
    unsigned idA = 0, idB = 0;
    connect(idA, idB);
    std::vector<uint8_t> mem(2048);
    std::memcpy(mem.data() + 64, dg.data(), dg.size());
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(dg.size())};
    b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
    b.layer->RunDispatch();
  }
  PGSocketConfig m_a{}, m_b{};
};

TEST_P(CPGSocketDiagnosticsTest, DiagnosticLinesGoToTheDebugConsoleWithTheirOwnTexts) {
  const DiagCase &c = GetParam();
  pgtest::LogCapture log;
  // Both captures must be in place before the switch, since the lines are written while the cases
  // run.
  ConsoleCapture console;
  switch (c.act) {
    case Diag::UnansweredQuery: {
      b.tap.blackhole = true;
      PGAddr to = b.addr;
      ASSERT_NE(a.layer->Add(&to, 0, 1, 0), 0u);
      // 51 ticks are 510 ms, just past the 500 ms after which an unanswered query is sent again,
      // so one resend line is due.
      step(51);  // ten passes of 50 ms
      break;
    }
    case Diag::ShortKeyQuery: {
      // The head is 12 bytes long, so 11 is the longest datagram that is still too short for it.
      // Byte 1 holds the kind in every datagram here; without it the key query code would not be
      // reached.
      std::vector<uint8_t> dg(11, 0);
      dg[1] = kPGSessEncQ;
      feedEncQ(dg);
      break;
    }
    case Diag::WrongLengthKeyQuery: {
      std::vector<uint8_t> dg(20, 0);
      dg[1] = kPGSessEncQ;
      dg[11] = 30;  // says 30 bytes follow the head; 8 do
      feedEncQ(dg);
      break;
    }
    case Diag::ReopenedWindow: {
      unsigned idA = 0, idB = 0;
      connect(idA, idB);
      // The window has to be full first: only then does reading one 8-byte message reopen it and
      // give beta a reason to announce that.
      fillRing(idA);
      std::vector<uint8_t> out(8);
      PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
      ASSERT_EQ(b.layer->Receive(idB, &r, 0), 8);
      b.layer->RunDispatch();
      // From here alpha's datagrams are lost, so beta hears nothing after its window ack, and its
      // timer repeats the ack within the following 300 ms.
      a.tap.blackhole = true;
      step(30);
      break;
    }
  }
  const std::string text = console.Take();
  for (const std::string &w : c.written)
    EXPECT_TRUE(std::regex_search(text, std::regex(w))) << w << "\n" << text;
  for (const std::string &w : c.notWritten) EXPECT_FALSE(std::regex_search(text, std::regex(w))) << w;
  EXPECT_EQ(log.Count("CPGSocket::"), 0);
}

// The patterns leave ids and counters open but fix the wording. In the window case uStamp must
// start with a digit from 1 to 9, so a stamp of zero fails.
INSTANTIATE_TEST_SUITE_P(
    Lines, CPGSocketDiagnosticsTest,
    ::testing::Values(
        DiagCase{"UnansweredQuery",
                 Diag::UnansweredQuery,
                 {R"(CPGSocket::DispTimer: SockInd=\d+, uStamp=\d+, Send init timeout)"},
                 {}},
        DiagCase{"ShortKeyQuery",
                 Diag::ShortKeyQuery,
                 {"CPGSocket::RecvEncQ: Data size too short"},
                 {"CPGSocket::RecvEncQ: Data size invalid"}},
        DiagCase{"WrongLengthKeyQuery",
                 Diag::WrongLengthKeyQuery,
                 {"CPGSocket::RecvEncQ: Data size invalid"},
                 {"CPGSocket::RecvEncQ: Data size too short"}},
        DiagCase{
            "ReopenedWindow",
            Diag::ReopenedWindow,
            {R"(CPGSocket::DispTimer: Delay ack timeout, SockInd=\d+, uPrio=0, uAck=\d+, uBlockAck=\d+, uStamp=[1-9]\d*)"},
            {}}),
    [](const ::testing::TestParamInfo<DiagCase> &info) { return std::string(info.param.name); });

TEST_F(CPGSocketHandshakeTest, AKeyQueryNobodyAnswersIsGivenUpOnceTheTryLimitPassed) {
  // The peer stays connected but never answers a key query: the query is
  // asked again while it waits, and no more once it has waited as long as a
  // busy unit's silence check allows (18 s), with one log line.
  pgtest::LogCapture log;
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  b.tap.drop = [](const uint8_t *dg, uint32_t len) { return len > 1 && dg[1] == kPGSessEncR; };
  std::vector<uint8_t> data(40, 1);
  PGSocketMsg m = msg(data, 0);
  // Send() reports the 40 bytes as taken even though no key exists yet; the block waits in the
  // queue for the exchange.
  ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), 40);
  // 1790 ticks are 17.9 s, just before the give-up at 18 s. At one query every 1.5 s about a dozen
  // have gone out by then, so the bound of 10 leaves some slack.
  step(360 * 5 - 10);
  const std::size_t asked = a.tap.sent(kPGSessEncQ).size();
  EXPECT_GE(asked, 10u);  // one every 1.5 s
  EXPECT_EQ(log.Count("key query unanswered, given up"), 0);
  step(4000);  // 40 s more
  // One more query may still fall between 17.9 s and the give-up; after that the count must stand
  // still for the rest of the 40 s.
  EXPECT_LE(a.tap.sent(kPGSessEncQ).size(), asked + 1);
  EXPECT_EQ(log.Count("key query unanswered, given up"), 1);
  // Giving up the key query does not end the session: the unit stays connected, which lets the
  // later send start a fresh exchange.
  EXPECT_EQ(a.layer->SockState(idA), 2);
  // A later encrypted send asks again.
  b.tap.drop = nullptr;
  m = msg(data, 0);
  ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), 40);
  step(20);
  std::vector<uint8_t> out(256);
  PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 40);
}

TEST_F(CPGSocketHandshakeTest, EncryptedBlocksAgreeAKeyAndCarryPaddedPayloads) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  struct Case {
    // An encrypted block takes 25 bytes plus the payload rounded up to a multiple of 32, and its
    // last byte tells the padding. So 30 becomes 32 + 25 = 57 with pad 2, 64 needs no padding and
    // gives 89, and 1 gives 57 with pad 31.
    std::size_t plain, wire, pad;
  } cases[] = {{30, 57, 2}, {64, 89, 0}, {1, 57, 31}};
  for (const Case &c : cases) {
    // Clearing makes blocks.back() belong to this case. It also removes the first case's key query
    // from the record, so the zero count after the loop holds for alpha's last case and for beta
    // throughout.
    a.tap.clear();
    std::vector<uint8_t> data(c.plain, 0x5A);
    PGSocketMsg m = msg(data, 1);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), int(c.plain));
    step(8);
    auto blocks = a.tap.sent(kPGSessData);
    ASSERT_FALSE(blocks.empty()) << c.plain;
    EXPECT_EQ(blocks.back().size(), c.wire) << c.plain;
    EXPECT_EQ(blocks.back().back(), c.pad) << c.plain;
    EXPECT_EQ(blocks.back()[kPGSessDataHeadFlagsAt] & kPGBlockCrypt, kPGBlockCrypt);
    std::vector<uint8_t> out(2048);
    PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), int(c.plain)) << c.plain;
    out.resize(c.plain);
    EXPECT_EQ(out, data);
  }
  // One key exchange served all of them.
  EXPECT_EQ(a.tap.sent(kPGSessEncQ).size() + b.tap.sent(kPGSessEncQ).size(), 0u);
}

TEST_F(CPGSocketHandshakeTest, CrossingKeyExchangesSettleOnOneKey) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<uint8_t> one(40, 1), two(50, 2);
  PGSocketMsg ma = msg(one, 0), mb = msg(two, 0);
  ASSERT_EQ(a.layer->Send(idA, &ma, kPGSendEncrypt), 40);
  ASSERT_EQ(b.layer->Send(idB, &mb, kPGSendEncrypt), 50);
  // 600 ms is well below the 1.5 s after which an unanswered key query is repeated, so exactly one
  // query from each side is expected.
  step(60);
  const auto qa = a.tap.sent(kPGSessEncQ), qb = b.tap.sent(kPGSessEncQ);
  ASSERT_EQ(qa.size(), 1u);
  ASSERT_EQ(qb.size(), 1u);
  // The query with the higher id is answered; the other side answers it.
  const bool alphaWins = pgWireGet16(qa[0].data() + 8) > pgWireGet16(qb[0].data() + 8);
  // The reply comes from the side whose query lost. If alpha's id were 7 and beta's 5, beta would
  // send the only kPGSessEncR and alpha none.
  EXPECT_EQ(a.tap.sent(kPGSessEncR).size(), alphaWins ? 0u : 1u);
  EXPECT_EQ(b.tap.sent(kPGSessEncR).size(), alphaWins ? 1u : 0u);
  std::vector<uint8_t> out(256);
  PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 40);
  r = msg(out, 0, 0, 0xFFFF);
  EXPECT_EQ(a.layer->Receive(idA, &r, 0), 50);
}

TEST_F(CPGSocketHandshakeTest, ARepeatedKeyQueryOrReplyLeavesTheKeyAsAgreed) {
  // The network may deliver a key query or reply twice; taking the copy
  // would agree a new key on one side only.
  for (const bool query : {true, false}) {
    SCOPED_TRACE(query);
    unsigned idA = 0, idB = 0;
    reconnect(idA, idB);
    std::vector<uint8_t> data(100, 3), out(256);
    PGSocketMsg m = msg(data, 1);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), 100);
    step(8);
    PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), 100);
    // The copy goes to the side that already took the original: a query was sent by alpha and is
    // replayed to beta, a reply the other way round.
    Station &to = query ? b : a;
    const auto copies = (query ? a : b).tap.sent(query ? kPGSessEncQ : kPGSessEncR);
    ASSERT_EQ(copies.size(), 1u);
    const uint64_t drops = to.layer->DropCount();
    uint8_t mem[2048] = {};
    std::memcpy(mem + 64, copies[0].data(), copies[0].size());
    PGSocketBuf buf{mem, 64, sizeof(mem), uint32_t(copies[0].size())};
    to.layer->SockEventData(&(query ? a : b).addr, &buf, query ? idB : idA, 1, 0);
    step(2);
    EXPECT_EQ(to.layer->DropCount(), drops + 1);
    // New contents make sure the comparison below cannot pass on bytes left in the buffer from the
    // first message. If the copy had changed the key on one side, this message would not come out
    // right.
    for (uint8_t &byte : data) byte = 9;
    m = msg(data, 1);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), 100);
    step(8);
    r = msg(out, 1, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), 100);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), data);
    EXPECT_EQ(a.tap.sent(kPGSessEncQ).size() + b.tap.sent(kPGSessEncQ).size(), 1u);
    a.layer->Delete(idA);
    b.layer->Delete(idB);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
  }
}

TEST_F(CPGSocketHandshakeTest, ALostKeyQueryOrReplyIsAskedAgainAndTheHeldBlocksGo) {
  // Encrypted blocks wait for the key. Nothing else was sent on the session,
  // so no ack or resend timer runs: the query itself must be asked again
  // once it is left unanswered, or the blocks wait until the next send.
  const struct {
    uint8_t kind;
    // Tells whose tap has to lose the datagram: alpha sends the query and beta the reply.
    bool fromAlpha;
  } losses[] = {{kPGSessEncQ, true}, {kPGSessEncR, false}};
  for (const auto &loss : losses) {
    SCOPED_TRACE(int(loss.kind));
    unsigned idA = 0, idB = 0;
    reconnect(idA, idB);
    int dropped = 0;
    (loss.fromAlpha ? a : b).tap.drop = [&](const uint8_t *dg, uint32_t len) {
      // Only the first datagram of the kind is lost. The counter is captured by reference, so the
      // repeat passes.
      if (len < 2 || dg[1] != loss.kind || dropped) return false;
      ++dropped;
      return true;
    };
    std::vector<uint8_t> data(76, 4), out(256);
    PGSocketMsg m = msg(data, 0);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), 76);
    step(400);  // 4 s: the first query lives 1.5 s
    EXPECT_EQ(dropped, 1);
    PGSocketMsg r = msg(out, 0, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), 76);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 76), data);
    // Asked once more, not on every pass; every query that came was answered.
    EXPECT_EQ(a.tap.sent(kPGSessEncQ).size(), 2u);
    // The tap records a datagram even when it then drops it. A lost query therefore gives two
    // queries and one reply, while a lost reply gives two of each.
    EXPECT_EQ(b.tap.sent(kPGSessEncR).size(), loss.kind == kPGSessEncR ? 2u : 1u);
    // The filter refers to this round's local variables, so it must be removed before they go out
    // of scope and the layers send again.
    a.tap.drop = b.tap.drop = nullptr;
    a.layer->Delete(idA);
    b.layer->Delete(idB);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
  }
}

TEST_F(CPGSocketHandshakeTest, ABadPadIsDroppedAndCountedWithoutANewKey) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  // A pad byte not below length - 25, or one of 32 or more in a longer
  // block: both are dropped, and neither asks for a new key.
  const struct {
    std::size_t plain;
    int pad;  // -1: length - 25
  } cases[] = {{30, -1}, {64, 32}, {64, 40}};
  // A 30-byte payload makes a 57-byte block, so the first case's pad is 57 - 25 = 32, the first
  // value not below that bound. A 64-byte payload would allow up to 63 by length alone, so 32 and
  // 40 test the separate limit of 32.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.plain * 100 + c.pad);
    a.tap.clear();
    b.tap.clear();
    std::vector<uint8_t> data(c.plain, 7), out(256);
    PGSocketMsg m = msg(data, 1);
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), int(c.plain));
    step(8);
    PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), int(c.plain));
    // Replay the next block with the bad pad byte.
    auto blocks = a.tap.sent(kPGSessData);
    ASSERT_FALSE(blocks.empty());
    std::vector<uint8_t> bad = blocks.back();
    // The copy gets the number after the block just delivered, so it is not a mere repeat and its
    // pad is what decides. The pad byte travels in clear, which is why the test can set it without
    // the key.
    pgWirePut32(bad.data() + 8, pgWireGet32(bad.data() + 8) + 1);  // the next number
    bad.back() = uint8_t(c.pad < 0 ? bad.size() - 25 : std::size_t(c.pad));
    const uint64_t drops = b.layer->DropCount();
    uint8_t mem[2048] = {};
    std::memcpy(mem + 64, bad.data(), bad.size());
    PGSocketBuf buf{mem, 64, sizeof(mem), uint32_t(bad.size())};
    b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
    b.layer->RunDispatch();
    EXPECT_EQ(b.layer->DropCount(), drops + 1);
    unsigned prio = 4;
    EXPECT_EQ(b.layer->ReceiveCheck(idB, &prio, 0, 0xFFFF), 0);
    step(20);
    EXPECT_TRUE(b.tap.sent(kPGSessEncQ).empty());
    // The block numbered next by the sender still arrives whole.
    m = msg(data, 1);
    // This block carries the very number the bad copy used. It arrives only if the drop did not
    // mark that number as received.
    ASSERT_EQ(a.layer->Send(idA, &m, kPGSendEncrypt), int(c.plain));
    step(8);
    r = msg(out, 1, 0, 0xFFFF);
    EXPECT_EQ(b.layer->Receive(idB, &r, 0), int(c.plain));
  }
}

TEST_F(CPGSocketHandshakeTest, ANameQueryIsAnsweredWithOurName) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  uint8_t mem[256] = {};
  mem[64 + 1] = 7;
  PGSocketBuf buf{mem, 64, sizeof(mem), 12};
  b.tap.clear();
  // The reply goes out from within SockEventData, so no dispatch or step is needed before the tap
  // is read.
  b.layer->SockEventData(&a.addr, &buf, idB, 1, 0);
  auto replies = b.tap.sent(kPGSessNameReply);
  ASSERT_EQ(replies.size(), 1u);
  std::string name;
  ASSERT_TRUE(pgSessNameReplyDecode(replies[0].data(), replies[0].size(), name));
  EXPECT_EQ(name, "beta");
}

}  // namespace

namespace {

TEST_F(CPGSocketHandshakeTest, ARestartedHandshakeResumesQueuedBlocksWithoutLossOrDuplicates) {
  unsigned idA = 0, idB = 0;
  connect(idA, idB);
  std::vector<std::vector<uint8_t>> sent;
  // The tag fills the payload and is also the object number, so the reading loop can check both
  // order and contents. The lambda must return void because ASSERT_EQ leaves it with a plain
  // return.
  auto sendOne = [&](uint8_t tag) {
    sent.emplace_back(1500, tag);
    PGSocketMsg m = msg(sent.back(), 1, tag);
    ASSERT_EQ(a.layer->Send(idA, &m, 0), 1500);
  };
  sendOne(1);
  step(3);  // delivered and acknowledged
  a.tap.blackhole = true;
  sendOne(2);
  sendOne(3);
  step(2);  // on the wire, lost
  a.tap.blackhole = false;
  // Messages 2 and 3 are sent but unacknowledged at this point, message 1 is done. The new
  // handshake must resume after message 1: going back further would deliver it twice, going on
  // further would lose the others.
  ASSERT_EQ(a.layer->Reconnect(idA), 0);
  step(20);
  EXPECT_EQ(a.layer->SockState(idA), 2);
  EXPECT_EQ(b.layer->SockState(idB), 2);
  std::vector<uint8_t> out(4096);
  for (const auto &expect : sent) {
    PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
    ASSERT_EQ(b.layer->Receive(idB, &r, 0), 1500);
    EXPECT_EQ(r.uObject, expect[0]);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
  }
  PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
  EXPECT_EQ(b.layer->Receive(idB, &r, 0), 0);  // nothing twice
  step(3);
  // One result for each message, including the two that had to be sent again.
  EXPECT_EQ(a.node.events(kPGSockEvSendResult).size(), 3u);
}

TEST_F(CPGSocketHandshakeTest, ALayerWithoutANameNeverStartsAndAnEmptyPeerNameIsStaged) {
  pgharness::InMemoryNetwork other;
  Station nameless;
  nameless.start(other, loopAddr(7, 7), nullptr);
  PGAddr to = loopAddr(8, 8);
  const unsigned id = nameless.layer->Add(&to, 0, 1, 0);
  // step() drives only the fixture's two stations, so this one is ticked by hand, for 200 ms.
  for (int i = 0; i < 20; ++i) {
    nameless.layer->Tick(10 * i);
    nameless.layer->RunDispatch();
  }
  EXPECT_EQ(nameless.layer->SockState(id), 0);
  EXPECT_TRUE(nameless.tap.sent(kPGSessInitQ).empty());
  nameless.layer->Clean();

  b.node.acceptNew = false;
  PGSessInit q;
  q.sendCookie = 77;
  uint8_t mem[512] = {};
  const std::size_t n = pgSessInitEncode(q, mem + 64, 188);
  PGSocketBuf buf{mem, 64, sizeof(mem), uint32_t(n)};
  // The socket id is 0 because beta has no unit for this sender yet. The node must be told of the
  // newcomer although the query carries no name.
  b.layer->SockEventData(&a.addr, &buf, 0, 1, 0);
  b.layer->RunDispatch();
  EXPECT_EQ(b.node.events(kPGSockEvNew).size(), 1u);
}

TEST_F(CPGSocketHandshakeTest, APathComingUpOrAParameterChangeRestartsTheQuery) {
  b.tap.blackhole = true;
  b.node.acceptNew = false;
  PGAddr to = b.addr;
  const unsigned id = a.layer->Add(&to, 0, 1, 1);  // restart on a new parameter
  // Only 10 ms pass in the whole test, far less than the 500 ms resend interval, so each further
  // query counted below comes from a restart and not from the timer.
  step(1);
  ASSERT_EQ(a.tap.sent(kPGSessInitQ).size(), 1u);
  a.layer->SockEventConnect(id, 0);
  a.layer->RunDispatch();
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).size(), 2u);
  ASSERT_EQ(a.layer->EventModifyParam(id, 2), 1u);
  a.layer->RunDispatch();
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).size(), 3u);
  ASSERT_EQ(a.layer->EventPush(id, 0, 0, 0, 0, 0), 0);
  a.layer->RunDispatch();
  // The owner message carries the parameter in force when it is delivered, which is now 2 and no
  // longer 1.
  EXPECT_EQ(a.node.events(kPGSockEvOwnerMessage).at(0).param, 2u);
  // Flipping the lowest bit gives an id that is not this unit's, and the call reports 0 because it
  // changed nothing.
  EXPECT_EQ(a.layer->EventModifyParam(id ^ 1, 3), 0u);
}

TEST_F(CPGSocketHandshakeTest, APreparedSessionRefusesDataUntilItsParameterIsSet) {
  PGAddr to = b.addr;
  const unsigned idA = a.layer->Add(&to, 0, 1, 1);  // prepare: restart on the parameter
  step(10);
  ASSERT_EQ(a.layer->SockState(idA), 2);
  ASSERT_EQ(a.tap.sent(kPGSessInitQ).at(0)[2], 0x0B);  // no resume positions offered
  const unsigned idB = b.node.events(kPGSockEvConnect).at(0).sockId;
  std::vector<uint8_t> d(64, 3);
  PGSocketMsg m = msg(d, 0);
  // Beta may send, since its side is connected as well; the block stays with beta while alpha
  // refuses it and is delivered after the restart.
  ASSERT_EQ(b.layer->Send(idB, &m, 0), 64);
  step(5);
  unsigned prio = 0;
  EXPECT_EQ(a.layer->ReceiveCheck(idA, &prio, 0, 0xFFFF), 0);
  ASSERT_EQ(a.layer->EventModifyParam(idA, 2), 1u);
  step(120);
  EXPECT_EQ(a.layer->ReceiveCheck(idA, &prio, 0, 0xFFFF), 64);
  // The query now differs by bit 0x04: with the parameter set, alpha offers its resume positions,
  // so beta's waiting block is carried over.
  EXPECT_EQ(a.tap.sent(kPGSessInitQ).back()[2], 0x0F);
}

TEST(CPGSocketLossTest, ALossyNetworkDeliversEveryMessageOnceAndInOrder) {
  // The fixed seed makes the run repeatable. With loss, copies and reordering together, the
  // sequence checks below cover resending, duplicate removal and ordering at once.
  pgharness::ImpairConfig impair;
  impair.seed = 7;
  impair.loss = 0.2;
  impair.duplicate = 0.1;
  impair.reorder = 0.1;
  impair.delayMs = 20;
  pgharness::InMemoryNetwork net(impair);
  Station a, b;
  a.start(net, loopAddr(1, 1), "alpha");
  b.start(net, loopAddr(2, 2), "beta");
  uint32_t now = 0;
  auto step = [&] {
    now += 10;
    a.layer->Tick(now);
    b.layer->Tick(now);
    net.tick(now);
    a.layer->RunDispatch();
    b.layer->RunDispatch();
  };
  PGAddr to = b.addr;
  const unsigned idA = a.layer->Add(&to, 0, 1, 0);
  // The wait is for beta's connect event because idB is read from it. The bound of 2000 steps, 20
  // s of fake time, turns a handshake that never completes into a failure instead of a hang.
  for (int i = 0; i < 2000 && b.node.events(kPGSockEvConnect).empty(); ++i) step();
  ASSERT_EQ(b.node.events(kPGSockEvConnect).size(), 1u);
  const unsigned idB = b.node.events(kPGSockEvConnect)[0].sockId;
  const int kMessages = 40;
  int queued = 0, got = 0;
  std::vector<uint8_t> out(8192);
  for (int i = 0; i < 20000 && got < kMessages; ++i) {
    if (queued < kMessages) {
      // Each message has its own length and fill byte, from 100 bytes up to 100 + 39 * 97 = 3883,
      // which fits the 8192-byte buffer.
      std::vector<uint8_t> d(100 + queued * 97, uint8_t(queued));
      PGSocketMsg m = msg(d, 1, uint32_t(queued + 1));
      // Every third message is encrypted, so plain and encrypted blocks share one sequence. When
      // the queue is full the counter stays put and the same message is offered again in the next
      // round.
      if (a.layer->Send(idA, &m, queued % 3 == 0 ? unsigned(kPGSendEncrypt) : 0u) > 0) ++queued;
    }
    step();
    // Takes everything that is ready before time moves on. A lost, repeated or misplaced message
    // shows at once, as its object number would not be got + 1.
    for (;;) {
      PGSocketMsg r = msg(out, 1, 0, 0xFFFF);
      const int n = b.layer->Receive(idB, &r, 0);
      if (n <= 0) break;
      ASSERT_EQ(r.uObject, uint32_t(got + 1));
      ASSERT_EQ(n, 100 + got * 97);
      ASSERT_EQ(out[n - 1], uint8_t(got));
      ++got;
    }
  }
  EXPECT_EQ(got, kMessages);
  // Proves that the network really lost datagrams; without that the run would say nothing about
  // recovery.
  EXPECT_GT(net.stats().dropped, 0u);
  a.layer->Clean();
  b.layer->Clean();
}

}  // namespace
