#pragma once
// CPGClassPeerDispatch: how the node drives the peer class besides the
// messages it receives: the dispatch values set on a peer object (OnDisp),
// the node's events and the class's own waiters running out (OnNotify),
// the waiting sync work stepped each second, the 18 s limit of peers left
// waiting for their status, and the forwarding reports to the application.
//
// Threading: used with the node lock held only; no lock of its own.

#include <cstdint>

#include "tunnel/class/CPGClassPeerBacklog.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerStatus.h"
#include "tunnel/class/CPGClassPeerSync.h"
#include "tunnel/class/CPGClassPeerTable.h"

// What the dispatch needs of the rest of the class.
class IPGClassPeerDispatchLink {
 public:
  // Answers the waiters of the peer as their time-outs would.
  virtual void HelperWaitersAnswer(unsigned int index) = 0;
  // Answers the LAN scan request handle with the peers found so far.
  virtual void HelperLanScanReply(unsigned int index, unsigned int handle) = 0;
  // The path report to a peer that asked for it (tryCount tries left).
  virtual void HelperReportPeerInfo(unsigned int index, unsigned int tryCount) = 0;

 protected:
  ~IPGClassPeerDispatchLink() = default;
};

class CPGClassPeerDispatch {
 public:
  CPGClassPeerDispatch(CPGClassPeerTable &table, CPGClassPeerBacklog &backlog, CPGClassPeerLogin &login,
                       CPGClassPeerSync &sync, CPGClassPeerStatus &status, IPGClassPeerDispatchLink &link)
      : m_t(table), m_backlog(backlog), m_login(login), m_sync(sync), m_status(status), m_link(link) {}

  unsigned int OnDisp(unsigned int i, unsigned int bits);
  void OnNotify(unsigned int i, unsigned int kind, unsigned int param0, unsigned int param1);
  // A waiter of the class on peer i ran out (kind, value as allocated).
  void waiterTimeout(unsigned int i, unsigned int kind, unsigned int value);
  // Each second: what waits on the entries' dispatch bits goes where it can.
  void SendPending();
  // Peers still waiting for their status after 18 s of silence go.
  void timerChecks();

 private:
  void fwdReport(unsigned int i, unsigned int bits);
  void selfNotify(unsigned int kind, unsigned int param0, unsigned int param1);

  CPGClassPeerTable &m_t;
  CPGClassPeerBacklog &m_backlog;
  CPGClassPeerLogin &m_login;
  CPGClassPeerSync &m_sync;
  CPGClassPeerStatus &m_status;
  IPGClassPeerDispatchLink &m_link;
};
