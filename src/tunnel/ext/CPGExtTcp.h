#pragma once
// The TCP port extension: local TCP connections as "files" that the file
// class transfers to and from a peer (node extension slot 6).
//
// The module owns listening ports, accepts connections on them, opens
// outgoing connections on request, and serves each such socket to the file
// class through open handles: the path "<prefix>/<socket name>" opened with
// option "(Option){(Mode){0}}" reads from the socket (its data goes to the
// peer), with mode 1 writes into it. Worker threads drive the sockets, each
// serving at most 32 listeners and sockets with a poll and a one-second
// timer pass.
//
// A listener in an HTTP mode (bit 0 server, bit 1 proxy) reads each request
// head itself (PGHttpHead.h): it answers CORS preflights, CONNECT and
// filtered requests locally, learns the target host before it asks the owner
// to carry the connection, follows each request and response so that a
// change of host starts a new carriage, and with the response cache on may
// answer a slow POST locally.
//
// Owner events (OnAccept, OnConnect, OnDisconnect, OnError) are virtual and
// empty here; the tunnel service derives from the module. They run with the
// module mutex held, on a worker or on the thread that called the module, and
// must not call the module back (queue a message instead).
//
// Threading: one plain mutex guards everything but OnStatus (a handle's
// atomics); the node's dispatch thread (IPGExt operations), the owner's
// thread (ListenAdd .. SockClose) and the workers all take it. Workers wait for events without it, and hand
// the readable and writable results of a poll to the node after releasing it (IPGExtProc::ExtResultDeliver),
// so the node may read or write the socket on the worker's thread at once. A socket's new interest (a reader
// or writer that found nothing to do now) wakes its worker only while it waits on sets built before the
// change; a worker that is up builds them again before it waits.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IPGClass.h"
#include "PGAddr.h"
#include "PGSocket.h"
#include "PGThread.h"
#include "tunnel/ext/PGHttpHead.h"

inline constexpr unsigned int kPGExtTcpWorkerMax = 32;  // descriptors per worker
inline constexpr unsigned int kPGExtTcpBufSize = 32768;
inline constexpr unsigned int kPGExtTcpFilterMax = 32;

// Listener modes.
inline constexpr unsigned int kPGExtTcpModeHttp = 1;
inline constexpr unsigned int kPGExtTcpModeProxy = 2;

// Extension results posted to the node for an open handle (value 1).
inline constexpr unsigned int kPGExtTcpCanWrite = 1;
inline constexpr unsigned int kPGExtTcpCanRead = 2;

// OnStatus with this value answers 3 with *len set to the bytes still in the
// handle's socket's send queue (written into it and not yet taken by the
// far end: SIOCOUTQ), 0 without a socket. A writer whose socket's queue
// shrinks has a reader that takes its bytes, however long its own writes
// wait for room.
inline constexpr unsigned int kPGExtTcpStatusUnsent = 2;

// How a local connection ended (OnDisconnect).
// The connection went and its socket was freed, in order (an HTTP client's
// close).
inline constexpr unsigned int kPGExtTcpEndClosed = 0;
// The local end shut its writing side (a read of 0): the reader got the
// stream's end, and the socket stays for the other direction.
inline constexpr unsigned int kPGExtTcpEndHalf = 1;
// A read or write failed (a reset, a broken pipe), or the connection was
// dropped for its idleness: the socket was reset and freed; what went
// through it may be short.
inline constexpr unsigned int kPGExtTcpEndReset = 2;

// OnError codes.
enum : unsigned int {
  kPGExtTcpErrAlloc = 1,
  kPGExtTcpErrAccept = 2,
  kPGExtTcpErrSocket = 3,
  kPGExtTcpErrOption = 4,
  kPGExtTcpErrConnect = 5,
  kPGExtTcpErrLocalAddr = 6,
  kPGExtTcpErrFull = 7,
  kPGExtTcpErrBind = 10,
};

struct PGExtTcpConfig {
  unsigned int uSockCountA = 32;
  unsigned int uSockCountB = 0;
  unsigned int uConnectTimeout = 10;  // seconds
  unsigned int uSockBufKB = 128;
  unsigned int uAcceptRate = 0;   // per listener and second; 0 no limit
  unsigned int uMaxParallel = 0;  // per listener; 0 no limit
  std::string sCachePrefix;
  std::string sCacheFolder;
  std::vector<PGProxyFilterEntry> filters;  // at most 32, texts of at most 31 characters
  unsigned int uReadIdle = 0;               // seconds; 0 none
  unsigned int uWriteIdle = 0;              // seconds; 0 none
  // 1: drop only when both limits are exceeded. A direction that ended (a
  // half-close either way) is never idle, and counts as quiet for rule 1.
  unsigned int uIdleCombine = 0;
};

