#pragma once
// CPGClassPeerAddr: the addresses of peers and of the server peer set by
// the application (request 37), with the name resolutions still pending
// for them, stepped each second (a peer's status-reply address, a peer's or
// the server's address, the server's name lookups), and the server address
// text applied again after a loss.
//
// Threading: used with the node lock held only; no lock of its own.

#include <string>

#include "tunnel/class/CPGClassPeerResolve.h"
#include "tunnel/class/CPGClassPeerService.h"
#include "tunnel/class/CPGClassPeerTable.h"

// What the addresses need of the rest of the class.
class IPGClassPeerAddrLink {
 public:
  // The peer's session to addr through the proxies (hex texts); 0 done.
  virtual unsigned int HelperPeerSetAddr(unsigned int index, const PGAddr &addr, const char *proxy4,
                                         const char *proxy6) = 0;
  // The address of a peer's status reply, resolved: 0 done, else the error
  // that takes the peer off line.
  virtual unsigned int ResoluteRecvStatusReply(unsigned int index, const PGAddr &addr, const PGAddr &proxy,
                                               const PGAddr &proxy6, unsigned int type,
                                               unsigned int success) = 0;
  virtual void PeerOffLine(unsigned int index, unsigned int err) = 0;

 protected:
  ~IPGClassPeerAddrLink() = default;
};

class CPGClassPeerAddr {
 public:
  CPGClassPeerAddr(CPGClassPeerTable &table, CPGClassPeerResolve &resolve, CPGClassPeerService &service,
                   IPGClassPeerAddrLink &link)
      : m_t(table), m_resolve(resolve), m_service(service), m_link(link) {}

  // Forgets the server address text (at Initialize and Clean).
  void Clear() { m_svrAddrText.clear(); }
  unsigned int reqAddr(unsigned int i, const void *data, unsigned int len);
  unsigned int ResoluteSvrAddr(unsigned int index, const PGAddr *addrs, unsigned int count,
                               const PGAddr &proxy, const PGAddr &proxy6, unsigned int success);
  // One second of the pending resolutions.
  void ResoluteTimerProc();
  // Applies the server address text again; with onlyName only when it is a
  // host name (whose cached lookup is dropped first).
  void svrAddrReapply(unsigned int onlyName);

 private:
  CPGClassPeerTable &m_t;
  CPGClassPeerResolve &m_resolve;
  CPGClassPeerService &m_service;
  IPGClassPeerAddrLink &m_link;
  std::string m_svrAddrText;
};
