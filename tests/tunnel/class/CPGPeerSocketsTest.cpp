// The peer class's adapter over a real session layer (on a recording
// transport): the calls whose shapes differ are converted as the layer and
// the drivers read them (the bind flag in the record's flag word, proxies
// parsed from texts without a name lookup, the LAN flag answered), and a
// stale socket reaches nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../session/RecordingTransport.h"
#include "CPGSocket.h"
#include "PGSockLanPriv.h"
#include "PGSockUdp4Priv.h"
#include "tunnel/class/CPGPeerSockets.h"

namespace {

PGAddr ip4(uint8_t last, uint16_t port) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = last;
  a.usPort = port;
  return a;
}

PGAddr loop6(uint16_t port) {
  PGAddr a{};
  a.ucAddr[15] = 1;
  a.usPort = port;
  return a;
}

// A LAN driver's private interface that records its calls.
class RecordingLan final : public IPGSocketLANPriv {
 public:
  int PrivEnable(uint32_t flag, uint32_t mode, const char *peer, const char *label) override {
    return put("PrivEnable " + std::to_string(flag) + " " + std::to_string(mode) + " " + peer + " " + label);
  }
  int PrivReEnable() override { return put("PrivReEnable"); }
  bool PrivIsLanPeer(const PGAddr &) override { return put("PrivIsLanPeer") != 0; }
  int PrivScanLaunch(uint32_t age) override { return put("PrivScanLaunch " + std::to_string(age)); }
  uint32_t PrivPeerList(void *records, uint32_t count) override {
    put(std::string("PrivPeerList ") + (records ? "records " : "null ") + std::to_string(count));
    return records ? count : 3;
  }
  int PrivScanHasResult(const char *peer) override { return put(std::string("PrivScanHasResult ") + peer); }

  std::vector<std::string> calls;
  int result = 1;

 private:
  int put(const std::string &line) {
    calls.push_back(line);
    return result;
  }
};

// A UDP4 driver's private interface that records the options set and
// answers fixed forwarding figures.
class RecordingUdp4 final : public IPGSocketUDP4Priv {
 public:
  void PrivSetOption(uint32_t code, const uint32_t *values) override {
    calls.push_back("PrivSetOption " + std::to_string(code) + " " + std::to_string(values[0]));
  }
  void PrivRelayStatus(uint32_t *status, uint32_t *pairs) override {
    *status = 3;
    *pairs = 2;
  }
  uint32_t PrivFwdStat(uint32_t *rate, uint32_t *bytes) override {
    *rate = 4096;
    *bytes = 70000;
    return *rate;
  }
  void PrivSpeed(uint32_t sent[2], uint32_t recv[2]) override {
    sent[0] = 10, sent[1] = 100, recv[0] = 20, recv[1] = 200;
  }
  std::vector<std::string> calls;
};

// Keeps the records the layer hands on, beside the recorded lines.
class KeepingTransport : public sesstest::RecordingTransport {
 public:
  // The LAN and UDP4 drivers' interfaces when set, for types 3 and 0 only.
  void *GetDriv(uint32_t drivType, uint32_t value) override {
    if (drivType == kPGDrivLAN) return lan;
    if (drivType == kPGDrivUDP4) return udp4;
    return RecordingTransport::GetDriv(drivType, value);
  }
  IPGSocketLANPriv *lan = nullptr;
  IPGSocketUDP4Priv *udp4 = nullptr;
  int SetPeerProxy(uint32_t peer, const PGAddr *pxy4, const PGAddr *pxy6) override {
    proxy4 = pxy4 ? *pxy4 : PGAddr{};
    proxy6 = pxy6 ? *pxy6 : PGAddr{};
    return RecordingTransport::SetPeerProxy(peer, pxy4, pxy6);
  }
  int SetLocalAddr(const PGAddr *addr, uint32_t which) override {
    local = *addr;
    return RecordingTransport::SetLocalAddr(addr, which);
  }
  PGAddr proxy4{}, proxy6{}, local{};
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

class CPGPeerSocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = std::make_unique<CPGSocket>(&transport, CPGSocketOptions{false, false});
    layer->SetNode(&node);
    ASSERT_EQ(layer->Initialize(1), 1u);
    sockets = std::make_unique<CPGPeerSockets>(*layer);
    PGAddr to = ip4(2, 4002);
    sockId = sockets->Add(&to, 0, 7 << 16, 0);
    ASSERT_NE(sockId, 0u);
    transport.clear();
  }
  void TearDown() override { layer->Clean(); }

  KeepingTransport transport;
  QuietNode node;
  std::unique_ptr<CPGSocket> layer;
  std::unique_ptr<CPGPeerSockets> sockets;
  unsigned sockId = 0;
};

struct ProxyCase {
  const char *name;
  const char *proxy4, *proxy6;
  unsigned result;
  const char *line;  // the transport's call, "" when none
  PGAddr want4, want6;
};

