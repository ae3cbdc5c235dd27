// The TCP session table on a fake node, port and clock: both halves of the
// road, refusals, time-outs, the closing list, keep-alives and stale names.

#include "tunnel/service/CPGTunnelSess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "CPGAsyncDomain.h"
#include "FakeSessHost.h"

namespace svctest {
namespace CPGTunnelSessTestFile {  // own names in a unity batch

constexpr unsigned kTunnel = 0x30007;  // an outgoing tunnel
constexpr unsigned kServed = 0x40009;  // a served tunnel
constexpr unsigned kPeer = 0x50003;    // the tunnel's peer object
constexpr unsigned kCaller = 0x60003;  // a peer calling this node
constexpr char kListen[] = "0:0:0:7f000001:5000:0";

std::string sockName(unsigned port) {
  return std::string(kListen) + "/0:0:0:7f000001:" + std::to_string(port) + ":0";
}

class CPGTunnelSessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.cfg.connectTimeout = 30;
    host.cfg.disconnectDelay = 10;
    PGTunnelSessTunnel out;
    out.type = 0, out.options = 1, out.outgoing = true, out.peer = kPeer;
    out.name = "web", out.addrSvr = "127.0.0.1:80", out.peerOut = "pre_DEV@dom";
    host.tunnels[kTunnel] = out;
    PGTunnelSessTunnel served;
    served.type = 0, served.name = "web", served.addrSvr = "127.0.0.1:8080";
    host.tunnels[kServed] = served;
    host.served["web"] = kServed;
    host.node.names[kPeer] = "pre_DEV@dom";
    host.node.names[kCaller] = "pre_CLT@dom";
    ASSERT_TRUE(sess.Init(16));
  }

  // An accepted connection whose request went out: its handle.
  unsigned Accept(unsigned port = 41000) {
    sess.MsgTcpAccept(sockName(port), "", kTunnel);
    return sess.FindByName(sockName(port));
  }
  // An accepted session's objects paired (the peer's answer, with the
  // half-close or, from a peer that ends both directions at the first end,
  // without) and both transfers running.
  void Pair(unsigned h, bool halves = true) {
    const std::string tail = ":77:" + std::to_string(h);
    sess.CallReply("FilePut=FilePut" + tail + "&FileGet=FileGet" + tail + (halves ? "&Half=1" : ""), 0, h,
                   kPeer);
    const CPGTunnelSess::Sess *s = sess.Get(h);
    ASSERT_NE(s, nullptr);
    for (unsigned object : {s->putObject, s->getObject}) {
      sess.FileSync(object, 1);
      sess.FileReply(object, 0);
    }
  }
  // The accepting side with both objects paired and both transfers running.
  unsigned Running(unsigned port = 41000, bool halves = true) {
    const unsigned h = Accept(port);
    Pair(h, halves);
    return h;
  }
  // A requested-side session for remote number 5: its handle.
  unsigned Requested(unsigned remote = 5) {
    sess.Request("Tunnel=web&Sess=" + std::to_string(remote) + "&Host=&Half=1", kCaller, 900 + remote);
    return sess.FindByName(lastConnected());
  }
  std::string lastConnected() {
    return host.port.connects.empty()
               ? std::string()
               : "0:0:0:7f000001:8080:0/0:0:0:7f000001:" + std::to_string(40000 + host.port.next - 1) + ":0";
  }

  FakeSessHost host;
  CPGTunnelSess sess{&host};
};

TEST_F(CPGTunnelSessTest, AcceptingSideRequestsPairsAndOpensBothTransfers) {
  const unsigned h = Accept();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(host.counts[kTunnel], 1);
  ASSERT_EQ(host.node.peerCalls.size(), 1u);
  const auto &call = host.node.peerCalls[0];
  EXPECT_EQ(call.object, kPeer);
  EXPECT_EQ(call.text, "TcpSess?Tunnel=web&Sess=" + std::to_string(h) + "&Host=127.0.0.1:80&Half=1");
  EXPECT_EQ(call.value, 8u);
  EXPECT_EQ(call.value2, h);

  const std::string tail = ":77:" + std::to_string(h);
  sess.CallReply("FilePut=FilePut" + tail + "&FileGet=FileGet" + tail + "&Half=1", 0, h, kPeer);
  ASSERT_EQ(host.node.fileAdds.size(), 2u);
  EXPECT_EQ(host.node.fileAdds[0], (std::pair<std::string, unsigned>{"FilePut" + tail, kPeer}));
  EXPECT_EQ(host.node.fileAdds[1], (std::pair<std::string, unsigned>{"FileGet" + tail, kPeer}));
  EXPECT_EQ(host.outReplies.back(), (std::pair<unsigned, bool>{kPeer, false}));

  const CPGTunnelSess::Sess &s = *sess.Get(h);
  EXPECT_EQ(s.objFlags, 0x13u | 1u << 18);  // encrypted tunnel
  sess.FileSync(s.putObject, 1);
  sess.FileSync(s.getObject, 1);
  ASSERT_EQ(host.node.fileOpens.size(), 2u);
  EXPECT_TRUE(host.node.fileOpens[0].put);
  EXPECT_EQ(host.node.fileOpens[0].path, "Put/" + sockName(41000));
  EXPECT_EQ(host.node.fileOpens[1].path, "Get/" + sockName(41000));
  EXPECT_EQ(s.putState, CPGTunnelSess::kAsked);
  sess.FileReply(s.putObject, 0);
  sess.FileOpen(s.getObject, false, 44);  // the peer opened first: 2 counts as open
  EXPECT_EQ(s.putState, CPGTunnelSess::kRunning);
  EXPECT_EQ(s.getState, CPGTunnelSess::kOpened);
  EXPECT_EQ(host.node.fileReplies.back().path, "Get/" + sockName(41000));

  // The incoming get ends: its every byte was written, so the socket's
  // writing side is shut and the put goes on to its own end.
  const unsigned put = s.putObject, get = s.getObject;
  sess.FileClose(get, "1000");
  EXPECT_TRUE(host.node.fileCancels.empty());
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(41000), 3}));
  // The put ends too: the socket closes after its data, and the session
  // goes once the peer took its end of the put.
  sess.FileClose(put, "10");
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(41000), 1}));
  ASSERT_NE(sess.Get(h), nullptr);
  sess.FileSync(put, 0);
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_EQ(host.counts[kTunnel], 0);
}

