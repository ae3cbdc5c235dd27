// The TCP port extension as a whole: configuration, initialisation and
// clean-up, the workers with their poll loop and timer pass, and the
// listeners.

#include "tunnel/ext/CPGExtTcp.h"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "IPGNode.h"
#include "pgUtil.h"
#include "tunnel/ext/CPGExtTcpParts.h"

namespace pgexttcp {
std::string addrHex(const PGAddr &addr) {
  char buf[96];
  if (!pgAddrToHex(&addr, buf, sizeof(buf))) return {};
  return buf;
}
}  // namespace pgexttcp

namespace {

// Only the 16 address bytes and the port decide; other fields of the record play no part.
bool sameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0 && a.usPort == b.usPort;
}

// A steady clock, so setting the system time neither stalls nor hurries the timer pass.
uint64_t nowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

CPGExtTcp::CPGExtTcp() = default;

// After Release this runs OnClean a second time, so OnClean must cope with lists that are already
// empty.
CPGExtTcp::~CPGExtTcp() {
  OnClean();
}

void CPGExtTcp::Release() {
  OnClean();
  delete this;
}

// The number of workers is derived from the socket counts in OnInitialize, so changing them here
// later does not add or remove threads.
int CPGExtTcp::SetConfig(const PGExtTcpConfig &config) {
  std::lock_guard lock(m_mutex);
  m_config = config;
  if (m_config.filters.size() > kPGExtTcpFilterMax) m_config.filters.resize(kPGExtTcpFilterMax);
  for (PGProxyFilterEntry &f : m_config.filters)
    if (f.text.size() > 31) f.text.resize(31);
  m_cacheOn = !m_config.sCachePrefix.empty() && !m_config.sCacheFolder.empty();
  return 1;
}

// ---- Initialisation and clean-up ----

int CPGExtTcp::OnInitialize(unsigned int context, IPGExtProc *proc, unsigned int) {
  std::unique_lock lock(m_mutex);
  if (m_init) return 1;
  m_context = context;
  m_proc = proc;
  // Summed in 64 bits so two large counts cannot wrap, then divided rounding up: with a limit of
  // 60 per worker, 61 sockets would take two workers. A total of 0 starts none, and selectWorker
  // then finds no place.
  const uint64_t total = uint64_t(m_config.uSockCountA) + m_config.uSockCountB;
  const unsigned int count = unsigned((total + kPGExtTcpWorkerMax - 1) / kPGExtTcpWorkerMax);
  try {
    for (unsigned int i = 0; i < count; ++i) {
      auto w = std::make_unique<Worker>();
      w->index = i;
      w->queue.running = &w->running;
      w->thread = std::make_unique<WorkerThread>(this, i);
      m_workers.push_back(std::move(w));
    }
  } catch (...) {
    m_workers.clear();
    pgLogPrint(0, "ExtTcp::OnInitialize, alloc thread list failed");
    return 0;
  }
  bool ok = true;
  for (auto &w : m_workers) {
    char tag[32];
    std::snprintf(tag, sizeof(tag), "ExtTcp%u", w->index);
    w->thread->SetTag(tag);
    w->queue.Open(tag, 0, 8);
    w->running = true;
    if (!w->thread->Start(kPGThreadPriority, 0)) {
      w->running = false;
      ok = false;
      break;
    }
  }
  if (!ok) {
    // stopWorkers takes the mutex itself, and workers already started need it before they can
    // leave threadProc, so it must be free while they are stopped.
    lock.unlock();
    stopWorkers();
    lock.lock();
    m_workers.clear();
    pgLogPrint(0, "ExtTcp::OnInitialize, start thread list failed");
    return 0;
  }
  m_init = true;
  return 1;
}

// Clearing running ends the loop, and message 4 cuts short a wait in pgEpollWait; serveEvents
// takes any value above 3 as the order to end.
void CPGExtTcp::stopWorkers() {
  {
    std::lock_guard lock(m_mutex);
    for (auto &w : m_workers) {
      w->running = false;
      const unsigned int msg = 4;
      w->queue.Send(&msg, sizeof(msg), 0);
    }
  }
  // Without the mutex: the workers take it in their loop.
  for (auto &w : m_workers) w->thread->Stop();
}

