// The sockets of the TCP port extension: accepting, connecting, the open
// handles through which the file class reads and writes them, serving them
// after each poll and once a second, and freeing them.

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CPGOMLParser.h"
#include "tunnel/ext/CPGExtTcp.h"
#include "tunnel/ext/CPGExtTcpParts.h"
#include "tunnel/ext/PGExtTcpCaller.h"

namespace {

// How long a socket the owner closed waits to send the rest of an answer
// head to a client that takes nothing.
constexpr unsigned int kHeadHoldSeconds = 30;

bool sockWouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == 0;
}

sockaddr_in toSin(const PGAddr &a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, a.ucAddr + 12, 4);
  sa.sin_port = htons(a.usPort);
  return sa;
}

PGAddr fromSin(const sockaddr_in &sa) {
  PGAddr a{};
  std::memcpy(a.ucAddr + 12, &sa.sin_addr, 4);
  a.usPort = ntohs(sa.sin_port);
  return a;
}

// The mode of an open: "Option.Mode" of the OML option text, 0 when absent.
bool optionMode(const char *option, unsigned int *mode) {
  *mode = 0;
  if (!option || !*option) return true;
  IPGOMLParser *parser = pgOMLParserNew();
  IPGString *text = pgStringNew(option);
  bool ok = parser && text;
  if (ok) {
    const char *v = parser->GetContent(text, "Option.Mode");
    if (v && *v) {
      char *end = nullptr;
      const unsigned long m = std::strtoul(v, &end, 10);
      ok = end && *end == '\0' && m <= 1;
      *mode = unsigned(m);
    }
  }
  if (text) text->Release();
  if (parser) parser->Release();
  return ok;
}

}  // namespace

// ---- Registry ----

CPGExtTcp::Sock *CPGExtTcp::sockFind(const std::string &name) {
  auto it = m_names.find(name);
  if (it == m_names.end()) return nullptr;
  auto s = m_socks.find(it->second);
  return s == m_socks.end() ? nullptr : s->second.get();
}

bool CPGExtTcp::sockAlive(uint64_t id) const {
  return m_socks.count(id) != 0;
}

bool CPGExtTcp::setSockOptions(int fd, const char *who) {
  const int on = 1;
  const int buf = int(m_config.uSockBufKB * 1024);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    pgLogPrint(0, "ExtTcp: %s, set reuseaddr failed. errno=%d", who, errno);
    return false;
  }
  if (buf > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf)) != 0) {
    pgLogPrint(0, "ExtTcp: %s, set send buffer size failed, errno=%d", who, errno);
    return false;
  }
  if (buf > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf)) != 0) {
    pgLogPrint(0, "ExtTcp: %s, set recv buffer size failed, errno=%d", who, errno);
    return false;
  }
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    pgLogPrint(0, "ExtTcp: %s, ioctlsocket unblock. errno=%d", who, errno);
    return false;
  }
  return true;
}

CPGExtTcp::Sock *CPGExtTcp::sockAlloc(int fd, const std::string &name, const PGAddr &addr, unsigned int kind,
                                      unsigned int mode, unsigned int tunnel, unsigned int listenWorker,
                                      unsigned int worker) {
  std::unique_ptr<Sock> s;
  try {
    s = std::make_unique<Sock>();
    s->in.reserve(kPGExtTcpBufSize);
  } catch (...) {
    return nullptr;
  }
  s->id = ++m_serial;
  s->fd = fd;
  s->name = name;
  s->addr = addr;
  s->kind = kind;
  s->mode = mode;
  s->tunnel = tunnel;
  s->listenWorker = listenWorker;
  Worker &w = *m_workers[worker];
  s->worker = worker;
  s->readStamp = s->writeStamp = s->lastRead = s->lastWrite = w.tick;
  Sock *raw = s.get();
  w.sessions.push_back(raw);
  w.count++;
  m_names[name] = raw->id;
  m_socks[raw->id] = std::move(s);
  pgLogPrint(3, "ExtTcp::SockAlloc, uSockCount=%u, hSocket=%d, AddrSock=%s", unsigned(m_socks.size()), fd,
             name.c_str());
  return raw;
}

