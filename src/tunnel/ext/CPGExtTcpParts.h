#pragma once
// The records of the TCP port extension, shared by its three sources. Every
// field is guarded by the module mutex, except a worker's running flag and
// a handle's two atomics.

#include <atomic>
#include <string>
#include <vector>

#include "PGEpoll.h"
#include "PGLog.h"
#include "tunnel/ext/CPGExtTcp.h"

// Socket poll interest bits.
inline constexpr unsigned int kPGExtTcpWantRead = 0x2;
inline constexpr unsigned int kPGExtTcpWantWrite = 0x4;
inline constexpr unsigned int kPGExtTcpWantPeek = 0x8;

// Socket flags.
inline constexpr unsigned int kPGExtTcpFlagUp = 0x1;    // connected / accepted
inline constexpr unsigned int kPGExtTcpFlagTold = 0x2;  // OnAccept raised / first data taken
inline constexpr unsigned int kPGExtTcpFlagClosing = 0x4;
inline constexpr unsigned int kPGExtTcpFlagFailed = 0x8;  // the connect failed or timed out: told once
// The local end shut its writing side: every read from now on answers the
// end, and the socket stays for what the peer still sends.
inline constexpr unsigned int kPGExtTcpFlagReadEnd = 0x10;
inline constexpr unsigned int kPGExtTcpFlagWriteShut = 0x20;  // our writing side was shut (SockClose mode 3)
// The owner asked to shut our writing side while the rest of an answer
// head waited for room: it is shut once the head is sent.
inline constexpr unsigned int kPGExtTcpFlagShutHeld = 0x40;
// The owner holds the local end's end of stream back from the reader
// (SockHoldEnd): a read after it answers "nothing now" until it lets go.
inline constexpr unsigned int kPGExtTcpFlagEndHeld = 0x80;
// The owner let the socket go once the local end takes every byte written
// into it (SockClose mode 4): a reset then, or at the bound.
inline constexpr unsigned int kPGExtTcpFlagResetDrained = 0x100;

inline constexpr unsigned int kPGExtTcpNoWorker = 0xFFFF;

enum class PGHttpState { Wait, Get, Post, Head, Options, Connect, Raw };
enum class PGHttpPhase { None, Request, ResponseHead, ResponseBody };

struct CPGExtTcp::Handle {
  std::string path;
  unsigned int instHandle = 0;
  unsigned int mode = 0;  // 0 reads the socket, 1 writes into it
  Sock *sock = nullptr;
  // Mirrors sock != nullptr for OnStatus, which takes no mutex.
  std::atomic<bool> attached{false};
  // OnStatus was told the reader handed its data on: the socket's wait
  // counter restarts before the worker next counts it (takeHandedOn).
  std::atomic<bool> handedOn{false};
};

struct CPGExtTcp::Sock {
  uint64_t id = 0;
  std::string name;
  std::string host;
  PGAddr addr{};
  unsigned int kind = 0;  // 0 accepted, 1 outgoing
  unsigned int mode = 0;  // the listener mode
  unsigned int tunnel = 0;
  unsigned int listenWorker = kPGExtTcpNoWorker;
  unsigned int worker = kPGExtTcpNoWorker;
  unsigned int flags = 0;
  unsigned int wait = 0;  // seconds of a connect, or of a POST's response
  unsigned int poll = 0;
  unsigned int readStamp = 0, writeStamp = 0;
  unsigned int lastRead = 0, lastWrite = 0;
  uint64_t bytesRead = 0, bytesWritten = 0;  // through the handles (SockMoved)
  bool pending = false;                      // on the worker's pending list
  int fd = -1;
  Handle *writer = nullptr;
  Handle *reader = nullptr;
  std::string in;  // bytes taken from the socket and not yet handed on (bounded)

  // HTTP tracking (accepted sockets of HTTP listeners only).
  PGHttpState state = PGHttpState::Raw;
  PGHttpPhase phase = PGHttpPhase::None;
  PGHttpMethod method = PGHttpMethod::Raw;
  unsigned int cacheMode = 0;  // 1 a POST answered from the cache, 2 addressed to the cache
  uint32_t cntLen = 0;
  uint64_t bodyPos = 0;
  bool chunked = false;
  PGHttpChunkTracker chunks;
  bool proxyConnection = false;
  bool hostChanged = false;
  unsigned int headLeft = 0;
  std::string contentType, target, cacheName, cachePath, query, origin;
  std::string out;  // a response head being collected, or a local answer being sent
  size_t outSent = 0;
  unsigned int heldFor = 0;  // seconds a closing socket waited to send the rest of an answer head
  bool outLocal = false;     // out holds the module's own answer
  bool headDone = false;
  uint64_t cacheSent = 0;  // cache body bytes already sent
  uint32_t cacheLen = 0;
  bool cacheHeadWritten = false;
  bool parsePending = false;  // bytes of a next request wait in `in`
};

struct CPGExtTcp::Listen {
  PGAddr addr{};
  unsigned int worker = kPGExtTcpNoWorker;
  unsigned int mode = 0;
  unsigned int tunnel = 0;
  unsigned int acceptCount = 0;
  unsigned int parallel = 0;
  CPGSocketListen sock;
};

class CPGExtTcp::WorkerThread : public CPGThread {
 public:
  WorkerThread(CPGExtTcp *module, unsigned int index) : m_module(module), m_index(index) {}
  ~WorkerThread() override { Stop(); }

 protected:
  void Proc() override { m_module->threadProc(m_index); }

 private:
  CPGExtTcp *m_module;
  unsigned int m_index;
};

// The worker's wake-up queue. A lost queue makes the worker drop its sockets
// at its next pass (never from inside the call that lost it, which may be
// serving one of them).
class CPGExtTcp::QueueSocket : public CPGSocketQueue {
 public:
  std::atomic<bool> lost{false};
  std::atomic<bool> *running = nullptr;

 protected:
  void OnClose() override {
    if (running && running->load()) lost = true;
  }
};

struct CPGExtTcp::Worker {
  Worker() { pgEpollInit(&poll); }
  // First, so it goes last: the sockets below leave it as they close.
  PGEpoll poll;
  unsigned int index = 0;
  std::unique_ptr<WorkerThread> thread;
  std::atomic<bool> running{false};
  unsigned int tick = 0;
  unsigned int count = 0;  // listeners and sockets attached
  unsigned int ping = 0;
  unsigned int sessCursor = 0, listenCursor = 0;
  // The worker built its sets and waits on them (or is about to): a change
  // of a socket's interest must wake it. Cleared once it is up again, until
  // it builds its sets anew (which takes in every change made meanwhile).
  bool asleep = false;
  unsigned int interestWakes = 0;  // wake-ups sent for a change of interest
  QueueSocket queue;
  std::vector<Sock *> sessions;
  std::vector<Sock *> pending;
  std::vector<Listen *> listens;
  std::vector<std::unique_ptr<Listen>> toFree;
};

// Local helpers of the sources.
namespace pgexttcp {
std::string addrHex(const PGAddr &addr);
template <class T>
bool eraseOne(std::vector<T *> &list, T *item) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == item) {
      list.erase(it);
      return true;
    }
  }
  return false;
}
}  // namespace pgexttcp
