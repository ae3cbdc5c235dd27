// The peer class's service messages as they arrive: echo and time-stamp
// probes, the agent login reply and agent messages, the server's name
// lookups and memory requests, and the debug text; each with the sizes and
// senders it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "CPGOMLParser.h"
#include "ClassPeerFixture.h"

namespace CPGClassPeerServiceTestFile {  // own names in a unity batch

using namespace classtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Lets a row hold plain text while the expected reply carries its escaped form, as in (Sess){x}
// inside a Param value.
std::string escaped(const std::string &t) {
  CPGStringValue v;
  pgOMLEscape(t.c_str(), v);
  return v.Str();
}

// Most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04 whatever the host's own
// byte order is.
std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A memory client that takes every request and finishes them on demand.
class TakingMemoryClient final : public IPGPeerMemoryClt {
 public:
  // Used in both directions: as the record of a request taken and as a finished result. The
  // entries are brace-initialised by position, so the field order must stay in step with
  // RequestAdd and with the results the test writes out.
  struct Taken {
    uint32_t id, value;
    PGAddr addr;
    uint8_t kind, flag;
    std::vector<uint8_t> data;
  };
  // The data is copied because the test looks at it after the receive call has returned, when the
  // caller's buffer may no longer hold it. Returning 1 without conditions means no request is ever
  // declined here.
  unsigned int RequestAdd(uint32_t id, const PGAddr &addr, uint8_t kind, uint32_t value, const uint8_t *data,
                          unsigned int size, uint8_t flag) override {
    taken.push_back({id, value, addr, kind, flag, std::vector<uint8_t>(data, data + size)});
    return 1;
  }
  unsigned int TimerProc(unsigned int) override { return done.empty() ? 0 : 2; }
  // Hands out one result a call, oldest first, and 0 once the queue is empty. The size goes in as
  // the room in the buffer and comes back as the bytes copied: a 1200-byte result with room for
  // 996 gives 996, and the rest goes with the popped entry.
  unsigned int ResultGet(uint32_t *id, uint32_t *value, uint8_t bytes[2], uint8_t *data,
                         unsigned int *size) override {
    if (done.empty()) return 0;
    // This has to be a copy: pop_front destroys the front element, and a reference to it would
    // dangle in the lines below.
    const Taken t = done.front();
    done.pop_front();
    *id = t.id;
    *value = t.value;
    bytes[0] = t.kind;
    bytes[1] = t.flag;
    *size = std::min<unsigned int>(*size, unsigned(t.data.size()));
    std::memcpy(data, t.data.data(), *size);
    return 1;
  }
  std::vector<Taken> taken;
  std::deque<Taken> done;
};

// Starts each test from a logged-in node with two synced peers, so that a message can come from
// the server object or from an ordinary peer, and a waiter's owner can differ from the sender.
class ClassPeerServiceTest : public ClassPeerTest {
 public:
  void SetUp() override {
    ClassPeerTest::SetUp();
    loggedIn();
    bob = connected("bob", addr4(10, 0, 0, 2, 5000), PGPeerStatus::Synced);
    carol = connected("carol", addr4(10, 0, 0, 3, 5000), PGPeerStatus::Synced);
    // Cleared last, since the login and the two connections may record calls of their own that the
    // tests must not count.
    proc.calls.clear();
    sock.calls.clear();
  }
  // Delivery takes two steps: the message is queued in the sender's session, then announced to the
  // peer, which reads it from there. The value and the flags travel in the queued message alone;
  // method, priority and size are in the announcement too and must agree with the body queued.
  void fromPeer(unsigned int sender, unsigned int method, const std::vector<uint8_t> &body,
                unsigned int value, unsigned int prio = 0, unsigned int flags = 0) {
    sock.sessions[unit(sender).uSockId].inbox.push_back(
        {PGSocketMsg{0, 0, uint16_t(method), uint16_t(flags), prio, value, 0, nullptr, 0}, body});
    peer.OnReceive(priv(sender), prio, method, 0, unsigned(body.size()), sender);
  }
  // What went out through the node: "method prio param hexbytes" (of one
  // method only, when given: the timer also keeps the login alive).
  std::vector<std::string> sent(int method = -1) {
    std::vector<std::string> out;
    const auto allocs = proc.with("MCastAlloc"), sends = proc.with("MCastSend");
    // Allocations and sends are recorded separately and are paired by position, which holds as
    // long as messages are sent in the order they were allocated. An allocation at the end without
    // a send is left out.
    for (size_t k = 0; k < allocs.size() && k < sends.size(); ++k) {
      const std::string &a = allocs[k];
      // For "method=7 prio=0 count=1 timeout=3 param=901" the pieces cut out are 7, 0 and 901; the
      // offsets 7, 6 and 6 step over "method=", " prio=" and "param=". The hex bytes are the last
      // word of the send line.
      const size_t m = a.find("method="), p = a.find(" prio="), c = a.find(" count="), v = a.find("param=");
      if (method >= 0 && a.substr(m + 7, p - m - 7) != std::to_string(method)) continue;
      out.push_back(a.substr(m + 7, p - m - 7) + " " + a.substr(p + 6, c - p - 6) + " " + a.substr(v + 6) +
                    " " + sends[k].substr(sends[k].rfind(' ') + 1));
    }
    return out;
  }
  // Object ids, not table indexes: priv() turns one into the index that the table calls take.
  unsigned int bob = 0, carol = 0;
};

// The answer is method 24 with the probe's own priority and value, so the sender can match it to
// its waiter. The size limit lies between 19 and 20 bytes, and longer bodies come back whole.
TEST_F(ClassPeerServiceTest, AnEchoOfTwentyBytesOrMoreGoesBackUnchanged) {
  const struct {
    unsigned int size;
    bool echoed;
  } cases[] = {{19, false}, {20, true}, {52, true}, {300, true}};
  for (const auto &c : cases) {
    proc.calls.clear();
    std::vector<uint8_t> body(c.size, 0);
    // The multiplier is odd, so the bytes repeat only after 256 of them; a shifted or shortened
    // copy would not compare equal.
    for (unsigned int k = 0; k < c.size; ++k) body[k] = uint8_t(k * 7 + 1);
    fromPeer(bob, 23, body, 0x4455, 2);
    if (c.echoed) {
      EXPECT_THAT(sent(), ElementsAre("24 2 " + std::to_string(0x4455) + " " + hex(body.data(), c.size)))
          << c.size;
    } else {
      EXPECT_THAT(sent(), IsEmpty()) << c.size;
    }
  }
  // A peer that has not reached status 2 is not answered.
  peer.Table().StatusSet(priv(carol), PGPeerStatus::Connecting);
  proc.calls.clear();
  fromPeer(carol, 23, std::vector<uint8_t>(20, 1), 9);
  EXPECT_THAT(sent(), IsEmpty());
}

// An answer ends a waiter when the waiter belongs to the sender, is of kind 6, and the body has at
// least 20 bytes. The rows break these one at a time, and each refusal must leave the waiter in
// place for the true answer.
TEST_F(ClassPeerServiceTest, AnEchoAnswerEndsOnlyItsOwnWaiterWithTheRoundTrip) {
  // The wall clock reads 0x01020304: a stamp 37 ms earlier is a 37 ms trip.
  std::vector<uint8_t> answer = be32(0x01020304 - 37);
  answer.resize(20, 0);
  const struct {
    const char *name;
    bool fromCarol;
    unsigned int kind;  // of bob's waiter
    unsigned int size;
    bool ended;
  } cases[] = {
      {"bob's echo", false, 6, 20, true},     {"from carol", true, 6, 20, false},
      {"a call waiter", false, 1, 20, false}, {"19 bytes", false, 6, 19, false},
      {"with padding", false, 6, 52, true},
  };
  for (const auto &c : cases) {
    proc.calls.clear();
    // The waiter's id goes out as the message value, which is how the answer finds it; 77 is the
    // parameter that must return in the reply.
    const unsigned int w = proc.WaiterAlloc(bob, 3, c.kind, 77);
    std::vector<uint8_t> body = answer;
    body.resize(c.size, 0);
    fromPeer(c.fromCarol ? carol : bob, 24, body, w);
    if (c.ended) {
      EXPECT_THAT(proc.with("ObjReply"), ElementsAre("ObjReply " + std::to_string(bob) + " 0 77 (RTT){37}"))
          << c.name;
    } else {
      EXPECT_THAT(proc.with("ObjReply"), IsEmpty()) << c.name;
    }
    EXPECT_EQ(proc.waiters.count(w), c.ended ? 0u : 1u) << c.name;
    // A refused answer leaves its waiter behind, so it is removed here to keep the next row
    // independent.
    proc.waiters.erase(w);
  }
  // A late answer, its waiter gone, is dropped.
  proc.calls.clear();
  fromPeer(bob, 24, answer, 999);
  EXPECT_THAT(proc.with("ObjReply"), IsEmpty());
}

// Since the last probe sent, the steps stand at 0, 9 and 19 seconds, then, after the probe at 19,
// at 5 and 15. Those at 19 and 15 send, the others stay silent.
TEST_F(ClassPeerServiceTest, StampProbesGoAtMostEveryTenSecondsAndAreAnswered) {
  const std::string probe = "21 0 0 01020304000000000000000000000000";
  peer.SendStampProbe(priv(bob));
  EXPECT_THAT(sent(), ElementsAre(probe));
  const struct {
    unsigned int after;
    bool probes;
  } steps[] = {{0, false}, {9, false}, {10, true}, {5, false}, {10, true}};
  for (const auto &s : steps) {
    proc.second += s.after;
    // The tick hands the peer the new time. The record is cleared after it, because the tick can
    // send messages of its own.
    peer.OnTimer(proc.second, 1, 1);
    proc.calls.clear();
    peer.SendStampProbe(priv(bob));
    EXPECT_EQ(sent(), s.probes ? std::vector<std::string>{probe} : std::vector<std::string>{}) << s.after;
  }
  // A received probe gets its stamp back with our clock; a short one nothing.
  proc.calls.clear();
  std::vector<uint8_t> theirs = be32(0xAABBCCDD);
  // The filler must not come back: the answer repeats the first four bytes, adds this node's clock
  // and ends in eight zero bytes.
  theirs.resize(16, 0x55);
  fromPeer(bob, 21, theirs, 0);
  EXPECT_THAT(sent(), ElementsAre("22 0 0 aabbccdd010203040000000000000000"));
  proc.calls.clear();
  theirs.resize(15);
  fromPeer(bob, 21, theirs, 0);
  EXPECT_THAT(sent(), IsEmpty());
}

// The server's name lookup: {host name, zero, ... at least 84 bytes}.
std::vector<uint8_t> lookup(const std::string &name, unsigned int size = 84, bool terminated = true) {
  // Built large enough for the name and its zero first and brought to the wanted size last, so the
  // copy stays within the buffer even when a row asks for a short body.
  std::vector<uint8_t> body(std::max<size_t>(size, name.size() + 1), 0);
  std::memcpy(body.data(), name.data(), name.size());
  // Overwrites all the zeros after the name, so no terminator is found anywhere in the body.
  if (!terminated) std::fill(body.begin() + long(name.size()), body.end(), 'x');
  body.resize(size);
  return body;
}

TEST_F(ClassPeerServiceTest, NameLookupsAreAnsweredOnlyForTheServer) {
  std::map<std::string, PGAddr> known = {{"nas.example", addr4(192, 0, 2, 7, 0)}};
  // The table is captured by reference, so a name added to it later is found by the next attempt
  // without setting the resolver again.
  peer.Parts().resolve.SetResolver(
      [&](const char *text, unsigned int family, PGAddr *out, unsigned int, unsigned int) {
        EXPECT_EQ(family, 0u) << "IPv4 only";
        auto it = known.find(text);
        if (it == known.end()) return 0u;
        *out = it->second;
        return 1u;
      });
  // The expected answer has 100 bytes: the name in the first 80, the address at 80, the port at 96
  // with its high byte first, and two zero bytes.
  auto reply = [](const std::string &name, const PGAddr &a) {
    std::vector<uint8_t> r(100, 0);
    // At most 79 characters, so byte 79 stays zero and even a cut name is terminated.
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 79));
    std::memcpy(r.data() + 80, a.ucAddr, 16);
    r[96] = uint8_t(a.usPort >> 8);
    r[97] = uint8_t(a.usPort);
    return "26 0 0 " + hex(r.data(), 100);
  };
  const std::string longName = std::string(90, 'n');
  // Stored under all 90 characters: getting this address back proves that the whole name was
  // looked up and that the cut happens only in the answer.
  known[longName] = addr4(192, 0, 2, 9, 0);
  const struct {
    const char *name;
    bool fromServer;
    std::vector<uint8_t> body;
    std::string answer;
  } cases[] = {
      {"resolved", true, lookup("nas.example"), reply("nas.example", addr4(192, 0, 2, 7, 0))},
      {"a longer name is cut", true, lookup(longName, 120), reply(longName, addr4(192, 0, 2, 9, 0))},
      {"from a peer", false, lookup("nas.example"), ""},
      {"83 bytes", true, lookup("nas.example", 83), ""},
      {"no end to the name", true, lookup("nas.example", 84, false), ""},
      {"an empty name", true, lookup(""), ""},
  };
  for (const auto &c : cases) {
    proc.calls.clear();
    fromPeer(c.fromServer ? svr : bob, 25, c.body, 0);
    EXPECT_EQ(sent(), c.answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.answer})
        << c.name;
  }
  // Nothing may stay pending after the rows: the valid lookups were answered at once and the
  // refused ones were never queued.
  EXPECT_EQ(peer.Parts().resolve.Count(), 0u);
  // Not found now: the resolution pass answers once it is, or with an empty
  // address after 30 s.
  proc.calls.clear();
  fromPeer(svr, 25, lookup("later.example"), 0);
  fromPeer(svr, 25, lookup("never.example"), 0);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(peer.Parts().resolve.Count(), 2u);
  known["later.example"] = addr4(192, 0, 2, 8, 0);
  peer.OnTimer(++proc.second, 1, 1);
  EXPECT_THAT(sent(26), ElementsAre(reply("later.example", addr4(192, 0, 2, 8, 0))));
  // With the tick above this makes 29 seconds, one short of the limit, so the unknown name is
  // still unanswered; the next tick is the thirtieth. The record is not cleared in between, so the
  // lists also show that the first name is answered just once.
  for (int k = 0; k < 28; ++k) peer.OnTimer(++proc.second, 1, 1);
  EXPECT_THAT(sent(26), ElementsAre(reply("later.example", addr4(192, 0, 2, 8, 0))));
  peer.OnTimer(++proc.second, 1, 1);
  EXPECT_THAT(sent(26),
              ElementsAre(reply("later.example", addr4(192, 0, 2, 8, 0)), reply("never.example", {})));
  EXPECT_EQ(peer.Parts().resolve.Count(), 0u);
}

