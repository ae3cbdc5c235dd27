/*
 * Stands in for the services a tunnel table calls, so a test sets the inputs as plain fields, runs
 * the table, then reads back what was recorded. Peer creation and deletion share one
 * name-to-handle map, while listener calls share a map keyed by port alone. Time moves when a test
 * changes the clock field, since sleeping just counts calls. The text helpers at the end build the
 * element strings for the tunnel kinds.
 */
#pragma once
// A recording host for the tunnel table: a hand-set clock, peer objects by
// name, an in-memory listener set and the events raised.

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tunnel/service/CPGTunnelTable.h"

namespace svctest {

inline PGAddr addr4(const char *ip, unsigned port) {
  PGAddr a{};
  in_addr v4{};
  inet_pton(AF_INET, ip, &v4);
  std::memcpy(a.ucAddr + 12, &v4, 4);
  a.usPort = static_cast<unsigned short>(port);
  return a;
}

// Listeners by port; ports in `busy` belong to someone else.
class FakeListen : public IPGTunnelListen {
 public:
  std::map<unsigned, std::pair<unsigned, unsigned>> open;  // port -> mode, tunnel handle
  // A port listed here still passes PortCheck; the refusal comes from ListenAdd.
  std::set<unsigned> busy;
  unsigned adds = 0, deletes = 0;
  int ListenAdd(const PGAddr &a, unsigned mode, unsigned tunnel) override {
    // Counted before the busy test, so refused attempts are included.
    ++adds;
    if (busy.count(a.usPort)) return 0;
    open[a.usPort] = {mode, tunnel};
    return 1;
  }
  void ListenDelete(const PGAddr &a) override {
    ++deletes;
    open.erase(a.usPort);
  }
  int ListenExist(const PGAddr &a) override { return open.count(a.usPort) ? 1 : 0; }
  // Like the extension, it knows only its own listeners.
  int PortCheck(const PGAddr &a) override { return open.count(a.usPort) ? 0 : 1; }
};

class FakeTableHost : public IPGTunnelTableHost {
 public:
  unsigned now = 100;
  std::string own = "pre_SELF@dom";
  bool peerOk = true;
  bool peerStatic = false;
  int peerCheck = 0;  // 0: connected
  std::map<std::string, unsigned> peers;
  std::vector<unsigned> peerDeletes;
  std::vector<std::pair<unsigned, std::string>> events;  // event, match text
  unsigned sleeps = 0;
  FakeListen listen;
  bool hasListen = true;

  unsigned TableNow() override { return now; }
  const std::string &TableOwnPeer() override { return own; }
  bool TablePeerCreate(const std::string &peer, unsigned &handle, bool &isStatic) override {
    // A refusal leaves both outputs untouched and adds no peer.
    if (!peerOk) return false;
    auto it = peers.find(peer);
    if (it == peers.end())
      it = peers.emplace(peer, static_cast<unsigned>(peers.size() + 1) << 16 | 0x55).first;
    // A known name gets its earlier handle back. With an empty map the first name gets 0x10055 and
    // the next 0x20055.
    handle = it->second;
    isStatic = peerStatic;
    return true;
  }
  void TablePeerDelete(unsigned handle) override {
    // Recorded even when no peer has this handle.
    peerDeletes.push_back(handle);
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (it->second == handle) {
        peers.erase(it);
        // The erase invalidates the iterator, so the loop must end here.
        break;
      }
    }
  }
  int TablePeerCheck(unsigned) override { return peerCheck; }
  void TableEvent(unsigned event, const std::string &, const std::string &match) override {
    events.emplace_back(event, match);
  }
  IPGTunnelListen *TableListen() override { return hasListen ? &listen : nullptr; }
  void TableSleep(unsigned) override { ++sleeps; }
  int TableResolve(const std::string &text, unsigned, PGAddr &out) override {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return 0;
    std::string host = text.substr(0, colon);
    if (host == "localhost") host = "127.0.0.1";
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1) return 0;  // literals only
    out = addr4(host.c_str(), static_cast<unsigned>(std::stoul(text.substr(colon + 1))));
    return 1;
  }
  std::vector<unsigned> EventNumbers() const {
    std::vector<unsigned> out;
    for (auto &[e, m] : events) out.push_back(e);
    return out;
  }
};

// The element text callers build for a Tcp (0) or Proxy (1) tunnel.
inline std::string tunnelElement(const std::string &name, unsigned type, const std::string &peer,
                                 const std::string &addrIn, const std::string &addrSvr,
                                 unsigned encrypt = 1) {
  // Any nonzero type selects the Proxy section, while the Type field carries the number as given.
  const std::string section = type == 0 ? "Tcp" : "Proxy";
  return "(" + name + "){(Type){" + std::to_string(type) + "}(Option){(Encrypt){" + std::to_string(encrypt) +
         "}(Compress){0}}(" + section + "){(PeerOut){" + peer + "}(AddrIn){" + addrIn + "}(AddrSvr){" +
         addrSvr + "}}}";
}

inline std::string forwardElement(const std::string &name, const std::string &peer, const std::string &svr,
                                  const std::string &sub) {
  return "(" + name + "){(Type){2}(Option){(Encrypt){0}(Compress){0}}(Forward){(PeerOut){" + peer +
         "}(AddrSvr){" + svr + "}(SubDNS){" + sub + "}}}";
}

}  // namespace svctest
