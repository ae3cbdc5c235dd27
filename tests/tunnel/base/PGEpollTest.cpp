#include "PGEpoll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

// A connected pair of local stream sockets: the first end is watched, writing
// to the second makes it readable. A fresh pair is always writable.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~SocketPair() { Close(); }
  void Close() {
    for (int &f : fd) {
      if (f >= 0) close(f);
      f = -1;
    }
  }
  void MakeReadable() { ASSERT_EQ(write(fd[1], "x", 1), 1); }
};

class PGEpollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pgEpollCreate(&m_poll), 0);
    pgEpollSetInit(&m_read, 0, &m_poll);
    pgEpollSetInit(&m_write, 1, &m_poll);
  }
  void TearDown() override { pgEpollClose(&m_poll); }

  void Add(int fd, uint32_t interest) {
    if (interest & kPGEpollRead) pgEpollSetAdd(fd, &m_read);
    if (interest & kPGEpollWrite) pgEpollSetAdd(fd, &m_write);
  }
  int SlotOf(int fd) const {
    for (unsigned i = 0; i < kPGEpollSlots; i++) {
      if (m_poll.fd[i] == fd) return static_cast<int>(i);
    }
    return -1;
  }

  PGEpoll m_poll;
  PGEpollSet m_read;
  PGEpollSet m_write;
};

struct Transition {
  uint32_t from;
  uint32_t to;
};

void PrintTo(const Transition &t, std::ostream *os) {
  *os << t.from << "->" << t.to;
}

class PGEpollTransitionTest : public PGEpollTest, public ::testing::WithParamInterface<Transition> {};

// From every interest to every other, one set operation at a time: the kernel
// must then report exactly what the sets now ask for.
TEST_P(PGEpollTransitionTest, KernelFollowsTheSets) {
  const auto [from, to] = GetParam();
  SocketPair watched;
  SocketPair other;  // a neighbour whose registration must not be disturbed
  const int fd = watched.fd[0];
  Add(fd, from);
  Add(other.fd[0], kPGEpollRead | kPGEpollWrite);

  // Drop bits with the set's own zero (and re-add the neighbour), add bits.
  if ((from & kPGEpollRead) && !(to & kPGEpollRead)) {
    pgEpollSetZero(&m_read);
    pgEpollSetAdd(other.fd[0], &m_read);
  }
  if ((from & kPGEpollWrite) && !(to & kPGEpollWrite)) {
    pgEpollSetZero(&m_write);
    pgEpollSetAdd(other.fd[0], &m_write);
  }
  Add(fd, to & ~from);

  watched.MakeReadable();
  other.MakeReadable();
  const int events = pgEpollWait(0, &m_read, &m_write, nullptr, to == 0 ? 0 : 1000);
  ASSERT_GE(events, 1);
  const int slot = SlotOf(fd);
  if (to == 0) {
    EXPECT_EQ(slot, -1) << "a descriptor in neither set leaves its slot";
  } else {
    ASSERT_GE(slot, 0);
    EXPECT_EQ(m_poll.registered[slot], to);
  }
  EXPECT_EQ(pgEpollSetIsSet(fd, &m_read), (to & kPGEpollRead) ? 1 : 0);
  EXPECT_EQ(pgEpollSetIsSet(fd, &m_write), (to & kPGEpollWrite) ? 1 : 0);
  EXPECT_EQ(pgEpollSetIsSet(other.fd[0], &m_read), 1);
  EXPECT_EQ(pgEpollSetIsSet(other.fd[0], &m_write), 1);
}

std::vector<Transition> allTransitions() {
  std::vector<Transition> cases;
  for (uint32_t from = 0; from < 4; from++) {
    for (uint32_t to = 0; to < 4; to++) {
      if (from != to) cases.push_back({from, to});
    }
  }
  return cases;
}

std::string transitionName(const ::testing::TestParamInfo<Transition> &info) {
  static const char *names[] = {"None", "Write", "Read", "Both"};
  return std::string(names[info.param.from]) + "To" + names[info.param.to];
}

INSTANTIATE_TEST_SUITE_P(AllPairs, PGEpollTransitionTest, ::testing::ValuesIn(allTransitions()),
                         transitionName);