// The order matters: m_init goes first so no listener can be added, then the threads end, and only
// then are sockets, listeners and workers freed, since the threads use them through plain
// pointers.
void CPGExtTcp::OnClean() {
  {
    std::lock_guard lock(m_mutex);
    m_init = false;
  }
  stopWorkers();
  std::lock_guard lock(m_mutex);
  while (!m_socks.empty()) sockFree(m_socks.begin()->second.get());
  for (auto &l : m_listens) l->sock.Close();
  m_listens.clear();
  for (auto &w : m_workers) {
    // The queue points at the worker's running flag, so the link is cut before the queue closes
    // and the worker goes.
    w->queue.running = nullptr;
    w->queue.Close();
  }
  m_workers.clear();
}

unsigned int CPGExtTcp::WorkerCount() {
  std::lock_guard lock(m_mutex);
  return unsigned(m_workers.size());
}

unsigned int CPGExtTcp::SockCount() {
  std::lock_guard lock(m_mutex);
  return unsigned(m_socks.size());
}

// Counts a socket once if it has received data still to parse, or if it wants to read and the
// kernel holds unread bytes for it.
unsigned int CPGExtTcp::SocksUnread() {
  std::lock_guard lock(m_mutex);
  unsigned int n = 0;
  for (const auto &[id, s] : m_socks) {
    int queued = 0;
    if (s->fd >= 0 && (s->parsePending ||
                       ((s->poll & kPGExtTcpWantRead) && ioctl(s->fd, FIONREAD, &queued) == 0 && queued > 0)))
      ++n;
  }
  return n;
}

unsigned int CPGExtTcp::InterestWakes() {
  std::lock_guard lock(m_mutex);
  unsigned int n = 0;
  for (auto &w : m_workers) n += w->interestWakes;
  return n;
}

// ---- Workers ----

int CPGExtTcp::selectWorker() {
  int best = -1;
  for (auto &w : m_workers) {
    if (w->count >= kPGExtTcpWorkerMax) continue;
    if (best < 0 || w->count < m_workers[unsigned(best)]->count) best = int(w->index);
  }
  return best;
}

// The message serves to end the worker's wait so that it rebuilds its sets; a value above 3 would
// end the worker.
void CPGExtTcp::wake(unsigned int worker, unsigned int msg) {
  if (worker < m_workers.size()) m_workers[worker]->queue.Send(&msg, sizeof(msg), 1);
}

// Each round builds the poll sets under the mutex, waits without it, runs the timer pass when a
// second has gone by, serves the events under the mutex and then delivers the collected results
// without it.
void CPGExtTcp::threadProc(unsigned int index) {
  Worker *wp = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // The pointer stays good for the whole thread, because m_workers is cleared only after the
    // threads have been stopped.
    if (index < m_workers.size()) wp = m_workers[index].get();
  }
  if (!wp) return;
  Worker &w = *wp;
  pgNodeThreadHook(m_context, 0, 6);
  if (pgEpollCreate(&w.poll) < 0) {
    pgLogPrint(0, "ExtTcp::ThreadProc, create epoll failed, errno=%d", errno);
    pgNodeThreadHook(m_context, 1, 6);
    return;
  }
  uint64_t lastTimer = nowMs();
  std::vector<std::pair<unsigned int, unsigned int>> outbox;
  while (w.running) {
    PGEpollSet readSet, writeSet;
    pgEpollSetInit(&readSet, 0, &w.poll);
    pgEpollSetInit(&writeSet, 1, &w.poll);
    pgEpollSetZero(&readSet);
    pgEpollSetZero(&writeSet);
    bool parsePending = false;
    {
      std::lock_guard lock(m_mutex);
      // The exchange clears the flag as it reads it, so one loss of the queue drops the worker's
      // sockets once.
      if (w.queue.lost.exchange(false)) dropWorkerSockets(w);
      buildSets(w, &readSet, &writeSet);
      for (Sock *s : w.sessions) parsePending = parsePending || s->parsePending;
      w.asleep = true;
    }
    const uint64_t since = nowMs() - lastTimer;
    // Data already read but not parsed raises no descriptor event, so the wait must not block
    // then. Otherwise it lasts for the rest of the second: 300 ms after the last pass it is 700
    // ms.
    const int timeout = parsePending ? 0 : (since >= 1000 ? 0 : int(1000 - since));
    const int n = pgEpollWait(0, &readSet, &writeSet, nullptr, timeout);
    if (n < 0) {
      pgLogPrint(0, "ExtTcp::ThreadProc, select failed, uThreadInd=%u, uSockCount=%u, errno=%d", index,
                 w.count, errno);
      // Keeps a wait that fails again and again from spinning.
      pgSleep(200);
    }
    if (!w.running) break;
    if (nowMs() - lastTimer >= 1000) {
      timerPass(w, true);
      // Restarted from now, not advanced by 1000, so a round held up for three seconds gives one
      // pass, not three.
      lastTimer = nowMs();
    }
    if (n > 0 || parsePending) {
      IPGExtProc *proc = nullptr;
      {
        std::lock_guard lock(m_mutex);
        w.asleep = false;
        // m_outbox is shared by the workers, so it points at this thread's list only while the
        // mutex is held.
        m_outbox = &outbox;
        serveEvents(w, &readSet, &writeSet);
        m_outbox = nullptr;
        proc = m_proc;
      }
      // Without the mutex: the node may read or write the sockets at once.
      for (const auto &[inst, kind] : outbox) proc->ExtResultDeliver(inst, 0, kind, nullptr);
      outbox.clear();
    }
  }
  pgEpollClose(&w.poll);
  pgNodeThreadHook(m_context, 1, 6);
}

