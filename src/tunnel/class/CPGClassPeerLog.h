#pragma once
// CPGClassPeerLog: the peer class's side of the remote log pull: it owns the
// log-pull engine (CPGPeerLogPull), sends the application's commands to a
// peer, answers a peer's commands, turns answers and data into replies and
// extension requests, and takes the options the server pushes (among them
// who may pull, and the relay list).
//
// Threading: used with the node lock held only; no lock of its own (the
// log-pull engine has its own, taken inside its calls).

#include <cstdint>
#include <memory>

#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerOption.h"
#include "tunnel/class/CPGClassPeerTable.h"
#include "tunnel/class/CPGPeerLogPull.h"

class CPGClassPeerLog {
 public:
  CPGClassPeerLog(CPGClassPeerTable &table, CPGClassPeerAuth &auth, CPGClassPeerOption &option)
      : m_t(table), m_auth(auth), m_option(option) {}

  // Makes the log-pull engine (at the class's Initialize), or drops it.
  void Start();
  void Stop() { m_logPull.reset(); }
  CPGPeerLogPull *Pull() { return m_logPull.get(); }

  // A source session of the log pull began (action 1) or ended (0) for the
  // peer object: its add flags and user word 0 follow.
  void HelperLogPullSetFlag(unsigned int object, unsigned int action);
  unsigned int reqLogPullCmd(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  void recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvPushOption(unsigned int i, const uint8_t *d, unsigned int len);

 private:
  CPGClassPeerTable &m_t;
  CPGClassPeerAuth &m_auth;
  CPGClassPeerOption &m_option;
  std::unique_ptr<CPGPeerLogPull> m_logPull;
};