TEST_F(PGEpollTest, ZeroedSetsReportNothingUntilTheNextWait) {
  SocketPair pair;
  Add(pair.fd[0], kPGEpollRead | kPGEpollWrite);
  pair.MakeReadable();
  ASSERT_EQ(pgEpollWait(0, &m_read, &m_write, nullptr, 1000), 1);
  ASSERT_EQ(pgEpollSetIsSet(pair.fd[0], &m_read), 1);

  pgEpollSetZero(&m_read);
  pgEpollSetZero(&m_write);
  EXPECT_EQ(m_poll.eventCount, 0);
  EXPECT_EQ(pgEpollSetIsSet(pair.fd[0], &m_read), 0);
  EXPECT_EQ(pgEpollSetIsSet(pair.fd[0], &m_write), 0);
  EXPECT_EQ(pgEpollWait(0, &m_read, &m_write, nullptr, 0), 0) << "nothing asked for, nothing reported";
  EXPECT_EQ(SlotOf(pair.fd[0]), -1) << "the wait took it out";
}

// A loop that asks for the same sockets pass after pass makes no
// registration calls once they are registered; a socket without an identity
// is renewed (one call) on every pass; a changed interest or identity is
// passed on.
TEST_F(PGEpollTest, RegistrationCallsOnlyForWhatChanged) {
  SocketPair known, unknown;
  struct Pass {
    const char *what;
    uint32_t knownId;
    bool knownWrite;
    uint64_t calls;  // registration calls of the pass
  };
  const Pass passes[] = {
      {"first pass registers both", 7, false, 2},
      {"same again: only the unknown one", 7, false, 1},
      {"interest grew: one more", 7, true, 2},
      {"new identity: registered again", 8, true, 2},
      {"steady", 8, true, 1},
  };
  for (const Pass &p : passes) {
    pgEpollSetZero(&m_read);
    pgEpollSetZero(&m_write);
    pgEpollSetAddId(known.fd[0], p.knownId, &m_read);
    if (p.knownWrite) pgEpollSetAddId(known.fd[0], p.knownId, &m_write);
    pgEpollSetAdd(unknown.fd[0], &m_read);
    const uint64_t before = m_poll.ctlCalls;
    known.MakeReadable();
    ASSERT_GE(pgEpollWait(0, &m_read, &m_write, nullptr, 1000), 1) << p.what;
    EXPECT_EQ(m_poll.ctlCalls - before, p.calls) << p.what;
    EXPECT_EQ(pgEpollSetIsSet(known.fd[0], &m_read), 1) << p.what;
    EXPECT_EQ(pgEpollSetIsSet(known.fd[0], &m_write), p.knownWrite ? 1 : 0) << p.what;
  }
}

// A socket closed between two passes and its number reused by a new socket
// of another identity: the next pass watches the new one.
TEST_F(PGEpollTest, ReusedNumberWithANewIdentityIsWatched) {
  auto first = std::make_unique<SocketPair>();
  const int number = first->fd[0];
  pgEpollSetAddId(number, 1, &m_read);
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 0), 0);
  pgEpollRemove(&m_poll, number);
  first->Close();
  SocketPair second;
  // The lowest free number goes to the next descriptor.
  ASSERT_TRUE(second.fd[0] == number || second.fd[1] == number) << "the number was not reused";
  const int reused = second.fd[0] == number ? 0 : 1;
  pgEpollSetZero(&m_read);
  pgEpollSetAddId(number, 2, &m_read);
  ASSERT_EQ(write(second.fd[1 - reused], "x", 1), 1);
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 1000), 1);
  EXPECT_EQ(pgEpollSetIsSet(number, &m_read), 1);
}

TEST_F(PGEpollTest, WaitWithoutASetFailsAndTimesOutWithNothingReady) {
  EXPECT_EQ(pgEpollWait(0, nullptr, nullptr, nullptr, -1), -1);
  SocketPair pair;
  pgEpollSetAdd(pair.fd[0], &m_read);
  EXPECT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 0), 0);
}

// A hang-up is readable for a read set, as select() reports it.
TEST_F(PGEpollTest, HangUpCountsAsReadable) {
  SocketPair pair;
  pgEpollSetAdd(pair.fd[0], &m_read);
  close(pair.fd[1]);
  pair.fd[1] = -1;
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 1000), 1);
  EXPECT_EQ(pgEpollSetIsSet(pair.fd[0], &m_read), 1);
}

