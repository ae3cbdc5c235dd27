#pragma once
// The peer class's constants and records: add and dispatch bits, message
// methods, options, the login record, peer table entries and the records
// of resolutions, staged sessions and held messages.

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "PGAddr.h"
#include "PGNodePeer.h"

inline constexpr unsigned int kPGPeerNone = 0xFFFFFF;
inline constexpr unsigned int kPGPeerNotFound = 0xFFFFFFFF;
// The receive flags Receive hands to the session: report the head of a
// filtered-out message (0x1), gather single blocks (0x2).
inline constexpr unsigned int kPGPeerRecvSessionBits = 0x3;

// Add flags of peer objects.
enum : unsigned int {
  kPGPeerAddSelf = 0x1,
  kPGPeerAddServer = 0x2,
  kPGPeerAddAllowed = 0x4,
  kPGPeerAddDigestPass = 0x8,
  kPGPeerAddRestricted = 0x10,
  kPGPeerAddPathReport = 0x20,  // the application hears of the peer's path changes
  kPGPeerAddStatusOne = 0x40,
  kPGPeerAddFromSession = 0x10000,
  kPGPeerAddTrace = 0x100000,
  kPGPeerAddLogPull = 0x200000,
  kPGPeerAddAgent = 0x10000000,
  kPGPeerAddSpecial = 0x20000000,
  kPGPeerAddLanTaken = 0x40000000,
};

// Dispatch bits: pending sends retried by SendMaskInst.
enum : unsigned int {
  kPGPeerDispSelfSync = 0x1,
  kPGPeerDispStatus = 0x4,
  kPGPeerDispObjAdd = 0x10,
  kPGPeerDispObjRemove = 0x20,
  kPGPeerDispSyncUpdate = 0x40,
  kPGPeerDispAuthInfo = 0x80,
  kPGPeerDispBacklog = 0x100,  // held messages the session refused on their way out
};

// Peer-class message methods.
enum : unsigned int {
  kPGPeerMethodActive = 0,
  kPGPeerMethodSync = 1,
  kPGPeerMethodStatus = 7,
  kPGPeerMethodError = 12,
};

// Option values of the class (set by the option request).
struct PGPeerOptions {
  unsigned int loginWait = 15;
  unsigned int recvBacklogMax = 32;
  unsigned int sendBacklogMax = 32;
  unsigned int reloginInterval = 10;
  unsigned int reloginMax = 300;
  unsigned int waitPeerTimeout = 5;
  unsigned int driverSelect = 3;
  unsigned int multipathMode = 3;
  unsigned int restrictedMasks = 0;
  unsigned int authRequired = 0;
  // Bytes of data all held received messages may take together.
  unsigned int recvBacklogBytes = 1u << 20;
  // Seconds without a datagram from a peer after which a LAN host that the
  // LAN scan found under its name may take its session over; longer than
  // the tunnel's 30 s activity notices, so a live tunnel peer never is.
  unsigned int lanSilentSec = 40;
};

// Login state of the node towards its server peer.
// How the node logs in: not asked to, asked once by the application, or
// again by itself after a loss (the relogin option, or logged in once).
enum class PGPeerLoginMode : unsigned int { None = 0, Requested = 1, Again = 2 };
// Where the login stands; the number is what logs and the application see.
enum class PGPeerLoginStatus : unsigned int { Idle = 0, ToSend = 1, Sent = 2, LoggedIn = 3, ReloginWait = 4 };

struct PGPeerLogin {
  PGPeerLoginMode mode = PGPeerLoginMode::None;
  PGPeerLoginStatus status = PGPeerLoginStatus::Idle;
  unsigned int timer = 0;
  unsigned int svrReset = 0;
  unsigned int tryCount = 0;
  unsigned int handle = 0;
  unsigned int reconnectStamp = 0;
  unsigned int established = 0;
  std::string user, password, param;
  unsigned int loginCount = 0;
  unsigned int keepInterval = 30;
  unsigned int serverType = 0;
  PGAddr selfAddrSeen{};
  unsigned int accepted = 0, acceptedStart = 0;
  unsigned int activeAge = 0;
  unsigned int recvCheckStart = 0, recvCheckStamp = 0;
  unsigned int logoutWatch = 0, logoutSince = 0;
};

