#pragma once
// The multi-host topologies of the engine tests, each a set of network
// namespaces wired with veth pairs and bridges, built and torn down by the
// test (root; failures throw NetnsError, never skip).
//
//   loopback   "solo": loopback only.
//   lan        "sw" holds bridge br0; "h1".."hN" sit on it as 10.77.0.(10+i)/24,
//              so broadcasts and subnet sweeps stay on that bridge.
//   twoNats    "pub" holds the public segment 198.18.0.0/24 on br0 (server
//              198.18.0.1, probe address 198.18.0.2); routers "natA"
//              (198.18.0.11, LAN 10.1.0.1/24) and "natB" (198.18.0.12, LAN
//              10.2.0.1/24) masquerade their LANs with nftables: `masquerade`
//              keeps the source port for every destination (a cone mapping),
//              `masquerade fully-random` draws a new port per destination
//              (symmetric); "hostA" 10.1.0.2 and "hostB" 10.2.0.2 behind them.
//              Like home routers, both drop unsolicited UDP addressed to
//              themselves, so a peer's early punch never moves a mapping.
//   udpBlocked "pub" 198.18.1.1/24; router "fw" (198.18.1.2, 10.3.0.1/24) drops
//              every forwarded UDP datagram; "cli" 10.3.0.2 behind it.
//   proxy      "pub" 198.18.2.1/24; "prx" (198.18.2.2, 10.4.0.1/24) forwards
//              nothing and runs tinyproxy on 10.4.0.1:8888 (Basic auth
//              "pg"/"secret", CONNECT to any port of the public segment);
//              "cli" 10.4.0.2 reaches the public segment only through it.
//
// The public segments are numbered from 198.18.0.0/15, a range that is not
// routed on the internet and that the engine counts as public. No interface
// of a topology is ever in the test's own namespace, so nothing can leave.
//
// Threading: build and destroy on the test's main thread.

#include <memory>
#include <string>
#include <vector>

#include "Netns.h"

namespace pgharness {

enum class NatKind { Cone, Symmetric };

class Topology {
 public:
  explicit Topology(std::string tag) : m_tag(std::move(tag)) {}
  ~Topology();
  Topology(const Topology &) = delete;
  Topology &operator=(const Topology &) = delete;

  NetnsHost &add(const std::string &name);
  NetnsHost &host(const std::string &name) const;
  std::vector<std::string> names() const;
  // The holders' process ids (gone once the topology is destroyed).
  std::vector<pid_t> holders() const;

  // A veth pair ifA (in a) <-> ifB (in b); both brought up.
  void link(NetnsHost &a, const std::string &ifA, NetnsHost &b, const std::string &ifB);
  // Loads an nftables ruleset into host.
  void nft(NetnsHost &host, const std::string &rules);
  // A temporary file holding text, removed with the topology.
  std::string file(const std::string &text);
  // Keeps a background process until the topology ends.
  void keep(Spawned process);

 private:
  std::string m_tag;
  std::vector<std::unique_ptr<NetnsHost>> m_hosts;
  std::vector<Spawned> m_procs;
  std::vector<std::string> m_files;
};

std::unique_ptr<Topology> makeLoopback();
std::unique_ptr<Topology> makeLan(int hosts);
std::unique_ptr<Topology> makeTwoNats(NatKind natA, NatKind natB);
std::unique_ptr<Topology> makeUdpBlocked();
std::unique_ptr<Topology> makeProxy();

inline constexpr const char *kProxyUser = "pg";
inline constexpr const char *kProxyPassword = "secret";
inline constexpr int kProxyPort = 8888;

}  // namespace pgharness