// Every road a running session's end can take frees it once (its tunnel's
// count goes back once), and with the end its ends made: an orderly close
// when both directions ended, a reset when one was cut. On the accepting
// side the put carries the local end's bytes out, the get brings the
// peer's in.
TEST_F(CPGTunnelSessTest, EveryEndRoadFreesTheSessionOnceWithItsKind) {
  struct Road {
    const char *what;
    bool reset;
    std::function<void(const std::string &, unsigned, unsigned)> walk;  // name, put, get
  };
  const unsigned delay = host.cfg.disconnectDelay;
  const std::vector<Road> roads = {
      {"local half-close, both ended, the peer takes its end", false,
       [&](const std::string &name, unsigned put, unsigned get) {
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.FileClose(get, "1000");
         sess.FileClose(put, "10");
         sess.FileSync(put, 0);
       }},
      {"both ended, the peer never takes its end: the sweep", false,
       [&](const std::string &name, unsigned put, unsigned get) {
         sess.FileClose(get, "1000");
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.FileClose(put, "10");
         host.now += delay - 1;
         sess.CloseSweep();
         ASSERT_NE(sess.FindByName(name), 0u);
         host.now += 1;
         sess.CloseSweep();
       }},
      {"local half-close, then a reset", true,
       [&](const std::string &name, unsigned, unsigned) {
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndReset);
       }},
      {"local half-close, the drain stalls past the delay", true,
       [&](const std::string &name, unsigned put, unsigned) {
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.FileProgress(put, true, 0);
         host.now += delay;
         sess.CloseSweep();
       }},
      {"local half-close, the peer cancels the outgoing stream", true,
       [&](const std::string &name, unsigned put, unsigned) {
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.FileDrop(put, true);
       }},
      {"local half-close, the peer's half goes while the incoming stream runs", true,
       [&](const std::string &name, unsigned put, unsigned get) {
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.FileClose(put, "10");
         sess.FileSync(put, 0);
         sess.FileSync(get, 0);
       }},
      {"local half-close, the peer's half goes while the incoming stream writes the end it holds", false,
       [&](const std::string &name, unsigned put, unsigned get) {
         sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
         sess.FileClose(put, "10");
         host.node.endsHeld.insert(get);
         sess.FileSync(get, 0);
         sess.FileSync(put, 0);
         host.now += 10 * delay;
         sess.CloseSweep();
         sess.CheckFileStatus();
         ASSERT_NE(sess.FindByName(name), 0u) << "freed while it wrote what it held";
         sess.FileClose(get, "1000");
       }},
  };
  unsigned port = 42000;
  for (const Road &road : roads) {
    SCOPED_TRACE(road.what);
    host.port.closes.clear();
    const unsigned h = Running(++port);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(host.counts[kTunnel], 1);
    const std::string name = sockName(port);
    road.walk(name, sess.Get(h)->putObject, sess.Get(h)->getObject);
    EXPECT_EQ(sess.Get(h), nullptr);
    EXPECT_EQ(host.counts[kTunnel], 0);
    bool reset = false;
    for (const auto &close : host.port.closes) reset = reset || close.second == 0;
    EXPECT_EQ(reset, road.reset);
  }
  // The local end half-closes before the peer answered: nothing to drain
  // yet, so nothing is timed; the session pairs and runs, its outgoing
  // stream ends at once, and both ends close it in order.
  host.port.closes.clear();
  const unsigned h = Accept(++port);
  const std::string name = sockName(port);
  sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
  ASSERT_NE(sess.Get(h), nullptr);
  EXPECT_FALSE(sess.Get(h)->closing);
  const std::string tail = ":77:" + std::to_string(h);
  sess.CallReply("FilePut=FilePut" + tail + "&FileGet=FileGet" + tail + "&Half=1", 0, h, kPeer);
  const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
  for (unsigned object : {put, get}) {
    sess.FileSync(object, 1);
    sess.FileReply(object, 0);
  }
  sess.FileClose(put, "0");
  host.now += 3 * host.cfg.connectTimeout;
  for (int i = 0; i < 3; ++i) sess.CheckFileStatus();
  ASSERT_NE(sess.Get(h), nullptr) << "a running incoming stream is not dropped";
  sess.FileClose(get, "1000");
  sess.FileSync(put, 0);
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_EQ(host.counts[kTunnel], 0);
  for (const auto &close : host.port.closes) EXPECT_NE(close.second, 0u);
}

// A draining session whose outgoing stream the peer's receiver holds (it
// paused the sender and answers it) is not timed out, however long nothing
// is confirmed; once the notices stop, the sweep ends it after the delay.
TEST_F(CPGTunnelSessTest, AHeldDrainIsNotSweptAway) {
  const unsigned h = Running(43000);
  ASSERT_NE(h, 0u);
  const std::string name = sockName(43000);
  const unsigned put = sess.Get(h)->putObject;
  sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
  const unsigned delay = host.cfg.disconnectDelay;
  for (unsigned second = 0; second < 3 * delay; ++second) {
    if (second % 4 == 0) sess.FileProgress(put, true, 0);
    sess.FileHeld(put);
    host.now += 1;
    sess.CloseSweep();
  }
  ASSERT_NE(sess.Get(h), nullptr) << "a held drain was taken for a stalled one";
  sess.FileProgress(put, true, 0);
  host.now += delay;
  sess.CloseSweep();
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_EQ(host.port.lastClose().second, 0u);
}

