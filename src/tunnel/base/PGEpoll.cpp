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
      // The owner removes a descriptor before closing it, so this one is
      // still open: a failure means it was closed while the poll held it.
      if (epoll_ctl(poll->queue, EPOLL_CTL_DEL, fd, &ev) != 0 && (errno == EBADF || errno == ENOENT)) {
        pgLogPrint(0, "PGEpoll: descriptor %d was closed before it left the poll", fd);
      }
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

void freeSlot(PGEpoll *poll, unsigned slot) {
  poll->fd[slot] = -1;
  poll->registered[slot] = 0;
  poll->wanted[slot] = 0;
  poll->id[slot] = 0;
  poll->renew[slot] = 0;
}

void initLocked(PGEpoll *poll) {
  for (unsigned i = 0; i < kPGEpollSlots; i++) freeSlot(poll, i);
  for (auto &ev : poll->events) ev = epoll_event{};
  poll->eventCount = 0;
  poll->ctlCalls = 0;
  poll->queue = -1;
}

// The link goes dead before the poll closes: a socket closing meanwhile
// either removes itself from the open poll or finds the link empty. Taken
// without the poll's lock (the link's lock comes first).
void cutLink(const std::shared_ptr<PGEpollLink> &link) {
  if (!link) return;
  std::lock_guard guard(link->lock);
  link->poll = nullptr;
}

}  // namespace

PGEpoll::~PGEpoll() {
  cutLink(link);
}

void pgEpollInit(PGEpoll *poll) {
  std::lock_guard guard(poll->lock);
  initLocked(poll);
}

int pgEpollCreate(PGEpoll *poll) {
  std::shared_ptr<PGEpollLink> old;
  {
    std::lock_guard guard(poll->lock);
    old = std::move(poll->link);
  }
  cutLink(old);
  const int queue = epoll_create1(EPOLL_CLOEXEC);
  auto link = queue >= 0 ? std::make_shared<PGEpollLink>() : nullptr;
  if (link) link->poll = poll;
  std::lock_guard guard(poll->lock);
  if (queue < 0) {
    poll->queue = -1;
    return queue;
  }
  initLocked(poll);
  poll->queue = queue;
  poll->link = std::move(link);
  return queue;
}

void pgEpollClose(PGEpoll *poll) {
  std::shared_ptr<PGEpollLink> link;
  {
    std::lock_guard guard(poll->lock);
    link = std::move(poll->link);
  }
  cutLink(link);
  std::lock_guard guard(poll->lock);
  if (poll->queue >= 0) {
    close(poll->queue);
    poll->queue = -1;
  }
  // Closing the queue dropped every registration.
  for (unsigned i = 0; i < kPGEpollSlots; i++) freeSlot(poll, i);
  poll->eventCount = 0;
}

void pgEpollRemove(PGEpoll *poll, int fd) {
  if (fd < 0) return;
  std::lock_guard guard(poll->lock);
  const int slot = findSlot(poll, fd);
  if (slot < 0) return;
  if (poll->registered[slot] != 0 && poll->queue >= 0) {
    epoll_event ev{};
    poll->ctlCalls++;
    epoll_ctl(poll->queue, EPOLL_CTL_DEL, fd, &ev);
  }
  freeSlot(poll, static_cast<unsigned>(slot));
}

void pgEpollRemoveClose(PGEpoll *poll, int fd) {
  if (fd < 0) return;
  pgEpollRemove(poll, fd);
  close(fd);
}

std::shared_ptr<PGEpollLink> pgEpollLinkOf(PGEpoll *poll) {
  std::lock_guard guard(poll->lock);
  return poll->link;
}

void pgEpollLinkRemove(PGEpollLink *link, int fd) {
  if (!link || fd < 0) return;
  std::lock_guard guard(link->lock);
  if (link->poll) pgEpollRemove(link->poll, fd);
}

void pgEpollSetInit(PGEpollSet *set, unsigned kind, PGEpoll *poll) {
  set->epoll = poll;
  set->kind = kind;
}

void pgEpollSetZero(PGEpollSet *set) {
  PGEpoll *poll = set->epoll;
  std::lock_guard guard(poll->lock);
  const uint32_t bit = setBit(set);
  for (unsigned i = 0; i < kPGEpollSlots; i++) {
    if (poll->fd[i] >= 0) poll->wanted[i] &= ~bit;
  }
  poll->eventCount = 0;
}

void pgEpollSetAddId(int fd, uint32_t id, PGEpollSet *set) {
  if (fd < 0) return;
  PGEpoll *poll = set->epoll;
  std::lock_guard guard(poll->lock);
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
  PGEpoll *poll = set->epoll;
  const uint32_t bit = setBit(set);
  std::lock_guard guard(poll->lock);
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
  if (!poll) return -1;
  int queue;
  {
    std::lock_guard guard(poll->lock);
    if (poll->queue < 0) return -1;
    for (unsigned i = 0; i < kPGEpollSlots; i++) {
      if (poll->fd[i] >= 0) applyChange(poll, i);
    }
    queue = poll->queue;
  }
  // Without the lock: a removal meanwhile reaches the kernel queue at once,
  // and an event it leaves behind finds no slot afterwards.
  const int count =
      epoll_wait(queue, poll->events, static_cast<int>(kPGEpollEvents), timeoutMs < 0 ? -1 : timeoutMs);
  if (count < 0) return -1;
  std::lock_guard guard(poll->lock);
  poll->eventCount = count;
  return count;
}
