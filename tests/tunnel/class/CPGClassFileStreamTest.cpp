// The file class in stream mode over the TCP port extension, as the tunnel
// service uses it: a connection accepted on one side's local port is carried
// by a put and a get to the other side, which connects to a target server on
// 127.0.0.1; bytes go there and back unchanged, and the client's close ends
// both transfers after the data in flight was delivered.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "../ext/ExtTcpTestKit.h"
#include "FileClassFakes.h"
#include "StreamEndFakes.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtFile.h"

using namespace filetest;
using namespace exttest;

namespace {

bool ended(FakeFileNode &n, unsigned int object) {
  for (const ExtReq &r : n.extRequests)
    if (r.object == object && r.method == kPGFileExtStatus &&
        r.str().find("(Status){3}") != std::string::npos)
      return true;
  return false;
}

std::string streamReq(const std::string &path) {
  return "(Path){" + path + "}(PeerPath){}(TimerVal){0}(Offset){0}(Size){0}";
}

// A stream from A's end to B's, added as the tunnel's sessions add theirs
// (draining at its end), running, with its first 5000 bytes delivered.
// False when it does not get that far.
bool startDrainingStream(FakePair &p, FedStreamExt &extA, FedStreamExt &extB, FedStream &objects) {
  if (!startFedStream(p, extA, extB, 0, kPGFileAddStream | kPGFileAddDrain, &objects)) return false;
  extA.feed(std::string(5000, 'x'));
  return p.pumpUntil([&] { return extB.written.size() == 5000; });
}

TEST(ClassFileStreamTest, ATcpStreamIsCarriedThereAndBackByteExact) {
  RecordingExtProc unusedProc;
  CPGExtFile fileA, fileB;
  RecordingExtTcp tcpA, tcpB;
  FakePair p;
  p.a.setExt(0, &fileA);
  p.b.setExt(0, &fileB);
  p.a.setExt(6, &tcpA);
  p.b.setExt(6, &tcpB);
  ASSERT_EQ(p.a.init(8, 1), 1);
  ASSERT_EQ(p.b.init(8, 1), 1);

  uint16_t targetPort = 0;
  const int targetListen = listenAny(&targetPort);
  const uint16_t port = freePort();
  ASSERT_EQ(tcpA.ListenAdd(loopAddr(port), 0, 0), 1);
  const int c = connectTo(port);
  ASSERT_TRUE(tcpA.waitFor([&] { return tcpA.accepts().size() == 1; }));
  const std::string nameA = tcpA.accepts()[0].name;
  std::string nameB;
  ASSERT_EQ(tcpB.Connect(loopAddr(targetPort), PGAddr{}, &nameB), 1);
  const int t = acceptWithin(targetListen, 5000);
  ASSERT_GE(t, 0);
  ASSERT_TRUE(tcpB.waitFor([&] { return !tcpB.connects().empty(); }));

  // B answers each incoming start with its end of the connection.
  p.b.app = [&](FakeFileNode &n, const ExtReq &r) {
    if (r.method == kPGFileExtPut) n.answer(r.object, 0, "(Path){Get/" + nameB + "}(TimerVal){0}", r.handle);
    if (r.method == kPGFileExtGet) n.answer(r.object, 0, "(Path){Put/" + nameB + "}(TimerVal){0}", r.handle);
  };
  const unsigned int flags = kPGFileAddStream | kPGFileAddDrain;
  const unsigned int putA = p.a.addFile("FilePut:1:1", flags), getA = p.a.addFile("FileGet:1:1", flags);
  const unsigned int putB = p.b.addFile("FilePut:1:1", flags), getB = p.b.addFile("FileGet:1:1", flags);
  ASSERT_EQ(p.a.request(putA, kPGFileReqPut, streamReq("Put/" + nameA), 1), unsigned(-1));
  ASSERT_EQ(p.a.request(getA, kPGFileReqGet, streamReq("Get/" + nameA), 2), unsigned(-1));

  std::string data(1 << 20, '\0');
  std::mt19937 rng(9);
  for (char &ch : data) ch = char(rng());
  std::thread echo([&] {
    char buf[65536];
    size_t total = 0;
    while (total < data.size() && readable(t, 5000)) {
      const ssize_t r = recv(t, buf, sizeof(buf), 0);
      if (r <= 0) break;
      sendAll(t, std::string(buf, size_t(r)));
      total += size_t(r);
    }
  });
  std::thread sender([&] { sendAll(c, data); });
  std::string back;
  std::atomic<bool> got{false};
  std::thread receiver([&] {
    back = recvBytes(c, data.size());
    got = true;
  });
  EXPECT_TRUE(p.pumpUntil([&] { return got.load(); }));
  sender.join();
  receiver.join();
  echo.join();
  EXPECT_TRUE(back == data) << back.size();

  // The client leaves: the put ends after delivering what was in flight.
  close(c);
  EXPECT_TRUE(p.pumpUntil([&] { return ended(p.a, putA) && ended(p.b, putB); }));
  (void)getA;
  (void)getB;
  p.a.cls.Clean();
  p.b.cls.Clean();
  close(t);
  close(targetListen);
}

// A stream whose socket has nothing to read waits for the readable result
// instead of dispatching its load round after round.
TEST(ClassFileStreamTest, AnIdleStreamWaitsForItsReadableResult) {
  FedStreamExt extA, extB;
  FakePair p;
  ASSERT_TRUE(startFedStream(p, extA, extB));
  int rounds = 0;
  while (rounds < 100 && (int(p.a.round()) | int(p.b.round()))) ++rounds;  // both ends, each round
  EXPECT_LT(rounds, 100) << "the idle stream keeps dispatching itself";
  const unsigned int reads = extA.reads;
  EXPECT_FALSE(p.a.round());
  EXPECT_EQ(extA.reads, reads);

  extA.feed(std::string(5000, 'x'));
  EXPECT_TRUE(p.pumpUntil([&] { return extB.written.size() == 5000; }));
  p.a.cls.Clean();
  p.b.cls.Clean();
}

// A stream sender that stops before its stream ended (its object deleted
// while its local end is still open: its owner dropped the session) cancels,
// and the receiver's application hears of the cut before the stop's
// status; one whose end its owner asked for stops, and the receiver hears
// only the end.
TEST(ClassFileStreamTest, AStreamCutBeforeItsEndIsCancelledAndAnAskedEndStopped) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "end asked");
    FedStreamExt extA, extB;
    FakePair p;
    FedStream objects;
    ASSERT_TRUE(startDrainingStream(p, extA, extB, objects));
    const unsigned int objA = objects.a, objB = objects.b;
    if (cut) {
      p.a.cls.OnDelete(p.a.priv(objA));
    } else {
      ASSERT_EQ(p.a.cls.OnRequest(p.a.priv(objA), kPGFileReqCancel, nullptr, 0, 2), 0u);
    }
    ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(objB)) == PGFileState::Idle; }));
    int cancelled = -1, status3 = -1;
    for (size_t i = 0; i < p.b.extRequests.size(); ++i) {
      const ExtReq &r = p.b.extRequests[i];
      if (r.object != objB) continue;
      if (r.method == kPGFileExtCancelled && cancelled < 0) cancelled = int(i);
      if (r.method == kPGFileExtStatus && r.str().find("(Status){3}") != std::string::npos && status3 < 0)
        status3 = int(i);
    }
    if (cut) {
      ASSERT_GE(cancelled, 0) << "the receiver's application never heard of the cut";
      EXPECT_TRUE(status3 < 0 || cancelled < status3) << "told after the stop's status";
    } else {
      EXPECT_LT(cancelled, 0);
      EXPECT_GE(status3, 0);
    }
    EXPECT_EQ(extB.written, std::string(5000, 'x'));
    p.a.cls.Clean();
    p.b.cls.Clean();
  }
}

