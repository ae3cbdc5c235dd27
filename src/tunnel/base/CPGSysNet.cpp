/*
 * Answers questions about the machine's network cards and keeps the proxy settings, the default
 * card and the card name filter. Card queries take a fresh snapshot from m_source each time, while
 * the stored settings share m_lock. NetCardFilter turns its list into patterns that ListIPAddr
 * later applies through CardAllowed. At start-up the default card lookup is registered with
 * pgSelectAddr, which then reaches the single instance behind pgSysNet.
 */
#include "CPGSysNet.h"

#include "CPGString.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "PGLog.h"
#include "pgUtil.h"

bool pgNetIfSystem(std::vector<PGNetIf> &out) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
  out.clear();
  // The list has one entry per address, so a card with a link, an IPv4 and an IPv6 address turns
  // up three times under the same name.
  for (ifaddrs *it = list; it; it = it->ifa_next) {
    if (!it->ifa_name || !it->ifa_addr) continue;
    PGNetIf entry;
    entry.name = it->ifa_name;
    entry.up = (it->ifa_flags & IFF_UP) != 0;
    entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    switch (it->ifa_addr->sa_family) {
      case AF_INET: {
        entry.kind = PGNetIf::Kind::IPv4;
        const auto *sin = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
        // IPv4 goes into the last four of the sixteen bytes; pgAddrType recognises it by the
        // twelve zero bytes in front.
        std::memcpy(entry.addr.ucAddr + 12, &sin->sin_addr, 4);
        break;
      }
      case AF_INET6: {
        entry.kind = PGNetIf::Kind::IPv6;
        const auto *sin6 = reinterpret_cast<const sockaddr_in6 *>(it->ifa_addr);
        std::memcpy(entry.addr.ucAddr, &sin6->sin6_addr, 16);
        break;
      }
      case AF_PACKET: {
        entry.kind = PGNetIf::Kind::Link;
        const auto *sll = reinterpret_cast<const sockaddr_ll *>(it->ifa_addr);
        // Link addresses of another length are not taken as a MAC, but the entry is still
        // reported.
        if (sll->sll_halen == 6) {
          std::memcpy(entry.mac, sll->sll_addr, 6);
          entry.hasMac = true;
        }
        break;
      }
      default:
        // This continues the for loop, so entries of other families never reach push_back.
        continue;
    }
    out.push_back(std::move(entry));
  }
  return true;
}

CPGSysNet::CPGSysNet(PGNetIfSource source) : m_source(std::move(source)) {}

