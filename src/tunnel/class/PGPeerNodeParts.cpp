#include "tunnel/class/PGPeerNodeParts.h"

#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/CPGPeerSockets.h"

namespace {

// A group class without groups: it initialises, refuses every object and
// reports empty member lists.
class PGGroupAbsent final : public IPGNodeGroup {
 public:
  void Release() override {}
  int Initialize(unsigned int, IPGClassProc *, unsigned int, unsigned int) override { return 1; }
  void Clean() override {}
  int OnAdd(unsigned int, unsigned int, unsigned int, unsigned int *) override { return 0; }
  void OnDelete(unsigned int) override {}
  unsigned int OnRequest(unsigned int, unsigned int, const void *, unsigned int, unsigned int) override {
    return 4;
  }
  unsigned int OnExtReply(unsigned int, unsigned int, const void *, unsigned int, unsigned int) override {
    return 0;
  }
  unsigned int OnSendResult(unsigned int, unsigned int, const PGMCastResult *, unsigned int,
                            unsigned int) override {
    return 1;
  }
  int OnReceive(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int) override {
    return 0;
  }
  unsigned int OnDisp(unsigned int, unsigned int) override { return 0; }
  void OnNotify(unsigned int, unsigned int, unsigned int, unsigned int) override {}
  void OnExtResult(unsigned int, unsigned int, unsigned int, void *, unsigned int) override {}
  void OnTimer(unsigned int, unsigned int, unsigned int) override {}
  const char *GetName() override { return kPGClassGroupName; }

  void SetProc(IPGClassProc *) override {}
  unsigned int AttachObject(unsigned int, PGNodeLink *) override { return 0; }
  void DetachObject(unsigned int, PGNodeLink *) override {}
  void RefPeerSet(unsigned int, unsigned int) override {}
  void MemberPeerChange(unsigned int, unsigned int, unsigned int) override {}
  void PeerObjectSync(unsigned int, unsigned int) override {}
  unsigned int MemberListGet(unsigned int, unsigned int *, unsigned int *count) override {
    if (count) *count = 0;
    return 0;
  }
  unsigned int MemberListNear(unsigned int, unsigned int *, unsigned int) override { return 0; }
  unsigned int MemberIsNear(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int GroupOptionGet(unsigned int) override { return 0; }
};

}  // namespace

PGNodeParts pgPeerNodeParts(std::unique_ptr<CPGSocket> layer) {
  PGNodeParts parts;
  if (!layer) return parts;
  parts.peer = std::make_unique<CPGClassPeer>(std::make_unique<CPGPeerSockets>(*layer));
  parts.group = std::make_unique<PGGroupAbsent>();
  parts.sock = std::move(layer);
  return parts;
}
