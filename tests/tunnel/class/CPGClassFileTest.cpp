// The file class over a fake pair of nodes: put and get byte-exact through
// the file extension, offsets above 4 GiB, pause buffers for a slow writer,
// cancel with and without drain, refused second starts, request checks and
// the start request's wire form.

#include "tunnel/class/CPGClassFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "../base/TempDir.h"
#include "FileClassFakes.h"
#include "PGWire.h"
#include "tunnel/ext/CPGExtFile.h"

namespace CPGClassFileTestFile {  // own names in a unity batch

using namespace filetest;

namespace {

std::string pattern(size_t n, unsigned int seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char &c : s) c = char(rng());
  return s;
}

std::string readFile(const std::string &path, uint64_t offset = 0, size_t n = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    in.read(buf, std::streamsize(std::min(sizeof(buf), n - out.size())));
    if (in.gcount() <= 0) break;
    out.append(buf, size_t(in.gcount()));
  }
  return out;
}

void writeFile(const std::string &path, const std::string &data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string putGet(const std::string &path, const std::string &peerPath, uint64_t offset, uint64_t size,
                   unsigned int timer = 0) {
  return "(Path){" + path + "}(PeerPath){" + peerPath + "}(TimerVal){" + std::to_string(timer) +
         "}(Offset){" + std::to_string(offset) + "}(Size){" + std::to_string(size) + "}";
}

// A file extension whose writes can be held back, like a slow disk.
class SlowFileExt : public CPGExtFile {
 public:
  int OnWrite(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) override {
    if (hold) {
      held++;
      return 1;
    }
    return CPGExtFile::OnWrite(inst, value, data, len, offset);
  }
  bool hold = false;
  unsigned int held = 0;
};

class ClassFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.a.setExt(0, &extA);
    p.b.setExt(0, &extB);
    ASSERT_EQ(p.a.init(8, 1), 1);
    ASSERT_EQ(p.b.init(8, 1), 1);
    // B's application saves what A puts, and serves what A gets, from its
    // own folder; the peer's name never leaves it.
    p.b.app = [this](FakeFileNode &n, const ExtReq &r) {
      if (r.method != kPGFileExtPut && r.method != kPGFileExtGet) return;
      const std::string text = r.str();
      const size_t at = text.find("(PeerPath){") + 11;
      const std::string peerPath = text.substr(at, text.find('}', at) - at);
      std::string local;
      if (!pgFileClassLocalPath(dirB.path(), peerPath, &local)) {
        n.answer(r.object, 13, "", r.handle);
        return;
      }
      n.answer(r.object, 0, "(Path){" + local + "}(TimerVal){1}", r.handle);
    };
  }

  // A put of a 1 MiB pattern from A to B under the name, running, with B's
  // writer held until B takes a pause buffer and 50 rounds more have gone.
  struct PausedPut {
    std::string data;
    unsigned int fa = 0, fb = 0;
  };
  void startPausedPut(const std::string &name, unsigned int seed, PausedPut &put) {
    put.data = pattern(1 << 20, seed);
    writeFile(dirA.file(name), put.data);
    put.fa = p.a.addFile("F", 0);
    put.fb = p.b.addFile("F", 0);
    ASSERT_EQ(p.a.request(put.fa, kPGFileReqPut, putGet(dirA.file(name), "", 0, 0), 1), unsigned(-1));
    ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(put.fb)) == PGFileState::Running; }));
    extB.hold = true;
    ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.PauseBuffers(p.b.priv(put.fb)) >= 1; }));
    for (int i = 0; i < 50; ++i) p.a.round(), p.b.round();
  }

  // The final status record (Status 3) of an object, or empty.
  bool ended(FakeFileNode &n, unsigned int object) {
    for (const ExtReq &r : n.extRequests)
      if (r.object == object && r.method == kPGFileExtStatus &&
          r.str().find("(Status){3}") != std::string::npos)
        return true;
    return false;
  }
  std::string lastStatus(FakeFileNode &n, unsigned int object) {
    std::string s;
    for (const ExtReq &r : n.extRequests)
      if (r.object == object && r.method == kPGFileExtStatus) s = r.str();
    return s;
  }

  pgtest::TempDir dirA, dirB;
  CPGExtFile extA;
  SlowFileExt extB;
  FakePair p;  // cleaned first: it closes its instances of the extensions
};

