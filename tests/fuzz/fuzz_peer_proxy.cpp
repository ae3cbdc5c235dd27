// Feeds the peer class's session adapter the proxy texts a peer's messages
// name (CPGPeerSockets::SetPeerProxy and its text reader proxyParse), over a
// real session layer on a recording transport. A text is a literal address
// of its family or the engine's hexadecimal text, never a host name (no
// lookup runs: the name service is the in-process one), and what the
// adapter accepts reaches the transport as the address the text reads as.
//
// Input: byte 0 bit 0 the IPv4 text missing (null), bit 1 the IPv6 text
// missing; byte 1 the length of the IPv4 text; the rest the two texts, the
// IPv4 one first (a NUL inside a text ends it, as it would end the C text).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "../tunnel/session/RecordingTransport.h"
#include "CPGSocket.h"
#include "FuzzEngine.h"
#include "tunnel/class/CPGPeerSockets.h"

namespace {

using fuzzengine::check;

// Keeps the proxies the layer hands on.
class KeepingTransport : public sesstest::RecordingTransport {
 public:
  int SetPeerProxy(uint32_t peer, const PGAddr *pxy4, const PGAddr *pxy6) override {
    ++calls;
    proxy4 = pxy4 ? *pxy4 : PGAddr{};
    proxy6 = pxy6 ? *pxy6 : PGAddr{};
    return RecordingTransport::SetPeerProxy(peer, pxy4, pxy6);
  }
  unsigned calls = 0;
  PGAddr proxy4{}, proxy6{};
};

class QuietNode : public IPGSocketNode {
 public:
  int OnSockEvent(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned) override {
    return 1;
  }
  void OnSockTick(unsigned) override {}
  int SockHookInit(unsigned, unsigned, const char *, unsigned) override { return 1; }
  int SockHookTick(unsigned) override { return 1; }
  void OnSockNewModify(unsigned, unsigned, unsigned) override {}
  void OnSockDelete(unsigned) override {}
  void SockThreadHook(PGThreadPhase) override {}
};

// One layer with one peer session for the process's life.
struct Rig {
  Rig() {
    layer = std::make_unique<CPGSocket>(&transport, CPGSocketOptions{false, false});
    layer->SetNode(&node);
    check(layer->Initialize(1) == 1);
    sockets = std::make_unique<CPGPeerSockets>(*layer);
    PGAddr to{};
    to.ucAddr[12] = 127;
    to.ucAddr[15] = 2;
    to.usPort = 4002;
    sockId = sockets->Add(&to, 0, 7 << 16, 0);
    check(sockId != 0);
  }
  KeepingTransport transport;
  QuietNode node;
  std::unique_ptr<CPGSocket> layer;
  std::unique_ptr<CPGPeerSockets> sockets;
  unsigned sockId = 0;
};

bool sameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, sizeof a.ucAddr) == 0 && a.usPort == b.usPort;
}

// The text's record for the family, or false; a record of the family's own
// kind reads back the same from its display text.
bool parse(const char *text, unsigned family, PGAddr *out, bool *none) {
  if (!CPGPeerSockets::proxyParse(text, family, out, none)) return false;
  if (*none) return true;
  check(pgAddrStrType(text) == family);
  if (pgAddrType(out) == family) {
    char shown[128];
    check(pgAddrToStr(out, shown, sizeof shown));
    PGAddr again{};
    bool none2 = true;
    check(CPGPeerSockets::proxyParse(shown, family, &again, &none2) && !none2 && sameAddr(again, *out));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzengine::localNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static Rig &rig = *new Rig;
  const char *rest = reinterpret_cast<const char *>(data + 2);
  const size_t split = std::min<size_t>(data[1], size - 2);
  const std::string text4(rest, split), text6(rest + split, size - 2 - split);
  const char *p4 = (data[0] & 1) ? nullptr : text4.c_str();
  const char *p6 = (data[0] & 2) ? nullptr : text6.c_str();

  PGAddr want4{}, want6{};
  bool none4 = true, none6 = true;
  const bool ok = parse(p4, 0, &want4, &none4) && parse(p6, 1, &want6, &none6);
  rig.transport.clear();
  rig.transport.calls = 0;
  const unsigned result = rig.sockets->SetPeerProxy(rig.sockId, p4, p6);
  // Accepted exactly when both texts read, and then handed on as read.
  check(result == (ok ? 1u : 0u));
  check(rig.transport.calls == (ok ? 1u : 0u));
  if (ok) {
    check(sameAddr(rig.transport.proxy4, none4 ? PGAddr{} : want4));
    check(sameAddr(rig.transport.proxy6, none6 ? PGAddr{} : want6));
  }
  return 0;
}