void CPGExtTcp::buildSets(Worker &w, PGEpollSet *readSet, PGEpollSet *writeSet) {
  w.queue.FdSet(readSet, 0);
  for (Listen *l : w.listens) {
    // A listener at a limit is left out of the set, so new connections wait in the kernel's
    // backlog; a limit of 0 means none.
    if (m_config.uMaxParallel && l->parallel >= m_config.uMaxParallel) continue;
    // timerPass lowers acceptCount by one a second, so with a rate of 10 a listener standing at 10
    // is polled again after the next pass.
    if (m_config.uAcceptRate && l->acceptCount >= m_config.uAcceptRate) continue;
    l->sock.FdSet(readSet, 0);
  }
  for (Sock *s : w.sessions) {
    if (s->fd < 0) continue;
    // A socket's serial names it for as long as it holds its descriptor.
    const uint32_t id = uint32_t(s->id) ? uint32_t(s->id) : 1;
    // The id is the low half of the serial with 0 replaced by 1: serial 0x100000000 is registered
    // as 1.
    if (s->poll & kPGExtTcpWantRead) pgEpollSetAddId(s->fd, id, readSet);
    if (s->poll & kPGExtTcpWantWrite) pgEpollSetAddId(s->fd, id, writeSet);
  }
}

// Runs under the mutex. Messages come first, as they may end the worker; then deleted listeners
// are closed, before the live listeners and the sessions get their turn.
void CPGExtTcp::serveEvents(Worker &w, PGEpollSet *readSet, PGEpollSet *writeSet) {
  if (w.queue.FdIsSet(readSet)) {
    unsigned char msg[64];
    // At most 64 messages a round, so a full queue cannot hold up the sockets; the rest wait for
    // the next round.
    for (int i = 0; i < 64; ++i) {
      const int got = w.queue.Receive(msg, sizeof(msg));
      if (got < 0) break;
      unsigned int value = 0;
      if (got >= 4) std::memcpy(&value, msg, 4);
      if (value > 3) {
        w.running = false;
        return;
      }
      // The worker's own ping came back, which proves that the queue still carries messages.
      if (value == 3) w.ping = 0;
    }
  }
  // listenDelete leaves the closing to this thread, so a descriptor is not closed while the worker
  // waits on it.
  for (auto &l : w.toFree) l->sock.Close();
  w.toFree.clear();

  const size_t nl = w.listens.size();
  if (nl) {
    // Works on a copy, and the start moves on by one each round so that no listener is always
    // first: with three listeners and the cursor at 1 the order is 1, 2, 0.
    const std::vector<Listen *> order = w.listens;
    for (size_t i = 0; i < nl; ++i) {
      Listen *l = order[(w.listenCursor + i) % nl];
      if (l->sock.FdIsSet(readSet)) sockAccept(w, l);
    }
    w.listenCursor = unsigned((w.listenCursor + 1) % nl);
  }

  const size_t ns = w.sessions.size();
  if (!ns) return;
  // Serving one session may free another, so each pointer travels with its serial and is followed
  // only after sockAlive has confirmed the serial.
  std::vector<std::pair<uint64_t, Sock *>> order;
  order.reserve(ns);
  for (size_t i = 0; i < ns; ++i) {
    Sock *s = w.sessions[(w.sessCursor + i) % ns];
    order.emplace_back(s->id, s);
  }
  w.sessCursor = unsigned((w.sessCursor + 1) % ns);
  for (auto &[id, s] : order) {
    if (!sockAlive(id)) continue;
    const bool readable = s->fd >= 0 && (s->poll & kPGExtTcpWantRead) && pgEpollSetIsSet(s->fd, readSet);
    const bool writable = s->fd >= 0 && (s->poll & kPGExtTcpWantWrite) && pgEpollSetIsSet(s->fd, writeSet);
    if (readable || writable || s->parsePending) serveSock(w, s, readable, writable);
  }
}

