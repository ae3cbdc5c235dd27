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

bool waitFor(const std::function<bool()> &done, int guardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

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
    tunnelproc::RendezvousOptions server;
    server.bind = "127.0.0.1";
    m_server = std::make_unique<tunnelproc::RendezvousProc>(server, nullptr);

    // The device's web port, as on the real device.
    m_demo = std::make_unique<demo::DemoDevice>(demo::DemoConfig{
        .root = m_root.filePath(QStringLiteral("root")), .password = QStringLiteral("pass-1"), .port = 80});
    if (!m_demo->start()) {
      m_error = "demo device: " + m_demo->lastError().toStdString();
      return;
    }

    tunnelproc::HomeOptions device;
    device.server = m_server->addr();
    device.accept = true;
    device.svrFilter = "127.0.0.1:80";
    m_deviceHome = std::make_unique<tunnelproc::Home>(device);
    tunnelproc::HomeOptions client;
    client.server = m_server->addr();
    m_clientHome = std::make_unique<tunnelproc::Home>(client);

    m_device = std::make_unique<tunnelproc::Runner>("device", nullptr, m_deviceHome->path());
    std::string rest;
    if (!m_device->ok("start " + m_deviceHome->cfg() + " " + kDevicePeer, &rest)) {
      m_error = "device start: " + rest;
      return;
    }
    const std::string login = m_device->call("waitstatus 0 " + std::to_string(kGuardMs), kGuardMs + 15000);
    if (login != "ok") m_error = "device login: " + login;
  } catch (const pgharness::NetnsError &e) {
    m_error = e.what();
  }
}

GlueEngineRig::~GlueEngineRig() {
  m_device.reset();
  m_demo.reset();
  m_server.reset();
}

std::string GlueEngineRig::logs() const {
  std::string out;
  if (m_device) {
    const std::string log = m_device->log();
    out += "--- device service log\n" + (log.size() > 6000 ? "..." + log.substr(log.size() - 6000) : log);
  }
  return out;
}

}  // namespace glueengine
