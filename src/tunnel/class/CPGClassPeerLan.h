#pragma once
// CPGClassPeerLan: the peer class's use of the LAN driver: the LAN scan
// request (42) and its answer with the peers found, and the option item
// that enables the driver under a name (the self object's, else the login
// user's).
//
// Threading: used with the node lock held only; no lock of its own. A scan
// for a named peer pauses the calling thread between its looks (injectable).

#include <functional>

#include "tunnel/class/CPGClassPeerTable.h"
#include "tunnel/class/CPGClassPeerTypes.h"

class CPGClassPeerLan {
 public:
  CPGClassPeerLan(CPGClassPeerTable &table, const PGPeerLogin &login) : m_t(table), m_login(login) {}

  unsigned int reqLanScan(unsigned int i, const void *data, unsigned int len, unsigned int handle);
  // Answers a LAN scan request (handle) with the peers the LAN driver found.
  void HelperLanScanReply(unsigned int index, unsigned int handle);
  // Option item 1: the OML text (Enable)(Peer)(Label) to the LAN driver.
  // 0 done, 1 refused or no LAN driver, 2 a bad text or no name to enable.
  unsigned int HelperLanOption(const char *text);
  // The pause between two looks for a named peer during a LAN scan.
  void SetScanPause(std::function<void(unsigned int ms)> pause) { m_scanPause = std::move(pause); }

 private:
  CPGClassPeerTable &m_t;
  const PGPeerLogin &m_login;
  std::function<void(unsigned int ms)> m_scanPause;
};
