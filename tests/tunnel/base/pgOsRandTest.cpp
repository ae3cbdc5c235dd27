#include "pgOsRand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

// A source that counts its calls and writes successive 32-bit words, so a
// byte handed out twice or out of order shows.
struct CountingSource {
  static inline unsigned calls = 0;
  static inline std::uint32_t word = 0;
  static inline bool failing = false;
  static void Reset() {
    calls = 0;
    word = 0;
    failing = false;
  }
  static bool Fill(void *buf, std::size_t len) {
    ++calls;
    if (failing) return false;
    auto *out = static_cast<unsigned char *>(buf);
    for (std::size_t i = 0; i + 4 <= len; i += 4, ++word) std::memcpy(out + i, &word, 4);
    return true;
  }
};

std::uint32_t take32(PGRandPool &pool, unsigned generation = 0) {
  std::uint32_t v = 0xFFFFFFFFu;
  EXPECT_TRUE(pool.Take(&v, sizeof v, generation));
  return v;
}

TEST(PGRandPoolTest, HandsOutEachSourceByteOnceAndReadsABlockAtATime) {
  struct Case {
    unsigned draws;
    unsigned wantCalls;
  };
  constexpr unsigned kWords = PGRandPool::kBytes / 4;
  for (const Case c :
       {Case{1, 1}, Case{kWords, 1}, Case{kWords + 1, 2}, Case{1000, (1000 + kWords - 1) / kWords}}) {
    SCOPED_TRACE(c.draws);
    CountingSource::Reset();
    PGRandPool pool(CountingSource::Fill);
    for (unsigned i = 0; i < c.draws; ++i) ASSERT_EQ(take32(pool), i);
    EXPECT_EQ(CountingSource::calls, c.wantCalls);
  }
}

TEST(PGRandPoolTest, ANewGenerationDropsWhatIsLeft) {
  CountingSource::Reset();
  PGRandPool pool(CountingSource::Fill);
  EXPECT_EQ(take32(pool, 0), 0u);
  EXPECT_EQ(take32(pool, 0), 1u);
  // After a fork the child's store must not hand out word 2, which the
  // parent's store hands out next.
  EXPECT_EQ(take32(pool, 1), PGRandPool::kBytes / 4);
  EXPECT_EQ(CountingSource::calls, 2u);
}

TEST(PGRandPoolTest, FailuresHandOutNothing) {
  CountingSource::Reset();
  PGRandPool pool(CountingSource::Fill);
  unsigned char big[PGRandPool::kBytes + 1];
  EXPECT_FALSE(pool.Take(big, sizeof big, 0));
  EXPECT_EQ(CountingSource::calls, 0u);

  CountingSource::failing = true;
  std::uint32_t v = 7;
  EXPECT_FALSE(pool.Take(&v, sizeof v, 0));
  EXPECT_EQ(v, 7u);
  CountingSource::failing = false;
  EXPECT_EQ(take32(pool), 0u);

  // A store left with fewer bytes than asked refills rather than handing
  // out a short or reused value.
  unsigned char most[PGRandPool::kBytes - 2];
  ASSERT_TRUE(pool.Take(most, sizeof most, 0));
  const unsigned before = CountingSource::calls;
  EXPECT_EQ(take32(pool), 2 * PGRandPool::kBytes / 4);
  EXPECT_EQ(CountingSource::calls, before + 1);
}

TEST(PGOsRandTest, AForkedChildDrawsOtherValuesThanItsParent) {
  // The parent's store holds unread bytes at the fork; the child must not
  // draw the same values the parent draws next.
  (void)pgOsRand32();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::uint32_t mine[4];
    for (auto &v : mine) v = pgOsRand32();
    const bool ok = write(fds[1], mine, sizeof mine) == ssize_t(sizeof mine);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::uint32_t theirs[4];
  ASSERT_EQ(read(fds[0], theirs, sizeof theirs), ssize_t(sizeof theirs));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::uint32_t mine[4];
  for (auto &v : mine) v = pgOsRand32();
  EXPECT_NE(std::memcmp(mine, theirs, sizeof mine), 0);
}

TEST(PGOsRandTest, StampsAreNonZeroAndNewAcrossManyDraws) {
  std::set<std::uint32_t> seen;
  std::uint16_t prev = 0;
  for (int i = 0; i < 4096; ++i) {
    const std::uint16_t s = pgOsRandStamp(prev);
    ASSERT_NE(s, 0);
    ASSERT_NE(s, prev);
    prev = s;
    seen.insert(pgOsRand32());
  }
  // 4096 32-bit draws from a sound source all differ but for a vanishing
  // chance; a store that handed a block out twice would repeat them.
  EXPECT_GT(seen.size(), 4090u);
}

}  // namespace