// How a stream's end reaches the other side: a local end that ended (its
// read answers the end) stops the stream in order; a local end whose read
// or write failed (a reset), or a receiver deleted while it ran, cuts it,
// and the other side's application hears a cancel, even though every byte
// read so far was confirmed.
TEST(ClassFileStreamTest, AStreamEndsInOrderOnlyWhenItsLocalEndEnded) {
  enum class End { ReadEnded, ReadFailed, WriteFailed, ReceiverDeleted };
  struct Case {
    const char *what;
    End end;
    bool cut;
  };
  const Case cases[] = {{"the local end's read ended", End::ReadEnded, false},
                        {"the local end's read failed", End::ReadFailed, true},
                        {"the far end's write failed", End::WriteFailed, true},
                        {"the receiver was deleted while it ran", End::ReceiverDeleted, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FedStreamExt extA, extB;
    FakePair p;
    FedStream objects;
    ASSERT_TRUE(startDrainingStream(p, extA, extB, objects));
    const unsigned int objA = objects.a, objB = objects.b;
    switch (c.end) {
      case End::ReadEnded:
        extA.ended = true;
        extA.feed("");
        break;
      case End::ReadFailed:
        extA.readFails = true;
        extA.feed("");
        break;
      case End::WriteFailed:
        extB.writeFails = true;
        extA.feed("more");
        break;
      case End::ReceiverDeleted:
        p.b.cls.OnDelete(p.b.priv(objB));
        break;
    }
    ASSERT_TRUE(p.pumpUntil([&] {
      return p.a.cls.StateOf(p.a.priv(objA)) == PGFileState::Idle &&
             p.b.cls.StateOf(p.b.priv(objB)) != PGFileState::Running;
    }));
    // Whose application hears the cut: the receiver's, or (its own end cut)
    // the sender's.
    auto heard = [](const FakeFileNode &n, unsigned int object) {
      for (const ExtReq &r : n.extRequests)
        if (r.object == object && r.method == kPGFileExtCancelled) return true;
      return false;
    };
    const bool receiverCut = c.end == End::WriteFailed || c.end == End::ReceiverDeleted;
    EXPECT_EQ(heard(receiverCut ? p.a : p.b, receiverCut ? objA : objB), c.cut);
    EXPECT_FALSE(heard(receiverCut ? p.b : p.a, receiverCut ? objB : objA));
    EXPECT_EQ(extB.written, std::string(5000, 'x'));
    p.a.cls.Clean();
    p.b.cls.Clean();
  }
}

// Stream ends of several transfers, one per path: reads hand out what was
// fed; writes are counted, and a stopped end takes nothing until let go.
class PortsExt final : public TestExt {
 public:
  struct End {
    unsigned int handle = 0;
    std::string pending, written;
    unsigned int writes = 0;
    bool stopped = false;
  };
  int OnOpen(void **inst, const char *path, const char *, unsigned int, unsigned int handle,
             unsigned int) override {
    End &e = ends[path];
    e.handle = handle;
    *inst = &e;
    return 1;
  }
  void OnClose(void *, unsigned int, unsigned int) override {}
  int OnWrite(void *inst, unsigned int, void *data, unsigned int *len, uint64_t) override {
    End &e = *static_cast<End *>(inst);
    if (e.stopped) {
      *len = 0;
      return 1;
    }
    e.written.append(static_cast<const char *>(data), *len);
    e.writes++;
    return 3;
  }
  int OnRead(void *inst, unsigned int, void *data, unsigned int *len, uint64_t) override {
    return readFed(static_cast<End *>(inst)->pending, data, len);
  }
  int OnStatus(void *, unsigned int, void *, unsigned int *, uint64_t) override { return 1; }
  void feed(const std::string &path, const std::string &bytes) {
    End &e = ends.at(path);
    e.pending += bytes;
    m_proc->ExtResultPost(e.handle, 0, kPGExtTcpCanRead, nullptr);
  }
  void release(const std::string &path) {
    End &e = ends.at(path);
    e.stopped = false;
    m_proc->ExtResultPost(e.handle, 0, kPGExtTcpCanWrite, nullptr);
  }
  std::map<std::string, End> ends;
};

// Streams from A to B over one peer (two unless asked), their blocks
// interleaved in the peer's queue as a sender of several connections leaves
// them.
struct TwoStreams {
  // bufferKb: the class's buffer option on both sides (0 leaves it).
  explicit TwoStreams(unsigned int count = 2, unsigned int bufferKb = 0) : n(count) {
    p.a.setExt(6, &extA);
    p.b.setExt(6, &extB);
    p.a.stepsAfterEachEvent = p.b.stepsAfterEachEvent = true;
    EXPECT_EQ(p.a.init(2 * n + 4, 1), 1);
    EXPECT_EQ(p.b.init(2 * n + 4, 1), 1);
    p.b.app = [this](FakeFileNode &node, const ExtReq &r) {
      if (r.method != kPGFileExtPut) return;
      for (unsigned int i = 0; i < n; ++i)
        if (r.object == fb[i])
          node.answer(r.object, 0, "(Path){Get/" + std::to_string(i + 1) + "}(TimerVal){0}", r.handle);
    };
    fa.resize(n);
    fb.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
      const std::string obj = "S" + std::to_string(i + 1);
      fa[i] = p.a.addFile(obj, kPGFileAddStream);
      fb[i] = p.b.addFile(obj, kPGFileAddStream);
      if (i == 0 && bufferKb) {
        const std::string option = "(Item){0}(Value){" + std::to_string(bufferKb) + "}";
        EXPECT_EQ(p.a.cls.OnRequest(p.a.priv(fa[0]), kPGFileReqOption, option.c_str(), 0, 0), 0u);
        EXPECT_EQ(p.b.cls.OnRequest(p.b.priv(fb[0]), kPGFileReqOption, option.c_str(), 0, 0), 0u);
      }
      EXPECT_EQ(p.a.request(fa[i], kPGFileReqPut, streamReq("Put/" + std::to_string(i + 1)), i + 1),
                unsigned(-1));
    }
    EXPECT_TRUE(p.pumpUntil([&] {
      for (unsigned int i = 0; i < n; ++i)
        if (p.a.cls.StateOf(p.a.priv(fa[i])) != PGFileState::Running ||
            p.b.cls.StateOf(p.b.priv(fb[i])) != PGFileState::Running)
          return false;
      return true;
    }));
    quiet();
  }
  ~TwoStreams() {
    p.a.cls.Clean();
    p.b.cls.Clean();
  }
  // A sends what it was fed; B does not run.
  void sendA() {
    for (int i = 0; i < 100 && p.a.round(); ++i) {
    }
  }
  // Both sides run until nothing is left to do.
  bool quiet() {
    for (int i = 0; i < 100000; ++i)
      if (!(int(p.a.round()) | int(p.b.round()))) return true;  // both ends, each round
    return false;
  }
  PortsExt::End &out(int i) { return extB.ends.at("Get/" + std::to_string(i)); }
  unsigned int n;
  FakePair p;
  PortsExt extA, extB;
  std::vector<unsigned int> fa, fb;
};

