#pragma once
// Socket wrappers under the engine's socket loops.
//
// Every socket is non-blocking and never raises SIGPIPE (sends use
// MSG_NOSIGNAL, and pgSocketInit ignores the signal for the process). A
// wrapper that failed closes itself, or reopens itself inside FdSet, at most
// once per owner tick: the owner feeds its tick to SetStatus on every timer
// pass, and a close or reopen only happens when that stamp has moved since
// the socket was last opened or closed.
//
// Threading: a wrapper belongs to the thread of the loop that owns it, except
// that any thread may Send on a CPGSocketQueue (that is how other threads
// post to the loop), and close it.
//
// FdSet remembers the poll it added the socket to (its link), and every
// close (Close, a close after failures, the destructor) takes the descriptor
// out of that poll first, so the poll never names a closed number. A poll
// that closed or went away first is left alone.

#include "PGAddr.h"
#include "PGEpoll.h"

#include <cstdint>
#include <mutex>

constexpr unsigned kPGSocketTagMax = 63;

// A UDP socket bound to 127.0.0.1 that sends datagrams to itself: a loop's
// message queue that also wakes the loop's poll. Datagrams from any other
// sender are dropped.
class CPGSocketQueue {
 public:
  CPGSocketQueue() = default;
  virtual ~CPGSocketQueue();
  CPGSocketQueue(const CPGSocketQueue &) = delete;
  CPGSocketQueue &operator=(const CPGSocketQueue &) = delete;

  // 0 for a tag longer than 63 characters or when the socket cannot be made.
  // bufSize 0 keeps the system's buffer sizes.
  int Open(const char *tag, unsigned bufSize, unsigned failLimit);
  void Close();
  int IsOpen();
  // One datagram to the queue itself: the byte count, or -1. With
  // closeOnError, a hard failure closes the queue (once per owner tick).
  int Send(const void *data, unsigned length, unsigned closeOnError);
  // One datagram: its length, or -1 for nothing, a failure or a foreign
  // sender. Repeated failures close the queue.
  int Receive(void *buffer, unsigned size);
  // Adds the socket to the set, reopening a closed one first when the stamp
  // allows. Returns the larger of maxFd and the descriptor.
  int FdSet(PGEpollSet *set, int maxFd);
  int FdIsSet(PGEpollSet *set);
  void SetStatus(unsigned stamp);
  // The queue's own address (127.0.0.1 and the port the system chose).
  PGAddr GetAddr();

 protected:
  virtual void OnOpen() {}
  virtual void OnClose() {}

 private:
  int OpenSocket();
  bool CloseSocket();

  std::mutex m_mutex;  // guards everything below
  int m_fd = -1;
  std::shared_ptr<PGEpollLink> m_poll;  // the poll FdSet last added the socket to
  PGAddr m_addr{};
  unsigned m_stamp = 0;
  unsigned m_stampOpenClose = 0;
  unsigned m_recvFail = 0;
  char m_tag[kPGSocketTagMax + 1] = {};
  unsigned m_bufSize = 0;
  unsigned m_failLimit = 0;
  // The identity the loop's wait knows the open descriptor by (renewed with
  // each opening; a range of its own, apart from the transport's table's).
  static constexpr uint32_t kQueueIdBase = 0xC0000000u;
  uint32_t m_opened = 0;
  uint32_t m_openId = 0;
};

// A non-blocking TCP listening socket over IPv4.
class CPGSocketListen {
 public:
  CPGSocketListen() = default;
  virtual ~CPGSocketListen();
  CPGSocketListen(const CPGSocketListen &) = delete;
  CPGSocketListen &operator=(const CPGSocketListen &) = delete;

