#pragma once
// CPGClassPeerReq: the application's requests to the peer class that the
// other parts do not take: login, logout and the login control at the
// server peer, the status query, digests, the authorisation text, checks
// (with the mask comparison), class masks, the speed test and the session
// statistics. The owner routes each request (OnRequest) to its part.
//
// Threading: used with the node lock held only; no lock of its own.

#include "tunnel/class/CPGClassPeerAuth.h"
#include "tunnel/class/CPGClassPeerLogin.h"
#include "tunnel/class/CPGClassPeerTable.h"

// What the requests need of the rest of the class.
class IPGClassPeerReqLink {
 public:
  // A status request to the peer; 0 when it could not go now.
  virtual unsigned int SendStatus(unsigned int index) = 0;
  // A keep-alive to the server peer; 1 when sent.
  virtual unsigned int SendActive(unsigned int svr) = 0;

 protected:
  ~IPGClassPeerReqLink() = default;
};

class CPGClassPeerReq {
 public:
  CPGClassPeerReq(CPGClassPeerTable &table, CPGClassPeerLogin &login, CPGClassPeerAuth &auth,
                  IPGClassPeerReqLink &link)
      : m_t(table), m_login(login), m_auth(auth), m_link(link) {}

  unsigned int reqLogin(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqLogout(unsigned int i);
  unsigned int reqControl(const void *data, unsigned int len);
  unsigned int reqStatusQuery(unsigned int i, const void *data, unsigned int len);
  unsigned int reqDigest(unsigned int i, unsigned int code, const void *data, unsigned int len,
                         unsigned int handle);
  unsigned int reqAuthInfo(unsigned int i, const void *data, unsigned int len);
  unsigned int reqCheck(unsigned int i, const void *data, unsigned int len);
  unsigned int reqClassCtrl(unsigned int i, const void *data, unsigned int len);
  unsigned int reqSpeedTest(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqStatistic(unsigned int i, unsigned int handle);
  // The mask comparison of check 0: 0 match, 21 no match, 2 bad operator
  // or option text.
  unsigned int HelperMaskCheck(unsigned int index, unsigned int value, const char *option);

 private:
  CPGClassPeerTable &m_t;
  CPGClassPeerLogin &m_login;
  CPGClassPeerAuth &m_auth;
  IPGClassPeerReqLink &m_link;
};