// "Half=1" in the request and in the answer says that its sender carries
// each direction's end apart; a text without it comes from a peer that ends
// both directions at the first end it hears. A peer that behaves so sends
// the texts without it, exactly as they were.
TEST_F(CPGTunnelSessTest, TheHalfPairIsSentInTheRequestAndTheAnswerAndReadByName) {
  const struct {
    const char *params;
    bool halves;
  } reads[] = {
      {"FilePut=FilePut:1:2&FileGet=FileGet:1:2&Half=1", true},
      {"FilePut=FilePut:1:2&FileGet=FileGet:1:2", false},
      {"Tunnel=web&Sess=5&Host=&Half=1", true},
      {"Half=1&Tunnel=web&Sess=5&Host=", true},
      {"Tunnel=web&Sess=5&Host=", false},
      {"Tunnel=web&Sess=5&Host=&Half=0", false},
      {"Tunnel=web&Sess=5&Host=&Halfs=1", false},
      {"Tunnel=web&Sess=5&Host=&Half", false},
      {"", false},
  };
  for (const auto &r : reads) EXPECT_EQ(CPGTunnelSess::CarriesHalves(r.params), r.halves) << r.params;

  for (const bool oneStop : {false, true}) {
    SCOPED_TRACE(oneStop ? "a peer that ends both at the first stop" : "this build");
    FakeSessHost other;
    other.tunnels = host.tunnels;
    other.served = host.served;
    other.node.names = host.node.names;
    CPGTunnelSess peer{&other};
    ASSERT_TRUE(peer.Init(16));
    peer.SetOneStopPeer(oneStop);
    const std::string half = oneStop ? "" : "&Half=1";
    peer.MsgTcpAccept(sockName(41500), "", kTunnel);
    const unsigned a = peer.FindByName(sockName(41500));
    ASSERT_EQ(other.node.peerCalls.size(), 1u);
    EXPECT_EQ(other.node.peerCalls[0].text,
              "TcpSess?Tunnel=web&Sess=" + std::to_string(a) + "&Host=127.0.0.1:80" + half);
    peer.Request("Tunnel=web&Sess=5&Host=" + half, kCaller, 905);
    const std::string name =
        "0:0:0:7f000001:8080:0/0:0:0:7f000001:" + std::to_string(40000 + other.port.next - 1) + ":0";
    const unsigned r = peer.FindByName(name);
    peer.MsgTcpConnect(name, true);
    const std::string tail = ":" + std::to_string(r) + ":5";
    ASSERT_EQ(other.node.callReplyTexts.size(), 1u);
    EXPECT_EQ(other.node.callReplyTexts[0],
              "TcpSess?FilePut=FilePut" + tail + "&FileGet=FileGet" + tail + half);
    EXPECT_TRUE(other.port.holds.empty()) << "a peer that ends both at the first stop holds nothing back";
  }
}

// Toward a peer whose text lacks "Half=1" the local end's half-close is
// held back: the outgoing transfer gets no end and the session is not
// timed as a drain, until the incoming direction (the answer) ended; then
// the held end goes and the session ends in order as a whole. Toward a peer
// of this build nothing is held. Both sides do so.
TEST_F(CPGTunnelSessTest, TowardAPeerThatEndsBothAtTheFirstStopAHalfCloseWaitsForTheIncomingEnd) {
  for (const bool accepting : {true, false}) {
    for (const bool halves : {true, false}) {
      SCOPED_TRACE(std::string(accepting ? "accepting" : "requested") + (halves ? ", Half=1" : ", no Half"));
      host.port.closes.clear();
      host.port.holds.clear();
      unsigned h = 0;
      std::string name;
      if (accepting) {
        const unsigned port = 44000 + unsigned(halves);
        name = sockName(port);
        h = Accept(port);
        const std::string tail = ":77:" + std::to_string(h);
        sess.CallReply("FilePut=FilePut" + tail + "&FileGet=FileGet" + tail + (halves ? "&Half=1" : ""), 0, h,
                       kPeer);
        for (unsigned object : {sess.Get(h)->putObject, sess.Get(h)->getObject}) {
          sess.FileSync(object, 1);
          sess.FileReply(object, 0);
        }
      } else {
        const unsigned remote = 7 + unsigned(halves);
        sess.Request("Tunnel=web&Sess=" + std::to_string(remote) + "&Host=" + (halves ? "&Half=1" : ""),
                     kCaller, 900 + remote);
        name = lastConnected();
        h = sess.FindByName(name);
        sess.MsgTcpConnect(name, true);
        for (unsigned object : {sess.Get(h)->putObject, sess.Get(h)->getObject})
          sess.FileOpen(object, true, 50);
      }
      ASSERT_NE(h, 0u);
      const CPGTunnelSess::Sess &s = *sess.Get(h);
      const unsigned in = accepting ? s.getObject : s.putObject, out = accepting ? s.putObject : s.getObject;
      if (halves) {
        EXPECT_TRUE(host.port.holds.empty());
        sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
        EXPECT_TRUE(s.closing) << "the drain is watched as ever";
        continue;
      }
      ASSERT_EQ(host.port.holds, (std::vector<std::pair<std::string, bool>>{{name, true}}));
      sess.MsgTcpDisconnect(name, CPGTunnelSess::kEndHalf);
      EXPECT_FALSE(s.closing);
      // The answer goes on long after; the held outgoing stream moves
      // nothing and is not taken for a stalled drain.
      for (int i = 0; i < 5; ++i) {
        sess.FileProgress(out, true, 0);
        host.now += host.cfg.disconnectDelay;
        sess.CloseSweep();
      }
      ASSERT_EQ(sess.Get(h), &s) << "freed while the answer still came";
      sess.FileClose(in, "1000");
      EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{name, 3}));
      EXPECT_EQ(host.port.lastHold(), (std::pair<std::string, bool>{name, false}));
      sess.FileClose(out, "10");
      sess.FileSync(out, 0);
      EXPECT_EQ(sess.Get(h), nullptr);
      for (const auto &close : host.port.closes) EXPECT_NE(close.second, 0u) << "a reset";
    }
  }
}

// The same session toward such a peer, its local end half-closed and
// held: accepting side or requested side; the outgoing and incoming objects.
struct HeldSess {
  unsigned h = 0;
  std::string name;
  unsigned in = 0, out = 0;
};