  // A zero port listens on 80; a zero limit means 8 accept failures.
  int Open(const char *tag, const PGAddr *addr, unsigned failLimit);
  void Close();
  int IsOpen() const { return m_fd != -1; }
  int FdSet(PGEpollSet *set, int maxFd);
  int FdIsSet(PGEpollSet *set);
  void SetStatus(unsigned stamp) { m_stamp = stamp; }
  // True while the descriptor still answers; otherwise closes and is false.
  int Check();
  // The new descriptor with the peer's IPv4 address and port, or -1.
  int Accept(PGAddr *peer);

 private:
  int OpenSocket();

  int m_fd = -1;
  std::shared_ptr<PGEpollLink> m_poll;  // the poll FdSet last added the socket to
  unsigned m_stamp = 0;
  unsigned m_stampOpenClose = 0;
  unsigned m_acceptFail = 0;
  char m_tag[kPGSocketTagMax + 1] = {};
  PGAddr m_addr{};
  unsigned m_failLimit = 8;
};

// A non-blocking TCP client socket over IPv4 or IPv6 (the server address's
// kind decides). The connection completes in the background: the first
// FdIsSet on a write set, or the first Send, tells whether it went through.
// failLimit receive failures in a row (an orderly shutdown counts) close it;
// FdSet opens it again.
class CPGSocketConnect {
 public:
  CPGSocketConnect() = default;
  virtual ~CPGSocketConnect();
  CPGSocketConnect(const CPGSocketConnect &) = delete;
  CPGSocketConnect &operator=(const CPGSocketConnect &) = delete;

  // 0 for a tag longer than 63 characters, an empty server address, or when
  // the socket cannot be made or the connect fails at once. bufSize 0 keeps
  // the system's buffer sizes.
  int Open(const char *tag, const PGAddr *server, unsigned bufSize, unsigned failLimit);
  void Close();
  int IsOpen() const { return m_fd != -1; }
  // Bytes sent, or -1 (logged).
  int Send(const void *data, unsigned length);
  // Bytes received, or -1: silently when nothing is there yet, else logged
  // and counted.
  int Receive(void *buffer, unsigned size);
  // Adds the socket to the set, reopening a closed one first (after a failed
  // reopen it waits 50 ms, so a loop without a server does not spin). Returns
  // the larger of maxFd and the descriptor.
  int FdSet(PGEpollSet *set, int maxFd);
  int FdIsSet(PGEpollSet *set);

 private:
  int OpenSocket();

  int m_fd = -1;
  std::shared_ptr<PGEpollLink> m_poll;  // the poll FdSet last added the socket to
  PGAddr m_server{};
  unsigned m_recvFail = 0;
  char m_tag[kPGSocketTagMax + 1] = {};
  unsigned m_bufSize = 0;
  unsigned m_failLimit = 0;
};

// A UDP socket over IPv4 or IPv6 with buffer sizing, a per-datagram
// time-to-live and accounting of send failures.
class CPGSocketUDP {
 public:
  CPGSocketUDP() = default;
  virtual ~CPGSocketUDP();
  CPGSocketUDP(const CPGSocketUDP &) = delete;
  CPGSocketUDP &operator=(const CPGSocketUDP &) = delete;

  // family 0 IPv4, 1 IPv6. Loopback bind addresses (and, for IPv4, anything
  // that is not IPv4) become the any-address. 0 for a bad tag or family.
  int SetParam(const char *tag, unsigned family, const PGAddr *bindAddr, unsigned server, unsigned scaleCount,
               unsigned baseBufKB, unsigned failLimit);
  int Open();
  void Close();
  // Bytes sent; a send that would block counts as sent whole; 0 for a
  // failure without an error; -1 otherwise. ttl 0 keeps the socket's.
  int Send(const void *data, unsigned length, const PGAddr *dest, unsigned ttl);
  // The datagram's length with its sender (port in host order), or -1.
  int Receive(void *buffer, unsigned size, PGAddr *from);
  // Writes the descriptor and returns true when flag is set.
  int GetFd(int *fd, unsigned flag);
  void GetLocalAddr(PGAddr *addr);
  int FdSet(PGEpollSet *set, int maxFd);
  int FdIsSet(PGEpollSet *set);
  void SetStatus(unsigned stamp) { m_stamp = stamp; }
  // The last error number, cleared.
  int TakeError();

