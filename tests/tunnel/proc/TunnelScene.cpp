/*
 * Builds one of six network layouts, starts the rendezvous server, nginx and the service runners
 * in it, and steers the runners by text commands. The constructor settles namespaces and addresses
 * first, because the processes after it are bound to them, and the server comes before the
 * configuration homes, which carry its address. After construction the device and client runners
 * exist but are not logged in: a test calls startDevice and startClient, then connect for a local
 * address that leads to the device's side. Service failures come back as text, except the relay's,
 * which throws out of the constructor.
 */
#include "TunnelScene.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tunnelproc {

namespace {

// Keeps the end, where a failure shows. The dots come on top of max: a text of 6001 bytes gives
// 6003.
std::string tail(const std::string &text, std::size_t max = 6000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

}  // namespace

const char *sceneName(SceneKind kind) {
  switch (kind) {
    case SceneKind::Loopback:
      return "Loopback";
    case SceneKind::Lan:
      return "Lan";
    case SceneKind::ConeCone:
      return "ConeCone";
    case SceneKind::SymSym:
      return "SymSym";
    case SceneKind::UdpBlocked:
      return "UdpBlocked";
    case SceneKind::Lossy:
      return "Lossy";
  }
  // Reached only by a value outside the enumeration. With no default label above, a compiler can
  // warn when a new kind lacks its case.
  return "?";
}

// In the Loopback scene the three namespace pointers stay null, and later steps test them for
// that. If the constructor throws, ~Scene does not run; the members then go in reverse order of
// declaration, so the runners still end before the wire and the topology.
Scene::Scene(SceneKind kind, const ScenePrograms &programs) : m_kind(kind) {
  // Comes before any port is picked or process started, so the Loopback scene gets both inside the
  // isolated network.
  pgharness::isolateProcessNetwork();
  RendezvousOptions rv;
  rv.inNamespace = kind != SceneKind::Loopback;
  std::string node;  // more of both services' node sections
  switch (kind) {
    case SceneKind::Loopback:
      m_serverIp = m_deviceIp = m_clientIp = "127.0.0.1";
      break;
    case SceneKind::Lan:
      m_topology = pgharness::makeLan(3);
      m_serverNs = &m_topology->host("h1");
      m_deviceNs = &m_topology->host("h2");
      m_clientNs = &m_topology->host("h3");
      m_serverIp = "10.77.0.11", m_deviceIp = "10.77.0.12", m_clientIp = "10.77.0.13";
      break;
    case SceneKind::ConeCone:
    case SceneKind::SymSym: {
      const auto nat = kind == SceneKind::ConeCone ? pgharness::NatKind::Cone : pgharness::NatKind::Symmetric;
      m_topology = pgharness::makeTwoNats(nat, nat);
      m_serverNs = &m_topology->host("pub");
      m_deviceNs = &m_topology->host("hostA");
      m_clientNs = &m_topology->host("hostB");
      m_serverIp = "198.18.0.1", m_deviceIp = "10.1.0.2", m_clientIp = "10.2.0.2";
      // What a real server has for stations behind routers: the NAT
      // services (the second probe host on the public segment) and, between
      // symmetric routers, the forwarding coordination with a relay node
      // beside it.
      rv.natProbes = "198.18.0.1,198.18.0.2";
      // Also decides at the end of the constructor whether startRelay runs.
      rv.fwd = kind == SceneKind::SymSym;
      break;
    }
    case SceneKind::UdpBlocked:
      m_topology = pgharness::makeUdpBlocked();
      m_serverNs = m_deviceNs = &m_topology->host("pub");
      m_clientNs = &m_topology->host("cli");
      m_serverIp = m_deviceIp = "198.18.1.1", m_clientIp = "10.3.0.2";
      rv.relay = true;
      break;
    case SceneKind::Lossy: {
      m_wire = std::make_unique<pgharness::ImpairWire>();
      pgharness::ImpairConfig impair;
      impair.seed = 45;
      // Both directions lose packets, so a packet and its answer both arrive with a chance of 0.95
      // * 0.95, about 90 %.
      impair.loss = 0.05;
      impair.delayMs = 10;  // each way: 20 ms round trip
      m_wire->start(impair);
      // A session window of 128 blocks (the service's option; its preset is
      // one block, which carries one block per round trip).
      node = "(InitWnd){128}";
      m_serverNs = m_deviceNs = &m_wire->hostA();
      m_clientNs = &m_wire->hostB();
      m_serverIp = m_deviceIp = pgharness::ImpairWire::kIpA, m_clientIp = pgharness::ImpairWire::kIpB;
      break;
    }
  }
  rv.bind = m_serverIp;
  m_server = std::make_unique<RendezvousProc>(rv, m_serverNs);
  // In a namespace of its own the device's web server takes port 80, as on
  // the real device; on the shared loopback a free port.
  m_nginx = std::make_unique<NginxProc>(m_deviceNs, m_deviceNs ? 80 : 0);
  m_sourcePort = m_deviceNs ? 8081 : freePort(nullptr);

  HomeOptions device;
  device.server = m_server->addr();
  device.bind = m_deviceIp;
  device.accept = true;
  device.svrFilter = deviceTarget() + "," + std::to_string(m_sourcePort);
  device.node = node;
  m_deviceHome = std::make_unique<Home>(device);
  HomeOptions client;
  client.server = m_server->addr();
  client.bind = m_clientIp;
  if (rv.relay) client.relayTcp = m_server->relayTcp();
  client.node = node;
  m_clientHome = std::make_unique<Home>(client);
  m_device = std::make_unique<Runner>("device", m_deviceNs, m_deviceHome->path(), true, programs.device);
  m_client = std::make_unique<Runner>("client", m_clientNs, m_clientHome->path(), true, programs.client);
  // Last, because the relay needs the server's address. Unlike the device and the client it is
  // logged in when the constructor returns.
  if (rv.fwd) startRelay();
}

void Scene::startRelay() {
  // A service that offers relaying well above the sample's pace and never
  // pauses for its own traffic.
  HomeOptions relay;
  relay.server = m_server->addr();
  relay.bind = m_serverIp;
  relay.extra = "(PeerForward){(Speed){67108864}(Gate){134217728}(MaxSess){8}}";
  m_relayHome = std::make_unique<Home>(relay);
  m_relay = std::make_unique<Runner>("relay", m_serverNs, m_relayHome->path());
  // startService reads m_relayHome for a runner that is neither device nor client, so that home is
  // set before this call.
  const std::string failed = startService(*m_relay, kRelayId);
  if (!failed.empty()) throw pgharness::NetnsError(failed + "\n" + m_relay->log());
}

// The services stop before nginx and the server they talk to, and the wire stops once no process
// uses it. m_relay is null outside SymSym, where reset does nothing.
Scene::~Scene() {
  m_client.reset();
  m_device.reset();
  m_relay.reset();
  m_nginx.reset();
  m_server.reset();
  if (m_wire) m_wire->stop();
}

std::string Scene::deviceTarget() const {
  return "127.0.0.1:" + std::to_string(m_nginx->port());
}

std::string Scene::sourceTarget() const {
  return "127.0.0.1:" + std::to_string(m_sourcePort);
}

// Finds the configuration by comparing the runner's address; whatever is not the device or client
// counts as the relay. The prefix "start:" or "login:" in the result tells which step failed.
std::string Scene::startService(Runner &runner, const char *devId) {
  const std::string home = &runner == m_device.get()   ? m_deviceHome->cfg()
                           : &runner == m_client.get() ? m_clientHome->cfg()
                                                       : m_relayHome->cfg();
  std::string rest;
  if (!runner.ok("start " + home + " " + devId, &rest)) return runner.name() + " start: " + rest;
  // The runner's own wait ends first, so its answer carries the last status.
  const std::string login = runner.call("waitstatus 0 " + std::to_string(kGuardMs), kGuardMs + 15000);
  if (login != "ok") return runner.name() + " login: " + login;
  return {};
}

std::string Scene::startDevice() {
  return startService(*m_device, kDeviceId);
}

std::string Scene::startClient() {
  return startService(*m_client, kClientId);
}

// Authorisation goes first; the entry is not tried without it. why is written on failure only, so
// a caller tests the returned address.
std::string Scene::connect(std::string &why, const std::string &target) {
  std::string answer;
  if (!m_client->ok(std::string("auth ") + kDevicePeer + " " + kPeerAuth, &answer)) {
    why = "auth: " + answer;
    return {};
  }
  // The port must be free where the client listens, hence the client's namespace rather than the
  // test's.
  const std::string local = "127.0.0.1:" + std::to_string(freePort(m_clientNs));
  const std::string to = target.empty() ? deviceTarget() : target;
  if (!m_client->ok(std::string("add ") + kDevicePeer + " 0 1 " + to + " " + local, &answer)) {
    why = "cnntadd: " + answer;
    return {};
  }
  // "-" means the runner named no address, so the one asked for holds; otherwise the service's own
  // answer wins.
  return answer == "-" ? local : answer;
}

std::string Scene::filePath(const std::string &name) const {
  return m_nginx->root() + "/" + name;
}

std::string Scene::putFile(const std::string &name, uint64_t size, uint32_t seed) {
  return writeRandomFile(filePath(name), size, seed);
}

std::string Scene::logs() const {
  std::ostringstream out;
  out << "--- device log\n" << tail(m_device->log()) << "\n--- client log\n" << tail(m_client->log());
  return out.str();
}

}  // namespace tunnelproc