// Gives every worker one timer pass without the queue ping. timerPass locks the mutex itself, so
// the pointers are gathered first; OnClean must not run meanwhile.
void CPGExtTcp::StepSecond() {
  std::vector<Worker *> workers;
  {
    std::lock_guard lock(m_mutex);
    for (auto &w : m_workers) workers.push_back(w.get());
  }
  for (Worker *w : workers) timerPass(*w, false);
}

void CPGExtTcp::timerPass(Worker &w, bool ping) {
  std::lock_guard lock(m_mutex);
  w.tick++;
  if (w.running) {
    // Copied with serials because the steps below take sockets out of w.pending.
    std::vector<std::pair<uint64_t, Sock *>> pend;
    for (Sock *s : w.pending) pend.emplace_back(s->id, s);
    for (auto &[id, s] : pend) {
      if (!sockAlive(id)) continue;
      if (s->kind == 1) {
        if (s->flags & kPGExtTcpFlagUp) continue;
        takeHandedOn(s);
        // wait counts passes, so with a timeout of 5 the fifth pass reports the failure.
        if (++s->wait >= m_config.uConnectTimeout) {
          s->wait = 0;
          s->flags |= kPGExtTcpFlagFailed;
          // The flag and the entry in w.pending change together, or the next pass would time the
          // same socket again.
          s->pending = false;
          pgexttcp::eraseOne(w.pending, s);
          // Called with m_mutex held, so the handler must not wait for another thread that needs
          // it.
          OnConnect(s->name, 0);
        }
      } else {
        httpCacheSecond(w, s);
      }
    }
  }
  // Taken afresh, because the pending pass may have freed sessions.
  std::vector<std::pair<uint64_t, Sock *>> sess;
  for (Sock *s : w.sessions) sess.emplace_back(s->id, s);
  for (auto &[id, s] : sess)
    if (sockAlive(id)) sockSecond(w, s);
  for (Listen *l : w.listens) {
    if (l->acceptCount) l->acceptCount--;
    l->sock.SetStatus(w.tick);
  }
  w.queue.SetStatus(w.tick);
  if (!ping) return;
  // serveEvents resets ping when message 3 arrives. With no answer, three passes send a ping and
  // the fourth closes the queue.
  if (w.ping < 3) {
    const unsigned int msg = 3;
    w.queue.Send(&msg, sizeof(msg), 1);
    w.ping++;
  } else {
    pgLogPrint(1, "ExtTcp::TimerProc, Msg timer count >= 3, close msg socket!");
    w.queue.Close();
    w.ping = 0;
  }
}

void CPGExtTcp::dropWorkerSockets(Worker &w) {
  for (Listen *l : w.listens) l->sock.Close();
  // A copy, since disconnecting may change w.sessions during the loop.
  const std::vector<Sock *> sess = w.sessions;
  // Their streams are cut: both ends read a reset.
  for (Sock *s : sess) sockDisconnect(s, kPGExtTcpEndReset);
}

// ---- Listeners ----

CPGExtTcp::Listen *CPGExtTcp::listenFind(const PGAddr &addr) {
  for (auto &l : m_listens)
    if (sameAddr(l->addr, addr)) return l.get();
  return nullptr;
}