  // Buffer size in KB: base rounded up to a multiple of 256, times a factor
  // from the scale count (count / 1024 for servers, count / 128 otherwise,
  // at least 1), capped at 32768 KB for servers and 2048 KB otherwise.
  static unsigned CalcBufSize(unsigned baseBufKB, unsigned server, unsigned scaleCount);

 protected:
  // Called after failLimit send failures in a row.
  virtual void OnError(int errorNumber, const PGAddr *addr);

 private:
  int m_fd = -1;
  std::shared_ptr<PGEpollLink> m_poll;  // the poll FdSet last added the socket to
  PGAddr m_local{};
  unsigned m_sendFail = 0;
  unsigned m_stampError = 0;
  unsigned m_stamp = 0;
  int m_lastError = 0;
  char m_tag[kPGSocketTagMax + 1] = {};
  unsigned m_family = 2;
  PGAddr m_bind{};
  unsigned m_server = 0;
  unsigned m_scaleCount = 0;
  unsigned m_baseBufKB = 0;
  unsigned m_failLimit = 0;
};

// Plain UDP helpers for sockets without a wrapper object.
namespace SocketUDPStatic {
// family 0 IPv4, 1 IPv6; bufSize in bytes, 0 for the default. The descriptor
// or -1; *retry is 1 when the socket could not be created or bound.
int Open(unsigned family, unsigned bufSize, const PGAddr *bindAddr, PGAddr *local, unsigned *retry);
int OpenAddr(unsigned bufSize, const PGAddr *bindAddr, PGAddr *local);
int OpenAddr6(unsigned bufSize, const PGAddr *bindAddr, PGAddr *local);
// Tries the bind address's port and each following one, at most count
// times, stopping at a failure that a retry cannot mend. The descriptor and
// the port that bound, or -1.
int OpenPortTryFamily(unsigned family, unsigned count, const PGAddr *bindAddr, unsigned *port);
int OpenPortTry(unsigned count, const PGAddr *bindAddr, unsigned *port);
int OpenPortTry6(unsigned count, const PGAddr *bindAddr, unsigned *port);
}  // namespace SocketUDPStatic

void pgSocketClose(int fd);
// Bytes sent (a send that would block counts as sent whole), or -1.
int pgSocketSendTo4(int fd, const void *data, unsigned length, const PGAddr *dest);
int pgSocketSendTo6(int fd, const void *data, unsigned length, const PGAddr *dest);
// The datagram's length with its sender (port in host order, flag 0), or -1.
int pgSocketRecvFrom4(int fd, void *buffer, unsigned size, PGAddr *from);
int pgSocketRecvFrom6(int fd, void *buffer, unsigned size, PGAddr *from);

// A NAT64 prefix learnt from a server whose IPv4 address came back as IPv6.
struct PGNat64 {
  unsigned valid;
  unsigned char prefix[8];
};
void pgNat64Init(PGNat64 *nat);
// Records the first 8 bytes of obtained when known is IPv4 and obtained is
// IPv6 (a recorded prefix is never replaced); true in that case.
int pgNat64Detect(PGNat64 *nat, const PGAddr *obtained, const PGAddr *known);
int pgNat64PrefixMatch(const PGNat64 *nat, const PGAddr *addr);
// Leaves the IPv4 form of a matching address; true when it matched.
int pgNat64AddrStrip(const PGNat64 *nat, PGAddr *addr);
int pgNat64PrefixGet(const PGNat64 *nat, unsigned char prefix[8]);
int pgNat64PrefixGet(const PGNat64 *nat, PGAddr *addr);

// Marks the socket layer initialised; always 1.
int pgSocketInit();
int pgSocketIsInit();
