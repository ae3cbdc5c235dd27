/*
 * Keeps a table of the machine's addresses in step with what the system lists, and decides when a
 * driver should report that its own address is gone. Update marks, withdraws, adds and then
 * announces; the watch compares a fresh route selection with that table and with the local
 * address, and keeps reporting for several ticks through a countdown. Callers supply the locking,
 * except in the two free functions at the end, which take the driver's lock themselves.
 */
#include "PGSockLocalAddrs.h"

#include <cstring>

#include "CPGSysNet.h"
#include "PGSockPeer.h"

PGSockNetEnv PGSockNetEnv::System() {
  PGSockNetEnv env;
  env.listAddrs = [](PGAddr *out, unsigned room, unsigned family) {
    IPGSysNet *net = pgSysNet();
    return net ? net->ListIPAddr(out, room, family) : 0u;
  };
  env.selectAddr = [](PGAddr *out, const PGAddr &target) { return pgSelectAddr(out, &target, 0); };
  return env;
}

PGSockLocalAddrs::Refresh PGSockLocalAddrs::Update(const PGAddr *listed, unsigned count, uint16_t port,
                                                   const PGAddr &local, const AddrFn &announce) {
  Refresh out;
  ++m_generation;
  auto withPort = [&](const PGAddr &listedAddr) {
    PGAddr addr = listedAddr;
    addr.usPort = port;
    addr.usFlag = 0;
    return addr;
  };
  auto find = [&](const PGAddr &addr) -> Entry * {
    for (Entry &e : m_entries) {
      if (e.used && pgSockAddrEqual(e.addr, addr)) return &e;
    }
    return nullptr;
  };
  for (unsigned i = 0; i < count; ++i) {
    // An entry carrying the current generation was listed this time; one left with an older number
    // is stale in the next loop.
    if (Entry *e = find(withPort(listed[i]))) e->generation = m_generation;
  }
  // Stale entries go before new ones come in, so a full table still takes
  // the address that replaced a vanished one.
  for (Entry &e : m_entries) {
    if (!e.used || e.generation == m_generation) continue;
    announce(e.addr, false);
    // Only the address bytes are compared, so a different port doesn't hide the loss of the local
    // address.
    if (std::memcmp(e.addr.ucAddr, local.ucAddr, 16) == 0) out.localGone = true;
    e = Entry{};
  }
  for (unsigned i = 0; i < count; ++i) {
    const PGAddr addr = withPort(listed[i]);
    // This also drops duplicates within the list: the second copy finds the entry the first one
    // has just filled.
    if (find(addr)) continue;
    for (Entry &e : m_entries) {
      if (e.used) continue;
      e = Entry{true, m_generation, addr};
      if (std::memcmp(addr.ucAddr, local.ucAddr, 16) != 0) out.reselect = true;
      break;
    }
  }
  for (Entry &e : m_entries) {
    if (e.used) announce(e.addr, true);
  }
  return out;
}

void PGSockLocalAddrs::WithdrawAll(const AddrFn &announce) {
  for (Entry &e : m_entries) {
    if (!e.used) continue;
    announce(e.addr, false);
    e = Entry{};
  }
}

bool PGSockLocalAddrs::Contains(const PGAddr &addr) const {
  for (const Entry &e : m_entries) {
    if (e.used && pgSockAddrEqual(e.addr, addr)) return true;
  }
  return false;
}

bool PGSockLocalAddrs::ContainsBytes(const PGAddr &addr) const {
  for (const Entry &e : m_entries) {
    if (e.used && std::memcmp(e.addr.ucAddr, addr.ucAddr, 16) == 0) return true;
  }
  return false;
}

bool PGSockLocalAddrs::AnyUsed() const {
  return Used() != 0;
}

unsigned PGSockLocalAddrs::Used() const {
  unsigned n = 0;
  for (const Entry &e : m_entries) n += e.used ? 1 : 0;
  return n;
}

void PGSockLocalAddrs::Clear() {
  for (Entry &e : m_entries) e = Entry{};
  m_generation = 0;
}

bool PGSockAddrWatch::Check(bool ok, const PGAddr &selected, const PGSockLocalAddrs &table,
                            const PGAddr &local, bool fixedBind,
                            const std::function<bool()> &localInMachine) {
  PGAddr chosen = selected;
  bool proceed = true;
  if (!ok) {
    // The first nine failures in a row skip the comparison. The tenth goes on with an address that
    // no entry should match and restarts the count, so a lasting failure sets the countdown again
    // every tenth tick.
    if (++selectFails < kPGSelectFailLimit) {
      proceed = false;
    } else {
      selectFails = 0;
      std::memset(chosen.ucAddr, 0xff, 16);  // matches nothing
    }
  } else {
    selectFails = 0;
  }
  if (proceed) {
    // While the mismatch lasts, each tick sets the countdown back to 8. After the last mismatch,
    // that tick and the seven following ones return true.
    if (table.AnyUsed() && !table.ContainsBytes(chosen)) {
      countdown = kPGAddrChangeCountdown;
    } else if (ok && pgAddrType(&local) != kPgAddrEmpty && !fixedBind &&
               std::memcmp(chosen.ucAddr, local.ucAddr, 16) != 0 && !localInMachine()) {
      // Reached when the table is empty or does hold the chosen address. A failed selection or a
      // fixed bind never counts here, and the interfaces are listed only once the cheaper tests
      // have passed.
      countdown = kPGAddrChangeCountdown;
    }
  }
  if (countdown == 0) return false;
  --countdown;
  return true;
}

bool pgSockAddrWatchTick(const PGSockNetEnv &net, unsigned family, PGBusyMutex &lock, PGSockAddrWatch &watch,
                         const PGSockLocalAddrs &table, const PGAddr &target, const PGAddr &local,
                         bool fixedBind) {
  PGAddr chosen{};
  const bool ok = net.selectAddr(&chosen, target);
  std::lock_guard guard(lock);
  return watch.Check(ok, chosen, table, local, fixedBind, [&] {
    PGAddr all[kPGLocalAddrMax];
    const unsigned n = net.listAddrs ? net.listAddrs(all, kPGLocalAddrMax, family) : 0;
    for (unsigned i = 0; i < n; ++i) {
      if (std::memcmp(all[i].ucAddr, local.ucAddr, 16) == 0) return true;
    }
    return false;
  });
}

std::vector<PGAddr> pgSockWithdrawAll(PGBusyMutex &lock, PGSockLocalAddrs &table) {
  std::vector<PGAddr> gone;
  std::lock_guard guard(lock);
  table.WithdrawAll([&](const PGAddr &addr, bool) { gone.push_back(addr); });
  return gone;
}
