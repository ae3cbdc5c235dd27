// Two whole nodes with the file class and the file extension, and the test
// rendezvous server, in the process's private network namespace on
// loopback: a put and a get byte-exact, a piece of a sparse file above
// 4 GiB, an object synced a second time, a cancelled put and a second start
// refused while one runs.
//
// The put/get size is 8 MiB by default; PG_FILE_NETNS_FULL=1 moves 50 MiB.
// The nodes step on a clock that follows real time; every wait has a guard
// that only stops a broken run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../base/TempDir.h"
#include "../class/PeerNodeKit.h"
#include "CPGSockConnect.h"
#include "CPGSockDrivUDP4.h"
#include "CPGSocketProc.h"
#include "EngineParts.h"
#include "Netns.h"
#include "PGLog.h"
#include "RealTimeClock.h"
#include "RendezvousPeerLayer.h"
#include "RendezvousServer.h"
#include "RendezvousTestKit.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtFile.h"

namespace {

using peernode::PeerNode;
using rendezvoustest::ip4;

constexpr char kServerName[] = "pgRendezvous";
constexpr unsigned kLater = 0xFFFFFFFF;

std::string pattern(size_t n, unsigned seed) {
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

std::string putGet(const std::string &path, const std::string &peerPath, uint64_t offset, uint64_t size) {
  return "(Path){" + path + "}(PeerPath){" + peerPath + "}(TimerVal){1}(Offset){" + std::to_string(offset) +
         "}(Size){" + std::to_string(size) + "}";
}

// The application of one node: it saves what the peer puts, and serves what
// the peer gets, inside its own folder, and keeps the class's reports.
class FileHost final : public IPGNodeProc {
 public:
  explicit FileHost(std::string root) : m_root(std::move(root)) {}
  void attach(IPGNode *node) { m_node = node; }

  int OnReply(unsigned object, unsigned errCode, const void *, unsigned, unsigned param) override {
    std::lock_guard lock(m_mutex);
    m_replies.push_back({object, errCode, param});
    return 0;
  }
  int OnExtRequest(unsigned object, unsigned method, const void *data, unsigned len, unsigned handle,
                   unsigned) override {
    const std::string text = data && !len ? static_cast<const char *>(data) : "";
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back({object, method, text});
    }
    if (method != kPGFileExtPut && method != kPGFileExtGet) return 0;
    const size_t at = text.find("(PeerPath){");
    std::string local;
    if (at == std::string::npos) return 13;
    const std::string name = text.substr(at + 11, text.find('}', at + 11) - at - 11);
    if (!pgFileClassLocalPath(m_root, name, &local)) return 13;
    const std::string answer = "(Path){" + local + "}(TimerVal){1}";
    m_node->ObjectReply(object, 0, answer.c_str(), 0, handle);
    return -1;
  }

  bool ended(unsigned object) { return count(object, kPGFileExtStatus, "(Status){3}") > 0; }
  size_t count(unsigned object, unsigned method, const char *part = "") {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const Event &e : m_events)
      n += e.object == object && e.method == method && e.text.find(part) != std::string::npos;
    return n;
  }
  std::string last(unsigned object, unsigned method) {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const Event &e : m_events)
      if (e.object == object && e.method == method) out = e.text;
    return out;
  }
  bool replied(unsigned error, unsigned param) {
    std::lock_guard lock(m_mutex);
    for (const Reply &r : m_replies)
      if (r.error == error && r.param == param) return true;
    return false;
  }
  std::vector<std::pair<unsigned, unsigned>> replies() {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const Reply &r : m_replies) out.emplace_back(r.error, r.param);
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_replies.clear();
  }

 private:
  struct Event {
    unsigned object, method;
    std::string text;
  };
  struct Reply {
    unsigned object, error, param;
  };
  std::string m_root;
  IPGNode *m_node = nullptr;
  std::mutex m_mutex;
  std::vector<Event> m_events;
  std::vector<Reply> m_replies;
};

