// The file class between two whole nodes (FileNodeKit.h): a put and a get
// byte-exact, a piece of a sparse file above 4 GiB, an object synced a
// second time, objects made before their peers were up, a slow writer that fills the receiver's pause
// buffers, a second start refused while one runs, and a cancel with and without drain.
//
// The put/get size is 8 MiB by default; PG_FILE_NETNS_FULL=1 moves 50 MiB.

#include <atomic>

#include "FileNodeKit.h"

namespace CPGClassFileNetnsTestFile {  // own names in a unity batch

namespace {

using namespace filenodes;

class CPGClassFileNetnsTest : public FileNodesTest {};

// The sender's buffer is refilled many times over: its position follows the
// bytes the peer session took of each partly taken send.
TEST_F(CPGClassFileNetnsTest, PutAndGetAreByteExact) {
  const size_t size = getenv("PG_FILE_NETNS_FULL") ? size_t(50) << 20 : size_t(8) << 20;
  const std::string data = pattern(size, 1);
  std::ofstream(dirA.file("src.bin"), std::ios::binary) << data;
  const auto ids = addPair("F");
  const unsigned fa = ids.first, fb = ids.second;
  ASSERT_EQ(
      a->node->node().ObjectRequest(fa, kPGFileReqPut, putGet(dirA.file("src.bin"), "", 0, 0).c_str(), 0, 77),
      kLater);
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 120000));
  EXPECT_TRUE(a->app.replied(0, 77));
  EXPECT_TRUE(readFile(dirB.file("src.bin")) == data);

  a->app.clear();
  b->app.clear();
  const std::string back = dirA.file("back.bin");
  ASSERT_EQ(a->node->node().ObjectRequest(fa, kPGFileReqGet, putGet(back, "src.bin", 0, 0).c_str(), 0, 78),
            kLater);
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 120000));
  EXPECT_TRUE(a->app.replied(0, 78));
  EXPECT_TRUE(readFile(back) == data);
  EXPECT_EQ(state(*a, fa), PGFileState::Idle);
}

TEST_F(CPGClassFileNetnsTest, APieceAbove4GiBOfASparseFileLandsAtItsOffset) {
  const std::string src = dirA.file("big.bin");
  const uint64_t base = (5ull << 30) + 12345;
  const std::string piece = pattern(300000, 2);
  {
    std::fstream f(src, std::ios::binary | std::ios::out);
    f.seekp(std::streamoff(base));
    f.write(piece.data(), std::streamsize(piece.size()));
  }
  const auto ids = addPair("F");
  const unsigned fa = ids.first, fb = ids.second;
  ASSERT_EQ(a->node->node().ObjectRequest(fa, kPGFileReqPut, putGet(src, "big.bin", base, 0).c_str(), 0, 1),
            kLater);
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 20000))
      << where(fa, fb, dirB.file("big.bin"));
  EXPECT_EQ(std::filesystem::file_size(dirB.file("big.bin")), base + piece.size());
  const std::string got = readFile(dirB.file("big.bin"), base, piece.size());
  EXPECT_TRUE(got == piece) << "first difference at "
                            << std::mismatch(got.begin(), got.end(), piece.begin()).first - got.begin()
                            << " of " << got.size();
}

// Syncing an object the peer already knows again (the node clears its own
// record of the peer's id and sends a fresh report) must leave both sides
// knowing each other's id, so data still reaches the object.
TEST_F(CPGClassFileNetnsTest, AnObjectSyncedAgainStaysUsable) {
  const std::string data = pattern(300000, 5);
  std::ofstream(dirA.file("s.bin"), std::ios::binary) << data;
  const auto ids = addPair("S");
  const unsigned fa = ids.first, fb = ids.second;
  EXPECT_EQ(a->node->node().ObjectSync(fa, beta, 1), 1u);
  EXPECT_EQ(b->node->node().ObjectSync(fb, alpha, 1), 1u);
  ASSERT_TRUE(run([&] { return synced(*a, fa, beta) && synced(*b, fb, alpha); }, 5000));
  // No late answer clears an id again.
  run([] { return false; }, 300);
  EXPECT_TRUE(synced(*a, fa, beta));
  EXPECT_TRUE(synced(*b, fb, alpha));
  ASSERT_EQ(
      a->node->node().ObjectRequest(fa, kPGFileReqPut, putGet(dirA.file("s.bin"), "", 0, 0).c_str(), 0, 1),
      kLater);
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 20000));
  EXPECT_TRUE(readFile(dirB.file("s.bin")) == data);
}