// The server's memory request: {address, port, flag, id, value, kind at 28,
// flag at 29, 18 unused, data}.
std::vector<uint8_t> memoryRequest(uint32_t id, uint8_t kind, unsigned int size = 48) {
  // The fixed part is always filled in at its full 48 bytes and cut afterwards, which lets a row
  // ask for 47 bytes without writing past the end.
  std::vector<uint8_t> b(std::max(size, 48u), 0);
  b[12] = 192, b[13] = 0, b[14] = 2, b[15] = 5, b[16] = 0x1F, b[17] = 0x90;
  const std::vector<uint8_t> i = be32(id), v = be32(0x0000BEEF);
  std::copy(i.begin(), i.end(), b.begin() + 20);
  std::copy(v.begin(), v.end(), b.begin() + 24);
  b[28] = kind;
  b[29] = 3;
  for (unsigned int k = 48; k < b.size(); ++k) b[k] = uint8_t(k);
  b.resize(size);
  return b;
}

// The refusal is a bare 28-byte answer: the request's id, a zero value in place of 0xBEEF, a 1,
// the request's kind 7 and 18 zero bytes. Data sent with the request is not returned.
TEST_F(ClassPeerServiceTest, MemoryRequestsAreRefusedAtOnceByTheEnginesOwnClient) {
  const struct {
    const char *name;
    bool fromServer;
    unsigned int size;
    bool answered;
  } cases[] = {
      {"from the server", true, 48, true},
      {"with data", true, 100, true},
      {"47 bytes", true, 47, false},
      {"from a peer", false, 48, false},
  };
  for (const auto &c : cases) {
    proc.calls.clear();
    fromPeer(c.fromServer ? svr : bob, 27, memoryRequest(0x11223344, 7, c.size), 0);
    if (c.answered) {
      EXPECT_THAT(sent(), ElementsAre("28 0 0 11223344000000000107" + std::string(36, '0'))) << c.name;
      EXPECT_EQ(proc.lastSent.size(), 28u) << c.name;
    } else {
      EXPECT_THAT(sent(), IsEmpty()) << c.name;
    }
  }
}