// ---- Whole transfers ----

TEST_F(ClassFileTest, PutAndGetAreByteExact) {
  const std::string data = pattern(3 << 20, 1);
  writeFile(dirA.file("src.bin"), data);
  const unsigned int fa = p.a.addFile("F", 0), fb = p.b.addFile("F", 0);
  EXPECT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("src.bin"), "", 0, 0), 77), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  ASSERT_FALSE(p.a.replies.empty());
  EXPECT_EQ(p.a.replies[0].error, 0u);
  EXPECT_EQ(p.a.replies[0].handle, 77u);
  EXPECT_TRUE(readFile(dirB.file("src.bin")) == data);
  EXPECT_NE(lastStatus(p.a, fa).find("(Side){1}(Offset){0}(ReqSize){3145728}(CurSize){3145728}"),
            std::string::npos)
      << lastStatus(p.a, fa);

  // And back: A gets B's copy under another name.
  const std::string back = dirA.file("back.bin");
  EXPECT_EQ(p.a.request(fa, kPGFileReqGet, putGet(back, "src.bin", 0, 0), 78), unsigned(-1));
  p.a.extRequests.clear();
  p.b.extRequests.clear();
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  EXPECT_TRUE(readFile(back) == data)
      << readFile(back).size() << " " << lastStatus(p.a, fa) << " | " << lastStatus(p.b, fb);
  EXPECT_EQ(p.a.cls.StateOf(p.a.priv(fa)), PGFileState::Idle);
  EXPECT_EQ(p.a.mcastCount(), 0u);
  EXPECT_EQ(p.b.mcastCount(), 0u);
}

// Several transfers to one peer share its receive queue: when another's
// data heads it, only that transfer is woken to save. Waking every receiver
// of the peer, each of which found the head another's and woke all the
// others again, cost every message a dispatch per transfer.
TEST_F(ClassFileTest, TransfersSharingAPeerWakeOnlyTheOneWhoseDataHeadsTheQueue) {
  constexpr unsigned kFiles = 8;
  std::vector<std::string> data;
  std::vector<unsigned int> fa, fb;
  for (unsigned i = 0; i < kFiles; ++i) {
    data.push_back(pattern(256 << 10, 20 + i));
    const std::string name = "f" + std::to_string(i) + ".bin";
    writeFile(dirA.file(name), data.back());
    fa.push_back(p.a.addFile("F" + std::to_string(i), 0));
    fb.push_back(p.b.addFile("F" + std::to_string(i), 0));
  }
  for (unsigned i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    EXPECT_EQ(p.a.request(fa[i], kPGFileReqPut, putGet(dirA.file(name), "", 0, 0), 100 + i), unsigned(-1));
  }
  ASSERT_TRUE(p.pumpUntil([&] {
    for (unsigned i = 0; i < kFiles; ++i)
      if (!ended(p.a, fa[i]) || !ended(p.b, fb[i])) return false;
    return true;
  }));
  for (unsigned i = 0; i < kFiles; ++i)
    EXPECT_TRUE(readFile(dirB.file("f" + std::to_string(i) + ".bin")) == data[i]) << i;
  ASSERT_GT(p.b.dataReceived, 0u);
  EXPECT_LE(p.b.saveWakes, 3 * p.b.dataReceived) << p.b.dataReceived << " data messages";
}

