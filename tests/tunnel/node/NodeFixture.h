#pragma once
// A running node with recording fakes: the session layer, the peer class
// (8 entries), the group class (4 groups), a test class in slot 2, a second
// class in slot 3, an extension module in slot 0 and a host.
//
// Time moves only through step(): ten 10 ms ticks per 100 ms step, each
// step followed by a wait until the dispatch thread is idle again.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "NodeFakes.h"
#include "tunnel/node/CPGNode.h"

namespace nodetest {

class NodeFixture : public ::testing::Test {
 public:
  void TearDown() override {
    if (node) node->Release();
    node = nullptr;
  }

  // Builds and initialises the node; cfg null gives every default.
  bool start(const PGNodeCfg *config = nullptr, unsigned int peers = 8, unsigned int groups = 4) {
    auto s = std::make_unique<FakeSocket>();
    auto p = std::make_unique<FakePeer>(peers);
    auto g = std::make_unique<FakeGroup>(groups);
    sock = s.get();
    peer = p.get();
    group = g.get();
    node = static_cast<CPGNode *>(pgNodeNew(PGNodeParts{std::move(s), std::move(p), std::move(g)}));
    if (!node) return false;
    node->ClassRegister(&cls, 2, 100);
    node->ClassRegister(&other, 3, 100);
    node->ExtRegister(&ext, 0, 5);
    if (!node->Initialize(42, &host, config)) return false;
    anchor = node->ObjectAdd("anchor", 2, 0, 0);
    return anchor != 0;
  }

  // Runs fn with the node's section lock held, as a class module would.
  void locked(std::function<void()> fn) {
    cls.hook = std::move(fn);
    node->ObjectRequest(anchor, 1, nullptr, 0, 0);
  }
  IPGClassProc *proc() { return cls.proc; }

  // n steps of 100 ms.
  void step(unsigned int n = 1) {
    for (unsigned int i = 0; i < n; ++i) {
      for (unsigned int t = 0; t < 10; ++t) node->OnSockTick(m_stamp += 10);
      node->WaitDispIdle();
    }
  }
  void settle() { node->WaitDispIdle(); }

  // A peer object (class 0) and a group object (class 1).
  unsigned int addPeer(const char *name, unsigned int groupHandle = 0) {
    return node->ObjectAdd(name, kPGClassPeer, groupHandle, 0);
  }
  unsigned int addGroup(const char *name, unsigned int groupHandle = 0) {
    return node->ObjectAdd(name, kPGClassGroup, groupHandle, 0);
  }
  unsigned int privOf(unsigned int handle) {
    unsigned int priv = 0xFFFFFFFF;
    node->ObjectGetPrivID(handle, &priv);
    return priv;
  }

  CPGNode *node = nullptr;
  FakeSocket *sock = nullptr;
  FakePeer *peer = nullptr;
  FakeGroup *group = nullptr;
  FakeClass cls{"PG_CLASS_Test"};
  FakeClass other{"PG_CLASS_Other"};
  FakeExt ext;
  FakeHost host;
  unsigned int anchor = 0;

 private:
  unsigned int m_stamp = 0;
};

}  // namespace nodetest