std::string pattern(size_t n, unsigned int seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char &ch : s) ch = char(rng());
  return s;
}

// A sender that cuts its stream names the bytes its session had confirmed,
// and the bytes that were on their way then may already have been written
// at the receiver when the cancel comes (here the sender's confirmations
// wait in its own events while the receiver writes). The receiver writes
// nothing more: not a byte past those, none twice, none out of place.
TEST(ClassFileStreamTest, ACancelBehindTheWrittenBytesWritesNothingMore) {
  FedStreamExt extA, extB;
  FakePair p;
  FedStream objects;
  ASSERT_TRUE(startDrainingStream(p, extA, extB, objects));
  const std::string sent = std::string(5000, 'x') + pattern(8000, 7);
  extB.writeRoom = 3000;  // the local reader takes 3000 bytes, then pauses
  extA.feed(sent.substr(5000));
  for (int i = 0; i < 8 && extA.pending.size(); ++i) p.a.round();
  ASSERT_TRUE(extA.pending.empty());
  // B takes the 8000 bytes and writes 3000; A does not run, so its
  // confirmations stay at the first 5000.
  for (int i = 0; i < 8; ++i) p.b.round();
  ASSERT_EQ(extB.written, sent.substr(0, 8000));
  p.a.cls.OnDelete(p.a.priv(objects.a));  // the sender's owner cuts the stream
  extB.giveRoom(16384);
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.StateOf(p.b.priv(objects.b)) == PGFileState::Idle; }));
  EXPECT_EQ(extB.written.size(), 8000u);
  EXPECT_TRUE(sent.compare(0, extB.written.size(), extB.written) == 0)
      << "first wrong byte at "
      << std::mismatch(extB.written.begin(), extB.written.end(), sent.begin()).first - extB.written.begin();
  p.a.cls.Clean();
  p.b.cls.Clean();
}