// One engine: transport with a UDP4 driver on its own loopback address, and
// a node with the peer class, the file class and the file extension.
struct FileEngine {
  FileEngine(const PGAddr &host, const char *name, const std::string &root) : app(root) {
    udp4 = rendezvoustest::hostUdp4(host);
    env.up = &up;
    env.proto = &proto;
    env.drivers[kPGDrivUDP4] = udp4.get();
    env.drivers[kPGDrivUDP6] = &absent6;
    env.drivers[kPGDrivTCP] = &absentTcp;
    env.nowMs = [this] { return clockMs; };
    env.startThread = false;
    proc = std::make_unique<CPGSocketProc>(env);
    PGSocketProcConfig config;
    config.uPeerMax = 16;
    EXPECT_EQ(proc->Initialize(1, config), 1);
    proc->SetName(name);
    node = std::make_unique<PeerNode>(
        proc.get(), name, 0, 1,
        [this](CPGNode &n) {
          EXPECT_EQ(n.ExtRegister(&fileExt, 0, 0x7FFF), 1u);
          EXPECT_EQ(n.ClassRegister(&fileClass, kPGClassFileIndex, 8), 1u);
        },
        &app);
    app.attach(&node->node());
    up.layer = &node->layer();
  }
  ~FileEngine() {
    node.reset();
    proc->Clean();
  }
  uint32_t clockMs = 1000;
  enginetest::SessionUp up;
  CPGSockConnect proto;
  PGSockDrivAbsent absent6, absentTcp;
  PGSocketProcEnv env;
  std::unique_ptr<CPGSockDrivUDP4> udp4;
  std::unique_ptr<CPGSocketProc> proc;
  CPGExtFile fileExt;
  CPGClassFile fileClass;
  FileHost app;
  std::unique_ptr<PeerNode> node;
};

class CPGClassFileNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgharness::isolateProcessNetwork();
    if (getenv("RV_LOG")) {
      pgLogOpen(0xff, nullptr, nullptr, 0, 0);
      pgLogCallbackAdd([](unsigned, const char *line) { fprintf(stderr, "%s\n", line); });
    }
    pgrendezvous::RendezvousConfig rc;
    rc.bind4 = ip4(1);
    rc.timeoutSec = 120;
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    layer = std::make_unique<pgrendezvous::RendezvousPeerLayer>(pc);
    server = std::make_unique<pgrendezvous::RendezvousServer>(rc);
    ASSERT_TRUE(server->AddLayer(layer.get(), {}));
    ASSERT_TRUE(server->Start());
    a = std::make_unique<FileEngine>(ip4(2), "alpha", dirA.path());
    b = std::make_unique<FileEngine>(ip4(3), "beta", dirB.path());
    login(*a, "alpha");
    login(*b, "beta");
    ASSERT_TRUE(run([&] { return a->node->Login().status == 3 && b->node->Login().status == 3; }, 10000));
    beta = a->node->node().ObjectAdd("beta", kPGClassPeer, 0, 0);
    alpha = b->node->node().ObjectAdd("alpha", kPGClassPeer, 0, 0);
    ASSERT_TRUE(
        run([&] { return a->node->Unit(beta).uStatus == 3 && b->node->Unit(alpha).uStatus == 3; }, 10000));
  }
  void TearDown() override {
    a.reset();
    b.reset();
    if (server) server->Stop();
  }

  // The node logs in under its own name, as the server finds peers by it.
  void login(FileEngine &e, const char *user) {
    CPGNode &n = e.node->node();
    const unsigned svr = n.ObjectAdd(kServerName, kPGClassPeer, 0, kPGPeerAddServer);
    ASSERT_NE(svr, 0u);
    char addr[64];
    const PGAddr at = server->Addr4();
    ASSERT_TRUE(pgAddrToStr(&at, addr, sizeof addr));
    const std::string text = std::string("(Addr){") + addr + "}(Proxy){}(Proxy6){}";
    EXPECT_EQ(n.ObjectRequest(svr, 37, text.c_str(), 0, 0), 0u);
    const std::string cred = std::string("(User){") + user + "}(Pass){pw}(Param){}";
    EXPECT_EQ(n.ObjectRequest(svr, 32, cred.c_str(), 0, 1), kLater);
  }

  // A pair of file objects of that name, each in the other peer's group.
  std::pair<unsigned, unsigned> addPair(const char *name, unsigned flags = 0) {
    CPGNode &na = a->node->node();
    CPGNode &nb = b->node->node();
    const unsigned fa = na.ObjectAdd(name, kPGClassFileIndex, beta, flags);
    const unsigned fb = nb.ObjectAdd(name, kPGClassFileIndex, alpha, flags);
    EXPECT_NE(fa, 0u);
    EXPECT_NE(fb, 0u);
    // The node syncs an object with the peer that is its group by itself;
    // the data goes to the peer's object by its id, so wait until each side
    // knows the other's.
    EXPECT_TRUE(run([&] { return synced(*a, fa, beta) && synced(*b, fb, alpha); }, 10000));
    return {fa, fb};
  }
  static bool synced(FileEngine &e, unsigned object, unsigned peer) {
    unsigned sync = 0;
    e.node->Locked([&](CPGClassPeer &, IPGClassProc &proc) { proc.ObjPeerIsSync(object, peer, &sync); });
    return sync != 0;
  }
  std::string where(unsigned fa, unsigned fb, const std::string &dst) {
    std::error_code ec;
    return "states " + std::to_string(unsigned(state(*a, fa))) + "/" +
           std::to_string(unsigned(state(*b, fb))) + ", ended " + std::to_string(a->app.ended(fa)) + "/" +
           std::to_string(b->app.ended(fb)) + ", " + std::to_string(std::filesystem::file_size(dst, ec)) +
           " bytes at " + dst + "; sender " + a->app.last(fa, kPGFileExtStatus) + "; receiver " +
           b->app.last(fb, kPGFileExtStatus);
  }
  PGFileState state(FileEngine &e, unsigned object) { return e.fileClass.StateOf(e.node->Priv(object)); }

  bool run(const std::function<bool()> &done, int guardMs) {
    return enginetest::runOnMonotonicClock(
        now, done, guardMs,
        [this](uint32_t t) {
          for (FileEngine *e : {a.get(), b.get()}) {
            e->clockMs = t;
            if (t % 1000 == 0) e->proc->Tick(t);
            e->node->Step(t);
          }
        },
        [this] {
          for (FileEngine *e : {a.get(), b.get()}) {
            e->proc->PumpOnce(1);
            e->node->Pump();
          }
        });
  }

  pgtest::TempDir dirA, dirB;
  std::unique_ptr<pgrendezvous::RendezvousPeerLayer> layer;
  std::unique_ptr<pgrendezvous::RendezvousServer> server;
  std::unique_ptr<FileEngine> a, b;
  unsigned beta = 0, alpha = 0;
  uint32_t now = 1000;
};