// A loop closes a socket and the next one it opens gets the same number: the
// next pass must watch the new socket.
TEST_F(PGEpollTest, ReusedDescriptorNumberIsWatched) {
  auto first = std::make_unique<SocketPair>();
  const int number = first->fd[0];
  pgEpollSetAdd(number, &m_read);
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 0), 0);

  pgEpollRemoveClose(&m_poll, first->fd[0]);
  first->fd[0] = -1;
  SocketPair second;
  // The lowest free number goes to the next descriptor.
  ASSERT_TRUE(second.fd[0] == number || second.fd[1] == number) << "the number was not reused";
  const int reused = second.fd[0] == number ? 0 : 1;

  pgEpollSetZero(&m_read);
  pgEpollSetAdd(number, &m_read);
  ASSERT_EQ(write(second.fd[1 - reused], "x", 1), 1);
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 1000), 1);
  EXPECT_EQ(pgEpollSetIsSet(number, &m_read), 1);
}

TEST_F(PGEpollTest, DescriptorBeyondTheSlotsIsNotWatched) {
  pgtest::LogCapture log;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (unsigned i = 0; i <= kPGEpollSlots; i++) {
    pairs.push_back(std::make_unique<SocketPair>());
    pgEpollSetAdd(pairs.back()->fd[0], &m_read);
  }
  const int last = pairs.back()->fd[0];
  EXPECT_EQ(SlotOf(last), -1);
  EXPECT_EQ(log.Count("fd="), 0) << "a full set leaves the descriptor out silently";
  pairs.back()->MakeReadable();
  pairs.front()->MakeReadable();
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 1000), 1);
  EXPECT_EQ(pgEpollSetIsSet(pairs.front()->fd[0], &m_read), 1);
  EXPECT_EQ(pgEpollSetIsSet(last, &m_read), 0);

  // Once a slot is freed the descriptor fits.
  pgEpollSetZero(&m_read);
  pgEpollSetAdd(last, &m_read);
  EXPECT_GE(SlotOf(last), 0);
}

// A removal reaches the kernel at once: the slot is free, the ready event
// already gathered for it no longer counts, and no later wait names the
// number. Removing what the poll does not hold, or after it closed, is no
// call at all.
TEST_F(PGEpollTest, RemovalTakesTheDescriptorOutAtOnce) {
  SocketPair gone, stays;
  pgEpollSetAddId(gone.fd[0], 1, &m_read);
  pgEpollSetAddId(stays.fd[0], 2, &m_read);
  gone.MakeReadable();
  stays.MakeReadable();
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 1000), 2);

  uint64_t before = m_poll.ctlCalls;
  pgEpollRemove(&m_poll, gone.fd[0]);
  EXPECT_EQ(m_poll.ctlCalls - before, 1u) << "removed from the kernel queue now";
  EXPECT_EQ(SlotOf(gone.fd[0]), -1);
  EXPECT_EQ(pgEpollSetIsSet(gone.fd[0], &m_read), 0);
  EXPECT_EQ(pgEpollSetIsSet(stays.fd[0], &m_read), 1);

  pgtest::LogCapture log;
  gone.Close();
  pgEpollSetZero(&m_read);
  pgEpollSetAddId(stays.fd[0], 2, &m_read);
  before = m_poll.ctlCalls;
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 1000), 1);
  EXPECT_EQ(m_poll.ctlCalls - before, 0u) << "the next wait has nothing left to drop";
  EXPECT_EQ(log.Count("before it left the poll"), 0);

  before = m_poll.ctlCalls;
  pgEpollRemove(&m_poll, gone.fd[1]);  // never added
  pgEpollRemove(&m_poll, -1);
  EXPECT_EQ(m_poll.ctlCalls, before);
  pgEpollClose(&m_poll);
  EXPECT_EQ(SlotOf(stays.fd[0]), -1) << "closing the poll frees every slot";
  pgEpollRemove(&m_poll, stays.fd[0]);
  EXPECT_EQ(m_poll.ctlCalls, before);
}

// A socket that closes on its own reaches the poll it was added to through
// the poll's link while the poll is open, and nothing once it closed or went
// away.
TEST_F(PGEpollTest, LinkReachesThePollOnlyWhileItIsOpen) {
  SocketPair pair;
  pgEpollSetAdd(pair.fd[0], &m_read);
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 0), 0);
  const std::shared_ptr<PGEpollLink> link = pgEpollLinkOf(&m_poll);
  ASSERT_TRUE(link);
  pgEpollLinkRemove(link.get(), pair.fd[0]);
  EXPECT_EQ(SlotOf(pair.fd[0]), -1);

  pgEpollSetAdd(pair.fd[0], &m_read);
  pgEpollClose(&m_poll);
  EXPECT_EQ(link->poll, nullptr);
  EXPECT_FALSE(pgEpollLinkOf(&m_poll));

  std::shared_ptr<PGEpollLink> gone;
  {
    PGEpoll other;
    ASSERT_GE(pgEpollCreate(&other), 0);
    gone = pgEpollLinkOf(&other);
    PGEpollSet set;
    pgEpollSetInit(&set, 0, &other);
    pgEpollSetAdd(pair.fd[0], &set);
  }
  EXPECT_EQ(gone->poll, nullptr) << "a poll that went away cut its link";
  pgEpollLinkRemove(gone.get(), pair.fd[0]);  // nothing to reach, no fault
  pgEpollLinkRemove(nullptr, pair.fd[0]);
}

