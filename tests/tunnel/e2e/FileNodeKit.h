#pragma once
// Two whole nodes with the file class, and the test rendezvous server, in
// the process's private network namespace on loopback: each node has a
// transport with a UDP4 driver on its own address, the peer class, the file
// class in slot 5, a file extension in slot 0 (the real one unless the test
// brings its own) and optionally the TCP port extension in slot 6. The
// fixture logs both nodes in, connects them, and adds pairs of file objects
// that belong to each other's peer object.
//
// The nodes step on a clock that follows real time; every wait has a guard
// that only stops a broken run.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "PeerNodeEngine.h"
#include "PeerServerTest.h"
#include "RendezvousTestKit.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtFile.h"

namespace filenodes {

using peernode::PeerNode;
using rendezvoustest::ip4;

inline constexpr char kServerName[] = "pgRendezvous";
inline constexpr unsigned kLater = 0xFFFFFFFF;

inline std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char &c : s) c = char(rng());
  return s;
}

inline std::string readFile(const std::string &path, uint64_t offset = 0, size_t n = SIZE_MAX) {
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

inline std::string putGet(const std::string &path, const std::string &peerPath, uint64_t offset,
                          uint64_t size) {
  return "(Path){" + path + "}(PeerPath){" + peerPath + "}(TimerVal){1}(Offset){" + std::to_string(offset) +
         "}(Size){" + std::to_string(size) + "}";
}

// The application of one node: it keeps the class's reports and answers an
// incoming put or get with a local path, by default the peer's name inside
// its own folder.
class FileHost final : public IPGNodeProc {
 public:
  // The local path for an incoming start (method 32 put, 33 get) and the
  // name the peer sent; empty refuses it.
  using PathFor = std::function<std::string(unsigned method, const std::string &peerPath)>;

  explicit FileHost(std::string root) : m_root(std::move(root)) {}
  void attach(IPGNode *node) { m_node = node; }
  void setPathFor(PathFor fn) { m_pathFor = std::move(fn); }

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
    if (at == std::string::npos) return 13;
    const std::string name = text.substr(at + 11, text.find('}', at + 11) - at - 11);
    std::string local;
    if (m_pathFor) {
      local = m_pathFor(method, name);
      if (local.empty()) return 13;
    } else if (!pgFileClassLocalPath(m_root, name, &local)) {
      return 13;
    }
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
  // A number field of the last status record of an object ("CurSize").
  uint64_t lastStatusField(unsigned object, const std::string &field) {
    const std::string st = last(object, kPGFileExtStatus);
    const size_t at = st.find("(" + field + "){");
    return at == std::string::npos ? 0 : std::strtoull(st.c_str() + at + field.size() + 3, nullptr, 10);
  }
  bool replied(unsigned error, unsigned param) {
    std::lock_guard lock(m_mutex);
    for (const Reply &r : m_replies)
      if (r.error == error && r.param == param) return true;
    return false;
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
  PathFor m_pathFor;
  std::mutex m_mutex;
  std::vector<Event> m_events;
  std::vector<Reply> m_replies;
};

// The file modules of a FileEngine, built before its node.
struct FileParts {
  explicit FileParts(const std::string &root) : app(root) {}
  CPGExtFile fileExt;
  CPGClassFile fileClass;
  FileHost app;
};

// One engine: transport with a UDP4 driver on its own loopback address, and
// a node with the peer class, the file class and its extensions. file
// replaces the real file extension in slot 0; tcp, when given, takes slot 6.
struct FileEngine : FileParts, enginetest::PeerNodeEngine {
  FileEngine(const PGAddr &host, const char *name, const std::string &root, IPGExt *file = nullptr,
             IPGExt *tcp = nullptr)
      : FileParts(root),
        PeerNodeEngine(
            host, name,
            [this, file, tcp](CPGNode &n) {
              EXPECT_EQ(n.ExtRegister(file ? file : &fileExt, 0, 0x7FFF), 1u);
              if (tcp) {
                EXPECT_EQ(n.ExtRegister(tcp, 6, 0x7FFF), 1u);
              }
              EXPECT_EQ(n.ClassRegister(&fileClass, kPGClassFileIndex, 8), 1u);
            },
            &app) {
    app.attach(&node->node());
  }
  // The file class's pause buffers of an object, read under the node lock.
  unsigned pauseBuffers(unsigned object) {
    const unsigned priv = node->Priv(object);
    unsigned n = 0;
    node->Locked([&](CPGClassPeer &, IPGClassProc &) { n = fileClass.PauseBuffers(priv); });
    return n;
  }
};

// Two engines "alpha" (a) and "beta" (b), logged in at the test server and
// connected to each other. Tests that bring their own extensions set
// fileB/tcpA/tcpB before SetUp.
class FileNodesTest : public enginetest::PeerServerTest {
 protected:
  void SetUp() override {
    pgrendezvous::PeerLayerConfig pc;
    pc.name = kServerName;
    ASSERT_NO_FATAL_FAILURE(startServer(pc));
    a = std::make_unique<FileEngine>(ip4(2), "alpha", dirA.path(), nullptr, tcpA);
    b = std::make_unique<FileEngine>(ip4(3), "beta", dirB.path(), fileB, tcpB);
    login(*a, "alpha");
    login(*b, "beta");
    ASSERT_TRUE(run(
        [&] {
          return a->node->Login().status == PGPeerLoginStatus::LoggedIn &&
                 b->node->Login().status == PGPeerLoginStatus::LoggedIn;
        },
        10000));
    beta = a->node->node().ObjectAdd("beta", kPGClassPeer, 0, 0);
    alpha = b->node->node().ObjectAdd("alpha", kPGClassPeer, 0, 0);
    ASSERT_TRUE(run([&] { return a->node->Synced(beta) && b->node->Synced(alpha); }, 10000));
  }
  void TearDown() override {
    a.reset();
    b.reset();
    PeerServerTest::TearDown();
  }

  // The node logs in under its own name, as the server finds peers by it.
  void login(FileEngine &e, const char *user) {
    enginetest::loginAt(e, kServerName, server->Addr4(), user, "pw");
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
  static PGFileState state(FileEngine &e, unsigned object) {
    const unsigned priv = e.node->Priv(object);
    PGFileState st = PGFileState::Free;
    e.node->Locked([&](CPGClassPeer &, IPGClassProc &) { st = e.fileClass.StateOf(priv); });
    return st;
  }

  bool run(const std::function<bool()> &done, int guardMs) {
    return enginetest::runNodes(now, {a.get(), b.get()}, done, guardMs);
  }

  IPGExt *fileB = nullptr;
  IPGExt *tcpA = nullptr;
  IPGExt *tcpB = nullptr;
  pgtest::TempDir dirA, dirB;
  std::unique_ptr<FileEngine> a, b;
  unsigned beta = 0, alpha = 0;
  uint32_t now = 1000;
};

}  // namespace filenodes