// A held end waits while anything moves through its connection, and at
// most Session.HeldEndTimeout seconds once nothing does: then it goes (the
// peer ends both directions at it), and once the outgoing transfer is over
// the local end is reset, as its incoming stream never ended.
TEST_F(CPGTunnelSessTest, AHeldEndWithNothingMovingGoesAtItsBoundAndTheLocalEndIsReset) {
  host.cfg.heldEndTimeout = 10;
  for (const bool accepting : {true, false}) {
    SCOPED_TRACE(accepting ? "accepting" : "requested");
    HeldSess held;
    if (accepting) {
      held.name = sockName(45000);
      held.h = Running(45000, false);
    } else {
      sess.Request("Tunnel=web&Sess=9&Host=", kCaller, 909);
      held.name = lastConnected();
      held.h = sess.FindByName(held.name);
      sess.MsgTcpConnect(held.name, true);
      for (unsigned object : {sess.Get(held.h)->putObject, sess.Get(held.h)->getObject})
        sess.FileOpen(object, true, 50);
    }
    ASSERT_NE(held.h, 0u);
    const CPGTunnelSess::Sess &s = *sess.Get(held.h);
    held.in = accepting ? s.getObject : s.putObject;
    held.out = accepting ? s.putObject : s.getObject;
    sess.MsgTcpDisconnect(held.name, CPGTunnelSess::kEndHalf);
    // Bytes still move (the answer is written and read) for a minute.
    for (int i = 0; i < 60; ++i) {
      host.port.moved[held.name] += 1000;
      ++host.now;
      sess.HeldSweep();
    }
    EXPECT_EQ(host.port.lastHold(), (std::pair<std::string, bool>{held.name, true})) << "let go while moving";
    // The outgoing transfer still carries what the local end sent before
    // its end.
    for (unsigned i = 0; i + 1 < host.cfg.heldEndTimeout; ++i) {
      ++host.now;
      sess.HeldSweep();
    }
    sess.FileProgress(held.out, true, 5000);
    for (unsigned i = 0; i + 1 < host.cfg.heldEndTimeout; ++i) {
      ++host.now;
      sess.HeldSweep();
    }
    EXPECT_EQ(host.port.lastHold(), (std::pair<std::string, bool>{held.name, true})) << "let go early";
    ++host.now;
    sess.HeldSweep();
    EXPECT_EQ(host.port.lastHold(), (std::pair<std::string, bool>{held.name, false}));
    EXPECT_TRUE(s.closing) << "the end's drain is watched";
    ASSERT_EQ(sess.Get(held.h), &s);
    sess.FileClose(held.out, "10");
    EXPECT_EQ(sess.Get(held.h), nullptr);
    EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{held.name, 0}))
        << "the local end is reset";
  }
}

// A full table frees the session that waited longest on a held end (its
// local end reset) for a new connection; without a held one, the new
// connection is refused as ever.
TEST_F(CPGTunnelSessTest, AFullTableFreesTheLongestHeldSessionForANewOne) {
  std::vector<unsigned> handles;
  for (unsigned k = 0; k < sess.Capacity(); ++k) {
    const unsigned h = Accept(46000 + k);
    ASSERT_NE(h, 0u);
    handles.push_back(h);
  }
  EXPECT_EQ(Accept(46500), 0u) << "nothing held: refused";
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(46500), 0}));
  // The third and the fifth hold their local ends' half-closes.
  for (const unsigned k : {2u, 4u}) {
    ASSERT_NO_FATAL_FAILURE(Pair(handles[k], false));
    sess.MsgTcpDisconnect(sockName(46000 + k), CPGTunnelSess::kEndHalf);
  }
  const unsigned fresh = Accept(46501);
  EXPECT_NE(fresh, 0u);
  EXPECT_EQ(sess.Get(handles[2]), nullptr);
  EXPECT_NE(sess.Get(handles[4]), nullptr);
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(46002), 0}));
}

// The peer cuts the outgoing stream (its cancel, or its half gone) after
// the incoming one ended whole, or while the incoming one's end is held
// for the local end: the local socket is reset only once its local end
// took every byte (close mode 4), never at once.
TEST_F(CPGTunnelSessTest, AnOutgoingStreamCutAfterAWholeAnswerLetsTheAnswerBeReadFirst) {
  struct Case {
    const char *what;
    bool ended;   // the incoming transfer ended before the cut
    bool cancel;  // the cut is a cancel (else the peer's half goes)
  };
  const Case cases[] = {{"ended, cancel", true, true},
                        {"ended, half gone", true, false},
                        {"end held, cancel", false, true},
                        {"end held, half gone", false, false}};
  unsigned port = 47000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned h = Running(++port);
    const unsigned in = sess.Get(h)->getObject, out = sess.Get(h)->putObject;
    if (c.ended)
      sess.FileClose(in, "1000");
    else
      host.node.endsHeld.insert(in);
    host.port.closes.clear();
    if (c.cancel)
      sess.FileDrop(out, true);
    else
      sess.FileSync(out, 0);
    if (!c.ended) {
      EXPECT_TRUE(host.port.closes.empty()) << "reset while the answer's last bytes wait";
      ASSERT_NE(sess.Get(h), nullptr);
      sess.FileClose(in, "1000");
    }
    EXPECT_EQ(sess.Get(h), nullptr);
    EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(port), 4}));
  }
  // Toward a peer that ends both directions at the first end, its stop of
  // the outgoing stream (told as that stream's close) comes while the local
  // end still sends: the same.
  const unsigned h = Running(++port, false);
  ASSERT_NE(sess.Get(h), nullptr);
  const unsigned in = sess.Get(h)->getObject, out = sess.Get(h)->putObject;
  sess.FileClose(in, "1000");
  sess.FileClose(out, "10");
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(port), 4}));
}

TEST_F(CPGTunnelSessTest, RequestedSideConnectsAddsObjectsAndAnswers) {
  const unsigned h = Requested(5);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(host.port.connects.back(), "127.0.0.1:8080");
  ASSERT_EQ(host.node.peerMessages.size(), 1u);
  EXPECT_EQ(host.node.peerMessages[0],
            (std::pair<unsigned, std::string>{kCaller, "TcpSess?Sess=5&SessOut=" + std::to_string(h)}));
  EXPECT_TRUE(host.node.callReplies.empty());  // answered once connected

  sess.MsgTcpConnect(lastConnected(), true);
  const std::string tail = ":" + std::to_string(h) + ":5";
  ASSERT_EQ(host.node.fileAdds.size(), 2u);
  EXPECT_EQ(host.node.fileAdds[0].first, "FilePut" + tail);
  EXPECT_EQ(host.node.fileAdds[0].second, kCaller);
  ASSERT_EQ(host.node.callReplies.size(), 1u);
  EXPECT_EQ(host.node.callReplies[0], (std::pair<unsigned, unsigned>{0, 905}));

  // Found back from either object's name; a peer's own number is not ours.
  const CPGTunnelSess::Sess &s = *sess.Get(h);
  EXPECT_EQ(sess.FromObject(s.putObject), h);
  EXPECT_EQ(sess.FromObject(s.getObject), h);
  EXPECT_EQ(sess.FromObjectName("FilePut:5:" + std::to_string(h)), h);
}