// One peer table entry: the fields the node reads, then the class's own.
struct PeerUnit : PGPeerEntry {
  unsigned int index = 0;
  PGNodeLink tableLink, hashLink, connLink, dispLink;
  unsigned int uFlags = 0;  // add flags
  unsigned int dispBits = 0;
  unsigned int sessionUp = 0;
  unsigned int peerMask = 0;
  unsigned int waitPeerWaiter = 0;
  unsigned int statusWaiter = 0;
  unsigned int rejectCount = 0;
  unsigned int authStamp = 0;
  std::string authInfo, recvAuthInfo;
  struct Pending {
    unsigned int object, bits;
  };
  std::vector<Pending> pending;  // capacity grows 32 pairs at a time
  unsigned int pendingAdds = 0, pendingRemoves = 0;
  struct SyncUpdate {
    unsigned int object;
    uint32_t echo;
    std::string name, group;
  };
  std::list<SyncUpdate> syncUpdates;  // one per object name
  unsigned int specialTarget = 0;
  unsigned int callTimeout = 10;
  unsigned int driverSelect = 3;
  unsigned int multipathMode = 3;
  // Status replies, clock and agent of the receive side; reset by OnAdd.
  struct Extra {
    int32_t clockOffset = 0;  // own millisecond clock minus the peer's
    unsigned int peerType = 0;
    unsigned int statusInterval = 0, statusTime = 0;
    unsigned int offLine = 0;
    unsigned int agentObject = 0;  // the agent serving a peer with kPGPeerAddSpecial
    bool probed = false;           // a time-stamp probe went, at lastProbe
    unsigned int lastProbe = 0;
  } extra;
};

// A pending name resolution of a peer's or the server's addresses.
// What a pending resolution is for: an address the application set for a
// peer or the server (request 37), the address of a peer's status reply,
// or a name the server asked this node to look up.
enum class PGPeerResolveFor : unsigned int { AddrRequest = 0, StatusReply = 1, NameLookup = 2 };

// What a waiter of the peer class waits for (its kind at the node; the
// numbers are the node's).
enum class PGPeerWaiter : unsigned int {
  Status = 0,      // a status request, asked again at its time-out
  Call = 1,        // the application's call to a peer
  LanScan = 4,     // a LAN scan, answered with the peers found at its time-out
  AgentLogin = 5,  // an agent's login at the server
  Echo = 6,        // the speed test's echo
  WaitPeer = 7,    // a path report tried again (the value is its try count)
  LogPull = 8,     // a log-pull command to a peer
};
inline constexpr unsigned int pgPeerWaiterKind(PGPeerWaiter w) {
  return static_cast<unsigned int>(w);
}

struct PeerResolve {
  PGPeerResolveFor action = PGPeerResolveFor::AddrRequest;
  unsigned int object = 0, countdown = 0, value = 0;
  std::string addr, proxy, proxy6;
  PGAddr addrs[8]{};
  unsigned int addrCount = 0;
  PGAddr proxyAddr{}, proxy6Addr{};
  unsigned int done = 0;  // bit 0 address, bit 1 proxy, bit 2 IPv6 proxy
};

// Resolves an address text (family 0 IPv4, 1 IPv6, 2 both) into up to max
// records within timeoutMs; the count, 0 while unresolved.
using PGPeerResolveFn = std::function<unsigned int(const char *text, unsigned int family, PGAddr *out,
                                                   unsigned int max, unsigned int timeoutMs)>;

// A staged incoming session.
struct PeerSockNew {
  PGNodeLink link;
  unsigned int sockId = 0;
  unsigned int flags = 0;  // bit 0: a wait-peer report arrived
  unsigned int stamp = 0;
  PGAddr addr{};
};

// A message held for a peer that is still connecting.
struct PeerRecvHeld {
  unsigned int stamp, privId, prio, flags, method, object, param;
  std::vector<uint8_t> data;
};

// A message queued for an object the peer does not know yet.
struct PeerSendHeld {
  unsigned int stamp, privId, key, prio, flags, method, param, sendFlags;
  std::vector<uint8_t> data;
};
