#include "PGEpoll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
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

  close(first->fd[0]);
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

}  // namespace