void CPGExtTcp::sockFree(Sock *s, bool reset) {
  if (s->kind == 0 && m_config.uMaxParallel && s->listenWorker < m_workers.size()) {
    for (Listen *l : m_workers[s->listenWorker]->listens)
      if (std::memcmp(l->addr.ucAddr, s->addr.ucAddr, 16) == 0 && l->addr.usPort == s->addr.usPort &&
          l->parallel)
        l->parallel--;
  }
  detach(s->writer);
  detach(s->reader);
  PGEpoll *poll = nullptr;
  if (s->worker < m_workers.size()) {
    Worker &w = *m_workers[s->worker];
    pgexttcp::eraseOne(w.pending, s);
    pgexttcp::eraseOne(w.sessions, s);
    if (w.sessCursor >= w.sessions.size()) w.sessCursor = 0;
    w.count--;
    poll = &w.poll;
  }
  if (s->fd >= 0) {
    if (reset) {
      // The stream was cut: the local end must not take what it got for
      // the whole. A zero linger makes the close a reset (what still waits
      // in the send buffer is dropped, the reader gets ECONNRESET).
      const linger abortive{1, 0};
      setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    } else {
      shutdown(s->fd, SHUT_WR);
    }
    // Out of the worker's poll before the number is free: the worker adds
    // its sockets under the same mutex, so its next wait no longer has it.
    if (poll) {
      pgEpollRemoveClose(poll, s->fd);
    } else {
      close(s->fd);
    }
  }
  auto n = m_names.find(s->name);
  if (n != m_names.end() && n->second == s->id) m_names.erase(n);
  m_socks.erase(s->id);
}

void CPGExtTcp::sockDisconnect(Sock *s, unsigned int how) {
  const std::string name = s->name;
  const uint64_t id = s->id;
  OnDisconnect(name, how);
  if (how != kPGExtTcpEndHalf && sockAlive(id)) sockFree(s, how == kPGExtTcpEndReset);
}

void CPGExtTcp::post(Handle *h, unsigned int kind) {
  if (!h || !m_proc) return;
  if (m_outbox) {
    try {
      m_outbox->emplace_back(h->instHandle, kind);
      return;
    } catch (...) {
      // no room to hold it: post it now
    }
  }
  m_proc->ExtResultPost(h->instHandle, 0, kind, nullptr);
}

// Only a worker waiting on sets built without the change is woken: one
// that is up (serving its sockets, or the node reading and writing them on
// its thread after a poll) builds its sets again before it waits, and one
// already woken for a change takes in the later ones too.
void CPGExtTcp::want(Sock *s, unsigned int bits) {
  if ((s->poll & bits) == bits) return;
  s->poll |= bits;
  if (s->worker >= m_workers.size()) return;
  Worker &w = *m_workers[s->worker];
  if (!w.asleep) return;
  w.asleep = false;
  w.interestWakes++;
  wake(s->worker, (bits & kPGExtTcpWantWrite) ? 1 : 0);
}

// ---- Accepting and connecting ----

void CPGExtTcp::sockAccept(Worker &, Listen *l) {
  PGAddr client{};
  const int fd = l->sock.Accept(&client);
  if (fd < 0) {
    pgLogPrint(0, "ExtTcp: SockAccept, accept socket failed. errno=%d", errno);
    OnError(kPGExtTcpErrAccept);
    return;
  }
  if (!pgExtTcpAdmits(l->addr, fd)) {
    close(fd);
    return;
  }
  const int worker = selectWorker();
  if (worker < 0) {
    pgLogPrint(0, "ExtTcp: SockAccept, too manay connection!");
    close(fd);
    OnError(kPGExtTcpErrFull);
    return;
  }
  if (!setSockOptions(fd, "SockAccept")) {
    close(fd);
    OnError(kPGExtTcpErrOption);
    return;
  }
  const std::string name = pgexttcp::addrHex(l->addr) + "/" + pgexttcp::addrHex(client);
  if (sockFind(name)) {
    pgLogPrint(0, "ExtTcp: SockAccept, The socket is exist. szAddrSock=%s", name.c_str());
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return;
  }
  Sock *s = sockAlloc(fd, name, l->addr, 0, l->mode, l->tunnel, l->worker, unsigned(worker));
  if (!s) {
    pgLogPrint(0, "ExtTcp: SockAccept, Alloc failed.");
    close(fd);
    OnError(kPGExtTcpErrAlloc);
    return;
  }
  s->flags |= kPGExtTcpFlagUp;
  if (!m_config.uMaxParallel || l->parallel < m_config.uMaxParallel) l->parallel++;
  if (m_config.uAcceptRate && l->acceptCount < m_config.uAcceptRate) l->acceptCount++;
  if (l->mode & (kPGExtTcpModeHttp | kPGExtTcpModeProxy)) {
    s->state = PGHttpState::Wait;
    want(s, kPGExtTcpWantRead);
    return;
  }
  s->state = PGHttpState::Raw;
  s->flags |= kPGExtTcpFlagTold;
  if (!OnAccept(name, std::string(), l->tunnel)) {
    pgLogPrint(0, "ExtTcp: SockAccept, OnAccept failed.");
    if (Sock *again = sockFind(name)) sockFree(again);
  }
}

