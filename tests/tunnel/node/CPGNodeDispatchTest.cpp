// The dispatch thread: timers and time-outs driven by the session layer's
// tick, requests and replies between class modules and the host, session
// events, and host callbacks that call back into the node.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>

#include "NodeFixture.h"

using namespace nodetest;

namespace {

class CPGNodeDispatchTest : public NodeFixture {
 public:
  std::string s(unsigned int v) { return std::to_string(v); }
  unsigned int anchorPriv() { return privOf(anchor); }
};

// A run of listed events; each result handed to Done is kept (kind, result).
struct ListRun final : IPGSockEventRun {
  std::vector<PGSockEventRec> events;
  std::vector<std::pair<unsigned int, int>> done;
  size_t next = 0;
  bool Next(PGSockEventRec &ev) override {
    if (next == events.size()) return false;
    ev = events[next++];
    return true;
  }
  void Done(const PGSockEventRec &ev, int taken) override { done.emplace_back(ev.kind, taken); }
};

PGSockEventRec eventRec(unsigned int kind, unsigned int v0, unsigned int v1, unsigned int v2, unsigned int v3,
                        unsigned int param, unsigned int v4) {
  PGSockEventRec ev;
  ev.kind = kind;
  ev.value[0] = v0;
  ev.value[1] = v1;
  ev.value[2] = v2;
  ev.value[3] = v3;
  ev.param = param;
  ev.value4 = v4;
  ev.sockId = 5;
  return ev;
}

PGNodeCfg cfgWith(std::function<void(PGNodeCfg &)> edit) {
  PGNodeCfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  edit(cfg);
  return cfg;
}

TEST_F(CPGNodeDispatchTest, TicksCountStepsAndSeconds) {
  ASSERT_TRUE(start());
  step(10);
  node->OnSockTick(12345);
  settle();
  locked([&] {
    EXPECT_EQ(proc()->GetTickCount(), 101u);
    EXPECT_EQ(proc()->GetTickStamp(), 12345u);
    EXPECT_EQ(proc()->GetSecond(), 2u);
  });
}

TEST_F(CPGNodeDispatchTest, AOneSecondClassTimerFiresOncePerTenSteps) {
  ASSERT_TRUE(start());
  locked([&] { ASSERT_EQ(proc()->ClassTimerSet(2, 1), 1u); });
  step(10);
  EXPECT_EQ(cls.calls("OnTimer"), std::vector<std::string>{"OnTimer 10 10"}) << "first firing within 1 s";
  for (int i = 0; i < 3; ++i) {
    cls.clear();
    step(10);
    EXPECT_EQ(cls.calls("OnTimer").size(), 1u);
  }
  locked([&] { proc()->ClassTimerSet(2, 0); });
  cls.clear();
  step(20);
  EXPECT_TRUE(cls.calls("OnTimer").empty());
}

TEST_F(CPGNodeDispatchTest, MulticastTimeOuts) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  struct Case {
    const char *what;
    unsigned int seconds, steps;
    bool fires;
  };
  const Case cases[] = {
      {"0 s fires at the first step", 0, 1, true},
      {"1 s not yet after 9 steps", 1, 9, false},
      {"1 s after 10 steps", 1, 10, true},
      {"429496729 s never", 429496729, 30, false},
  };
  for (const Case &c : cases) {
    unsigned int mc = 0;
    cls.sendResultFree = 1;
    locked([&] {
      mc = proc()->MCastAlloc(anchor, 1, 0, &p, 1, 0, c.seconds, 0);
      EXPECT_EQ(proc()->MCastSend(mc, 0, "x", 1, 0, 0), 0);
    });
    cls.clear();
    step(c.steps);
    const std::vector<std::string> expect =
        c.fires ? std::vector<std::string>{"OnSendResult " + s(anchorPriv()) + " 1 - " + s(mc) + " 0"}
                : std::vector<std::string>{};
    EXPECT_EQ(cls.calls("OnSendResult"), expect) << c.what;
    locked([&] {
      unsigned int owner = 0;
      EXPECT_EQ(proc()->MCastGetInfo(mc, &owner, nullptr, nullptr, nullptr, nullptr), c.fires ? 0u : 1u)
          << c.what << ": a non-zero OnSendResult frees the unit";
      proc()->MCastFree(mc);
    });
  }
}

TEST_F(CPGNodeDispatchTest, AWaiterTimesOutIntoANotifyWithItsValues) {
  ASSERT_TRUE(start());
  unsigned int w = 0;
  locked([&] { w = proc()->WaiterAlloc(anchor, 1, 7, 8); });
  step(9);
  EXPECT_TRUE(cls.calls("OnNotify " + s(anchorPriv()) + " 4").empty());
  step(1);
  EXPECT_EQ(cls.calls("OnNotify " + s(anchorPriv()) + " 4"),
            std::vector<std::string>{"OnNotify " + s(anchorPriv()) + " 4 7 8"});
  locked([&] { EXPECT_EQ(proc()->WaiterFree(w, nullptr, nullptr), 0u) << "freed by the time-out"; });
}