// A receiver whose local end takes no room stays blocked; the blocked-save
// time-out tells its owner only while the end's socket does not drain: a
// slow reader takes bytes between two of the writer's writes (its queue
// shrinks each second), a stopped one does not.
TEST(ClassFileStreamTest, TheBlockedSaveTimeOutWaitsWhileTheLocalEndTakesBytes) {
  FedStreamExt extA, extB;
  FakePair p;
  FedStream objects;
  ASSERT_TRUE(startDrainingStream(p, extA, extB, objects));
  ASSERT_EQ(p.b.cls.OnRequest(p.b.priv(objects.b), kPGFileReqOption, "(Item){1}(Value){3}", 0, 0), 0u);
  extB.writeRoom = 0;
  extB.unsent = 1 << 20;
  extA.feed(pattern(4 * p.b.cls.BufferSize(), 8));
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.PauseBuffers(p.b.priv(objects.b)) > 0; }));
  auto blockedTold = [&] {
    for (const ExtReq &r : p.b.extRequests)
      if (r.object == objects.b && r.method == kPGFileExtBlocked) return true;
    return false;
  };
  for (int second = 0; second < 10; ++second) {
    extB.unsent -= 16384;  // the reader takes 16 KiB a second
    p.b.advance(1);
    for (int i = 0; i < 4; ++i) p.a.round(), p.b.round();
  }
  EXPECT_FALSE(blockedTold()) << "a reader that takes bytes was taken for a stopped one";
  for (int second = 0; second < 4; ++second) p.b.advance(1);  // the reader stopped
  EXPECT_TRUE(blockedTold());
  p.a.cls.Clean();
  p.b.cls.Clean();
}