int CPGExtTcp::Connect(const PGAddr &remote, const PGAddr &local, std::string *name) {
  std::lock_guard lock(m_mutex);
  if (!m_init) return 0;
  return sockConnect(remote, local, name);
}

int CPGExtTcp::sockConnect(const PGAddr &remote, const PGAddr &local, std::string *name) {
  const int worker = selectWorker();
  if (worker < 0) {
    pgLogPrint(0, "ExtTcp: SockConnect, too manay connents!");
    OnError(kPGExtTcpErrFull);
    return 0;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    pgLogPrint(0, "ExtTcp: SockConnect, create socket failed. errno=%d", errno);
    OnError(kPGExtTcpErrSocket);
    return 0;
  }
  auto fail = [&](unsigned int code) {
    close(fd);
    OnError(code);
    return 0;
  };
  if (pgAddrType(&local) != kPgAddrEmpty || local.usPort) {
    const sockaddr_in sa = toSin(local);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0) {
      pgLogPrint(0, "ExtTcp: SockConnect, bind client addr failed. errno=%d", errno);
      return fail(kPGExtTcpErrBind);
    }
  }
  if (!setSockOptions(fd, "SockConnect")) return fail(kPGExtTcpErrOption);
  const sockaddr_in ra = toSin(remote);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&ra), sizeof(ra)) != 0 && errno != EINPROGRESS) {
    pgLogPrint(0, "ExtTcp: SockConnect, connect failed. errno=%d", errno);
    return fail(kPGExtTcpErrConnect);
  }
  sockaddr_in la{};
  socklen_t len = sizeof(la);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&la), &len) != 0) {
    pgLogPrint(0, "ExtTcp: SockConnect, getsockname failed. errno=%d", errno);
    return fail(kPGExtTcpErrLocalAddr);
  }
  const std::string sockName = pgexttcp::addrHex(remote) + "/" + pgexttcp::addrHex(fromSin(la));
  if (sockFind(sockName)) {
    pgLogPrint(0, "ExtTcp: SockConnect, The socket is exist, szAddrSock=%s", sockName.c_str());
    close(fd);
    return 0;
  }
  Sock *s = sockAlloc(fd, sockName, remote, 1, 0, 0, kPGExtTcpNoWorker, unsigned(worker));
  if (!s) {
    pgLogPrint(0, "ExtTcp: SockConnect, Alloc socket failed. szAddrSock=%s", sockName.c_str());
    return fail(kPGExtTcpErrAlloc);
  }
  s->pending = true;
  m_workers[unsigned(worker)]->pending.push_back(s);
  want(s, kPGExtTcpWantWrite);
  *name = sockName;
  return 1;
}