TEST_F(CPGNodeDispatchTest, DispatchBitsAndNotifiesReachTheClass) {
  ASSERT_TRUE(start());
  cls.dispKeep = 4;
  locked([&] {
    EXPECT_EQ(proc()->ObjectDispSet(anchor, 5), 1u);
    EXPECT_EQ(proc()->ObjectDispSet(anchor, 2), 1u);
    EXPECT_EQ(proc()->ObjectNotify(anchor, 9, 1, 2), 1u);
  });
  settle();
  const std::string pv = s(anchorPriv());
  EXPECT_EQ(cls.calls("OnDisp"), (std::vector<std::string>{"OnDisp " + pv + " 7", "OnDisp " + pv + " 4"}));
  EXPECT_EQ(cls.calls("OnNotify " + pv + " 9"), std::vector<std::string>{"OnNotify " + pv + " 9 1 2"});
}

// ---- Requests and replies between class modules and the host ----

struct RequestCase {
  const char *what;
  int hostResult;
  unsigned int handle;
  unsigned int textFlag;
  const char *hostLine;   // what the host sees, after the object
  const char *replyLine;  // what the class then gets, after its index; "" none
};

void PrintTo(const RequestCase &c, std::ostream *os) {
  *os << c.what;
}

class RequestTest : public CPGNodeDispatchTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, RequestsReachTheHostAndAnswersComeBack) {
  const RequestCase &c = GetParam();
  ASSERT_TRUE(start());
  host.result = c.hostResult;
  locked([&] { EXPECT_EQ(proc()->ObjExtRequest(anchor, 5, "hi", 2, c.handle, 6, c.textFlag), 1u); });
  settle();
  EXPECT_EQ(host.calls("OnExtRequest"), std::vector<std::string>{"OnExtRequest " + s(anchor) + c.hostLine});
  const std::vector<std::string> reply =
      *c.replyLine ? std::vector<std::string>{"OnExtReply " + s(anchorPriv()) + c.replyLine}
                   : std::vector<std::string>{};
  EXPECT_EQ(cls.calls("OnExtReply"), reply);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTest,
    ::testing::Values(RequestCase{"answered, no handle: no reply", 0, 0, 0, " 5 2 hi 0 6", ""},
                      RequestCase{"answered with a handle", 0, 9, 0, " 5 2 hi 9 6", " 0 0 9"},
                      RequestCase{"answered with an error", 3, 9, 0, " 5 2 hi 9 6", " 3 0 9"},
                      RequestCase{"later: no reply yet", -1, 9, 0, " 5 2 hi 9 6", ""},
                      RequestCase{"text: length 0, zero-terminated", 0, 0, 1, " 5 0 hi 0 6", ""}));

TEST_F(CPGNodeDispatchTest, RepliesReachTheHostOrTheObjectsOwnCallback) {
  ASSERT_TRUE(start());
  FakeHost own;
  unsigned int withProc = 0;
  locked([&] {
    EXPECT_EQ(proc()->ObjReply(anchor, 4, "ok", 2, 8, 0), 1u);
    EXPECT_EQ(proc()->ObjReply(anchor, 4, nullptr, 3, 8, 0), 0u) << "length without data";
    withProc = proc()->ObjectAdd("own", 2, 0, 0, &own);
    EXPECT_EQ(proc()->ObjReply(withProc, 1, "t", 1, 2, 1), 1u) << "the callback's result";
    own.result = -1;
    EXPECT_EQ(proc()->ObjExtRequest(withProc, 5, "q", 1, 3, 0, 0), 1u) << "the callback answers later";
    own.result = 2;
    EXPECT_EQ(proc()->ObjExtRequest(withProc, 5, "q", 1, 4, 0, 0), 0u) << "answered with an error";
  });
  settle();
  EXPECT_EQ(host.calls("OnReply"), std::vector<std::string>{"OnReply " + s(anchor) + " 4 2 ok 8"});
  EXPECT_EQ(own.calls("OnReply"), std::vector<std::string>{"OnReply " + s(withProc) + " 1 0 t 2"});
  EXPECT_EQ(cls.calls("OnExtReply"),
            std::vector<std::string>{"OnExtReply " + s(privOf(withProc)) + " 2 0 4"});
}

TEST_F(CPGNodeDispatchTest, AHostCallbackMayCallBackIntoTheNode) {
  ASSERT_TRUE(start());
  unsigned int added = 0;
  host.onRequest = [&](unsigned int object, unsigned int, unsigned int handle) {
    added = node->ObjectAdd("fromHost", 3, 0, 0);
    EXPECT_EQ(node->ObjectReply(object, 0, "done", 4, handle), 0u);
    return -1;
  };
  locked([&] { proc()->ObjExtRequest(anchor, 5, "hi", 2, 77, 0, 0); });
  settle();
  EXPECT_NE(added, 0u);
  EXPECT_EQ(node->ObjectGetByName("fromHost"), added);
  EXPECT_EQ(cls.calls("OnExtReply"), std::vector<std::string>{"OnExtReply " + s(anchorPriv()) + " 0 4 77"});
}

