#pragma once
// One tunnel service over a fake node, in its own home folder, stepped by
// hand: no engine timer, no sleeps, ticks posted by the test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeTunnelNode.h"
#include "TempDir.h"
#include "tunnel/service/CPGTunnel.h"

namespace svctest {

inline std::string cfgText(const std::string &home, const std::string &extra = {}) {
  return "(Home){" + home +
         "}(ModeClient){(Node){(SvrAddr){127.0.0.1:7781}(CltAddr){127.0.0.1:0}(SvrName){SVR@test}}"
         "(AccountCode){(Prefix){pre_}(Domain){dom}(Comment){hello}}"
         "(Utilize){(LanScanEnable){0}}" +
         extra + "}";
}

inline const char *kSysInfo =
    "(DevID){DEV1}(MacAddr){}(CpuMHz){0}(MemSize){0}(BrwVer){}(OSVer){}(OSSpk){}(OSType){IOS}";

// Events that reached the application's callback, across services.
struct EventLog {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::pair<unsigned, std::string>> events;
  static EventLog &Get() {
    static EventLog log;
    return log;
  }
  static void Callback(unsigned event, const char *param) {
    EventLog &l = Get();
    std::lock_guard lock(l.mutex);
    l.events.emplace_back(event, param);
    l.cond.notify_all();
  }
  void Clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // Waits (bounded) until n events arrived; true when they did.
  bool WaitCount(size_t n) {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
  std::vector<std::pair<unsigned, std::string>> Snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class ServiceRig {
 public:
  // port: the sessions' connections (null: the service's own extension).
  explicit ServiceRig(FakeHub *hub = nullptr, const std::string &extra = {}, IPGTunnelPort *port = nullptr)
      : node(hub) {
    if (hub) hub->Attach(&node);
    cfgPath = dir.file("PPTunnel.cfg");
    std::ofstream(cfgPath) << cfgText(dir.path(), extra);
    CPGTunnelDeps deps;
    deps.node = &node;
    deps.sleepMs = [](unsigned) {};
    deps.timers = false;
    deps.port = port;
    tunnel = std::make_unique<CPGTunnel>(deps);
  }
  ~ServiceRig() {
    if (tunnel->Running() || tunnel->InitResult() == 0) tunnel->Clean();
  }
  int Start(PGTunnelEventFn events = nullptr) {
    return tunnel->Initialize(cfgPath.c_str(), kSysInfo, nullptr, events);
  }
  // Handles one message.
  void Step() { tunnel->MsgLoopStep(1); }
  void Ticks(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      tunnel->PostMsg(kPGMsgTick, 0, 0, 0);
      tunnel->MsgLoopStep();
    }
  }

  pgtest::TempDir dir;
  std::string cfgPath;
  FakeTunnelNode node;
  std::unique_ptr<CPGTunnel> tunnel;
};

// What Answer gives for a command that has no answer (yet).
constexpr const char *kNone = "<none>";

// A service whose replies are recorded by handle; commands go in as the
// application posts them.
class ReplyRig : public ServiceRig {
 public:
  explicit ReplyRig(FakeHub *hub = nullptr, const std::string &extra = {}) : ServiceRig(hub, extra) {
    tunnel->SetReplyTap([this](unsigned h, const std::string &body) { replies[h].push_back(body); });
  }
  // No reply goes into the map once it is gone.
  ~ReplyRig() { tunnel->SetReplyTap({}); }
  // Posts a command and runs the loop; the handle it used.
  unsigned Post(const char *name, const std::string &param) {
    const unsigned h = ++m_handle;
    tunnel->HttpRequest(h, name, param.c_str());
    tunnel->MsgLoopStep();
    return h;
  }
  // The only answer of a command, kNone when none (yet).
  std::string Answer(unsigned h) {
    auto it = replies.find(h);
    if (it == replies.end()) return kNone;
    EXPECT_EQ(it->second.size(), 1u) << "handle " << h << " answered more than once";
    return it->second.back();
  }
  std::string Run(const char *name, const std::string &param) { return Answer(Post(name, param)); }
  void Deliver(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const std::string &t1 = {}) {
    tunnel->PostMsg(kind, p0, p1, p2, t1.c_str());
    tunnel->MsgLoopStep();
  }

  std::map<unsigned, std::vector<std::string>> replies;

 private:
  unsigned m_handle = 100;
};

}  // namespace svctest
