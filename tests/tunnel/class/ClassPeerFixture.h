#pragma once
// The peer class over the recording fakes: a fixture with helpers for
// addresses, wire string fields, sync reports, connected peers and a node
// logged in at its server peer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClassPeerFakes.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"

namespace classtest {

inline PGAddr addr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  PGAddr r{};
  r.ucAddr[12] = a;
  r.ucAddr[13] = b;
  r.ucAddr[14] = c;
  r.ucAddr[15] = d;
  r.usPort = port;
  return r;
}

inline std::vector<uint8_t> strField(const char *text) {
  std::vector<uint8_t> out(4 + 128 + 4);
  out.resize(pgStrFieldWrite(out.data(), unsigned(out.size()), text));
  return out;
}

// A sync report as a peer sends it: handle (0 = removal), stamp, names.
inline std::vector<uint8_t> syncReport(uint32_t handle, uint32_t stamp, const char *obj, const char *group) {
  std::vector<uint8_t> m(32, 0);
  for (int k = 0; k < 4; ++k) {
    m[k] = uint8_t(handle >> (24 - 8 * k));
    m[4 + k] = uint8_t(stamp >> (24 - 8 * k));
  }
  m[21] = 1;
  for (const char *t : {obj, group}) {
    const std::vector<uint8_t> f = strField(t);
    m.insert(m.end(), f.begin(), f.end());
  }
  return m;
}

class ClassPeerTest : public ::testing::Test {
 public:
  void SetUp() override { init(8, 0, textMode); }

  // Text option 0: results go to the application as binary records (the
  // tunnel service's node runs the class so).
  void init(unsigned int count, unsigned int serverMode, unsigned int textOption = 1) {
    proc.peer = &peer;
    peer.Attach(nullptr, &proc);
    peer.SetServerMode(serverMode);
    peer.Table().SetWallClock([] { return 0x01020304u; });
    ASSERT_EQ(peer.Initialize(0, &proc, count, textOption), 1);
  }

  unsigned int add(const char *name, unsigned int flags = 0) {
    return proc.ObjectAdd(name, 0, 0, flags, nullptr);
  }
  unsigned int priv(unsigned int object) { return proc.objects.at(object).priv; }
  PeerUnit &unit(unsigned int object) { return *peer.Table().Unit(priv(object)); }

  // A peer with a session at the given address, in the given status.
  unsigned int connected(const char *name, const PGAddr &a, PGPeerStatus status, unsigned int flags = 0) {
    const unsigned int o = add(name, flags);
    EXPECT_EQ(peer.Parts().staged.HelperPeerSetAddr(priv(o), a, nullptr, nullptr), 0u);
    peer.Table().StatusSet(priv(o), status);
    return o;
  }

  // This node logged in at a server peer.
  unsigned int loggedIn() {
    self = add("me", kPGPeerAddSelf);
    svr = connected("SVR", addr4(127, 0, 0, 1, 7781), PGPeerStatus::Synced, kPGPeerAddServer);
    peer.Parts().login.Rec().mode = PGPeerLoginMode::Again;
    peer.Parts().login.Rec().status = PGPeerLoginStatus::LoggedIn;
    peer.Parts().login.Rec().established = 1;
    return svr;
  }

  FakeSockets sock;
  FakeClassProc proc;
  CPGClassPeer peer{&sock};
  unsigned int self = 0, svr = 0;
  unsigned int textMode = 1;  // the class option SetUp initialises with
};

}  // namespace classtest
