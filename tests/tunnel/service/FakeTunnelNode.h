/*
 * Lets service code run without a network: calls are written into public lists, and their results
 * come from fields the test sets beforehand. Initialize has to succeed before Login can, and the
 * sink must be set before messages are posted, or they are dropped. A login passes from the node
 * to the hub, which answers through that node's sink and then tells both sides of a logged-in
 * pair. Peers, files and users announced by the hub share the names map, which lookups, checks and
 * enumeration read. Nothing is locked, and the hub posts inside the Login, Logout or Clean call
 * itself.
 */
#pragma once
// A recording node adapter for tunnel-service tests, and a fake rendezvous
// hub that pairs such nodes: a login the hub accepts is answered with a
// login reply, and two logged-in nodes see each other through peer syncs,
// the way the node callbacks post them.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/service/IPGTunnelNode.h"

namespace svctest {

// Declared ahead because the node holds a pointer to it; the node methods that call the hub are
// therefore defined after both classes.
class FakeHub;

class FakeTunnelNode : public IPGTunnelNode {
 public:
  // The hub is borrowed, and passing it here does not attach the node. A node that skips Attach
  // still gets its login reply, but nodes logging in later are not paired with it. Without a hub
  // Login returns 1 and no reply ever follows.
  explicit FakeTunnelNode(FakeHub *hub = nullptr) : m_hub(hub) {}

