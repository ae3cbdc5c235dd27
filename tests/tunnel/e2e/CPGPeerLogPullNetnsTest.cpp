// The remote log pull between two whole nodes (each with the engine's own
// peer class over its session layer, transport and UDP driver) that log in
// at the test rendezvous server, in the process's private network namespace
// on loopback. Alpha pulls from beta: a peer nobody allowed and a peer not
// yet authorised are refused, the level stream carries beta's log lines,
// the file list shows the log folder's files, a file is fetched resuming
// from the part alpha already has, and names that leave the log folder are
// refused by the source itself.
//
// Who may pull is normally pushed by the server (method 20, covered by the
// class's own tests); here it is handed to beta's log pull directly. The
// nodes share the process's engine log: beta serves its folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "../class/PeerNodeKit.h"
#include "CPGOMLParser.h"
#include "Netns.h"
#include "PGLog.h"
#include "PeerNodeEngine.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"
#include "pgUtil.h"

namespace CPGPeerLogPullNetnsTestFile {  // own names in a unity batch

namespace {

namespace fs = std::filesystem;
using peernode::PeerNode;
using rendezvoustest::ip4;

constexpr char kServerName[] = "pgRendezvous";
constexpr unsigned kLater = 0xFFFFFFFF;
constexpr unsigned kLogPull = 56;
constexpr unsigned kPathFile = 10000;

using NodeEngine = enginetest::PeerNodeEngine;

std::string escaped(const std::string &t) {
  CPGStringValue v;
  pgOMLEscape(t.c_str(), v);
  return v.Str();
}

class CPGPeerLogPullNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    char tmpl[] = "/tmp/pullnetnsXXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "log");
    ASSERT_EQ(pgLogOpen(0x3, (root / "log").c_str(), "tunnel", 0, 0), 1);
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = ip4(1);
    rc.timeoutSec = 120;
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    pc.expire = 1;
    pc.accounts = {{"alpha", "pw-a"}, {"beta", "pw-b"}};
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
    a = std::make_unique<NodeEngine>(ip4(2), "alpha");
    b = std::make_unique<NodeEngine>(ip4(3), "beta");
  }
  void TearDown() override {
    a.reset();
    b.reset();
    if (server) server->Stop();
    pgLogGet()->Close();
    fs::remove_all(root);
  }

  bool run(const std::function<bool()> &done, int guardMs) {
    return enginetest::runNodes(now, {a.get(), b.get()}, done, guardMs);
  }

  void login(NodeEngine &e, const char *user, const char *pass) {
    enginetest::loginAt(e, kServerName, server->Addr4(), user, pass);
  }

