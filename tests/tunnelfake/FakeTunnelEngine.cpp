/*
 * Serves the tunnel API in process from one static Engine. Entry points built on command() take
 * the API lock, answer -6 unless pgTunnelStart has succeeded, record their line, and then run a
 * body on the shared state. pgTunnelConnectAdd looks up the target given by setPeer, opens an
 * Entry and keeps it under its client address; that Entry's threads then copy bytes between client
 * and target. So the peer must be set and the engine started before a link is added. Entries taken
 * out of the map are destroyed after the API lock is released, because that joins their threads.
 */
#include "FakeTunnelEngine.h"

#include "tunnel/service/pgTunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// "127.0.0.1:port" into a loopback address; anything else is refused.
bool parseLoopback(const std::string &text, sockaddr_in *out) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || text.substr(0, colon) != "127.0.0.1") return false;
  // atoi yields 0 for text that is not a number, so the range check also refuses a missing port,
  // as well as port 0, which would let the kernel choose one.
  const int port = std::atoi(text.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return false;
  *out = {};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  out->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return true;
}

// Cuts the text to width - 1 bytes and ends it with a NUL. width must be at least 1, since width -
// 1 would wrap around at 0.
void copyText(char *out, size_t width, const std::string &text) {
  const size_t n = std::min(width - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Copies one direction until the sender ends, then passes that end on with SHUT_WR, so the
// opposite direction can still finish its reply. It closes neither descriptor: the pump for the
// other direction uses the same two, and Entry::stop() closes them after joining both.
void pump(int from, int to) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    ssize_t sent = 0;
    while (sent < n) {
      // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a vanished
      // receiver into an error return instead of a SIGPIPE, which would end the test process.
      const ssize_t m = ::send(to, buf + sent, size_t(n - sent), MSG_NOSIGNAL);
      if (m <= 0) {
        ::shutdown(from, SHUT_RDWR);
        return;
      }
      sent += m;
    }
  }
  ::shutdown(to, SHUT_WR);
}

// One connection entry: a listener on the client address and its relays.
class Entry {
 public:
  Entry(std::string peer, std::string listen, std::string client, unsigned type, unsigned encrypt)
      : peer(std::move(peer)),
        listen(std::move(listen)),
        client(std::move(client)),
        type(type),
        encrypt(encrypt) {}
  ~Entry() { stop(); }

  // On failure m_fd is -1 and no thread runs, so the destructor's stop() has nothing to do.
  // relayed must outlive the accept thread, which keeps the pointer.
  bool open(const std::string &target, std::atomic<int> *relayed) {
    sockaddr_in addr{};
    if (!parseLoopback(client, &addr) || !parseLoopback(target, &m_target)) return false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a re-added entry bind the same client port while old connections on it are
    // still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(m_fd, 16) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      m_fd = -1;
      return false;
    }
    m_accept = std::thread([this, relayed] { acceptLoop(relayed); });
    return true;
  }

  // The order matters. Shutting the listener down wakes accept4, and joining the accept thread
  // first means no relay can be added afterwards. Shutting the connections down then wakes pumps
  // blocked in recv or send. Descriptors are closed only after the joins, so a number the kernel
  // reuses cannot reach a running pump. A second call returns at once.
  void stop() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_accept.joinable()) m_accept.join();
    ::close(m_fd);
    m_fd = -1;
    // Taken only after the accept thread is joined, because that thread locks it too. Pumps do not
    // use it, so joining them while holding it cannot deadlock.
    std::lock_guard g(m_mutex);
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    for (std::thread &t : m_relays)
      if (t.joinable()) t.join();
    for (int fd : m_open) ::close(fd);
    m_open.clear();
  }

  const std::string peer, listen, client;
  const unsigned type, encrypt;

 private:
  void acceptLoop(std::atomic<int> *relayed) {
    for (;;) {
      const int in = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) return;  // the listener was shut down
      const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The client is already accepted when the target is tried, so an unreachable target looks to
      // the client like a connection that opens and then closes. It is not counted as relayed.
      if (out < 0 || ::connect(out, reinterpret_cast<sockaddr *>(&m_target), sizeof m_target) != 0) {
        ::close(in);
        if (out >= 0) ::close(out);
        continue;
      }
      ++*relayed;
      // Each connection adds two descriptors and two threads, which stay listed until stop(), even
      // when the pumps have ended.
      std::lock_guard g(m_mutex);
      m_open.push_back(in);
      m_open.push_back(out);
      m_relays.emplace_back(pump, in, out);
      m_relays.emplace_back(pump, out, in);
    }
  }

  // -1 while there is no listener.
  int m_fd = -1;
  // Written by open() before the accept thread starts and only read afterwards, so it needs no
  // lock.
  sockaddr_in m_target{};
  std::thread m_accept;
  std::mutex m_mutex;
  std::vector<int> m_open;
  std::vector<std::thread> m_relays;
};

