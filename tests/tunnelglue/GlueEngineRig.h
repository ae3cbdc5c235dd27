#pragma once
// The far side of the tunnel glue's runs over the real engine. The test
// process has a network namespace of its own (GlueTestMain.cpp), the
// "client" host: the test's engine (the one the glue starts through the
// linked entry points) and the test rendezvous server (pg_rendezvous_server)
// run there on 10.78.0.1. A second namespace, the "device" host on
// 10.78.0.2 (a veth pair between the two, nothing else), holds the device's
// tunnel service in a runner process (pg_tunnel_runner), logged in to the
// server and serving direct tunnels to 127.0.0.1:80, and the demo device on
// its 127.0.0.1:80. The client reaches the device's web port only through
// the tunnel.
//
// The device's peer id is "DEVICE1" as the application names it (the
// account server's "sid"); both services share the prefix and domain of
// the configuration, so the short name reaches it.
//
// Waits are readiness guards that only stop a broken run (tunnelproc's
// kGuardMs); nothing asserts on time.
//
// Threading: build, use and destroy on the test's main thread.

#include "DemoDevice.h"
#include "Netns.h"
#include "TunnelProcKit.h"

#include <QTemporaryDir>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace glueengine {

inline constexpr const char *kDevicePeer = "DEVICE1";
inline constexpr int kGuardMs = tunnelproc::kGuardMs;
inline constexpr const char *kClientIp = "10.78.0.1";
inline constexpr const char *kDeviceIp = "10.78.0.2";

// Set once by main: whether the process has a network namespace of its own.
void setIsolation(bool isolated, std::string why);
bool isolated();
const std::string &isolationError();

// Polls until done() or the guard ends (the Qt event loop runs meanwhile).
bool waitFor(const std::function<bool()> &done, int guardMs = kGuardMs);

// The engine's status for option 0 through the linked entry point
// (0: logged in); -6 when it does not run.
int engineStatus();

// One HTTP/1.0 GET of path at "127.0.0.1:<port>": the reply's first line,
// or "no connection".
std::string firstLineVia(const QString &address, const std::string &path);
// Whether a TCP connection to "127.0.0.1:<port>" is accepted.
bool portOpen(const QString &address);
// Whether the demo device saw a request for path.
bool sawRequest(const demo::DemoDevice &device, const QString &path);

class GlueEngineRig {
 public:
  GlueEngineRig();
  ~GlueEngineRig();
  GlueEngineRig(const GlueEngineRig &) = delete;
  GlueEngineRig &operator=(const GlueEngineRig &) = delete;

  // Empty when the server, the device service and the demo device run.
  const std::string &error() const { return m_error; }
  // A client-mode configuration for the test's engine, bound to the client
  // host's address (its home folder is clientHome()).
  std::string clientCfg() const { return m_clientHome->cfg(); }
  std::string clientHome() const { return m_clientHome->path(); }
  demo::DemoDevice &demo() { return *m_demo; }
  tunnelproc::Runner &device() { return *m_device; }
  // The runner's and the server's logs, for failure messages.
  std::string logs() const;

 private:
  QTemporaryDir m_root;
  std::unique_ptr<pgharness::NetnsHost> m_deviceNs;
  std::unique_ptr<tunnelproc::RendezvousProc> m_server;
  std::unique_ptr<demo::DemoDevice> m_demo;
  std::unique_ptr<tunnelproc::Home> m_deviceHome, m_clientHome;
  std::unique_ptr<tunnelproc::Runner> m_device;
  std::string m_error;
};

// A test that cannot have a network namespace of its own cannot reach its
// subject: it fails, saying why (without root none can be made).
#define GLUE_ISOLATED_OR_FAIL()                                                                      \
  if (!glueengine::isolated()) {                                                                     \
    FAIL() << "no network namespace of its own" << (::geteuid() != 0 ? " (needs root)" : "") << ": " \
           << glueengine::isolationError();                                                          \
  }

#define GLUE_ENGINE_RIG_OR_FAIL(rig) \
  GLUE_ISOLATED_OR_FAIL();           \
  glueengine::GlueEngineRig rig;     \
  ASSERT_EQ(rig.error(), "") << rig.logs()

}  // namespace glueengine
