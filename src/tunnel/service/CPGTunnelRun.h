#pragma once
// CPGTunnelRun: the run of the tunnel service. It holds the shared engine's
// log and timer for the service, starts the runtime (the callback thread,
// the network cards, the port extension, the ticks and the command
// transports), starts and stops the node, dispatches the loop's messages
// and counts the seconds with the restart countdown and the path-info wait.
//
// Threading: the module thread runs everything, except TimerProc::OnTimer
// (the engine timer's thread: it only posts ticks while the loop runs) and
// CountdownSet (any thread, when the queue refuses a restart). The restart
// countdown is atomic for that; no lock.

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "PGTimer.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelCtrl.h"
#include "tunnel/service/CPGTunnelDirect.h"
#include "tunnel/service/CPGTunnelExtTcp.h"
#include "tunnel/service/CPGTunnelHttpCall.h"
#include "tunnel/service/CPGTunnelHttpReal.h"
#include "tunnel/service/CPGTunnelLogin.h"
#include "tunnel/service/CPGTunnelPeer.h"
#include "tunnel/service/CPGTunnelServer.h"
#include "tunnel/service/CPGTunnelSessHost.h"
#include "tunnel/service/PGTunnelEvents.h"
#include "tunnel/service/PGTunnelHome.h"
#include "tunnel/service/PGTunnelMsg.h"
#include "tunnel/service/PGTunnelPush.h"

// Why a start step failed: the status it leaves and Initialize's result.
struct PGTunnelRunFail {
  unsigned status = 0;
  int result = 0;
};

// What the run needs of the service: its status number, account and
// system information, restarts and relogins through the queue, the derived
// service's hooks, and (any thread) whether the loop runs and a post.
class IPGTunnelRunHost {
 public:
  virtual void RunStatusSet(unsigned status) = 0;
  virtual PGTunnelAccountInfo &RunAccount() = 0;
  virtual PGTunnelSysInfo &RunSysInfo() = 0;
  virtual void RunRestart(unsigned delay, unsigned status) = 0;
  virtual void RunRelogin(unsigned delay, unsigned status, unsigned error) = 0;
  virtual void RunCommand(unsigned handle, const std::string &name, const std::string &param) = 0;
  virtual void RunExtMessage(const PGTunnelMsg &msg) = 0;
  virtual bool RunRunning() = 0;
  virtual int RunPost(unsigned kind) = 0;
  virtual ~IPGTunnelRunHost() = default;
};

class CPGTunnelRun {
 public:
  struct Parts {
    CPGTunnelLogin &login;
    CPGTunnelServer &server;
    CPGTunnelCtrl &ctrl;
    CPGTunnelPeer &peer;
    CPGTunnelSessHost &sessHost;
    CPGTunnelDirect &directs;
    CPGTunnelExtTcp &extTcp;
    CPGTunnelHttpCall &httpCall;
    CPGTunnelHttpReal &httpReal;
    CPGTunnelCallback &callback;
    PGTunnelMsgQueue &queue;
    PGTunnelReplyWaitList &replyWait;
    PGTunnelPushCache &pushCache;
  };
  static constexpr unsigned kRestartAfterFailure = 10;

  // sleepMs: the short waits of a node start and stop (null: real sleeps).
  // timers: the engine timer posts the ticks; else the caller does.
  CPGTunnelRun(IPGTunnelContext &ctx, IPGTunnelRunHost &host, Parts parts,
               std::function<void(unsigned)> sleepMs, bool timers)
      : m_ctx(ctx), m_host(host), m_parts(parts), m_sleepMs(std::move(sleepMs)), m_timers(timers) {}

  unsigned Now() const { return m_tick; }
  bool Started() const { return m_started; }
  unsigned RestartCountdown() const { return m_restartCountdown; }
  // Any thread.
  void CountdownSet(unsigned delay) { m_restartCountdown = delay; }
  // A pending restart comes at the next tick.
  void RestartSoon() {
    if (m_restartCountdown) m_restartCountdown = 1;
  }
  void Sleep(unsigned ms);
  // The folder of the account file.
  std::string AccountFolder() const { return m_home + "/" + m_serviceName; }

  // Initialize's steps, after the configuration is loaded.
  std::optional<PGTunnelRunFail> StartLog(const char *cfgPath, const char *sysInfo, PGTunnelLogFn log);
  std::optional<PGTunnelRunFail> StartRuntime(PGTunnelEventFn events);
  void Reset();
  // Clean's steps.
  bool TimersActive() const { return m_secondTimer || m_callTimer; }
  void TimersStop();
  void TimerRelease();
  void LogRelease();

  int NodeStart();
  void NodeStop(unsigned status);
  void Dispatch(const PGTunnelMsg &msg);

 private:
  class TimerProc final : public IPGTimerProc {
   public:
    explicit TimerProc(CPGTunnelRun *run) : m_run(run) {}
    void OnTimer(unsigned, unsigned param, unsigned) override;

   private:
    CPGTunnelRun *m_run;
  };

  void DispatchNode(const PGTunnelMsg &msg);
  void Tick();
  void PathInfoTick();
  void MsgStart();
  void MsgRestart(unsigned delay, unsigned status);

  IPGTunnelContext &m_ctx;
  IPGTunnelRunHost &m_host;
  Parts m_parts;
  std::function<void(unsigned)> m_sleepMs;
  bool m_timers;
  TimerProc m_timerProc{this};

  std::string m_serviceName = "pgTunnel";
  std::string m_home;
  bool m_holdsLog = false, m_holdsTimer = false;
  unsigned m_secondTimer = 0, m_callTimer = 0;
  unsigned m_tick = 0;
  bool m_started = false;
  std::atomic<unsigned> m_restartCountdown{0};
  unsigned m_pathInfoCount = 0;
  bool m_pathInfoDone = true;
};