// A stream sender whose receiver paused it (its local end takes nothing)
// tells its owner each second that the far end holds its bytes, as long as
// the receiver answers its queries; before the pause, and once the
// receiver is gone, it does not.
TEST(ClassFileStreamTest, APausedSenderTellsThatTheFarEndHoldsItsBytes) {
  FedStreamExt extA, extB;
  FakePair p;
  FedStream objects;
  ASSERT_TRUE(startDrainingStream(p, extA, extB, objects));
  auto held = [&] {
    unsigned int n = 0;
    for (const ExtReq &r : p.a.extRequests) n += r.object == objects.a && r.method == kPGFileExtHeld ? 1 : 0;
    return n;
  };
  auto second = [&] {
    p.a.advance(1);
    p.b.advance(1);
    for (int i = 0; i < 8; ++i) p.a.round(), p.b.round();
  };
  for (int s = 0; s < 3; ++s) second();
  EXPECT_EQ(held(), 0u) << "told before any pause";
  extB.writeRoom = 0;
  extA.feed(pattern(8 * p.b.cls.BufferSize(), 9));
  ASSERT_TRUE(p.pumpUntil([&] { return p.b.cls.PauseBuffers(p.b.priv(objects.b)) > 0; }));
  for (int s = 0; s < 5; ++s) second();
  EXPECT_GE(held(), 3u);
  p.b.cls.OnDelete(p.b.priv(objects.b));  // the receiver goes: nobody answers
  for (int s = 0; s < 2; ++s) second();
  const unsigned int told = held();
  for (int s = 0; s < 3; ++s) second();
  EXPECT_EQ(held(), told);
  p.a.cls.Clean();
  p.b.cls.Clean();
}