// Transfers sharing a nearly full send queue hand their data on in pieces.
// Their even share of the free slots was a block or two, and each sent its
// data a kilobyte at a time: every piece a message, an acknowledgement, a
// receive and a write on the far side. A queue too small for a whole piece
// still carries every byte.
TEST_F(ClassFileTest, TransfersSharingAFullQueueSendInPiecesAndAllComplete) {
  struct Case {
    const char *what;
    unsigned int capacity, files;
    bool pieces;  // most sends carry a whole piece
  };
  const Case cases[] = {
      {"8 puts sharing a queue of 24 blocks", 24, 8, true},
      {"4 puts sharing a queue of 40 blocks", 40, 4, true},
      {"4 puts sharing a queue smaller than a piece", 6, 4, false},
  };
  constexpr size_t kSize = 256 << 10;
  std::vector<unsigned int> fa, fb;
  for (unsigned i = 0; i < 8; ++i) {
    fa.push_back(p.a.addFile("Q" + std::to_string(i), 0));
    fb.push_back(p.b.addFile("Q" + std::to_string(i), 0));
  }
  for (const Case &c : cases) {
    p.a.out()->capacity[3] = c.capacity;
    p.a.dataSends.clear();
    p.a.extRequests.clear();
    p.b.extRequests.clear();
    std::vector<std::string> data;
    for (unsigned i = 0; i < c.files; ++i) {
      data.push_back(pattern(kSize, 60 + i + c.capacity));
      const std::string name = "q" + std::to_string(i) + ".bin";
      writeFile(dirA.file(name), data.back());
      EXPECT_EQ(p.a.request(fa[i], kPGFileReqPut, putGet(dirA.file(name), "", 0, 0), 200 + i), unsigned(-1))
          << c.what;
    }
    ASSERT_TRUE(p.pumpUntil([&] {
      for (unsigned i = 0; i < c.files; ++i)
        if (!ended(p.a, fa[i]) || !ended(p.b, fb[i])) return false;
      return true;
    })) << c.what;
    for (unsigned i = 0; i < c.files; ++i)
      EXPECT_TRUE(readFile(dirB.file("q" + std::to_string(i) + ".bin")) == data[i]) << c.what << " " << i;
    if (!c.pieces) continue;
    size_t whole = 0;
    for (unsigned int n : p.a.dataSends) whole += n >= kPGFileSendPiece ? 1 : 0;
    EXPECT_GE(whole * 2, p.a.dataSends.size()) << c.what << ": " << p.a.dataSends.size() << " sends";
  }
}

// A control message a peer queued behind another transfer's data cannot be
// read when it is announced; it is read once the data before it is taken,
// and the data behind it still comes (left at the head, unread and never
// announced again, it held every transfer of the peer for good).
TEST_F(ClassFileTest, AControlMessageBehindAnotherTransfersDataIsReadOnceItHeadsTheQueue) {
  std::vector<std::string> data;
  std::vector<unsigned int> fa, fb;
  for (unsigned i = 0; i < 2; ++i) {
    data.push_back(pattern(256 << 10, 40 + i));
    writeFile(dirA.file("c" + std::to_string(i) + ".bin"), data.back());
    fa.push_back(p.a.addFile("C" + std::to_string(i), 0));
    fb.push_back(p.b.addFile("C" + std::to_string(i), 0));
  }
  for (unsigned i = 0; i < 2; ++i) {
    const std::string name = "c" + std::to_string(i) + ".bin";
    EXPECT_EQ(p.a.request(fa[i], kPGFileReqPut, putGet(dirA.file(name), "", 0, 0), 200 + i), unsigned(-1));
  }
  ASSERT_TRUE(p.pumpUntil([&] {
    return p.b.cls.StateOf(p.b.priv(fb[0])) == PGFileState::Running &&
           p.b.cls.StateOf(p.b.priv(fb[1])) == PGFileState::Running;
  }));
  // A's data waits in B's queue, not taken yet.
  for (int i = 0; i < 100 && p.ab.queue[3].empty(); ++i) p.a.round();
  ASSERT_FALSE(p.ab.queue[3].empty());
  // A keep-alive (a method the receiver reads and ignores) for the second
  // transfer, on the data priority behind that data, announced at once.
  Msg keepAlive;
  keepAlive.object = fb[1];
  keepAlive.method = 99;
  keepAlive.data.assign(16, 0);
  p.ab.queue[3].push_back(keepAlive);
  EXPECT_EQ(p.b.cls.OnReceive(p.b.priv(fb[1]), 3, 99, 0, 16, FakeFileNode::kPeer), 1);
  ASSERT_EQ(p.ab.queue[3].back().method, 99u);  // not read: data heads the queue

  ASSERT_TRUE(p.pumpUntil(
      [&] { return ended(p.a, fa[0]) && ended(p.b, fb[0]) && ended(p.a, fa[1]) && ended(p.b, fb[1]); }));
  for (unsigned i = 0; i < 2; ++i)
    EXPECT_TRUE(readFile(dirB.file("c" + std::to_string(i) + ".bin")) == data[i]) << i;
  EXPECT_TRUE(p.ab.queue[3].empty());
}