TEST_F(ClassPeerServiceTest, ATakenMemoryRequestIsAnsweredWhenItsClientFinishesIt) {
  auto clt = std::make_unique<TakingMemoryClient>();
  // Taken before the pointer is moved away: the service owns the client from then on, and this
  // reference is the test's way to reach its queues.
  TakingMemoryClient &memory = *clt;
  peer.Parts().service.SetMemoryClient(std::move(clt));
  fromPeer(svr, 27, memoryRequest(0x01020304, 9, 60), 0);
  EXPECT_THAT(sent(), IsEmpty());
  ASSERT_EQ(memory.taken.size(), 1u);
  // Refers into a vector, so it holds only until another request is taken, which may move the
  // elements.
  const TakingMemoryClient::Taken &t = memory.taken[0];
  EXPECT_EQ(t.id, 0x01020304u);
  EXPECT_EQ(t.value, 0xBEEFu);
  EXPECT_EQ(t.kind, 9);
  EXPECT_EQ(t.flag, 3);
  EXPECT_EQ(t.addr.usPort, 8080);
  // The 60-byte message less its 48 fixed bytes.
  EXPECT_EQ(t.data.size(), 12u);
  // Nothing finished: the poll sends nothing. Two finished, one with more
  // data than an answer holds: both go, the data cut at 996 bytes.
  peer.Parts().service.HelperMemoryPoll();
  EXPECT_THAT(sent(), IsEmpty());
  // In the answer these become id 7, value 8, then the bytes 1 and 2, with the two data bytes
  // following the 28 fixed ones.
  memory.done.push_back({7, 8, {}, 1, 2, {0xAB, 0xCD}});
  memory.done.push_back({9, 0, {}, 0, 0, std::vector<uint8_t>(1200, 0xEE)});
  peer.OnTimer(++proc.second, 1, 1);  // logged in: the timer polls
  const std::vector<std::string> out = sent(28);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "28 0 0 000000070000000801020000" + std::string(32, '0') + "abcd");
  // The last message sent is the second result: 28 fixed bytes and 996 of its 1200 data bytes,
  // 1024 in all. Byte 27 is still zero, so the data starts at 28.
  EXPECT_EQ(proc.lastSent.size(), 28 + 996u);
  EXPECT_EQ(proc.lastSent[27], 0);
  EXPECT_EQ(proc.lastSent.back(), 0xEE);
}

