#pragma once
// The transport's peer connect records and the table that holds them.
//
// One PGSockPeer per remote peer the session layer talks to: its main
// address (the key under which received datagrams are matched), status bits,
// connect addresses (candidate paths, at most 31), proxies (the servers where
// the peer is registered) and timers. Records are named by checked handles
// from PGHandleTable (index << 16 | stamp, first freed first reused), so a
// handle kept past a delete never names the record's next occupant.
//
// Threading: none inside; the transport lock guards the table and every
// record. Ages are the transport's seconds, kick times its milliseconds.

#include <cstdint>
#include <string>
#include <vector>

#include "PGAddr.h"
#include "PGHandleTable.h"
#include "PGSocketDriv.h"

// uStaMask bits. 0x0001 and 0x0400 belong to the peer records; the path bits
// are recomputed together from the connect addresses; the rest belong to the
// connect protocol.
enum : uint32_t {
  kPGPeerLan = 0x0001,
  kPGPeerRelayWanted = 0x0002,
  kPGPeerPxyTcpSent = 0x0004,
  kPGPeerTcpReachable = 0x0008,
  kPGPeerShortForm = 0x0010,
  kPGPeerPathUdp4 = 0x0020,
  kPGPeerPathUdp6 = 0x0040,
  kPGPeerPathTcp = 0x0080,
  kPGPeerPathRelay = 0x0100,
  kPGPeerPathMask = 0x01E0,
  kPGPeerCnntKick = 0x0200,
  kPGPeerHalfTimeout = 0x0400,
  kPGPeerProbeAnswer = 0x1000,
  kPGPeerMultiWanted = 0x2000,
  kPGPeerMultiA = 0x4000,
  kPGPeerMultiB = 0x8000,
};

// Driver selection of a peer.
enum : uint32_t { kPGDrivSelAny = 0, kPGDrivSelDirect = 1, kPGDrivSelRelay = 2 };

// Block flag bits of a connect address, one block per driver type.
enum : uint32_t {
  kPGBlockUp = 0x01,
  kPGBlockSeen = 0x02,
  kPGBlockMain = 0x04,
  kPGBlockRelay = 0x08,
  kPGBlockLearned = 0x10,
};

struct PGCnntBlock {
  uint32_t uFlag = 0;
  uint32_t uRecvSec = 0;
  uint32_t uCookie = 0;  // the local driver address the path uses
};

// One candidate path of a peer.
struct PGCnntAddr {
  uint32_t uCnntID = 0;  // slot 1..31 << 16 | random stamp
  uint32_t uFlag = 0;    // bit 0 a 'B' was sent, bit 1 extra multipath path
  uint32_t uRecvSec = 0;
  uint32_t uSendSec = 0;
  uint32_t uThrough = 0;
  uint32_t uReorderSec = 0;
  uint64_t uRecvBytes = 0;
  PGAddr addr{};
  PGCnntBlock block[kPGDrivCount];

  bool BlockUp(unsigned drivType) const { return (block[drivType].uFlag & kPGBlockUp) != 0; }
  bool AnyBlockUp() const;
  // The peer path bits this address contributes (kPGPeerPath*).
  uint32_t PathBits() const;
};

inline constexpr unsigned kPGCnntAddrMax = 31;

struct PGSockPeer {
  uint32_t uHandle = 0;
  uint32_t uSockId = 0;
  uint32_t uStaMask = 0;
  uint32_t uCtrlTimeoutStart = 0;
  uint32_t uLastRecvSec = 0;
  uint32_t uBestThrough = 0;
  uint32_t uDrivSel = kPGDrivSelAny;
  uint32_t uMultiMode = 0;
  uint32_t uCnntStartSec = 0;
  uint32_t uRelayTryCount = 0;
  uint32_t uNoPathKickMs = 0;
  uint32_t uNoPathCount = 0;
  uint32_t uPxyRetrySec = 0;
  uint32_t uPxyRetryInterval = 0;
  uint32_t uDrivCursor = 0;
  uint32_t uCurCnntId = 0;     // client mode
  uint32_t uKeepAliveSec = 0;  // server mode
  uint32_t uMultiChangeSec = 0;
  uint32_t uMultiStartSec = 0;
  PGAddr main{};
  uint32_t uMainKind = kPgAddrEmpty;
  PGAddr altMain{};
  uint32_t uAltKind = kPGDrivNone;
  PGAddr pxy4{};
  PGAddr pxy6{};
  std::vector<PGCnntAddr> cnnt;  // in list order
  bool onConnectList = false;

  bool HasPath() const { return (uStaMask & kPGPeerPathMask) != 0; }
  PGCnntAddr *CnntFind(const PGAddr &addr);
  PGCnntAddr *CnntFindId(uint32_t cnntId);
  // Recomputes the path bits from the connect addresses.
  void PathBitsRecompute();
};

// Main address and address kind of the records compare address bytes and port.
bool pgSockAddrEqual(const PGAddr &a, const PGAddr &b);
// The address as text, for logs.
std::string pgSockAddrText(const PGAddr &addr);
// 0 IPv4, 1 IPv6, 4 other (the record's main kind).
uint32_t pgSockAddrKind(const PGAddr &addr);

// Cost of a through kind, by which paths are ranked.
uint32_t pgThroughCost(uint32_t through);

class PGSockPeerTable {
 public:
  // Hash buckets for a table of maxPeers: the smallest power of two not
  // below max(256, maxPeers / 16).
  static uint32_t BucketCount(uint32_t maxPeers);

  bool Init(uint32_t maxPeers);
  void Clean();
  uint32_t Size() const { return m_table.Size(); }

  // Takes a free record for main (the head of the free list), hashes it and
  // appends it to the active list; its handle, or 0 when the table is full.
  // Every other field is left fresh for the caller to fill.
  uint32_t Create(const PGAddr &main);
  // A record by handle, or null for a stale or bad one.
  PGSockPeer *Get(uint32_t handle) { return m_table.Get(handle); }
  // The record whose main address equals addr, or 0.
  uint32_t Find(const PGAddr &addr) const;
  // Unhashes and unlists the record and frees it to the tail of the free
  // list with a new stamp.
  bool Delete(uint32_t handle);

  // Active records, oldest first.
  const std::vector<uint32_t> &Active() const { return m_active; }
  // Peers with a connect in progress.
  const std::vector<uint32_t> &ConnectList() const { return m_connect; }
  void ConnectAdd(uint32_t handle);
  void ConnectRemove(uint32_t handle);

  // Adds a connect address for addr to peer and returns it. With 31 already
  // there, the stalest address without a path is recycled (else the stalest
  // one); *dropped gets its old id (0 when nothing was recycled).
  PGCnntAddr *CnntAdd(PGSockPeer &peer, const PGAddr &addr, uint32_t now, uint32_t *dropped);

 private:
  uint32_t bucketOf(const PGAddr &addr) const;

  PGHandleTable<PGSockPeer> m_table{PGReuse::FirstFreedFirst};
  std::vector<std::vector<uint32_t>> m_hash;
  std::vector<uint32_t> m_active;
  std::vector<uint32_t> m_connect;
};