// A sender that has read and handed over everything waits for its last
// acknowledgements without dispatching itself again and again (the node's
// dispatch thread would spin, and a host that waits for it to go idle would
// never get to run the session that brings the acknowledgements).
TEST_F(ClassFileTest, ASenderWaitingForItsLastAcknowledgementsGoesIdle) {
  const std::string data = pattern(8000, 9);
  writeFile(dirA.file("w.bin"), data);
  const unsigned int fa = p.a.addFile("W", 0), fb = p.b.addFile("W", 0);
  ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("w.bin"), "", 0, 0), 1), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return p.a.cls.StateOf(p.a.priv(fa)) == PGFileState::Running; }));
  // B takes nothing from here on, so nothing is acknowledged.
  int rounds = 0;
  while (rounds < 100 && p.a.round()) ++rounds;
  EXPECT_LT(rounds, 100) << "the sender keeps dispatching itself";
  EXPECT_FALSE(ended(p.a, fa));
  size_t queued = 0;
  for (const Msg &m : p.ab.queue[3]) queued += m.data.size();
  EXPECT_EQ(queued, data.size());
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  EXPECT_TRUE(readFile(dirB.file("w.bin")) == data);
}

TEST_F(ClassFileTest, OffsetsAbove4GiBTravelWithTheirHighWords) {
  const std::string src = dirA.file("big.bin");
  const uint64_t base = (4ull << 30) + 100;
  const std::string piece = pattern(200000, 2);
  {
    std::fstream f(src, std::ios::binary | std::ios::out);
    f.seekp(std::streamoff(base));
    f.write(piece.data(), std::streamsize(piece.size()));
  }
  const unsigned int fa = p.a.addFile("F", 0), fb = p.b.addFile("F", 0);
  EXPECT_EQ(p.a.request(fa, kPGFileReqPut, putGet(src, "big.bin", base, piece.size()), 1), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  EXPECT_EQ(std::filesystem::file_size(dirB.file("big.bin")), base + piece.size());
  EXPECT_TRUE(readFile(dirB.file("big.bin"), base, piece.size()) == piece);
}

TEST_F(ClassFileTest, ASlowWriterFillsPauseBuffersAndThePutStillCompletes) {
  const std::string data = pattern(2 << 20, 3);
  writeFile(dirA.file("s.bin"), data);
  const unsigned int fa = p.a.addFile("F", 0), fb = p.b.addFile("F", 0);
  ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("s.bin"), "", 0, 0), 1), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(fb)) == PGFileState::Running; }));
  // The disk stalls while much is in flight and the pause reports are late.
  extB.hold = true;
  p.ab.capacity[3] = 1024;
  p.ba.capacity[0] = 0;
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.PauseBuffers(p.b.priv(fb)) == 4; }));
  // Four pause buffers and no room: nothing more is taken.
  for (int i = 0; i < 50; ++i) p.a.round(), p.b.round();
  EXPECT_EQ(p.b.cls.PauseBuffers(p.b.priv(fb)), 4u);
  const size_t waiting = p.ab.queue[3].size();
  EXPECT_GT(waiting, 0u);
  for (int i = 0; i < 20; ++i) p.b.round();
  EXPECT_EQ(p.ab.queue[3].size(), waiting);
  EXPECT_FALSE(ended(p.b, fb));

  // The disk catches up: the buffers drain in order and the file is whole.
  p.ba.capacity[0] = 64;
  extB.hold = false;
  p.b.ObjectDispSet(fb, 0x8);
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  EXPECT_GT(extB.held, 0u);
  EXPECT_EQ(p.b.cls.PauseBuffers(p.b.priv(fb)), 0u);
  EXPECT_TRUE(readFile(dirB.file("s.bin")) == data);
}