  // ---- What the test sets ----
  bool initOk = true;
  // When false, Login returns 0 and the hub hears nothing. To test a refusal that arrives as a
  // message, set the hub's loginError instead: Login then returns 1 and the reply carries the
  // error.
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
  std::vector<std::string> callReplyTexts;
  std::vector<std::pair<unsigned, unsigned>> selfReplies;
  std::vector<unsigned> infoRequests;
  unsigned now = 0;
  IPGTunnelMsgSink *sink = nullptr;
  bool running = false;
  // Handle to name, for peers and files alike. ObjectEnum depends on the map being ordered by
  // handle.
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
    // A stopped node answers 10 here, where PeerControl and PeerCall answer 6. A request that
    // returns 0 is also queued in pending, so a test can take it as unanswered; a refused one
    // leaves just its text in calls.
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
    // The 1 that Opt returns is dropped; this call reports 0 whether or not the node is running.
    Opt("timeout:" + std::to_string(object) + ":" + std::to_string(t) + ":" + std::to_string(d) + ":" +
        std::to_string(m));
    return 0;
  }
  unsigned PeerGetInfo(unsigned object, unsigned, unsigned) override {
    infoRequests.push_back(object);
    return 0;
  }
  int PeerLanScan(const std::string &peer, unsigned, unsigned) override { return Opt("scan:" + peer); }
  int PeerCallReply(const std::string &text, unsigned error, unsigned handle) override {
    callReplies.emplace_back(error, handle);
    callReplyTexts.push_back(text);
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
  // The attempt is recorded even on a stopped node, so a test can tell a refused command from one
  // that was never sent.
  unsigned PeerControl(unsigned action, const std::string &param) override {
    Opt("control:" + std::to_string(action) + ":" + param);
    return running ? controlResult : 6;
  }
  unsigned PeerSetDrivSel(const std::string &peer, unsigned type) override {
    Opt("drivsel:" + peer + ":" + std::to_string(type));
    bool known = false;
    // The peer must already have an object under exactly this name, from PeerAdd, PeerAddStatic or
    // a hub sync; otherwise the answer is 6 even on a running node.
    for (auto &[h, n] : names) known = known || n == peer;
    return running && known ? drivSelResult : 6;
  }
  unsigned PeerFwdCfg(int speed, int gate, int use, int maxSess) override {
    Opt("fwd:" + std::to_string(speed) + ":" + std::to_string(gate) + ":" + std::to_string(use) + ":" +
        std::to_string(maxSess));
    return running ? fwdResult : 6;
  }
  // Hands over the whole list and leaves it empty, so a second take returns nothing until another
  // CallRequest succeeds.
  std::vector<PGTunnelPending> PendingTake() override { return std::exchange(pending, {}); }
  unsigned SockBufValue() override { return sockBuf; }

  // ---- Peer objects, peer calls and file objects ----
  struct Call {
    unsigned object;
    std::string text;
    unsigned value, value2;
  };
  struct FileOp {
    unsigned object;
    bool put;
    std::string path;
    unsigned handle;
  };
  struct FileAnswer {
    unsigned object, error;
    std::string path;
    unsigned handle;
  };
  unsigned peerCallResult = 0;
  int peerMessageOk = 1;
  bool fileAddFail = false;
  std::map<unsigned, unsigned> checks;  // object -> answer of check 1 (absent: 0 when the object exists)
  std::map<unsigned, unsigned> activeChecks;  // object -> answer of check 2
  // PeerCheck looks at whether the key is present, not at the stored value.
  std::map<unsigned, bool> staticObjects;
  std::vector<Call> peerCalls;
  std::vector<std::pair<unsigned, std::string>> peerMessages;
  std::vector<std::pair<std::string, unsigned>> fileAdds;  // name, group
  std::vector<FileOp> fileOpens;
  std::vector<FileAnswer> fileReplies;
  std::vector<unsigned> fileCancels, deletes, syncs, setGroups, statRequests;
  std::vector<std::string> peerAdds;  // "name" or "name@addr" for static adds
  std::set<unsigned> fileObjects;
  unsigned nextObject = 0x200;

  // Names need not be unique, since PeerAdd makes a new object on each successful call. With
  // duplicates the lowest handle is returned; 0 means no such name.
  unsigned ObjectGetByName(const std::string &name) override {
    for (auto &[h, n] : names) {
      if (n == name) return h;
    }
    return 0;
  }
  // The handle may stay in fileObjects: enumeration walks names, and nextObject only grows, so
  // FileAdd does not hand out the same handle again.
  void ObjectDelete(unsigned object) override {
    deletes.push_back(object);
    names.erase(object);
    staticObjects.erase(object);
  }
  unsigned ObjectSync(unsigned object) override {
    syncs.push_back(object);
    return running ? 0 : 6;
  }
  // Objects of the class asked for: file objects are class 5, the rest
  // belong to the peer class.
  unsigned ObjectEnum(unsigned object, unsigned cls) override {
    // Handle 0 starts at the beginning. Any other value resumes at the next higher handle, so a
    // walk can go on even after the object it last returned was deleted. A result of 0 ends the
    // walk.
    for (auto it = object ? names.upper_bound(object) : names.begin(); it != names.end(); ++it) {
      if ((fileObjects.count(it->first) ? 5u : 0u) == cls) return it->first;
    }
    return 0;
  }
  unsigned ObjectSetGroup(unsigned object, unsigned) override {
    setGroups.push_back(object);
    return 0;
  }
  unsigned PeerAdd(const std::string &peer, unsigned, unsigned, unsigned) override {
    if (!running) return 0;
    peerAdds.push_back(peer);
    // The counter shared with FileAdd goes in the upper bits and a kind mark in the lower ones:
    // the first peer gets 0x201 << 16 | 3, or 0x2010003, and a file added next gets 0x2020005.
    const unsigned h = ++nextObject << 16 | 3;
    names[h] = peer;
    return h;
  }
  unsigned PeerAddStatic(const std::string &peer, const std::string &addr) override {
    if (!running) return 0;
    peerAdds.push_back(peer + "@" + addr);
    const unsigned h = ++nextObject << 16 | 3;
    names[h] = peer;
    staticObjects[h] = true;
    return h;
  }
  unsigned PeerCheck(unsigned object, unsigned check, const std::string &) override {
    // The order matters: a stopped node gives 6 even for an unknown object, and an unknown object
    // gives 5 whatever the test put in checks or activeChecks.
    if (!running) return 6;
    if (!names.count(object)) return 5;
    if (check == 1) return checks.count(object) ? checks[object] : 0;
    // Unlike check 1, this one fails with 21 by default, so a test has to enter the object in
    // activeChecks to make it succeed.
    if (check == 2) return activeChecks.count(object) ? activeChecks[object] : 21;
    return staticObjects.count(object) ? 0 : 21;
  }
  int PeerMessage(unsigned object, const std::string &path, const std::string &data) override {
    peerMessages.emplace_back(object, path + "?" + data);
    return running ? peerMessageOk : 0;
  }
  unsigned PeerCall(unsigned object, const std::string &text, unsigned value, unsigned value2) override {
    // Here a stopped node leaves no record, unlike PeerMessage, so peerCalls holds just the calls
    // that reached a running node.
    if (!running) return 6;
    peerCalls.push_back({object, text, value, value2});
    return peerCallResult;
  }
  unsigned PeerGetSockStat(unsigned object) override {
    statRequests.push_back(object);
    return 0;
  }
  unsigned FileAdd(const std::string &name, unsigned group, unsigned, unsigned) override {
    // A failed add returns 0, records nothing and uses up no handle.
    if (!running || fileAddFail) return 0;
    fileAdds.emplace_back(name, group);
    const unsigned h = ++nextObject << 16 | 5;
    names[h] = name;
    fileObjects.insert(h);
    return h;
  }
  int FileOpen(unsigned object, bool put, const std::string &path, unsigned, unsigned handle) override {
    fileOpens.push_back({object, put, path, handle});
    return running ? 1 : 0;
  }
  int FileReply(unsigned object, unsigned error, const std::string &path, unsigned,
                unsigned handle) override {
    fileReplies.push_back({object, error, path, handle});
    return running ? 1 : 0;
  }
  void FileCancel(unsigned object) override { fileCancels.push_back(object); }
  // The file objects whose incoming stream holds its end.
  std::set<unsigned> endsHeld;
  bool FileEndHeld(unsigned object) override { return endsHeld.count(object) != 0; }

  // ---- Session check and authorisation information ----
  unsigned sessCheckResult = 0;
  std::vector<std::pair<std::string, std::string>> sessChecks;  // session, stored value
  std::vector<std::pair<unsigned, std::string>> authInfos;      // object, info
  unsigned PeerSessCheck(const std::string &session, const std::string &stored) override {
    sessChecks.emplace_back(session, stored);
    return running ? sessCheckResult : 6;
  }
  unsigned PeerAuthSetInfo(unsigned object, const std::string &info) override {
    authInfos.emplace_back(object, info);
    return running ? 0 : 6;
  }

  // The hub's side.
  std::string user;
  bool loggedIn = false;
  void Post(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {},
            const std::string &t2 = {}) {
    // The text pointers are good only until PostMsg returns, as they may belong to temporaries
    // such as the hub's session text. A sink that queues messages has to copy them.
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
  // Any non-zero value is sent in the login reply and ends the login there: the node stays logged
  // out and no peer syncs follow.
  unsigned loginError = 0;
  std::string loginParam;
  void Attach(FakeTunnelNode *node) { m_nodes.push_back(node); }
  void OnLogin(FakeTunnelNode *node) {
    // The reply goes out before any peer sync, so the service learns that it is logged in before
    // it hears of peers. The node's user must already be set, since the session text is built from
    // it.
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
    // Makes a second logout silent, for instance when Clean follows Logout; the other nodes hear
    // of the departure once.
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
    // An object that already bears the user's name is reused, including one the service made with
    // PeerAdd, so the sync arrives on a handle the service knows.
    for (auto &[h, n] : to->names) {
      if (n == about->user) handle = h;
    }
    if (!handle) {
      // An empty table gives (0 + 2) << 16 | 7, or 0x20007. The low 7 keeps these handles apart
      // from those of PeerAdd and FileAdd, which end in 3 and 5.
      handle = static_cast<unsigned>(to->names.size() + 2) << 16 | 7;
      to->names[handle] = about->user;
    }
    to->Post(kPGMsgPeerSync, handle, action, 0);
  }
  // Borrowed pointers with no way to detach, so attached nodes must stay alive for as long as the
  // hub handles logins and logouts.
  std::vector<FakeTunnelNode *> m_nodes;
};

inline int FakeTunnelNode::Initialize(const PGTunnelNodeInit &init) {
  inits.push_back(init);
  // A failed Initialize also stops a node that was running before.
  running = initOk;
  return initOk ? 1 : 0;
}

inline void FakeTunnelNode::Clean() {
  ++cleans;
  // Peers are told of the departure without logouts being counted, so a test can distinguish a
  // clean-up from an explicit Logout.
  if (m_hub && loggedIn) m_hub->OnLogout(this);
  running = false;
}

inline int FakeTunnelNode::Login(const std::string &u, const std::string &, const std::string &) {
  logins.push_back(u);
  if (!loginOk || !running) return 0;
  // Must be set before OnLogin, which uses it for the session text and as the name other nodes
  // see.
  user = u;
  if (m_hub) m_hub->OnLogin(this);
  return 1;
}

inline void FakeTunnelNode::Logout() {
  ++logouts;
  // The node keeps running after a logout and can log in again without another Initialize.
  if (m_hub) m_hub->OnLogout(this);
}

}  // namespace svctest