int CPGExtTcp::ListenAdd(const PGAddr &addr, unsigned int mode, unsigned int tunnel) {
  std::lock_guard lock(m_mutex);
  if (!m_init) return 0;
  if (Listen *l = listenFind(addr)) {
    // A known address keeps its listener and worker; only mode and tunnel are replaced.
    l->mode = mode;
    l->tunnel = tunnel;
    l->sock.Check();
    return 1;
  }
  return listenAdd(addr, mode, tunnel);
}

// The caller holds the mutex and has checked m_init. Nothing is registered until the socket is
// open, so a failure leaves no trace in the lists.
int CPGExtTcp::listenAdd(const PGAddr &addr, unsigned int mode, unsigned int tunnel) {
  const int worker = selectWorker();
  if (worker < 0) {
    pgLogPrint(0, "ExtTcp::SockListenAdd, SelectThread failed.");
    return 0;
  }
  auto l = std::make_unique<Listen>();
  if (!l->sock.Open("ExtTcp", &addr, 0)) {
    pgLogPrint(0, "ExtTcp::SockListenAdd, Open listen socket failed.");
    return 0;
  }
  l->addr = addr;
  l->worker = unsigned(worker);
  l->mode = mode;
  l->tunnel = tunnel;
  Worker &w = *m_workers[unsigned(worker)];
  // The worker keeps a plain pointer while m_listens owns the object; moving the unique_ptr below
  // does not move the listener itself.
  w.listens.push_back(l.get());
  w.count++;
  m_listens.push_back(std::move(l));
  // Without this the worker would not poll the new listener until its current wait ended.
  wake(unsigned(worker), 0);
  return 1;
}

void CPGExtTcp::ListenDelete(const PGAddr &addr) {
  std::lock_guard lock(m_mutex);
  if (!m_init) return;
  if (Listen *l = listenFind(addr)) listenDelete(l);
}

// Ownership passes from m_listens to the worker's toFree list, so the listener vanishes from
// lookups at once while its socket stays open until the worker's next serveEvents.
void CPGExtTcp::listenDelete(Listen *l) {
  pgLogPrint(1, "ExtTcp::SockListenDelete start");
  std::unique_ptr<Listen> owned;
  for (auto it = m_listens.begin(); it != m_listens.end(); ++it) {
    if (it->get() == l) {
      owned = std::move(*it);
      m_listens.erase(it);
      break;
    }
  }
  if (!owned) return;
  if (l->worker >= m_workers.size()) {
    l->sock.Close();
    return;
  }
  Worker &w = *m_workers[l->worker];
  pgexttcp::eraseOne(w.listens, l);
  // The list has shrunk, so the cursor may now lie past its end.
  if (w.listenCursor >= w.listens.size()) w.listenCursor = 0;
  w.count--;
  const unsigned int worker = l->worker;
  l->worker = kPGExtTcpNoWorker;
  w.toFree.push_back(std::move(owned));
  wake(worker, 0);
}

int CPGExtTcp::ListenExist(const PGAddr &addr) {
  std::lock_guard lock(m_mutex);
  return m_init && listenFind(addr) ? 1 : 0;
}

int CPGExtTcp::PortCheck(const PGAddr &addr) {
  {
    std::lock_guard lock(m_mutex);
    if (m_init && !listenFind(addr)) return 1;
  }
  if (pgAddrType(&addr) != kPgAddrIPv4 && pgAddrType(&addr) != kPgAddrEmpty) return 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // An IPv4 address sits in the last 4 of the 16 address bytes, already in network order, while
  // the port is converted.
  std::memcpy(&sa.sin_addr, addr.ucAddr + 12, 4);
  sa.sin_port = htons(addr.usPort);
  // The bind is only a probe and is undone by the close, so the answer holds for this moment and
  // reserves nothing.
  const int ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0 ? 1 : 0;
  close(fd);
  return ok;
}

// ---- Owner events (empty here) ----

int CPGExtTcp::OnAccept(const std::string &, const std::string &, unsigned int) {
  return 1;
}
void CPGExtTcp::OnConnect(const std::string &, unsigned int) {}
void CPGExtTcp::OnDisconnect(const std::string &, unsigned int) {}
void CPGExtTcp::OnError(unsigned int) {}
