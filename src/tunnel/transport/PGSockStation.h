#pragma once
// This station's own addresses as the transport keeps them: the driver
// addresses (every local or mapped address a driver can send from), the
// servers it registers with (8 listed plus an IPv4 and an IPv6 redirect
// server), the current server, and the main address: the one address under
// which other peers know this station, learned from the current server's
// registration answer.
//
// PGSockStation holds the records and their rules; it calls no driver and no
// peer. The transport applies the side effects it reports (resetting the
// peers' connection state, handing servers to the drivers). Threading: none
// inside; the transport lock guards it. Ages are the transport's seconds.

#include <cstdint>
#include <string>
#include <vector>

#include "PGAddr.h"
#include "PGSocket.h"
#include "PGSocketDriv.h"

inline constexpr unsigned kPGServerMax = 8;
inline constexpr unsigned kPGServerEntries = 10;  // 8 listed, 8 IPv4 and 9 IPv6 redirect
inline constexpr uint32_t kPGServerNone = 0xffff;
inline constexpr unsigned kPGRedirectSlots = 64;
inline constexpr unsigned kPGStationNameMax = 127;
// Recently dropped TCP relay addresses live this long (seconds).
inline constexpr uint32_t kPGDroppedTcpKeep = 5;
// Requester cursors are capped: each one comes from a datagram nobody vouched for.
inline constexpr unsigned kPGCursorMax = 256;

// uMask bits of a driver address.
enum : uint32_t { kPGDrivAddrOutside = 0x1, kPGDrivAddrFromPeer = 0x2 };
// Driver flag bits.
enum : uint32_t { kPGDrivEnabled = 0x1, kPGDrivHasAddr = 0x2 };

struct PGDrivAddr {
  uint32_t uCookie = 0;
  uint32_t uDrivType = 0;
  uint32_t uMask = 0;
  PGAddr addr{};
};

struct PGServerEntry {
  PGAddr addr{};
  uint32_t uFamily = kPGDrivNone;  // 0 IPv4, 1 IPv6, 4 none
  uint32_t uRegSec = 0;
  uint32_t uAnswerSec = 0;
  PGNat64 nat64{};
};

struct PGDroppedTcp {
  uint32_t uSec = 0;
  PGAddr addr{};
};

// What a server change asks of the drivers: SetInitProxy with these (null
// pointers where the family has no server).
struct PGServerHandOut {
  bool valid = false;
  bool has4 = false, has6 = false;
  PGAddr udp4{}, udp6{}, tcp{};
};

class PGSockStation {
 public:
  // ---- Driver addresses ----
  // Adds a record with a cookie unique in the list; the cookie, 0 when the
  // record could not be made.
  uint32_t DrivAddrAdd(const PGAddr &addr, uint32_t drivType, uint32_t mask, uint32_t now);
  PGDrivAddr *DrivAddrFind(const PGAddr &addr);
  PGDrivAddr *DrivAddrFindCookie(uint32_t cookie);
  // Deletes the record of addr; false when there is none.
  bool DrivAddrDelete(const PGAddr &addr, uint32_t now);
  // Removes every address of a driver type (4: all).
  void DrivAddrRemove(uint32_t drivType, uint32_t now);
  const std::vector<PGDrivAddr> &DrivAddrs() const { return m_drivAddrs; }
  std::vector<PGDrivAddr> &DrivAddrs() { return m_drivAddrs; }

  uint32_t drivFlag[kPGDrivCount] = {};
  uint32_t drivSec[kPGDrivCount] = {};
  uint32_t tcpAddrChangeSec = 0;

  // A TCP relay address that went down; older entries are purged.
  void NoteDroppedTcp(const PGAddr &addr, uint32_t now);
  const std::vector<PGDroppedTcp> &DroppedTcp() const { return m_droppedTcp; }
  // The driver address after the requester's cursor (round robin), 0 when
  // there is none.
  uint32_t CursorNext(const PGAddr &requester);
  void CursorRemove(const PGAddr &requester);

  // ---- Servers ----
  // Stores a new server list; false when it equals the present one (same
  // count, every address already listed) or is empty. The caller resets the
  // main address fully afterwards.
  bool SetServers(const PGAddr *addrs, unsigned count);
  unsigned ActiveCount() const { return redirectMode ? 2 : serverCount; }
  PGServerEntry *ActiveEntry(unsigned i);
  PGServerEntry *CurrentServer() { return ActiveEntry(curServer); }
  // Index of addr in the active set, or -1.
  int ActiveFind(const PGAddr &addr);

  // ---- Main address ----
  bool HasMain() const { return mainDriv < kPGDrivCount; }
  // The record part of a main address reset: clears the main, the current
  // server and the registration values; full also turns NAT64 entries back
  // into their IPv6 form and switches redirect mode off.
  void ResetMain(bool full);
  enum class MainSet { Refused, Taken, TakenNewCurrent };
  // A registration answer; see the transport for the driver side effects.
  MainSet MainAddrSet(uint32_t drivType, const PGAddr &server, const PGAddr *alt4, const PGAddr *alt6,
                      const PGAddr &mainAddr, uint32_t now, bool *changed, PGServerHandOut *handOut);
  // Takes a redirect (redirect mode on); the caller resets the main address.
  bool Redirect(const PGAddr &source, const PGAddr &r4, const PGAddr &r6, uint32_t now);
  // 2 when NAT64 was switched on now (routes gets the distinct NAT64
  // records), 1 when the source matched an entry's NAT64 form, else 0.
  int Nat64Check(uint32_t drivType, const PGAddr &source, const PGAddr &seen, std::vector<PGNat64> *routes);
  void SetRedirectTable(const PGAddr *pairs, unsigned count, bool serverMode);

  // Station name: false for more than 127 characters; *changed when it differs.
  bool SetName(const char *name, bool *changed);
  const std::string &Name() const { return m_name; }
  static uint32_t PeerNameHash(const char *name);

  PGAddr mainAddr{};
  uint32_t mainDriv = kPGDrivNone;
  PGServerEntry servers[kPGServerEntries];
  unsigned serverCount = 0;
  uint32_t curServer = kPGServerNone;
  bool redirectMode = false;
  uint32_t mainSetSec = 0;
  uint32_t regValue[2] = {};
  PGAddr redirectTable[kPGRedirectSlots][2] = {};
  unsigned redirectCount = 0;
  uint32_t addrCheckSec = 0;

  void Clear();

 private:
  std::vector<PGDrivAddr> m_drivAddrs;
  std::vector<PGDroppedTcp> m_droppedTcp;
  struct Cursor {
    uint32_t uCookie = 0;
    PGAddr requester{};
  };
  std::vector<Cursor> m_cursors;
  std::string m_name;
};
