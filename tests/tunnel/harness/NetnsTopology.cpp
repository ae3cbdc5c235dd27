/*
 * Builds the test networks from NetnsHost namespaces, veth pairs, bridges and nftables rules. The
 * make functions add hosts to a Topology, link them, and then set addresses, routes, forwarding
 * and rules, in that order because an address needs its interface and a route its address. The
 * Topology owns the hosts, background processes and temporary files, so when a step throws
 * NetnsError, its destructor removes what was built so far.
 */
#include "NetnsTopology.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pgharness {

namespace {

// mkstemp replaces the X's in path with a unique name and creates the file; removing it is left to
// the caller.
std::string tempFile(const std::string &text) {
  char path[] = "/tmp/pgharnessXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw NetnsError("mkstemp failed");
  // A short write counts as a failure too, so no truncated ruleset or configuration is used.
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!ok) throw NetnsError("cannot write " + std::string(path));
  return path;
}

// The postrouting hook runs after routing, when the outgoing interface is known. For "pub0", Cone
// gives `oifname "pub0" masquerade` and Symmetric adds `fully-random`.
std::string natRules(NatKind kind, const std::string &outIf) {
  return "table ip nat {\n"
         "  chain post {\n"
         "    type nat hook postrouting priority srcnat; policy accept;\n"
         "    oifname \"" +
         outIf + "\" masquerade" + (kind == NatKind::Symmetric ? " fully-random" : "") +
         "\n"
         "  }\n"
         "}\n";
}

// A home router's firewall: unsolicited UDP addressed to the router itself
// is dropped before conntrack keeps it. A plain Linux box would keep an
// entry for a peer's first punch that arrives before its own host sent;
// its masquerade then finds that tuple taken and maps the host to another
// port (a clash), so the two punches never meet.
std::string routerFirewall(const std::string &outIf) {
  // Answers to masqueraded flows are translated back before routing and take the forward path, so
  // this input rule does not meet them. LAN traffic comes in on another interface.
  return "table inet fw {\n"
         "  chain input {\n"
         "    type filter hook input priority filter; policy accept;\n"
         "    iifname \"" +
         outIf +
         "\" meta l4proto udp ct state new drop\n"
         "  }\n"
         "}\n";
}

// The setting belongs to the namespace of h, and both values are written out so that no inherited
// default matters.
void forwarding(NetnsHost &h, bool on) {
  h.must({"sysctl", "-qw", std::string("net.ipv4.ip_forward=") + (on ? "1" : "0")});
}

}  // namespace

// Processes go first, since a running one would keep its namespace alive after the holder died;
// files go last, when no kept process can still need them.
Topology::~Topology() {
  for (Spawned &p : m_procs) p.stop();
  m_procs.clear();
  while (!m_hosts.empty()) m_hosts.pop_back();
  for (const std::string &f : m_files) unlink(f.c_str());
}

// The reference stays valid while further hosts are added, because the vector holds pointers and
// not the hosts themselves.
NetnsHost &Topology::add(const std::string &name) {
  m_hosts.push_back(std::make_unique<NetnsHost>(m_tag + "-" + name));
  return *m_hosts.back();
}

// Takes the short name: in topology "nat", "natA" finds the host named "nat-natA".
NetnsHost &Topology::host(const std::string &name) const {
  for (const auto &h : m_hosts) {
    if (h->name() == m_tag + "-" + name) return *h;
  }
  throw NetnsError("no host " + name + " in " + m_tag);
}

// These names carry the tag, as in "nat-pub", unlike the ones host() takes.
std::vector<std::string> Topology::names() const {
  std::vector<std::string> out;
  for (const auto &h : m_hosts) out.push_back(h->name());
  return out;
}

std::vector<pid_t> Topology::holders() const {
  std::vector<pid_t> out;
  for (const auto &h : m_hosts) out.push_back(h->holder());
  return out;
}

void Topology::link(NetnsHost &a, const std::string &ifA, NetnsHost &b, const std::string &ifB) {
  // The peer is created directly in b's namespace, found through its holder's pid, so ifB never
  // exists in a and may equal a name used there.
  a.ip("link add " + ifA + " type veth peer name " + ifB + " netns " + std::to_string(b.holder()));
  a.ip("link set " + ifA + " up");
  b.ip("link set " + ifB + " up");
}

void Topology::nft(NetnsHost &host, const std::string &rules) {
  host.must({"nft", "-f", file(rules)});
}

std::string Topology::file(const std::string &text) {
  // Recorded at once, so the destructor unlinks the file whatever the caller does next.
  m_files.push_back(tempFile(text));
  return m_files.back();
}

void Topology::keep(Spawned process) {
  m_procs.push_back(std::move(process));
}

std::unique_ptr<Topology> makeLoopback() {
  auto t = std::make_unique<Topology>("loop");
  // Nothing to wire: the NetnsHost constructor has already brought lo up.
  t->add("solo");
  return t;
}

