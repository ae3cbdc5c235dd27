/*
 * Stands in for the node that a group class calls into, answering from maps and settable fields
 * and recording what it is asked to do. Peers enter through addPeer or ObjectAdd, which give them
 * a handle and an address for the lookups to use. A send passes through two calls: MCastAlloc
 * stores the target and method under a new number, and MCastSend uses that number to file the
 * payload in sent. The free functions at the end build input records and messages and take reply
 * bytes apart, without using the fake's state.
 */
#pragma once
// A fake node for the group class: peer objects with addresses, every
// multicast send recorded per (peer, method), one queued message for
// PeerReceive, and the syncs, dispatches and extension requests the class
// makes. Also the records and messages the tests and the fuzz target build.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ClassPeerFakes.h"
#include "pgUtil.h"

namespace grouptest {

using classtest::FakeObject;

class GroupProc : public classtest::StubClassProc {
 public:
  // Keyed by handle. Map entries stay where they are when others are added, so a pointer to one
  // remains valid.
  std::map<unsigned int, FakeObject> objects;
  std::map<unsigned int, uint32_t> addrs;
  // Handles count up from 1, which leaves 0 free to mean "no object" in the lookups.
  unsigned int self = 0, nextHandle = 1, nextMCast = 1, second = 100, peerMax = 1024;
  int sendResult = 0;  // failed sends per MCastSend
  unsigned int syncResult = 1;
  struct Sent {
    unsigned int peer, method;
    std::vector<uint8_t> data;
  };
  std::vector<Sent> sent;
  // Both are keyed by the multicast number. MCastFree leaves the entries in place, so a number is
  // not reused.
  std::map<unsigned int, unsigned int> mcastPeer, mcastMethod;
  std::vector<std::string> syncs, ext;
  std::vector<unsigned int> extHandles;
  std::vector<std::pair<unsigned int, unsigned int>> dispSets;
  std::vector<uint8_t> inbox;
  unsigned int inboxMethod = 0;
  unsigned int inboxParam = 0;  // the message's flag field

  unsigned int addPeer(const std::string &name, uint32_t addr) {
    const unsigned int h = nextHandle++;
    objects[h] = FakeObject{h, name, 0, 0, 0, {}};
    addrs[h] = addr;
    return h;
  }

  void ObjectDelete(unsigned int) override {}
  unsigned int ObjectDispSet(unsigned int object, unsigned int bits) override {
    dispSets.emplace_back(object, bits);
    return 1;
  }
  unsigned int ObjectGetInfo(unsigned int, unsigned int *, unsigned int *, unsigned int *,
                             unsigned int *) override {
    return 0;
  }
  unsigned int ObjPeerGetID(unsigned int, unsigned int) override { return 0; }
  unsigned int MCastGetInfo(unsigned int, unsigned int *, unsigned int *, unsigned int *, unsigned int *,
                            unsigned int *) override {
    return 0;
  }
  unsigned int WaiterAlloc(unsigned int, unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int WaiterFree(unsigned int, unsigned int *, unsigned int *) override { return 0; }
  void ObjPeerCleanID(unsigned int, unsigned int) override {}
  unsigned int ObjPeerListClear(PGNodeObject *) override { return 1; }

  unsigned int GetSecond() override { return second; }
  unsigned int ClassTimerSet(unsigned int, unsigned int) override { return 1; }
  unsigned int GetPeerMax() override { return peerMax; }
  unsigned int GetSelfObject() override { return self; }
  unsigned int PeerGetStatus(unsigned int) override { return 3; }
  unsigned int PeerGetAddr(unsigned int object, PGAddr *addr) override {
    *addr = PGAddr{};
    // Testing with count first keeps operator[] from inserting an entry for an unknown handle,
    // which gets the zero address and still a result of 1.
    const uint32_t a = addrs.count(object) ? addrs[object] : 0;
    std::memcpy(addr, &a, 4);
    // Big-endian order in the first word makes the compare follow the number.
    auto *b = reinterpret_cast<uint8_t *>(addr);
    // For example, 0x0A000001 is stored as 0A 00 00 01, which a bytewise compare places just below
    // 0x0A000002.
    b[0] = uint8_t(a >> 24), b[1] = uint8_t(a >> 16), b[2] = uint8_t(a >> 8), b[3] = uint8_t(a);
    return 1;
  }
  unsigned int ObjectAdd(const char *name, unsigned int cls, unsigned int, unsigned int,
                         IPGNodeProc *) override {
    if (cls != 0) return 0;
    // nextHandle is read before addPeer advances it, so the object that becomes handle 5 gets
    // address 0xF0000005, above peers added with addresses below 0xF0000000.
    return addPeer(name, 0xF0000000u + nextHandle);
  }
  unsigned int ObjectGetByName(const char *name) override {
    // The map runs in handle order, so when two objects share a name the lower handle is returned.
    for (auto &[h, o] : objects) {
      if (o.name == name) return h;
    }
    return 0;
  }
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override {
    auto it = objects.find(object);
    // The size must also cover the closing zero: "team" needs 5 bytes, and with 4 the call returns
    // 0 and leaves buf untouched.
    if (it == objects.end() || it->second.name.size() >= size) return 0;
    std::memcpy(buf, it->second.name.c_str(), it->second.name.size() + 1);
    return 1;
  }
  unsigned int ObjectHandle(const PGNodeObject *unit) override {
    // The cast holds only for pointers that really point to a FakeObject.
    return unit ? reinterpret_cast<const FakeObject *>(unit)->handle : 0;
  }
  unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) override {
    // Object 5 synced to peer 7 with action 1 is logged as "5>7:1", even when syncResult reports
    // failure.
    syncs.push_back(std::to_string(object) + ">" + std::to_string(peer) + ":" + std::to_string(action));
    return syncResult;
  }
  unsigned int ObjectNotify(unsigned int, unsigned int, unsigned int, unsigned int) override { return 1; }
  unsigned int MCastAlloc(unsigned int, unsigned int method, unsigned int, const unsigned int *handles,
                          unsigned int count, unsigned int, unsigned int, unsigned int) override {
    // Only the first handle is kept, so a multicast to several peers is recorded under the first
    // one, and an empty list under peer 0.
    mcastPeer[nextMCast] = count ? handles[0] : 0;
    mcastMethod[nextMCast] = method;
    return nextMCast++;
  }
  int MCastSend(unsigned int mc, unsigned int, const void *data, unsigned int len, unsigned int,
                unsigned int) override {
    // With a non-zero sendResult nothing is recorded, so sent holds successful sends only.
    if (sendResult == 0) {
      const auto *d = static_cast<const uint8_t *>(data);
      sent.push_back(Sent{mcastPeer[mc], mcastMethod[mc], std::vector<uint8_t>(d, d + len)});
    }
    return sendResult;
  }
  void MCastFree(unsigned int) override {}
  int PeerReceive(unsigned int, unsigned int *, unsigned int *, unsigned int *method, unsigned int *param,
                  unsigned int *, unsigned int *, void *buf, unsigned int size, unsigned int,
                  unsigned int) override {
    if (param) *param = inboxParam;
    // A message longer than the buffer is cut to its size. The inbox is not emptied, so a second
    // receive returns the same message.
    const unsigned int n = std::min<unsigned int>(size, unsigned(inbox.size()));
    if (n) std::memcpy(buf, inbox.data(), n);
    *method = inboxMethod;
    return int(n);
  }
  unsigned int ObjExtRequest(unsigned int, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle, unsigned int param, unsigned int text) override {
    extHandles.push_back(handle);
    // Text requests are logged with their content and binary ones with only their length: method
    // 7, param 3 and 12 binary bytes give "7 3 12". Entries line up by index with extHandles.
    ext.push_back(std::to_string(method) + " " + std::to_string(param) + " " +
                  (text ? std::string(static_cast<const char *>(data), len) : std::to_string(len)));
    return 1;
  }

