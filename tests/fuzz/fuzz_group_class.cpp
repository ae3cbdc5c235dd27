// Fuzzes the group class: a group with options from the input (reference
// server or member, near mode, named peer, special-only) and a few members
// receives reference requests, replies, updates and peer notices of any
// length from its reference peer, a member or a stranger, and the
// application's member, option and named-peer requests in text and binary
// form, between timer seconds, peer changes and notifies. Runs over the
// fake node of the class tests.

#include <cstdint>
#include <string>
#include <vector>

#include "../tunnel/class/GroupClassFakes.h"
#include "tunnel/class/CPGClassGroup.h"

using namespace grouptest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  GroupProc proc;
  proc.self = proc.addPeer("self", 500);
  proc.peerMax = 4 + data[0] % 64;
  const unsigned int groupObject = proc.nextHandle++;
  CPGClassGroup cls;
  if (!cls.Initialize(0, &proc, 2, data[0] & 0x80)) return 0;
  const unsigned int ref = proc.addPeer("server", 5);
  const unsigned int options = data[1] | ((data[2] & 0x1) ? CPGClassGroup::kOptUpdateAny : 0);
  unsigned int g = 0;
  if (!cls.OnAdd(groupObject, ref, options, &g)) return 0;
  std::vector<unsigned int> peers{ref, proc.self};
  for (unsigned int i = 0; i < 6; ++i) peers.push_back(proc.addPeer("p" + std::to_string(i), 100 * i + 50));
  const auto members = memberRecord(1, {"self", "p0", "p1", "p2", "p3"}, (data[3] & 0xFu) << 8);
  cls.OnRequest(g, 32, members.data(), unsigned(members.size()), 0);
  proc.addPeer("stranger", 7);

  // Then chunks: a kind byte, a sender byte, a length byte and the body.
  size_t pos = 4;
  unsigned int second = 100;
  while (pos + 3 <= size) {
    const unsigned int kind = data[pos] % 12, who = data[pos + 1];
    const size_t len = std::min<size_t>(data[pos + 2] * 2u, size - pos - 3);
    const uint8_t *body = data + pos + 3;
    const unsigned int from = who < 200 ? peers[who % peers.size()] : proc.ObjectGetByName("stranger");
    proc.sendResult = (who & 0x40) ? 1 : 0;
    if (kind <= 3) {
      proc.inbox.assign(body, body + len);
      proc.inboxMethod = kind;
      cls.OnReceive(g, 0, kind, 0, unsigned(len), from);
    } else if (kind <= 6) {
      const unsigned int code = kind == 4 ? 2 : kind == 5 ? 32 : 34;
      // Size 0 always means a zero-terminated text.
      if ((who & 1) || len == 0) {
        const std::string text(reinterpret_cast<const char *>(body), len);
        cls.OnRequest(g, code, text.c_str(), 0, 0);
      } else {
        cls.OnRequest(g, code, body, unsigned(len), 0);
      }
    } else if (kind == 7) {
      cls.OnTimer(++second, 0, 1);
    } else if (kind == 8) {
      proc.addrs[from] = who * 7;
      cls.MemberPeerChange(from, who & 1, who & 2);
    } else if (kind == 9) {
      cls.OnNotify(g, who & 1 ? 2 : 1, from, who & 2);
    } else if (kind == 10) {
      cls.RefPeerSet(g, from);
    } else {
      std::vector<unsigned int> out(64);
      unsigned int count = unsigned(out.size());
      cls.MemberListGet(g, out.data(), &count);
      cls.MemberListNear(g, out.data(), who % 40);
      cls.MemberIsNear(g, from, who % 40);
      cls.OnSendResult(g, 0, nullptr, 1, 0);
    }
    pos += 3 + len;
  }
  cls.OnDelete(g);
  cls.Clean();
  return 0;
}
