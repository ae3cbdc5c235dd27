// Drives the tunnel service over the real engine node (CPGTunnelEngineNode:
// transport, session layer and node with the peer class) in a private
// network namespace: the application's commands, the service's node calls
// with what a peer or the server names (peer objects, their requests,
// options and syncs), datagrams from a hostile sender on loopback to the
// node's bound port, and seconds passing. The engine must refuse what is
// malformed, keep its memory bounded and never crash.
//
// The service and its engine are made once per process and never taken
// down (their threads run for the whole process; what they hold stays
// reachable, so the leak check at exit has nothing to report). Each input
// feeds them synchronously from this thread; what the engine's own threads
// do with it in their own time is never waited for nor checked, so a slow
// machine only makes an input reach less.
//
// Input: records [op][a][b][length][bytes] (FuzzEngine.h); op % 4: 0 a
// command (a picks its name, the bytes are its parameters), 1 a node call
// (a % 8 picks it: add a peer object named by the bytes, a request of the
// method a >> 3 to a peer object, a sync, a delete of an object the input
// added, the node parameter, an option, the readers, a reply), 2 a
// datagram of the bytes to the node's port, 3 seconds (1 + a % 8). Op bits
// 5-6: 1 a request's bytes as text (the peer class's named form), 2 and 3
// the bytes zero-filled to 260 and 384 (its binary records). Op bit 2 on
// a datagram: a session init message built by the session encoder instead
// (sessionInit below), its name's length and the datagram's at their limits;
// op bit 3 on a datagram: sent from the server's address (127.0.0.1:7781,
// where the node sends its own), so that the engine takes it as the
// server's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tunnel/base/TempDir.h"
#include "FuzzEngine.h"
#include "PGNodePeer.h"
#include "PGWireSession.h"
#include "tunnel/service/CPGTunnel.h"
#include "tunnel/service/CPGTunnelEngineNode.h"
#include "tunnel/service/CPGTunnelNode.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

using fuzzengine::check;

constexpr uint16_t kNodePort = 5301;
constexpr uint16_t kServerPort = 7781;

const char *const kCommands[] = {
    "domainget",   "commentget",    "versionget",    "statusget",    "peerinfoget", "cnntadd",
    "cnntdelete",  "cnntquery",     "cnntlcldelete", "cnntlclquery", "selfget",     "connectenum",
    "peerauthset", "peerauthreply", "eventget",      "pushget",      "userextend",  "peerfwdcfg",
};
// The peer class's request methods but the login, the logout and the log
// pull (which names a local folder to write in: never from fuzz input).
constexpr unsigned kMethods[] = {2, 3, 4, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 48, 50, 58, 63};

const char *kSysInfo =
    "(DevID){DEV1}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){LINUX}";

std::string config(const std::string &home) {
  return "(Home){" + home + "}(ModeClient){(Node){(SvrAddr){127.0.0.1:" + std::to_string(kServerPort) +
         "}(CltAddr){127.0.0.1:" + std::to_string(kNodePort) +
         "}(SvrName){SVR@test}}(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){hello}}"
         "(Utilize){(LanScanEnable){0}(DirectTunnelEnable){1}(DirectTunnelAccept){1}(TunnelOnDemand){0}}"
         "(Log){(Level0){0}(Level1){0}}}";
}

