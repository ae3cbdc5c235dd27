#pragma once
// CPGSocketMsgQueues: a session's message queues. A message cut into
// blocks on the send side and its blocks put back together on the receive
// side; the checks of what waits, and the drops by object or handle; the
// send or ack pass on the caller's thread when the session waits for
// nothing else.
//
// No lock of its own: every call comes with the owner's section lock held,
// but ReceiveCopy, which reads only blocks already out of the queues.
// What it uses of the owner's other parts comes through
// PGSocketMsgQueuesEnv.

#include <cstdint>
#include <vector>

#include "CPGSocketBlocks.h"
#include "CPGSocketWake.h"
#include "CPGSocketWork.h"
#include "PGNodeSocket.h"
#include "PGSessionBufPool.h"
#include "PGSessionTypes.h"

struct PGSocketMsgQueuesEnv {
  CPGSocketWork *sched = nullptr;
  CPGSocketWake *wake = nullptr;
  CPGSocketBlocks *blocks = nullptr;
  PGSessionBufPool *pool = nullptr;
  // A Send's blocks and a Receive's ack go out on the caller's thread when
  // the session waits for nothing else.
  bool callerSends = true;
};

class CPGSocketMsgQueues {
 public:
  explicit CPGSocketMsgQueues(PGSocketMsgQueuesEnv env) : m_env(env) {}

  PGSocketBlock *BufAlloc(const void *data, uint32_t length, bool headless);
  void BufFree(PGSocketBlock *block);
  // The size of the message at the head of a priority's receive queue when
  // it matches (object 0 and a method above 0xFFFE match any); 0 when none
  // matches or its blocks are not all in.
  uint32_t ReceiveCheckPrio(PGSocketUnit &u, uint32_t prio, uint32_t object, uint32_t method);
  // The same unfiltered; first gets the head of its first block.
  uint32_t HeadMessage(PGSocketUnit &u, uint32_t prio, PGSessDataHead &first);
  void ReceiveDropLocked(PGSocketUnit &u, uint32_t prio, uint32_t method, uint32_t object, uint32_t param,
                         bool filter);
  // Takes the head message's blocks out of the receive queue (section lock
  // held); ReceiveCopy then copies the first copy of them into the caller's
  // area with no lock held (the blocks are the caller's until it returns
  // them to the pool).
  int ReceiveTake(PGSocketRecvSide &rs, PGSocketMsg &msg, unsigned mode, PGSessDataHead &first,
                  std::vector<PGSocketBlock *> &taken, uint32_t &copy);
  static void ReceiveCopy(const std::vector<PGSocketBlock *> &taken, uint32_t copy, void *area);
  void SendDrop(PGSocketUnit &u, uint32_t prio, bool byObject, uint32_t value);
  // The session has blocks for the dispatch thread's send pass.
  void SendKick(PGSocketUnit &u, uint32_t prio);
  // The send or ack pass on the caller's thread; false when it is left to
  // the dispatch thread.
  bool SendNow(PGSocketUnit &u, uint32_t prio);
  bool AckNow(PGSocketUnit &u, uint32_t prio);

 private:
  void gather(PGSocketRecvSide &rs, const PGSessDataHead &first, uint32_t room);
  PGSocketBlock *takeRecvBlock(PGSocketRecvSide &rs);

  PGSocketMsgQueuesEnv m_env;
  // gather's blocks to move (kept: no allocation once warm).
  std::vector<PGSocketBlock *> m_gathered;
};