// A descriptor closed while the poll still held it is named by the next wait
// that drops it: the wait says so, since by then the number may be another
// socket's.
TEST_F(PGEpollTest, DescriptorClosedWhileHeldIsReported) {
  pgtest::LogCapture log;
  auto pair = std::make_unique<SocketPair>();
  const int number = pair->fd[0];
  pgEpollSetAdd(number, &m_read);
  ASSERT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 0), 0);
  pair.reset();
  pgEpollSetZero(&m_read);
  EXPECT_EQ(pgEpollWait(0, &m_read, nullptr, nullptr, 0), 0);
  EXPECT_EQ(log.Count("descriptor " + std::to_string(number) + " was closed before it left the poll"), 1);
}

// The loop closes watched sockets and opens new ones under the same numbers,
// pass after pass, while another thread keeps making sockets (which take the
// lowest free number, so they catch any number the poll let go too late), and
// a third removes a socket of the loop's from the poll while the loop waits.
// No poll call may name a closed number: under ThreadSanitizer such a call
// races with the other thread's socket(); here every new socket is watched
// and the poll never finds a descriptor closed under it.
TEST(PGEpollThreadsTest, DescriptorsLeaveThePollBeforeTheyClose) {
  pgtest::LogCapture log;
  PGEpoll poll;
  ASSERT_GE(pgEpollCreate(&poll), 0);
  PGEpollSet rd;
  pgEpollSetInit(&rd, 0, &poll);

  std::atomic<bool> stop{false};
  // Bursts of sockets held together, so a number the loop just freed is
  // taken even when a lower one is free as well.
  std::thread maker([&] {
    int fds[16];
    while (!stop.load()) {
      for (int &fd : fds) fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      for (int fd : fds) {
        if (fd >= 0) close(fd);
      }
    }
  });

  constexpr int kPairs = 4;
  constexpr int kPasses = 400;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (int i = 0; i < kPairs; i++) pairs.push_back(std::make_unique<SocketPair>());
  int missed = 0;
  for (int pass = 0; pass < kPasses; pass++) {
    SocketPair &fresh = *pairs[pass % kPairs];
    pgEpollSetZero(&rd);
    for (auto &p : pairs) pgEpollSetAdd(p->fd[0], &rd);
    fresh.MakeReadable();
    if (pgEpollWait(0, &rd, nullptr, nullptr, 5000) < 1 || !pgEpollSetIsSet(fresh.fd[0], &rd)) missed++;
    // Drain it, then let it go the way every owner must: out of the poll,
    // then closed; its successor most likely takes the same number.
    char c;
    (void)!read(fresh.fd[0], &c, 1);
    const int next = (pass + 1) % kPairs;
    pgEpollRemove(&poll, pairs[next]->fd[0]);
    pairs[next].reset();
    pairs[next] = std::make_unique<SocketPair>();
  }

  // A removal from another thread while the loop waits on the socket.
  SocketPair watched, waker;
  pgEpollSetZero(&rd);
  pgEpollSetAdd(watched.fd[0], &rd);
  pgEpollSetAdd(waker.fd[0], &rd);
  std::atomic<int> ready{-1};
  std::thread loop([&] { ready = pgEpollWait(0, &rd, nullptr, nullptr, 5000); });
  std::thread remover([&] {
    pgEpollRemove(&poll, watched.fd[0]);
    watched.Close();
    waker.MakeReadable();
  });
  remover.join();
  loop.join();
  EXPECT_GE(ready.load(), 1);
  EXPECT_EQ(pgEpollSetIsSet(waker.fd[0], &rd), 1);

  stop = true;
  maker.join();
  pairs.clear();
  pgEpollClose(&poll);
  EXPECT_EQ(missed, 0) << "a new socket under a reused number was not watched";
  EXPECT_EQ(log.Count("before it left the poll"), 0);
}

}  // namespace