class CPGExtTcp : public IPGExt {
 public:
  CPGExtTcp();
  ~CPGExtTcp() override;
  CPGExtTcp(const CPGExtTcp &) = delete;
  CPGExtTcp &operator=(const CPGExtTcp &) = delete;

  // ---- IPGExt ----
  void Release() override;
  void Link(IPGExt *, unsigned int) override {}
  int OnInitialize(unsigned int context, IPGExtProc *proc, unsigned int size) override;
  void OnClean() override;
  int OnOpen(void **inst, const char *path, const char *option, unsigned int value, unsigned int instHandle,
             unsigned int zero) override;
  void OnClose(void *inst, unsigned int value0, unsigned int value1) override;
  // 3 data taken (*len = bytes sent); 1 nothing now (*len 0), a writable
  // notice follows; 0 the socket is gone.
  int OnWrite(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override;
  // 3 data delivered; 1 nothing now, a readable notice follows; 2 the
  // local end shut its writing side (*len 0, and so every later read); 0
  // gone or failed.
  int OnRead(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override;
  // Value 0 on an attached handle: the reader handed its data on, the wait
  // counter restarts; 1. Otherwise 0.
  int OnStatus(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override;

  // ---- Owner operations ----
  int SetConfig(const PGExtTcpConfig &config);
  // 1 when a listener exists for the address afterwards (an existing one
  // takes the new mode and tunnel value).
  int ListenAdd(const PGAddr &addr, unsigned int mode, unsigned int tunnel);
  void ListenDelete(const PGAddr &addr);
  int ListenExist(const PGAddr &addr);
  // 1 when the port is free for a new listener of this module.
  int PortCheck(const PGAddr &addr);
  // 1 with the new socket's name; its end is told by OnConnect.
  int Connect(const PGAddr &remote, const PGAddr &local, std::string *name);
  // Mode 1 on a socket with both handles: closes once a handle goes; mode 1
  // with a handle missing: closes it now, in order (the local end reads
  // what was written, then the end). Mode 0 (the stream was cut): resets
  // it now, the local end reads an error, never an end. Mode 3: shuts the
  // socket's writing side (the local end reads the end after what was
  // written) and keeps it for reading. Mode 4: the handles go, and the
  // socket is reset once the local end took every byte written into it
  // (its send queue is empty; at most kDrainResetSeconds), so what it reads
  // is never cut short by the reset. No event.
  void SockClose(const std::string &name, unsigned int mode);
  static constexpr unsigned int kDrainResetSeconds = 30;
  // What moved through the socket so far: bytes read from it, bytes written
  // into it and bytes of those the local end took. 0 for an unknown name.
  uint64_t SockMoved(const std::string &name);
  // hold: once the local end shut its writing side, the reader is told
  // "nothing now" instead of the end (the socket is told as half-closed all
  // the same), until the owner lets go; then the reader is woken and reads
  // the end. For a peer that would end both directions at the first end it
  // hears. No event.
  void SockHoldEnd(const std::string &name, bool hold);
  // Answers a GET on the socket with a redirect to http://host + target.
  void Redirect(const std::string &name, const std::string &host);

  // ---- For tests and diagnostics ----
  unsigned int WorkerCount();
  unsigned int SockCount();
  // Wake-ups sent to workers for a socket's new interest, since the start.
  unsigned int InterestWakes();
  // The sockets whose local end's bytes wait in the descriptor for the
  // worker to take them: the socket is watched for reading (or a parse of
  // what it holds is pending). Bytes that wait for the reader instead (the
  // response phases) are not counted.
  unsigned int SocksUnread();
  // Runs one timer pass of every worker now, as if a second had passed
  // (without the queue heartbeat, which belongs to the worker's own clock).
  void StepSecond();

 protected:
  // 0 refuses the connection (it is freed).
  virtual int OnAccept(const std::string &name, const std::string &host, unsigned int tunnel);
  virtual void OnConnect(const std::string &name, unsigned int result);
  // how: kPGExtTcpEndClosed, kPGExtTcpEndHalf or kPGExtTcpEndReset.
  virtual void OnDisconnect(const std::string &name, unsigned int how);
  virtual void OnError(unsigned int code);

 private:
  struct Sock;
  struct Handle;
  struct Listen;
  struct Worker;
  class WorkerThread;
  class QueueSocket;
  friend class WorkerThread;
  friend class QueueSocket;

  // Module and workers (CPGExtTcp.cpp).
  void threadProc(unsigned int index);
  // ping: also the queue's heartbeat (the worker's own passes only).
  void timerPass(Worker &w, bool ping);
  void serveEvents(Worker &w, PGEpollSet *readSet, PGEpollSet *writeSet);
  void buildSets(Worker &w, PGEpollSet *readSet, PGEpollSet *writeSet);
  void wake(unsigned int worker, unsigned int msg);
  int selectWorker();
  void stopWorkers();
  Listen *listenFind(const PGAddr &addr);
  int listenAdd(const PGAddr &addr, unsigned int mode, unsigned int tunnel);
  void listenDelete(Listen *l);
  void dropWorkerSockets(Worker &w);

  // Sockets (CPGExtTcpSock.cpp).
  Sock *sockFind(const std::string &name);
  bool sockAlive(uint64_t id) const;
  Sock *sockAlloc(int fd, const std::string &name, const PGAddr &addr, unsigned int kind, unsigned int mode,
                  unsigned int tunnel, unsigned int listenWorker, unsigned int worker);
  // Out of every list and closed; reset: by a reset (a cut stream), else
  // an orderly close after what was written.
  void sockFree(Sock *s, bool reset = false);
  // The owner is told how the connection ended; closed and reset free it.
  // The kind is always the caller's: a failed read or write is a reset, an
  // orderly end of the local stream a close.
  void sockDisconnect(Sock *s, unsigned int how);
  void sockAccept(Worker &w, Listen *l);
  int sockConnect(const PGAddr &remote, const PGAddr &local, std::string *name);
  void serveSock(Worker &w, Sock *s, bool readable, bool writable);
  void sockSecond(Worker &w, Sock *s);
  void post(Handle *h, unsigned int kind);
  void want(Sock *s, unsigned int bits);
  // The handle no longer reaches its socket (a hand-on it was told still
  // restarts the socket's wait counter).
  static void detach(Handle *h);
  // Restarts the socket's wait counter when one of its handles was told of
  // a hand-on since; called before the counter is counted.
  static void takeHandedOn(Sock *s);
  // The socket a read or write on inst goes to; null (with *len 0) for a
  // bad call or a handle whose socket is gone.
  static Sock *ioSock(void *inst, const void *data, unsigned int *len);
  static bool httpTracked(const Sock *s);
  int rawRead(Sock *s, char *data, unsigned int *len);
  int rawWrite(Sock *s, const char *data, unsigned int *len);
  bool setSockOptions(int fd, const char *who);

  // HTTP tracking (CPGExtTcpHttp.cpp). Each answers false after the socket
  // was freed.
  bool httpServe(Sock *s);
  bool httpRequestHead(Sock *s);
  bool httpAfterHead(Sock *s);
  int httpRead(Sock *s, char *data, unsigned int *len);
  int httpWrite(Sock *s, const char *data, unsigned int *len);
  bool httpResponseHead(Sock *s, const char *data, unsigned int *len);
  // An answer head whose rest met a full socket waits in the socket's out.
  static bool httpHeadHeld(const Sock *s);
  // Sends what is left of the answer head: 1 sent whole (an empty-bodied
  // answer then ended), 0 the rest waits for room, -1 the socket failed
  // and was freed.
  int httpHeadSend(Sock *s);
  // The socket turned writable with a head held: its rest goes, then a
  // close the owner asked meanwhile.
  void httpHeldHeadSend(Sock *s);
  void sockShutWrite(Sock *s);
  void httpReset(Sock *s);
  bool httpSendLocal(Sock *s, const std::string &reply);
  bool httpCacheStep(Sock *s);
  bool httpCacheAnswer(Sock *s);
  void httpCacheSecond(Worker &w, Sock *s);

  std::mutex m_mutex;
  // While a worker serves its sockets after a poll, the results it raises
  // (instance handle, kind) wait here and go to the node once the mutex is
  // released, so the node may act on them on the worker's thread.
  std::vector<std::pair<unsigned int, unsigned int>> *m_outbox = nullptr;
  PGExtTcpConfig m_config;
  bool m_cacheOn = false;
  unsigned int m_context = 0;
  IPGExtProc *m_proc = nullptr;
  bool m_init = false;
  std::vector<std::unique_ptr<Worker>> m_workers;
  std::map<uint64_t, std::unique_ptr<Sock>> m_socks;  // owner of every socket, by serial
  std::map<std::string, uint64_t> m_names;            // registered sockets by name
  std::vector<std::unique_ptr<Handle>> m_handles;
  std::vector<std::unique_ptr<Listen>> m_listens;
  uint64_t m_serial = 0;
};
