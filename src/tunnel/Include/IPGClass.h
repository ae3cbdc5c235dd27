#pragma once
// Class modules and extension modules of the node, and the services the node
// offers them.
//
// A class module (IPGClass) owns the behaviour of one class of node objects:
// the built-in peer class (slot 0, "PG_CLASS_Peer") and group class (slot 1,
// "PG_CLASS_Group"), and the classes the host registers. An extension module
// (IPGExt) serves instances (a file, a TCP stream) that class modules open
// through the node.
//
// Threading: the node calls every IPGClass operation with its section lock
// held, from its dispatch thread or from a session-layer thread. A class
// module calls IPGClassProc back within that call and takes no node lock
// itself. ExtResultPost alone may be called from any thread at any time.
//
// Handles are node handles (IPGNode.h): a bad or stale one gives the
// operation's failure value and changes nothing.

#include <cstdint>

#include "PGAddr.h"

class IPGNodeProc;
class IPGExtProc;
struct PGNodeObject;  // a unit of the node's object table (opaque)

// One multicast member's send record (24 bytes).
struct PGMCastResult {
  int iResult;             // last send result; above 0 = bytes queued
  unsigned int uSendWord;  // the word the send filled in
  uint64_t u64Queued;      // bytes queued by successful sends
  uint64_t u64Reported;    // bytes the session layer reported as sent
};
static_assert(sizeof(PGMCastResult) == 24, "a multicast result record is 24 bytes");

// Notify kinds that the node raises (others are the modules' own).
inline constexpr unsigned int kPGNotifyAdded = 0;
inline constexpr unsigned int kPGNotifyDeleting = 1;
inline constexpr unsigned int kPGNotifyPeerID = 2;         // (peer handle, 1 id set / 0 cleared)
inline constexpr unsigned int kPGNotifyByPeerClass = 3;    // (value, 0)
inline constexpr unsigned int kPGNotifyWaiterTimeout = 4;  // (value 1, value 2)

// Reply-wait time-out error handed to OnExtReply.
inline constexpr unsigned int kPGErrReplyTimeout = 12;

class IPGClassProc;

// A class module, in the order the node knows its operations. All indexes
// below are the class-private index that OnAdd returned.
class IPGClass {
 public:
  virtual void Release() = 0;  // not called by the node
  // 1 on success; 0 stops the node's Initialize.
  virtual int Initialize(unsigned int context, IPGClassProc *proc, unsigned int size,
                         unsigned int option) = 0;
  virtual void Clean() = 0;
  // 1 and the class-private index on success.
  virtual int OnAdd(unsigned int object, unsigned int group, unsigned int flags, unsigned int *privId) = 0;
  virtual void OnDelete(unsigned int privId) = 0;
  // An error code, 0 on success.
  virtual unsigned int OnRequest(unsigned int privId, unsigned int method, const void *data, unsigned int len,
                                 unsigned int handle) = 0;
  virtual unsigned int OnExtReply(unsigned int privId, unsigned int errCode, const void *data,
                                  unsigned int len, unsigned int handle) = 0;
  // kind 0 send result, 1 multicast time-out, 2 handle time-out. Non-zero
  // frees the multicast unit.
  virtual unsigned int OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *result,
                                    unsigned int mcast, unsigned int peer) = 0;
  // lenKind: length, with bit 16 set for the second delivery kind.
  virtual int OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int param,
                        unsigned int lenKind, unsigned int peer) = 0;
  // The bits that stay pending; 0 when done.
  virtual unsigned int OnDisp(unsigned int privId, unsigned int bits) = 0;
  virtual void OnNotify(unsigned int privId, unsigned int kind, unsigned int param0, unsigned int param1) = 0;
  virtual void OnExtResult(unsigned int inst, unsigned int value0, unsigned int value1, void *ptr,
                           unsigned int instValue) = 0;
  virtual void OnTimer(unsigned int second, unsigned int count, unsigned int period) = 0;
  virtual const char *GetName() = 0;
  virtual ~IPGClass() = default;
};

