#pragma once
// The machine's network cards as the engine sees them.
//
// IPGSysNet is one process-wide object (pgSysNet()) that holds the engine's
// HTTP proxy setting and default network card, lists the cards and their
// addresses, and filters which cards the engine may use:
//   mode 0  every card is allowed;
//   mode 1  only cards matching a pattern (no patterns: none);
//   mode 2  cards matching a pattern are refused (no patterns: all allowed);
//   other   every card is refused.
// Patterns come from a list separated by "," or ";" (at most 32 items, blanks
// trimmed): "name" exact, "name*" prefix, "*name" suffix, "*name*" contains.
//
// The card list comes from a PGNetIfSource: getifaddrs by default, a fake in
// tests.
//
// Results: 1 true / 0 false unless stated. Threading: every operation may be
// called from any thread; the object's lock guards the proxy, the default card
// and the filter, and is never held while the card list is read.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PGAddr.h"

// One name entry of ListNetCardInfo.
struct PGNetCardInfo {
  char szName[128];
};

class IPGSysNet {
 public:
  // kind is ignored. All three outputs are empty when no proxy is enabled or
  // its address is empty. 0 for a null buffer or a text that does not fit
  // (each text's length must be below its size).
  virtual unsigned GetProxy(unsigned kind, char *addr, unsigned addrSize, char *user, unsigned userSize,
                            char *pass, unsigned passSize) = 0;
  virtual unsigned SetProxy(unsigned kind, unsigned enable, const char *addr, const char *user,
                            const char *pass) = 0;
  // 0 for a null name or one longer than 15 characters (the old name stays).
  virtual unsigned SetDefNetCard(const char *name) = 0;
  // NetCardGetIPAddr of the default card; 0 when none is set.
  virtual unsigned GetDefNetCardAddr(PGAddr *addr, unsigned ipv6) = 0;
  // The first IPv4 address of an up card of that name (port and flag 0).
  // IPv6 is not offered (0).
  virtual unsigned NetCardGetIPAddr(const char *name, PGAddr *addr, unsigned ipv6) = 0;
  // Has no function on this platform: always 0.
  virtual unsigned Reserved() = 0;
  // Distinct names of the non-loopback cards, up or not, in the system's
  // order; the count.
  virtual unsigned ListNetCardInfo(PGNetCardInfo *list, unsigned max) = 0;
  // Addresses (port and flag 0) of the up cards the filter allows; family 0
  // IPv4, 1 IPv6, 2 both; in the system's order; the count.
  virtual unsigned ListIPAddr(PGAddr *list, unsigned max, unsigned family) = 0;
  // Replaces the filter; 1.
  virtual unsigned NetCardFilter(unsigned mode, const char *list) = 0;
  virtual ~IPGSysNet() = default;
};

// One address (or the link-level record) of one card, as the system lists it.
struct PGNetIf {
  std::string name;
  bool up = false;
  bool loopback = false;
  enum class Kind { Link, IPv4, IPv6 } kind = Kind::Link;
  PGAddr addr{};              // IPv4 / IPv6 entries
  unsigned char mac[6] = {};  // Link entries
  bool hasMac = false;
};
// Fills the list in the system's order; false when it cannot be read.
using PGNetIfSource = std::function<bool(std::vector<PGNetIf> &)>;
// The system's list through getifaddrs.
bool pgNetIfSystem(std::vector<PGNetIf> &out);

class CPGSysNet : public IPGSysNet {
 public:
  explicit CPGSysNet(PGNetIfSource source = pgNetIfSystem);

  unsigned GetProxy(unsigned kind, char *addr, unsigned addrSize, char *user, unsigned userSize, char *pass,
                    unsigned passSize) override;
  unsigned SetProxy(unsigned kind, unsigned enable, const char *addr, const char *user,
                    const char *pass) override;
  unsigned SetDefNetCard(const char *name) override;
  unsigned GetDefNetCardAddr(PGAddr *addr, unsigned ipv6) override;
  unsigned NetCardGetIPAddr(const char *name, PGAddr *addr, unsigned ipv6) override;
  unsigned Reserved() override { return 0; }
  unsigned ListNetCardInfo(PGNetCardInfo *list, unsigned max) override;
  unsigned ListIPAddr(PGAddr *list, unsigned max, unsigned family) override;
  unsigned NetCardFilter(unsigned mode, const char *list) override;

  // The filter's verdict for one card name (what ListIPAddr applies).
  bool CardAllowed(const char *name);

  static constexpr unsigned kMaxCardName = 15;
  static constexpr unsigned kMaxPatterns = 32;

 private:
  enum class Match { Exact, Prefix, Suffix, Contains };
  struct Pattern {
    Match kind;
    std::string text;
  };

  PGNetIfSource m_source;
  std::mutex m_lock;
  unsigned m_proxyEnabled = 0;
  std::string m_proxyAddr, m_proxyUser, m_proxyPass;
  std::string m_defCard;
  unsigned m_filterMode = 0;
  std::vector<Pattern> m_patterns;
};

// The process-wide object.
IPGSysNet *pgSysNet();
// SetDefNetCard and NetCardFilter on the process-wide object.
unsigned pgSysNetSetDefNetCard(const char *name);
unsigned pgSysNetCardFilter(unsigned mode, const char *list);
