/*
 * Builds the two-host network for the glue tests and offers probes to look at it. The rig's
 * constructor goes in dependency order: device namespace, veth link, rendezvous server, demo
 * device, the two configurations, and last the device's tunnel service, which must log in before
 * the rig counts as ready. A failure is kept in m_error, not thrown, so a test checks error()
 * before using the rest. The probes open plain loopback sockets, or poll while the Qt event loop
 * runs.
 */
#include "GlueEngineRig.h"

#include "tunnel/service/pgTunnel.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace glueengine {

namespace {

// False until main calls setIsolation, so a test program that forgets the call fails with the text
// below instead of changing the machine's own network.
bool g_isolated = false;
std::string g_why = "main did not isolate the process";

}  // namespace

void setIsolation(bool isolated, std::string why) {
  g_isolated = isolated;
  g_why = std::move(why);
}

bool isolated() {
  return g_isolated;
}

const std::string &isolationError() {
  return g_why;
}

// done() is tested before the deadline, so it runs at least once even with a guard of 0.
// Processing events lets answers posted to this thread arrive, and the sleep keeps the loop from
// spinning when no events are pending.
bool waitFor(const std::function<bool()> &done, int guardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

// Status and error share one result: 0 comes back only when the call worked and the status itself
// is 0.
int engineStatus() {
  int status = -1;
  const int err = pgTunnelStatusGet(0, &status);
  return err == 0 ? status : err;
}

namespace {

sockaddr_in loopback(const QString &address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quint16(address.section(QLatin1Char(':'), 1).toUInt()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

bool portOpen(const QString &address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(address);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

std::string firstLineVia(const QString &address, const std::string &path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(address);
  // Whole seconds only: a guard under 1000 ms would become 0, which means no time limit for recv.
  timeval limit{kGuardMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "no connection";
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[512];
  // Reads until the first line is complete, the peer closes or the time limit passes. Without a
  // line end the result is whatever arrived, possibly an empty string.
  for (ssize_t n; reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, size_t(n));
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

bool sawRequest(const demo::DemoDevice &device, const QString &path) {
  for (const demo::DemoRequest &r : device.requests())
    if (r.path == path) return true;
  return false;
}

GlueEngineRig::GlueEngineRig() {
  try {
    // The device host and its one link to this (the client's) namespace.
    m_deviceNs = std::make_unique<pgharness::NetnsHost>("glue-device");
    // Splits at single spaces, so "link set glc0 up" runs as ip, link, set, glc0, up; two spaces
    // in a row would pass an empty argument. A failing command throws and ends the setup.
    const auto here = [](const std::string &args) {
      std::vector<std::string> argv{"ip"};
      for (std::size_t at = 0, end; at < args.size(); at = end + 1) {
        end = args.find(' ', at);
        if (end == std::string::npos) end = args.size();
        argv.push_back(args.substr(at, end - at));
      }
      const pgharness::CmdResult r = pgharness::runHere(argv);
      if (r.status != 0) throw pgharness::NetnsError("ip " + args + ": " + r.out);
    };
    // Calls runHere directly because a missing link is the normal case and must not throw.
    pgharness::runHere({"ip", "link", "del", "glc0"});  // a previous run's link, if the kernel still has it
    // The far end, gld0, is created straight in the device namespace, so its address and state are
    // set through m_deviceNs. The shared /24 gives both ends a direct route to each other.
    here("link add glc0 type veth peer name gld0 netns " + std::to_string(m_deviceNs->holder()));
    here("addr add " + std::string(kClientIp) + "/24 dev glc0");
    here("link set glc0 up");
    m_deviceNs->ip("addr add " + std::string(kDeviceIp) + "/24 dev gld0");
    m_deviceNs->ip("link set gld0 up");

    tunnelproc::RendezvousOptions server;
    server.bind = kClientIp;
    server.inNamespace = true;  // this process's own namespace (main)
    m_server = std::make_unique<tunnelproc::RendezvousProc>(server, nullptr);

    // The device's web port, as on the real device, in the device host: its
    // listening socket is made by this thread while it is in there.
    m_demo = std::make_unique<demo::DemoDevice>(demo::DemoConfig{
        .root = m_root.filePath(QStringLiteral("root")), .password = QStringLiteral("pass-1"), .port = 80});
    bool started = false;
    {
      pgharness::NetnsHost::Enter in(*m_deviceNs);
      started = m_demo->start();
    }
    // Returning early leaves the later members null: after an error only error(), logs() and
    // destruction are fit to use.
    if (!started) {
      m_error = "demo device: " + m_demo->lastError().toStdString();
      return;
    }

    tunnelproc::HomeOptions device;
    device.server = m_server->addr();
    device.bind = kDeviceIp;
    device.accept = true;
    device.svrFilter = "127.0.0.1:80";
    m_deviceHome = std::make_unique<tunnelproc::Home>(device);
    tunnelproc::HomeOptions client;
    client.server = m_server->addr();
    client.bind = kClientIp;
    m_clientHome = std::make_unique<tunnelproc::Home>(client);

    m_device = std::make_unique<tunnelproc::Runner>("device", m_deviceNs.get(), m_deviceHome->path());
    std::string rest;
    if (!m_device->ok("start " + m_deviceHome->cfg() + " " + kDevicePeer, &rest)) {
      m_error = "device start: " + rest;
      return;
    }
    // The outer limit is 15000 ms longer than the wait itself, which leaves the runner time to
    // report its own timeout.
    const std::string login = m_device->call("waitstatus 0 " + std::to_string(kGuardMs), kGuardMs + 15000);
    if (login != "ok") m_error = "device login: " + login;
  } catch (const pgharness::NetnsError &e) {
    m_error = e.what();
  }
}

// The runner goes first, as it works inside the device namespace and uses the server. Deleting
// glc0 removes its peer gld0 as well. The configuration homes are released after this body, when
// the runner is already gone.
GlueEngineRig::~GlueEngineRig() {
  m_device.reset();
  m_demo.reset();
  m_server.reset();
  if (m_deviceNs) pgharness::runHere({"ip", "link", "del", "glc0"});
  m_deviceNs.reset();
}

std::string GlueEngineRig::logs() const {
  std::string out;
  if (m_device) {
    // Keeps the end of a long log: of 10000 characters the last 6000 are shown after "...".
    const std::string log = m_device->log();
    out += "--- device service log\n" + (log.size() > 6000 ? "..." + log.substr(log.size() - 6000) : log);
  }
  return out;
}

}  // namespace glueengine