// Blocks of two streams that came interleaved are gathered per stream: each
// local port gets what arrived for it in one write, not one write per run of
// blocks, and the bytes stay in order.
TEST(ClassFileStreamTest, InterleavedBlocksReachEachPortInOneWrite) {
  TwoStreams t;
  const std::string one = pattern(16 * kBlock, 1), two = pattern(16 * kBlock, 2);
  for (unsigned int k = 0; k < 16; ++k) {
    t.extA.feed("Put/1", one.substr(k * kBlock, kBlock));
    t.sendA();
    t.extA.feed("Put/2", two.substr(k * kBlock, kBlock));
    t.sendA();
  }
  ASSERT_TRUE(t.quiet());
  EXPECT_TRUE(t.out(1).written == one) << t.out(1).written.size();
  EXPECT_TRUE(t.out(2).written == two) << t.out(2).written.size();
  EXPECT_LE(t.out(1).writes, 2u);
  EXPECT_LE(t.out(2).writes, 2u);

  // A lone byte is written in the round that receives it: it waits for
  // nothing more.
  t.extA.feed("Put/1", "x");
  t.sendA();
  const unsigned int writes = t.out(1).writes;
  t.p.b.round();
  EXPECT_EQ(t.out(1).writes, writes + 1);
  EXPECT_EQ(t.out(1).written, one + "x");
}

// A port that stops taking bytes holds its stream back: what the receiver
// keeps stays bounded, the sender stops reading its port, and the other
// stream's blocks gathered past it are not lost. Let go, every byte arrives
// in order.
TEST(ClassFileStreamTest, AStoppedPortHoldsItsStreamWithBoundedBuffers) {
  TwoStreams t;
  t.out(1).stopped = true;
  const std::string one = pattern(4 << 20, 3), two = pattern(64 * kBlock, 4);
  for (unsigned int k = 0; k < 64; ++k) {
    t.extA.feed("Put/1", one.substr(k * 65536, 65536));
    t.extA.feed("Put/2", two.substr(k * kBlock, kBlock));
    t.sendA();
    for (int i = 0; i < 4 && t.p.b.round(); ++i) {
    }
  }
  ASSERT_TRUE(t.quiet());
  EXPECT_TRUE(t.out(1).written.empty());
  // Taken from A's port: at most the receiver's buffers, the queue and A's
  // own buffer.
  const size_t bufferSize = t.p.b.cls.BufferSize();
  const size_t taken = one.size() - t.extA.ends.at("Put/1").pending.size();
  EXPECT_LE(taken, (1 + kPGFilePauseMax) * bufferSize + 128 * kBlock + 2 * t.p.a.cls.BufferSize());
  EXPECT_LT(taken, one.size()) << "the sender was not held back";

  t.extB.release("Get/1");
  ASSERT_TRUE(t.quiet());
  for (int round = 0; round < 1000 && t.out(1).written.size() < one.size(); ++round) {
    t.p.a.advance(1);
    t.p.b.advance(1);
    ASSERT_TRUE(t.quiet());
  }
  EXPECT_TRUE(t.out(1).written == one) << t.out(1).written.size();
  EXPECT_TRUE(t.out(2).written == two) << t.out(2).written.size();
}

