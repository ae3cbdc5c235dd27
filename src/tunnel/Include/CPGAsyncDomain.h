#pragma once
// Address texts to PGAddr records, with host names resolved off the caller's
// thread.
//
// pgDomainToAddr is the engine's one entry point. Literal addresses are
// converted at once. A host name goes to CPGAsyncDomain: each (name, family)
// lookup runs the system resolver on a thread of its own, results are cached
// for 120 s, and a caller waits at most its timeout in 100 ms steps (0: ask
// and return; a later call picks up the result). A failed name is retried
// once by each new call.
//
// Family codes: 0 IPv4 only, 1 IPv6 only, 2 both (replaced for names by the
// process-wide policy of pgDomainSetFamily).
//
// Lifetime: lookup threads are detached and share the cache and their
// request record with the service, so a thread still inside the resolver when
// the service goes away never writes into freed memory.
//
// Threading: every function may be called from any thread. The cache lock and
// the request lock are never held together, and neither while resolving.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PGAddr.h"

// Resolves name into addresses in the resolver's order (duplicates and both
// families allowed; port and flag 0). family 0 asks for IPv4 only, 1 for IPv6
// only, 2 for both. False when the resolver fails. log: the caller's log
// flag (a quiet lookup writes no line).
using PGLookupFn =
    std::function<bool(const char *name, unsigned family, std::vector<PGAddr> &out, unsigned log)>;
// The system resolver (getaddrinfo); reloads the resolver configuration after
// a failure, which it logs only when log is set.
bool pgLookupSystem(const char *name, unsigned family, std::vector<PGAddr> &out, unsigned log);
// The system resolver on literal addresses only: a host name fails at once,
// without asking a name server, and nothing is logged. For a lookup that
// must never leave the process.
bool pgLookupLiteral(const char *name, unsigned family, std::vector<PGAddr> &out, unsigned log);

// Picks up to max distinct usable results (IPv4 for family 0 or 2, IPv6 for 1
// or 2) in resolver order, starting at the start-th usable one and wrapping
// around. Returns the number stored.
unsigned pgAddrSelect(const std::vector<PGAddr> &results, unsigned family, PGAddr *out, unsigned max,
                      unsigned start);
// Resolves through the system resolver and selects (rotated to a random first
// entry when the random-pick flag is on). Used for literals and by lookup
// threads. The count, 0 on failure.
unsigned pgAddrListSelect(const char *name, unsigned family, PGAddr *out, unsigned max, unsigned log);

class CPGAsyncDomain {
 public:
  static constexpr std::uint32_t kKeepMs = 120000;
  static constexpr unsigned kPassMs = 100;
  static constexpr unsigned kMaxAddrs = 8;
  static constexpr unsigned kMaxName = 127;
  // A lookup thread's stack: getaddrinfo with NSS modules can need more
  // than 128 KB.
  static constexpr std::size_t kThreadStack = 256 * 1024;

  struct Env {
    PGLookupFn lookup;                       // default: pgLookupSystem
    std::function<std::uint32_t()> clock;    // milliseconds; default: monotonic clock
    std::function<void(unsigned ms)> sleep;  // default: sleeps
  };

  explicit CPGAsyncDomain(Env env = {});
  ~CPGAsyncDomain();
  CPGAsyncDomain(const CPGAsyncDomain &) = delete;
  CPGAsyncDomain &operator=(const CPGAsyncDomain &) = delete;

  // Up to max cached addresses of (name, family), starting a lookup when
  // needed and waiting at most timeoutMs. The count, 0 while unresolved or
  // after a failure.
  unsigned RequestReuse(const char *name, unsigned family, PGAddr *out, unsigned max, unsigned timeoutMs,
                        unsigned log);
  // Forgets the cache entry of exactly (name, family).
  void CacheDrop(const char *name, unsigned family);
  // pgDomainToAddr and pgDomainResolveStart on this instance.
  unsigned ToAddr(const char *text, unsigned family, PGAddr *out, unsigned max, unsigned *nameFlag,
                  unsigned timeoutMs, unsigned quiet);
  unsigned ResolveStart(const char *text, unsigned family);

 private:
  struct Core;
  struct Request;
  static void *threadProc(void *arg);
  bool startThread(const std::shared_ptr<Request> &request);

  std::shared_ptr<Core> m_core;
};

// The process-wide service: the built-in one, or the one given to
// pgAsyncDomainUse.
CPGAsyncDomain &pgAsyncDomain();
// Makes domain the process-wide service (null: the built-in one again), so a
// test or a fuzz target can keep every lookup inside the process (its own
// lookup and sleep). Call it before any thread looks a name up, and keep the
// instance alive while one may.
void pgAsyncDomainUse(CPGAsyncDomain *domain);

// text: a literal or host name with an optional ":port" ("[v6]:port" for
// IPv6), or the engine's hexadecimal address text, or "" (the any-address).
// Writes up to max records, each with the text's port; *nameFlag (optional)
// becomes 1 for a host name. The count, 0 on failure (also while a name is
// still resolving).
unsigned pgDomainToAddr(const char *text, unsigned family, PGAddr *out, unsigned max, unsigned *nameFlag,
                        unsigned timeoutMs, unsigned quiet);
// For a host name: drops its cache entry under exactly this family so the next
// lookup resolves anew, and returns 1. 0 for a literal, the hexadecimal text
// or a text that cannot be split.
unsigned pgDomainResolveStart(const char *text, unsigned family);
// The family policy for names (0, 1 or 2; larger values are ignored).
void pgDomainSetFamily(unsigned family);
// Random rotation of the selected addresses.
void pgDomainSetRandom(unsigned on);
