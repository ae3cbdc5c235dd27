// Feeds arbitrary path messages to the engine's connect protocol on two
// transports: a registered client station with a connecting peer (both of
// whose servers are known) and a server. Sources are the server, the peer's
// main address, one of its candidate addresses or a stranger; seconds pass
// between records so that the upkeep (keep-alives, drop times, multipath,
// the return table sweep) runs over whatever the messages left behind. The
// protocol must drop what is malformed or unvouched, keep its lists bounded
// and never crash.
//
// Input: records [selector][length][bytes...], the length capped by what is
// left. Selector bit 0: the server transport; bits 1-2: the driver; bits
// 3-4: the source; bit 5: a second passes after the record; bit 6: byte 0
// becomes 0 and byte 1 one of the path kinds (by its value), so that short
// runs reach every handler; bit 7 adds 256 to the length (long forms are
// 324 bytes).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../tunnel/transport/TransportTestKit.h"
#include "CPGSockConnect.h"
#include "PGWirePath.h"

namespace {

using namespace transporttest;

constexpr uint8_t kKinds[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'P', 'Q'};

struct Station {
  FakeDriv driv[4];
  RecordingUp up;
  CPGSockConnect proto;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSocketProc> proc;
  uint32_t ms = 1000;

  explicit Station(uint32_t serverMode) {
    env.up = &up;
    env.proto = &proto;
    for (int i = 0; i < 4; ++i) env.drivers[i] = &driv[i];
    env.nowMs = [this] { return ms; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 8;
    config.uServerMode = serverMode;
    if (!proc->Initialize(1, config)) __builtin_trap();
  }
  void receive(uint32_t drivType, const PGAddr &from, const uint8_t *data, size_t length) {
    // The datagram in a buffer of its exact size behind the headroom, so a
    // read past its end is an ASan report.
    std::vector<uint8_t> bytes(kPGSocketBufHeadroom + length);
    if (length) std::memcpy(bytes.data() + kPGSocketBufHeadroom, data, length);
    PGSocketBuf buf{bytes.data(), kPGSocketBufHeadroom, uint32_t(bytes.size()), uint32_t(length)};
    proc->OnReceive(drivType, &from, &buf, 0);
  }
  void second() {
    ms += 1000;
    proc->Tick(ms);
    proc->PumpOnce(0);
  }
  void forget() {
    up.data.clear();
    up.events.clear();
    for (FakeDriv &d : driv) {
      d.sent.clear();
      d.enables.clear();
      d.netChanges.clear();
      d.msgs.clear();
      d.options.clear();
      d.initProxy.clear();
    }
  }
};

struct World {
  PGAddr server = v4(127, 0, 0, 2, 7781);
  PGAddr main = v4(127, 0, 0, 3, 4000);
  PGAddr peerMain = v4(127, 0, 0, 4, 5000);
  PGAddr candidate = v4(10, 0, 0, 4, 5001);
  Station client{0};
  Station server1{1};

  World() {
    client.proc->SetName("alpha");
    const PGAddr list[] = {server};
    client.proc->SetProxy(list, 1);
    client.proc->PumpOnce(0);
    // The server's answer makes this station's main address.
    PGPathMsg reply;
    reply.kind = kPGPathMainReply;
    reply.flag = 0x02;
    reply.srcTunnel = main;
    reply.dstMain = server;
    uint8_t raw[kPGPathRedirectSize];
    const size_t n = pgPathMsgEncode(reply, raw, sizeof(raw));
    client.receive(kPGDrivUDP4, server, raw, n);
    const uint32_t peer = client.proc->SetPeerAddr(&peerMain, 42);
    client.proc->SetPeerProxy(peer, &server, nullptr);
    client.second();
    client.forget();
  }
};

World &world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &w = world();
  const PGAddr sources[4] = {w.server, w.peerMain, w.candidate, v4(127, 0, 0, 9, 1)};
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t selector = data[at];
    const size_t length = std::min<size_t>(data[at + 1] + ((selector & 0x80) ? 256u : 0u), size - at - 2);
    std::vector<uint8_t> bytes(data + at + 2, data + at + 2 + length);
    at += 2 + length;
    if ((selector & 0x40) && length >= 2) {
      bytes[0] = 0;
      bytes[1] = kKinds[bytes[1] % sizeof(kKinds)];
    }
    Station &s = (selector & 1) ? w.server1 : w.client;
    s.receive((selector >> 1) & 3, sources[(selector >> 3) & 3], bytes.data(), bytes.size());
    if (selector & 0x20) s.second();
  }
  w.client.proc->PumpOnce(0);
  w.server1.proc->PumpOnce(0);
  // Nothing the fakes keep may grow without bound across runs.
  w.client.forget();
  w.server1.forget();
  return 0;
}
