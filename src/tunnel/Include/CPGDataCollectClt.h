#pragma once
// A small request/reply client over UDP through which a node reports usage
// data to a data-collection service and receives its answers.
//
// Requests of up to 16384 bytes travel as slices of 1024 bytes, each in one
// datagram; the service acknowledges with a mask of the slices it holds,
// unacknowledged slices are resent every second, and the reply comes back the
// same way. At most 16 requests are kept.
//
// Datagram (both directions, integers big-endian), 24-byte header + data:
//   0  u8   action code             (ack: the same)
//   1  u8   kind: 0 slice, 1 ack
//   2  u8   0
//   3  u8   result code (replies; 0 from the client; ack: 0)
//   4  u32  session identifier
//   8  u8   slice index            | ack: u32 mask of the slices held
//   9  u8   slice count            |
//   10 u16  0                      |
//   12 u32  checksum of the data    (ack: 0)
//   16 8 bytes 0
//   24 up to 1024 bytes of slice data (ack: none)
// Slice i carries bytes i*1024 .. i*1024+1023. A request of length 0 is one
// slice with count 0. Checksum: h = 0; for k = s, s+8, ... below
// min(session % 1024, data length): h = h*31 + data[k] (32 bits), where s is
// the service's start offset.
//
// The service: the caller names it (SetService: host names or literals and a
// base port); each lookup picks one name at random and a random r in 0..7,
// and talks to base port + r with checksum start offset r. Without names the
// client sends nothing. Datagrams from any other address are ignored.
//
// Threading: PutRequest, GetReply, SetEnable, SetCallback and SetService may
// be called from any thread; SecondProc comes from the node's dispatch thread.
// The client's lock guards all state; callbacks run without it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PGAddr.h"

class IPGDataCollectProc {
 public:
  // A request finished: result 3 for a timeout, else the reply's result code.
  virtual void OnComplete(std::uint32_t context, std::uint32_t sessId, unsigned result) = 0;
  virtual ~IPGDataCollectProc() = default;
};

class CPGDataCollectClt {
 public:
  static constexpr unsigned kSliceBytes = 1024;
  static constexpr unsigned kHeaderBytes = 24;
  static constexpr unsigned kMaxRequestBytes = 16384;
  static constexpr unsigned kMaxRequests = 16;
  static constexpr unsigned kMaxSlices = 32;
  static constexpr unsigned kActions = 6;
  static constexpr unsigned kBufferBytes = 2048;
  static constexpr std::uint16_t kDefaultBasePort = 6736;
  static constexpr unsigned kResultTimeout = 3;
  static constexpr unsigned kFlagSilent = 1;

  // rand: random 32-bit values (the OS generator by default).
  explicit CPGDataCollectClt(std::function<std::uint32_t()> rand = {});
  virtual ~CPGDataCollectClt();
  CPGDataCollectClt(const CPGDataCollectClt &) = delete;
  CPGDataCollectClt &operator=(const CPGDataCollectClt &) = delete;

  // Registers the client under context. True; true at once when open.
  bool Open(std::uint32_t context);
  // Closes the sockets, drops every request, unregisters.
  void Close();
  // Once a second with the node's second counter.
  void SecondProc(std::uint32_t second);

  // The session identifier, or 0 (not open or not enabled, length above
  // 16384, queue full with nothing to replace, no memory).
  std::uint32_t PutRequest(unsigned action, unsigned flags, unsigned order, unsigned timeoutSec,
                           const void *data, unsigned length);
  // Copies a finished request's reply (*size in: room, out: length) and its
  // action. The request is removed once found, whether it fitted or not.
  bool GetReply(std::uint32_t sessId, unsigned *action, void *buf, unsigned *size);
  void SetEnable(unsigned enabled);
  // Callback for one action code (0 to 5); not owned. False above 5.
  bool SetCallback(unsigned action, IPGDataCollectProc *proc);
  // Names of the service (at most 4 are used) and its base port. An empty
  // list leaves the client inert.
  void SetService(std::vector<std::string> names, std::uint16_t basePort = kDefaultBasePort);

 private:
  struct Request;
  enum class State { Queued = 1, Sent, Acked, Receiving, Finished, Reported };

  void resolvePass(std::uint32_t t);
  void receivePass(std::uint32_t t);
  void handleDatagram(const std::uint8_t *dg, unsigned len, std::uint32_t t);
  void sendPass(std::uint32_t t);
  void completionPass(std::uint32_t t);
  int sockOpen();
  void closeSockets();
  bool sendSlice(int fd, const Request &r, unsigned index);
  bool sendAck(int fd, unsigned action, std::uint32_t sessId, std::uint32_t mask);
  bool sendTo(int fd, const std::uint8_t *dg, unsigned len);
  std::uint32_t checksum(const std::uint8_t *data, unsigned len, std::uint32_t sessId) const;
  void finish(Request &r, unsigned result, std::uint32_t t);
  void markIdleIfEmpty(std::uint32_t t);

  std::function<std::uint32_t()> m_rand;
  std::mutex m_lock;
  bool m_open = false;
  unsigned m_enabled = 1;
  std::uint32_t m_context = 0;

  std::vector<std::string> m_names;
  std::uint16_t m_basePort = kDefaultBasePort;
  bool m_resolved = false;
  unsigned m_offset = 0;
  unsigned m_failCount = 0;
  std::uint32_t m_failSecond = 0;
  PGAddr m_service{};

  int m_sock4 = -1, m_sock6 = -1;
  unsigned m_sockWord = 0;  // 1 IPv4 open, 2 IPv4 failed, 4 IPv6 open, 8 IPv6 failed
  std::unique_ptr<std::uint8_t[]> m_buffer;

  std::uint32_t m_now = 0, m_idleSince = 0;
  unsigned m_work = 0;  // 1 requests to send or receive, 2 completions to report
  std::vector<std::unique_ptr<Request>> m_requests;
  IPGDataCollectProc *m_callbacks[kActions] = {};
};

// Process-wide registry of clients by their node's context value.
class CPGContextStackList {
 public:
  // Adds, replaces or (with null) removes the entry.
  void Set(std::uint32_t context, CPGDataCollectClt *client);
  CPGDataCollectClt *Find(std::uint32_t context);

 private:
  std::mutex m_lock;
  std::vector<std::pair<std::uint32_t, CPGDataCollectClt *>> m_list;
};
CPGContextStackList &pgCollectRegistry();