TEST_F(CPGNodeDispatchTest, AnUnansweredRequestTimesOutWithErrorTwelve) {
  const PGNodeCfg cfg = cfgWith([](PGNodeCfg &c) { c.uReplyWaitSec = 1; });  // becomes 60 s
  ASSERT_TRUE(start(&cfg));
  host.result = -1;
  unsigned int answered = 0, forgotten = 0, foreign = 0;
  const unsigned int p = addPeer("p");
  locked([&] {
    answered = proc()->MCastAlloc(anchor, 1, 0, &p, 1, 0, 1000, 0);
    forgotten = proc()->MCastAlloc(anchor, 1, 0, &p, 1, 0, 1000, 0);
    foreign = proc()->MCastAlloc(p, 1, 0, nullptr, 0, 0, 1000, 0);
    for (unsigned int h : {answered, forgotten, foreign, 0u})
      proc()->ObjExtRequest(anchor, 5, "x", 1, h, 0, 0);
  });
  settle();
  EXPECT_EQ(node->ObjectReply(anchor, 0, nullptr, 0, answered), 0u);
  step(580);
  const std::string pv = s(anchorPriv());
  EXPECT_EQ(cls.calls("OnExtReply"), std::vector<std::string>{"OnExtReply " + pv + " 0 0 " + s(answered)});
  step(40);
  EXPECT_EQ(cls.calls("OnExtReply"), (std::vector<std::string>{"OnExtReply " + pv + " 0 0 " + s(answered),
                                                               "OnExtReply " + pv + " 12 0 " + s(forgotten)}))
      << "only a multicast handle of the requesting object is waited for";
  EXPECT_EQ(node->ObjectReply(anchor, 0, nullptr, 0, forgotten), 0u)
      << "a late reply still reaches the class";
  EXPECT_EQ(cls.calls("OnExtReply").size(), 3u);
}

TEST_F(CPGNodeDispatchTest, ServerModeKeepsTheLastQuarterOfHandleUnitsForTheOwnPeer) {
  const PGNodeCfg cfg = cfgWith([](PGNodeCfg &c) {
    c.uHandleMax = 16;
    c.uWord[kPGNodeCfgWordServerMode] = 1;
  });
  ASSERT_TRUE(start(&cfg));
  const unsigned int self = addPeer("self");
  peer->selfObject = self;
  std::promise<void> release, entered;
  std::shared_future<void> gate = release.get_future().share();
  bool first = true;
  host.onRequest = [&](unsigned int, unsigned int, unsigned int) {
    if (first) {
      first = false;
      entered.set_value();
      gate.wait();  // holds the dispatch thread, so later requests stay queued
    }
    return 0;
  };
  locked([&] { ASSERT_EQ(proc()->ObjExtRequest(anchor, 1, "x", 1, 0, 0, 0), 1u); });
  entered.get_future().wait();
  locked([&] {
    for (int i = 0; i < 13; ++i) ASSERT_EQ(proc()->ObjExtRequest(anchor, 1, "x", 1, 0, 0, 0), 1u) << i;
    EXPECT_EQ(proc()->ObjExtRequest(anchor, 32, "x", 1, 0, 0, 0), 0u) << "not the own peer";
    EXPECT_EQ(proc()->ObjExtRequest(self, 34, "x", 1, 0, 0, 0), 0u) << "not a reserved method";
    EXPECT_EQ(proc()->ObjExtRequest(self, 32, "x", 1, 0, 0, 0), 1u);
    EXPECT_EQ(proc()->ObjExtRequest(self, 44, "x", 1, 0, 0, 0), 1u);
    EXPECT_EQ(proc()->ObjExtRequest(self, 43, "x", 1, 0, 0, 0), 0u) << "no free handle unit left";
  });
  release.set_value();
  settle();
  EXPECT_EQ(host.calls("OnExtRequest").size(), 16u);
}

// ---- Session-layer events ----

