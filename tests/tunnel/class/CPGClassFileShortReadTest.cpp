// A stream's reads: a short read takes everything its end had, and the end
// says when more is readable (the TCP port extension re-arms its socket's
// read interest exactly then), so the sender never asks again only to find
// nothing; a read that fills the buffer's room comes back for the rest at once.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileClassFakes.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtTcp.h"

using namespace filetest;

namespace {

// A stream end that hands out what was fed, posting the readable result for
// each run; it counts the reads that found nothing.
class RunsExt final : public IPGExt {
 public:
  void Release() override {}
  void Link(IPGExt *, unsigned int) override {}
  int OnInitialize(unsigned int, IPGExtProc *proc, unsigned int) override {
    m_proc = proc;
    return 1;
  }
  void OnClean() override {}
  int OnOpen(void **inst, const char *, const char *, unsigned int, unsigned int handle,
             unsigned int) override {
    m_handle = handle;
    *inst = this;
    return 1;
  }
  void OnClose(void *, unsigned int, unsigned int) override {}
  int OnWrite(void *, unsigned int, void *data, unsigned int *len, uint64_t) override {
    written.append(static_cast<const char *>(data), *len);
    return 3;
  }
  int OnRead(void *, unsigned int, void *data, unsigned int *len, uint64_t) override {
    reads++;
    if (pending.empty()) {
      emptyReads++;
      *len = 0;
      return 1;
    }
    *len = std::min<unsigned int>(*len, unsigned(pending.size()));
    std::memcpy(data, pending.data(), *len);
    pending.erase(0, *len);
    return 3;
  }
  int OnStatus(void *, unsigned int, void *, unsigned int *, uint64_t) override { return 1; }
  void feed(const std::string &bytes) {
    pending += bytes;
    m_proc->ExtResultPost(m_handle, 0, kPGExtTcpCanRead, nullptr);
  }

  std::string pending, written;
  unsigned int reads = 0, emptyReads = 0;

 private:
  IPGExtProc *m_proc = nullptr;
  unsigned int m_handle = 0;
};

std::string streamReq(const std::string &path) {
  return "(Path){" + path + "}(PeerPath){}(TimerVal){0}(Offset){0}(Size){0}";
}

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
    RunsExt extA, extB;
    FakePair p;
    p.a.setExt(6, &extA);
    p.b.setExt(6, &extB);
    ASSERT_EQ(p.a.init(8, 1), 1);
    ASSERT_EQ(p.b.init(8, 1), 1);
    p.b.app = [&](FakeFileNode &n, const ExtReq &r) {
      if (r.method == kPGFileExtPut) n.answer(r.object, 0, "(Path){Get/s}(TimerVal){0}", r.handle);
    };
    const unsigned int fa = p.a.addFile("S", kPGFileAddStream), fb = p.b.addFile("S", kPGFileAddStream);
    if (c.bufferKb) {
      const std::string option = "(Item){0}(Value){" + std::to_string(c.bufferKb) + "}";
      ASSERT_EQ(p.a.cls.OnRequest(p.a.priv(fa), kPGFileReqOption, option.c_str(), 0, 0), 0u);
      ASSERT_EQ(p.b.cls.OnRequest(p.b.priv(fb), kPGFileReqOption, option.c_str(), 0, 0), 0u);
    }
    ASSERT_EQ(p.a.request(fa, kPGFileReqPut, streamReq("Put/s"), 1), unsigned(-1));
    ASSERT_TRUE(p.pumpUntil([&] {
      return p.a.cls.StateOf(p.a.priv(fa)) == PGFileState::Running &&
             p.b.cls.StateOf(p.b.priv(fb)) == PGFileState::Running;
    }));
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
