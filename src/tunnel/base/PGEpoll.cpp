#include "PGEpoll.h"

#include "PGLog.h"

#include <unistd.h>
#include <cerrno>

namespace {

uint32_t kernelMask(uint32_t interest) {
  uint32_t mask = 0;
  if (interest & kPGEpollRead) mask |= EPOLLIN | EPOLLRDHUP;
  if (interest & kPGEpollWrite) mask |= EPOLLOUT;
  return mask;
}

uint32_t setBit(const PGEpollSet *set) {
  return set->kind == 0 ? kPGEpollRead : kPGEpollWrite;
}

// Brings the kernel's registration of one slot in line with the wanted
// interest. epoll keeps one registration per descriptor, so a change is an
// ADD, MOD or DEL. A descriptor closed and reopened under the same number is
// no longer registered (MOD gives ENOENT), and one that is still registered
// through a duplicate gives EEXIST on ADD: both fall back to the other call,
// so a reused number is always watched. A slot to renew is registered again
// even when its interest did not change.
void applyChange(PGEpoll *poll, unsigned slot) {
  const uint32_t from = poll->registered[slot];
  const uint32_t to = poll->wanted[slot];
  const int fd = poll->fd[slot];
  const bool renew = poll->renew[slot] && to != 0;
  poll->renew[slot] = 0;
  if ((from != to || renew) && poll->queue >= 0) {
    epoll_event ev{};
    ev.events = kernelMask(to);
    ev.data.fd = fd;
    bool ok = true;
    poll->ctlCalls++;
    if (to == 0) {
      // The descriptor may be closed already, which removed it: nothing to do.
      epoll_ctl(poll->queue, EPOLL_CTL_DEL, fd, &ev);
    } else if (from == 0) {
      ok = epoll_ctl(poll->queue, EPOLL_CTL_ADD, fd, &ev) == 0 ||
           (errno == EEXIST && epoll_ctl(poll->queue, EPOLL_CTL_MOD, fd, &ev) == 0);
    } else {
      ok = epoll_ctl(poll->queue, EPOLL_CTL_MOD, fd, &ev) == 0 ||
           (errno == ENOENT && epoll_ctl(poll->queue, EPOLL_CTL_ADD, fd, &ev) == 0);
    }
    // A refused registration (a bad descriptor) is tried again on the next wait.
    poll->registered[slot] = ok ? to : 0;
  } else {
    poll->registered[slot] = to;
  }
  if (to == 0) {
    poll->fd[slot] = -1;
    poll->registered[slot] = 0;
    poll->id[slot] = 0;
  }
}

int findSlot(const PGEpoll *poll, int fd) {
  for (unsigned i = 0; i < kPGEpollSlots; i++) {
    if (poll->fd[i] == fd) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void pgEpollInit(PGEpoll *poll) {
  for (unsigned i = 0; i < kPGEpollSlots; i++) {
    poll->fd[i] = -1;
    poll->registered[i] = 0;
    poll->wanted[i] = 0;
    poll->id[i] = 0;
    poll->renew[i] = 0;
  }
  for (auto &ev : poll->events) ev = epoll_event{};
  poll->eventCount = 0;
  poll->ctlCalls = 0;
  poll->queue = -1;
}

int pgEpollCreate(PGEpoll *poll) {
  const int queue = epoll_create1(EPOLL_CLOEXEC);
  if (queue < 0) {
    poll->queue = -1;
    return queue;
  }
  pgEpollInit(poll);
  poll->queue = queue;
  return queue;
}

void pgEpollClose(PGEpoll *poll) {
  if (poll->queue >= 0) {
    close(poll->queue);
    poll->queue = -1;
  }
}

void pgEpollSetInit(PGEpollSet *set, unsigned kind, PGEpoll *poll) {
  set->epoll = poll;
  set->kind = kind;
}

void pgEpollSetZero(PGEpollSet *set) {
  PGEpoll *poll = set->epoll;
  const uint32_t bit = setBit(set);
  for (unsigned i = 0; i < kPGEpollSlots; i++) {
    if (poll->fd[i] >= 0) poll->wanted[i] &= ~bit;
  }
  poll->eventCount = 0;
}

void pgEpollSetAddId(int fd, uint32_t id, PGEpollSet *set) {
  if (fd < 0) return;
  PGEpoll *poll = set->epoll;
  int slot = findSlot(poll, fd);
  if (slot < 0) slot = findSlot(poll, -1);
  for (unsigned i = 0; slot < 0 && i < kPGEpollSlots; i++) {
    // A slot no set asks for since the last zero leaves now.
    if (poll->wanted[i] == 0) {
      applyChange(poll, i);
      slot = static_cast<int>(i);
    }
  }
  if (slot < 0) return;  // all 128 slots taken: not watched, silently
  poll->fd[slot] = fd;
  poll->wanted[slot] |= setBit(set);
  // Unknown sockets are renewed on every pass, known ones when they change.
  if (id == 0 || poll->id[slot] != id) poll->renew[slot] = 1;
  poll->id[slot] = id;
}

void pgEpollSetAdd(int fd, PGEpollSet *set) {
  pgEpollSetAddId(fd, 0, set);
}

int pgEpollSetIsSet(int fd, PGEpollSet *set) {
  const PGEpoll *poll = set->epoll;
  const uint32_t bit = setBit(set);
  const int slot = findSlot(poll, fd);
  if (fd < 0 || slot < 0 || !(poll->registered[slot] & bit)) return 0;
  const uint32_t ready =
      bit == kPGEpollRead ? (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP) : (EPOLLOUT | EPOLLERR | EPOLLHUP);
  for (int i = 0; i < poll->eventCount; i++) {
    if (poll->events[i].data.fd == fd && (poll->events[i].events & ready)) return 1;
  }
  return 0;
}

int pgEpollWait(int maxFd, PGEpollSet *readSet, PGEpollSet *writeSet, void *exceptSet, int timeoutMs) {
  (void)maxFd;
  (void)exceptSet;
  PGEpoll *poll = readSet ? readSet->epoll : (writeSet ? writeSet->epoll : nullptr);
  if (!poll || poll->queue < 0) return -1;
  for (unsigned i = 0; i < kPGEpollSlots; i++) {
    if (poll->fd[i] >= 0) applyChange(poll, i);
  }
  const int count =
      epoll_wait(poll->queue, poll->events, static_cast<int>(kPGEpollEvents), timeoutMs < 0 ? -1 : timeoutMs);
  if (count < 0) return -1;
  poll->eventCount = count;
  return count;
}
