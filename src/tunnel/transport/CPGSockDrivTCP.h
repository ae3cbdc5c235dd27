#pragma once
// The transport's driver of type 2: engine datagrams through a relay server
// over one tunnel (a TCP connection, or a pair of HTTP connections), either
// of which may pass through an HTTP proxy.
//
// The driver keeps the relay list the transport gives it (options 6 and 7:
// names with ports, each tagged with its tunnel type; the preferred list of
// option 7 ranks above the base list of option 6), resolves it once a second
// into a table of relay addresses, picks the least used address of the best
// priority, opens the tunnel of that address's type and, once connected,
// announces this station's relay-side addresses as driver addresses of type
// 2. At most one tunnel is tried or connected at a time; an attempt that is
// not connected within 8 seconds fails with reason 12, a tunnel failure with
// reason 11 (GetOption 11). Server mode ignores relay lists.
//
// Threading: SelectProc, MsgProc and TimerProc on the transport's I/O
// thread; Enable, Clean, Send and the options under the transport lock. The
// driver lock guards the relay lists, the address table, the server address
// and name; the tunnel slots are the I/O thread's and the transport lock's.
// Address withdrawals go through a driver message, so OnAddr is only called
// from the I/O thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PGSocketDriv.h"
#include "PGSocketTunnel.h"

inline constexpr uint32_t kPGRelayNone = 2;
inline constexpr uint32_t kPGRelayConnectSec = 8;
inline constexpr uint32_t kPGRelayReasonFail = 11;
inline constexpr uint32_t kPGRelayReasonTimeout = 12;
inline constexpr uint32_t kPGRelayRecordSize = 136;

class CPGSockDrivTCP final : public IPGSocketDriv {
 public:
  enum : uint32_t { kMsgAddr = 0, kMsgTry = 1, kMsgNoTunnel = 2, kMsgPrioCheck = 3 };
  // Up to max addresses of a relay name ("host:port"), waiting at most waitMs.
  using ResolveFn = std::function<unsigned(const char *name, PGAddr *out, unsigned max, unsigned waitMs)>;
  using RandFn = std::function<unsigned()>;

  // Null tunnels: the built-in CPGSocketTunnelTCP and CPGSocketTunnelHTTP
  // (with the process-wide proxy setting); the defaults resolve with
  // pgDomainToAddr and pick with rand().
  CPGSockDrivTCP(IPGSocketTunnel *tcp = nullptr, IPGSocketTunnel *http = nullptr, ResolveFn resolve = nullptr,
                 RandFn rand = nullptr);
  ~CPGSockDrivTCP() override;

  void *GetPriv(uint32_t) override { return nullptr; }
  int Initialize(uint32_t node, IPGSocketProc *proc, const PGSocketDrivConfig *config) override;
  int Enable(uint32_t enable) override;
  void Clean() override;
  int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy, uint32_t flags) override;
  int GetAddrInfo(uint32_t peer, const PGAddr *remote, uint32_t *through, PGAddr *localEnd, PGAddr *remoteEnd,
                  PGAddr *relayEnd) override;
  int AddrIsLocal(uint32_t zero, const PGAddr *addr, uint32_t value) override;
  void TryConnect(uint32_t, const PGAddr *, const PGAddr *, uint32_t) override {}
  void PeerAddrNotify(uint32_t, const PGAddr *) override {}
  int SetInitProxy(const PGAddr *server) override;
  int SetLocalAddr(const PGAddr *) override { return 1; }
  int SetOption(uint32_t code, const void *data, uint32_t size) override;
  int GetOption(uint32_t code, uintptr_t out, uintptr_t outSize) override;
  int NetChange(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  void SelectProc(int fd, uint32_t ready, uint32_t priv, uint32_t nowMs) override;
  void MsgProc(uint32_t type, uint32_t a, uint32_t b) override;
  void TimerProc(uint32_t nowMs) override;

  uint32_t Current() const { return m_current.load(); }
  uint32_t Trying() const { return m_trying.load(); }
  uint32_t SlotFlags(uint32_t slot) const { return slot < 2 ? m_slot[slot].flags.load() : 0; }
  // The relay list as (name, priority), and the addresses in use.
  std::vector<std::pair<std::string, uint32_t>> RelayList();
  size_t AddrCount();

 private:
  enum : uint32_t { kOpen = 1, kConnected = 2, kSelf4 = 4, kSelf6 = 8 };
  static constexpr uint32_t kFreeEntry = 0xffff;
  struct Relay {
    uint32_t type = 0;
    uint32_t resolved = 0;
    uint32_t tick = 0;
    uint32_t gen = 0;
    uint32_t prio = 0;
    std::string name;
  };
  struct AddrEntry {
    uint32_t type = kFreeEntry;
    uint32_t relay = 0;
    uint32_t uses = 0;
    uint32_t fails = 0;
    uint32_t gen = 0;
    uint32_t prio = 0;
    PGAddr addr{};
  };
  struct Slot {
    IPGSocketTunnel *tunnel = nullptr;
    std::atomic<uint32_t> flags{0};
    uint32_t openTick = 0;
    PGAddr relay{};
    PGAddr self4{};
    PGAddr self6{};
    PGAddr withdraw4{};
    PGAddr withdraw6{};
  };

  bool parseRelays(const void *data, uint32_t size, std::vector<Relay> *out) const;
  int relayListBuildLocked(const std::vector<Relay> &preferred);
  void resoluteLocked();
  bool addrGetNext(uint32_t *type, PGAddr *addr);
  void prioCheck(uint32_t prio);
  void addrFail(const PGAddr &addr);
  bool tunnelTrying();
  void tunnelConnect(uint32_t slot);
  void tunnelClose(bool isError);
  void tunnelClean(uint32_t slot);
  void tunnelRun();
  void addrPublish(uint32_t slot);
  void addrWithdraw(uint32_t slot);
  void selfAddr(uint32_t slot, uint32_t family, const PGAddr &addr);
  void fail(uint32_t slot);

  std::unique_ptr<IPGSocketTunnel> m_own[2];
  ResolveFn m_resolve;
  RandFn m_rand;
  IPGSocketProc *m_proc = nullptr;
  uint32_t m_serverMode = 0;
  uint32_t m_bufTotal = 0;
  std::atomic<uint32_t> m_enabled{0};
  std::atomic<uint32_t> m_second{0};
  std::atomic<uint32_t> m_current{kPGRelayNone};
  std::atomic<uint32_t> m_trying{kPGRelayNone};
  Slot m_slot[2];
  PGAddr m_lastFail{};
  uint32_t m_lastReason = 0;

  std::mutex m_mutex;
  PGAddr m_server{};
  std::string m_serverName;
  std::vector<Relay> m_relays;
  std::vector<Relay> m_base;
  std::vector<AddrEntry> m_addrs;
  uint32_t m_gen = 0;
};