TEST_F(CPGPeerSocketsTest, ProxyTextsBecomeRecordsWithoutALookup) {
  const std::string peer = std::to_string(1u << 16 | 1);
  PGAddr hex{};
  char hexText[64];
  ASSERT_TRUE(pgAddrToHex(&(hex = ip4(9, 7781)), hexText, sizeof hexText));
  const ProxyCase cases[] = {
      {"both empty", "", "", 1, "SetPeerProxy %s 0 0", {}, {}},
      {"null texts", nullptr, nullptr, 1, "SetPeerProxy %s 0 0", {}, {}},
      {"IPv4 literal", "127.0.0.8:7781", "", 1, "SetPeerProxy %s 1 0", ip4(8, 7781), {}},
      {"engine hex text", hexText, "", 1, "SetPeerProxy %s 1 0", ip4(9, 7781), {}},
      {"IPv6 literal", "", "[::1]:7782", 1, "SetPeerProxy %s 0 1", {}, loop6(7782)},
      {"a host name is refused", "relay.invalid:7781", "", 0, "", {}, {}},
      {"IPv6 where IPv4 belongs", "[::1]:7781", "", 0, "", {}, {}},
      {"IPv4 where IPv6 belongs", "", "127.0.0.8:7781", 0, "", {}, {}},
  };
  for (const ProxyCase &c : cases) {
    SCOPED_TRACE(c.name);
    transport.clear();
    transport.proxy4 = transport.proxy6 = PGAddr{};
    EXPECT_EQ(sockets->SetPeerProxy(sockId, c.proxy4, c.proxy6), c.result);
    const std::vector<std::string> calls = transport.calls("SetPeerProxy");
    if (!c.line[0]) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    char line[64];
    std::snprintf(line, sizeof line, c.line, peer.c_str());
    EXPECT_EQ(calls, std::vector<std::string>{line});
    EXPECT_EQ(pgAddrCompare(&transport.proxy4, &c.want4), 0);
    EXPECT_EQ(pgAddrCompare(&transport.proxy6, &c.want6), 0);
  }
}

TEST_F(CPGPeerSocketsTest, ShapesThatDifferAreConvertedAndStaleSocketsReachNothing) {
  // The bind flag travels in the record's flag word, per family.
  PGAddr self = ip4(4, 5000);
  self.usFlag = 7;
  EXPECT_EQ(sockets->SetLocalAddr(self, 3, 0), 1u);
  EXPECT_EQ(transport.local.usFlag, 1);
  EXPECT_EQ(sockets->SetLocalAddr(self, 0, 1), 1u);
  EXPECT_EQ(transport.local.usFlag, 0);
  EXPECT_EQ(transport.calls("SetLocalAddr"), (std::vector<std::string>{"SetLocalAddr 0", "SetLocalAddr 1"}));
  EXPECT_EQ(sockets->SetLocalAddr(self, 1, 2), 0u);

  // The LAN flag is the answer; a failing call answers "not on the LAN".
  EXPECT_EQ(sockets->PeerIsLan(sockId), 1u);
  transport.result = 0;
  EXPECT_EQ(sockets->PeerIsLan(sockId), 0u);
  EXPECT_EQ(sockets->PeerOptSet(sockId, 1, "2"), 0u);
  transport.result = 1;
  EXPECT_EQ(sockets->PeerOptSet(sockId, 1, "2"), 1u);

  // A deleted session is gone for every call.
  sockets->Delete(sockId);
  layer->RunDispatch();
  transport.clear();
  EXPECT_EQ(sockets->PeerIsLan(sockId), 0u);
  EXPECT_EQ(sockets->SetPeerProxy(sockId, "127.0.0.8:1", ""), 0u);
  EXPECT_EQ(sockets->PeerOptSet(sockId, 0, "1"), 0u);
  EXPECT_EQ(sockets->EventModifyParam(sockId, 1), 0u);
  EXPECT_TRUE(transport.calls("PeerIsLan").empty());
  EXPECT_TRUE(transport.calls("SetPeerProxy").empty());
}