void CPGExtTcp::SockClose(const std::string &name, unsigned int mode) {
  std::lock_guard lock(m_mutex);
  if (!m_init) return;
  Sock *s = sockFind(name);
  if (!s) return;
  if (mode == 1 && s->writer && s->reader) {
    s->flags |= kPGExtTcpFlagClosing;
    if (s->kind == 0) s->host.clear();
    want(s, kPGExtTcpWantRead | kPGExtTcpWantWrite);
    return;
  }
  if ((mode == 1 || mode == 3) && httpHeadHeld(s)) {
    // The rest of an answer head waits for room: the close comes after it.
    const int sent = httpHeadSend(s);
    if (sent < 0) return;
    if (sent == 0) {
      s->flags |= mode == 3 ? kPGExtTcpFlagShutHeld : kPGExtTcpFlagClosing;
      return;
    }
  }
  if (mode == 3) {
    // Every byte for the local end was written: it reads the end after
    // them, and may still send its own.
    sockShutWrite(s);
    return;
  }
  if (mode == 4) {
    // A close now would reset the socket while the local end still has
    // bytes to read in its send queue (what the local end sent is unread):
    // the reset waits for the queue to empty (sockSecond).
    s->flags |= kPGExtTcpFlagResetDrained;
    s->heldFor = 0;
    s->poll = 0;
    return;
  }
  if (mode == 0 || mode == 1) sockFree(s, mode == 0);
}