// The waiter belongs to the agent, but the reply is raised on the server object. A refusal, told
// by flag 1 and a body of exactly four bytes with the error, also deletes the agent. Malformed
// replies and those from a peer change nothing: waiter, agent and status stay as they were.
TEST_F(ClassPeerServiceTest, AnAgentLoginReplyAnswersTheApplicationOnTheServerObject) {
  auto body = [](const std::string &param) {
    std::vector<uint8_t> b(16, 0);
    const std::vector<uint8_t> f = strField(param.c_str());
    b.insert(b.end(), f.begin(), f.end());
    return b;
  };
  const struct {
    const char *name;
    bool fromServer;
    unsigned int flags;
    std::vector<uint8_t> body;
    std::string reply;  // empty: none
    bool deleted, connected;
  } cases[] = {
      {"accepted", true, 0, body("(Sess){x}"), " 0 55 (Param){" + escaped("(Sess){x}") + "}", false, true},
      {"refused", true, 1, be32(11), " 11 55 ", true, false},
      {"an error of 5 bytes", true, 1, {0, 0, 0, 11, 0}, "", false, false},
      {"20 bytes", true, 0, std::vector<uint8_t>(20, 0), "", false, false},
      {"from a peer", false, 0, body("(Sess){x}"), "", false, false},
  };
  for (const auto &c : cases) {
    // Numbered by the count of objects, so the name differs from those of the agents left by
    // earlier rows.
    const unsigned int agent = add(("agent" + std::to_string(proc.objects.size())).c_str(), kPGPeerAddAgent);
    // Starts below Synced so that an accepted login shows as a change of status.
    peer.Table().StatusSet(priv(agent), PGPeerStatus::Reached);
    const unsigned int w = proc.WaiterAlloc(agent, 15, 5, 55);
    proc.calls.clear();
    fromPeer(c.fromServer ? svr : bob, 15, c.body, w, 0, c.flags);
    std::vector<std::string> replies;
    if (!c.reply.empty()) replies.push_back("ObjReply " + std::to_string(svr) + c.reply);
    EXPECT_EQ(proc.with("ObjReply"), replies) << c.name;
    EXPECT_EQ(proc.objects.count(agent) == 0, c.deleted) << c.name;
    // A deleted agent has no entry to look at, so the status is checked only for those that
    // remain.
    if (!c.deleted) {
      EXPECT_EQ(unit(agent).status, c.connected ? PGPeerStatus::Synced : PGPeerStatus::Reached) << c.name;
    }
    EXPECT_EQ(proc.waiters.count(w), c.reply.empty() ? 1u : 0u) << c.name;
    proc.waiters.erase(w);
  }
}

