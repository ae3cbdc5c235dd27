#pragma once
// The tunnel service's message queue: every thread with news for the service
// (timer, node callbacks, port-extension workers, command transports, the
// module's stop) posts a message here, and the module thread handles them in
// arrival order (CPGTunnel::MsgLoop).
//
// Threading: Post from any thread; Take, Wait and DropForRestart from the
// module thread. One mutex guards the queue; the wake-up is a condition
// variable under the same mutex, so a post never gets lost between a Take
// that found nothing and the Wait that follows.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// Message kinds (numbers are part of the contract with the node callbacks
// and the command transports).
enum PGTunnelMsgKind : unsigned {
  kPGMsgTick = 0,
  kPGMsgStart = 1,
  kPGMsgRestart = 2,
  kPGMsgRelogin = 3,
  kPGMsgCommand = 4,
  kPGMsgCommandDrop = 5,
  kPGMsgTcpAccept = 6,
  kPGMsgTcpConnect = 7,
  kPGMsgTcpDisconnect = 8,
  kPGMsgLoginReply = 9,
  kPGMsgCallReply = 10,
  kPGMsgReloginReply = 11,
  kPGMsgKickOut = 12,
  kPGMsgServerNotify = 13,
  kPGMsgServerSync = 14,
  kPGMsgPeerNotify = 15,
  kPGMsgPeerSync = 16,
  kPGMsgPeerError = 17,
  kPGMsgPeerReport = 18,
  kPGMsgPeerCallRequest = 19,
  kPGMsgPeerCallReply = 20,
  kPGMsgPeerInfoReply = 21,
  kPGMsgPeerInfoReport = 22,
  kPGMsgLanScanReply = 23,
  kPGMsgStatusReport = 24,
  kPGMsgSpeedReport = 25,
  kPGMsgTrafficStat = 26,
  kPGMsgAuthRequest = 27,
  kPGMsgAuthReply = 28,
  kPGMsgAddrError = 29,
  kPGMsgStatReply = 30,
  kPGMsgFileSync = 31,
  kPGMsgFileOpen = 32,
  kPGMsgFileReply = 33,
  kPGMsgFileClose = 34,
  kPGMsgFileDrop = 35,
  kPGMsgFileProgress = 36,
  kPGMsgCallTick = 37,
  kPGMsgExtFirst = 38,
  kPGMsgExtLast = 65535,
  kPGMsgStop = 65536,
};

// A sending transfer's progress message (kPGMsgFileProgress) with this as
// its second text: its receiver holds its bytes (the stream lives, though
// nothing is confirmed).
inline constexpr char kPGFileHeldText[] = "held";

struct PGTunnelMsg {
  unsigned kind = 0;
  unsigned param0 = 0, param1 = 0, param2 = 0;
  std::string text1, text2, text3;
};

// Who accepts messages for the service (the service itself; tests record).
class IPGTunnelMsgSink {
 public:
  // 1 when queued, 0 when the queue cannot take it. Any thread.
  virtual int PostMsg(unsigned kind, unsigned p0, unsigned p1, unsigned p2, const char *t1 = nullptr,
                      const char *t2 = nullptr, const char *t3 = nullptr) = 0;
  virtual ~IPGTunnelMsgSink() = default;
};

// A bound on queued messages: a stalled loop must not let node callbacks and
// transports grow memory without end. Far above a live service's need.
constexpr size_t kPGTunnelMsgQueueMax = 65536;

class PGTunnelMsgQueue {
 public:
  int Post(PGTunnelMsg msg);
  // The oldest message, when there is one.
  bool Take(PGTunnelMsg &out);
  // Waits until a message was posted since the last wake-up (or Wake).
  void Wait();
  void Wake();
  // Drops every queued message except command requests and their drops, so
  // replies of an earlier node never reach a new one.
  void DropForRestart();
  void Clear();
  size_t Size();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_signalled = false;
  std::deque<PGTunnelMsg> m_queue;
};

// Control requests that wait inside the service for a later answer.
struct PGTunnelReplyWait {
  unsigned handle = 0;
  unsigned command = 0;  // index of the command in the command table
  unsigned value = 0;
};

constexpr unsigned kPGCmdEventGet = 24;
constexpr unsigned kPGCmdPushGet = 15;
constexpr unsigned kPGCmdDomainSet = 0;
constexpr unsigned kPGCmdUserExtend = 13;
// Waiting requests are bounded by the transports' slots; this keeps a
// misbehaving caller from queueing without end.
constexpr size_t kPGTunnelReplyWaitMax = 4096;

class PGTunnelReplyWaitList {
 public:
  int Add(unsigned handle, unsigned command, unsigned value);
  // Removes the first record with the handle; true when there was one.
  bool Drop(unsigned handle);
  // Removes and gives the first record with the handle.
  bool TakeHandle(unsigned handle, PGTunnelReplyWait &out);
  // Removes and gives the first record of the command.
  bool TakeCommand(unsigned command, PGTunnelReplyWait &out);
  void Clear();
  size_t Size();

 private:
  std::mutex m_mutex;
  std::deque<PGTunnelReplyWait> m_list;
};