uint64_t CPGExtTcp::SockMoved(const std::string &name) {
  std::lock_guard lock(m_mutex);
  const Sock *s = m_init ? sockFind(name) : nullptr;
  if (!s) return 0;
  int unsent = 0;
  if (s->fd < 0 || ioctl(s->fd, SIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
  const uint64_t taken = s->bytesWritten - std::min<uint64_t>(s->bytesWritten, uint64_t(unsent));
  return s->bytesRead + s->bytesWritten + taken;
}

void CPGExtTcp::SockHoldEnd(const std::string &name, bool hold) {
  std::lock_guard lock(m_mutex);
  if (!m_init) return;
  Sock *s = sockFind(name);
  if (!s) return;
  if (hold) {
    s->flags |= kPGExtTcpFlagEndHeld;
    return;
  }
  const bool wasHeld = s->flags & kPGExtTcpFlagEndHeld;
  s->flags &= ~kPGExtTcpFlagEndHeld;
  // The reader was told "nothing now" for the end it may read now.
  if (wasHeld && (s->flags & kPGExtTcpFlagReadEnd)) post(s->reader, kPGExtTcpCanRead);
}

void CPGExtTcp::sockShutWrite(Sock *s) {
  if (!(s->flags & kPGExtTcpFlagWriteShut)) shutdown(s->fd, SHUT_WR);
  s->flags |= kPGExtTcpFlagWriteShut;
}

// ---- Serving after a poll and once a second ----

void CPGExtTcp::serveSock(Worker &w, Sock *s, bool readable, bool writable) {
  const uint64_t id = s->id;
  if (s->kind == 1) {
    if (s->flags & kPGExtTcpFlagFailed) {
      s->poll = 0;
      return;
    }
    if (writable) {
      if (!(s->flags & kPGExtTcpFlagUp)) {
        // A refused or failed connect turns writable too: ask the socket.
        int err = 0;
        socklen_t len = sizeof(err);
        getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (!err && !pgExtTcpReachesOwner(s->addr, s->fd)) err = EACCES;
        s->pending = false;
        pgexttcp::eraseOne(w.pending, s);
        s->poll &= ~kPGExtTcpWantWrite;
        if (err) {
          s->flags |= kPGExtTcpFlagFailed;
          pgLogPrint(1, "ExtTcp: SockConnect, connect failed. errno=%d", err);
          OnConnect(s->name, 0);
          return;
        }
        s->flags |= kPGExtTcpFlagUp;
        s->poll |= kPGExtTcpWantRead;
        OnConnect(s->name, 1);
      } else {
        post(s->writer, kPGExtTcpCanWrite);
        s->poll &= ~kPGExtTcpWantWrite;
      }
    }
    if (!sockAlive(id)) return;
    if (readable && (s->flags & kPGExtTcpFlagUp)) {
      if (!(s->flags & kPGExtTcpFlagTold)) {
        s->flags |= kPGExtTcpFlagTold;
        char buf[kPGExtTcpBufSize];
        const size_t room = kPGExtTcpBufSize - s->in.size();
        const ssize_t r = room ? recv(s->fd, buf, room, 0) : 0;
        // A read of 0 is the server's end of its stream: the reader reads
        // it again (and the peer keeps its own direction open).
        if (r < 0 && !sockWouldBlock(errno)) {
          pgLogPrint(1, "ExtTcp::ThreadSessSockProc, SockCacheDown failed");
          sockDisconnect(s, kPGExtTcpEndReset);
          return;
        }
        if (r > 0) s->in.append(buf, size_t(r));
      }
      post(s->reader, kPGExtTcpCanRead);
      s->poll &= ~kPGExtTcpWantRead;
    }
    return;
  }

  if (readable || s->parsePending) {
    if (s->mode & (kPGExtTcpModeHttp | kPGExtTcpModeProxy)) {
      if (!httpServe(s)) return;
    } else {
      if (s->poll & kPGExtTcpWantPeek) {
        s->poll &= ~kPGExtTcpWantPeek;
        char peek[4];
        const ssize_t r = recv(s->fd, peek, sizeof(peek), MSG_PEEK);
        // A peek of 0 is a half-close: the reader takes the end itself.
        if (r < 0 && !sockWouldBlock(errno)) {
          sockDisconnect(s, kPGExtTcpEndReset);
          return;
        }
      }
      post(s->reader, kPGExtTcpCanRead);
      s->poll &= ~kPGExtTcpWantRead;
    }
  }
  if (!sockAlive(id)) return;
  if (writable) {
    if (s->outLocal) {
      httpCacheAnswer(s);
    } else {
      post(s->writer, kPGExtTcpCanWrite);
      s->poll &= ~kPGExtTcpWantWrite;
      if (httpHeadHeld(s)) httpHeldHeadSend(s);
    }
  }
}

void CPGExtTcp::sockSecond(Worker &w, Sock *s) {
  if (s->flags & kPGExtTcpFlagResetDrained) {
    int unsent = 0;
    const bool drained = s->fd < 0 || ioctl(s->fd, SIOCOUTQ, &unsent) != 0 || unsent <= 0;
    if (drained || ++s->heldFor > kDrainResetSeconds) {
      if (!drained) pgLogPrint(1, "ExtTcp: bytes not taken, reset, AddrSock=%s", s->name.c_str());
      sockFree(s, true);
    }
    return;
  }
  const bool missing = !s->writer || !s->reader;
  if ((s->flags & kPGExtTcpFlagClosing) && missing) {
    // The rest of an answer head goes before the close, while the client
    // takes bytes within the bound; after it the answer is cut.
    if (!httpHeadHeld(s)) {
      sockFree(s);
      return;
    }
    if (++s->heldFor > kHeadHoldSeconds) {
      pgLogPrint(1, "ExtTcp: answer head not taken, AddrSock=%s", s->name.c_str());
      sockFree(s, true);
      return;
    }
  }
  if (s->flags & kPGExtTcpFlagFailed) return;  // waits for its owner to close it
  // A socket whose local end shut its writing side stays readable (its
  // end): watched for reading, it would wake its worker at every wait.
  if (w.tick - s->readStamp > 4 && !(s->flags & kPGExtTcpFlagReadEnd)) {
    s->readStamp = w.tick;
    s->poll |= kPGExtTcpWantRead | (s->kind == 0 ? kPGExtTcpWantPeek : 0);
  }
  if (w.tick - s->writeStamp > 4) {
    s->writeStamp = w.tick;
    s->poll |= kPGExtTcpWantWrite;
  }
  if (s->kind == 1) return;
  const bool tracked =
      s->state == PGHttpState::Get || s->state == PGHttpState::Post || s->state == PGHttpState::Head;
  if (tracked && s->cacheMode == 0) {
    if (s->phase == PGHttpPhase::ResponseHead || s->phase == PGHttpPhase::ResponseBody)
      post(s->writer, kPGExtTcpCanWrite);
    else if (s->phase == PGHttpPhase::Request)
      post(s->reader, kPGExtTcpCanRead);
  }
  // The rule judges the directions still open whatever handles remain: a
  // handle that went (its stream ended) leaves the other direction to be
  // judged on its own.
  const bool readIdle = m_config.uReadIdle && w.tick - s->lastRead >= m_config.uReadIdle;
  const bool writeIdle = m_config.uWriteIdle && w.tick - s->lastWrite >= m_config.uWriteIdle;
  // A direction that ended (the local end shut its writing side, or we shut
  // ours) is over, not idle: the rule judges the direction still open, so a
  // client that half-closed after its request is not reset for its silence
  // while its answer still comes.
  const bool readOver = s->flags & kPGExtTcpFlagReadEnd;
  const bool writeOver = s->flags & kPGExtTcpFlagWriteShut;
  const bool drop = m_config.uIdleCombine == 1 ? ((readIdle || readOver) && (writeIdle || writeOver))
                                               : ((readIdle && !readOver) || (writeIdle && !writeOver));
  if (drop) {
    // A connection dropped for its idleness did not end: both ends read a
    // reset, not an end of their streams.
    pgLogPrint(1, "ExtTcp::SockServerTimerProc: Active drop, AddrSock=%s", s->name.c_str());
    sockDisconnect(s, kPGExtTcpEndReset);
  }
}

// ---- Open handles ----

int CPGExtTcp::OnOpen(void **inst, const char *path, const char *option, unsigned int,
                      unsigned int instHandle, unsigned int) {
  if (!inst || !path) return 0;
  const char *slash = std::strchr(path, '/');
  if (!slash) return 0;
  unsigned int mode = 0;
  if (!optionMode(option, &mode)) return 0;
  std::lock_guard lock(m_mutex);
  Sock *s = sockFind(slash + 1);
  if (!s) return 0;
  auto h = std::make_unique<Handle>();
  h->path = path;
  h->instHandle = instHandle;
  h->mode = mode;
  h->sock = s;
  // A handle opened again for the same end replaces the old one, which then
  // answers as if its socket were gone.
  Handle *&slot = mode == 1 ? s->writer : s->reader;
  detach(slot);
  h->attached.store(true, std::memory_order_release);
  slot = h.get();
  *inst = h.get();
  m_handles.push_back(std::move(h));
  want(s, mode == 1 ? kPGExtTcpWantWrite : kPGExtTcpWantRead);
  return 1;
}

void CPGExtTcp::OnClose(void *inst, unsigned int, unsigned int) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
    if (it->get() != inst) continue;
    Handle *h = it->get();
    if (Sock *s = h->sock) {
      if (s->writer == h) s->writer = nullptr;
      if (s->reader == h) s->reader = nullptr;
      detach(h);
      wake(s->worker, 2);
    }
    m_handles.erase(it);
    return;
  }
}

