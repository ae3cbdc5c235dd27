// Feeds arbitrary datagrams to the transport's intake, as its drivers hand
// over what they received: from the current server, from a known peer, from
// unknown sources, over any driver, wrapped or not. The transport must drop
// what is malformed, keep its tables bounded and never crash.
//
// Input: records [selector][length][bytes...]: selector bits 0-1 the
// driver, bits 2-3 the source, bit 4 also sends a session datagram to the
// peer; the length is capped by what is left.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../tunnel/transport/TransportTestKit.h"

namespace {

using namespace transporttest;

struct Transport {
  FakeDriv driv[4];
  RecordingUp up;
  ScriptProto proto;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSocketProc> proc;
  PGAddr server = v4(127, 0, 0, 2, 7781);
  PGAddr main = v4(127, 0, 0, 3, 4000);
  PGAddr peerAddr = v4(127, 0, 0, 4, 5000);
  uint32_t serverPeer = 0, peer = 0;
  uint32_t ms = 0;

  Transport() {
    env.up = &up;
    env.proto = &proto;
    for (int i = 0; i < 4; ++i) env.drivers[i] = &driv[i];
    env.nowMs = [this] { return ms; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 8;
    if (!proc->Initialize(1, config)) __builtin_trap();
    const PGAddr list[] = {server};
    proc->SetProxy(list, 1);
    proto.onPath = [this](CPGSocketProc &p, uint32_t drivType, const PGAddr &src, PGSocketBuf &) {
      bool changed = false;
      p.MainAddrSetLocked(drivType, src, nullptr, nullptr, main, &changed);
    };
    uint8_t raw[84] = {0, 'I'};
    PGSocketBuf buf{raw, 0, sizeof(raw), sizeof(raw)};
    proc->OnReceive(kPGDrivUDP4, &server, &buf, 0);
    serverPeer = proc->SetPeerAddr(&server, 1);
    peer = proc->SetPeerAddr(&peerAddr, 2);
  }
};

Transport &transport() {
  static Transport t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Transport &t = transport();
  const PGAddr sources[4] = {t.server, t.peerAddr, v4(127, 0, 0, 9, 1), v4(127, 0, 0, 10, 2)};
  size_t at = 0;
  unsigned records = 0;
  while (at + 2 <= size) {
    const uint8_t selector = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    // The datagram in a buffer of its exact size behind the headroom, so a
    // read past its end is an ASan report.
    std::vector<uint8_t> bytes(kPGSocketBufHeadroom + length);
    std::memcpy(bytes.data() + kPGSocketBufHeadroom, data + at + 2, length);
    at += 2 + length;
    PGSocketBuf buf{bytes.data(), kPGSocketBufHeadroom, uint32_t(bytes.size()), uint32_t(length)};
    t.proc->OnReceive(selector & 3, &sources[(selector >> 2) & 3], &buf, 0);
    if (selector & 0x10) {
      uint8_t out[kPGSocketBufHeadroom + 32] = {0, 0};
      out[kPGSocketBufHeadroom + 1] = 5;
      PGSocketBuf send{out, kPGSocketBufHeadroom, sizeof(out), 32};
      t.proc->Send((selector & 0x20) ? t.serverPeer : t.peer, &send, selector >> 6, selector & 3, nullptr);
      t.ms += 37;
    }
    if (++records % 16 == 0) t.proc->PumpOnce(0);
  }
  t.proc->PumpOnce(0);
  // Nothing the fakes keep may grow without bound across runs.
  t.up.data.clear();
  t.up.events.clear();
  for (FakeDriv &d : t.driv) d.sent.clear();
  return 0;
}
