#pragma once
// The in-process call channel: how the exported entry points send control
// commands to the tunnel and wait for the answer.
//
// 16 call slots. A caller takes a slot (SlotAlloc), posts its request and
// waits (Call) until the tunnel replies, the 100 ms tick counts its time-out
// down (-12, and the tunnel is told to drop the handle) or the tunnel's
// clean-up aborts it (-6); then it hands the slot back (SlotFree). A call's
// handle is a handle of the slot table (plus kPGHttpCallBase): a reply after
// the caller gave up, or for an earlier call in the same slot, finds nothing.
//
// Threading: Call runs on the caller's thread and blocks; Reply and TimerProc
// run on the tunnel's thread; AbortAll on the module thread at clean-up. One
// channel mutex guards every slot; it is never held while posting to the
// tunnel or while the caller waits (the wait releases it).

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "PGHandleTable.h"
#include "tunnel/service/IPGTunnelHttp.h"

class CPGTunnelHttpCall final : public IPGTunnelHttp {
 public:
  static constexpr unsigned kSlots = 16;
  static constexpr unsigned kNoSlot = 65535;
  static constexpr unsigned kTickMs = 100;
  static constexpr unsigned kDefaultTimeoutMs = 12000;

  int Initialize(unsigned maxConn, unsigned portRange, const PGAddr &listen) override;
  void Clean() override;
  int Reply(unsigned handle, unsigned status, const char *contentType, const char *body,
            unsigned len) override;
  void AbortAll() override;
  void SetTunnel(CPGTunnel *tunnel) override { m_tunnel = tunnel; }

  bool IsInitialised();
  // One 100 ms tick of the time-outs.
  void TimerProc();
  unsigned SlotAlloc();
  // 0 with the reply text; -1 not posted or status not 200; -6 slot not idle
  // or aborted; -12 timed out. timeoutMs 0 waits without limit.
  int Call(unsigned slot, const char *name, const std::string &param, unsigned timeoutMs, std::string &reply);
  void SlotFree(unsigned slot);

  // The request builder shared by every command entry point: slot, call,
  // name check, "result" (when asked) and the value fields in order. The
  // values read before a missing one are kept in `values`.
  int Request(const char *name, const std::string &param, unsigned timeoutMs, bool withResult,
              std::initializer_list<const char *> fields, std::vector<std::string> &values);

  // Percent encoding: A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay, every other byte
  // becomes %XX (upper-case hex).
  static std::string UrlEncode(const char *text);
  // The quoted value of key in the reply's flat JSON object, unescaped once
  // (\" and \\); false when not found.
  static bool JsonGet(const std::string &reply, const char *key, std::string &value);

 private:
  enum class State { Idle, Waiting, Replied, TimedOut, Aborted };
  // A slot is handed to a caller while it is used in the table.
  struct Slot {
    State state = State::Idle;
    bool timed = false;  // a time-out counts down
    unsigned tickLimit = 0, tickCount = 0;
    std::string reply;
    int result = 0;
    bool signalled = false;
    std::condition_variable wake;
  };
  void WakeLocked(Slot &slot, State state, int result);
  // The slot handed out at index, or null when it is free.
  Slot *UsedLocked(unsigned index);

  std::mutex m_mutex;
  std::condition_variable m_freed;
  // Slots are reused in the order they were handed back. The table keeps its
  // slots in place, so a caller waits on its slot's condition variable.
  PGHandleTable<Slot> m_slots{PGReuse::FirstFreedFirst};
  bool m_initialised = false;
  CPGTunnel *m_tunnel = nullptr;
};
