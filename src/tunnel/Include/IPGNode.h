#pragma once
// The node: the engine's object host, as its owner (the tunnel service) sees
// it. One node holds a table of named objects, each belonging to one of up to
// 16 class modules (IPGClass, IPGClass.h) and optionally attached to a peer
// object or a group object, and hosts up to 16 extension modules (IPGExt).
//
// Handles: every object (and every multicast unit, waiter and extension
// instance) is named by index << 16 | cookie, the cookie a random non-zero
// 16-bit value drawn again whenever the unit is taken or freed. A handle that
// fails the check (index out of range, cookie mismatch) is refused by every
// operation with its failure value, without touching anything. Handle 0 never
// names a live unit.
//
// Results are 32-bit: 1/0 means 1 on success and 0 on failure; other meanings
// are stated per operation.
//
// Threading: the object operations (ObjectAdd .. ObjectReply) take the node's
// section lock and act only while the node runs; they may be called from any
// thread, including from inside IPGNodeProc callbacks (which the node calls
// without its lock). Registration, Initialize, Clean, SetAddr and the option
// calls belong to the owner's thread and must not race each other.

#include <cstdint>

class IPGClass;
class IPGExt;

// The binary configuration record given to Initialize (every number a 32-bit
// word, fields in this order). Each of the eleven size words replaces its
// default only when it lies in 1..65534.
struct PGNodeCfg {
  char szNodeType[128];        // handed to the peer class; default empty
  unsigned int uPeerMax;       // 256: size word of class 0, first socket-config field
  unsigned int uGroupMax;      // 32: size word of class 1
  unsigned int uObjMax;        // 512: object units
  unsigned int uMCastMax;      // 512: multicast units, and as many waiter units
  unsigned int uHandleMax;     // 128: most handle units (requests/replies to the host)
  unsigned int uNotifyKeep;    // 256: notify records kept for reuse
  unsigned int uExtInstCount;  // 64: extension-instance units (below 64 gives 64)
  unsigned int uPrioSize[4];   // 64, 64, 256, 128: per-priority socket queue sizes
  // Copied as given: words 0-5 socket configuration, 6 server mode, 7 class
  // option (default 1), 8 login option.
  unsigned int uWord[9];
  unsigned int uReplyWaitSec;  // 0 (off); a non-zero value below 61 becomes 60
  unsigned int uSockOption;    // last word of the socket configuration
  char szText[168];            // kept, not read
};

inline constexpr unsigned int kPGNodeCfgWordServerMode = 6;
inline constexpr unsigned int kPGNodeCfgWordClassOption = 7;
inline constexpr unsigned int kPGNodeCfgWordLoginOption = 8;

// The host's callback interface (implemented by the tunnel service). The node
// calls it from its dispatch thread without its section lock, so an
// implementation may call IPGNode operations from inside.
class IPGNodeProc {
 public:
  // A reply that a class module queued for the host.
  virtual int OnReply(unsigned int object, unsigned int errCode, const void *data, unsigned int len,
                      unsigned int param) = 0;
  // A request that a class module queued for the host: 0 answered (success),
  // above 0 answered with that error code, below 0 the host replies later
  // through IPGNode::ObjectReply with the same handle.
  virtual int OnExtRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                           unsigned int handle, unsigned int param) = 0;
  virtual ~IPGNodeProc() = default;
};

class IPGNode {
 public:
  // The private interface of the socket driver of that type (0 UDP over
  // IPv4, 1 UDP over IPv6, 2 TCP relay, 3 LAN), or null.
  virtual void *GetSockDrivPriv(unsigned int drivType) = 0;
  // 1/0. Slot 0..15, a non-null module and a size word in 1..65534; an
  // occupied slot is refused, never replaced. Registrations survive Clean.
  virtual unsigned int ExtRegister(IPGExt *ext, unsigned int slot, unsigned int size) = 0;
  // 1/0: when both slots hold modules, links the first to the second.
  virtual unsigned int ExtLink(unsigned int slotFrom, unsigned int slotTo) = 0;
  virtual unsigned int ClassRegister(IPGClass *cls, unsigned int slot, unsigned int size) = 0;
  // Passed to the session layer; its result.
  virtual unsigned int SetRelayList(const void *relayList, unsigned int count) = 0;
  // Passed to the peer class; its result.
  virtual unsigned int SetNodeParam(const char *param) = 0;
  // Code 1: 1, nothing done. Code 0 with a non-empty decimal text: the
  // session layer's MDU, its result. Otherwise 0.
  virtual unsigned int SetOption(unsigned int code, const char *value) = 0;
  virtual unsigned int Reserved() = 0;  // 0
  // 1/0. The node runs after a successful call. The configuration may be
  // null (all defaults). A failed call leaves the node cleaned; a cleaned
  // node cannot be initialised again (it registers the peer class itself).
  virtual unsigned int Initialize(unsigned int context, IPGNodeProc *proc, const PGNodeCfg *cfg) = 0;
  // Stops the dispatch thread and the session layer, cleans the modules and
  // frees every table; registrations stay.
  virtual void Clean() = 0;
  // 1/0. "netif#card:port", "bind#address", "natmode#address" or an address
  // text; family 0 IPv4, 1 IPv6.
  virtual unsigned int SetAddr(const char *addr, unsigned int family) = 0;
  virtual unsigned int GetSelfAddr(char *buf, unsigned int size, unsigned int family) = 0;

