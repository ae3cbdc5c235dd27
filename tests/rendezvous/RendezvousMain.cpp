// The test rendezvous server as a program, for manual runs and tests that
// start it as a process:
//   pg_rendezvous_server [--bind 127.0.0.1] [--port 0] [--udp6] [--timeout 120] [--netns]
//                        [--peer NAME [--expire S] [--login-timeout S] [--session TEXT] [--param OML]
//                         [--account FILE]...]
//                        [--relay] [--nat PROBE_IP[,PROBE_IP..]] [--fwd]
// Prints "listening <addr> [<addr6>]" once it serves and exits by itself
// after the time-out (or on SIGINT/SIGTERM). --netns allows a non-loopback
// bind address and is only for runs inside a test network namespace.
// --peer adds the session endpoint with a server peer of that name (L5:
// login, keep-alive, status) with its keep-alive interval, the silence
// after which a login lapses (three intervals by default), session value
// and login reply parameter; --relay adds the TCP and HTTP relay layer and
// prints "relay <tcp addr> <http addr>" before the listening line; --nat
// adds the NAT services (loop, probe servers on those hosts, NAT age, the
// full-cone test, the extended proxy relay) and --fwd the forwarding
// coordination (relay candidates and their pairs).
#include <arpa/inet.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "RendezvousFwdLayer.h"
#include "RendezvousNatLayer.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousRelayLayer.h"
#include "RendezvousServer.h"

namespace {

// "a.b.c.d,e.f.g.h" into IPv4 addresses (port 0); false on a bad item.
bool parseHosts(const std::string &list, std::vector<PGAddr> &out) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, end - start);
    in_addr ip{};
    if (inet_pton(AF_INET, item.c_str(), &ip) != 1 || out.size() >= 7) return false;
    PGAddr addr{};
    std::memcpy(addr.ucAddr + 12, &ip, 4);
    out.push_back(addr);
    start = end + 1;
  }
  return !out.empty();
}

// Adds the login the account file names; false when it names none.
bool addAccount(const char *path, pgrendezvous::PeerLayerConfig &config) {
  constexpr std::size_t kMaxFile = 4096;
  std::ifstream in(path, std::ios::binary);
  const bool opened = in.is_open();
  std::string text(kMaxFile + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  std::string user, pass;
  if (!opened || text.size() > kMaxFile || !pgrendezvous::pgRendezvousAccountRead(text, user, pass)) {
    std::fprintf(stderr, "%s: no account (AccountPass with User and Pass)\n", path);
    return false;
  }
  config.accounts[user] = pass;
  return true;
}

void onSignal(int) {
  // Stop joins threads: leave that to the main thread by closing stdin's wait.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  pgrendezvous::RendezvousConfig config;
  std::string host = "127.0.0.1";
  unsigned port = 0;
  bool peer = false, relay = false, nat = false, fwd = false;
  pgrendezvous::NatLayerConfig natConfig;
  natConfig.fullConeTest = true;
  pgrendezvous::PeerLayerConfig peerConfig;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--bind" && more) {
      host = argv[++i];
    } else if (arg == "--port" && more) {
      port = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--timeout" && more) {
      config.timeoutSec = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--udp6") {
      config.udp6 = true;
    } else if (arg == "--netns") {
      config.inNamespace = true;
    } else if (arg == "--peer" && more) {
      peer = true;
      peerConfig.name = argv[++i];
    } else if (arg == "--expire" && more) {
      peerConfig.expire = uint16_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--login-timeout" && more) {
      peerConfig.loginTimeout = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--session" && more) {
      peerConfig.session = argv[++i];
    } else if (arg == "--param" && more) {
      peerConfig.param = argv[++i];
    } else if (arg == "--account" && more) {
      if (!addAccount(argv[++i], peerConfig)) return 2;
    } else if (arg == "--relay") {
      relay = true;
    } else if (arg == "--nat" && more) {
      nat = true;
      if (!parseHosts(argv[++i], natConfig.probeHosts)) {
        std::fprintf(stderr, "bad probe hosts\n");
        return 2;
      }
    } else if (arg == "--fwd") {
      fwd = true;
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--bind ip4] [--port n] [--udp6] [--timeout s] [--netns] [--peer name "
          "[--expire s] [--login-timeout s] [--session text] [--param oml] [--account file]...] [--relay] "
          "[--nat ip[,ip..]] [--fwd]\n",
          argv[0]);
      return 2;
    }
  }
  in_addr ip{};
  if (inet_pton(AF_INET, host.c_str(), &ip) != 1 || port > 65535 || config.timeoutSec == 0) {
    std::fprintf(stderr, "bad address, port or time-out\n");
    return 2;
  }
  std::memcpy(config.bind4.ucAddr + 12, &ip, 4);
  config.bind4.usPort = uint16_t(port);
  pgrendezvous::RendezvousServer server(config);
  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> peerLayer;
  pgrendezvous::RelayLayer relayLayer;
  if (peer) {
    peerLayer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(peerConfig);
    server.AddLayer(peerLayer.get(), {});
  }
  if (relay) server.AddLayer(&relayLayer, {});
  std::unique_ptr<pgrendezvous::RendezvousNatLayer> natLayer;
  pgrendezvous::RendezvousFwdLayer fwdLayer;
  if (nat) {
    natLayer = std::make_unique<pgrendezvous::RendezvousNatLayer>(natConfig);
    server.AddLayer(natLayer.get(), {129, 135, 141, 143, 145});
  }
  if (fwd) server.AddLayer(&fwdLayer, {160, 162, 163});
  if (!server.Start()) {
    std::fprintf(stderr, "cannot serve on %s:%u (loopback only outside --netns)\n", host.c_str(), port);
    return 1;
  }
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  char a4[64] = "", a6[64] = "";
  const PGAddr addr4 = server.Addr4(), addr6 = server.Addr6();
  pgAddrToStr(&addr4, a4, sizeof(a4));
  if (config.udp6) pgAddrToStr(&addr6, a6, sizeof(a6));
  if (relay) {
    char tcp[64] = "", http[64] = "";
    const PGAddr tcpAddr = relayLayer.TcpAddr(), httpAddr = relayLayer.HttpAddr();
    pgAddrToStr(&tcpAddr, tcp, sizeof(tcp));
    pgAddrToStr(&httpAddr, http, sizeof(http));
    std::printf("relay %s %s\n", tcp, http);
  }
  std::printf("listening %s %s\n", a4, a6);
  std::fflush(stdout);
  server.Wait();
  server.Stop();
  return 0;
}