// Finding whose blocks head the queue costs a look or two at the queue
// (each a look under the session's lock), not one per transfer of the peer:
// with sixteen streams interleaved block by block, a block costs about as
// many looks as with two.
TEST(ClassFileStreamTest, TheDrainFindsEachNextHeadWithoutAskingEveryTransfer) {
  double perBlock[2] = {};
  const unsigned int counts[2] = {2, 16};
  for (int c = 0; c < 2; ++c) {
    const unsigned int count = counts[c];
    SCOPED_TRACE(count);
    TwoStreams t(count);
    std::vector<std::string> sent(count);
    for (unsigned int i = 0; i < count; ++i) sent[i] = pattern(8 * kBlock, 10 + i);
    for (unsigned int k = 0; k < 8; ++k) {
      for (unsigned int i = 0; i < count; ++i)
        t.extA.feed("Put/" + std::to_string(i + 1), sent[i].substr(k * kBlock, kBlock));
      t.sendA();
    }
    const unsigned int before = t.p.b.receiveChecks;
    ASSERT_TRUE(t.quiet());
    for (unsigned int i = 0; i < count; ++i) EXPECT_TRUE(t.out(int(i + 1)).written == sent[i]) << i;
    perBlock[c] = double(t.p.b.receiveChecks - before) / (8 * count);
  }
  EXPECT_LE(perBlock[1], 1.5 * perBlock[0]) << perBlock[0] << " looks per block with two streams";
}

// A transfer's buffer is not cleared at its start: a connection that
// carries a few bytes touches a few pages of its buffers, not every page
// (four buffers of 16 MiB here, 16,384 pages when cleared).
TEST(ClassFileStreamTest, AShortConnectionTouchesLittleOfItsBuffers) {
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  {
    TwoStreams t(2, 16 * 1024);
    EXPECT_EQ(t.p.b.cls.BufferSize(), 16u << 20);
    t.extA.feed("Put/1", "hello");
    t.extA.feed("Put/2", "world");
    t.sendA();
    ASSERT_TRUE(t.quiet());
    EXPECT_EQ(t.out(1).written, "hello");
    EXPECT_EQ(t.out(2).written, "world");
  }
  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
  // ThreadSanitizer's allocator sets up shadow pages for a fresh block
  // (about half a page per page here), cleared or not.
#if defined(__SANITIZE_THREAD__)
  constexpr long kShadowPages = 4 * (16 << 20) / 4096 * 3 / 4;
#else
  constexpr long kShadowPages = 0;
#endif
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 2048 + kShadowPages);
}

// A burst of connections that ends leaves its buffers to the next one:
// buffers of the size the tunnel sets are all kept when their transfers
// stop, not just the eight kept whatever their size, up to 64 MiB of them
// (sixteen of 4 MiB); ten seconds without a transfer starting or stopping
// let the extra ones go.
TEST(ClassFileStreamTest, AnEndedBurstLeavesItsBuffersToTheNext) {
  struct Case {
    unsigned int bufferKb, streams;
    std::size_t kept;
  };
  for (const Case c : {Case{768, 24, 24}, Case{4096, 20, 16}}) {
    SCOPED_TRACE(c.bufferKb);
    TwoStreams t(c.streams, c.bufferKb);
    for (unsigned int i = 0; i < c.streams; ++i) t.extA.feed("Put/" + std::to_string(i + 1), "x");
    t.sendA();
    ASSERT_TRUE(t.quiet());
    EXPECT_EQ(t.p.a.cls.SpareBuffers(), 0u);
    for (unsigned int i = 0; i < c.streams; ++i)
      ASSERT_EQ(t.p.a.cls.OnRequest(t.p.a.priv(t.fa[i]), kPGFileReqCancel, nullptr, 0, 100 + i), 0u);
    ASSERT_TRUE(t.p.pumpUntil([&] {
      for (unsigned int i = 0; i < c.streams; ++i)
        if (!ended(t.p.a, t.fa[i]) || !ended(t.p.b, t.fb[i])) return false;
      return true;
    }));
    EXPECT_EQ(t.p.a.cls.SpareBuffers(), c.kept);
    EXPECT_EQ(t.p.b.cls.SpareBuffers(), c.kept);
    t.p.a.advance(9);
    t.p.b.advance(9);
    EXPECT_EQ(t.p.a.cls.SpareBuffers(), c.kept);
    t.p.a.advance(1);
    t.p.b.advance(1);
    EXPECT_EQ(t.p.a.cls.SpareBuffers(), 8u);
    EXPECT_EQ(t.p.b.cls.SpareBuffers(), 8u);
  }
}

}  // namespace
