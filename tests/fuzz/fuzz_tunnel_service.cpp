// Feeds a tunnel service what a hostile rendezvous server and hostile peers
// can send, through the node adapter (CPGTunnelNode) as the node's callbacks
// hand it over: replies to the service's requests (the login, server calls,
// path information, LAN scans, option reads, file objects), the server's
// requests and notices, the peers' calls, notices and authorisation texts,
// and peer and file object news; beside them the application's commands,
// the port extension's local connections and seconds passing, so the
// server's and peers' texts meet tunnels, sessions and waiting commands.
// The node under the adapter is a fake that keeps objects by name and
// records the requests to be answered; names never leave the process. The
// service must refuse what is malformed, keep its tables, queues and caches
// bounded and never crash.
//
// Input: byte 0 the configuration (bit 0 forward mode, bit 1 direct
// tunnels, bit 2 direct tunnels accepted, bit 3 peer objects on demand, bit
// 4 a server filter, bit 5 progress reports, bit 6 LAN scans, bit 7 socket
// statistics), then records [op][a][b]
// [length][bytes] (FuzzEngine.h); op % 8: 0 a reply to a recorded request
// (a picks it, b bit 7 an error of b & 31), 1 a request of the server object, 2 a request on the own
// object (a picks the method, b the requester), 3 a request on any object
// (a picks it, b is the method), 4 a command (a picks its name, the bytes
// are its parameters; in every text "$S" becomes the newest session's
// handle), 5 seconds (1 + a % 40), 6 a local connection
// accepted (b % 3 == 0; the bytes are its host), connected or closed, 7 a
// restart or a dropped command. With op bit 7 the bytes repeat up to 600
// (the login reply and a file status are longer than a record).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tunnel/base/TempDir.h"
#include "FuzzEngine.h"
#include "PGNodePeer.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/service/CPGTunnel.h"
#include "tunnel/service/CPGTunnelNode.h"

namespace {

using fuzzengine::check;

constexpr unsigned kObjectMax = 256;
constexpr unsigned kRequestKeep = 64;
constexpr std::size_t kLongRecord = 600;

// The node under the adapter: objects by name and class, and the requests
// that wait for a reply.
class FuzzNode final : public IPGNode {
 public:
  struct Object {
    std::string name;
    unsigned cls = 0, handle = 0;
    bool live = false;
  };
  struct Request {
    unsigned object, method, handle;
  };

  IPGNodeProc *proc = nullptr;
  std::vector<Object> objects;
  std::vector<Request> requests;

  // The handle of a live object.
  unsigned Pick(unsigned n) const {
    std::vector<unsigned> live;
    for (const Object &o : objects)
      if (o.live) live.push_back(o.handle);
    return live.empty() ? 0 : live[n % live.size()];
  }
  const Object *Find(unsigned handle) const {
    const unsigned i = (handle >> 16) - 1;
    return i < objects.size() && objects[i].live && objects[i].handle == handle ? &objects[i] : nullptr;
  }