TEST_F(CPGNodeDispatchTest, SessionEventsReachThePeerClassAndTheObjects) {
  ASSERT_TRUE(start());
  addPeer("p0");
  const unsigned int p = addPeer("p1");  // entry 1: socket parameter 1 << 16
  const unsigned int other3 = node->ObjectAdd("o3", 3, 0, 0);
  peer->entries[1].uRecvMask = ~(1u << 3);
  const unsigned int sp = 1u << 16;
  struct Case {
    const char *what;
    unsigned int kind, v0, v1, v2, v3, param, v4;
    int result;
    const char *peerLine;   // recorded by the peer class, "" none
    const char *classLine;  // recorded by the test class, "" none
  };
  const std::string pv = s(anchorPriv());
  const std::string px = s(p);
  const std::string recv4 = "OnReceive " + pv + " 2 7 9 16 " + px;
  const std::string recv6 = "OnReceive " + pv + " 2 7 9 65552 " + px;
  const std::string peerRecv = "OnReceive 1 2 7 9 16 " + px;
  const std::string sendErr = "SendError 1 2 7 " + s(0x00770001) + " 9";
  const Case cases[] = {
      {"report 1", 0, 4, 0, 0, 1, sp, 0, 1, "Report 1 65536 5", ""},
      {"report 13", 0, 4, 0, 0, 13, sp, 0, 13, "Report 13 65536 5", ""},
      {"report 3 is not handled", 0, 4, 0, 0, 3, sp, 0, 0, "", ""},
      {"new socket", 1, 0, 0, 0, 0, 44, 0, 100, "Report 100 44 0", ""},
      {"connected", 2, 0, 0, 0, 0, sp, 0, 101, "Report 101 65536 0", ""},
      {"message for a class-2 object", 4, 2, 7, anchor, 9, sp, 16, 9, "", recv4.c_str()},
      {"owner's message", 6, 2, 7, anchor, 9, sp, 16, 9, "", recv6.c_str()},
      {"class excluded by the receive mask", 4, 2, 7, other3, 9, sp, 16, 0, "", ""},
      {"socket parameter with a cookie", 4, 2, 7, anchor, 9, sp | 1, 16, 0, "", ""},
      {"unknown object: error back to the peer", 4, 2, 7, 0x00770001, 9, sp, 16, 0, sendErr.c_str(), ""},
      {"object 0: the peer class", 4, 2, 7, 0, 9, sp, 16, 9, peerRecv.c_str(), ""},
      {"unknown kind", 9, 0, 0, 0, 0, 0, 0, 0, "", ""},
  };
  for (const Case &c : cases) {
    peer->cls.clear();
    cls.clear();
    other.clear();
    EXPECT_EQ(node->OnSockEvent(c.kind, c.v0, c.v1, c.v2, c.v3, c.param, c.v4, 5), c.result) << c.what;
    const std::vector<std::string> peerCalls = peer->cls.calls();
    const std::vector<std::string> classCalls = cls.calls("OnReceive");
    EXPECT_EQ(peerCalls, *c.peerLine ? std::vector<std::string>{c.peerLine} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(classCalls, *c.classLine ? std::vector<std::string>{c.classLine} : std::vector<std::string>{})
        << c.what;
    EXPECT_TRUE(other.calls("OnReceive").empty()) << c.what;
  }
}

// A run of events handed in one call is handled as the same events one by
// one: each result goes to Done in order, and the classes see the same
// calls.
TEST_F(CPGNodeDispatchTest, ARunOfSessionEventsIsHandledAsTheEventsOneByOne) {
  ASSERT_TRUE(start());
  addPeer("p0");
  const unsigned int p = addPeer("p1");
  const unsigned int sp = 1u << 16;
  ListRun run;
  const auto rec = eventRec;
  run.events = {rec(0, 0, 0, 0, 1, sp, 0), rec(4, 2, 7, anchor, 9, sp, 16), rec(9, 0, 0, 0, 0, 0, 0),
                rec(1, 0, 0, 0, 0, 44, 0), rec(4, 2, 7, anchor, 9, sp | 1, 16)};
  peer->cls.clear();
  cls.clear();
  node->OnSockEventRun(run);
  const std::vector<std::pair<unsigned int, int>> want = {{0, 1}, {4, 9}, {9, 0}, {1, 100}, {4, 0}};
  EXPECT_EQ(run.done, want);
  const std::string recv = "OnReceive " + s(anchorPriv()) + " 2 7 9 16 " + s(p);
  EXPECT_EQ(cls.calls("OnReceive"), std::vector<std::string>{recv});
  EXPECT_EQ(peer->cls.calls(), (std::vector<std::string>{"Report 1 65536 5", "Report 100 44 0"}));

  node->Clean();
  run.events = {rec(0, 0, 0, 0, 1, sp, 0)};
  run.next = 0;
  run.done.clear();
  node->OnSockEventRun(run);
  EXPECT_EQ(run.done, (std::vector<std::pair<unsigned int, int>>{{0, 0}})) << "a stopped node declines";
}

// What the events of a run leave for the dispatch thread (here a notify per
// message) wakes it once, after the run: not per event, and not while the
// run holds the section lock the thread would wait for.
TEST_F(CPGNodeDispatchTest, ARunWakesTheDispatchThreadOnceAfterIt) {
  ASSERT_TRUE(start());
  addPeer("p0");
  const unsigned int sp = 0;
  struct Run final : IPGSockEventRun {
    unsigned int left = 0, object = 0, param = 0;
    bool Next(PGSockEventRec &ev) override {
      if (!left) return false;
      --left;
      ev = PGSockEventRec{};
      ev.kind = 4;
      ev.value[0] = 2;
      ev.value[1] = 7;
      ev.value[2] = object;
      ev.value[3] = 9;
      ev.param = param;
      ev.value4 = 16;
      ev.sockId = 5;
      return true;
    }
    void Done(const PGSockEventRec &, int) override {}
  } run;
  run.left = 6;
  run.object = anchor;
  run.param = sp;
  settle();  // the dispatch thread waits with nothing raised
  cls.clear();
  const uint64_t before = node->DispatchSignals();
  uint64_t duringRun = 0;
  cls.onInside = [&](unsigned int) {
    cls.proc->ObjectNotify(anchor, 1, 0, 0);
    duringRun = std::max(duringRun, node->DispatchSignals() - before);
  };
  node->OnSockEventRun(run);
  EXPECT_EQ(duringRun, 0u) << "no wake-up while the run holds the lock";
  EXPECT_EQ(node->DispatchSignals() - before, 1u);
  settle();
  EXPECT_EQ(cls.calls("OnNotify").size(), 6u) << "every notify delivered";
  cls.onInside = nullptr;
}

TEST_F(CPGNodeDispatchTest, MessagesForHigherClassesWaitForAuthorisation) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  peer->authRequired = 1;
  peer->entries[privOf(p)].uAuthState = 2;
  EXPECT_EQ(node->OnSockEvent(4, 0, 1, anchor, 0, privOf(p) << 16, 4, 1), 0);
  peer->entries[privOf(p)].uAuthState = kPGPeerAuthorised;
  EXPECT_EQ(node->OnSockEvent(4, 0, 1, anchor, 0, privOf(p) << 16, 4, 1), 9);
  peer->takeReceive = 1;
  EXPECT_EQ(node->OnSockEvent(4, 0, 1, p, 0, privOf(p) << 16, 4, 1), 1)
      << "the peer class took its own message";
}

