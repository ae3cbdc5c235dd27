#pragma once
// CPGClassPeerAgent: agent objects of the peer class. The application logs
// agents in and out through the server peer (requests 43 and 44; the
// server's answer, method 15, ends the login's waiter), and an agent (or a
// special peer served by one) sends messages to its peers in the agent's
// name (request 45, method 18 both ways).
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>

#include "tunnel/class/CPGClassPeerTable.h"

// What the agents need of the rest of the class: a sync report of an
// object to a peer (1 when sent).
class IPGClassPeerAgentLink {
 public:
  virtual unsigned int SendSyncReport(unsigned int object, unsigned int peer, unsigned int action) = 0;

 protected:
  ~IPGClassPeerAgentLink() = default;
};

class CPGClassPeerAgent {
 public:
  CPGClassPeerAgent(CPGClassPeerTable &table, IPGClassPeerAgentLink &link) : m_t(table), m_link(link) {}

  unsigned int reqAgentLogin(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqAgentLogout(unsigned int i, const void *data, unsigned int len);
  unsigned int reqAgentMessage(unsigned int i, const void *data, unsigned int len);
  // The dispatch checked the gate and the sender.
  void recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len);
  void recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len);

 private:
  CPGClassPeerTable &m_t;
  IPGClassPeerAgentLink &m_link;
};
