#pragma once
// CPGClassPeerOption: the option items of the peer class (requests 2 and 3):
// the class's own limits and time-outs, the per-peer session options, and
// the items that reach the transport and its drivers (0, 1, 7 to 14, 20,
// 21, 24), with the relay list parser.
//
// Threading: used with the node lock held only; no lock of its own.

#include <string>

#include "tunnel/class/CPGClassPeerLan.h"
#include "tunnel/class/CPGClassPeerTable.h"

class CPGClassPeerOption {
 public:
  CPGClassPeerOption(CPGClassPeerTable &table, CPGClassPeerLan &lan) : m_t(table), m_lan(lan) {}

  unsigned int reqOptionSet(unsigned int i, const void *data, unsigned int len);
  unsigned int reqOptionGet(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  // The relay list option: 0 done, 1 refused below, 2 bad text.
  unsigned int HelperRelayList(const char *text);

 private:
  unsigned int reqOptionTransport(unsigned int i, unsigned int item, const std::string &value);

  CPGClassPeerTable &m_t;
  CPGClassPeerLan &m_lan;
};