TEST_F(CPGTunnelSessTest, AFailedConnectIsAnswered11AndTheSessionStaysForTheSweep) {
  const unsigned h = Requested(6);
  sess.MsgTcpConnect(lastConnected(), false);
  ASSERT_EQ(host.node.callReplies.size(), 1u);
  EXPECT_EQ(host.node.callReplies[0], (std::pair<unsigned, unsigned>{11, 906}));
  EXPECT_NE(sess.Get(h), nullptr);
  host.now += 30;
  sess.CheckFileStatus();
  EXPECT_EQ(sess.Get(h), nullptr);
}

TEST_F(CPGTunnelSessTest, RequestsAreRefusedWithThePartCodes) {
  struct Case {
    const char *params;
    std::string domain;
    std::vector<std::string> filter;
    unsigned code;
  };
  const Case cases[] = {
      {"Tunnel=web&Host=", "", {}, 2},                                         // no Sess
      {"Tunnel=web&Sess=x1&Host=", "", {}, 2},                                 // Sess not a number
      {"Tunnel=nope&Sess=1&Host=", "", {}, 18},                                // unknown tunnel
      {"Tunnel=d&Sess=1&Host=127.0.0.1:22&Direct=1&Mask=0", "", {}, 13},       // direct not accepted
      {"Tunnel=d&Sess=1&Host=127.0.0.1:22&Direct=1&Mask=0", "other", {}, 13},  // wrong domain
      // A client serves no direct request its (empty) filter does not name.
      {"Tunnel=d&Sess=1&Host=127.0.0.1:22&Direct=1&Mask=0", "dom", {}, 13},
      {"Tunnel=d&Sess=1&Host=127.0.0.1:22&Direct=1&Mask=0", "dom", {"127.0.0.1:80"}, 13},    // port
      {"Tunnel=d&Sess=1&Host=192.168.0.1:80&Direct=1&Mask=0", "dom", {"127.0.0.1:80"}, 13},  // address
  };
  unsigned handle = 1000;
  for (const Case &c : cases) {
    host.directDomain = c.domain;
    sess.SvrFilterLoad({});
    CPGTunnelSess fresh(&host);
    fresh.Init(16);
    fresh.SvrFilterLoad(c.filter);
    fresh.Request(c.params, kCaller, ++handle);
    ASSERT_FALSE(host.node.callReplies.empty()) << c.params;
    EXPECT_EQ(host.node.callReplies.back(), (std::pair<unsigned, unsigned>{c.code, handle})) << c.params;
    EXPECT_EQ(fresh.Count(), 0u) << c.params;
  }
  // The same direct request with a filter that names the target connects.
  host.directDomain = "dom";
  CPGTunnelSess ok(&host);
  ok.Init(16);
  ok.SvrFilterLoad({"127.0.0.1:22"});
  const size_t before = host.port.connects.size();
  ok.Request("Tunnel=d&Sess=1&Host=127.0.0.1:22&Direct=1&Mask=3", kCaller, 2000);
  EXPECT_EQ(host.port.connects.size(), before + 1);
  EXPECT_EQ(ok.Count(), 1u);
  EXPECT_EQ(host.events.back(), (std::pair<unsigned, std::string>{1, "{\"errcode\":9}"}));
}

TEST_F(CPGTunnelSessTest, SecondAcceptOfTheSameNameFreesTheFirstWithoutClosingTheSocket) {
  const unsigned first = Accept();
  const unsigned second = Accept();
  EXPECT_NE(first, second);
  EXPECT_EQ(sess.Get(first), nullptr);
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(41000), 2}));
  EXPECT_EQ(sess.FindByName(sockName(41000)), second);
  EXPECT_EQ(host.counts[kTunnel], 1);
}

TEST_F(CPGTunnelSessTest, AnAnswer11FreesTheSessionWithEvent18) {
  const unsigned h = Accept(41234);
  sess.CallReply("", 11, h, kPeer);
  EXPECT_EQ(sess.Get(h), nullptr);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back(), (std::pair<unsigned, std::string>{
                                    18,
                                    "{\"tcpaddr\":\"127.0.0.1:41234\",\"errcode\":11,\"clientaddr\":"
                                    "\"127.0.0.1:5000\",\"hostaddr\":\"127.0.0.1:80\"}"}));
  // Code 12 also asks for the peer's recovery and keeps the record waiting.
  const unsigned again = Accept(41235);
  sess.CallReply("", 12, again, kPeer);
  EXPECT_EQ(host.recovers, std::vector<unsigned>{kPeer});
  EXPECT_EQ(host.outReplies.back(), (std::pair<unsigned, bool>{kPeer, true}));
}

TEST_F(CPGTunnelSessTest, AnswersNamingAnotherSessionsObjectsAreRefused) {
  const unsigned h = Accept();
  sess.CallReply("FilePut=FilePut:1:2&FileGet=FileGet:1:2", 0, h, kPeer);
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_TRUE(host.node.fileAdds.empty());
}

TEST_F(CPGTunnelSessTest, RequestedSessionsExpire45SecondsAfterTheLastActive) {
  const unsigned kept = Requested(5), dropped = Requested(6);
  host.now += 20;
  sess.PeerActive(kCaller, {5});  // 6 is no longer used by the caller
  EXPECT_EQ(sess.Get(dropped), nullptr);
  host.now += 44;
  sess.PeerOutDrop();
  EXPECT_NE(sess.Get(kept), nullptr);
  host.now += 1;
  sess.PeerOutDrop();
  EXPECT_EQ(sess.Get(kept), nullptr);
  // An empty list stands for the single number 0.
  const unsigned zero = Requested(0), other = Requested(7);
  sess.PeerActive(kCaller, {});
  EXPECT_NE(sess.Get(zero), nullptr);
  EXPECT_EQ(sess.Get(other), nullptr);
}

TEST_F(CPGTunnelSessTest, TheCheckDropsAStuckSessionBehindAHealthyOne) {
  const unsigned healthy = Running(41000);
  const unsigned stuck = Accept(41001);
  host.now += 30;
  for (int i = 0; i < 3; ++i) sess.CheckFileStatus();
  EXPECT_NE(sess.Get(healthy), nullptr);
  EXPECT_EQ(sess.Get(stuck), nullptr);
}