// An extension module. Instances are the module's own pointers; the node
// passes the values of the class modules through unread.
class IPGExt {
 public:
  virtual void Release() = 0;  // not called by the node
  virtual void Link(IPGExt *other, unsigned int otherSlot) = 0;
  // 1 on success; 0 stops the node's Initialize.
  virtual int OnInitialize(unsigned int context, IPGExtProc *proc, unsigned int size) = 0;
  virtual void OnClean() = 0;
  // Non-zero with *inst set on success. instHandle is the node's handle of
  // the new instance, for ExtResultPost.
  virtual int OnOpen(void **inst, const char *path, const char *option, unsigned int value,
                     unsigned int instHandle, unsigned int zero) = 0;
  virtual void OnClose(void *inst, unsigned int value0, unsigned int value1) = 0;
  virtual int OnWrite(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) = 0;
  virtual int OnRead(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) = 0;
  virtual int OnStatus(void *inst, unsigned int value, void *data, unsigned int *len, uint64_t offset) = 0;
  virtual ~IPGExt() = default;
};

// What extension modules (and their worker threads) may call.
class IPGExtProc {
 public:
  // Queues a result for the class that opened the instance: 1, or 0 when
  // the node is not running or memory runs out. Any thread.
  virtual unsigned int ExtResultPost(unsigned int inst, unsigned int value0, unsigned int value1,
                                     void *ptr) = 0;
  // The same from a thread that holds no lock of the engine or of its own
  // module: a node may deliver it at once on the calling thread (and run the
  // steps it raises there) instead of waking its dispatch thread. Same
  // answer as ExtResultPost.
  virtual unsigned int ExtResultDeliver(unsigned int inst, unsigned int value0, unsigned int value1,
                                        void *ptr) {
    return ExtResultPost(inst, value0, value1, ptr);
  }
  virtual ~IPGExtProc() = default;
};