// File objects made while their peers are not up yet (the peer objects are
// made again, and the file objects at once after them) are synced once the
// peers come up, and carry a put.
TEST_F(CPGClassFileNetnsTest, ObjectsAddedBeforeTheirPeersAreUpAreSyncedOnceTheyAre) {
  const std::string data = pattern(100000, 6);
  std::ofstream(dirA.file("l.bin"), std::ios::binary) << data;
  CPGNode &na = a->node->node();
  CPGNode &nb = b->node->node();
  na.ObjectDelete(beta);
  nb.ObjectDelete(alpha);
  beta = na.ObjectAdd("beta", kPGClassPeer, 0, 0);
  alpha = nb.ObjectAdd("alpha", kPGClassPeer, 0, 0);
  const unsigned fa = na.ObjectAdd("L", kPGClassFileIndex, beta, 0);
  const unsigned fb = nb.ObjectAdd("L", kPGClassFileIndex, alpha, 0);
  ASSERT_NE(fa, 0u);
  ASSERT_NE(fb, 0u);
  EXPECT_LT(a->node->Unit(beta).status, PGPeerStatus::Synced);
  EXPECT_LT(b->node->Unit(alpha).status, PGPeerStatus::Synced);
  ASSERT_TRUE(run([&] { return synced(*a, fa, beta) && synced(*b, fb, alpha); }, 10000))
      << "peer states " << unsigned(a->node->Unit(beta).status) << "/"
      << unsigned(b->node->Unit(alpha).status);
  ASSERT_EQ(na.ObjectRequest(fa, kPGFileReqPut, putGet(dirA.file("l.bin"), "", 0, 0).c_str(), 0, 1), kLater);
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 20000));
  EXPECT_TRUE(readFile(dirB.file("l.bin")) == data);
}

// The receiver's file extension with a gate on its writes, as a slow disk:
// while closed a write takes nothing now, and opening it posts the
// extension's writable result, which dispatches the save again.
class GatedFileExt final : public CPGExtFile {
 public:
  int OnInitialize(unsigned int context, IPGExtProc *proc, unsigned int size) override {
    m_proc = proc;
    return CPGExtFile::OnInitialize(context, proc, size);
  }
  int OnOpen(void **inst, const char *path, const char *option, unsigned int value, unsigned int handle,
             unsigned int zero) override {
    m_handle = handle;
    return CPGExtFile::OnOpen(inst, path, option, value, handle, zero);
  }
  int OnWrite(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override {
    if (!m_open) {
      m_held++;
      *len = 0;
      return 1;
    }
    return CPGExtFile::OnWrite(inst, value, data, len, offset);
  }
  void open() {
    m_open = true;
    m_proc->ExtResultPost(m_handle, 0, 1, nullptr);
  }
  unsigned held() const { return m_held; }

 private:
  IPGExtProc *m_proc = nullptr;
  std::atomic<unsigned> m_handle{0}, m_held{0};
  std::atomic<bool> m_open{false};
};

class CPGClassFileSlowWriterNetnsTest : public FileNodesTest {
 protected:
  void SetUp() override {
    fileB = &gated;
    FileNodesTest::SetUp();
  }
  GatedFileExt gated;
};

// The receiver's writes stall: it fills its buffer, takes what is still in
// flight into pause buffers (at most four) and asks the sender to pause;
// the sender then sends nothing more, however long the stall lasts (it only
// asks once a second whether it may go on). Once the disk takes data again
// the file completes byte-exact and the pause buffers are gone.
TEST_F(CPGClassFileSlowWriterNetnsTest, AStalledWriterFillsThePauseBuffersAndThePutStillCompletes) {
  const std::string data = pattern(size_t(2) << 20, 6);
  std::ofstream(dirA.file("p.bin"), std::ios::binary) << data;
  const auto ids = addPair("P");
  const unsigned fa = ids.first, fb = ids.second;
  ASSERT_EQ(
      a->node->node().ObjectRequest(fa, kPGFileReqPut, putGet(dirA.file("p.bin"), "", 0, 0).c_str(), 0, 1),
      kLater);
  ASSERT_TRUE(run([&] { return b->pauseBuffers(fb) > 0; }, 20000)) << where(fa, fb, dirB.file("p.bin"));
  run([] { return false; }, 1000);  // what was in flight lands
  const unsigned held = b->pauseBuffers(fb);
  EXPECT_GE(held, 1u);
  EXPECT_LE(held, 4u);
  run([] { return false; }, 1200);  // past a pause query and its answer
  EXPECT_EQ(b->pauseBuffers(fb), held) << "the sender went on while paused";
  EXPECT_GT(gated.held(), 0u);
  EXPECT_EQ(std::filesystem::file_size(dirB.file("p.bin")), 0u);
  EXPECT_FALSE(a->app.ended(fa));

  gated.open();
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 30000))
      << where(fa, fb, dirB.file("p.bin"));
  EXPECT_TRUE(readFile(dirB.file("p.bin")) == data);
  EXPECT_EQ(b->pauseBuffers(fb), 0u);
  EXPECT_TRUE(a->app.replied(0, 1));
}

