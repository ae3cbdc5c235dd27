#pragma once
// CPGTunnelTable: every tunnel the tunnel service knows. A tunnel says how
// TCP connections travel between this node and a peer: an outgoing tunnel
// listens on a local client address (AddrIn) and carries each accepted
// connection to its peer (PeerOut), which connects to the server address
// (AddrSvr); a served tunnel (PeerOut is this node's own peer id) describes
// what this node serves to others.
//
// Tunnels come from OML elements (TunnelAdd), each
//   (<name>){(Type){0|1|2}(Option){(Encrypt){n}(Compress){n}}
//            (Tcp){(PeerOut){..}(AddrSvr){..}(AddrIn){..}}      type 0
//            (Proxy){(PeerOut){..}(AddrIn){..}}                 type 1
//            (Forward){(PeerOut){..}(AddrSvr){..}(SubDNS){..}}} type 2
// keyed by the element name in client mode and by the lowered sub-domain in
// forward mode.
//
// Entries are named by index (0 .. capacity-1; kPGTunnelNone for none) on
// the tunnel thread within one message, and by handle (index << 16 | stamp)
// across messages: a handle kept past its entry's free finds nothing, since
// the stamp is drawn anew on every allocation. Walks go through the used
// list, in order of allocation.
//
// The table asks the service (IPGTunnelTableHost) for the time, its own peer
// id, peer objects, events and the TCP extension's listeners.
//
// Threading: only the tunnel module thread touches the table; it has no
// lock of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "PGAddr.h"
#include "PGHandleTable.h"

inline constexpr unsigned kPGTunnelNone = 0xFFFFFF;

enum PGTunnelType : unsigned { kPGTunnelTcp = 0, kPGTunnelProxy = 1, kPGTunnelForward = 2 };

// Option bits.
inline constexpr unsigned kPGTunnelOptEncrypt = 1u << 0;
inline constexpr unsigned kPGTunnelOptCompress = 1u << 1;

// Flag bits of an entry; the first two are also TunnelAdd's flags.
inline constexpr unsigned kPGTunnelFlagStrict = 1u << 0;    // fail when the port cannot be opened
inline constexpr unsigned kPGTunnelFlagDirect = 1u << 1;    // made by this node, not the server
inline constexpr unsigned kPGTunnelFlagStatic = 1u << 2;    // peer object added with a LAN address
inline constexpr unsigned kPGTunnelFlagNoListen = 1u << 3;  // listener could not be opened
inline constexpr unsigned kPGTunnelFlagOnline = 1u << 4;    // online event reported

// Tunnel events to the application; text {"clientaddr":"<AddrIn>"}.
enum PGTunnelStateKind : unsigned {
  kPGTunnelAdded = 8,
  kPGTunnelRemoved = 9,
  kPGTunnelOnline = 10,
  kPGTunnelOffline = 11,
};
inline constexpr unsigned kPGTunnelEventPortBusy = 14;

// Listener modes of the TCP extension used by tunnels.
inline constexpr unsigned kPGTunnelListenTcp = 0;
inline constexpr unsigned kPGTunnelListenProxy = 2;

struct PGTunnelEntry {
  std::string key;
  uint16_t type = 0;
  uint16_t stamp = 0;
  uint32_t options = 0;
  uint32_t flags = 0;
  uint32_t retryCount = 0;     // seconds towards the next reconnect attempt
  uint32_t retryInterval = 1;  // 1 at allocation, 3 after a check, doubling up to 600
  uint32_t keepAliveCount = 0;
  uint32_t created = 0;  // also the last LAN scan request of a direct tunnel
  uint32_t lastActive = 0;
  uint32_t peerHandle = 0;  // peer object carrying the tunnel; 0 none
  uint32_t sessCount = 0;   // sessions whose peer is not this node
  uint32_t statTime = 0;
  std::string peerOut, addrSvr, addrIn, fwdName;
  // The address the listener was opened on, so that closing it needs no
  // name lookup.
  PGAddr listenAddr{};
  bool listening = false;
};

