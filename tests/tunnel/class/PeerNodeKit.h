#pragma once
// A node with the engine's own peer class over a real session layer, for
// tests that run nodes end to end (over the in-memory network or a real
// transport): the layer is stepped by hand, the node's dispatch thread runs
// and each step waits for it to go idle.
//
// HookClass is a class module for slot 2: Run executes a function inside the
// node's lock (as the class modules run), Send sends one message of an
// object of its class to a peer, and every message delivered to its objects
// is read and kept. RecordingHost keeps the replies and extension requests
// the node hands to its host.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPGSocket.h"
#include "IPGClass.h"
#include "IPGNode.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerNodeParts.h"
#include "tunnel/node/CPGNode.h"

namespace peernode {

inline constexpr unsigned kHookSlot = 2;

struct Received {
  unsigned peer, object, method, param;
  std::string data;
};

class HookClass final : public IPGClass {
 public:
  // fn runs inside the node's lock, on the calling thread.
  void Run(IPGNode &node, unsigned hookObject, std::function<void(IPGClassProc &)> fn) {
    m_job = std::move(fn);
    node.ObjectRequest(hookObject, kRunMethod, nullptr, 0, 0);
    m_job = nullptr;
  }
  std::vector<Received> received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

  void Release() override {}
  int Initialize(unsigned, IPGClassProc *proc, unsigned, unsigned) override {
    m_proc = proc;
    return 1;
  }
  void Clean() override {}
  int OnAdd(unsigned, unsigned, unsigned, unsigned *privId) override {
    *privId = m_next++;
    return 1;
  }
  void OnDelete(unsigned) override {}
  unsigned OnRequest(unsigned, unsigned method, const void *, unsigned, unsigned) override {
    if (method != kRunMethod || !m_job) return 4;
    m_job(*m_proc);
    return 0;
  }
  unsigned OnExtReply(unsigned, unsigned, const void *, unsigned, unsigned) override { return 0; }
  unsigned OnSendResult(unsigned, unsigned, const PGMCastResult *, unsigned, unsigned) override { return 1; }
  int OnReceive(unsigned, unsigned prio, unsigned method, unsigned, unsigned, unsigned peer) override {
    char buf[2048];
    unsigned object = 0, m = method, param = 0, value = 0, word = 0, p = prio;
    const int r = m_proc->PeerReceive(peer, &p, &object, &m, &param, &value, &word, buf, sizeof buf, 0, 0);
    if (r <= 0) return 0;
    std::lock_guard lock(m_mutex);
    m_received.push_back(Received{peer, object, m, value, std::string(buf, unsigned(r))});
    return 1;
  }
  unsigned OnDisp(unsigned, unsigned) override { return 0; }
  void OnNotify(unsigned, unsigned, unsigned, unsigned) override {}
  void OnExtResult(unsigned, unsigned, unsigned, void *, unsigned) override {}
  void OnTimer(unsigned, unsigned, unsigned) override {}
  const char *GetName() override { return "TEST_CLASS_Hook"; }

 private:
  static constexpr unsigned kRunMethod = 0x7001;
  IPGClassProc *m_proc = nullptr;
  unsigned m_next = 0;
  std::function<void(IPGClassProc &)> m_job;
  std::mutex m_mutex;
  std::vector<Received> m_received;
};

struct HostEvent {
  unsigned object, code, method, param;
  std::string text;
};

class RecordingHost final : public IPGNodeProc {
 public:
  int OnReply(unsigned object, unsigned errCode, const void *data, unsigned len, unsigned param) override {
    push(HostEvent{object, errCode, 0, param, text(data, len)}, m_replies);
    return 0;
  }
  int OnExtRequest(unsigned object, unsigned method, const void *data, unsigned len, unsigned,
                   unsigned param) override {
    push(HostEvent{object, 0, method, param, text(data, len)}, m_requests);
    return 0;
  }
  std::vector<HostEvent> replies() {
    std::lock_guard lock(m_mutex);
    return m_replies;
  }
  std::vector<HostEvent> requests(unsigned method) {
    std::lock_guard lock(m_mutex);
    std::vector<HostEvent> out;
    for (const HostEvent &e : m_requests) {
      if (e.method == method) out.push_back(e);
    }
    return out;
  }