// mutex guards every field except relayed, which is atomic because accept threads raise it without
// the lock.
struct Engine {
  std::mutex mutex;  // the API lock
  bool running = false;
  int startResult = 0;
  std::vector<std::string> commands;
  std::map<std::string, std::string> peers;               // peer id -> its "127.0.0.1:80"
  std::map<std::string, std::unique_ptr<Entry>> entries;  // by client address
  std::atomic<int> relayed{0};
};

Engine &engine() {
  static Engine e;
  return e;
}

std::string text(const char *s) {
  return s ? std::string(s) : std::string();
}

// Runs a command under the lock: -6 while the engine does not run.
template <typename F>
int command(const std::string &line, F &&body) {
  // The line is recorded before body runs, so commands that body refuses are listed too. body runs
  // with the lock held and must not call an entry point that takes it again: std::mutex is not
  // recursive.
  Engine &e = engine();
  std::lock_guard g(e.mutex);
  if (!e.running) return -6;
  e.commands.push_back(line);
  return body(e);
}

}  // namespace

namespace fakeengine {

// The entries are swapped out under the lock and destroyed when the function returns, after the
// inner block has released it, so joining their threads does not hold up other callers.
void reset() {
  Engine &e = engine();
  std::map<std::string, std::unique_ptr<Entry>> gone;
  {
    std::lock_guard g(e.mutex);
    gone.swap(e.entries);
    e.running = false;
    e.startResult = 0;
    e.commands.clear();
    e.peers.clear();
    e.relayed = 0;
  }
}

// Only links added later use a new target; an open entry keeps the address it parsed in open().
void setPeer(const std::string &peerId, const std::string &target) {
  std::lock_guard g(engine().mutex);
  engine().peers[peerId] = target;
}

void setStartResult(int code) {
  std::lock_guard g(engine().mutex);
  engine().startResult = code;
}

// Hands out a copy, which the caller can read while other threads add commands.
std::vector<std::string> commands() {
  std::lock_guard g(engine().mutex);
  return engine().commands;
}

bool isRunning() {
  std::lock_guard g(engine().mutex);
  return engine().running;
}

int relayedConnections() {
  return engine().relayed;
}

}  // namespace fakeengine