  // The names of the peers sent `method`, in order.
  std::vector<unsigned int> sentTo(unsigned int method) const {
    // Holds peer handles; a peer that was sent the method twice appears twice.
    std::vector<unsigned int> out;
    for (const Sent &s : sent) {
      if (s.method == method) out.push_back(s.peer);
    }
    return out;
  }
};

inline std::vector<uint8_t> memberRecord(unsigned int action, const std::vector<std::string> &names,
                                         unsigned int value = 0) {
  // A 4-byte head, then 132 bytes per name: 128 for the text and 4 for the value. Two names make
  // 268 bytes, with the second name at 136 and its value at 264.
  std::vector<uint8_t> r(4 + 132 * names.size(), 0);
  const uint16_t a = uint16_t(action), c = uint16_t(names.size());
  std::memcpy(&r[0], &a, 2);
  std::memcpy(&r[2], &c, 2);
  for (size_t i = 0; i < names.size(); ++i) {
    // The terminator is not copied but comes from the zero fill, so names must stay under 128
    // bytes; a longer one would run into the value field.
    std::memcpy(&r[4 + 132 * i], names[i].c_str(), names[i].size());
    std::memcpy(&r[4 + 132 * i + 128], &value, 4);
  }
  return r;
}

// A message body: 16 head bytes (the first two given) and a string field.
inline std::vector<uint8_t> fieldMessage(uint8_t b0, uint8_t b1, const std::string &text) {
  std::vector<uint8_t> m(16 + 4 + text.size() + 4, 0);
  m[0] = b0;
  m[1] = b1;
  // The buffer starts larger than the text needs and is then cut to the 16 head bytes plus the
  // length the writer returns.
  m.resize(16 + pgStrFieldWrite(&m[16], unsigned(m.size() - 16), text.c_str()));
  return m;
}

// The names listed in a reference reply, in order.
inline std::vector<std::string> replyNames(const std::vector<uint8_t> &d) {
  std::vector<std::string> out;
  if (d.size() < 16) return out;
  unsigned int off = 16;
  // The count is big-endian: bytes 01 02 mean 258.
  const unsigned int count = (unsigned(d[0]) << 8) | d[1];
  // The bounds test stops a count larger than the data from reading past the end, so a shortened
  // reply gives the names read so far.
  for (unsigned int i = 0; i < count && off + 4 < d.size(); ++i) {
    unsigned int used = 0, len = 0;
    const char *t = pgStrFieldRead(&d[off + 4], unsigned(d.size()) - off - 4, &used, &len);
    if (!t) break;
    out.emplace_back(t, len);
    // Steps over the 4 bytes ahead of the string field and the bytes the field itself took up.
    off += 4 + used;
  }
  return out;
}

}  // namespace grouptest