  void *GetSockDrivPriv(unsigned) override { return nullptr; }
  unsigned ExtRegister(IPGExt *, unsigned, unsigned) override { return 1; }
  unsigned ExtLink(unsigned, unsigned) override { return 1; }
  unsigned ClassRegister(IPGClass *, unsigned, unsigned) override { return 1; }
  unsigned SetRelayList(const void *, unsigned) override { return 1; }
  unsigned SetNodeParam(const char *) override { return 1; }
  unsigned SetOption(unsigned, const char *) override { return 1; }
  unsigned Reserved() override { return 0; }
  unsigned Initialize(unsigned, IPGNodeProc *p, const PGNodeCfg *) override {
    proc = p;
    objects.clear();
    requests.clear();
    // Two peers that may call on us before the service knows them.
    ObjectAdd("pre_DEV2@dom", kPGClassPeer, 0, 0);
    ObjectAdd("pre_DEV3@dom", kPGClassPeer, 0, 0);
    return 1;
  }
  void Clean() override {}
  unsigned SetAddr(const char *, unsigned) override { return 1; }
  unsigned GetSelfAddr(char *, unsigned, unsigned) override { return 0; }
  unsigned ObjectAdd(const char *name, unsigned cls, unsigned, unsigned) override {
    if (!name || !*name) return 0;
    for (const Object &o : objects)
      if (o.live && o.cls == cls && o.name == name) return o.handle;
    if (objects.size() >= kObjectMax) return 0;
    const unsigned handle = unsigned(objects.size() + 1) << 16 | 0x5A;
    objects.push_back({name, cls, handle, true});
    return handle;
  }
  void ObjectDelete(unsigned object) override {
    if (Find(object)) objects[(object >> 16) - 1].live = false;
  }
  unsigned ObjectEnum(unsigned object, unsigned cls) override {
    for (unsigned i = Find(object) ? object >> 16 : 0; i < objects.size(); ++i)
      if (objects[i].live && objects[i].cls == cls) return objects[i].handle;
    return 0;
  }
  unsigned ObjectGetByName(const char *name) override {
    for (const Object &o : objects)
      if (o.live && name && o.name == name) return o.handle;
    return 0;
  }
  unsigned ObjectGetName(unsigned object, char *buf, unsigned size) override {
    const Object *o = Find(object);
    if (!o || !buf || o->name.size() >= size) return 0;
    std::memcpy(buf, o->name.c_str(), o->name.size() + 1);
    return 1;
  }
  unsigned ObjectGetClass(unsigned object, unsigned *cls) override {
    const Object *o = Find(object);
    if (!o || !cls) return 0;
    *cls = o->cls;
    return 1;
  }
  unsigned ObjectGetPrivID(unsigned, unsigned *) override { return 0; }
  unsigned ObjectSetGroup(unsigned, unsigned) override { return 0; }
  unsigned ObjectGetGroup(unsigned, unsigned *) override { return 0; }
  unsigned ObjectSync(unsigned, unsigned, unsigned) override { return 0; }
  unsigned ObjectRequest(unsigned object, unsigned method, const void *data, unsigned len,
                         unsigned handle) override {
    if (!Find(object)) return 5;
    // The login makes the own object, as the peer class does.
    if (method == 32 && data && len >= 128) {
      const char *user = static_cast<const char *>(data);
      ObjectAdd(std::string(user, strnlen(user, 127)).c_str(), kPGClassPeer, 0, 0);
    }
    if (!handle) return 0;
    if (requests.size() >= kRequestKeep) requests.erase(requests.begin());
    requests.push_back({object, method, handle});
    return 0xFFFFFFFFu;  // answered later
  }
  unsigned ObjectReply(unsigned, unsigned, const void *, unsigned, unsigned) override { return 0; }
  void Release() override { proc = nullptr; }
};

// The port extension's side: local connections and listeners, by name.
class FuzzPort final : public IPGTunnelPort, public IPGTunnelListen {
 public:
  std::vector<std::string> socks;
  std::vector<PGAddr> listens;
  unsigned made = 0;