// A send result's value 0 is the message's priority: a message without a
// multicast handle (the peer class's own) tells the peer class the session
// has room again on any priority.
TEST_F(CPGNodeDispatchTest, SendResultsWithoutAHandleGoToThePeerClassOnEveryPriority) {
  ASSERT_TRUE(start());
  const unsigned int p = addPeer("p");
  const std::string line = "OnSendResult " + s(privOf(p)) + " 0 - 0 " + s(p);
  for (unsigned int prio = 0; prio < 4; ++prio) {
    peer->cls.clear();
    EXPECT_EQ(node->OnSockEvent(3, prio, 1, 40, 0, privOf(p) << 16, 0, 100), 1) << prio;
    EXPECT_EQ(peer->cls.calls("OnSendResult"), std::vector<std::string>{line}) << prio;
  }
  peer->cls.clear();
  EXPECT_EQ(node->OnSockEvent(3, 0, 1, 40, 0, privOf(p) << 16 | 1, 0, 100), 0) << "not a peer entry";
  EXPECT_TRUE(peer->cls.calls("OnSendResult").empty());
}

TEST_F(CPGNodeDispatchTest, SendResultsAddUpPerMemberAndEndWithAFinalReport) {
  ASSERT_TRUE(start());
  const unsigned int p0 = addPeer("p0");
  const unsigned int p1 = addPeer("p1");
  const unsigned int members[2] = {p0, p1};
  unsigned int mc = 0;
  locked([&] {
    mc = proc()->MCastAlloc(anchor, 1, 0, members, 2, 0, 1000, 0);
    EXPECT_EQ(proc()->MCastSend(mc, 0, "abcdef", 6, 0, 0), 0);
  });
  cls.sendResultFree = 0;
  EXPECT_EQ(node->OnSockEvent(3, 0, 1, 6, mc, 0u << 16, 0, 100), 1);
  locked([&] { EXPECT_EQ(proc()->MCastSend(mc, 0, "abcdef", 6, 0, 0), 0) << "a new round of reports"; });
  EXPECT_EQ(node->OnSockEvent(3, 0, 1, 6, mc, 0u << 16, 0, 100), 1);
  cls.sendResultFree = 1;
  EXPECT_EQ(node->OnSockEvent(3, 0, 1, 6, mc, 1u << 16, 0, 101), 1);
  const std::string head = "OnSendResult " + s(anchorPriv()) + " 0 ";
  EXPECT_EQ(cls.calls("OnSendResult"),
            (std::vector<std::string>{head + "6 " + s(mc) + " " + s(p0), head + "12 " + s(mc) + " " + s(p0),
                                      head + "6 " + s(mc) + " " + s(p1), head + "- " + s(mc) + " 0"}));
  EXPECT_EQ(node->OnSockEvent(3, 0, 1, 6, mc, 1u << 16, 0, 101), 0) << "the unit was freed";
  EXPECT_EQ(node->OnSockEvent(3, 0, 1, 6, mc, 5u << 16, 0, 101), 0) << "no peer object at entry 5";

  locked([&] { mc = proc()->MCastAlloc(anchor, 1, 0, members, 2, 0, 1000, 0); });
  cls.clear();
  EXPECT_EQ(node->OnSockEvent(5, 0, 0, 0, mc, 0, 0, 0), 1);
  EXPECT_EQ(cls.calls("OnSendResult"),
            std::vector<std::string>{head.substr(0, head.size() - 2) + "2 - " + s(mc) + " 0"});
  EXPECT_EQ(node->OnSockEvent(5, 0, 0, 0, mc, 0, 0, 0), 0) << "freed by the non-zero answer";
}