TEST_F(ClassFileTest, APausedSenderQueriesOncePerSecondUntilResumed) {
  PausedPut put;
  ASSERT_NO_FATAL_FAILURE(startPausedPut("q.bin", 6, put));
  const unsigned int fa = put.fa, fb = put.fb;
  // Paused: no data waits, and a second brings exactly one query.
  EXPECT_EQ(p.ab.queue[3].size(), 0u);
  auto queries = [&] {
    size_t n = 0;
    for (const Msg &m : p.ab.queue[0]) n += m.method == 8;
    return n;
  };
  p.ba.capacity[0] = 0;  // answers stay away, so the query stays visible
  p.a.advance(1);
  p.a.ObjectDispSet(fa, 0x4);
  for (int i = 0; i < 5; ++i) p.a.round();
  EXPECT_EQ(queries(), 1u);
  p.a.ObjectDispSet(fa, 0x4);
  for (int i = 0; i < 5; ++i) p.a.round();
  EXPECT_EQ(queries(), 1u);
  p.ba.capacity[0] = 64;
  extB.hold = false;
  p.b.ObjectDispSet(fb, 0x8);
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  EXPECT_TRUE(readFile(dirB.file("q.bin")) == put.data);
}

// A writer that catches up while its sender is paused and nothing is queued
// empties the pause buffers and resumes the sender at once: time stands
// still here, so the sender's once-a-second query cannot do it.
TEST_F(ClassFileTest, APausedSenderResumesAsSoonAsTheWriterCatchesUp) {
  PausedPut put;
  ASSERT_NO_FATAL_FAILURE(startPausedPut("r.bin", 7, put));
  const unsigned int fa = put.fa, fb = put.fb;
  ASSERT_EQ(p.ab.queue[3].size(), 0u);  // the sender is paused
  ASSERT_GE(p.b.cls.PauseBuffers(p.b.priv(fb)), 1u);
  extB.hold = false;
  p.b.ObjectDispSet(fb, 0x8);
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }))
      << p.b.cls.PauseBuffers(p.b.priv(fb)) << " pause buffers left";
  EXPECT_TRUE(readFile(dirB.file("r.bin")) == put.data);
}

