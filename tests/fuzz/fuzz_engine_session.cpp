// Fuzzes the session layer's datagram entry: every kind, with and without a
// session, with the receiver's real cookie patched in (input byte 0 bit 0)
// so that data blocks, acknowledgements and key records reach their
// handlers. Two layers are connected once; inputs go to the second.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "CPGSocket.h"

namespace {

// Datagrams in flight between the two layers: a Loop's Send appends to the queue, and Rig::pump
// takes them out and delivers them. The number in "to" is 0 for layer a and 1 for layer b.
struct Wire {
  struct Dgram {
    int to;
    std::vector<uint8_t> bytes;
  };
  std::deque<Dgram> queue;
};

// One peer per endpoint: handle 0x10001 names the other side.
class Loop : public IPGSockTransport {
 public:
  Loop(Wire &wire, int other) : m_wire(wire), m_other(other) {}
  uint32_t SetPeerAddr(const PGAddr *, uint32_t id) override {
    sockId = id;
    return 0x10001;
  }
  void SockPeerDelete(uint32_t) override { sockId = 0; }
  int Send(uint32_t, PGSocketBuf *buf, uint32_t, uint32_t, uint32_t *) override {
    // Past 256 waiting datagrams a new one is dropped, yet the full length is still returned, so
    // the sender sees a loss as a normal send.
    if (m_wire.queue.size() < 256)
      m_wire.queue.push_back(
          {m_other, {buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength}});
    return int(buf->uLength);
  }
  int SendTo(const PGAddr *, PGSocketBuf *buf, uint32_t) override { return int(buf->uLength); }
  int Ctrl(uint32_t, uint32_t, uint32_t) override { return 1; }
  // The one path datagrams arrive on, so acks reach their handler.
  unsigned CnntAddrList(uint32_t, PGSockCnntItem *items, unsigned count) override {
    if (!count) return 0;
    items[0] = {1, 16};
    return 1;
  }
  // The layer's own id for its peer, 0 before SetPeerAddr and after SockPeerDelete; pump passes it
  // along with each datagram it delivers.
  uint32_t sockId = 0;

 private:
  Wire &m_wire;
  int m_other;
};

class Node : public IPGSocketNode {
 public:
  CPGSocket *layer = nullptr;
  int OnSockEvent(unsigned kind, unsigned, unsigned, unsigned, unsigned, unsigned param, unsigned,
                  unsigned) override {
    // Answers a new incoming peer by adding it with the event's param, where the Rig's own
    // outgoing Add passes 0.
    if (kind == kPGSockEvNew) {
      PGAddr a{};
      layer->Add(&a, param, 1, 0);
    }
    return 1;
  }
  void OnSockTick(unsigned) override {}
  int SockHookInit(unsigned, unsigned, const char *, unsigned) override { return 1; }
  int SockHookTick(unsigned) override { return 1; }
  void OnSockNewModify(unsigned, unsigned, unsigned) override {}
  void OnSockDelete(unsigned) override {}
  void SockThreadHook(PGThreadPhase) override {}
};

PGAddr addrOf(uint8_t last) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = 7000;
  return a;
}

struct Rig {
  Wire wire;
  // The transports hold references to wire and the layers get pointers to the transports, so this
  // member order must stay.
  Loop ta{wire, 1}, tb{wire, 0};
  Node na, nb;
  CPGSocket a{&ta, {false, false}}, b{&tb, {false, false}};
  uint32_t now = 0;
  uint32_t cookieB = 0;
  unsigned idB = 0;

  Rig() {
    na.layer = &a;
    nb.layer = &b;
    a.SetNode(&na);
    b.SetNode(&nb);
    a.Initialize(1);
    b.Initialize(1);
    a.SetName("alpha");
    b.SetName("beta");
    PGAddr to = addrOf(2);
    a.Add(&to, 0, 1, 0);
    // Twenty rounds move the clock to 200 and carry the connection's datagrams both ways; idB is
    // copied only afterwards and does not follow later changes of tb.sockId.
    for (int i = 0; i < 20; ++i) pump();
    idB = tb.sockId;
  }
  void pump() {
    now += 10;
    a.Tick(now);
    b.Tick(now);
    a.RunDispatch();
    b.RunDispatch();
    std::deque<Wire::Dgram> due;
    // Swapping the queue out first leaves replies sent during delivery for the next pump, so the
    // loop ends and its iterators stay valid.
    due.swap(wire.queue);
    for (auto &d : due) {
      // Keeps bytes 4 to 7, high byte first, of the latest datagram bound for b: 12 34 56 78 gives
      // 0x12345678.
      if (d.to == 1 && d.bytes.size() >= 8)
        cookieB = uint32_t(d.bytes[4]) << 24 | d.bytes[5] << 16 | d.bytes[6] << 8 | d.bytes[7];
      deliver(d.to == 0 ? a : b, d.to == 0 ? addrOf(2) : addrOf(1), d.bytes,
              d.to == 0 ? ta.sockId : tb.sockId);
    }
  }
  static void deliver(CPGSocket &to, const PGAddr &from, const std::vector<uint8_t> &bytes, unsigned id) {
    std::vector<uint8_t> mem(2048);
    const std::size_t n = std::min<std::size_t>(bytes.size(), 2048 - 64);
    if (n) std::memcpy(mem.data() + 64, bytes.data(), n);
    // The datagram starts 64 bytes into the block, which lives only until SockEventData returns.
    PGSocketBuf buf{mem.data(), 64, 2048, uint32_t(bytes.size())};
    to.SockEventData(&from, &buf, id, 1, 0);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built once and kept for the whole process, so session state carries over from one input to the
  // next.
  static Rig *rig = new Rig;
  if (size < 1) return 0;
  std::vector<uint8_t> dg(data + 1, data + size);
  if ((data[0] & 1) && dg.size() >= 8) {
    dg[4] = uint8_t(rig->cookieB >> 24);
    dg[5] = uint8_t(rig->cookieB >> 16);
    dg[6] = uint8_t(rig->cookieB >> 8);
    dg[7] = uint8_t(rig->cookieB);
  }
  const unsigned id = (data[0] & 2) ? 0 : rig->idB;
  Rig::deliver(rig->b, addrOf((data[0] & 4) ? 3 : 1), dg, id);
  rig->pump();
  std::vector<uint8_t> out(4096);
  PGSocketMsg m{};
  m.uPrio = 4;
  m.usMethod = 0xFFFF;
  m.uLen = uint32_t(out.size());
  m.pData = out.data();
  rig->b.Receive(rig->idB, &m, data[0] & 0x8 ? 0x2 : 0);
  return 0;
}