// The body is two string fields, the agent's name and the data. Both must be there and the name
// must be that of an existing object, otherwise the application hears nothing.
TEST_F(ClassPeerServiceTest, AnAgentMessageReachesTheApplicationOnTheNamedAgent) {
  const unsigned int agent = add("agentA", kPGPeerAddAgent);
  auto body = [](const std::string &name, const std::string &data) {
    std::vector<uint8_t> b = strField(name.c_str());
    // Leaves room for what the field adds around the text; the buffer is then trimmed to the
    // length the writer returns.
    std::vector<uint8_t> d(data.size() + 8, 0);
    d.resize(pgStrFieldWrite(d.data(), unsigned(d.size()), data.c_str()));
    b.insert(b.end(), d.begin(), d.end());
    return b;
  };
  const struct {
    const char *name;
    std::vector<uint8_t> body;
    bool delivered;
  } cases[] = {
      {"named agent", body("agentA", "hi (there)"), true},
      {"no such object", body("agentB", "hi"), false},
      {"a name field only", strField("agentA"), false},
      {"an empty name", body("", "hi"), false},
  };
  for (const auto &c : cases) {
    proc.calls.clear();
    sock.calls.clear();
    fromPeer(svr, 18, c.body, 0);
    const std::vector<std::string> got = proc.with("ObjExtRequest");
    if (std::string(c.name) == "named agent") {
      EXPECT_THAT(got, ElementsAre("ObjExtRequest " + std::to_string(agent) + " 45 " + std::to_string(svr) +
                                   " (Peer){agentA}(Data){" + escaped("hi (there)") + "}"));
      // The server held no handle for the agent: it hears of it first.
      EXPECT_THAT(sock.with("Send"), ElementsAre(::testing::HasSubstr(" method=1 ")));
    } else {
      EXPECT_THAT(got, IsEmpty()) << c.name;
    }
  }
}