// Within a run, the consecutive send results of a multicast reach its class
// once per member, with the sum so far, before the run's next other event:
// the session raises one for each block a peer confirmed, and a sender told
// of each refilled and sent a block at a time. The sums and the order of a
// class's events stay those of the events one by one.
TEST_F(CPGNodeDispatchTest, ARunTellsItsSendResultsOncePerMemberBeforeItsNextEvent) {
  ASSERT_TRUE(start());
  const unsigned int p0 = addPeer("p0");
  const unsigned int p1 = addPeer("p1");
  const unsigned int members[2] = {p0, p1};
  struct Ev {
    char kind;  // 'r' a send result, 'm' a message for the anchor object
    unsigned int entry, bytes;
  };
  struct Case {
    const char *what;
    std::vector<Ev> events;
    std::vector<std::string> calls;  // "peer:sum", "peer:-" (final report), "recv"
  };
  const std::vector<Case> cases = {
      {"one member's results add up into one call", {{'r', 0, 6}, {'r', 0, 6}, {'r', 0, 4}}, {"0:16", "0:-"}},
      {"each member is told once, in the order first counted",
       {{'r', 1, 5}, {'r', 0, 6}, {'r', 1, 5}},
       {"1:10", "1:-", "0:6", "0:-"}},
      {"a message between results comes after the results before it",
       {{'r', 0, 6}, {'m', 1, 0}, {'r', 0, 6}, {'r', 0, 6}},
       {"0:6", "recv", "0:18", "0:-"}},
      {"a lone result is told as it was", {{'r', 1, 3}}, {"1:3"}},
  };
  const std::string head = "OnSendResult " + s(anchorPriv()) + " 0 ";
  for (const Case &c : cases) {
    unsigned int mc = 0;
    locked([&] {
      mc = proc()->MCastAlloc(anchor, 1, 0, members, 2, 0, 1000, 0);
      EXPECT_EQ(proc()->MCastSend(mc, 0, "abcdef", 6, 0, 0), 0);
    });
    ListRun run;
    std::vector<std::pair<unsigned int, int>> wantDone;
    for (const Ev &e : c.events) {
      if (e.kind == 'r') {
        run.events.push_back(eventRec(3, 0, 1, e.bytes, mc, e.entry << 16, 0));
        wantDone.emplace_back(3, 1);
      } else {
        run.events.push_back(eventRec(4, 2, 7, anchor, 9, e.entry << 16, 16));
        wantDone.emplace_back(4, 9);
      }
    }
    std::vector<std::string> want;
    for (const std::string &call : c.calls) {
      if (call == "recv") {
        want.push_back("OnReceive " + s(anchorPriv()) + " 2 7 9 16 " + s(p1));
        continue;
      }
      const unsigned int peerObj = call[0] == '0' ? p0 : p1;
      const std::string sum = call.substr(2);
      want.push_back(head + sum + " " + s(mc) + " " + (sum == "-" ? "0" : s(peerObj)));
    }
    cls.clear();
    node->OnSockEventRun(run);
    EXPECT_EQ(run.done, wantDone) << c.what;
    std::vector<std::string> got;
    for (const std::string &call : cls.calls())
      if (call.rfind("OnSendResult", 0) == 0 || call.rfind("OnReceive", 0) == 0) got.push_back(call);
    EXPECT_EQ(got, want) << c.what;
    locked([&] { proc()->MCastFree(mc); });
  }
}

// A class told of a run's send results may notify itself (the file class's
// turns among the transfers to one peer). While that is all the sleeping
// dispatch thread would be woken for, the notifications are told on the
// run's thread before the call returns, a few rounds of them at most; the
// rest wake the dispatch thread once.
TEST_F(CPGNodeDispatchTest, NotifiesARunsResultsRaiseAreToldOnItsThread) {
  ASSERT_TRUE(start());
  const unsigned int p0 = addPeer("p0");
  struct Case {
    const char *what;
    unsigned int chain;  // notifications, each raising the next
    unsigned int here;   // told on the run's thread
    uint64_t signals;    // wake-ups of the dispatch thread
  };
  const Case cases[] = {
      {"one turn", 1, 1, 0},
      {"four turns", 4, 4, 0},
      {"a longer chain goes on on the dispatch thread", 7, 4, 1},
  };
  for (const Case &c : cases) {
    unsigned int mc = 0;
    locked([&] {
      mc = proc()->MCastAlloc(anchor, 1, 0, &p0, 1, 0, 1000, 0);
      EXPECT_EQ(proc()->MCastSend(mc, 0, "abcdef", 6, 0, 0), 0);
    });
    settle();
    cls.clear();
    unsigned int told = 0;
    std::vector<std::thread::id> threads;
    bool raised = false;  // by the first result only
    cls.onResult = [&](unsigned int) {
      if (!std::exchange(raised, true)) proc()->ObjectNotify(anchor, 259, p0, 0);
    };
    cls.onNotify = [&](unsigned int, unsigned int) {
      threads.push_back(std::this_thread::get_id());
      if (++told < c.chain) proc()->ObjectNotify(anchor, 259, p0, 0);
    };
    ListRun run;
    run.events = {eventRec(3, 0, 1, 3, mc, 0, 0), eventRec(3, 0, 1, 3, mc, 0, 0)};
    const uint64_t before = node->DispatchSignals();
    node->OnSockEventRun(run);  // the dispatch thread may tell the rest at once
    const uint64_t signals = node->DispatchSignals() - before;
    settle();
    cls.onResult = nullptr;
    cls.onNotify = nullptr;
    EXPECT_EQ(signals, c.signals) << c.what;
    EXPECT_EQ(told, c.chain) << c.what << ": every notification told";
    ASSERT_EQ(threads.size(), c.chain) << c.what;
    for (unsigned int i = 0; i < c.chain; ++i)
      EXPECT_EQ(threads[i] == std::this_thread::get_id(), i < c.here) << c.what << ", turn " << i;
    EXPECT_EQ(cls.calls("OnSendResult").size(), 2u) << c.what << ": the run's sum, then its final report";
    locked([&] { proc()->MCastFree(mc); });
  }
}