// Called for every send result of a transfer, so it takes neither the
// module mutex (which the workers hold while they serve their sockets) nor
// a walk over the handles: the node calls it only with an instance it has
// not yet closed, and the wait counter it restarts is only counted by the
// worker's timer pass, which takes the notice in first (takeHandedOn).
int CPGExtTcp::OnStatus(void *inst, unsigned int value, void *, unsigned int *len, uint64_t) {
  Handle *h = static_cast<Handle *>(inst);
  if (value == kPGExtTcpStatusUnsent) {
    // A seldom question (once a second of a blocked writer): it takes the
    // module's mutex, as a read or a write does.
    std::lock_guard lock(m_mutex);
    int unsent = 0;
    if (!h || !len || !h->sock || h->sock->fd < 0 || ioctl(h->sock->fd, SIOCOUTQ, &unsent) != 0 || unsent < 0)
      return 0;
    *len = unsigned(unsent);
    return 3;
  }
  if (!h || value != 0 || !h->attached.load(std::memory_order_acquire)) return 0;
  h->handedOn.store(true, std::memory_order_release);
  return 1;
}

void CPGExtTcp::detach(Handle *h) {
  if (!h) return;
  if (h->handedOn.exchange(false, std::memory_order_acq_rel) && h->sock) h->sock->wait = 0;
  h->attached.store(false, std::memory_order_release);
  h->sock = nullptr;
}

void CPGExtTcp::takeHandedOn(Sock *s) {
  bool told = false;
  for (Handle *h : {s->reader, s->writer})
    if (h && h->handedOn.exchange(false, std::memory_order_acq_rel)) told = true;
  if (told) s->wait = 0;
}

CPGExtTcp::Sock *CPGExtTcp::ioSock(void *inst, const void *data, unsigned int *len) {
  Handle *h = static_cast<Handle *>(inst);
  if (h && h->sock && data && len) return h->sock;
  if (len) *len = 0;
  return nullptr;
}

// Accepted sockets of an HTTP or proxy listener go through the HTTP tracking.
bool CPGExtTcp::httpTracked(const Sock *s) {
  return s->kind == 0 && (s->mode & (kPGExtTcpModeHttp | kPGExtTcpModeProxy));
}