TEST_F(ClassPeerServiceTest, CallsAndMessagesOfTenBytesCarryTheirTextZero) {
  // A call's text gets a zero after its 10 bytes, not counted; a message's
  // zero is counted (11).
  const std::vector<uint8_t> ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  proc.extLens.clear();
  proc.extTexts.clear();
  fromPeer(bob, 9, ten, 1);
  fromPeer(bob, 11, ten, 0);
  EXPECT_EQ(proc.extLens, (std::vector<unsigned int>{10, 11}));
  EXPECT_EQ(proc.extTexts[0], "0123456789");
  // The zero is appended by hand, because a string built from a literal stops before the literal's
  // own terminator and would have 10 characters, not 11.
  EXPECT_EQ(proc.extTexts[1], std::string("0123456789") + '\0');
}

TEST_F(ClassPeerServiceTest, DebugTextGoesOnlyToTracedPeers) {
  // Left at Connecting while bob is Synced: the trace flag, not the status, decides who gets debug
  // text.
  const unsigned int traced =
      connected("traced", addr4(10, 0, 0, 9, 5000), PGPeerStatus::Connecting, kPGPeerAddTrace);
  proc.calls.clear();
  for (unsigned int o : {bob, traced}) peer.Parts().status.SendStatus(priv(o));
  EXPECT_THAT(proc.with("ObjExtRequest"),
              ElementsAre("ObjExtRequest " + std::to_string(traced) +
                          " 31 0 CPGClassPeer::SendStatus: uPrivID=" + std::to_string(priv(traced)) +
                          ", PeerName=traced\r\n"));
  // At most 8188 characters, then the line end.
  proc.extLens.clear();
  proc.extTexts.clear();
  peer.Parts().service.HelperDebugOut(priv(traced), "%s", std::string(9000, 'd').c_str());
  // 9000 characters are cut to 8188 and the two of the line end are added, 8190 in all. Positions
  // 8186 and 8187 therefore hold the last of the text, and the line end follows directly.
  ASSERT_EQ(proc.extLens, std::vector<unsigned int>{8190});
  EXPECT_EQ(proc.extTexts[0].substr(8186, 4), "dd\r\n");
}

}  // namespace

}  // namespace CPGClassPeerServiceTestFile