TEST_F(CPGNodeDispatchTest, ResultsPostedFromOtherThreadsAreAllDelivered) {
  ASSERT_TRUE(start());
  unsigned int inst = 0;
  locked([&] { inst = proc()->ExtInstAlloc(0, "p", "", 0, 3, 2); });
  std::thread worker([&] {
    for (unsigned int i = 0; i < 40; ++i) ext.proc->ExtResultPost(inst, i, 0, nullptr);
  });
  step(5);
  worker.join();
  settle();
  const std::vector<std::string> got = cls.calls("OnExtResult");
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got.back(), "OnExtResult " + s(inst) + " 39 0 3") << "in posting order";
}

// ---- Steps run on the calling thread ----

// A result handed over by a thread that holds no lock is delivered on that
// thread, and the object steps it raises run there before the call returns;
// a step the class keeps goes on on the dispatch thread.
TEST_F(CPGNodeDispatchTest, ADeliveredResultRunsItsStepsOnTheCallingThread) {
  ASSERT_TRUE(start());
  unsigned int inst = 0;
  locked([&] { inst = proc()->ExtInstAlloc(0, "p", "", 0, 3, 2); });
  cls.onInside = [&](unsigned int) { proc()->ObjectDispSet(anchor, 4); };
  cls.dispKeep = 4;
  settle();  // the dispatch thread holds no lock now
  EXPECT_EQ(ext.proc->ExtResultDeliver(inst, 1, 2, nullptr), 1u);
  const std::string pv = s(anchorPriv());
  EXPECT_EQ(cls.calls("OnExtResult"), std::vector<std::string>{"OnExtResult " + s(inst) + " 1 2 3"});
  std::vector<std::thread::id> threads = cls.dispThreadList();
  ASSERT_GE(threads.size(), 1u) << "the step ran inside the call";
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  settle();
  threads = cls.dispThreadList();
  ASSERT_EQ(threads.size(), 2u) << "the kept step ran again";
  EXPECT_NE(threads[1], std::this_thread::get_id()) << "on the dispatch thread";
  EXPECT_EQ(cls.calls("OnDisp"), (std::vector<std::string>{"OnDisp " + pv + " 4", "OnDisp " + pv + " 4"}));
}

// While another thread holds the section lock the result is queued (a
// thread that stops the modules may hold it and wait for the caller), and
// the dispatch thread delivers it and runs its steps.
TEST_F(CPGNodeDispatchTest, ADeliveredResultIsQueuedWhileTheLockIsHeld) {
  ASSERT_TRUE(start());
  unsigned int inst = 0;
  locked([&] { inst = proc()->ExtInstAlloc(0, "p", "", 0, 3, 2); });
  cls.onInside = [&](unsigned int) { proc()->ObjectDispSet(anchor, 4); };
  unsigned int answer = 0;
  locked([&] {
    std::thread other([&] { answer = ext.proc->ExtResultDeliver(inst, 1, 2, nullptr); });
    other.join();
    EXPECT_TRUE(cls.calls("OnExtResult").empty()) << "not delivered under the other thread's lock";
  });
  EXPECT_EQ(answer, 1u);
  settle();
  EXPECT_EQ(cls.calls("OnExtResult"), std::vector<std::string>{"OnExtResult " + s(inst) + " 1 2 3"});
  const std::vector<std::thread::id> threads = cls.dispThreadList();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(ext.proc->ExtResultDeliver(0xFFFF0001, 1, 2, nullptr), 1u) << "a stale handle is dropped";
  node->Clean();
  EXPECT_EQ(ext.proc->ExtResultDeliver(inst, 1, 2, nullptr), 0u) << "not running";
}

// A session event's object steps (a transfer's save once its data came) run
// inside the event's call, on the session layer's thread.
TEST_F(CPGNodeDispatchTest, StepsRaisedByASessionEventRunInsideIt) {
  ASSERT_TRUE(start());
  addPeer("p0");
  const unsigned int p = addPeer("p1");
  settle();
  cls.clear();
  cls.onInside = [&](unsigned int) { proc()->ObjectDispSet(anchor, 8); };
  EXPECT_EQ(node->OnSockEvent(4, 2, 7, anchor, 9, 1u << 16, 16, 5), 9);
  const std::string pv = s(anchorPriv());
  EXPECT_EQ(cls.calls(),
            (std::vector<std::string>{"OnReceive " + pv + " 2 7 9 16 " + s(p), "OnDisp " + pv + " 8"}));
  const std::vector<std::thread::id> threads = cls.dispThreadList();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  settle();
  EXPECT_EQ(cls.calls("OnDisp").size(), 1u) << "nothing left for the dispatch thread";
}

