#pragma once
// What a UDP driver knows of the machine's own addresses: the table of up to
// 16 interface addresses it announces to the transport (refreshed by
// generation), and the watch that notices when the address toward the
// server has vanished. Shared by the IPv4 and IPv6 drivers.
//
// PGSockNetEnv is where the machine's addresses come from: the engine's
// system network service and route selection by default; tests give fixed
// answers, so no test depends on the machine's interfaces.
//
// Threading: none inside; the owning driver's rules apply.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "PGAddr.h"
#include "PGThread.h"

struct PGSockNetEnv {
  // Interface addresses of a family (0 IPv4, 1 IPv6), ports 0; the count.
  std::function<unsigned(PGAddr *out, unsigned room, unsigned family)> listAddrs;
  // The local address toward target; false when none.
  std::function<bool(PGAddr *out, const PGAddr &target)> selectAddr;

  // The engine's services.
  static PGSockNetEnv System();
};

inline constexpr unsigned kPGLocalAddrMax = 16;
// Ticks the transport hears of a vanished address.
inline constexpr uint32_t kPGAddrChangeCountdown = 8;
// Failed route selections in a row that count as a change.
inline constexpr uint32_t kPGSelectFailLimit = 10;

class PGSockLocalAddrs {
 public:
  using AddrFn = std::function<void(const PGAddr &addr, bool up)>;

  struct Refresh {
    bool reselect = false;   // an entry that held the local address went, or a new one differs
    bool localGone = false;  // an entry whose address bytes equal the local address went
  };
  // Takes the listed addresses (given the local port): entries not listed
  // again are withdrawn (announce(addr, false)) and freed, new ones enter
  // free entries (beyond 16 they are skipped), then every entry is
  // announced up.
  Refresh Update(const PGAddr *listed, unsigned count, uint16_t port, const PGAddr &local,
                 const AddrFn &announce);
  // Every entry withdrawn and freed.
  void WithdrawAll(const AddrFn &announce);
  // An entry with this address and port.
  bool Contains(const PGAddr &addr) const;
  // An entry whose 16 address bytes equal addr.
  bool ContainsBytes(const PGAddr &addr) const;
  bool AnyUsed() const;
  unsigned Used() const;
  void Clear();

 private:
  struct Entry {
    bool used = false;
    uint32_t generation = 0;
    PGAddr addr{};
  };
  Entry m_entries[kPGLocalAddrMax];
  uint32_t m_generation = 0;
};

// The address watch run on each tick: the countdown of messages the driver
// posts while its address toward the server is gone.
struct PGSockAddrWatch {
  uint32_t countdown = 0;
  uint32_t selectFails = 0;

  // One tick's check. selected/ok: the route selection toward the target;
  // inMachine: whether the local address is still one of the machine's
  // (asked only when needed). Returns true when the driver should post its
  // address-changed message this tick.
  bool Check(bool ok, const PGAddr &selected, const PGSockLocalAddrs &table, const PGAddr &local,
             bool fixedBind, const std::function<bool()> &localInMachine);
};

// One tick of a driver's address watch: selects the local address toward
// target without the driver lock, then runs the watch's check under it
// (asking the machine's addresses of the family when needed). True when the
// driver should post its address-changed message.
bool pgSockAddrWatchTick(const PGSockNetEnv &net, unsigned family, PGBusyMutex &lock, PGSockAddrWatch &watch,
                         const PGSockLocalAddrs &table, const PGAddr &target, const PGAddr &local,
                         bool fixedBind);

// Withdraws every entry of a driver's table under its lock; the addresses
// withdrawn, for the driver to announce gone once the lock is released.
std::vector<PGAddr> pgSockWithdrawAll(PGBusyMutex &lock, PGSockLocalAddrs &table);