int CPGExtTcp::OnRead(void *inst, unsigned int, void *data, unsigned int *len, uint64_t) {
  std::lock_guard lock(m_mutex);
  Sock *s = ioSock(inst, data, len);
  if (!s) return 0;
  const int r = httpTracked(s) ? httpRead(s, static_cast<char *>(data), len)
                               : rawRead(s, static_cast<char *>(data), len);
  // The handle lets go of a socket that went meanwhile.
  if (Sock *still = static_cast<Handle *>(inst)->sock; still && r == 3) still->bytesRead += *len;
  return r;
}

int CPGExtTcp::OnWrite(void *inst, unsigned int, void *data, unsigned int *len, uint64_t) {
  std::lock_guard lock(m_mutex);
  Sock *s = ioSock(inst, data, len);
  if (!s) return 0;
  const int r = httpTracked(s) ? httpWrite(s, static_cast<const char *>(data), len)
                               : rawWrite(s, static_cast<const char *>(data), len);
  if (Sock *still = static_cast<Handle *>(inst)->sock; still && r == 3) still->bytesWritten += *len;
  return r;
}

int CPGExtTcp::rawRead(Sock *s, char *data, unsigned int *len) {
  if (!s->in.empty()) {
    const size_t n = std::min<size_t>(*len, s->in.size());
    std::memcpy(data, s->in.data(), n);
    s->in.erase(0, n);
    *len = unsigned(n);
    want(s, kPGExtTcpWantRead);
    return 3;
  }
  if (s->flags & kPGExtTcpFlagReadEnd) {
    *len = 0;
    return (s->flags & kPGExtTcpFlagEndHeld) ? 1 : 2;
  }
  const ssize_t r = recv(s->fd, data, *len, 0);
  if (r < 0 && sockWouldBlock(errno)) {
    *len = 0;
    if (!(s->kind == 1 && !(s->flags & kPGExtTcpFlagUp))) want(s, kPGExtTcpWantRead);
    return 1;
  }
  if (r == 0) {
    // The local end shut its writing side: its stream ends here, and what
    // the peer sends is still written to it.
    pgLogPrint(2, "CPGExtTcp::OnRead, end of stream, AddrSock=%s", s->name.c_str());
    *len = 0;
    s->flags |= kPGExtTcpFlagReadEnd;
    s->poll &= ~(kPGExtTcpWantRead | kPGExtTcpWantPeek);
    sockDisconnect(s, kPGExtTcpEndHalf);
    // A held end is read once the owner lets go (SockHoldEnd wakes the
    // reader).
    return (s->flags & kPGExtTcpFlagEndHeld) ? 1 : 2;
  }
  if (r < 0) {
    pgLogPrint(1, "CPGExtTcp::OnRead, AddrSock=%s, error=%d", s->name.c_str(), errno);
    *len = 0;
    sockDisconnect(s, kPGExtTcpEndReset);
    return 0;
  }
  // A read that filled the room leaves more behind: the reader comes back
  // for it, and only a short read needs the worker to watch the socket.
  if (size_t(r) < *len) want(s, kPGExtTcpWantRead);
  *len = unsigned(r);
  if (s->kind == 0 && s->worker < m_workers.size()) s->lastRead = m_workers[s->worker]->tick;
  return 3;
}

int CPGExtTcp::rawWrite(Sock *s, const char *data, unsigned int *len) {
  if (*len == 0) return 3;
  const ssize_t r = send(s->fd, data, *len, MSG_NOSIGNAL);
  if (r < 0 && sockWouldBlock(errno)) {
    *len = 0;
    want(s, kPGExtTcpWantWrite);
    return 1;
  }
  if (r < 0) {
    pgLogPrint(1, "ExtTcp:OnWrite, Name=%s, errno=%d", s->name.c_str(), errno);
    *len = 0;
    sockDisconnect(s, kPGExtTcpEndReset);
    return 0;
  }
  // Only a short write waits for the socket to drain.
  if (size_t(r) < *len) want(s, kPGExtTcpWantWrite);
  *len = unsigned(r);
  if (s->kind == 0 && s->worker < m_workers.size()) s->lastWrite = m_workers[s->worker]->tick;
  return 3;
}