// The service over its engine node, for the whole process.
struct Engine {
  Engine()
      : adapter(
            [this] {
              node = CPGTunnelEngineNode::Create();
              return node;
            },
            {}) {
    cfgPath = dir.file("PPTunnel.cfg");
    FILE *f = std::fopen(cfgPath.c_str(), "w");
    check(f != nullptr);
    const std::string text = config(dir.path());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    CPGTunnelDeps deps;
    deps.node = &adapter;
    deps.sleepMs = [](unsigned) {};
    deps.timers = false;
    tunnel = std::make_unique<CPGTunnel>(deps);
    sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    check(sender >= 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(kNodePort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server's address, in the target's own network namespace.
    server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at = to;
    at.sin_port = htons(kServerPort);
    check(server >= 0 && bind(server, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0);
  }
  // Drops what the node sent the server, so that its buffer never fills.
  void Drain() {
    char buf[2048];
    while (recv(server, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
  }
  // Starts the service again when an input stopped it; false when it
  // cannot run.
  bool Start() {
    if (tunnel->Running()) return true;
    if (started) tunnel->Clean();
    started = true;
    if (tunnel->Initialize(cfgPath.c_str(), kSysInfo, nullptr, nullptr) != 1) return false;
    Run();
    return tunnel->Running();
  }
  void Run() { tunnel->MsgLoopStep(1024); }
  // The engine node while the service holds one.
  IPGNode *Node() { return adapter.HasNode() ? node : nullptr; }

  pgtest::TempDir dir;
  std::string cfgPath;
  IPGNode *node = nullptr;
  CPGTunnelNode adapter;
  std::unique_ptr<CPGTunnel> tunnel;
  bool started = false;
  int sender = -1;
  int server = -1;
  sockaddr_in to{};
};

Engine *g_engine = nullptr;

}  // namespace

// Present in the sanitizer and coverage runtimes when the target is built
// with them.
extern "C" void __lsan_do_leak_check() __attribute__((weak));
extern "C" int __llvm_profile_write_file() __attribute__((weak));

namespace {

// The process ends with the engine's threads still running: the leak check
// and the coverage profile are done here, the service's home folder is
// removed, then the process leaves without destroying what those threads
// may still use (the statics made so far). Registered after the first
// input, so that it runs before the destructors of the statics made until
// then.
void leave() {
  if (__llvm_profile_write_file) __llvm_profile_write_file();
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  std::error_code ec;
  std::filesystem::remove_all(g_engine->dir.path(), ec);
  _exit(0);
}

// A live peer object: the server's for n % 8 == 0, else the n-th in the
// node's order (the last when there are fewer).
unsigned pickObject(Engine &e, IPGNode *node, unsigned n) {
  if (n % 8 == 0 && e.adapter.ServerObject()) return e.adapter.ServerObject();
  unsigned object = 0;
  for (unsigned i = 0; i < n % 8; ++i) {
    const unsigned next = node->ObjectEnum(object, kPGClassPeer);
    if (!next) break;
    object = next;
  }
  return object;
}

void nodeCall(Engine &e, IPGNode *node, const fuzzengine::Record &r, const std::vector<uint8_t> &bytes,
              std::vector<unsigned> &added) {
  const std::string text = r.Text();
  // A text request (zero-terminated, length 0) or a binary record.
  const bool asText = (r.op >> 5 & 3) == 1;
  const void *data = asText          ? static_cast<const void *>(text.c_str())
                     : bytes.empty() ? nullptr
                                     : bytes.data();
  const unsigned len = asText ? 0 : unsigned(bytes.size());
  const unsigned object = pickObject(e, node, r.b >> 4);  // b >> 4: which peer object
  switch (r.a % 8) {
    case 0: {
      if (text.empty() || node->ObjectGetByName(text.c_str())) break;
      const unsigned made = node->ObjectAdd(text.c_str(), kPGClassPeer, 0, (r.b & 1) ? 0x10060u : 0u);
      if (made) added.push_back(made);
      break;
    }
    case 1:
      node->ObjectRequest(object, kMethods[(r.a >> 3) % std::size(kMethods)], data, len, (r.b & 1) ? 0 : 1);
      break;
    case 2:
      node->ObjectSync(object, pickObject(e, node, r.b), r.b & 3);
      break;
    case 3:
      if (!added.empty()) {
        node->ObjectDelete(added.back());
        added.pop_back();
      }
      break;
    case 4:
      node->SetNodeParam(text.c_str());
      break;
    case 5:
      node->SetOption(r.b % 3, text.c_str());
      break;
    case 6: {
      char buf[256];
      unsigned word = 0;
      node->ObjectGetName(object, buf, r.b % 2 ? 4 : sizeof buf);
      node->ObjectGetClass(object, &word);
      node->ObjectGetPrivID(object, &word);
      node->ObjectGetGroup(object, &word);
      node->ObjectSetGroup(object, 0);
      node->ObjectGetByName(text.c_str());
      node->GetSelfAddr(buf, sizeof buf, r.b & 1);
      node->GetSockDrivPriv(r.b % 5);
      node->ExtLink(r.b % 16, (r.b >> 4) % 16);
      node->ExtRegister(nullptr, r.b % 16, 1);
      node->ClassRegister(nullptr, r.b % 16, 1);
      node->SetRelayList(nullptr, 0);
      node->Reserved();
      break;
    }
    default:
      node->ObjectReply(object, r.b & 31, data, len, r.b);
      break;
  }
}

// An init query (a bit 0: its reply) as the session encoder writes it, its
// name the record's bytes (zeros made letters) repeated to a length at the
// limits ((a >> 1) % 8: empty, one, 17, around 64, the longest the wire
// holds, and every name byte set, no terminator left), the datagram cut or
// grown around the sizes its readers take ((a >> 4) % 4: one short of the
// shortest, the shortest, the whole record, one past it); b its flags, its
// send cookie 0 or (a bit 6) 1.
std::vector<uint8_t> sessionInit(const fuzzengine::Record &r) {
  constexpr std::size_t kNameLengths[8] = {0, 1, 17, 63, 64, 65, kPGSessNameMax, kPGSessNameMax + 1};
  constexpr std::size_t kSizes[4] = {kPGSessInitMin - 1, kPGSessInitMin, kPGSessInitSize,
                                     kPGSessInitSize + 1};
  const std::size_t nameLength = kNameLengths[(r.a >> 1) % 8];
  std::string name(nameLength, 'a');
  for (std::size_t i = 0; r.size && i < nameLength; ++i)
    if (const uint8_t c = r.data[i % r.size]) name[i] = char(c);
  PGSessInit msg;
  msg.kind = (r.a & 1) ? kPGSessInitR : kPGSessInitQ;
  msg.caps = r.b;
  msg.sendCookie = (r.a & 0x40) ? 1 : 0;
  msg.name = name.substr(0, kPGSessNameMax);
  std::vector<uint8_t> out(kPGSessInitSize + 1, 0);
  check(pgSessInitEncode(msg, out.data(), out.size()) == kPGSessInitSize);
  // Past the longest name: the name's field full, its last byte too.
  if (nameLength > kPGSessNameMax) std::memcpy(out.data() + 12, name.data(), nameLength);
  out.resize(kSizes[(r.a >> 4) % 4], 0);
  return out;
}

void step(Engine &e, const fuzzengine::Record &r, unsigned &handle, std::vector<unsigned> &added) {
  std::vector<uint8_t> bytes(r.data, r.data + r.size);
  // The peer class's binary request records are longer than a record of
  // the input.
  if (const unsigned fill = r.op >> 5 & 3; fill >= 2) bytes.resize(fill == 2 ? 260 : 384, 0);
  if (r.op % 4 == 2 && (r.op & 4)) bytes = sessionInit(r);
  switch (r.op % 4) {
    case 0:
      e.tunnel->HttpRequest(++handle, kCommands[r.a % std::size(kCommands)], r.Text().c_str());
      break;
    case 1:
      if (IPGNode *node = e.Node()) nodeCall(e, node, r, bytes, added);
      break;
    case 2:
      // Refused when the socket's buffer is full: the datagram is lost, as
      // on a network.
      sendto((r.op & 8) ? e.server : e.sender, bytes.data(), bytes.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr *>(&e.to), sizeof e.to);
      break;
    default:
      for (unsigned i = 0, n = 1 + r.a % 8; i < n; ++i) {
        e.tunnel->PostMsg(kPGMsgTick, 0, 0, 0);
        e.tunnel->PostMsg(kPGMsgCallTick, 0, 0, 0);
        e.Run();
      }
      break;
  }
  e.Run();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzengine::memoryTemp();
  fuzzengine::localNames();
  fuzzengine::privateNetwork();
  // The engine's timer thread, which the session layer's timers run on
  // (the service's own seconds are the input's).
  check(pgTunnelTimerAcquire() != 0);
  // An engine made and released at once: its teardown without a start.
  if (IPGNode *spare = CPGTunnelEngineNode::Create()) spare->Release();
  g_engine = new Engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Engine &e = *g_engine;
  if (!e.Start()) return 0;
  static unsigned handle = 100;
  std::vector<unsigned> added;
  fuzzengine::Records records(data, size);
  fuzzengine::Record r;
  while (e.tunnel->Running() && records.Next(r)) step(e, r, handle, added);
  // What the input added goes, so that the node's table does not fill over
  // a run.
  if (IPGNode *node = e.Node())
    for (unsigned object : added) node->ObjectDelete(object);
  e.Run();
  e.Drain();
  check(e.tunnel->Tunnels().UsedCount() <= e.tunnel->Cfg().maxTunnel);
  check(e.tunnel->Sessions().Used().size() <= e.tunnel->Cfg().maxSess);
  check(e.tunnel->ReplyWaits().Size() <= kPGTunnelReplyWaitMax);
  check(e.tunnel->EventCache().Size() <= PGTunnelEventCache::kMax);
  static bool leaveSet = false;
  if (!leaveSet) leaveSet = std::atexit(leave) == 0;
  return 0;
}