  int Connect(const PGAddr &, const PGAddr &, std::string *name) override {
    if (socks.size() >= 64) return 0;
    *name = "0:0:0:7f000001:" + std::to_string(40000 + made++ % 20000) + ":0/0:0:0:7f000001:80:0";
    socks.push_back(*name);
    return 1;
  }
  void SockClose(const std::string &name, unsigned) override { std::erase(socks, name); }
  int ListenAdd(const PGAddr &addr, unsigned, unsigned) override {
    if (ListenExist(addr) || listens.size() >= 64) return ListenExist(addr);
    listens.push_back(addr);
    return 1;
  }
  void ListenDelete(const PGAddr &addr) override {
    std::erase_if(listens, [&](const PGAddr &a) { return std::memcmp(&a, &addr, sizeof a) == 0; });
  }
  int ListenExist(const PGAddr &addr) override {
    for (const PGAddr &a : listens)
      if (std::memcmp(&a, &addr, sizeof a) == 0) return 1;
    return 0;
  }
  int PortCheck(const PGAddr &addr) override { return ListenExist(addr) ? 0 : 1; }
};

const char *const kCommands[] = {
    "domainset",  "domainget",     "commentset",   "commentget",    "tunnelset",
    "versionget", "statusget",     "peerinfoget",  "cnntadd",       "cnntdelete",
    "cnntquery",  "cnntlcldelete", "cnntlclquery", "userextend",    "userextendjson",
    "pushget",    "pushgetjson",   "selfget",      "connectenum",   "control",
    "channelset", "peerfwdcfg",    "peerauthset",  "peerauthreply", "eventget",
};
// What the server object asks (notices, relogin, status, speed, traffic,
// address errors) and what arrives on the own object (syncs, calls,
// notices, kick-outs, authorisation replies and requests).
constexpr unsigned kServerMethods[] = {0, 5, 46, 53, 54, 55, 62};
constexpr unsigned kOwnMethods[] = {0, 35, 36, 47, 59, 60};

std::string config(const std::string &home, uint8_t flags) {
  const bool forward = flags & 1;
  std::string utilize = "(LanScanEnable){" + std::to_string((flags >> 6) & 1) + "}(DirectTunnelEnable){" +
                        std::to_string((flags >> 1) & 1) + "}(DirectTunnelAccept){" +
                        std::to_string((flags >> 2) & 1) + "}(TunnelOnDemand){" +
                        std::to_string((flags >> 3) & 1) + "}";
  std::string extra = "(Log){(Level0){0}(Level1){0}}(Session){(ProgressReport){" +
                      std::string((flags & 32) ? "3" : "0") + "}}";
  if (flags & 16) extra += "(SvrFilter){(Item){127.0.0.0:80,8000-8080}(Item){10.0.0.0}}";
  const std::string stat = (flags & 128) ? "(StatInterval){5}" : "";
  return "(Home){" + home + "}(" + (forward ? "ModeForward" : "ModeClient") +
         "){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}" + stat +
         "}"
         "(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){hello}}(Utilize){" +
         utilize + "}" + extra + "}";
}

const char *kSysInfo =
    "(DevID){DEV1}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){IOS}";

struct Service {
  explicit Service(uint8_t flags) : adapter([this] { return &node; }, {}) {
    cfgPath = dir.file("PPTunnel.cfg");
    FILE *f = std::fopen(cfgPath.c_str(), "w");
    check(f != nullptr);
    const std::string text = config(dir.path(), flags);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    CPGTunnelDeps deps;
    deps.node = &adapter;
    deps.sleepMs = [](unsigned) {};
    deps.timers = false;
    deps.port = &port;
    tunnel = std::make_unique<CPGTunnel>(deps);
    tunnel->SetTunnelListen(&port);
    tunnel->SetReplyTap([this](unsigned handle, const std::string &body) {
      // Every answer is bounded by its command's own limit, and a command
      // is answered once, whatever the server or a peer sent meanwhile.
      check(body.size() <= 8192);
      check(++answers[handle] == 1);
    });
  }
  ~Service() {
    tunnel->SetReplyTap({});
    if (tunnel->Running() || tunnel->InitResult() == 0) tunnel->Clean();
  }
  void Run() { tunnel->MsgLoopStep(1024); }

