// A stream's reads: a short read takes everything its end had, and the end
// says when more is readable (the TCP port extension re-arms its socket's
// read interest exactly then), so the sender never asks again only to find
// nothing; a read that fills the buffer's room comes back for the rest at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileClassFakes.h"
#include "StreamEndFakes.h"
#include "tunnel/class/CPGClassFile.h"

using namespace filetest;

namespace {

std::string run(size_t size, unsigned int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + seed * 7) & 0xff);
  return s;
}

struct Case {
  const char *name;
  std::vector<size_t> runs;  // fed one after the other, each once the last arrived
  unsigned int bufferKb;     // the class's buffer option (0 leaves the preset)
  unsigned int minReads;     // at least this many reads took data
};

TEST(ClassFileShortReadTest, AShortReadWaitsForTheReadableResultAndAFullOneReadsOn) {
  const Case cases[] = {
      {"one byte, echo-like, three times", {1, 1, 1}, 0, 3},
      {"runs below the buffer's room", {5000, 1, 70000}, 0, 3},
      {"a run larger than the buffer", {200001, 3}, 64, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FedStreamExt extA, extB;
    FakePair p;
    ASSERT_TRUE(startFedStream(p, extA, extB, c.bufferKb));
    // The stream's first load finds its end empty; from here on every read
    // follows data.
    ASSERT_TRUE(p.pumpUntil([&] { return !p.a.round() && !p.b.round(); }));
    const unsigned int emptyAtStart = extA.emptyReads;

    std::string sent;
    unsigned int k = 0;
    for (size_t size : c.runs) {
      const std::string bytes = run(size, ++k);
      sent += bytes;
      extA.feed(bytes);
      ASSERT_TRUE(p.pumpUntil([&] { return extB.written.size() == sent.size(); }));
      ASSERT_TRUE(p.pumpUntil([&] { return !p.a.round() && !p.b.round(); }));
    }
    EXPECT_TRUE(extB.written == sent) << "the stream's bytes changed on the way";
    EXPECT_EQ(extA.emptyReads, emptyAtStart) << "a read came after a short one before the readable result";
    EXPECT_GE(extA.reads - extA.emptyReads, c.minReads);
    p.a.cls.Clean();
    p.b.cls.Clean();
  }
}

}  // namespace
