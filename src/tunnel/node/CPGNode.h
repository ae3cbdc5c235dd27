#pragma once
// CPGNode: the engine's object host (IPGNode), the session layer's node
// (IPGSocketNode) and, through two small proxies, the services of class and
// extension modules (IPGClassProc, IPGExtProc).
//
// Ownership: the node owns the session layer and the two built-in class
// modules handed to it at construction (PGNodeParts) and destroys them after
// Clean. Registered modules stay owned by whoever registered them and must
// outlive the node's Clean.
//
// Threads and locks:
// - m_sectDisp, the section lock (a PGBusyMutex: waiters spin a bounded
//   while before they sleep), guards every table. The IPGNode object
//   operations, the session events (a run of them under one hold) and the
//   dispatch thread's module calls take it; class modules are always called with it held and call the
//   class services back without locking again.
// - The dispatch queue (PGNodeDispatch) has its own leaf locks for the
//   handle units (requests and replies for the host) and posted extension
//   results; they may be taken under the section lock, never the other way
//   round.
// - The host's callbacks (IPGNodeProc) run on the dispatch thread "pgNodeDisp"
//   without the section lock, so a host may call IPGNode from inside them.
// - Lock order: the section lock, then the session layer's locks. Clean stops
//   the dispatch thread and the session layer without holding the lock.
//
// Time: the node has no clock of its own. The session layer's 10 ms tick
// (OnSockTick) drives the class timers and every time-out in 100 ms steps, so
// a test drives time by calling OnSockTick.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPGString.h"
#include "IPGClass.h"
#include "IPGNode.h"
#include "PGNodeList.h"
#include "PGNodePeer.h"
#include "PGNodeSocket.h"
#include "PGThread.h"
#include "tunnel/node/PGNodeDispatch.h"
#include "tunnel/node/PGNodeMCast.h"
#include "tunnel/node/PGNodeObjects.h"
#include "tunnel/node/PGNodeTable.h"

// The embedded parts a node is built with: the session layer and the two
// built-in class modules. The node owns them.
struct PGNodeParts {
  std::unique_ptr<IPGNodeSocket> sock;
  std::unique_ptr<IPGNodePeer> peer;
  std::unique_ptr<IPGNodeGroup> group;
};

// Creates a node (null when memory runs out or a part is missing).
IPGNode *pgNodeNew(PGNodeParts parts);

class CPGDataCollectClt;

class CPGNode final : public IPGNode, public IPGSocketNode {
 public:
  explicit CPGNode(PGNodeParts parts);
  ~CPGNode() override;

