// Three whole nodes, each with the engine's own peer and group classes over
// its session layer, transport and UDP driver, and the test rendezvous
// server whose server peer serves the group "room" as its reference server,
// in the process's private network namespace on loopback. Each node logs in
// and adds the group object with the server peer as its reference peer: the
// peer class syncs the object there, the server's sync update carries its
// handle of the group back, and the group joins. Each node learns the
// members from the reference reply and later joins and leaves from the
// updates, and reports every change to its application.
//
// The nodes step on a clock that follows real time (the server runs in real
// time); every wait has a guard that only stops a broken run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../class/PeerNodeKit.h"
#include "PeerNodeEngine.h"
#include "PeerServerTest.h"
#include "RendezvousTestKit.h"
#include "tunnel/class/CPGClassGroup.h"

namespace {

using enginetest::PeerNodeEngine;
using rendezvoustest::ip4;

constexpr char kServerName[] = "pgRendezvous";
constexpr char kRoom[] = "room";

class CPGClassGroupNetnsTest : public enginetest::PeerServerTest {
 protected:
  void SetUp() override {
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 1;
    pc.accounts = {{"alpha", "pw"}, {"beta", "pw"}, {"gamma", "pw"}};
    pc.groups = {kRoom};
    ASSERT_NO_FATAL_FAILURE(startServer(pc));
    const char *names[] = {"alpha", "beta", "gamma"};
    for (unsigned i = 0; i < 3; ++i) nodes.push_back(std::make_unique<PeerNodeEngine>(ip4(2 + i), names[i]));
  }
  void TearDown() override {
    nodes.clear();
    PeerServerTest::TearDown();
  }

  bool run(const std::function<bool()> &done, int guardMs) {
    std::vector<PeerNodeEngine *> engines;
    for (auto &e : nodes) engines.push_back(e.get());
    return enginetest::runNodes(now, engines, done, guardMs);
  }

  // The server peer object, its address and the login (kept up).
  void login(PeerNodeEngine &e, const char *user) {
    enginetest::loginAt(e, kServerName, server->Addr4(), user, "pw");
  }
  // The group object, reporting member changes, with the server peer as
  // its reference peer.
  unsigned addRoom(PeerNodeEngine &e) {
    CPGNode &n = e.node->node();
    return n.ObjectAdd(kRoom, kPGClassGroup, n.ObjectGetByName(kServerName), CPGClassGroup::kOptReport);
  }
  static std::vector<std::string> reports(PeerNodeEngine &e) {
    std::vector<std::string> out;
    for (const peernode::HostEvent &r : e.node->host.requests(33)) out.push_back(r.text);
    return out;
  }
  // The names of the group's members other than the node itself, sorted
  // (the ring follows the peers' addresses, which a node learns later).
  static std::vector<std::string> members(PeerNodeEngine &e, unsigned room) {
    std::vector<std::string> names;
    e.node->Locked([&](CPGClassPeer &, IPGClassProc &proc) {
      unsigned handles[8] = {}, count = 8;
      proc.GroupMemberList(room, handles, &count);
      for (unsigned i = 0; i < count; ++i) {
        char name[128] = {};
        if (proc.ObjectGetName(handles[i], name, sizeof name)) names.push_back(name);
      }
    });
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> served() const { return layer->Groups().Members(kRoom); }

  std::vector<std::unique_ptr<PeerNodeEngine>> nodes;
  uint32_t now = 1000;
};

TEST_F(CPGClassGroupNetnsTest, ThreeNodesJoinThroughTheServerAndHearOfJoinsAndLeaves) {
  PeerNodeEngine &a = *nodes[0], &b = *nodes[1], &c = *nodes[2];
  login(a, "alpha");
  login(b, "beta");
  ASSERT_TRUE(run([&] { return layer->LoggedIn().size() == 2; }, 20000));
  for (PeerNodeEngine *e : {&a, &b})
    ASSERT_TRUE(run([&] { return e->node->Login().status == PGPeerLoginStatus::LoggedIn; }, 20000));

  // One after the other, so the replies and updates come in a known order.
  // Each joiner's reply lists every member so far, itself included.
  const unsigned roomA = addRoom(a);
  ASSERT_NE(roomA, 0u);
  ASSERT_TRUE(run([&] { return !reports(a).empty(); }, 20000)) << "server members " << served().size();
  EXPECT_EQ(reports(a)[0], "(MemberNum){0}(Action){1}(PeerList){(alpha){0}}");
  const unsigned roomB = addRoom(b);
  ASSERT_TRUE(run([&] { return !reports(b).empty() && reports(a).size() >= 2; }, 20000));
  EXPECT_EQ(reports(b)[0], "(MemberNum){1}(Action){1}(PeerList){(alpha){0}(beta){0}}");
  EXPECT_EQ(reports(a)[1], "(MemberNum){1}(Action){1}(PeerList){(beta){0}}");
  // gamma adds its group object while its login is still under way: the
  // object is synced with the server peer once that peer is up.
  login(c, "gamma");
  const unsigned roomC = addRoom(c);
  ASSERT_NE(roomC, 0u);
  ASSERT_TRUE(
      run([&] { return !reports(c).empty() && reports(a).size() >= 3 && reports(b).size() >= 2; }, 20000));
  EXPECT_EQ(reports(c)[0], "(MemberNum){2}(Action){1}(PeerList){(alpha){0}(beta){0}(gamma){0}}");
  EXPECT_EQ(reports(a)[2], "(MemberNum){2}(Action){1}(PeerList){(gamma){0}}");
  EXPECT_EQ(reports(b)[1], "(MemberNum){2}(Action){1}(PeerList){(gamma){0}}");
  EXPECT_EQ(served(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(layer->Groups().Joins(), 3u);

  // Every node lists the two others.
  EXPECT_EQ(members(a, roomA), (std::vector<std::string>{"beta", "gamma"}));
  EXPECT_EQ(members(b, roomB), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(members(c, roomC), (std::vector<std::string>{"alpha", "beta"}));

  // gamma drops its group object: the leave goes to the server, and the
  // others hear that gamma is gone.
  c.node->node().ObjectDelete(roomC);
  ASSERT_TRUE(run([&] { return reports(a).size() >= 4 && reports(b).size() >= 3; }, 20000))
      << "server members " << served().size();
  EXPECT_EQ(reports(a)[3], "(MemberNum){1}(Action){0}(PeerList){(gamma){0}}");
  EXPECT_EQ(reports(b)[2], "(MemberNum){1}(Action){0}(PeerList){(gamma){0}}");
  EXPECT_EQ(served(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(members(a, roomA), (std::vector<std::string>{"beta"}));
  EXPECT_EQ(members(b, roomB), (std::vector<std::string>{"alpha"}));
}

}  // namespace
