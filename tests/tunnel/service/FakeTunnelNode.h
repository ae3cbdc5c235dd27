#pragma once
// A recording node adapter for tunnel-service tests, and a fake rendezvous
// hub that pairs such nodes: a login the hub accepts is answered with a
// login reply, and two logged-in nodes see each other through peer syncs,
// the way the node callbacks post them.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/service/IPGTunnelNode.h"

namespace svctest {

class FakeHub;

class FakeTunnelNode : public IPGTunnelNode {
 public:
  explicit FakeTunnelNode(FakeHub *hub = nullptr) : m_hub(hub) {}

  // ---- What the test sets ----
  bool initOk = true;
  bool loginOk = true;
  unsigned callResult = 0;
  int lanScanOk = 1;

  // ---- What the node saw ----
  std::vector<PGTunnelNodeInit> inits;
  std::vector<std::string> logins;  // user names
  unsigned logouts = 0, cleans = 0;
  std::vector<std::string> calls;  // server call texts
  std::vector<std::string> options;
  std::vector<std::pair<unsigned, unsigned>> callReplies;  // error, handle
  std::vector<std::pair<unsigned, unsigned>> selfReplies;
  std::vector<unsigned> infoRequests;
  unsigned now = 0;
  IPGTunnelMsgSink *sink = nullptr;
  bool running = false;
  std::map<unsigned, std::string> names;

  void SetSink(IPGTunnelMsgSink *s) override { sink = s; }
  int Initialize(const PGTunnelNodeInit &init) override;
  void Clean() override;
  bool HasNode() override { return running; }
  void SetNow(unsigned second) override { now = second; }
  int Login(const std::string &user, const std::string &pass, const std::string &comment) override;
  void Logout() override;
  unsigned CallRequest(const std::string &text, unsigned value, unsigned value2) override {
    calls.push_back(text);
    const unsigned r = running ? callResult : 10;
    if (r == 0) pending.push_back({35, 1, value, value2});
    return r;
  }
  int LanScanEnable(const std::string &peer, const std::string &label) override {
    options.push_back("lan:" + peer + ":" + label);
    return lanScanOk;
  }
  int SetReloginDelay(unsigned interval, unsigned max) override {
    return Opt("relogin:" + std::to_string(interval) + "/" + std::to_string(max));
  }
  int SetReportInterval(unsigned v) override { return Opt("report:" + std::to_string(v)); }
  int SetInitWnd(unsigned v) override { return Opt("initwnd:" + std::to_string(v)); }
  int SetSockOption(unsigned v) override { return Opt("sockopt:" + std::to_string(v)); }
  int SetAuthEnable(unsigned v) override { return Opt("auth:" + std::to_string(v)); }
  int PeerSetFlag(unsigned object, unsigned bits) override {
    return Opt("flag:" + std::to_string(object) + ":" + std::to_string(bits));
  }
  unsigned PeerSetCallTimeout(unsigned object, unsigned t, unsigned d, unsigned m) override {
    Opt("timeout:" + std::to_string(object) + ":" + std::to_string(t) + ":" + std::to_string(d) + ":" +
        std::to_string(m));
    return 0;
  }
  unsigned PeerGetInfo(unsigned object, unsigned, unsigned) override {
    infoRequests.push_back(object);
    return 0;
  }
  int PeerLanScan(const std::string &peer, unsigned, unsigned) override { return Opt("scan:" + peer); }
  int PeerCallReply(const std::string &, unsigned error, unsigned handle) override {
    callReplies.emplace_back(error, handle);
    return 1;
  }
  int selfReplyResult = 1;
  int SelfReply(unsigned error, unsigned handle, const std::string &) override {
    selfReplies.emplace_back(error, handle);
    return selfReplyResult;
  }
  std::string ObjectGetName(unsigned object) override {
    auto it = names.find(object);
    return it == names.end() ? std::string() : it->second;
  }
  unsigned ServerObject() override { return running ? 0x10001 : 0; }

  // ---- Control commands and server calls ----
  unsigned controlResult = 0, drivSelResult = 0, fwdResult = 0, sockBuf = 0;
  std::vector<PGTunnelPending> pending;  // calls sent and not yet answered
  unsigned PeerControl(unsigned action, const std::string &param) override {
    Opt("control:" + std::to_string(action) + ":" + param);
    return running ? controlResult : 6;
  }
  unsigned PeerSetDrivSel(const std::string &peer, unsigned type) override {
    Opt("drivsel:" + peer + ":" + std::to_string(type));
    bool known = false;
    for (auto &[h, n] : names) known = known || n == peer;
    return running && known ? drivSelResult : 6;
  }
  unsigned PeerFwdCfg(int speed, int gate, int use, int maxSess) override {
    Opt("fwd:" + std::to_string(speed) + ":" + std::to_string(gate) + ":" + std::to_string(use) + ":" +
        std::to_string(maxSess));
    return running ? fwdResult : 6;
  }
  std::vector<PGTunnelPending> PendingTake() override { return std::exchange(pending, {}); }
  unsigned SockBufValue() override { return sockBuf; }

  // The hub's side.
  std::string user;
  bool loggedIn = false;
  void Post(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {},
            const std::string &t2 = {}) {
    if (sink) sink->PostMsg(kind, p0, p1, p2, t1.c_str(), t2.c_str());
  }

 private:
  int Opt(const std::string &text) {
    options.push_back(text);
    return 1;
  }
  FakeHub *m_hub;
};

// Answers logins; every logged-in node is told about every other.
class FakeHub {
 public:
  unsigned loginError = 0;
  std::string loginParam;
  void Attach(FakeTunnelNode *node) { m_nodes.push_back(node); }
  void OnLogin(FakeTunnelNode *node) {
    node->Post(kPGMsgLoginReply, loginError, 0, 0, loginParam, "sess-" + node->user);
    if (loginError) return;
    node->loggedIn = true;
    for (FakeTunnelNode *other : m_nodes) {
      if (other == node || !other->loggedIn) continue;
      Sync(node, other, 1);
      Sync(other, node, 1);
    }
  }
  void OnLogout(FakeTunnelNode *node) {
    if (!node->loggedIn) return;
    node->loggedIn = false;
    for (FakeTunnelNode *other : m_nodes) {
      if (other != node && other->loggedIn) Sync(other, node, 0);
    }
  }

 private:
  // Tells `to` that `about` is reachable (1) or not (0).
  void Sync(FakeTunnelNode *to, FakeTunnelNode *about, unsigned action) {
    unsigned handle = 0;
    for (auto &[h, n] : to->names) {
      if (n == about->user) handle = h;
    }
    if (!handle) {
      handle = static_cast<unsigned>(to->names.size() + 2) << 16 | 7;
      to->names[handle] = about->user;
    }
    to->Post(kPGMsgPeerSync, handle, action, 0);
  }
  std::vector<FakeTunnelNode *> m_nodes;
};

inline int FakeTunnelNode::Initialize(const PGTunnelNodeInit &init) {
  inits.push_back(init);
  running = initOk;
  return initOk ? 1 : 0;
}

inline void FakeTunnelNode::Clean() {
  ++cleans;
  if (m_hub && loggedIn) m_hub->OnLogout(this);
  running = false;
}

inline int FakeTunnelNode::Login(const std::string &u, const std::string &, const std::string &) {
  logins.push_back(u);
  if (!loginOk || !running) return 0;
  user = u;
  if (m_hub) m_hub->OnLogin(this);
  return 1;
}

inline void FakeTunnelNode::Logout() {
  ++logouts;
  if (m_hub) m_hub->OnLogout(this);
}

}  // namespace svctest
