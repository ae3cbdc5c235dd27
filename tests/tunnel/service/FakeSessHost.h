#pragma once
// A recording host for the TCP sessions: a hand-set clock, tunnels by
// handle, a recording port, the events raised and the peer-out calls.

#include <map>
#include <string>
#include <vector>

#include "FakeTunnelNode.h"
#include "tunnel/service/CPGTunnelSess.h"
#include "tunnel/service/PGTunnelCfg.h"

namespace svctest {

class FakePort : public IPGTunnelPort {
 public:
  bool connectOk = true;
  unsigned next = 1;
  std::vector<std::string> connects;                     // remote address texts
  std::vector<std::pair<std::string, unsigned>> closes;  // name, mode
  int Connect(const PGAddr &remote, const PGAddr &, std::string *name) override {
    char buf[64] = {};
    pgAddrToStr(&remote, buf, sizeof buf);
    connects.push_back(buf);
    if (!connectOk) return 0;
    // An outgoing socket's name: remote, then local address.
    char hex[80] = {};
    pgAddrToHex(&remote, hex, sizeof hex);
    *name = std::string(hex) + "/0:0:0:7f000001:" + std::to_string(40000 + next++) + ":0";
    return 1;
  }
  void SockClose(const std::string &name, unsigned mode) override { closes.emplace_back(name, mode); }
  std::vector<std::pair<std::string, bool>> holds;  // name, hold
  void SockHoldEnd(const std::string &name, bool hold) override { holds.emplace_back(name, hold); }
  std::map<std::string, uint64_t> moved;  // SockMoved's figure by name
  uint64_t SockMoved(const std::string &name) override { return moved[name]; }

  // The last close and the last hold asked for; with none asked, a mark no
  // socket has, so that a test expecting one fails instead of reading past
  // an empty list.
  std::pair<std::string, unsigned> lastClose() const {
    return closes.empty() ? std::pair<std::string, unsigned>{"(none)", ~0u} : closes.back();
  }
  std::pair<std::string, bool> lastHold() const {
    return holds.empty() ? std::pair<std::string, bool>{"(none)", false} : holds.back();
  }
};

class FakeSessHost : public IPGTunnelSessHost {
 public:
  FakeSessHost() {
    cfg.mode = PGTunnelMode::Client;
    node.running = true;
  }
  unsigned now = 100;
  bool started = true;
  PGTunnelCfg cfg;
  FakeTunnelNode node;
  FakePort port;
  std::map<unsigned, PGTunnelSessTunnel> tunnels;
  std::map<unsigned, int> counts;
  std::map<std::string, unsigned> served;  // name -> handle
  unsigned checkResult = 0;
  std::string directDomain;
  std::vector<std::pair<unsigned, std::string>> events;
  std::vector<std::pair<unsigned, bool>> outReplies;
  std::vector<unsigned> recovers;

  unsigned SessNow() override { return now; }
  bool SessStarted() override { return started; }
  const PGTunnelCfg &SessCfg() override { return cfg; }
  IPGTunnelNode *SessNode() override { return &node; }
  IPGTunnelPort *SessPort() override { return &port; }
  bool SessTunnel(unsigned handle, PGTunnelSessTunnel &out) override {
    auto it = tunnels.find(handle);
    if (it == tunnels.end()) return false;
    out = it->second;
    return true;
  }
  unsigned SessTunnelOut(const std::string &key) override {
    for (auto &[h, t] : tunnels) {
      if (t.outgoing && t.name == key) return h;
    }
    return 0;
  }
  unsigned SessTunnelServed(const std::string &name) override {
    auto it = served.find(name);
    return it == served.end() ? 0 : it->second;
  }
  void SessTunnelCount(unsigned handle, int delta) override { counts[handle] += delta; }
  unsigned SessTunnelCheck(unsigned handle, unsigned &peer) override {
    peer = tunnels.count(handle) ? tunnels[handle].peer : 0;
    return checkResult;
  }
  std::string SessDirectDomain() override { return directDomain; }
  void SessPeerOutReply(unsigned peer, bool waiting) override { outReplies.emplace_back(peer, waiting); }
  void SessPeerRecover(unsigned peer) override { recovers.push_back(peer); }
  void SessEvent(unsigned event, const std::string &text) override { events.emplace_back(event, text); }
};

}  // namespace svctest