  // ---- IPGNode ----
  void *GetSockDrivPriv(unsigned int drivType) override;
  unsigned int ExtRegister(IPGExt *ext, unsigned int slot, unsigned int size) override;
  unsigned int ExtLink(unsigned int slotFrom, unsigned int slotTo) override;
  unsigned int ClassRegister(IPGClass *cls, unsigned int slot, unsigned int size) override;
  unsigned int SetRelayList(const void *relayList, unsigned int count) override;
  unsigned int SetNodeParam(const char *param) override;
  unsigned int SetOption(unsigned int code, const char *value) override;
  unsigned int Reserved() override { return 0; }
  unsigned int Initialize(unsigned int context, IPGNodeProc *proc, const PGNodeCfg *cfg) override;
  void Clean() override;
  unsigned int SetAddr(const char *addr, unsigned int family) override;
  unsigned int GetSelfAddr(char *buf, unsigned int size, unsigned int family) override;
  unsigned int ObjectAdd(const char *name, unsigned int classIndex, unsigned int group,
                         unsigned int flags) override;
  void ObjectDelete(unsigned int object) override;
  unsigned int ObjectEnum(unsigned int object, unsigned int classIndex) override;
  unsigned int ObjectGetByName(const char *name) override;
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override;
  unsigned int ObjectGetClass(unsigned int object, unsigned int *classIndex) override;
  unsigned int ObjectGetPrivID(unsigned int object, unsigned int *privId) override;
  unsigned int ObjectSetGroup(unsigned int object, unsigned int group) override;
  unsigned int ObjectGetGroup(unsigned int object, unsigned int *group) override;
  unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) override;
  unsigned int ObjectRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle) override;
  unsigned int ObjectReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                           unsigned int handle) override;
  void Release() override;

  // ---- IPGSocketNode ----
  int OnSockEvent(unsigned int kind, unsigned int value0, unsigned int value1, unsigned int value2,
                  unsigned int value3, unsigned int param, unsigned int value4, unsigned int sockId) override;
  // The run's events under one hold of the section lock; the dispatch
  // thread is woken once, after it, for what they left it.
  void OnSockEventRun(IPGSockEventRun &run) override;
  // Signals sent to the waiting dispatch thread so far (diagnostics).
  uint64_t DispatchSignals() { return m_disp.Signals(); }
  void OnSockTick(unsigned int stampMs) override;
  int SockHookInit(unsigned int, unsigned int, const char *, unsigned int) override { return 1; }
  int SockHookTick(unsigned int) override { return 1; }
  void OnSockNewModify(unsigned int, unsigned int, unsigned int) override {}
  void OnSockDelete(unsigned int) override {}
  void SockThreadHook(PGThreadPhase phase) override;

  // The class services handed to class modules, and the extension services.
  IPGClassProc *ClassProc();
  IPGExtProc *ExtProc();

  // Blocks until the dispatch thread waits with no work pending (or does not
  // run). For tests and orderly shutdowns; never call it from a callback.
  void WaitDispIdle();

 private:
  friend class CPGNodeClassProc;
  friend class CPGNodeExtProc;
  class Thread;
  struct ExtInst;
  struct Notify {
    unsigned int uObject, uKind, uParam0, uParam1;
  };
  struct DirectReply {
    unsigned int uObject, uHandle;
    int iResult;
  };
  struct ReplyWait {
    unsigned int uObject, uHandle, uStamp;
  };
  struct ClassSlot {
    IPGClass *cls = nullptr;
    unsigned int uPeriod = 0, uTimeCount = 0, uObjCount = 0, uSize = 0, uInit = 0;
    bool onTimerList = false;
  };
  struct ExtSlot {
    IPGExt *ext = nullptr;
    unsigned int uSize = 0, uInit = 0;
  };

  static constexpr unsigned int kSlots = 16;
  // The most messages a run of session events may deliver and still have the
  // object steps they raise run on the session's thread.
  static constexpr unsigned int kPGNodeInlineMessages = 1;
  // The most notification passes a run of session events makes at its end
  // on the session's thread (each may raise the next).
  static constexpr unsigned int kPGNodeInlineNotifyPasses = 4;

  // ---- Configuration and lifecycle (CPGNode.cpp) ----
  void cfgDefaults();
  void cfgTake(const PGNodeCfg &cfg);
  unsigned int initFail(const char *message);
  const char *tablesCreate();
  void tablesFree();
  unsigned int registerSlot(bool isClass, void *module, unsigned int slot, unsigned int size);
  bool lockRunning(std::unique_lock<PGBusyMutex> &lock);

  // ---- Object table (CPGNodeObject.cpp) ----
  PGNodeObject *objGet(unsigned int handle);
  IPGClass *objClass(const PGNodeObject *obj);
  PGPeerEntry *peerEntry(unsigned int index);
  unsigned int peerMax();
  PGPeerEntry *peerOfObject(unsigned int handle, PGNodeObject **peerObj = nullptr);
  unsigned int objectAdd(const char *name, unsigned int classIndex, unsigned int group, unsigned int flags,
                         IPGNodeProc *objProc);
  void objectDelete(unsigned int handle);
  unsigned int objectGetName(unsigned int object, char *buf, unsigned int size);
  unsigned int objectSetGroup(unsigned int object, unsigned int group);
  unsigned int objectSetName(unsigned int object, const char *name);
  unsigned int objectRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle);
  unsigned int objectReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                           unsigned int handle);
  unsigned int objectSync(unsigned int object, unsigned int peer, unsigned int action);
  bool groupAttach(PGNodeObject *obj, unsigned int group);
  void groupDetach(PGNodeObject *obj);
  bool groupAcceptable(const PGNodeObject *obj, unsigned int group, const char **why);
  void groupCacheReuse(unsigned int peerObject, const char *name);
  bool idStoreCreate(PGNodeObject *obj, unsigned int kind);
  void idStoreFree(PGNodeObject *obj);
  unsigned int idSet(PGNodeObject *obj, unsigned int id, unsigned int peer);
  void idClear(PGNodeObject *obj, unsigned int peer);
  unsigned int idGet(const PGNodeObject *obj, unsigned int peer, unsigned int *flags = nullptr);
  unsigned int objPeerSetID(unsigned int object, unsigned int id, unsigned int peer);
  void objPeerCleanID(unsigned int object, unsigned int peer);
  unsigned int objPeerIsSync(unsigned int object, unsigned int peer, unsigned int *sync);
  unsigned int objPeerListAlloc(unsigned int object);
  unsigned int peerCleanID(unsigned int peer, unsigned int id);
  unsigned int objectNotify(unsigned int object, unsigned int kind, unsigned int param0, unsigned int param1);
  unsigned int objectDispSet(unsigned int object, unsigned int bits);

  // ---- Multicast, waiters, extension instances, peer sends (CPGNodeMCast.cpp) ----
  bool mcBuildList(PGNodeMCast *mc, unsigned int owner, const unsigned int *handles, unsigned int count,
                   unsigned int mode);
  unsigned int mcastAlloc(unsigned int owner, unsigned int method, unsigned int prio,
                          const unsigned int *handles, unsigned int count, unsigned int mode,
                          unsigned int timeoutSec, unsigned int param);
  int mcastSend(unsigned int handle, unsigned int param, const void *data, unsigned int len,
                unsigned int single, unsigned int flags);
  unsigned int mcastSetList(unsigned int handle, const unsigned int *handles, unsigned int count);
  unsigned int mcastGetInfo(unsigned int handle, unsigned int *owner, unsigned int *method,
                            unsigned int *privId, unsigned int *prio, unsigned int *param);
  unsigned int extInstAlloc(unsigned int slot, const char *path, const char *option, unsigned int value,
                            unsigned int instValue, unsigned int classIndex);
  void extInstFree(unsigned int handle, unsigned int v0, unsigned int v1);
  // What an extension instance is asked to do with a buffer.
  enum class ExtOp { Write, Read, Ctrl };
  int extInstCall(ExtOp op, unsigned int handle, unsigned int value, void *data, unsigned int *len,
                  uint64_t offset);
  unsigned int extResultPost(unsigned int inst, unsigned int v0, unsigned int v1, void *ptr);
  unsigned int extResultDeliver(unsigned int inst, unsigned int v0, unsigned int v1, void *ptr);
  int peerSend(unsigned int peer, unsigned int *prio, unsigned int object, unsigned int method,
               unsigned int param, unsigned int value, unsigned int *word, const void *data, unsigned int len,
               unsigned int option);
  int peerReceive(unsigned int peer, unsigned int *prio, unsigned int *object, unsigned int *method,
                  unsigned int *param, unsigned int *value, unsigned int *word, void *buf, unsigned int size,
                  unsigned int filter, unsigned int flags);
  int peerSockCall(unsigned int peer, unsigned int *sockId);
  unsigned int classTimerSet(unsigned int slot, unsigned int seconds);
  unsigned int classFind(const char *name);

  // ---- Dispatch thread and messaging (CPGNodeDisp.cpp) ----
  void dispProc();
  void dispLocked();
  void dispUnlocked();
  bool objectPass();
  // The object steps raised by a call that ran on a foreign thread under the
  // section lock, run there at once rather than handed to the dispatch
  // thread; what is left wakes the dispatch thread.
  void inlinePass();
  // Section lock, at the end of a run of session events: the steps its
  // messages raised run here (true) or are left to the dispatch thread.
  bool runHeldPass();
  // Section lock, at the end of a run of session events: the notifications
  // it raised are told here while they are all the dispatch thread would be
  // woken for.
  void runNotifyPass();
  void stepPass();
  void notifyPass();
  void handlePass();
  void replyWaitAge();
  void replyWaitDrop(unsigned int object, unsigned int handle);
  unsigned int objExtRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle, unsigned int param, unsigned int textFlag);
  unsigned int objReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                        unsigned int param, unsigned int textFlag);
  unsigned int handleQueue(PGNodeHandleKind kind, unsigned int object, unsigned int code, unsigned int handle,
                           unsigned int param, const void *data, unsigned int len, unsigned int textFlag);
  // Section lock held: one session event and the object steps it raised,
  // on this thread (0 when the node stopped).
  int sockEventHere(const PGSockEventRec &ev);
  int sockEventLocked(unsigned int kind, unsigned int value0, unsigned int value1, unsigned int value2,
                      unsigned int value3, unsigned int param, unsigned int value4, unsigned int sockId);
  int sockSendResult(unsigned int bytes, unsigned int sendHandle, unsigned int param);
  // Section lock held, within a run of events: true when the multicast's
  // result for the peer is told with resultsTell (false: tell it now).
  bool resultDue(unsigned int sendHandle, unsigned int peerObj);
  // Tells the multicast's owner class of the peer's result so far.
  void resultTell(unsigned int sendHandle, unsigned int peerObj);
  // Tells every result due and runs the object steps they raised.
  void resultsTell();
  int sockTimeout(unsigned int sendHandle);
  int sockReceive(unsigned int prio, unsigned int method, unsigned int object, unsigned int param,
                  unsigned int len, unsigned int sockParam, unsigned int delivery);
  int sockReport(unsigned int code, unsigned int param, unsigned int value);
  void queueDirectReply(unsigned int object, unsigned int handle, int result);

  // ---- Embedded parts ----
  std::unique_ptr<IPGNodeSocket> m_sock;
  std::unique_ptr<IPGNodePeer> m_peer;
  std::unique_ptr<IPGNodeGroup> m_group;
  std::unique_ptr<IPGClassProc> m_classProc;
  std::unique_ptr<IPGExtProc> m_extProc;
  std::unique_ptr<Thread> m_thread;
  std::unique_ptr<CPGDataCollectClt> m_collect;

  // ---- Configuration ----
  char m_nodeType[128] = {};
  char m_text[168] = {};
  unsigned int m_peerMaxCfg = 0, m_groupMax = 0, m_objMax = 0, m_mcastMax = 0, m_handleMax = 0;
  unsigned int m_notifyKeep = 0, m_extInstCount = 0, m_prioSize[4] = {}, m_word[9] = {};
  unsigned int m_replyWaitSec = 0, m_sockOption = 0;
  unsigned int m_context = 0;
  IPGNodeProc *m_proc = nullptr;
  std::atomic<bool> m_running{false};
  unsigned int m_serverMode = 0;

  // ---- Module slots ----
  ExtSlot m_ext[kSlots];
  ClassSlot m_class[kSlots];
  std::vector<unsigned int> m_timerList;
  // Objects inside objectDelete: a class that deletes one of them again
  // while it is told of the deletion changes nothing.
  std::vector<unsigned int> m_deleting;

  // ---- Tick counters (written by the session layer's timer) ----
  std::atomic<unsigned int> m_tickCount{0}, m_stepCount{0}, m_second{1}, m_tickStamp{0};

  // ---- Dispatch ----
  PGBusyMutex m_sectDisp;
  PGNodeDispatch m_disp;
  // Section lock: a foreign thread runs the object steps itself (inlinePass),
  // so raising one does not wake the dispatch thread.
  bool m_inline = false;
  // Section lock: a run of session events is handled; what its events leave
  // for the dispatch thread wakes it once, after the run releases the lock.
  bool m_inRun = false;
  // Section lock: the current run delivered messages (how many); the object
  // steps raised since the first of them wait for the run's end.
  unsigned int m_runMessages = 0;
  // Section lock: the multicasts (and peers) whose results were counted in
  // the current run of events and are not yet told to their classes.
  struct ResultDue {
    unsigned int uHandle, uPeer;
  };
  std::vector<ResultDue> m_resultsDue;

  // ---- Tables (section lock) ----
  PGNodeObjects m_objects;  // the object table
  PGNodeMCasts m_mcast;     // multicast units and waiters
  PGNodeTable<ExtInst> m_extInsts;
  PGNodeList m_extUsed;
  std::deque<Notify> m_notify;
  std::deque<DirectReply> m_directReplies;
  std::list<ReplyWait> m_replyWait;
  unsigned int m_replyWaitMarker = 0;

  unsigned int m_reserve = 0;  // server mode: keep handle units for the node's own peer
};