// The TCP extension's listener operations (CPGExtTcp has them all).
class IPGTunnelListen {
 public:
  // 1 when a listener exists afterwards.
  virtual int ListenAdd(const PGAddr &addr, unsigned mode, unsigned tunnel) = 0;
  virtual void ListenDelete(const PGAddr &addr) = 0;
  virtual int ListenExist(const PGAddr &addr) = 0;
  // 1 when the port is free for a new listener.
  virtual int PortCheck(const PGAddr &addr) = 0;
  virtual ~IPGTunnelListen() = default;
};

// What the table needs of the service. Called on the tunnel thread.
class IPGTunnelTableHost {
 public:
  virtual unsigned TableNow() = 0;
  virtual const std::string &TableOwnPeer() = 0;
  // The peer object for an outgoing tunnel (made or found): true with its
  // handle and whether it was added with a LAN address.
  virtual bool TablePeerCreate(const std::string &peer, unsigned &handle, bool &isStatic) = 0;
  virtual void TablePeerDelete(unsigned handle) = 0;
  // 0 when the peer object holds its peer as connected, else the error.
  virtual int TablePeerCheck(unsigned handle) = 0;
  virtual void TableEvent(unsigned event, const std::string &text, const std::string &match) = 0;
  // Null while there is no TCP extension.
  virtual IPGTunnelListen *TableListen() = 0;
  virtual void TableSleep(unsigned ms) = 0;
  // A local address text to a record; names wait at most timeoutMs. 1 or 0.
  virtual int TableResolve(const std::string &text, unsigned timeoutMs, PGAddr &out) = 0;
  virtual ~IPGTunnelTableHost() = default;
};

// What the direct tunnels and the "Active" notice ask of the TCP session
// table (tunnel thread).
class IPGTunnelSessLink {
 public:
  // The accepting side still uses these of our requested-side sessions with
  // the peer object: they live on, the others of that peer go.
  virtual void PeerActive(unsigned peer, const std::vector<unsigned> &numbers) = 0;
  // The tunnel's sessions move to another peer object ...
  virtual void Retarget(unsigned tunnel, unsigned peer) = 0;
  // ... and send their pending requests again.
  virtual void RequestResend(unsigned tunnel) = 0;
  virtual ~IPGTunnelSessLink() = default;
};

struct PGTunnelTableCfg {
  unsigned capacity = 8;  // raised to 8 when smaller
  bool forwardMode = false;
  bool onDemand = false;  // Utilize.TunnelOnDemand: peer objects made on first use
  bool idlePort = false;  // Utilize.TunnelIdlePort: a strict add reports a free port
  // Base.ListenAllow: the only addresses beyond loopback an outgoing tunnel
  // may listen on. A listener anywhere else would open the device to the
  // LAN (or further), so an add that asks for one is refused.
  std::vector<std::string> listenAllow;
};

class CPGTunnelTable {
 public:
  static constexpr unsigned kBuckets = 256;
  static constexpr unsigned kMinCapacity = 8;
  static constexpr unsigned kRecycleIdle = 10;  // seconds
  static constexpr unsigned kListenTries = 2, kListenTriesStrict = 10, kListenRetryMs = 50;
  static constexpr unsigned kResolveMs = 200;  // names only; literals convert at once
  static constexpr size_t kSubDnsMax = 127;

  CPGTunnelTable() = default;
  CPGTunnelTable(const CPGTunnelTable &) = delete;
  CPGTunnelTable &operator=(const CPGTunnelTable &) = delete;

  // Allocates every entry once; false when memory runs out.
  bool Init(const PGTunnelTableCfg &cfg, IPGTunnelTableHost *host);
  // Frees every used entry (closing listeners, events raised) and the table.
  void Clean();
  unsigned Capacity() const { return m_entries.Size(); }
  unsigned UsedCount() const { return m_entries.UsedCount(); }

