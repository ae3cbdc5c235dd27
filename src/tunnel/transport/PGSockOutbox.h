#pragma once
// The outbox of one transport send call: while a call of the transport's Send
// or SendBatch holds the transport lock (and a driver's), the UDP sockets'
// sends made on that thread are copied here instead of going out; after the
// locks are released the call sends them in the order they were made, with
// as few system calls as the kernel allows (sendmmsg, and UDP segmentation
// offload for runs of equal datagrams to one address where the socket offers
// it), and then learns per send item whether its datagrams went, found the
// send buffer full, or failed.
//
// Order: the datagrams of one call leave in the order they were prepared and
// before the call returns, so a caller that serialises its sends (the session
// layer under its own lock) keeps its order; two calls that raced for the
// transport lock were never ordered.
//
// Copies: a datagram is copied into the outbox's byte arena, unless it ends
// with the bytes its send item named as staying unchanged until the flush
// (SetItem): those are sent from where they are, and only what a driver
// wrote before them (its wrapper head in the item's headroom, which the next
// path may write again) is copied.
//
// Threading: one outbox per thread (thread-local), reused from call to call:
// its byte arena and message tables grow to the largest call and stay, so the
// hot path allocates nothing per datagram. Sockets are used under their gate
// (PGSockUdpSocket), never under the transport's or a driver's lock.

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

class PGSockUdpSocket;

// What became of the datagrams of one send item.
enum class PGSockOutcome : uint8_t {
  None,     // nothing was queued for it
  Sent,     // at least one datagram went
  Blocked,  // none went: the send buffer was full
  Failed,   // none went: an error
};

// Process-wide switches of the kernel offloads, for tests and measurements:
// with gso false no send uses UDP segmentation offload (each datagram is its
// own message of the batch), with gro false no socket opened after asks for
// coalesced reads, as on a kernel without them.
void pgSockOffloadAllow(bool gso, bool gro = true);
bool pgSockOffloadGso();
bool pgSockOffloadGro();

class PGSockOutbox {
 public:
  // Bounds of one call's outbox; a send beyond them goes out at once.
  static constexpr unsigned kEntriesMax = 8192;
  static constexpr unsigned kBytesMax = 16u << 20;
  // Segments and bytes of one offloaded message (the kernel's limits).
  static constexpr unsigned kGsoSegmentsMax = 64;
  static constexpr unsigned kGsoBytesMax = 65000;
  // Messages per sendmmsg call.
  static constexpr unsigned kBatchMax = 1024;
  // The longest head before a send item's bytes that is copied alone.
  static constexpr unsigned kHeadMax = 128;

  // Opens the calling thread's outbox for the scope's lifetime. A scope
  // opened while another is open on the thread is inert (the outer one
  // keeps the datagrams and sends them).
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    // The thread's outbox while this scope owns it, else null.
    PGSockOutbox *Box() const { return m_box; }

   private:
    PGSockOutbox *m_box = nullptr;
  };

  // The outbox open on the calling thread, or null.
  static PGSockOutbox *Current();

  // The send item the datagrams queued from now on belong to. bytes ..
  // bytes + length, when given, stay unchanged until the flush: a datagram
  // of those bytes, alone or after a head of at most kHeadMax bytes, is sent
  // from them instead of a copy.
  void SetItem(unsigned item, const void *bytes = nullptr, unsigned length = 0) {
    m_item = item;
    m_stable = static_cast<const uint8_t *>(bytes);
    m_stableLength = bytes ? length : 0;
  }
  // Queues one datagram for the socket (a copy, or the item's own bytes);
  // false when the outbox is full (the caller sends it at once).
  bool Queue(PGSockUdpSocket &sock, const void *data, unsigned length, const sockaddr_storage &dest,
             socklen_t destLength);
  unsigned Queued() const { return unsigned(m_entries.size()); }
  // Sends everything queued, in order, and records each datagram's result.
  void Flush();
  // The outcomes of items 0 .. items - 1 after Flush (valid until the next
  // call on this outbox).
  const PGSockOutcome *Outcomes(unsigned items);
  // A send result as the datagrams' outcome makes it: a send the transport
  // counted as made becomes blocked or failed when none of its datagrams
  // went; other results stay.
  static int Settle(PGSockOutcome outcome, int result);
  // Messages and system calls of the last Flush (for tests).
  unsigned LastMessages() const { return m_lastMessages; }
  unsigned LastCalls() const { return m_lastCalls; }
  // Datagrams queued as whole copies since the scope opened (for tests).
  unsigned Copied() const { return m_copied; }

 private:
  enum class Result : uint8_t { Pending, Sent, Blocked, Failed };
  struct Entry {
    PGSockUdpSocket *sock;
    const uint8_t *bytes;  // the item's own bytes after the copied part, or null
    uint32_t offset;       // the copied part in the arena: a head, or the whole datagram
    uint32_t copied;
    uint32_t length;
    uint32_t item;
    socklen_t destLength;
    sockaddr_storage dest;
    Result result;
  };
  struct Message {
    uint32_t first;  // entries [first, first + count)
    uint32_t count;
    uint16_t segment;  // 0: one datagram; else the offload's segment size
  };

  void clear();
  void flushSocket(uint32_t first, uint32_t end);
  void sendMessages(PGSockUdpSocket &sock, int fd, uint32_t first, uint32_t end);
  void sendOne(PGSockUdpSocket &sock, int fd, Entry &entry);
  bool sameDest(const Entry &a, const Entry &b) const;
  // The datagram's pieces (1 or 2) into iov.
  unsigned iovsOf(const Entry &entry, iovec *iov) const;

  std::vector<uint8_t> m_bytes;
  std::vector<Entry> m_entries;
  std::vector<Message> m_messages;
  std::vector<mmsghdr> m_headers;
  std::vector<iovec> m_iovs;
  std::vector<size_t> m_iovStart;  // each message's first piece, and the end
  struct Control {
    alignas(cmsghdr) unsigned char bytes[CMSG_SPACE(sizeof(uint16_t))];
  };
  std::vector<Control> m_controls;  // one per message
  std::vector<PGSockOutcome> m_outcomes;
  unsigned m_item = 0;
  const uint8_t *m_stable = nullptr;
  unsigned m_stableLength = 0;
  unsigned m_copied = 0;
  bool m_open = false;
  unsigned m_lastMessages = 0;
  unsigned m_lastCalls = 0;
};