namespace {

// Copies text when its length is below size.
bool copyText(char *out, unsigned size, const std::string &text) {
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// A disabled proxy or an empty address is a success with three empty strings. When a buffer is too
// small the result is 0 although earlier buffers may already be filled, so use them only after a
// 1.
unsigned CPGSysNet::GetProxy(unsigned, char *addr, unsigned addrSize, char *user, unsigned userSize,
                             char *pass, unsigned passSize) {
  if (!addr || !user || !pass || addrSize == 0 || userSize == 0 || passSize == 0) return 0;
  std::lock_guard lock(m_lock);
  if (!m_proxyEnabled || m_proxyAddr.empty()) {
    addr[0] = user[0] = pass[0] = '\0';
    return 1;
  }
  return copyText(addr, addrSize, m_proxyAddr) && copyText(user, userSize, m_proxyUser) &&
                 copyText(pass, passSize, m_proxyPass)
             ? 1
             : 0;
}

unsigned CPGSysNet::SetProxy(unsigned, unsigned enable, const char *addr, const char *user,
                             const char *pass) {
  std::lock_guard lock(m_lock);
  m_proxyEnabled = enable;
  m_proxyAddr = addr ? addr : "";
  m_proxyUser = user ? user : "";
  m_proxyPass = pass ? pass : "";
  return 1;
}

unsigned CPGSysNet::SetDefNetCard(const char *name) {
  if (!name || std::strlen(name) > kMaxCardName) return 0;
  std::lock_guard lock(m_lock);
  m_defCard = name;
  return 1;
}

unsigned CPGSysNet::GetDefNetCardAddr(PGAddr *addr, unsigned ipv6) {
  // The name is copied under the lock and the lock released before the system is queried, so other
  // callers do not wait for the interface listing.
  std::string card;
  {
    std::lock_guard lock(m_lock);
    card = m_defCard;
  }
  if (card.empty()) return 0;
  return NetCardGetIPAddr(card.c_str(), addr, ipv6);
}

unsigned CPGSysNet::NetCardGetIPAddr(const char *name, PGAddr *addr, unsigned ipv6) {
  if (ipv6 || !name || !addr) return 0;
  std::vector<PGNetIf> cards;
  if (!m_source(cards)) {
    pgLogDebug("CPGSysNet::NetCardGetIPAddr, getifaddrs failed");
    return 0;
  }
  for (const auto &c : cards) {
    // The first IPv4 entry of a card that is up wins; resetting the record also clears its port
    // and flag.
    if (c.kind == PGNetIf::Kind::IPv4 && c.up && c.name == name) {
      *addr = PGAddr{};
      std::memcpy(addr->ucAddr, c.addr.ucAddr, 16);
      return 1;
    }
  }
  return 0;
}

unsigned CPGSysNet::ListNetCardInfo(PGNetCardInfo *list, unsigned max) {
  std::vector<PGNetIf> cards;
  if (!m_source(cards)) {
    pgLogDebug("CPGSysNet::ListNetCardInfo, getifaddrs failed");
    return 0;
  }
  if (!list) return 0;
  unsigned count = 0;
  for (const auto &c : cards) {
    if (count >= max) break;
    if (c.loopback) continue;
    bool seen = false;
    // Compares with the names already written, because a card comes once per address. Cards that
    // are down are listed too.
    for (unsigned i = 0; i < count && !seen; ++i) seen = c.name == list[i].szName;
    // A name that would not fit with its terminator is left out rather than cut, since a cut name
    // could not be used to look the card up.
    if (seen || c.name.size() >= sizeof list[count].szName) continue;
    std::memcpy(list[count].szName, c.name.c_str(), c.name.size() + 1);
    pgLogDebug("CPGSysNet::ListNetCardInfo, szItf=%s", list[count].szName);
    ++count;
  }
  return count;
}

unsigned CPGSysNet::ListIPAddr(PGAddr *list, unsigned max, unsigned family) {
  std::vector<PGNetIf> cards;
  if (!m_source(cards)) {
    pgLogDebug("CPGSysNet::ListIPAddr, getifaddrs failed");
    return 0;
  }
  if (!list) return 0;
  // Family 0 asks for IPv4, 1 for IPv6 and 2 for both; another value matches nothing and gives a
  // count of 0.
  bool want4 = family == 0 || family == 2, want6 = family == 1 || family == 2;
  unsigned count = 0;
  for (const auto &c : cards) {
    if (count >= max) break;
    if (!c.up) continue;
    if (!((c.kind == PGNetIf::Kind::IPv4 && want4) || (c.kind == PGNetIf::Kind::IPv6 && want6))) continue;
    if (!CardAllowed(c.name.c_str())) continue;
    list[count] = PGAddr{};
    std::memcpy(list[count].ucAddr, c.addr.ucAddr, 16);
    ++count;
  }
  return count;
}

unsigned CPGSysNet::NetCardFilter(unsigned mode, const char *list) {
  pgLogPrint(1, "SysNet: NetCardFilter: uMode=%u, lpszNetCardList=%s", mode, list ? list : "");
  std::vector<Pattern> patterns;
  // The engine's Split: a run of separators is one, so empty items do not
  // use up the pattern limit.
  CPGStringValue items[kMaxPatterns];
  const unsigned count = CPGStringValue(list ? list : "").Split(",;", items, kMaxPatterns);
  for (unsigned i = 0; i < count; ++i) {
    items[i].Trim(" \t\r\n");
    const std::string item = items[i].Str();
    std::size_t lead = item.find_first_not_of('*');
    if (lead == std::string::npos) continue;  // empty or only stars
    std::size_t trail = item.find_last_not_of('*');
    // Stars at the ends choose the kind: "eth*" has lead 0 and trail 2 of 4 characters, giving
    // Prefix "eth", and "*lan*" gives Contains "lan". A star between other characters stays
    // literal.
    bool leading = lead > 0, trailing = trail + 1 < item.size();
    Match kind =
        leading ? (trailing ? Match::Contains : Match::Suffix) : (trailing ? Match::Prefix : Match::Exact);
    patterns.push_back({kind, item.substr(lead, trail - lead + 1)});
  }
  // Parsing is finished before the lock is taken, and mode and patterns change together, so
  // CardAllowed never sees a new mode with old patterns.
  std::lock_guard lock(m_lock);
  m_filterMode = mode;
  m_patterns = std::move(patterns);
  return 1;
}

// Mode 0 admits every card, 1 admits only matching cards, 2 admits all but matching cards, and
// other modes admit none. It takes m_lock itself, so ListIPAddr calls it without holding the lock.
bool CPGSysNet::CardAllowed(const char *name) {
  std::lock_guard lock(m_lock);
  if (m_filterMode == 0) return true;
  if (m_filterMode != 1 && m_filterMode != 2) return false;
  if (m_patterns.empty()) return m_filterMode == 2;
  std::string card = name ? name : "";
  for (const auto &p : m_patterns) {
    bool hit = false;
    switch (p.kind) {
      case Match::Exact:
        hit = card == p.text;
        break;
      case Match::Prefix:
        // A card name shorter than the pattern compares unequal: "et" does not match "eth*".
        hit = card.compare(0, p.text.size(), p.text) == 0;
        break;
      case Match::Suffix: {
        // The first occurrence decides, so "*0" does not match "en0x0".
        std::size_t at = card.find(p.text);
        hit = at != std::string::npos && at + p.text.size() == card.size();
        break;
      }
      case Match::Contains:
        hit = card.find(p.text) != std::string::npos;
        break;
    }
    if (hit) return m_filterMode == 1;
  }
  return m_filterMode == 2;
}

IPGSysNet *pgSysNet() {
  static CPGSysNet instance;
  return &instance;
}

namespace {

// pgSelectAddr asks the default card first; only IPv4 is offered.
bool defaultCardAddr(unsigned family, PGAddr *out) {
  return pgSysNet()->GetDefNetCardAddr(out, family == AF_INET6 ? 1 : 0) != 0;
}
// The comma expression runs the registration during static initialisation; the constant exists
// only to carry that call.
const bool kCardSourceInstalled = (pgSelectAddrSetCardSource(defaultCardAddr), true);

}  // namespace

unsigned pgSysNetSetDefNetCard(const char *name) {
  return pgSysNet()->SetDefNetCard(name);
}

unsigned pgSysNetCardFilter(unsigned mode, const char *list) {
  return pgSysNet()->NetCardFilter(mode, list);
}
