// Feeds arbitrary session-layer events to a running node, as the session
// layer hands over what it received: messages for any object from any
// peer entry, send results for any multicast handle, reports and timeouts;
// and the texts of its options: the MDU and its own "host:port" address.
// The node must refuse what names nothing, hand on only the numbers the
// texts say (never one wrapped into range) and never crash.
//
// Input: records of 12 bytes [kind][selectors][value bytes]: each value is
// either a live handle of the node (chosen by a selector) or raw bits. A
// record whose first byte is 0xF0 or above is a text instead:
// [0xF0 | flags][length][text...], flags bit 0 the own address (bit 1 its
// family), bit 2 a peer's digested text for the class services (below),
// else the MDU option. A digested text is [object][text...]: the object (a
// live handle, or raw) whose entry the digest is checked against, and the
// text, whose first 32 bytes are offered as its digest (flags bit 3: the
// digest the node makes for it); the class services that read peer
// entries, group lists and object fields run on the object too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tunnel/node/NodeFakes.h"
#include "FuzzEngine.h"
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

// The leading decimal number of a text as the C library reads it (spaces,
// a sign, digits; none reads 0): false when it is negative, else the value
// (saturated far beyond 32 bits).
bool leadingNumber(const std::string &text, uint64_t &value) {
  size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) at = text.size();
  const bool minus = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  value = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    digits = true;
    value = std::min<uint64_t>(value * 10 + uint64_t(text[at] - '0'), uint64_t(1) << 40);
  }
  return !(minus && digits && value != 0);
}

// The node's options read from outside texts: what reaches the session
// layer and the peer class is the number the text says.
void textOption(Node &n, uint8_t flags, const std::string &text) {
  if (flags & 1) {
    n.peer->cls.clear();
    n.node->SetAddr(text.c_str(), (flags >> 1) & 1);
    const std::vector<std::string> set = n.peer->cls.calls("SelfAddrSet ");
    const size_t colon = text.rfind(':');
    if (set.empty() || text.rfind("netif#", 0) != 0 || colon == std::string::npos) return;
    // The card's address goes on as a hexadecimal address text whose port
    // is the fifth field.
    unsigned a[4], port = 0, flag = 0;
    fuzzengine::check(std::sscanf(set[0].c_str(), "SelfAddrSet %x:%x:%x:%x:%u:%u", &a[0], &a[1], &a[2], &a[3],
                                  &port, &flag) == 6);
    uint64_t want = 0;
    fuzzengine::check(leadingNumber(text.substr(colon + 1), want) && want == port);
    return;
  }
  n.sock->clear();
  n.node->SetOption(0, text.c_str());
  const std::vector<std::string> set = n.sock->calls("SetMDU ");
  if (set.empty()) return;
  uint64_t want = 0;
  fuzzengine::check(leadingNumber(text, want) && set[0] == "SetMDU " + std::to_string(want));
}

// A class module's calls to the node's services under the section lock (the
// node runs a request's callback there): a peer's digest checked, and the
// entries, lists and fields read, for the object the record picks.
void classServices(Node &n, uint8_t flags, const std::string &bytes) {
  if (bytes.empty()) return;
  const uint8_t pick = uint8_t(bytes[0]);
  const unsigned int object = pick & 0x80 || n.handles.empty() ? pick : n.handles[pick % n.handles.size()];
  const std::string text = bytes.substr(1);
  n.cls.hook = [&n, flags, object, pick, &text] {
    IPGClassProc *proc = n.cls.proc;
    unsigned char digest[32] = {};
    unsigned int size = sizeof digest;
    const bool made =
        (flags & 8) && proc->PeerDigestMake(object, text.data(), unsigned(text.size()), digest, &size);
    if (!made) {
      size = 32;
      std::memcpy(digest, text.data(), std::min<size_t>(text.size(), sizeof digest));
    }
    proc->PeerDigestCheck(object, text.data(), unsigned(text.size()), digest, size);
    // A digest shorter than the 32 bytes compared never passes.
    const unsigned int shortSize = unsigned(text.size()) % 40;
    fuzzengine::check(shortSize >= 32 || proc->PeerDigestCheck(object, text.data(), unsigned(text.size()),
                                                               digest, shortSize) == 0);
    PGAddr addr{};
    proc->PeerGetStatus(object);
    proc->PeerGetAddr(object, &addr);
    proc->PeerGetStampOffset(object, pick);
    unsigned int members[8] = {};
    unsigned int count = pick % 9;
    proc->GroupMemberList(object, members, &count);
    proc->GroupMemberNear(object, members, pick % 9);
    proc->GroupMemberIsNear(object, n.handles.empty() ? 0 : n.handles[text.size() % n.handles.size()],
                            pick % 4);
    proc->GroupOptionGet(object);
    unsigned int classIndex = 0, group = 0, privId = 0, mcast = 0, value = 0;
    proc->ObjectGetInfo(object, &classIndex, &group, &privId, &mcast);
    proc->ObjectGetParam(object, pick % 4, &value);
    proc->ObjectSetParam(object, pick % 4, value);
    proc->ObjPeerGetID(object, n.handles.empty() ? 0 : n.handles[pick % n.handles.size()]);
    unsigned int prio = pick % 4, freeCount = 0, pendCount = 0;
    proc->SendQueueFree(object, prio);
    proc->ReceiveCheck(object, &prio, pick, 0);
    proc->SendQueueStat(object, prio, &freeCount, &pendCount);
    proc->RecvQueueStat(object, prio, &freeCount, &pendCount);
    proc->SendDropByHandle(object, prio, pick);
    proc->PeerActive(object);
  };
  n.node->ObjectRequest(n.anchor, 1, nullptr, 0, 0);
  n.cls.hook = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A host name as the own address never leaves the process.
  fuzzengine::localNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Node n;
  // A node that did not start stops the target rather than pass every
  // input unread.
  fuzzengine::check(n.node != nullptr);
  if (size > 12 * 64) return 0;
  while (size >= 2) {
    if (data[0] >= 0xF0) {
      const size_t len = std::min<size_t>(data[1], size - 2);
      if (data[0] & 4)
        classServices(n, data[0], std::string(reinterpret_cast<const char *>(data + 2), len));
      else
        // The node takes NUL-terminated texts.
        textOption(n, data[0], std::string(reinterpret_cast<const char *>(data + 2), len).c_str());
      data += 2 + len, size -= 2 + len;
      continue;
    }
    if (size < 12) break;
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
    data += 12, size -= 12;
  }
  n.node->WaitDispIdle();
  n.forget();
  return 0;
}