TEST_F(CPGTunnelSessTest, TheClosingListDrainsWhileDataMovesAndFreesAfterTheDelay) {
  const unsigned h = Running();
  const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
  sess.MsgTcpDisconnect(sockName(41000));
  ASSERT_NE(sess.Get(h), nullptr);
  EXPECT_TRUE(sess.Get(h)->closing);
  EXPECT_EQ(host.node.fileCancels.back(), put);
  // The sending transfer still moves data: no close time.
  sess.FileProgress(put, true, 5000);
  host.now += 100;
  sess.CloseSweep();
  ASSERT_NE(sess.Get(h), nullptr);
  sess.FileProgress(put, true, 0);
  host.now += 9;
  sess.CloseSweep();
  ASSERT_NE(sess.Get(h), nullptr);
  host.now += 1;
  sess.CloseSweep();
  EXPECT_EQ(sess.Get(h), nullptr);
  (void)get;
}

// The run's clock starts at 0: a drain that stopped at second 0 is timed
// from there, as from any other second.
TEST_F(CPGTunnelSessTest, ADrainThatStoppedAtSecondZeroIsTimedFromThere) {
  host.now = 0;
  const unsigned h = Running();
  const unsigned put = sess.Get(h)->putObject;
  sess.MsgTcpDisconnect(sockName(41000));
  ASSERT_TRUE(sess.Get(h)->closing);
  sess.FileProgress(put, true, 0);
  host.now = host.cfg.disconnectDelay - 1;
  sess.CloseSweep();
  ASSERT_NE(sess.Get(h), nullptr);
  host.now += 1;
  sess.CloseSweep();
  EXPECT_EQ(sess.Get(h), nullptr);
}

// The server closes first (the requested side's local end goes): the
// outgoing transfer drains, then the incoming one ends. Without progress
// reports the session is freed once both have ended, in either order, and
// a drained one alone is left to the closing sweep.
TEST_F(CPGTunnelSessTest, AServerThatClosedFirstFreesItsSessionOnceBothTransfersEnded) {
  for (const bool outFirst : {true, false}) {
    SCOPED_TRACE(outFirst ? "outgoing ends first" : "incoming ends first");
    const unsigned h = Requested(5);
    ASSERT_NE(h, 0u);
    sess.MsgTcpConnect(lastConnected(), true);
    const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
    sess.FileOpen(put, true, 1);
    sess.FileOpen(get, false, 2);
    sess.MsgTcpDisconnect(lastConnected());
    ASSERT_TRUE(sess.Get(h)->closing);
    EXPECT_EQ(host.node.fileCancels.back(), get);
    if (outFirst) {
      sess.FileClose(get, "1000");
      ASSERT_NE(sess.Get(h), nullptr);  // the peer still sends
      sess.FileClose(put, "10");
    } else {
      sess.FileClose(put, "10");
      ASSERT_NE(sess.Get(h), nullptr);  // the reply still drains
      sess.FileClose(get, "1000");
    }
    EXPECT_EQ(sess.Get(h), nullptr);
    EXPECT_EQ(sess.Count(), 0u);
  }
  // Drained, but the peer's transfer never ends: the closing sweep frees it.
  const unsigned h = Requested(6);
  sess.MsgTcpConnect(lastConnected(), true);
  const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
  sess.FileOpen(put, true, 1);
  sess.FileOpen(get, false, 2);
  sess.MsgTcpDisconnect(lastConnected());
  sess.FileClose(get, "1000");
  host.now += 9;
  sess.CloseSweep();
  ASSERT_NE(sess.Get(h), nullptr);
  host.now += 1;
  sess.CloseSweep();
  EXPECT_EQ(sess.Get(h), nullptr);
}

// The server closes while the last bytes of its reply still drain to the
// peer, at the moment the once-a-second check reaches the session, 30 s or
// more after the peer's last "Active" (a GiB over a lossy road takes that
// long). The session stays for the closing sweep: dropped there, its
// draining transfer was deleted and the peer ended its stream, in order, at
// the bytes confirmed so far.
TEST_F(CPGTunnelSessTest, TheCheckLeavesADrainingSessionToTheClosingSweep) {
  const unsigned h = Requested(5);
  sess.MsgTcpConnect(lastConnected(), true);
  const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
  sess.FileOpen(put, true, 1);
  sess.FileOpen(get, false, 2);
  host.now += 30;
  sess.MsgTcpDisconnect(lastConnected());
  for (int i = 0; i < 3; ++i) sess.CheckFileStatus();
  ASSERT_NE(sess.Get(h), nullptr);
  EXPECT_TRUE(host.node.deletes.empty());
  EXPECT_TRUE(host.port.closes.empty());
  // Drained: it ends with the peer's transfer, in order.
  sess.FileClose(get, "1073741824");
  sess.FileClose(put, "9");
  EXPECT_EQ(sess.Get(h), nullptr);
  ASSERT_FALSE(host.port.closes.empty());
  EXPECT_EQ(host.port.lastClose().second, 1u);
}

// The peer's half goes (the tunnel was lost, the peer dropped the session)
// while the transfer bringing its bytes runs: the local end is reset, on
// both sides of the road, never closed as if the stream had ended. A half
// that goes after its transfer ended is an end.
TEST_F(CPGTunnelSessTest, APeerLostMidStreamResetsTheLocalEnd) {
  struct Case {
    const char *what;
    bool accepting;
  };
  for (const Case &c : {Case{"accepting side", true}, Case{"requested side", false}}) {
    SCOPED_TRACE(c.what);
    host.port.closes.clear();
    unsigned h = 0;
    if (c.accepting) {
      h = Running(41010);
    } else {
      h = Requested(9);
      sess.MsgTcpConnect(lastConnected(), true);
      sess.FileOpen(sess.Get(h)->putObject, true, 1);
      sess.FileOpen(sess.Get(h)->getObject, false, 2);
    }
    ASSERT_NE(h, 0u);
    const std::string name = sess.Get(h)->sockName;
    const unsigned in = c.accepting ? sess.Get(h)->getObject : sess.Get(h)->putObject;
    const unsigned out = c.accepting ? sess.Get(h)->putObject : sess.Get(h)->getObject;
    sess.FileSync(out, 0);
    sess.FileSync(in, 0);
    EXPECT_EQ(sess.Get(h), nullptr);
    ASSERT_EQ(host.port.closes.size(), 1u);
    EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{name, 0}));
  }
  // Both transfers ended whole before the peer's objects went: an end.
  host.port.closes.clear();
  const unsigned h = Running(41011);
  const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
  sess.FileClose(get, "1000");
  sess.FileClose(put, "10");
  sess.FileSync(put, 0);
  EXPECT_EQ(sess.Get(h), nullptr);
  ASSERT_FALSE(host.port.closes.empty());
  for (const auto &close : host.port.closes) EXPECT_NE(close.second, 0u);
  // Only the incoming one ended (the local end still sends) when the peer's
  // half went: what is still sent has nobody to take it, so the socket is
  // reset, once the local end took the whole answer (mode 4).
  host.port.closes.clear();
  const unsigned h2 = Running(41012);
  const unsigned put2 = sess.Get(h2)->putObject, get2 = sess.Get(h2)->getObject;
  sess.FileClose(get2, "1000");
  sess.FileSync(put2, 0);
  EXPECT_EQ(sess.Get(h2), nullptr);
  ASSERT_FALSE(host.port.closes.empty());
  EXPECT_EQ(host.port.lastClose(), (std::pair<std::string, unsigned>{sockName(41012), 4}));
}

