#pragma once
// A select()-shaped poll over Linux epoll.
//
// The engine's socket loops empty a read set and a write set on every pass,
// add the descriptors they care about, wait, then ask per descriptor whether
// it became ready. The kernel keeps the registrations between passes: the
// wait passes it only what changed since the last wait, so a loop that asks
// for the same descriptors pass after pass makes no registration calls.
//
// A descriptor may be closed and its number reused between two passes;
// closing removed the old socket from the kernel queue. A caller that knows
// its sockets gives each one an identity (pgEpollSetAddId: any non-zero
// number that changes whenever the number names a new socket), and the wait
// registers a slot again when its identity changed. Without an identity the
// wait renews the slot's registration on every pass (one call), so a reused
// number is always watched.
//
// Threading: a poll object and its two sets belong to the thread of the loop
// that owns them; nothing here takes a lock.
//
// Readiness follows select(): an error or hang-up on a descriptor counts as
// readable for the read set and writable for the write set, so a loop that
// reads sees the failure.

#include <sys/epoll.h>

#include <cstdint>

constexpr unsigned kPGEpollSlots = 128;
constexpr unsigned kPGEpollEvents = 256;

// Interest bits of a slot.
constexpr uint32_t kPGEpollRead = 2;
constexpr uint32_t kPGEpollWrite = 1;

struct PGEpoll {
  int fd[kPGEpollSlots];               // -1 marks a free slot
  uint32_t registered[kPGEpollSlots];  // what the kernel holds now
  uint32_t wanted[kPGEpollSlots];      // what the caller asked for since
  uint32_t id[kPGEpollSlots];          // the socket's identity, 0 unknown
  uint8_t renew[kPGEpollSlots];        // register again at the next wait
  epoll_event events[kPGEpollEvents];
  int eventCount;     // events of the last wait, 0 after a set is emptied
  int queue;          // the epoll descriptor, -1 when none
  uint64_t ctlCalls;  // registration changes passed to the kernel (diagnostics)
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
// Closes the kernel queue when there is one.
void pgEpollClose(PGEpoll *poll);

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