TEST_F(ClassFileTest, CancelWithAndWithoutDrain) {
  for (unsigned int drain : {0u, kPGFileAddDrain}) {
    SCOPED_TRACE(drain);
    const std::string data = pattern(4 << 20, 4);
    writeFile(dirA.file("c.bin"), data);
    std::filesystem::remove(dirB.file("c.bin"));
    const std::string name = "C" + std::to_string(drain);
    const unsigned int fa = p.a.addFile(name, drain), fb = p.b.addFile(name, drain);
    ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("c.bin"), "", 0, 0), 1), unsigned(-1));
    ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(fb)) == PGFileState::Running; }));
    for (int i = 0; i < 30; ++i) p.a.round(), p.b.round();
    ASSERT_EQ(p.a.cls.OnRequest(p.a.priv(fa), kPGFileReqCancel, nullptr, 0, 2), 0u);
    ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
    bool told = false;
    for (const ExtReq &r : p.b.extRequests)
      told = told || (r.object == fb && r.method == kPGFileExtCancelled);
    const std::string got = readFile(dirB.file("c.bin"));
    EXPECT_LT(got.size(), data.size());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
    if (drain) {
      // No cancel message: the receiver saved everything the sender's
      // session confirmed, and learnt the end from the stop.
      EXPECT_FALSE(told);
      const std::string st = lastStatus(p.a, fa);
      const size_t at = st.find("(CurSize){") + 10;
      EXPECT_EQ(std::to_string(got.size()), st.substr(at, st.find('}', at) - at));
    } else {
      EXPECT_TRUE(told);
    }
    p.a.extRequests.clear();
    p.b.extRequests.clear();
  }
}

// ---- Start exchange ----

TEST_F(ClassFileTest, ASecondStartIsRefusedWithBusyAndAFilteringNodeWithRefused) {
  writeFile(dirA.file("x.bin"), pattern(1 << 20, 5));
  const unsigned int fa = p.a.addFile("F", 0), fb = p.b.addFile("F", 0);
  extB.hold = true;  // keeps B's transfer running
  ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("x.bin"), "", 0, 0), 1), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(fb)) == PGFileState::Running; }));

  struct Case {
    unsigned int nodeOption, error;
  } cases[] = {{0, 15}, {0x80, 13}};
  for (const Case &c : cases) {
    p.b.nodeOption = c.nodeOption;
    uint8_t req[64] = {};
    PGWireWriter w(req, sizeof(req));
    w.u32(0);
    w.u32(10);
    w.u8(1);
    w.u8(0);
    w.u8(1);
    w.zeros(33);
    w.str("other");
    p.ba.queue[0].clear();
    p.a.deliver(Msg{fb, 1, 0, 0xABCD, 0, std::vector<uint8_t>(req, req + w.written())}, 0);
    p.b.round();
    ASSERT_EQ(p.ba.queue[0].size(), 1u);
    const Msg &reply = p.ba.queue[0].front();
    EXPECT_EQ(reply.method, 2u);
    EXPECT_EQ(reply.flag, 1u);
    EXPECT_EQ(reply.session, 0xABCDu);
    EXPECT_EQ(reply.data, (std::vector<uint8_t>{0, 0, 0, uint8_t(c.error)}));
  }
  p.ba.queue[0].clear();
  EXPECT_EQ(p.b.cls.StateOf(p.b.priv(fb)), PGFileState::Running);
}

TEST_F(ClassFileTest, StartRequestWireFormAndItsLimits) {
  p.b.app = nullptr;
  const unsigned int fb = p.b.addFile("F", 0);
  auto request = [&](size_t pad, bool highs) {
    std::vector<uint8_t> req(128 + pad, 0);
    PGWireWriter w(req.data(), req.size());
    w.u32(5);
    w.u32(7);
    w.u8(1);
    w.u8(0);
    w.u8(0);
    w.zeros(33);
    w.str("p");
    if (highs) {
      w.str("1");
      w.str("2");
    }
    req.resize(w.written() + pad);
    return req;
  };
  // 44 bytes of head and an 8-byte field for "p": 52 bytes, accepted without
  // the high words; cut to 48 bytes, dropped.
  std::vector<uint8_t> shortReq = request(0, false);
  ASSERT_EQ(shortReq.size(), 52u);
  shortReq.resize(48);
  p.a.deliver(Msg{fb, 1, 0, 9, 0, shortReq}, 0);
  p.b.round();
  EXPECT_EQ(p.b.cls.StateOf(p.b.priv(fb)), PGFileState::Idle);

  p.a.deliver(Msg{fb, 1, 0, 9, 0, request(0, true)}, 0);
  p.b.round();
  p.b.round();
  ASSERT_EQ(p.b.cls.StateOf(p.b.priv(fb)), PGFileState::Starting);
  ASSERT_FALSE(p.b.extRequests.empty());
  EXPECT_EQ(p.b.extRequests.back().method, kPGFileExtPut);
  EXPECT_EQ(p.b.extRequests.back().str(), "(PeerPath){p}(Offset){4294967301}(Size){8589934599}");
}