// The peer cancels a transfer: the one bringing the session's bytes was
// cut there, and the one this side sends (the peer's receiver cancelled:
// the peer dropped the session) has nobody to write it. Either way the
// local end is reset.
TEST_F(CPGTunnelSessTest, APeerCancelOfEitherStreamResetsTheLocalEnd) {
  for (const bool incoming : {true, false}) {
    SCOPED_TRACE(incoming ? "incoming" : "outgoing");
    host.port.closes.clear();
    const unsigned h = Running(incoming ? 41020 : 41021);
    const unsigned put = sess.Get(h)->putObject, get = sess.Get(h)->getObject;
    sess.FileDrop(incoming ? get : put, true);
    EXPECT_EQ(sess.Get(h), nullptr);
    ASSERT_EQ(host.port.closes.size(), 1u);
    EXPECT_EQ(host.port.lastClose(),
              (std::pair<std::string, unsigned>{sockName(incoming ? 41020 : 41021), 0}));
  }
}

TEST_F(CPGTunnelSessTest, StaleHandlesAndObjectsFindNothing) {
  const unsigned h = Running();
  const unsigned put = sess.Get(h)->putObject;
  sess.Free(h, 0);
  const size_t replies = host.node.fileReplies.size();
  sess.FileReply(put, 0);
  sess.FileSync(put, 1);
  sess.FileClose(put, "0");
  sess.FileOpen(put, true, 5);  // answered "no session"
  ASSERT_EQ(host.node.fileReplies.size(), replies + 1);
  EXPECT_EQ(host.node.fileReplies.back().error, 1u);
  EXPECT_EQ(host.node.fileReplies.back().path, "");
  const size_t events = host.events.size();
  sess.CallReply("", 11, h, kPeer);  // a late answer: no event, the record still hears it
  EXPECT_EQ(host.events.size(), events);
  EXPECT_EQ(host.outReplies.back().first, kPeer);
  EXPECT_EQ(sess.Get(h), nullptr);
  EXPECT_EQ(sess.FindByName(sockName(41000)), 0u);
}

TEST_F(CPGTunnelSessTest, UnsentRequestsWaitAndGoOutOnTheNextTickOrSync) {
  host.node.peerCallResult = 6;
  const unsigned h = Accept();
  EXPECT_TRUE(sess.Get(h)->pending);
  host.node.peerCallResult = 0;
  sess.PeerSync(kPeer, 1);
  EXPECT_FALSE(sess.Get(h)->pending);
  host.node.peerCallResult = 6;
  const unsigned late = Accept(41001);
  host.now += 30;
  sess.TryConnect();
  EXPECT_EQ(sess.Get(late), nullptr);
}

TEST_F(CPGTunnelSessTest, OverLongOrSplittingRequestsCloseTheConnection) {
  host.tunnels[kTunnel].addrSvr = std::string(600, 'a');
  EXPECT_EQ(Accept(), 0u);
  host.tunnels[kTunnel].addrSvr = "127.0.0.1:80";
  // A proxy request whose host would add parameters of its own.
  sess.MsgTcpAccept(sockName(41002), "x&Direct=1", kTunnel);
  EXPECT_EQ(sess.FindByName(sockName(41002)), 0u);
  EXPECT_TRUE(host.node.peerCalls.empty());
  EXPECT_EQ(host.port.lastClose().second, 0u);
  // Not started, or an unknown tunnel: closed at once.
  sess.MsgTcpAccept(sockName(41003), "", 0x99999);
  host.started = false;
  sess.MsgTcpAccept(sockName(41004), "", kTunnel);
  EXPECT_EQ(sess.Count(), 0u);
  EXPECT_EQ(host.port.closes.size(), 4u);
}

TEST_F(CPGTunnelSessTest, ServerFilterItemsParseAsTheConfigurationWritesThem) {
  PGTunnelSvrFilterItem item;
  ASSERT_TRUE(CPGTunnelSess::SvrFilterItem("192.168.1.10:8080-80,0,443,1~3;70000", item));
  EXPECT_EQ(item.ranges, (std::vector<std::pair<unsigned, unsigned>>{{443, 443}, {1, 3}}));
  EXPECT_FALSE(CPGTunnelSess::SvrFilterItem("host.example:80", item));
  EXPECT_FALSE(CPGTunnelSess::SvrFilterItem("", item));

  struct Case {
    const char *target;
    unsigned code;
  };
  CPGTunnelSess f(&host);
  f.Init(16);
  f.SvrFilterLoad({"192.168.1.255"});
  for (const Case &c : {Case{"192.168.1.10:80", 0}, Case{"192.168.0.3:22", 0}, Case{"10.0.0.1:80", 13}}) {
    PGAddr out{};
    EXPECT_EQ(f.ParseSvrAddr(c.target, out), c.code) << c.target;
  }
  f.SvrFilterLoad({"0.0.0.0"});
  PGAddr out{};
  EXPECT_EQ(f.ParseSvrAddr("0.0.0.0:80", out), 0u);
  EXPECT_EQ(f.ParseSvrAddr("127.0.0.1:80", out), 13u);
  // An empty list leaves the filter as it was; port 0 becomes 80.
  f.SvrFilterLoad({});
  EXPECT_EQ(f.SvrFilter().size(), 1u);
  EXPECT_EQ(f.ParseSvrAddr("0.0.0.0", out), 0u);
  EXPECT_EQ(out.usPort, 80u);
}