  // ---- Adding and freeing ----
  // Adds or refreshes one tunnel from its element: the entry's index, or
  // kPGTunnelNone. name receives the element's name; addrOut (optional) a
  // free local address when a strict add failed on a busy port and
  // TunnelIdlePort is on (else it is left alone).
  unsigned TunnelAdd(const std::string &element, unsigned flags, std::string *name, PGAddr *addrOut);
  // Out-of-range or free indexes are ignored.
  void TunnelFree(unsigned index);
  // Frees one idle served entry; true when one was freed.
  bool TunnelRecycle();
  // Frees the entry the element names (its name, or its sub-domain in
  // forward mode); false when there is none.
  bool TunnelDelete(const std::string &element);
  void TunnelFreeDirect();

  // ---- Lookups: an index or kPGTunnelNone ----
  unsigned TunnelFind(const std::string &key) const;
  unsigned TunnelFindOut(const std::string &key) const;
  unsigned TunnelFindServed(const std::string &key) const;
  unsigned TunnelFindByClientAddr(const std::string &addr) const;
  unsigned TunnelFindByAddrs(const std::string &peer, unsigned type, const std::string &listenAddr,
                             const std::string &clientAddr) const;
  unsigned TunnelEnumOut(unsigned n) const;
  unsigned TunnelFindByPeerHandle(unsigned handle) const;
  // A forward tunnel by its name (the table keys it by its sub-domain).
  unsigned TunnelFindForward(const std::string &name) const;

  // ---- Counters ----
  unsigned TunnelCountOut(const std::string &peer) const;
  unsigned TunnelCountDirect(bool staticOnly) const;

  // ---- Entries ----
  // The used entry at index, or null.
  PGTunnelEntry *Entry(unsigned index);
  const PGTunnelEntry *Entry(unsigned index) const;
  // The entry's handle, 0 when free.
  unsigned Handle(unsigned index) const { return m_entries.HandleAt(index); }
  // The index a handle names while its entry lives, else kPGTunnelNone.
  unsigned IndexOf(unsigned handle) const;
  PGTunnelEntry *EntryByHandle(unsigned handle) { return m_entries.Get(handle); }
  // Used-list walk: First, then Next until kPGTunnelNone. Freeing the
  // current entry is allowed when Next was taken before.
  unsigned First() const { return m_usedHead; }
  unsigned Next(unsigned index) const;
  bool IsServed(const PGTunnelEntry &e) const;
  bool IsOutgoing(const PGTunnelEntry &e) const;

  // ---- Events and listeners ----
  void TunnelStateNotify(unsigned index, unsigned kind);
  // Opens the entry's listener (Tcp or Proxy, outgoing); true when it is
  // open. The upkeep retries entries with kPGTunnelFlagNoListen this way.
  bool TunnelListenOpen(unsigned index, unsigned tries);
  // A free local port above the address's (81 onwards for port 0), for
  // TCP or UDP: true with out filled. Without out, true at once.
  static bool PortSearch(const PGAddr &addr, PGAddr *out, bool tcp);

  // Key hash: h = h * 31 + c over the key's signed bytes; bucket h & 255.
  static unsigned KeyBucket(const std::string &key);

 private:
  struct Links {
    unsigned prev = kPGTunnelNone, next = kPGTunnelNone;
  };
  struct Parsed;
  // Whether an outgoing tunnel may listen on addr: loopback, or an address
  // the configuration names.
  bool ListenAllowed(const PGAddr &addr);

  unsigned Alloc(const std::string &key, unsigned type, unsigned options, unsigned flags);
  unsigned AddNew(const Parsed &p, unsigned flags, PGAddr *addrOut);
  unsigned AddOutgoing(unsigned index, const Parsed &p, unsigned flags, PGAddr *addrOut);
  void AddFail(unsigned index);
  void Unlink(unsigned index);
  void EventFor(unsigned event, const PGTunnelEntry &e);
  unsigned Now() const;

  IPGTunnelTableHost *m_host = nullptr;
  PGTunnelTableCfg m_cfg;
  PGHandleTable<PGTunnelEntry> m_entries{PGReuse::FirstFreedFirst};
  std::vector<Links> m_links;
  std::vector<std::vector<unsigned>> m_buckets;
  unsigned m_usedHead = kPGTunnelNone, m_usedTail = kPGTunnelNone;
};