  // The new object's handle, the handle of an existing object of that name
  // and class, or 0.
  virtual unsigned int ObjectAdd(const char *name, unsigned int classIndex, unsigned int group,
                                 unsigned int flags) = 0;
  virtual void ObjectDelete(unsigned int object) = 0;
  // The next live object of the class after `object` (from the first for 0
  // or a bad handle) in order of addition, skipping hidden ones; 0 at the end.
  virtual unsigned int ObjectEnum(unsigned int object, unsigned int classIndex) = 0;
  virtual unsigned int ObjectGetByName(const char *name) = 0;
  // 1/0; 0 when the name and its terminating zero do not fit.
  virtual unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) = 0;
  virtual unsigned int ObjectGetClass(unsigned int object, unsigned int *classIndex) = 0;
  virtual unsigned int ObjectGetPrivID(unsigned int object, unsigned int *privId) = 0;
  virtual unsigned int ObjectSetGroup(unsigned int object, unsigned int group) = 0;
  virtual unsigned int ObjectGetGroup(unsigned int object, unsigned int *group) = 0;
  virtual unsigned int ObjectSync(unsigned int object, unsigned int peer, unsigned int action) = 0;
  // The class module's OnRequest result; 5 for a bad object or class; 1 when
  // the node is not running.
  virtual unsigned int ObjectRequest(unsigned int object, unsigned int method, const void *data,
                                     unsigned int len, unsigned int handle) = 0;
  // Drops the reply-wait entry of (object, handle), then the class module's
  // OnExtReply; 5 for a bad object or class; 0 when not running.
  virtual unsigned int ObjectReply(unsigned int object, unsigned int errCode, const void *data,
                                   unsigned int len, unsigned int handle) = 0;
  // Clean, then destroys the node.
  virtual void Release() = 0;
  virtual ~IPGNode() = default;
};

// ---- Thread hooks ----

// Phase of a thread-hook call. The session layer names the phases by this
// type, not by numbers, so start and end cannot be swapped across layers.
enum class PGThreadPhase : unsigned int { Start = 0, End = 1 };

// A process-wide hook told when engine threads start and end. No part of the
// client registers one; the table exists for hosts that need per-thread setup.
class IPGThreadHook {
 public:
  virtual int OnThread(unsigned int context, unsigned int phase, unsigned int kind) = 0;
  virtual int OnCall1(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e) = 0;
  virtual int OnCall2(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e) = 0;
  virtual ~IPGThreadHook() = default;
};

inline constexpr unsigned int kPGThreadHookMax = 4;

// Calls the hooks in table order; the first non-zero result, 0 when none.
int pgNodeThreadHook(unsigned int context, unsigned int phase, unsigned int kind);
// Sets hook 0: 1/0, refused while one is set unless hook is null (clearing).
unsigned int pgNodeThreadHookSet(IPGThreadHook *hook);
// Sets hook 0..3: 1/0, refused above 3 and for an occupied entry unless clearing.
unsigned int pgNodeThreadHookSetAt(unsigned int index, IPGThreadHook *hook);
// Pass five values to every hook's OnCall1 / OnCall2, stopping at the first
// non-zero result, which is returned (0 when none).
int pgNodeThreadHookCall1(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e);
int pgNodeThreadHookCall2(unsigned int a, unsigned int b, unsigned int c, unsigned int d, unsigned int e);

// The driver's private interface that GetSockDrivPriv returns; null for a
// null node.
void *pgNodeSockDrivPriv(IPGNode *node, unsigned int drivType);