TEST_F(ClassFileTest, PutAndGetRequestsAreChecked) {
  writeFile(dirA.file("one.bin"), "0123456789");
  writeFile(dirA.file("empty.bin"), "");
  p.a.cls.SetFileRoot(dirA.path());
  const unsigned int fa = p.a.addFile("F", 0);
  struct Case {
    unsigned int code;
    std::string text;
    unsigned int result;
  } cases[] = {
      {kPGFileReqPut, putGet(dirA.file("missing"), "", 0, 0), 7},
      {kPGFileReqPut, putGet(dirA.file("empty.bin"), "", 0, 0), 7},
      {kPGFileReqPut, putGet(dirA.file("one.bin"), "", 10, 0), 2},
      {kPGFileReqPut, putGet("", "", 0, 0), 2},
      {kPGFileReqPut, "(Path){x}(PeerPath){}(TimerVal){0}(Offset){0}", 2},
      {kPGFileReqPut, putGet(dirA.file("../one.bin"), "", 0, 0), 13},
      {kPGFileReqGet, putGet("/etc/passwd", "x", 0, 0), 13},
      {kPGFileReqGet, putGet(dirA.file("g"), "", 0, 0), unsigned(-1)},
      {kPGFileReqPut, putGet(dirA.file("one.bin"), "", 0, 0), 6},  // not idle any more
  };
  for (const Case &c : cases) EXPECT_EQ(p.a.request(fa, c.code, c.text, 1), c.result) << c.text;
  EXPECT_EQ(p.a.requestBin(fa, kPGFileReqPut, "x", 3, 1), 2u);
  EXPECT_EQ(p.a.cls.OnRequest(99, kPGFileReqPut, nullptr, 0, 1), 2u);
  EXPECT_EQ(p.a.cls.OnRequest(p.a.priv(fa), 99, nullptr, 0, 1), 4u);

  // Option item 0 sets the buffer in KiB, never below 64 KiB.
  struct Opt {
    const char *text;
    unsigned int result, buffer;
  } opts[] = {{"(Item){0}(Value){64}", 0, 65536},
              {"(Item){0}(Value){65}", 0, 66560},
              {"(Item){9}(Value){1}", 2, 66560},
              {"(Item){}(Value){1}", 2, 66560}};
  for (const Opt &o : opts) {
    EXPECT_EQ(p.a.cls.OnRequest(p.a.priv(fa), kPGFileReqOption, o.text, 0, 0), o.result) << o.text;
    EXPECT_EQ(p.a.cls.BufferSize(), o.buffer) << o.text;
  }
}

TEST_F(ClassFileTest, LocalPathsFromPeerNamesStayInTheirFolder) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"a.bin", true},
               {"", false},
               {".", false},
               {"..", false},
               {"../x", false},
               {"a/b", false},
               {"a\\b", false},
               {std::string("a\0b", 3), false},
               {std::string(256, 'n'), false}};
  for (const Case &c : cases) {
    std::string path;
    EXPECT_EQ(pgFileClassLocalPath("/r", c.name, &path), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(path, "/r/" + c.name);
    }
  }
  // A put whose name would escape B's folder is refused by its application.
  writeFile(dirA.file("e.bin"), "data");
  const unsigned int fa = p.a.addFile("F", 0);
  p.b.addFile("F", 0);
  ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("e.bin"), "../escape", 0, 0), 5), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return !p.a.replies.empty(); }));
  EXPECT_EQ(p.a.replies[0].error, 13u);
  EXPECT_FALSE(std::filesystem::exists(dirB.path() + "/../escape"));
  EXPECT_EQ(p.a.cls.StateOf(p.a.priv(fa)), PGFileState::Idle);
}