// The test's own resolver: names it knows answer 127.0.0.1, literals
// themselves, others fail, and a name's lookup may be held at a gate. The
// caller's waits move a clock of their own, so a wait shows without one
// taking real time. Never freed: lookup threads may outlive the test.
struct HeldNames {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  unsigned calls = 0;
  std::set<std::string> known;
  std::atomic<unsigned> waitedMs{0};

  static HeldNames &get() {
    static HeldNames *names = new HeldNames;
    return *names;
  }
  static bool lookup(const char *name, unsigned family, std::vector<PGAddr> &out, unsigned log) {
    if (pgAddrIsLiteral(name)) return pgLookupLiteral(name, family, out, log);
    HeldNames &n = get();
    std::unique_lock lock(n.m);
    ++n.calls;
    n.cv.wait(lock, [&] { return n.open; });
    if (!n.known.count(name)) return false;
    PGAddr a{};
    a.ucAddr[12] = 127, a.ucAddr[15] = 1;
    out = {a};
    return true;
  }
  void gate(bool opened) {
    {
      std::lock_guard lock(m);
      open = opened;
    }
    cv.notify_all();
  }
  unsigned callCount() {
    std::lock_guard lock(m);
    return calls;
  }
};

// A peer's host name costs the tunnel thread one wait at most: a name that
// failed, or was still being looked up when its wait ended, fails at once
// for a while after its last failure (a result that came meanwhile is
// taken), and a port that the server filter refuses for every address is
// refused before any look-up.
TEST_F(CPGTunnelSessTest, ANameThatFailedOrIsBeingLookedUpFailsAtOnceForAWhile) {
  HeldNames &n = HeldNames::get();
  {
    std::lock_guard lock(n.m);
    n.known.clear();
  }
  // Lookup threads that outlive it keep what they use of it.
  CPGAsyncDomain domain(CPGAsyncDomain::Env{HeldNames::lookup,
                                            [] { return uint32_t(HeldNames::get().waitedMs.load()); },
                                            [](unsigned ms) {
                                              HeldNames::get().waitedMs += ms;
                                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            }});
  pgAsyncDomainUse(&domain);
  struct Restore {
    ~Restore() { pgAsyncDomainUse(nullptr); }
  } restore;
  PGAddr out{};
  const auto waited = [&](const char *text, unsigned code) {
    const unsigned before = n.waitedMs;
    EXPECT_EQ(sess.ParseSvrAddr(text, out), code) << text;
    return n.waitedMs - before;
  };

  EXPECT_GT(waited("nowhere.test:80", 2), 0u);
  host.now += CPGTunnelSess::kNameFailKeep - 1;
  EXPECT_EQ(waited("nowhere.test:80", 2), 0u);
  host.now += CPGTunnelSess::kNameFailKeep;
  EXPECT_GT(waited("nowhere.test:80", 2), 0u) << "the while is over: asked and waited for again";

  {
    std::lock_guard lock(n.m);
    n.known.insert("slow.test");
  }
  n.gate(false);
  EXPECT_GT(waited("slow.test:8080", 2), 0u);
  EXPECT_EQ(waited("slow.test:8080", 2), 0u);
  n.gate(true);
  unsigned code = 2;
  for (int i = 0; i < 500 && code != 0; ++i) {
    code = sess.ParseSvrAddr("slow.test:8080", out);
    if (code) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, 0u) << "the answer that came meanwhile";
  EXPECT_EQ(out.usPort, 8080u);
  EXPECT_EQ(out.ucAddr[12], 127u);

  sess.SvrFilterLoad({"127.0.0.1:8080"});
  const unsigned calls = n.callCount();
  EXPECT_EQ(waited("other.test:22", 13), 0u);
  EXPECT_EQ(waited("other.test", 13), 0u);  // port 80
  EXPECT_EQ(n.callCount(), calls) << "no look-up for a refused port";
  EXPECT_EQ(host.events.back(), (std::pair<unsigned, std::string>{1, "{\"errcode\":9}"}));
  EXPECT_EQ(sess.ParseSvrAddr("slow.test:8080", out), 0u);
}

TEST_F(CPGTunnelSessTest, ParamValueGetReadsTheFirstPairOfThatName) {
  struct Case {
    const char *params, *name, *value;
    bool found;
  };
  const Case cases[] = {
      {"a=1&b=2&a=3", "a", "1", true},
      {"a=1&b=2", "b", "2", true},
      {"a=1&b", "b", "", true},
      {"=x&a=1", "=x", "", true},
      {"a=1", "c", "", false},
      {"ab=1&a=2", "a", "2", true},
      {"", "a", "", false},
      {"a=", "a", "", true},
  };
  for (const Case &c : cases) {
    bool found = false;
    EXPECT_EQ(CPGTunnelSess::ParamValueGet(c.params, c.name, &found), c.value) << c.params;
    EXPECT_EQ(found, c.found) << c.params;
  }
}

TEST_F(CPGTunnelSessTest, TheActiveListNamesTheAcceptingSessionsOfThePeer) {
  const unsigned a = Accept(41000), b = Accept(41001);
  Requested(5);
  EXPECT_EQ(sess.ActiveList(kPeer), std::to_string(a) + "," + std::to_string(b));
  EXPECT_EQ(sess.ActiveList(kCaller), "");
}

// The list rides in "Active?<list>", which the node refuses above 2047
// characters; a full list must still fit, or no keep-alive goes at all and
// every session on the peer lapses.
TEST_F(CPGTunnelSessTest, AFullActiveListStillFitsInOnePeerMessage) {
  ASSERT_TRUE(sess.Init(512));
  for (unsigned port = 41000; port < 41400; ++port) ASSERT_NE(Accept(port), 0u) << port;
  const std::string list = sess.ActiveList(kPeer);
  const std::string text = "Active?" + list;
  EXPECT_LE(text.size(), 2047u);
  EXPECT_GT(list.size(), 2000u);
  EXPECT_NE(list.back(), ',');
}

}  // namespace CPGTunnelSessTestFile
}  // namespace svctest