  // Alpha's log-pull command on its beta object; the answer to it.
  peernode::HostEvent ask(unsigned type, const std::string &data) {
    const unsigned handle = ++m_handle;
    const std::string text = "(Type){" + std::to_string(type) + "}(Data){" + escaped(data) + "}";
    const unsigned r = a->node->node().ObjectRequest(beta, kLogPull, text.c_str(), 0, handle);
    if (r != kLater) return {beta, r, 0, handle, "refused at once"};
    peernode::HostEvent out{0, 0xFFFF, 0, handle, "no answer"};
    run(
        [&] {
          for (const peernode::HostEvent &e : a->node->host.replies()) {
            if (e.param == handle) out = e;
          }
          return out.code != 0xFFFF;
        },
        20000);
    return out;
  }
  // Whether alpha heard a log-pull report (extension request 57) containing text.
  bool heard(const std::string &text) {
    for (const peernode::HostEvent &e : a->node->host.requests(57)) {
      if (e.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void allowAlpha() {
    b->node->Locked([](CPGClassPeer &peer, IPGClassProc &) {
      peer.Parts().log.Pull()->RecvOptionPush(6, "(Match){0}(Expire){600}(Peer){alpha}(Dir){}");
    });
  }

  fs::path root;
  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
  std::unique_ptr<NodeEngine> a, b;
  unsigned beta = 0, alpha = 0;
  uint32_t now = 1000;
  unsigned m_handle = 100;
};

TEST_F(CPGPeerLogPullNetnsTest, AlphaPullsLinesListsAndFetchesFilesFromBeta) {
  login(*a, "alpha", "pw-a");
  login(*b, "beta", "pw-b");
  ASSERT_TRUE(run(
      [&] {
        return a->node->Login().status == PGPeerLoginStatus::LoggedIn &&
               b->node->Login().status == PGPeerLoginStatus::LoggedIn && layer->LoggedIn().size() == 2 &&
               !a->node->host.replies().empty() && !b->node->host.replies().empty();
      },
      20000));
  beta = a->node->node().ObjectAdd("beta", kPGClassPeer, 0, 0);
  alpha = b->node->node().ObjectAdd("alpha", kPGClassPeer, 0, 0);
  ASSERT_TRUE(run([&] { return a->node->Synced(beta) && b->node->Synced(alpha); }, 20000))
      << "alpha's beta " << a->node->StatusOf(beta) << ", beta's alpha " << b->node->StatusOf(alpha);

  // Alpha's own folder for fetched files.
  const std::string local = "(FileInterval){1}(Dir){" + (root / "in").string() + "}";
  EXPECT_EQ(ask(2, local).code, 0u);

  // Nobody allowed alpha yet; then beta wants authorised peers only.
  EXPECT_EQ(ask(0, "(Prio){1}(LevelMask){2}").code, 13u);
  allowAlpha();
  ASSERT_EQ(b->node->node().ObjectRequest(alpha, 2, "(Item){23}(Value){1}", 0, 0), 0u);
  EXPECT_EQ(ask(0, "(Prio){1}(LevelMask){2}").code, 13u);
  ASSERT_EQ(b->node->node().ObjectRequest(alpha, 2, "(Item){23}(Value){0}", 0, 0), 0u);

  // The level stream: beta's level-1 lines reach alpha.
  const peernode::HostEvent levelSet = ask(0, "(Prio){1}(LevelMask){2}");
  EXPECT_EQ(levelSet.code, 0u);
  EXPECT_EQ(levelSet.text, "(Type){0}(Data){}");
  ASSERT_TRUE(run(
      [&] {
        pgLogPrint(1, "pulled line (one)");
        return heard(escaped(escaped("pulled line (one)")));
      },
      20000));
  EXPECT_EQ(ask(1, "").code, 0u);  // stop the stream

  // The file list shows the folder's files with their sizes.
  std::string content(kPathFile, '\0');
  for (unsigned k = 0; k < kPathFile; ++k) content[k] = char('a' + k % 26);
  std::ofstream(root / "log" / "pull-a.log", std::ios::binary) << content;
  fs::create_symlink("/etc/hostname", root / "log" / "outside.log");
  const peernode::HostEvent list = ask(3, "(Size){20}(Pos){0}");
  EXPECT_EQ(list.code, 0u);
  EXPECT_NE(list.text.find(escaped("(pull-a.log){(Size){10000}(Cur){0}}")), std::string::npos) << list.text;
  EXPECT_EQ(list.text.find("outside.log"), std::string::npos) << list.text;

  // Get with resume: alpha has the first 3000 bytes; the rest follows.
  fs::create_directories(root / "in" / "beta");
  std::ofstream(root / "in" / "beta" / "pull-a.log", std::ios::binary) << content.substr(0, 3000);
  EXPECT_EQ(ask(4, "(Resume){1}(Prio){2}(File){pull-a.log}").code, 0u);
  ASSERT_TRUE(run([&] { return heard(escaped("(File){pull-a.log}(Total){10000}(Cur){10000}")); }, 20000));
  std::ifstream in(root / "in" / "beta" / "pull-a.log", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

  // Names that leave the folder: the requester refuses them at once, and
  // the source refuses them when a peer sends them anyway.
  EXPECT_EQ(ask(4, "(Prio){0}(File){../secret}").code, 2u);
  EXPECT_EQ(ask(4, "(Prio){0}(File){outside.log}").code, 7u);
  const unsigned handle = 900;
  a->node->Locked([&](CPGClassPeer &, IPGClassProc &proc) {
    uint8_t cmd[64] = {4};
    const unsigned used = pgStrFieldWrite(cmd + 16, sizeof cmd - 16, "../log/pull-a.log");
    unsigned obj = beta;
    const unsigned waiter = proc.WaiterAlloc(beta, 10, 8, handle);
    const unsigned mc = proc.MCastAlloc(beta, 30, 0, &obj, 1, 0, 10, waiter);
    EXPECT_EQ(proc.MCastSend(mc, 0, cmd, 16 + used, 0, 0), 0);
  });
  peernode::HostEvent refused{0, 0xFFFF, 0, 0, ""};
  ASSERT_TRUE(run(
      [&] {
        for (const peernode::HostEvent &e : a->node->host.replies()) {
          if (e.param == handle) refused = e;
        }
        return refused.code != 0xFFFF;
      },
      20000));
  EXPECT_EQ(refused.code, 7u);
}

}  // namespace

}  // namespace CPGPeerLogPullNetnsTestFile