// ---- Timer ----

TEST_F(ClassFileTest, TimerReportsKeepsAliveAndTellsOfABlockedSave) {
  const std::string data = pattern(2 << 20, 7);
  writeFile(dirA.file("t.bin"), data);
  const unsigned int fa = p.a.addFile("F", 0), fb = p.b.addFile("F", 0);
  ASSERT_EQ(p.b.cls.OnRequest(p.b.priv(fb), kPGFileReqOption, "(Item){1}(Value){2}", 0, 0), 0u);
  ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("t.bin"), "", 0, 0), 1), unsigned(-1));
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(fb)) == PGFileState::Running; }));
  extB.hold = true;
  p.ab.capacity[3] = 1024;
  p.ba.capacity[0] = 0;
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.PauseBuffers(p.b.priv(fb)) == 4; }));
  p.ba.capacity[0] = 64;
  p.ba.queue[0].clear();
  auto count = [&](unsigned int method, const char *text) {
    size_t n = 0;
    for (const ExtReq &r : p.b.extRequests)
      n += r.object == fb && r.method == method && (!text || r.str().find(text) != std::string::npos);
    return n;
  };
  const size_t reports = count(kPGFileExtStatus, "(Status){2}");
  // The application asked for a report every second (its answer's TimerVal).
  for (int second = 0; second < 2; ++second) {
    p.b.advance(1);
    for (int i = 0; i < 3; ++i) p.b.round();
  }
  EXPECT_EQ(count(kPGFileExtStatus, "(Status){2}"), reports + 2);
  EXPECT_EQ(count(kPGFileExtBlocked, nullptr), 1u);  // blocked for 2 s
  p.b.advance(3);
  for (int i = 0; i < 3; ++i) p.b.round();
  size_t keepAlives = 0;
  for (const Msg &m : p.ba.queue[0]) keepAlives += m.method == 6 && m.data == std::vector<uint8_t>(16, 0);
  EXPECT_EQ(keepAlives, 1u);  // after 5 s without data
  extB.hold = false;
  p.b.ObjectDispSet(fb, 0x8);
  ASSERT_TRUE(p.pumpUntil([&] { return ended(p.a, fa) && ended(p.b, fb); }));
  EXPECT_TRUE(readFile(dirB.file("t.bin")) == data);
}

TEST_F(ClassFileTest, AnUnansweredStartTimesOutWithCode12) {
  p.b.app = nullptr;
  writeFile(dirA.file("w.bin"), "abc");
  const unsigned int fa = p.a.addFile("F", 0);
  p.b.addFile("F", 0);
  ASSERT_EQ(p.a.request(fa, kPGFileReqPut, putGet(dirA.file("w.bin"), "", 0, 0), 42), unsigned(-1));
  for (int i = 0; i < 5; ++i) p.a.round(), p.b.round();
  EXPECT_EQ(p.a.cls.StateOf(p.a.priv(fa)), PGFileState::Starting);
  p.a.advance(86399);
  p.a.round();
  EXPECT_TRUE(p.a.replies.empty());
  p.a.advance(1);
  p.a.round();
  ASSERT_EQ(p.a.replies.size(), 1u);
  EXPECT_EQ(p.a.replies[0].error, 12u);
  EXPECT_EQ(p.a.replies[0].handle, 42u);
  EXPECT_EQ(p.a.cls.StateOf(p.a.priv(fa)), PGFileState::Idle);
}

}  // namespace

}  // namespace CPGClassFileTestFile