  pgtest::TempDir dir;
  std::string cfgPath;
  FuzzNode node;
  FuzzPort port;
  CPGTunnelNode adapter;
  std::unique_ptr<CPGTunnel> tunnel;
  std::map<unsigned, unsigned> answers;
};

void step(Service &s, const fuzzengine::Record &r, unsigned &handle) {
  FuzzNode &node = s.node;
  IPGNodeProc *proc = node.proc;
  const unsigned server = s.adapter.ServerObject();
  std::vector<uint8_t> bytes(r.data, r.data + r.size);
  // "$S" stands for the newest session's handle, whose cookie is random:
  // the peer's texts name sessions by it.
  const std::vector<unsigned> sessions = s.tunnel->Sessions().Used();
  if (!sessions.empty()) {
    const std::string h = std::to_string(sessions.back());
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
      if (bytes[at] != '$' || bytes[at + 1] != 'S') continue;
      bytes.erase(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at) + 2);
      bytes.insert(bytes.begin() + std::ptrdiff_t(at), h.begin(), h.end());
      at += h.size() - 1;
    }
  }
  const std::string text(bytes.begin(), bytes.end());
  // Records longer than a record of the input (the login reply, a file
  // status): the bytes repeated.
  for (std::size_t i = bytes.size(), n = i; (r.op & 0x80) && n && i < kLongRecord; ++i)
    bytes.push_back(bytes[i % n]);
  const void *data = bytes.empty() ? nullptr : bytes.data();
  const unsigned len = unsigned(bytes.size());
  switch (r.op % 8) {
    case 0:
      if (proc && !node.requests.empty()) {
        const FuzzNode::Request q = node.requests[r.a % node.requests.size()];
        proc->OnReply(q.object, (r.b & 0x80) ? (r.b & 31u) : 0u, data, len, q.handle);
      }
      break;
    case 1:
      if (proc) proc->OnExtRequest(server, kServerMethods[r.a % 7], data, len, r.b, 0);
      break;
    case 2:
      if (proc) {
        const unsigned requester = (r.b & 1) ? server : node.Pick(r.b >> 1);
        proc->OnExtRequest(node.ObjectGetByName(s.tunnel->PeerId().c_str()), kOwnMethods[r.a % 6], data, len,
                           0x10000u | r.b, requester);
      }
      break;
    case 3:
      if (proc) proc->OnExtRequest(node.Pick(r.a), r.b, data, len, 0x20000u | r.a, 0);
      break;
    case 4:
      s.tunnel->HttpRequest(++handle, kCommands[r.a % std::size(kCommands)], text.c_str());
      break;
    case 5:
      for (unsigned i = 0, n = 1 + r.a % 40; i < n; ++i) {
        s.tunnel->PostMsg(kPGMsgTick, 0, 0, 0);
        s.tunnel->PostMsg(kPGMsgCallTick, 0, 0, 0);
        s.Run();
      }
      break;
    case 6: {
      CPGTunnelTable &table = s.tunnel->Tunnels();
      const unsigned first = table.First();
      const unsigned tunnel = (r.a & 1) || first == kPGTunnelNone ? r.a : table.Handle(first);
      const std::string name = s.port.socks.empty() ? "0:0:0:7f000001:41000:0/0:0:0:7f000001:8000:0"
                                                    : s.port.socks[r.a % s.port.socks.size()];
      if (r.b % 3 == 0) {
        const std::string sock = "0:0:0:7f000001:8000:0/0:0:0:7f000001:" + std::to_string(41000 + r.a) + ":0";
        s.tunnel->PostMsg(kPGMsgTcpAccept, tunnel, 0, 0, sock.c_str(), text.c_str());
      } else {
        s.tunnel->PostMsg(r.b % 3 == 1 ? kPGMsgTcpConnect : kPGMsgTcpDisconnect, r.a & 1, 0, 0, name.c_str());
      }
      break;
    }
    case 7:
      if (r.a & 1)
        s.tunnel->HttpAbort(handle - r.b % 4);
      else
        s.tunnel->PostMsg(kPGMsgRestart, 0, r.b, 0);
      break;
  }
  s.Run();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzengine::memoryTemp();
  fuzzengine::localNames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Service s(data[0]);
  if (s.tunnel->Initialize(s.cfgPath.c_str(), kSysInfo, nullptr, nullptr) != 1) __builtin_trap();
  s.Run();
  fuzzengine::Records records(data + 1, size - 1);
  fuzzengine::Record r;
  unsigned handle = 100;
  while (s.tunnel->Running() && records.Next(r)) step(s, r, handle);
  // Nothing the server or a peer sent may grow a table, a queue or a cache
  // past its bound.
  check(s.tunnel->Tunnels().UsedCount() <= s.tunnel->Cfg().maxTunnel);
  check(s.tunnel->Sessions().Used().size() <= s.tunnel->Cfg().maxSess);
  check(s.tunnel->ReplyWaits().Size() <= kPGTunnelReplyWaitMax);
  check(s.tunnel->EventCache().Size() <= PGTunnelEventCache::kMax);
  return 0;
}