// The class asks whether a message equal to one it sends is still queued
// (a report, an error, a prompt) and sends it only when not: the adapter
// answers 1 for a queued duplicate, 0 otherwise. It passed the layer's own
// answer on (0 for a duplicate, below 0 for none), so no duplicate was ever
// found and each went out again.
TEST_F(CPGPeerSocketsTest, AQueuedDuplicateIsFound) {
  uint8_t queued[16] = {0, 0, 0, 9, 1, 1, 1, 1, 1, 1, 1, 1, 5, 6, 7, 8};
  PGSocketMsg m{0, 0, 1, 0, 0, 0, sizeof queued, queued, 0};
  ASSERT_GT(sockets->Send(sockId, &m, 0), 0);
  struct Case {
    const char *name;
    unsigned at;      // the byte changed (sizeof queued: none)
    unsigned prio;    // the priority asked about
    bool sameSocket;  // asked on the session it was queued on
    int result;
  };
  const Case cases[] = {
      {"the same message", sizeof queued, 0, true, 1}, {"a byte in the range left out", 5, 0, true, 1},
      {"a byte before the range", 3, 0, true, 0},      {"a byte after the range", 13, 0, true, 0},
      {"another priority", sizeof queued, 1, true, 0}, {"another session", sizeof queued, 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t body[sizeof queued];
    std::memcpy(body, queued, sizeof body);
    if (c.at < sizeof body) body[c.at] ^= 0xFF;
    PGSocketMsg ask{0, 0, 1, 0, c.prio, 0, sizeof body, body, 0};
    EXPECT_EQ(sockets->SendCheckDup(c.sameSocket ? sockId : sockId + 1, &ask, 0, 4, 12), c.result);
  }
}

// The LAN calls reach the LAN driver's private interface in IPv4 mode and
// pass its answers on; without the driver every call answers "none".
TEST_F(CPGPeerSocketsTest, LanCallsReachTheLanDriver) {
  EXPECT_EQ(sockets->LanPresent(), 0u);
  EXPECT_EQ(sockets->LanEnable(1, "me", "lbl"), 0u);
  EXPECT_EQ(sockets->LanScanLaunch(0), 0u);
  EXPECT_EQ(sockets->LanScanHasResult("bob"), 0u);
  EXPECT_EQ(sockets->LanPeerList(nullptr, 0), 0u);

  RecordingLan lan;
  transport.lan = &lan;
  EXPECT_EQ(sockets->LanPresent(), 1u);
  EXPECT_EQ(sockets->LanEnable(1, "me", "lbl"), 1u);
  EXPECT_EQ(sockets->LanEnable(7, "me", ""), 1u);
  EXPECT_EQ(sockets->LanEnable(0, "", ""), 1u);
  EXPECT_EQ(sockets->LanScanLaunch(30), 1u);
  EXPECT_EQ(sockets->LanScanHasResult("bob"), 1u);
  EXPECT_EQ(sockets->LanScanHasResult(nullptr), 0u);
  EXPECT_EQ(sockets->LanPeerList(nullptr, 9), 3u);
  unsigned char records[2 * 148];
  EXPECT_EQ(sockets->LanPeerList(records, 2), 2u);
  EXPECT_EQ(lan.calls,
            (std::vector<std::string>{"PrivEnable 1 0 me lbl", "PrivEnable 1 0 me ", "PrivEnable 0 0  ",
                                      "PrivScanLaunch 30", "PrivScanHasResult bob", "PrivPeerList null 0",
                                      "PrivPeerList records 2"}));

  // Refusals stay refusals.
  lan.result = 0;
  EXPECT_EQ(sockets->LanEnable(1, "me", "lbl"), 0u);
  EXPECT_EQ(sockets->LanScanLaunch(0), 0u);
  EXPECT_EQ(sockets->LanScanHasResult("bob"), 0u);
}

// The UDP4 options and forwarding figures reach the UDP4 driver's private
// interface; without it (no relay forwarding) nothing is taken. Option 5,
// which reads three values, is never handed one.
TEST_F(CPGPeerSocketsTest, Udp4CallsReachTheUdp4Driver) {
  unsigned v[4] = {9, 9, 9, 9};
  EXPECT_EQ(sockets->Udp4Option(0, 1000), 0u);
  EXPECT_EQ(sockets->FwdInfoGet(0, v, 2), 0u);

  RecordingUdp4 udp4;
  transport.udp4 = &udp4;
  EXPECT_EQ(sockets->Udp4Option(0, 1000), 1u);
  EXPECT_EQ(sockets->Udp4Option(4, 7), 1u);
  EXPECT_EQ(sockets->Udp4Option(5, 1), 0u);
  EXPECT_EQ(udp4.calls, (std::vector<std::string>{"PrivSetOption 0 1000", "PrivSetOption 4 7"}));

  struct Case {
    unsigned kind, max, count;
    std::vector<unsigned> values;
  } cases[] = {
      {0, 2, 2, {3, 2, 9, 9}}, {1, 2, 2, {4096, 70000, 9, 9}}, {2, 4, 4, {10, 100, 20, 200}},
      {2, 2, 0, {9, 9, 9, 9}}, {3, 4, 0, {9, 9, 9, 9}},
  };
  for (const Case &c : cases) {
    std::fill(v, v + 4, 9u);
    EXPECT_EQ(sockets->FwdInfoGet(c.kind, v, c.max), c.count) << c.kind << "/" << c.max;
    EXPECT_EQ(std::vector<unsigned>(v, v + 4), c.values) << c.kind << "/" << c.max;
  }
}

}  // namespace
