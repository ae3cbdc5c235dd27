// Feeds arbitrary session-layer events to a running node, as the session
// layer hands over what it received: messages for any object from any
// peer entry, send results for any multicast handle, reports and timeouts.
// The node must refuse what names nothing and never crash.
//
// Input: records of 12 bytes [kind][selectors][value bytes]: each value is
// either a live handle of the node (chosen by a selector) or raw bits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tunnel/node/NodeFakes.h"
#include "tunnel/node/CPGNode.h"

namespace {

using namespace nodetest;

struct Node {
  FakeSocket *sock = nullptr;
  FakePeer *peer = nullptr;
  FakeGroup *group = nullptr;
  FakeClass cls{"PG_CLASS_Test"};
  FakeClass other{"PG_CLASS_Other"};
  FakeHost host;
  CPGNode *node = nullptr;
  std::vector<unsigned int> handles;  // objects, then multicast units
  unsigned int anchor = 0;

  Node() {
    auto s = std::make_unique<FakeSocket>();
    auto p = std::make_unique<FakePeer>(8);
    auto g = std::make_unique<FakeGroup>(4);
    sock = s.get();
    peer = p.get();
    group = g.get();
    node = static_cast<CPGNode *>(pgNodeNew(PGNodeParts{std::move(s), std::move(p), std::move(g)}));
    if (!node) return;
    node->ClassRegister(&cls, 2, 100);
    node->ClassRegister(&other, 3, 100);
    if (!node->Initialize(42, &host, nullptr)) {
      node->Release();
      node = nullptr;
      return;
    }
    anchor = node->ObjectAdd("anchor", 2, 0, 0);
    const unsigned int grp = node->ObjectAdd("group", kPGClassGroup, 0, 0);
    const unsigned int p1 = node->ObjectAdd("peer1", kPGClassPeer, grp, 0);
    const unsigned int p2 = node->ObjectAdd("peer2", kPGClassPeer, 0, 0);
    const unsigned int o3 = node->ObjectAdd("other", 3, grp, 0);
    handles = {anchor, grp, p1, p2, o3};
    // Multicast units with results pending, made under the section lock as
    // a class module would.
    cls.hook = [this, p1, p2] {
      unsigned int members[2] = {p1, p2};
      IPGClassProc *proc = cls.proc;
      for (int i = 0; i < 2; ++i) {
        const unsigned int mc = proc->MCastAlloc(anchor, 1, 0, members, 2, 0, 1000, 0);
        if (mc && proc->MCastSend(mc, 0, "abcdef", 6, 0, 0) == 0) handles.push_back(mc);
      }
    };
    node->ObjectRequest(anchor, 1, nullptr, 0, 0);
  }
  ~Node() {
    if (node) node->Release();
  }

  void forget() {
    cls.clear();
    other.clear();
    host.clear();
    sock->clear();
    peer->cls.clear();
    group->cls.clear();
  }
};

uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Node n;
  if (!n.node || size > 12 * 64) return 0;
  for (; size >= 12; data += 12, size -= 12) {
    const unsigned int kind = data[0] % 8;
    const uint8_t pick = data[1];
    // A value is a live handle (selector bit set) or the record's raw bits.
    auto value = [&](int slot, uint32_t raw) -> uint32_t {
      if (!(pick & (1u << slot)) || n.handles.empty()) return raw;
      return n.handles[raw % n.handles.size()];
    };
    const uint32_t a = be32(data + 4), b = be32(data + 8);
    const unsigned int v0 = data[2] % 4, v1 = data[3];
    const unsigned int v2 = value(0, a);
    const unsigned int v3 = value(1, b);
    // The session layer's parameter: peer entry index << 16 | cookie.
    const unsigned int param = (pick & 0x10) ? (unsigned(data[2]) % 10) << 16 : (a ^ b);
    const unsigned int v4 = b & 0xFFFF;
    n.node->OnSockEvent(kind, v0, v1, v2, v3, param, v4, a & 0xFF);
  }
  n.node->WaitDispIdle();
  n.forget();
  return 0;
}