// The sender's buffer is refilled many times over: its position follows the
// bytes the peer session took of each partly taken send.
TEST_F(CPGClassFileNetnsTest, PutAndGetAreByteExact) {
  const size_t size = getenv("PG_FILE_NETNS_FULL") ? size_t(50) << 20 : size_t(8) << 20;
  const std::string data = pattern(size, 1);
  std::ofstream(dirA.file("src.bin"), std::ios::binary) << data;
  const auto [fa, fb] = addPair("F");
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
  const auto [fa, fb] = addPair("F");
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
  const auto [fa, fb] = addPair("S");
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

TEST_F(CPGClassFileNetnsTest, AStartRunsOnBothEndsAndASecondStartIsRefused) {
  std::ofstream(dirA.file("r.bin"), std::ios::binary) << pattern(size_t(1) << 20, 4);
  const auto [fa, fb] = addPair("R");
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

TEST_F(CPGClassFileNetnsTest, ASecondStartIsRefusedAndACancelEndsBothSides) {
  const std::string data = pattern(size_t(64) << 20, 3);
  std::ofstream(dirA.file("c.bin"), std::ios::binary) << data;
  const auto [fa, fb] = addPair("C");
  CPGNode &na = a->node->node();
  const std::string req = putGet(dirA.file("c.bin"), "", 0, 0);
  ASSERT_EQ(na.ObjectRequest(fa, kPGFileReqPut, req.c_str(), 0, 1), kLater);
  ASSERT_TRUE(run([&] { return state(*b, fb) == PGFileState::Running; }, 10000));

  // Busy: a second start on either end is refused at once.
  EXPECT_EQ(na.ObjectRequest(fa, kPGFileReqPut, req.c_str(), 0, 2), 6u);
  EXPECT_EQ(
      b->node->node().ObjectRequest(fb, kPGFileReqGet, putGet(dirB.file("x"), "c.bin", 0, 0).c_str(), 0, 3),
      6u);

  // Cancel: both ends stop, the receiver is told, and what it kept is a
  // true prefix of the file.
  ASSERT_EQ(na.ObjectRequest(fa, kPGFileReqCancel, nullptr, 0, 4), 0u);
  ASSERT_TRUE(run([&] { return a->app.ended(fa) && b->app.ended(fb); }, 20000));
  ASSERT_TRUE(run([&] { return b->app.count(fb, kPGFileExtCancelled) > 0; }, 5000));
  const std::string got = readFile(dirB.file("c.bin"));
  EXPECT_LT(got.size(), data.size());
  EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
  EXPECT_EQ(state(*a, fa), PGFileState::Idle);
  EXPECT_EQ(state(*b, fb), PGFileState::Idle);
}

}  // namespace
