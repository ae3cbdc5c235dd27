#pragma once
// One tunnel service over a fake node, in its own home folder, stepped by
// hand: no engine timer, no sleeps, ticks posted by the test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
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
  explicit ServiceRig(FakeHub *hub = nullptr, const std::string &extra = {}) : node(hub) {
    if (hub) hub->Attach(&node);
    cfgPath = dir.file("PPTunnel.cfg");
    std::ofstream(cfgPath) << cfgText(dir.path(), extra);
    CPGTunnelDeps deps;
    deps.node = &node;
    deps.sleepMs = [](unsigned) {};
    deps.timers = false;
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

}  // namespace svctest
