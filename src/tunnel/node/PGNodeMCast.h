#pragma once
// The node's multicast units and waiters, with their handle tables and the
// lists that order them.
//
// A multicast unit names a member list of peer or group objects, one result
// record per member, an owner object (the unit sits on the owner's multicast
// list), and a time-out in 100 ms steps while a send is pending. The node
// builds member lists (it knows objects and groups) and calls class modules;
// this part keeps the units, their lists and their clocks.
//
// A waiter is a key (an object handle), two values and a time-out; the node
// tells the key's object when it expires.
//
// Threading: none; the node's section lock guards it.

#include <memory>
#include <vector>

#include "IPGClass.h"
#include "PGNodeList.h"
#include "tunnel/node/PGNodeTable.h"

// 100 ms steps for a time-out in seconds; all ones = none.
inline constexpr unsigned int kPGNodeNoTimeout = 0xFFFFFFFF;
inline unsigned int pgNodeSecondsToSteps(unsigned int seconds) {
  return seconds >= 429496729u ? kPGNodeNoTimeout : seconds * 10;
}

struct PGNodeMCast {
  PGNodeLink allocLink;  // the allocated list
  PGNodeLink ownerLink;  // the owner object's multicast list
  PGNodeLink pendLink;   // the send-pending list
  std::unique_ptr<unsigned int[]> members;
  std::unique_ptr<PGMCastResult[]> results;  // parallel to members
  unsigned int uCapacity = 0;
  unsigned int uResultCap = 0;
  unsigned int uCount = 0;
  unsigned int uOwner = 0;
  unsigned int uReported = 0;
  unsigned int uMethod = 0;
  unsigned int uPrio = 4;
  unsigned int uMode = 0;
  unsigned int uParam = 0;
  unsigned int uTimeout = kPGNodeNoTimeout;  // 100 ms steps
  unsigned int uTimeCount = 0;
  unsigned int uIndex = 0;
};

struct PGNodeWaiter {
  PGNodeLink link;  // the used list
  unsigned int uKey = 0;
  unsigned int uTimeout = 0;
  unsigned int uCount = 0;
  unsigned int uValue0 = 0;
  unsigned int uValue1 = 0;
  unsigned int uHandle = 0;
};

class PGNodeMCasts {
 public:
  // count units of each kind; false when memory runs out.
  bool Init(unsigned int count);
  bool InitWaiters(unsigned int count);
  void Clean();

  // ---- Multicast units ----
  PGNodeMCast *Get(unsigned int handle) { return m_mcasts.Get(handle); }
  unsigned int HandleOf(const PGNodeMCast *mc) const { return m_mcasts.HandleAt(mc->uIndex); }
  // A free unit's handle (the unit at At), or 0 after a log line.
  unsigned int Take();
  PGNodeMCast *At(unsigned int handle) { return m_mcasts.At(pgHandleIndex(handle)); }
  // Returns a unit just taken, off its owner's list, to be taken next.
  void GiveBack(unsigned int handle);
  // Keeps the result array as large as the member array (zeroed when new).
  bool ResultsFit(PGNodeMCast *mc);
  // Fills a taken unit whose members are set, and lists it as allocated.
  void Start(PGNodeMCast *mc, unsigned int method, unsigned int prio, unsigned int timeoutSec,
             unsigned int param);
  void Free(unsigned int handle);
  // Frees every unit on an owner object's multicast list.
  void FreeOwned(PGNodeList *owned);
  void Reset(unsigned int handle);
  unsigned int Enum(unsigned int handle, unsigned int forward);
  unsigned int GetList(unsigned int handle, unsigned int *handles, unsigned int *count);
  unsigned int GetResult(unsigned int handle, unsigned int *handles, PGMCastResult *results,
                         unsigned int *count, unsigned int mode);
  void MarkPending(PGNodeMCast *mc);
  // Handles of the units with a send pending, in order.
  std::vector<unsigned int> PendingHandles() const;
  // One 100 ms step of a pending unit; true (and no longer pending) when its
  // time-out has come.
  bool StepTimeout(unsigned int handle);

  // ---- Waiters ----
  unsigned int WaiterAlloc(unsigned int key, unsigned int timeoutSec, unsigned int v0, unsigned int v1);
  // The key of a freed waiter (its values out), or 0 for a bad handle.
  unsigned int WaiterFree(unsigned int handle, unsigned int *v0, unsigned int *v1);
  unsigned int WaiterSetTimeout(unsigned int handle, unsigned int seconds);
  // The next waiter after handle (from the first for a bad one) with the key
  // (any for 0), or 0.
  unsigned int WaiterFind(unsigned int handle, unsigned int key, unsigned int *v0, unsigned int *v1);
  std::vector<unsigned int> WaiterHandles() const;
  struct Expired {
    unsigned int key, v0, v1;
  };
  // One 100 ms step of a waiter; true when it expired (it is then freed).
  bool WaiterStep(unsigned int handle, Expired &out);

 private:
  PGNodeTable<PGNodeMCast> m_mcasts;
  PGNodeList m_alloc, m_pending;
  PGNodeTable<PGNodeWaiter> m_waiters;
  PGNodeList m_waiterUsed;
};
