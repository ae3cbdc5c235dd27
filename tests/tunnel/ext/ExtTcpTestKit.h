#pragma once
// Test kit of the TCP port extension: a module that records its owner
// events, a recording extension-result sink, loopback sockets, and a carrier
// that moves bytes between open handles the way the file class does (read
// one end, write the other, wait for a notice when either has nothing now).
// Everything stays on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tunnel/ext/CPGExtTcp.h"

namespace exttest {

inline PGAddr loopAddr(uint16_t port) {
  PGAddr a{};
  a.ucAddr[12] = 127;
  a.ucAddr[15] = 1;
  a.usPort = port;
  return a;
}

// A listening socket on 127.0.0.1 with a system-chosen port.
inline int listenAny(uint16_t *port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  listen(fd, 64);
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// A port that was free a moment ago.
inline uint16_t freePort() {
  uint16_t port = 0;
  close(listenAny(&port));
  return port;
}

inline int connectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

inline int acceptWithin(int listenFd, int ms) {
  if (!readable(listenFd, ms)) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool sendAll(int fd, const std::string &data) {
  size_t pos = 0;
  while (pos < data.size()) {
    const ssize_t r = send(fd, data.data() + pos, data.size() - pos, MSG_NOSIGNAL);
    if (r <= 0) return false;
    pos += size_t(r);
  }
  return true;
}

// Reads until n bytes arrived, the peer closed, or nothing came for 5 s.
inline std::string recvBytes(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n && readable(fd, 5000)) {
    const ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  return out;
}

// Reads one HTTP answer: its head, then as many body bytes as its
// Content-Length says (none without one). Each read waits up to 5 s, as
// recvBytes does, so a loaded machine's slow answer is still read whole.
inline std::string recvAnswer(int fd) {
  std::string out;
  size_t want = std::string::npos;  // the whole answer's size, once the head is in
  char buf[65536];
  while (out.size() < want && readable(fd, 5000)) {
    const ssize_t r =
        recv(fd, buf, want == std::string::npos ? sizeof(buf) : std::min(sizeof(buf), want - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, size_t(r));
    if (want != std::string::npos) continue;
    const size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::string head = out.substr(0, end + 2);
    for (char &ch : head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const size_t at = head.find("\r\ncontent-length:");
    want = end + 4 + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 17)));
  }
  return out;
}

// Reads what arrives until the peer is quiet for ms.
inline std::string recvQuiet(int fd, int ms) {
  std::string out;
  char buf[65536];
  while (readable(fd, ms)) {
    const ssize_t r = recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  return out;
}

class RecordingExtProc : public IPGExtProc {
 public:
  unsigned int ExtResultPost(unsigned int inst, unsigned int, unsigned int kind, void *) override {
    std::lock_guard lock(m_mutex);
    posts.emplace_back(inst, kind);
    m_cond.notify_all();
    return 1;
  }
  // Waits for any notice (or a short while).
  void waitNotice(int ms) {
    std::unique_lock lock(m_mutex);
    const size_t seen = posts.size();
    m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return posts.size() != seen; });
  }
  std::vector<std::pair<unsigned int, unsigned int>> posts;
  // A copy of the notices so far, taken under the lock (workers post too).
  std::vector<std::pair<unsigned int, unsigned int>> Posts() {
    std::lock_guard lock(m_mutex);
    return posts;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
};

class RecordingExtTcp : public CPGExtTcp {
 public:
  ~RecordingExtTcp() override { OnClean(); }

  struct Accept {
    std::string name, host;
    unsigned int tunnel;
  };
  std::vector<Accept> accepts() {
    std::lock_guard lock(m_mutex);
    return m_accepts;
  }
  std::vector<std::pair<std::string, unsigned int>> connects() {
    std::lock_guard lock(m_mutex);
    return m_connects;
  }
  std::vector<std::string> disconnects() {
    std::lock_guard lock(m_mutex);
    return m_disconnects;
  }
  // How each connection ended (kPGExtTcpEnd*), in the order of disconnects().
  std::vector<unsigned int> disconnectKinds() {
    std::lock_guard lock(m_mutex);
    return m_disconnectKinds;
  }
  std::vector<unsigned int> errors() {
    std::lock_guard lock(m_mutex);
    return m_errors;
  }
  // Polls a recorded list until the predicate holds or 10 s pass.
  bool waitFor(const std::function<bool()> &pred) {
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::unique_lock lock(m_mutex);
      m_cond.wait_for(lock, std::chrono::milliseconds(10));
    }
    return pred();
  }
  int acceptResult = 1;

 protected:
  int OnAccept(const std::string &name, const std::string &host, unsigned int tunnel) override {
    std::lock_guard lock(m_mutex);
    m_accepts.push_back({name, host, tunnel});
    m_cond.notify_all();
    return acceptResult;
  }
  void OnConnect(const std::string &name, unsigned int result) override {
    std::lock_guard lock(m_mutex);
    m_connects.emplace_back(name, result);
    m_cond.notify_all();
  }
  void OnDisconnect(const std::string &name, unsigned int how) override {
    std::lock_guard lock(m_mutex);
    m_disconnects.push_back(name);
    m_disconnectKinds.push_back(how);
    m_cond.notify_all();
  }
  void OnError(unsigned int code) override {
    std::lock_guard lock(m_mutex);
    m_errors.push_back(code);
    m_cond.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<Accept> m_accepts;
  std::vector<std::pair<std::string, unsigned int>> m_connects;
  std::vector<std::string> m_disconnects;
  std::vector<unsigned int> m_disconnectKinds;
  std::vector<unsigned int> m_errors;
};

inline void *openEnd(CPGExtTcp &ext, const std::string &name, unsigned int mode, unsigned int inst) {
  void *h = nullptr;
  const std::string path = std::string(mode ? "Get/" : "Put/") + name;
  const std::string option = "(Option){(Mode){" + std::to_string(mode) + "}}";
  return ext.OnOpen(&h, path.c_str(), option.c_str(), 0, inst, 0) ? h : nullptr;
}

// Carries bytes from one open handle to another, like one transfer of the
// file class.
struct Carry {
  Carry(CPGExtTcp *fe, void *f, CPGExtTcp *te, void *t) : fromExt(fe), from(f), toExt(te), to(t) {}
  CPGExtTcp *fromExt;
  void *from;
  CPGExtTcp *toExt;
  void *to;
  std::string buf;
  bool ended = false;
  uint64_t moved = 0;

  // True when something moved.
  bool step() {
    bool moved1 = false;
    if (!ended && buf.size() < 65536) {
      char tmp[16384];
      unsigned int len = sizeof(tmp);
      const int r = fromExt->OnRead(from, 0, tmp, &len, 0);
      if (r == 3 && len) {
        buf.append(tmp, len);
        moved1 = true;
      }
      if (r == 0 || r == 2) ended = true;  // gone, or the local end's end
    }
    if (!buf.empty()) {
      unsigned int len = unsigned(buf.size());
      const int r = toExt->OnWrite(to, 0, buf.data(), &len, 0);
      if (r == 3 && len) {
        buf.erase(0, len);
        moved += len;
        moved1 = true;
      }
      if (r == 0) {
        ended = true;
        buf.clear();
      }
    }
    return moved1;
  }
};

// Runs the carriers until done() holds or 10 s pass.
inline bool carryUntil(RecordingExtProc &proc, std::vector<Carry *> carries,
                       const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    bool any = false;
    for (Carry *c : carries) any = c->step() || any;
    if (done()) return true;
    if (!any) proc.waitNotice(20);
  }
  return done();
}

}  // namespace exttest