std::unique_ptr<Topology> makeLan(int hosts) {
  auto t = std::make_unique<Topology>("lan");
  NetnsHost &sw = t->add("sw");
  sw.ip("link add br0 type bridge");
  sw.ip("link set br0 up");
  // For i = 3 this makes host "h3" on switch port "p3" with address 10.77.0.13.
  for (int i = 1; i <= hosts; ++i) {
    NetnsHost &h = t->add("h" + std::to_string(i));
    const std::string port = "p" + std::to_string(i);
    t->link(sw, port, h, "eth0");
    sw.ip("link set " + port + " master br0");
    h.ip("addr add 10.77.0." + std::to_string(10 + i) + "/24 broadcast 10.77.0.255 dev eth0");
  }
  return t;
}

std::unique_ptr<Topology> makeTwoNats(NatKind natA, NatKind natB) {
  auto t = std::make_unique<Topology>("nat");
  NetnsHost &pub = t->add("pub");
  pub.ip("link add br0 type bridge");
  pub.ip("link set br0 up");
  // Two addresses on one segment let a test send to two destinations and compare the mapped ports.
  pub.ip("addr add 198.18.0.1/24 dev br0");
  pub.ip("addr add 198.18.0.2/24 dev br0");
  struct Side {
    const char *router, *host, *net;
    int pubHost;
    NatKind kind;
  } sides[] = {{"natA", "hostA", "10.1.0", 11, natA}, {"natB", "hostB", "10.2.0", 12, natB}};
  for (const Side &s : sides) {
    NetnsHost &r = t->add(s.router);
    NetnsHost &h = t->add(s.host);
    const std::string up = std::string("u") + s.router;
    t->link(pub, up, r, "pub0");
    pub.ip("link set " + up + " master br0");
    r.ip("addr add 198.18.0." + std::to_string(s.pubHost) + "/24 dev pub0");
    t->link(r, "lan0", h, "eth0");
    r.ip("addr add " + std::string(s.net) + ".1/24 dev lan0");
    h.ip("addr add " + std::string(s.net) + ".2/24 dev eth0");
    h.ip("route add default via " + std::string(s.net) + ".1");
    forwarding(r, true);
    // "pub" gets no route to the 10.x networks, so answers find their way back only through the
    // masquerade.
    t->nft(r, natRules(s.kind, "pub0"));
    // A second load adds to the first, as the two rulesets use tables of different names.
    t->nft(r, routerFirewall("pub0"));
  }
  return t;
}

std::unique_ptr<Topology> makeUdpBlocked() {
  auto t = std::make_unique<Topology>("blk");
  NetnsHost &pub = t->add("pub");
  NetnsHost &fw = t->add("fw");
  NetnsHost &cli = t->add("cli");
  t->link(pub, "eth0", fw, "pub0");
  pub.ip("addr add 198.18.1.1/24 dev eth0");
  // This router does not translate addresses, so "pub" needs a route back to the client's network.
  pub.ip("route add 10.3.0.0/24 via 198.18.1.2");
  fw.ip("addr add 198.18.1.2/24 dev pub0");
  t->link(fw, "lan0", cli, "eth0");
  fw.ip("addr add 10.3.0.1/24 dev lan0");
  cli.ip("addr add 10.3.0.2/24 dev eth0");
  cli.ip("route add default via 10.3.0.1");
  forwarding(fw, true);
  // Only forwarded datagrams meet this hook, not those to or from the router itself; the counter
  // lets a test read how many were dropped.
  t->nft(fw,
         "table inet filter {\n"
         "  chain forward_udp {\n"
         "    type filter hook forward priority filter; policy accept;\n"
         "    meta l4proto udp counter drop\n"
         "  }\n"
         "}\n");
  return t;
}

std::unique_ptr<Topology> makeProxy() {
  auto t = std::make_unique<Topology>("prx");
  NetnsHost &pub = t->add("pub");
  NetnsHost &prx = t->add("prx");
  NetnsHost &cli = t->add("cli");
  t->link(pub, "eth0", prx, "pub0");
  pub.ip("addr add 198.18.2.1/24 dev eth0");
  prx.ip("addr add 198.18.2.2/24 dev pub0");
  t->link(prx, "lan0", cli, "eth0");
  prx.ip("addr add 10.4.0.1/24 dev lan0");
  cli.ip("addr add 10.4.0.2/24 dev eth0");
  // With forwarding off the kernel passes nothing between lan0 and pub0, which leaves tinyproxy's
  // own connections as the way across.
  forwarding(prx, false);
  const std::string conf = "User root\nGroup root\nPort " + std::to_string(kProxyPort) +
                           "\nListen 10.4.0.1\nTimeout 60\nMaxClients 16\nAllow 10.4.0.0/24\n"
                           "BasicAuth " +
                           kProxyUser + " " + kProxyPassword + "\nLogLevel Info\n";
  // No ConnectPort line: CONNECT may reach any port (the relays' ports vary).
  Spawned proxy = prx.spawn({"tinyproxy", "-d", "-c", t->file(conf)});
  // Waiting for this line keeps a test's first connect from arriving before the proxy listens.
  if (!proxy.waitFor("Accepting connections", 10000)) {
    throw NetnsError("tinyproxy did not start: " + proxy.stop().out);
  }
  t->keep(std::move(proxy));
  return t;
}

}  // namespace pgharness