 private:
  static std::string text(const void *data, unsigned len) {
    // A text request arrives with length 0 and its zero-terminated text.
    if (!data) return {};
    return len ? std::string(static_cast<const char *>(data), len)
               : std::string(static_cast<const char *>(data));
  }
  void push(HostEvent e, std::vector<HostEvent> &to) {
    std::lock_guard lock(m_mutex);
    to.push_back(std::move(e));
  }
  std::mutex m_mutex;
  std::vector<HostEvent> m_replies, m_requests;
};

// One node over a session layer on the given transport. The layer runs
// without threads of its own: Step ticks it, runs its dispatch and waits for
// the node's dispatch thread.
class PeerNode {
 public:
  // loginOption: the node's login option word (bit 0: stay logged in).
  // beforeInit registers further modules; proc replaces the recording host.
  // classOption: the class modules' option word (1: OML texts with the
  // application, 0: binary records).
  PeerNode(IPGSockTransport *transport, const char *name, unsigned serverMode = 0, unsigned loginOption = 0,
           const std::function<void(CPGNode &)> &beforeInit = {}, IPGNodeProc *proc = nullptr,
           unsigned classOption = 1) {
    auto layer = std::make_unique<CPGSocket>(transport, CPGSocketOptions{false, false});
    m_layer = layer.get();
    PGNodeParts parts = pgPeerNodeParts(std::move(layer));
    m_peer = static_cast<CPGClassPeer *>(parts.peer.get());
    m_node = static_cast<CPGNode *>(pgNodeNew(std::move(parts)));
    EXPECT_NE(m_node, nullptr);
    EXPECT_EQ(m_node->ClassRegister(&hook, kHookSlot, 16), 1u);
    if (beforeInit) beforeInit(*m_node);
    PGNodeCfg cfg{};
    cfg.uPeerMax = 32;
    cfg.uWord[kPGNodeCfgWordServerMode] = serverMode;
    cfg.uWord[kPGNodeCfgWordClassOption] = classOption;
    cfg.uWord[kPGNodeCfgWordLoginOption] = loginOption;
    EXPECT_EQ(m_node->Initialize(1, proc ? proc : &host, &cfg), 1u);
    EXPECT_EQ(m_layer->SetName(name), 1u);
    hookObject = m_node->ObjectAdd("hook", kHookSlot, 0, 0);
    EXPECT_NE(hookObject, 0u);
  }
  ~PeerNode() { Release(); }
  void Release() {
    if (!m_node) return;
    m_node->Release();
    m_node = nullptr;
  }

  // One 10 ms tick of the layer (and through it the node's clock), then
  // Pump.
  void Step(uint32_t nowMs) {
    m_layer->Tick(nowMs);
    Pump();
  }
  // The layer's pending work, then the node's, without a tick.
  void Pump() {
    m_layer->RunDispatch();
    m_node->WaitDispIdle();
  }
  // fn runs inside the node's lock with the peer class at hand; it must not
  // call IPGNode (the lock is not recursive), only the class services.
  void Locked(const std::function<void(CPGClassPeer &, IPGClassProc &)> &fn) {
    hook.Run(*m_node, hookObject, [&](IPGClassProc &proc) { fn(*m_peer, proc); });
  }
  unsigned Priv(unsigned object) {
    unsigned priv = 0xFFFFFFFF;
    m_node->ObjectGetPrivID(object, &priv);
    return priv;
  }
  // A copy of the peer entry of an object, taken under the node's lock.
  PeerUnit Unit(unsigned object) {
    PeerUnit copy{};
    const unsigned priv = Priv(object);
    Locked([&](CPGClassPeer &peer, IPGClassProc &) {
      if (PeerUnit *u = peer.Table().Unit(priv)) copy = *u;
    });
    return copy;
  }
  // Whether the entry of an object is in sync with this node.
  bool Synced(unsigned object) { return Unit(object).status == PGPeerStatus::Synced; }
  // The status number of an object's entry, for messages.
  unsigned StatusOf(unsigned object) { return unsigned(Unit(object).status); }
  PGPeerLogin Login() {
    PGPeerLogin copy{};
    Locked([&](CPGClassPeer &peer, IPGClassProc &) { copy = peer.Parts().login.Rec(); });
    return copy;
  }

  CPGNode &node() { return *m_node; }
  CPGSocket &layer() { return *m_layer; }

  HookClass hook;
  RecordingHost host;
  unsigned hookObject = 0;

 private:
  CPGSocket *m_layer = nullptr;
  CPGClassPeer *m_peer = nullptr;
  CPGNode *m_node = nullptr;
};

}  // namespace peernode
