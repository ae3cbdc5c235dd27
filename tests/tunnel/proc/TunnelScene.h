#pragma once
// One end-to-end scene of the tunnel: the rendezvous server, a "device"
// service beside nginx (both on 127.0.0.1 of the device's namespace) and a
// "client" service, three processes in the namespaces of one topology:
//
//   Lan        three hosts on one bridge (10.77.0.11 server, .12 device,
//              .13 client)
//   ConeCone   server on the public segment, device and client behind cone
//              routers: the session goes direct
//   SymSym     the same behind symmetric routers: the session is relayed
//              by a relay node (a fourth service, beside the server)
//   UdpBlocked server (with its TCP relay) and device on the public segment;
//              the client behind a router that drops UDP, reaching both
//              through the TCP relay
//   Lossy      server and device on one side of an impaired IP wire (20 ms,
//              5 % loss each way), the client on the other
//   Loopback   all three in the caller's own (isolated) namespace on
//              127.0.0.1; nginx on a free port
//
// Threading: build, use and destroy on the test's main thread.

#include <memory>
#include <string>

#include "ImpairWire.h"
#include "NetnsTopology.h"
#include "TunnelProcKit.h"

namespace tunnelproc {

enum class SceneKind { Loopback, Lan, ConeCone, SymSym, UdpBlocked, Lossy };

const char *sceneName(SceneKind kind);

inline constexpr const char *kDeviceId = "DEVICE1";
inline constexpr const char *kClientId = "CLIENT1";
inline constexpr const char *kRelayId = "RELAY1";
// The device peer as the client's application names it.
inline constexpr const char *kDevicePeer = "DEVICE1";
// A stand-in for the account's access token; the glue sends it reversed.
inline constexpr const char *kPeerAuth = "nekot-ssecca-tset";

// Other builds of the service runner for either side (an older engine
// against this one); empty: this build's.
struct ScenePrograms {
  std::string device, client;
};

class Scene {
 public:
  explicit Scene(SceneKind kind, const ScenePrograms &programs = {});
  ~Scene();

  SceneKind kind() const { return m_kind; }
  const pgharness::NetnsHost *serverNs() const { return m_serverNs; }
  const pgharness::NetnsHost *deviceNs() const { return m_deviceNs; }
  const pgharness::NetnsHost *clientNs() const { return m_clientNs; }
  // The client's address in its namespace.
  const std::string &clientIp() const { return m_clientIp; }
  RendezvousProc &server() { return *m_server; }
  NginxProc &nginx() { return *m_nginx; }
  Runner &device() { return *m_device; }
  Runner &client() { return *m_client; }
  // nginx as the device service sees it ("127.0.0.1:<port>").
  std::string deviceTarget() const;
  // A port beside nginx on the device's 127.0.0.1 for a server of the test's
  // own, which the device's server filter admits too, and that server as
  // the device service sees it.
  uint16_t sourcePort() const { return m_sourcePort; }
  std::string sourceTarget() const;

  // Starts a service and waits until it is logged in; "" or the failure.
  std::string startDevice();
  std::string startClient();
  // The glue's road: peer authorisation, then the connection entry with
  // encryption from a free local port to nginx on the device's side (or
  // the target given). The client address on success, else empty with the
  // answer in why.
  std::string connect(std::string &why, const std::string &target = {});

  // A file of size bytes in nginx's root, with its sha256.
  std::string putFile(const std::string &name, uint64_t size, uint32_t seed);
  std::string filePath(const std::string &name) const;

  // Logs of the three processes, for failure messages.
  std::string logs() const;

 private:
  std::string startService(Runner &runner, const char *devId);
  void startRelay();

  SceneKind m_kind;
  std::unique_ptr<pgharness::Topology> m_topology;
  std::unique_ptr<pgharness::ImpairWire> m_wire;
  const pgharness::NetnsHost *m_serverNs = nullptr, *m_deviceNs = nullptr, *m_clientNs = nullptr;
  std::string m_serverIp, m_deviceIp, m_clientIp;
  uint16_t m_sourcePort = 0;
  std::unique_ptr<RendezvousProc> m_server;
  std::unique_ptr<NginxProc> m_nginx;
  std::unique_ptr<Home> m_deviceHome, m_clientHome, m_relayHome;
  std::unique_ptr<Runner> m_device, m_client, m_relay;
};

}  // namespace tunnelproc
