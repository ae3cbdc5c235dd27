#pragma once
// The seam between the node and its peer session layer (CPGSocket).
//
// IPGNodeSocket is what the node needs of the session layer; the session
// layer implements it. IPGSocketNode is what the session layer needs of the
// node; the node implements it and hands itself over with SetNode.
//
// Lock order: the node's section lock first, then the session layer's locks.
// The session layer calls OnSockEvent and OnSockTick without holding any of
// its own locks that the node's calls into it might take.

#include <cstdint>

#include "IPGNode.h"
#include "PGAddr.h"

// The session layer's configuration as the node fills it.
struct PGSocketConfig {
  uint16_t usPeerMax;  // unit count: the node's peer maximum
  uint16_t usServerMode;
  uint16_t usSendSize[4];  // per-priority send queue sizes
  uint16_t usRecvSize[4];  // the same plus a quarter of each
  uint16_t usInitWnd[4];   // 0: the layer's default windows
  uint16_t usParam[6];     // transport parameters, each capped at 65535
  uint32_t uOption;        // the node's login option word
  uint32_t uSockOption;    // the node's socket option word
};

// A message record of the session layer's send and receive.
struct PGSocketMsg {
  uint32_t uHandle;  // send handle (0 for a plain send, the multicast handle)
  uint32_t uObject;  // the receiving object's id on the target peer
  uint16_t usMethod;
  uint16_t usParam;
  uint32_t uPrio;  // 0..3; 4 = not given
  uint32_t uValue;
  uint32_t uLen;
  void *pData;
  uint32_t uWord;  // filled in by the send
};

// Event kinds (the values as the layer queues them: value 0..3, the socket
// parameter, value 4, the socket id):
//   0 report          value 3 report code; parameter; socket id
//   1 new socket      parameter = the new id
//   2 connected       parameter
//   3 send result     value 0 priority, 1 method, 2 payload bytes, 3 send
//                     handle; parameter = peer entry index << 16
//   4, 6 message      value 0 priority, 1 method, 2 object, 3 message
//                     parameter, value 4 length; parameter = peer entry << 16
//   5 handle time-out value 3 send handle
enum : unsigned int {
  kPGSockEvReport = 0,
  kPGSockEvNew = 1,
  kPGSockEvConnect = 2,
  kPGSockEvSendResult = 3,
  kPGSockEvMessage = 4,
  kPGSockEvTimeout = 5,
  kPGSockEvOwnerMessage = 6,
};

// The node as the session layer calls it.
// One queued event of the session layer, as OnSockEvent takes it.
struct PGSockEventRec {
  unsigned int kind = 0;
  unsigned int value[4] = {};
  unsigned int param = 0;
  unsigned int value4 = 0;
  unsigned int sockId = 0;
};

// A run of events the session layer hands to the node in one call.
class IPGSockEventRun {
 public:
  // The next event of the run; false when none is left.
  virtual bool Next(PGSockEventRec &ev) = 0;
  // The node's handling result of ev, the event Next gave last (0 declined).
  virtual void Done(const PGSockEventRec &ev, int taken) = 0;

 protected:
  ~IPGSockEventRun() = default;
};

class IPGSocketNode {
 public:
  // The node's handling result; 0 when declined or the node is not running.
  virtual int OnSockEvent(unsigned int kind, unsigned int value0, unsigned int value1, unsigned int value2,
                          unsigned int value3, unsigned int param, unsigned int value4,
                          unsigned int sockId) = 0;
  // Every event of the run in order, each as OnSockEvent would take it and
  // its result told to Done. A node may take its section lock once for the
  // whole run (Done then runs under it: it may take the session layer's
  // locks, which come after the node's).
  virtual void OnSockEventRun(IPGSockEventRun &run) {
    PGSockEventRec ev;
    while (run.Next(ev)) {
      run.Done(ev, OnSockEvent(ev.kind, ev.value[0], ev.value[1], ev.value[2], ev.value[3], ev.param,
                               ev.value4, ev.sockId));
    }
  }
  // Every 10 ms from the layer's timer, with a millisecond stamp.
  virtual void OnSockTick(unsigned int stampMs) = 0;
  virtual int SockHookInit(unsigned int a, unsigned int b, const char *name, unsigned int c) = 0;  // 1
  virtual int SockHookTick(unsigned int a) = 0;                                                    // 1
  virtual void OnSockNewModify(unsigned int sockId, unsigned int oldParam, unsigned int newParam) = 0;
  virtual void OnSockDelete(unsigned int sockId) = 0;
  // A session-layer thread starts or ends.
  virtual void SockThreadHook(PGThreadPhase phase) = 0;
  virtual ~IPGSocketNode() = default;
};

// The session layer as the node uses it.
class IPGNodeSocket {
 public:
  virtual void SetNode(IPGSocketNode *node) = 0;
  // The private interface of driver type 0..3, or null.
  virtual void *SockDrivGet(unsigned int drivType) = 0;
  virtual unsigned int SetRelayList(const void *relayList, unsigned int count, unsigned int flag) = 0;
  virtual unsigned int SetMDU(unsigned int mdu) = 0;  // 1..1280
  virtual void SetConfig(const PGSocketConfig *cfg) = 0;
  virtual unsigned int Initialize(unsigned int context) = 0;  // 1/0
  // Stops the layer's threads and frees everything; called after the node's
  // dispatch thread has stopped.
  virtual void Clean() = 0;
  // Type 2: this station's main address.
  virtual unsigned int ThisStaAddrGet(PGAddr *addr, unsigned int type) = 0;
  virtual int SendQueueFree(unsigned int sockId, unsigned int prio) = 0;
  virtual int ReceiveCheck(unsigned int sockId, unsigned int *prio, unsigned int match0,
                           unsigned int match1) = 0;
  virtual int SendQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeCount,
                            unsigned int *pendCount) = 0;
  virtual int RecvQueueStat(unsigned int sockId, unsigned int prio, unsigned int *freeCount,
                            unsigned int *pendCount) = 0;
  virtual int SendDropByHandle(unsigned int sockId, unsigned int prio, unsigned int handle) = 0;
  virtual ~IPGNodeSocket() = default;
};