extern "C" {

int pgTunnelCallbackSet(PGTunnelEventCallback) {
  return 0;
}

int pgTunnelParamSet(const char *param) {
  return param && std::strlen(param) >= 8 ? 0 : -2;
}

// A start while running answers 0 and is not recorded. A start made to fail is recorded but leaves
// the engine stopped, so later commands still get -6. log is called with the lock held and must
// not call back into an entry point that takes it.
int pgTunnelStart(const char *cfgPath, const char *sysInfo, void *, PGTunnelLogCallback log) {
  Engine &e = engine();
  std::lock_guard g(e.mutex);
  if (e.running) return 0;
  e.commands.push_back("start " + text(cfgPath) + " " + text(sysInfo));
  if (e.startResult != 0) return e.startResult;
  e.running = true;
  if (log) log(1, "fake engine started");
  return 0;
}

void pgTunnelStop(void) {
  Engine &e = engine();
  // Declared before the guard and so destroyed after it: the lock is released first, then the
  // entries' threads are joined.
  std::map<std::string, std::unique_ptr<Entry>> gone;
  std::lock_guard g(e.mutex);
  if (!e.running) return;
  e.commands.push_back("stop");
  gone.swap(e.entries);
  e.running = false;
}

int pgTunnelSysInfoGet(const char *, char *out, unsigned int size) {
  if (!out || size == 0) return -256;
  const std::string info = "(DevID){}(OSType){Linux}";
  // The text has 24 characters and needs a NUL, so a size of 25 is enough and 24 answers -256.
  if (info.size() >= size) return -256;
  copyText(out, size, info);
  return 0;
}

int pgTunnelNetCardSet(const char *name) {
  return command("netcardset " + text(name),
                 [&](Engine &) { return name && std::strlen(name) <= 15 ? 0 : -2; });
}

// version must have room for PG_TUNNEL_TEXT_BUF bytes, the width copyText is given. A null pointer
// is skipped and still answers 0.
int pgTunnelVersionGet(char *version) {
  return command("versionget", [&](Engine &) {
    if (version) copyText(version, PG_TUNNEL_TEXT_BUF, "1.0.0.1");
    return 0;
  });
}

int pgTunnelStatusGet(unsigned int option, int *status) {
  return command("statusget option=" + std::to_string(option), [&](Engine &) {
    if (status) *status = 0;
    return 0;
  });
}

int pgTunnelDomainSet(const char *passcode) {
  return command("domainset " + text(passcode), [](Engine &) { return 0; });
}

int pgTunnelDomainGet(char *domain) {
  return command("domainget", [&](Engine &) {
    if (domain) copyText(domain, PG_TUNNEL_TEXT_BUF, "");
    return 0;
  });
}

int pgTunnelCommentSet(const char *comment) {
  return command("commentset " + text(comment), [](Engine &) { return 0; });
}

int pgTunnelCommentGet(char *comment) {
  return command("commentget", [&](Engine &) {
    if (comment) copyText(comment, PG_TUNNEL_TEXT_BUF, "fake engine");
    return 0;
  });
}

int pgTunnelTunnelSet(const char *passcode, const char *comment) {
  return command("tunnelset " + text(passcode) + " " + text(comment), [](Engine &) { return 0; });
}

int pgTunnelPeerInfoGet(const char *peerId, PGTunnelPeerInfo *info) {
  return command("peerinfoget " + text(peerId), [&](Engine &e) {
    if (!info) return -2;
    const auto it = e.peers.find(text(peerId));
    if (it == e.peers.end()) return -1;
    *info = {};
    copyText(info->peerid, sizeof info->peerid, it->first);
    copyText(info->addrremote, sizeof info->addrremote, it->second);
    return 0;
  });
}

int pgTunnelConnectAdd(const char *session, const char *peerId, unsigned int type, unsigned int encrypt,
                       const char *listenAddr, const char *clientAddr, char *clientAddrOut) {
  const std::string line = "cnntadd " + text(peerId) + " " + std::to_string(type) + " " +
                           std::to_string(encrypt) + " " + text(listenAddr) + " " + text(clientAddr) +
                           (text(session).empty() ? "" : " s");
  return command(line, [&](Engine &e) {
    if (!clientAddrOut) return -2;
    const auto peer = e.peers.find(text(peerId));
    if (peer == e.peers.end()) return -5;  // the peer refuses the link
    if (e.entries.count(text(clientAddr))) return -4;
    auto entry = std::make_unique<Entry>(text(peerId), text(listenAddr), text(clientAddr), type, encrypt);
    // Binding happens here, so a port already in use or a malformed address answers -1, and the
    // entry is dropped without being stored.
    if (!entry->open(peer->second, &e.relayed)) return -1;
    e.entries[text(clientAddr)] = std::move(entry);
    copyText(clientAddrOut, 64, text(clientAddr));
    return 0;
  });
}

int pgTunnelConnectDelete(const char *session, const char *peerId, unsigned int, unsigned int, const char *,
                          const char *clientAddr) {
  // Not wrapped in command(), since the call inside takes the lock itself. It is therefore
  // recorded as a "cnntlcldelete" line, and any failure, -6 included, becomes -1.
  return pgTunnelConnectLocalDelete(session, clientAddr) == 0 && peerId ? 0 : -1;
}

int pgTunnelConnectQuery(const char *peerId, unsigned int, unsigned int, const char *, char *clientAddr) {
  return command("cnntquery " + text(peerId), [&](Engine &e) {
    if (!clientAddr) return -2;
    for (const auto &[address, entry] : e.entries)
      if (entry->peer == text(peerId)) {
        copyText(clientAddr, 64, address);
        return 0;
      }
    return -1;
  });
}

int pgTunnelConnectLocalDelete(const char *, const char *clientAddr) {
  // Lives outside the body so that the entry is destroyed, and its threads joined, after command()
  // has released the lock.
  std::unique_ptr<Entry> gone;
  return command("cnntlcldelete " + text(clientAddr), [&](Engine &e) {
    const auto it = e.entries.find(text(clientAddr));
    if (it == e.entries.end()) return -1;
    gone = std::move(it->second);
    e.entries.erase(it);
    return 0;
  });
}

int pgTunnelConnectLocalQuery(const char *clientAddr, PGTunnelCnntInfo *info) {
  return command("cnntlclquery " + text(clientAddr), [&](Engine &e) {
    if (!info) return -2;
    const auto it = e.entries.find(text(clientAddr));
    if (it == e.entries.end()) return -1;
    *info = {};
    copyText(info->peerid, sizeof info->peerid, it->second->peer);
    info->type = it->second->type;
    info->encrypt = it->second->encrypt;
    copyText(info->listenaddr, sizeof info->listenaddr, it->second->listen);
    copyText(info->clientaddr, sizeof info->clientaddr, it->second->client);
    return 0;
  });
}

int pgTunnelUserExtend(const char *text_, PGTunnelBuf *out, unsigned int) {
  return command("userextend " + text(text_), [&](Engine &) {
    if (!out) return -2;
    if (out->capacity > 0) out->data[0] = '\0';
    return 0;
  });
}

int pgTunnelPushGet(PGTunnelBuf *out, unsigned int) {
  return command("pushget", [&](Engine &) {
    if (!out) return -2;
    if (out->capacity > 0) out->data[0] = '\0';
    return 0;
  });
}

int pgTunnelSelfGet(char *self) {
  return command("selfget", [&](Engine &) {
    if (self) copyText(self, PG_TUNNEL_TEXT_BUF, "fake-self");
    return 0;
  });
}

int pgTunnelConnectEnum(unsigned int index, PGTunnelCnntInfo *info) {
  return command("connectenum " + std::to_string(index), [&](Engine &e) {
    if (!info) return -2;
    // index counts in the map's text order of client addresses, so adding or deleting a link can
    // shift the later ones.
    if (index >= e.entries.size()) return -1;
    auto it = e.entries.begin();
    std::advance(it, index);
    *info = {};
    copyText(info->peerid, sizeof info->peerid, it->second->peer);
    copyText(info->clientaddr, sizeof info->clientaddr, it->first);
    return 0;
  });
}

int pgTunnelControl(unsigned int control, const char *param) {
  return command("control ctrl=" + std::to_string(control) + "&param=" + text(param),
                 [](Engine &) { return 0; });
}

int pgTunnelChannelSet(const char *peerId, unsigned int type, const char *param) {
  // Checked before command(), so a missing peer answers -2 even while the engine is stopped, and
  // leaves no line.
  if (!peerId || !*peerId) return -2;
  return command("channelset " + text(peerId) + " " + std::to_string(type) + " " + text(param),
                 [](Engine &) { return 0; });
}

int pgTunnelPeerFwdCfg(int speed, int gate, int use, int maxSess, const char *option) {
  return command("peerfwdcfg " + std::to_string(speed) + " " + std::to_string(gate) + " " +
                     std::to_string(use) + " " + std::to_string(maxSess) + " " + text(option),
                 [](Engine &) { return 0; });
}

int pgTunnelPeerAuthSet(const char *peerId, const char *info) {
  return command("peerauthset " + text(peerId) + " " + text(info), [&](Engine &) {
    // Checked inside the body, so a refused call is still recorded, and a stopped engine answers
    // -6 first. A peer id of 127 characters passes, one of 128 does not.
    if (!peerId || !*peerId || std::strlen(peerId) > 127 || !info || std::strlen(info) > 255) return -2;
    return 0;
  });
}

int pgTunnelPeerAuthReply(const char *handle, unsigned int error, const char *param) {
  if (!handle || !*handle || (param && std::strlen(param) > 255)) return -2;
  return command("peerauthreply " + text(handle) + " " + std::to_string(error), [](Engine &) { return 0; });
}

int pgTunnelExeCmd(void) {
  return 1;
}

int pgTunnelInstWrite(void) {
  return 1;
}

int pgTunnelInstRead(void *, int) {
  return 0;
}

}  // extern "C"
