#pragma once
// A select()-shaped poll over Linux epoll.
//
// The engine's socket loops empty a read set and a write set on every pass,
// add the descriptors they care about, wait, then ask per descriptor whether
// it became ready. The kernel keeps the registrations between passes: the
// wait passes it only what changed since the last wait, so a loop that asks
// for the same descriptors pass after pass makes no registration calls.
//
// A descriptor leaves the poll before it is closed: its owner calls
// pgEpollRemove (or pgEpollRemoveClose) first. The poll names a descriptor
// it holds in later calls (a slot no set asks for leaves the kernel queue at
// the next wait), so a descriptor closed while still held would be named
// after its number went to another socket, perhaps one another thread is
// making just then. Removal is synchronous: once it returns, no call of the
// poll names the number again until it is added anew.
//
// A number may still come back between two passes as a new socket (removed,
// closed, reopened). A caller that knows its sockets gives each one an
// identity (pgEpollSetAddId: any non-zero number that changes whenever the
// number names a new socket), and the wait registers a slot again when its
// identity changed. Without an identity the wait renews the slot's
// registration on every pass (one call), so a reused number is always
// watched.
//
// Threading: the sets, the wait and the readiness questions belong to the
// thread of the loop that owns the poll. pgEpollRemove may come from any
// thread (a socket closed by another thread of its owner); the poll's lock
// is a leaf, held for its own table and registration calls only, never
// across the wait itself. A caller that adds a descriptor another thread
// may close holds a lock of its own across the add and the close, so the
// add never names a number already closed.
//
// Readiness follows select(): an error or hang-up on a descriptor counts as
// readable for the read set and writable for the write set, so a loop that
// reads sees the failure.

#include <sys/epoll.h>

#include <cstdint>
#include <memory>
#include <mutex>

constexpr unsigned kPGEpollSlots = 128;
constexpr unsigned kPGEpollEvents = 256;

// Interest bits of a slot.
constexpr uint32_t kPGEpollRead = 2;
constexpr uint32_t kPGEpollWrite = 1;

struct PGEpoll;

// What a socket that closes on its own (a wrapper of PGSocket.h) keeps of
// the poll it was added to: the poll while its queue is open, nothing once
// the poll closed or went away, so a socket that outlives its poll never
// reaches it.
struct PGEpollLink {
  std::mutex lock;  // taken before the poll's own lock, never inside it
  PGEpoll *poll = nullptr;
};

struct PGEpoll {
  ~PGEpoll();                          // cuts the link
  int fd[kPGEpollSlots];               // -1 marks a free slot
  uint32_t registered[kPGEpollSlots];  // what the kernel holds now
  uint32_t wanted[kPGEpollSlots];      // what the caller asked for since
  uint32_t id[kPGEpollSlots];          // the socket's identity, 0 unknown
  uint8_t renew[kPGEpollSlots];        // register again at the next wait
  epoll_event events[kPGEpollEvents];
  int eventCount;                     // events of the last wait, 0 after a set is emptied
  int queue;                          // the epoll descriptor, -1 when none
  uint64_t ctlCalls;                  // registration changes passed to the kernel (diagnostics)
  std::mutex lock;                    // guards the slots, the queue and the link against pgEpollRemove
  std::shared_ptr<PGEpollLink> link;  // made by pgEpollCreate, cut by pgEpollClose
};

// Kind 0 is the read set, kind 1 the write set.
struct PGEpollSet {
  PGEpoll *epoll;
  unsigned kind;
};

// All slots free, no events, no kernel queue.
void pgEpollInit(PGEpoll *poll);
// Creates the kernel queue and resets the object. Returns the queue
// descriptor, or a negative value (queue left at -1) on failure.
int pgEpollCreate(PGEpoll *poll);
// Closes the kernel queue when there is one; every slot is free after.
void pgEpollClose(PGEpoll *poll);
// Takes the descriptor out of the kernel queue and frees its slot now, so no
// later call of the poll names it. Call it before closing a descriptor the
// poll may hold; a descriptor it does not hold, or a closed poll, is no
// error. Any thread.
void pgEpollRemove(PGEpoll *poll, int fd);
// pgEpollRemove, then close(fd). A negative fd is ignored.
void pgEpollRemoveClose(PGEpoll *poll, int fd);
// The poll's link (null while it has no queue), for a socket added to it.
std::shared_ptr<PGEpollLink> pgEpollLinkOf(PGEpoll *poll);
// pgEpollRemove on the linked poll if it is still there; a null link is
// no error. Any thread.
void pgEpollLinkRemove(PGEpollLink *link, int fd);

void pgEpollSetInit(PGEpollSet *set, unsigned kind, PGEpoll *poll);
// Drops this set's interest from every slot; a descriptor left in neither set
// at the next wait leaves the kernel queue and its slot then. Clears the
// last events.
void pgEpollSetZero(PGEpollSet *set);
// Adds this set's interest for the descriptor, without an identity. Past 128
// distinct descriptors the descriptor is not watched (silently).
void pgEpollSetAdd(int fd, PGEpollSet *set);
// The same for a socket of the given identity (non-zero; see above).
void pgEpollSetAddId(int fd, uint32_t id, PGEpollSet *set);
// True when the last wait reported the descriptor ready for this set.
int pgEpollSetIsSet(int fd, PGEpollSet *set);
// Brings the kernel queue in line with the sets, then waits up to timeoutMs
// (negative: no limit). Returns the number of events, 0 on time-out, -1 on
// failure or when neither set is given. maxFd and exceptSet are accepted for
// the select() shape and ignored.
int pgEpollWait(int maxFd, PGEpollSet *readSet, PGEpollSet *writeSet, void *exceptSet, int timeoutMs);