// The node's services to class modules, in slot order. Bad below means that
// the handle check failed.
class IPGClassProc {
 public:
  virtual unsigned int GetTickCount() = 0;  // 10 ms ticks since Initialize
  virtual unsigned int GetTickStamp() = 0;  // stamp given with the last tick
  virtual unsigned int GetSecond() = 0;
  virtual unsigned int GetNodeOption() = 0;  // the login option word
  // 0 for a slot above 15 or empty; else 1. A non-zero period (seconds)
  // puts the class on the timer list, 0 takes it off.
  virtual unsigned int ClassTimerSet(unsigned int slot, unsigned int seconds) = 0;
  // The first slot whose module's name equals the text; 0xFFFF when none.
  virtual unsigned int ClassFind(const char *name) = 0;
  virtual unsigned int GetPeerMax() = 0;
  virtual unsigned int GetSelfObject() = 0;
  // 0 bad; the peer entry's status; 3 when the object has no peer entry.
  virtual unsigned int PeerGetStatus(unsigned int object) = 0;
  // 0 bad; 1 and the entry's address; without an entry, this station's
  // main address from the session layer.
  virtual unsigned int PeerGetAddr(unsigned int object, PGAddr *addr) = 0;
  virtual unsigned int PeerGetStampOffset(unsigned int object, unsigned int value) = 0;
  virtual void PeerActive(unsigned int object) = 0;
  // -4 no data, -3 bad handle; else the peer class's send result (above 0:
  // bytes queued, *prio and *word written back).
  virtual int Send(unsigned int peer, unsigned int *prio, unsigned int object, unsigned int method,
                   unsigned int param, unsigned int value, unsigned int *word, const void *data,
                   unsigned int len, unsigned int option) = 0;
  // -4 no buffer, -3 bad peer; else the peer class's receive result.
  // filter: low 16 bits and high 16 bits passed separately.
  virtual int PeerReceive(unsigned int peer, unsigned int *prio, unsigned int *object, unsigned int *method,
                          unsigned int *param, unsigned int *value, unsigned int *word, void *buf,
                          unsigned int size, unsigned int filter, unsigned int flags) = 0;
  // -3 bad or no peer entry; else the session layer's result.
  virtual int SendQueueFree(unsigned int peer, unsigned int prio) = 0;
  virtual int ReceiveCheck(unsigned int peer, unsigned int *prio, unsigned int match0,
                           unsigned int match1) = 0;
  virtual int SendQueueStat(unsigned int peer, unsigned int prio, unsigned int *freeCount,
                            unsigned int *pendCount) = 0;
  virtual int RecvQueueStat(unsigned int peer, unsigned int prio, unsigned int *freeCount,
                            unsigned int *pendCount) = 0;
  virtual int SendDropByHandle(unsigned int peer, unsigned int prio, unsigned int handle) = 0;
  virtual unsigned int PeerDigestMake(unsigned int peer, const char *text, unsigned int len,
                                      unsigned char *digest, unsigned int *size) = 0;
  virtual unsigned int PeerDigestCheck(unsigned int peer, const char *text, unsigned int len,
                                       const unsigned char *digest, unsigned int size) = 0;
  virtual unsigned int GroupMemberList(unsigned int group, unsigned int *handles, unsigned int *count) = 0;
  virtual unsigned int GroupMemberNear(unsigned int group, unsigned int *handles, unsigned int count) = 0;
  virtual unsigned int GroupMemberIsNear(unsigned int group, unsigned int peer, unsigned int n) = 0;
  virtual unsigned int GroupOptionGet(unsigned int group) = 0;
  virtual unsigned int ObjectAdd(const char *name, unsigned int classIndex, unsigned int group,
                                 unsigned int flags, IPGNodeProc *objProc) = 0;
  virtual void ObjectDelete(unsigned int object) = 0;
  virtual unsigned int ObjectDispSet(unsigned int object, unsigned int bits) = 0;
  virtual unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) = 0;
  virtual unsigned int ObjectNotify(unsigned int object, unsigned int kind, unsigned int param0,
                                    unsigned int param1) = 0;
  virtual unsigned int ObjectIsValid(unsigned int object) = 0;
  virtual unsigned int ObjectGetByName(const char *name) = 0;
  virtual unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) = 0;
  virtual unsigned int ObjPeerIsSync(unsigned int object, unsigned int peer, unsigned int *sync) = 0;
  virtual unsigned int ObjectGetInfo(unsigned int object, unsigned int *classIndex, unsigned int *group,
                                     unsigned int *privId, unsigned int *mcast) = 0;
  virtual unsigned int ObjectSetParam(unsigned int object, unsigned int index, unsigned int value) = 0;
  virtual unsigned int ObjectGetParam(unsigned int object, unsigned int index, unsigned int *value) = 0;
  virtual unsigned int ObjMCastClean(unsigned int object) = 0;
  virtual unsigned int ObjPeerListAlloc(unsigned int object) = 0;
  virtual unsigned int ObjPeerGetID(unsigned int object, unsigned int peer) = 0;
  virtual unsigned int ObjectRequest(unsigned int object, unsigned int method, const void *data,
                                     unsigned int len, unsigned int handle) = 0;
  // 1 accepted, 0 refused. textFlag: data is a text; the host sees length 0.
  virtual unsigned int ObjExtRequest(unsigned int object, unsigned int method, const void *data,
                                     unsigned int len, unsigned int handle, unsigned int param,
                                     unsigned int textFlag) = 0;
  // 1 queued, the object callback's result when it has one, 0 refused.
  virtual unsigned int ObjReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                                unsigned int param, unsigned int textFlag) = 0;
  virtual unsigned int ObjectReply(unsigned int object, unsigned int errCode, const void *data,
                                   unsigned int len, unsigned int handle) = 0;
  virtual unsigned int Unnamed() = 0;  // 0
  virtual unsigned int MCastAlloc(unsigned int owner, unsigned int method, unsigned int prio,
                                  const unsigned int *handles, unsigned int count, unsigned int mode,
                                  unsigned int timeoutSec, unsigned int param) = 0;
  virtual void MCastFree(unsigned int mcast) = 0;
  // Flags bit 0x4: unrecorded sends; the number of failed sends, -1 when no
  // target was tried or the handle is bad.
  virtual int MCastSend(unsigned int mcast, unsigned int param, const void *data, unsigned int len,
                        unsigned int single, unsigned int flags) = 0;
  virtual unsigned int MCastSetList(unsigned int mcast, const unsigned int *handles, unsigned int count,
                                    unsigned int zero) = 0;
  virtual void MCastReset(unsigned int mcast, unsigned int zero) = 0;
  virtual unsigned int MCastEnum(unsigned int mcast, unsigned int forward) = 0;
  virtual unsigned int MCastGetList(unsigned int mcast, unsigned int *handles, unsigned int *count) = 0;
  virtual unsigned int MCastGetResult(unsigned int mcast, unsigned int *handles, PGMCastResult *results,
                                      unsigned int *count, unsigned int mode) = 0;
  virtual unsigned int MCastGetInfo(unsigned int mcast, unsigned int *owner, unsigned int *method,
                                    unsigned int *privId, unsigned int *prio, unsigned int *param) = 0;
  virtual unsigned int WaiterAlloc(unsigned int key, unsigned int timeoutSec, unsigned int value0,
                                   unsigned int value1) = 0;
  // The key (0 bad) and the values.
  virtual unsigned int WaiterFree(unsigned int waiter, unsigned int *value0, unsigned int *value1) = 0;
  virtual unsigned int WaiterSetTimeout(unsigned int waiter, unsigned int seconds) = 0;
  virtual unsigned int WaiterFind(unsigned int waiter, unsigned int key, unsigned int *value0,
                                  unsigned int *value1) = 0;
  // The instance handle, 0 on failure. An empty or out-of-range slot gives
  // an instance without a module object.
  virtual unsigned int ExtInstAlloc(unsigned int slot, const char *path, const char *option,
                                    unsigned int value, unsigned int instValue, unsigned int classIndex) = 0;
  virtual void ExtInstFree(unsigned int inst, unsigned int value0, unsigned int value1) = 0;
  virtual int ExtInstWrite(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                           uint64_t offset) = 0;
  virtual int ExtInstRead(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                          uint64_t offset) = 0;
  virtual int ExtInstCtrl(unsigned int inst, unsigned int value, void *data, unsigned int *len,
                          uint64_t offset) = 0;
  virtual unsigned int ExtResultPost(unsigned int inst, unsigned int value0, unsigned int value1,
                                     void *ptr) = 0;
  virtual ~IPGClassProc() = default;

  // ---- For the built-in peer and group classes only ----

  // 0 bad; moves the object to the new name's hash bucket. Uniqueness is the
  // caller's concern.
  virtual unsigned int ObjectSetName(unsigned int object, const char *name) = 0;
  // Records the object's id on the peer; 1 when the store changed.
  virtual unsigned int ObjPeerSetID(unsigned int object, unsigned int id, unsigned int peer) = 0;
  virtual void ObjPeerCleanID(unsigned int object, unsigned int peer) = 0;
  // The unit's handle; 0 for null or a pointer outside the table.
  virtual unsigned int ObjectHandle(const PGNodeObject *unit) = 0;
  virtual unsigned int ObjPeerListClear(PGNodeObject *unit) = 0;
  virtual unsigned int ObjChildEnum(const PGNodeObject *unit) = 0;
  virtual unsigned int ObjectNotifyUnit(const PGNodeObject *unit, unsigned int value) = 0;
  virtual void GroupPeerStatus(unsigned int peer, unsigned int value) = 0;
  virtual void GroupPeerSync(unsigned int peer, unsigned int value) = 0;
  virtual unsigned int PeerCleanID(unsigned int peer, unsigned int id) = 0;
  virtual void ObjPeerSync(unsigned int object, unsigned int value0, unsigned int value1) = 0;
};