TEST_F(CPGClassFileNetnsTest, AStartRunsOnBothEndsAndASecondStartIsRefused) {
  std::ofstream(dirA.file("r.bin"), std::ios::binary) << pattern(size_t(1) << 20, 4);
  const auto ids = addPair("R");
  const unsigned fa = ids.first, fb = ids.second;
  CPGNode &na = a->node->node();
  const std::string req = putGet(dirA.file("r.bin"), "", 0, 0);
  ASSERT_EQ(na.ObjectRequest(fa, kPGFileReqPut, req.c_str(), 0, 1), kLater);
  ASSERT_TRUE(run([&] { return b->app.count(fb, kPGFileExtPut) > 0; }, 10000));
  EXPECT_EQ(b->app.count(fb, kPGFileExtPut, "(PeerPath){r.bin}"), 1u);
  ASSERT_TRUE(run([&] { return state(*b, fb) == PGFileState::Running; }, 10000));
  // Busy: a second start on either end is refused at once.
  if (state(*a, fa) == PGFileState::Running) {
    EXPECT_EQ(na.ObjectRequest(fa, kPGFileReqPut, req.c_str(), 0, 2), 6u);
  }
  EXPECT_EQ(
      b->node->node().ObjectRequest(fb, kPGFileReqGet, putGet(dirB.file("x"), "r.bin", 0, 0).c_str(), 0, 3),
      6u);
}

// A cancel from the sender: without drain the receiver is told and keeps
// what it saved; with drain no cancel is sent, the sender stops reading and
// ends once its session confirmed what it handed over, and the receiver
// saves exactly that much. Either way a second start is refused while the
// transfer runs, and what arrived is a true prefix of the file.
TEST_F(CPGClassFileNetnsTest, ASecondStartIsRefusedAndACancelEndsBothSides) {
  const std::string data = pattern(size_t(8) << 20, 3);
  std::ofstream(dirA.file("c.bin"), std::ios::binary) << data;
  for (const unsigned drain : {0u, kPGFileAddDrain}) {
    SCOPED_TRACE(drain ? "drain" : "no drain");
    a->app.clear();
    b->app.clear();
    std::filesystem::remove(dirB.file("c.bin"));
    const auto ids = addPair(drain ? "C2" : "C0", drain);
    const unsigned fa = ids.first, fb = ids.second;
    CPGNode &na = a->node->node();
    const std::string req = putGet(dirA.file("c.bin"), "", 0, 0);
    ASSERT_EQ(na.ObjectRequest(fa, kPGFileReqPut, req.c_str(), 0, 1), kLater);
    ASSERT_TRUE(run([&] { return state(*b, fb) == PGFileState::Running; }, 10000));

    // Busy: a second start on either end is refused at once.
    EXPECT_EQ(na.ObjectRequest(fa, kPGFileReqPut, req.c_str(), 0, 2), 6u);
    EXPECT_EQ(na.ObjectRequest(fa, kPGFileReqGet, putGet(dirA.file("y"), "c.bin", 0, 0).c_str(), 0, 2), 6u);
    EXPECT_EQ(
        b->node->node().ObjectRequest(fb, kPGFileReqGet, putGet(dirB.file("x"), "c.bin", 0, 0).c_str(), 0, 3),
        6u);

    // Cancel mid-way, once some data was saved.
    std::error_code ec;
    ASSERT_TRUE(
        run([&] { return std::filesystem::file_size(dirB.file("c.bin"), ec) >= (256u << 10); }, 20000));
    ASSERT_EQ(na.ObjectRequest(fa, kPGFileReqCancel, nullptr, 0, 4), 0u);
    ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 20000))
        << where(fa, fb, dirB.file("c.bin"));
    const std::string got = readFile(dirB.file("c.bin"));
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
    EXPECT_EQ(state(*a, fa), PGFileState::Idle);
    EXPECT_EQ(state(*b, fb), PGFileState::Idle);
    if (drain) {
      EXPECT_EQ(b->app.count(fb, kPGFileExtCancelled), 0u);
      EXPECT_EQ(got.size(), a->app.lastStatusField(fa, "CurSize")) << a->app.last(fa, kPGFileExtStatus);
    } else {
      EXPECT_TRUE(run([&] { return b->app.count(fb, kPGFileExtCancelled) > 0; }, 5000));
    }
  }
}

}  // namespace

}  // namespace CPGClassFileNetnsTestFile