// The steps a run's messages raise wait for the run's end. A lone message
// while the dispatch thread sleeps is the short exchange whose answer waits
// on them: they run on the calling thread before the call returns. Several
// messages are bulk, and a dispatch thread that is up takes them anyway:
// they are left to the dispatch thread. Either way each object is stepped
// once with every bit its messages raised, after all of them.
TEST_F(CPGNodeDispatchTest, TheStepsOfARunsMessagesRunHereOnlyForALoneOne) {
  ASSERT_TRUE(start());
  addPeer("p0");
  addPeer("p1");
  struct Case {
    const char *what;
    unsigned int messages;
    bool threadUp;  // the dispatch thread is held in a host callback
    bool here;
  };
  const Case cases[] = {
      {"a lone message, the dispatch thread asleep", 1, false, true},
      {"three messages", 3, false, false},
      {"a lone message, the dispatch thread up", 1, true, false},
  };
  const std::string pv = s(anchorPriv());
  for (const Case &c : cases) {
    settle();
    cls.clear();
    const size_t threadsBefore = cls.dispThreadList().size();
    unsigned int n = 0;
    cls.onInside = [&](unsigned int) { proc()->ObjectDispSet(anchor, 1u << n++); };
    std::promise<void> entered, release;
    std::shared_future<void> gate = release.get_future().share();
    if (c.threadUp) {
      host.onRequest = [&](unsigned int, unsigned int, unsigned int) {
        entered.set_value();
        gate.wait();
        return 0;
      };
      locked([&] { ASSERT_EQ(proc()->ObjExtRequest(anchor, 1, "x", 1, 0, 0, 0), 1u); });
      entered.get_future().wait();
    }
    ListRun run;
    for (unsigned int i = 0; i < c.messages; ++i)
      run.events.push_back(eventRec(4, 2, 7, anchor, 9, 1u << 16, 16));
    node->OnSockEventRun(run);
    const size_t stepsInside = cls.calls("OnDisp").size();
    if (c.threadUp) release.set_value();
    settle();
    host.onRequest = nullptr;
    cls.onInside = nullptr;
    if (c.here) EXPECT_EQ(stepsInside, 1u) << c.what << ": before the call returned";
    const std::string step = "OnDisp " + pv + " " + s((1u << c.messages) - 1);
    const std::vector<std::string> calls = cls.calls();
    ASSERT_EQ(calls.size(), c.messages + 1) << c.what;
    EXPECT_EQ(calls.back(), step) << c.what << ": once, with every bit, after every message";
    const std::vector<std::thread::id> threads = cls.dispThreadList();
    ASSERT_EQ(threads.size(), threadsBefore + 1) << c.what;
    EXPECT_EQ(threads.back() == std::this_thread::get_id(), c.here) << c.what;
  }
}

TEST_F(CPGNodeDispatchTest, ThreadHooksSeeTheDispatchAndSessionThreads) {
  struct Hook : IPGThreadHook, Recorder {
    int OnThread(unsigned int ctx, unsigned int phase, unsigned int kind) override {
      rec("OnThread %u %u %u", ctx, phase, kind);
      return 0;
    }
    int OnCall1(unsigned int a, unsigned int, unsigned int, unsigned int, unsigned int) override {
      return int(a);
    }
    int OnCall2(unsigned int, unsigned int b, unsigned int, unsigned int, unsigned int) override {
      return int(b);
    }
  } hook, second;
  ASSERT_EQ(pgNodeThreadHookSet(&hook), 1u);
  EXPECT_EQ(pgNodeThreadHookSet(&second), 0u) << "occupied";
  EXPECT_EQ(pgNodeThreadHookSetAt(4, &second), 0u);
  ASSERT_TRUE(start());
  node->SockThreadHook(PGThreadPhase::Start);
  node->SockThreadHook(PGThreadPhase::End);
  EXPECT_EQ(pgNodeThreadHookCall1(6, 0, 0, 0, 0), 6);
  EXPECT_EQ(pgNodeThreadHookCall2(6, 0, 0, 0, 0), 0);
  node->Clean();
  EXPECT_EQ(pgNodeThreadHookSet(nullptr), 1u);
  // The dispatch thread (kind 0) runs on its own, so only the order within
  // each kind is fixed.
  EXPECT_EQ(hook.calls("OnThread 42 0 1"), std::vector<std::string>{"OnThread 42 0 1"});
  EXPECT_EQ(hook.calls("OnThread 42 1 1"), std::vector<std::string>{"OnThread 42 1 1"});
  std::vector<std::string> dispatch;
  for (const std::string &c : hook.calls()) {
    if (c.back() == '0') dispatch.push_back(c);
  }
  EXPECT_EQ(dispatch, (std::vector<std::string>{"OnThread 42 0 0", "OnThread 42 1 0"}));
}

}  // namespace
