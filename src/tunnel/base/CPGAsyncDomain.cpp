/*
 * Turns text holding a host and an optional port into address records. Literals are converted on
 * the calling thread, while names go through a cache keyed by name and family that detached
 * threads fill. RequestReuse creates or resets a cache entry, starts or joins the lookup for it,
 * and polls until the entry leaves its resolving state or the passes run out. threadProc writes
 * its answer into the entry first and marks the request done afterwards, each under its own lock.
 * An answer too late for one call can serve a later one.
 */
#include "CPGAsyncDomain.h"

#include "PGThread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <resolv.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "PGLog.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {

// Stands in for family 2 when ToAddr resolves a host name: 0 takes IPv4, 1 IPv6, 2 both. Literals
// keep the caller's family.
std::atomic<unsigned> g_familyPolicy{2};
// When set, selectFrom starts at a random usable result instead of the first.
std::atomic<unsigned> g_random{0};

// ::1 keeps its first 12 bytes zero, so the record's kind decides, not the bytes.
bool isV6(const PGAddr &a) {
  return pgAddrType(&a) == kPgAddrIPv6;
}

// Compares the 16 address bytes only, so records that differ in port count as the same address.
bool sameAddr(const PGAddr &a, const PGAddr &b) {
  return std::memcmp(a.ucAddr, b.ucAddr, 16) == 0;
}

void logAddrs(const PGAddr *out, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    char text[64] = {};
    pgAddrToStr(&out[i], text, sizeof text);
    pgLogPrint(1, "pgAddrListSelect: Addr[%u]=%s", i, text);
    pgLogDebug("pgAddrListSelect: Addr[%u]=%s", i, text);
  }
}

// Three dots and decimal groups of at most three digits.
bool isIPv4Literal(const std::string &host) {
  unsigned dots = 0, run = 0;
  for (char c : host) {
    if (c == '.') {
      if (run == 0) return false;
      ++dots;
      run = 0;
    } else if (c >= '0' && c <= '9') {
      if (++run > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && run > 0;
}

// Hexadecimal groups of at most four digits and two to seven colons.
bool isIPv6Literal(const std::string &host) {
  unsigned colons = 0, run = 0;
  for (char c : host) {
    if (c == ':') {
      ++colons;
      run = 0;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      if (++run > 4) return false;
    } else {
      return false;
    }
  }
  return colons >= 2 && colons <= 7;
}

// Picks the texts that ToAddr hands whole to pgAddrFromHex: no brackets and at least four colons.
// 1:2:3:4:5:6:7:8 has seven and qualifies; ::1 has two and goes on to the host and port split. The
// digits themselves are not checked here.
bool isHexText(const char *text) {
  unsigned colons = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == '[' || *p == ']') return false;
    if (*p == ':') ++colons;
  }
  return colons >= 4;
}

// The 32-bit count wraps after about 49 days, so ages must be taken by unsigned subtraction and
// never by comparing two stamps.
std::uint32_t monotonicMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// getaddrinfo's answer as records, in its order; 0, or getaddrinfo's error
// (out then untouched). flags: the hints' flags.
int addrinfoLookup(const char *name, unsigned family, int flags, std::vector<PGAddr> &out) {
  // The hints name no socket type, so getaddrinfo may list one address several times; pgAddrSelect
  // drops the repeats.
  addrinfo hints{};
  hints.ai_family = family == 0 ? AF_INET : family == 1 ? AF_INET6 : AF_UNSPEC;
  hints.ai_flags = flags;
  addrinfo *res = nullptr;
  const int ret = getaddrinfo(name, nullptr, &hints, &res);
  if (ret != 0) return ret;
  out.clear();
  for (addrinfo *it = res; it; it = it->ai_next) {
    PGAddr a{};
    if (it->ai_family == AF_INET && it->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(a.ucAddr + 12, &reinterpret_cast<const sockaddr_in *>(it->ai_addr)->sin_addr, 4);
    } else if (it->ai_family == AF_INET6 && it->ai_addrlen >= sizeof(sockaddr_in6)) {
      std::memcpy(a.ucAddr, &reinterpret_cast<const sockaddr_in6 *>(it->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  freeaddrinfo(res);
  return 0;
}

}  // namespace

// Blocks the calling thread for as long as getaddrinfo takes, which is why RequestReuse runs it on
// a thread of its own.
bool pgLookupSystem(const char *name, unsigned family, std::vector<PGAddr> &out, unsigned log) {
  const int ret = addrinfoLookup(name, family, 0, out);
  if (ret != 0) {
    if (log) {
      pgLogPrint(1, "pgResolution: getaddrinfo failed, iRet=%d, Domain=%s", ret, name);
      pgLogDebug("pgResolution: getaddrinfo failed, iRet=%d, Domain=%s", ret, name);
    }
    res_init();  // a changed resolv.conf takes effect for the next try
    return false;
  }
  return true;
}

// AI_NUMERICHOST makes getaddrinfo refuse anything but a numeric address, so no name server is
// asked. It has the signature of pgLookupSystem and can be used as a service's lookup.
bool pgLookupLiteral(const char *name, unsigned family, std::vector<PGAddr> &out, unsigned) {
  return addrinfoLookup(name, family, AI_NUMERICHOST, out) == 0;
}

// Fills out with up to max distinct addresses of the wanted family, rotated by start, and returns
// how many. start counts usable results, repeats included: for A, A, B, C with start 2 and max 3,
// the first loop stores B and C and the second adds A. A start beyond the last usable result just
// leaves the work to the second loop.
unsigned pgAddrSelect(const std::vector<PGAddr> &results, unsigned family, PGAddr *out, unsigned max,
                      unsigned start) {
  auto usable = [family](const PGAddr &a) {
    return isV6(a) ? (family == 1 || family == 2) : (family == 0 || family == 2);
  };
  unsigned stored = 0, seen = 0;
  auto take = [&](const PGAddr &a) {
    for (unsigned i = 0; i < stored; ++i)
      if (sameAddr(out[i], a)) return;
    // Clears the whole record first, so the port is zero until ToAddr sets it.
    out[stored] = PGAddr{};
    std::memcpy(out[stored].ucAddr, a.ucAddr, 16);
    ++stored;
  };
  // From the start-th usable result to the end, then once more from the top.
  for (const auto &a : results) {
    if (stored >= max) break;
    if (!usable(a)) continue;
    if (seen++ >= start) take(a);
  }
  for (const auto &a : results) {
    if (stored >= max) break;
    if (usable(a)) take(a);
  }
  return stored;
}

namespace {

// Runs one lookup on the calling thread and picks from its results. Returns 0 alike for no room, a
// failed lookup and no address of the wanted family.
unsigned selectFrom(const PGLookupFn &lookup, const char *name, unsigned family, PGAddr *out, unsigned max,
                    unsigned log) {
  std::vector<PGAddr> results;
  if (!out || max == 0 || !lookup(name, family, results, log)) return 0;
  unsigned usable = 0;
  for (const auto &a : results)
    if (isV6(a) ? family != 0 : family != 1) ++usable;
  if (usable == 0) {
    if (log) pgLogPrint(1, "pgAddrListSelect: uIPCount=%u", 0u);
    return 0;
  }
  // The modulus keeps start inside the usable results: with 3 of them, a draw of 7 gives 1, the
  // second. For cached names the draw happens once per lookup, so the order stays the same until
  // the name is resolved again.
  unsigned start = g_random.load() ? pgOsRand32() % usable : 0;
  unsigned count = pgAddrSelect(results, family, out, max, start);
  if (log) logAddrs(out, count);
  return count;
}

}  // namespace

// Resolves directly on the calling thread, with neither cache nor timeout.
unsigned pgAddrListSelect(const char *name, unsigned family, PGAddr *out, unsigned max, unsigned log) {
  return selectFrom(pgLookupSystem, name, family, out, max, log);
}

// State shared by the service and its lookup threads. cacheLock guards cache; requestLock guards
// requests and the done and running fields in them. Only the destructor holds both, cache first;
// code that nests them the other way round could deadlock with it.
struct CPGAsyncDomain::Core {
  PGLookupFn lookup;
  std::function<std::uint32_t()> clock;
  std::function<void(unsigned)> sleep;

  struct Entry {
    std::string name;
    unsigned family = 0;
    unsigned state = 0;  // 0 resolving, 1 resolved, 2 failed
    // Set when the entry is created or reset and again when the answer arrives, so a result's keep
    // time runs from its arrival.
    std::uint32_t stamp = 0;
    unsigned count = 0;
    PGAddr addrs[kMaxAddrs] = {};
  };
  std::mutex cacheLock;
  std::list<Entry> cache;

  std::mutex requestLock;
  std::list<std::shared_ptr<Request>> requests;

  Entry *find(const std::string &name, unsigned family) {
    for (auto &e : cache)
      if (e.family == family && e.name == name) return &e;
    return nullptr;
  }
};

// One lookup of (name, family). The running thread holds a reference, so the
// record outlives the service if it must.
struct CPGAsyncDomain::Request {
  // Forms a cycle with Core::requests, which the service's destructor breaks by clearing the list.
  std::shared_ptr<Core> core;
  std::string name;
  unsigned family = 0;
  // Atomic because a later RequestReuse for the same name may change it while the thread reads it
  // without a lock.
  std::atomic<unsigned> log{0};
  unsigned done = 0;     // guarded by core->requestLock: 0 resolving, 1 found, 2 nothing
  bool running = false;  // guarded by core->requestLock
};

void *CPGAsyncDomain::threadProc(void *arg) {
  // Takes over the heap-allocated reference from startThread, so every way out releases it.
  std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request> *>(arg));
  pgThreadNameSet("pgDomain");
  Request &req = **self;
  Core &core = *req.core;
  PGAddr found[kMaxAddrs];
  unsigned count = selectFrom(core.lookup, req.name.c_str(), req.family, found, kMaxAddrs, req.log.load());
  if (req.log.load())
    pgLogDebug("CPGAsyncDomain::ThreadProc: resolution return. szDomain=%s, uRetSize=%u", req.name.c_str(),
               count);
  unsigned result = count ? 1 : 2;
  {
    std::lock_guard lock(core.cacheLock);
    // The entry may have been dropped or have expired during the lookup, and the answer is then
    // discarded. If it was created anew meanwhile, this answer fills the new one.
    if (Core::Entry *e = core.find(req.name, req.family)) {
      e->state = result;
      e->stamp = core.clock();
      e->count = count;
      std::copy(found, found + count, e->addrs);
    }
  }
  // Declared after self, so the mutex is released before the reference that may be the last one
  // keeping the core alive.
  std::lock_guard lock(core.requestLock);
  req.done = result;
  req.running = false;
  return nullptr;
}

// Called with the request lock held.
bool CPGAsyncDomain::startThread(const std::shared_ptr<Request> &request) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The new thread owns this copy once pthread_create succeeds; on failure it is deleted here.
  auto *arg = new std::shared_ptr<Request>(request);
  request->done = 0;
  // Set before the thread exists. The caller's request lock also keeps the thread from marking
  // itself finished until the caller is through.
  request->running = true;
  pthread_t thread;
  int ret = pthread_create(&thread, &attr, threadProc, arg);
  pthread_attr_destroy(&attr);
  if (ret != 0) {
    delete arg;
    request->running = false;
    return false;
  }
  return true;
}

// The functions are moved into the core because a lookup thread may still call the clock after the
// service is gone; whatever they refer to must live that long too.
CPGAsyncDomain::CPGAsyncDomain(Env env) : m_core(std::make_shared<Core>()) {
  m_core->lookup = env.lookup ? std::move(env.lookup) : PGLookupFn(pgLookupSystem);
  m_core->clock = env.clock ? std::move(env.clock) : monotonicMs;
  m_core->sleep = env.sleep ? std::move(env.sleep)
                            : [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

CPGAsyncDomain::~CPGAsyncDomain() {
  // Threads still resolving keep the core and their request alive and finish
  // into them; everything else goes now.
  std::lock_guard cacheLock(m_core->cacheLock);
  m_core->cache.clear();
  std::lock_guard requestLock(m_core->requestLock);
  m_core->requests.clear();
}

// Returns the number of addresses available, at most max, or 0 when the name failed or is still
// resolving. A null out still gets the count.
unsigned CPGAsyncDomain::RequestReuse(const char *name, unsigned family, PGAddr *out, unsigned max,
                                      unsigned timeoutMs, unsigned log) {
  if (!name || std::strlen(name) > kMaxName) return 0;
  Core &core = *m_core;
  const std::string key = name;
  // One more pass than waits: a timeout of 0 gives a single pass, which returns a cached answer or
  // starts the lookup and leaves at once.
  const unsigned passes = timeoutMs / kPassMs + 1;
  unsigned copied = 0;
  for (unsigned pass = 0; pass < passes; ++pass) {
    unsigned state;
    {
      std::lock_guard lock(core.cacheLock);
      std::uint32_t now = core.clock();
      Core::Entry *e = core.find(key, family);
      if (!e) {
        core.cache.push_back({key, family, 0, now});
        e = &core.cache.back();
      }
      // Unsigned subtraction survives the clock's wrap: now 5 and stamp 0xFFFFFFFB give an age of
      // 10.
      bool stale = e->state == 1 && std::uint32_t(now - e->stamp) > kKeepMs;
      // A failed entry is retried only on the first pass. On later passes a failure belongs to the
      // lookup this call waited for and ends the loop.
      if (stale || (e->state == 2 && pass == 0)) {
        e->state = 0;
        e->stamp = now;
        e->count = 0;
      }
      if (e->state == 1) {
        copied = std::min(max, e->count);
        if (out) std::copy(e->addrs, e->addrs + copied, out);
      }
      state = e->state;
    }
    {
      std::lock_guard lock(core.requestLock);
      std::shared_ptr<Request> req;
      for (auto &r : core.requests)
        if (r->family == family && r->name == key) req = r;
      if (!req && state == 0) {
        req = std::make_shared<Request>();
        req->core = m_core;
        req->name = key;
        req->family = family;
        req->log = log;
        core.requests.push_back(req);
        if (!startThread(req)) {
          pgLogPrint(0, "AsyncDomain:RequestAlloc, start thread failed!");
          // The entry stays in its resolving state, so the next pass finds no request and tries to
          // start a thread again.
          core.requests.remove(req);
        }
      } else if (req && state == 0) {
        req->log = log;
        // A finished request whose entry was reset runs again; one still
        // resolving is left alone.
        if (!req->running) {
          if (log) pgLogDebug("CPGAsyncDomain::RequestReuse: Thread wait terminate. Domain=%s", name);
          if (!startThread(req)) pgLogPrint(0, "AsyncDomain:RequestReuse, start thread failed!");
        }
      } else if (req && req->done != 0 && !req->running) {
        core.requests.remove(req);
      }
    }
    if (state != 0 || pass + 1 == passes) break;
    core.sleep(kPassMs);
  }

  {
    // Sweeps finished requests of all names, including those whose callers gave up waiting;
    // running ones stay for later calls to join.
    std::lock_guard lock(core.requestLock);
    core.requests.remove_if([](const std::shared_ptr<Request> &r) { return r->done != 0 && !r->running; });
  }
  {
    std::lock_guard lock(core.cacheLock);
    std::uint32_t now = core.clock();
    // Expiry ignores the state, so an entry still resolving after kKeepMs goes as well.
    core.cache.remove_if([now](const Core::Entry &e) { return std::uint32_t(now - e.stamp) > kKeepMs; });
  }
  return copied;
}

// Forgets the cached answer for exactly this name and family. A lookup already running is not
// stopped.
void CPGAsyncDomain::CacheDrop(const char *name, unsigned family) {
  if (!name) return;
  std::lock_guard lock(m_core->cacheLock);
  m_core->cache.remove_if([&](const Core::Entry &e) { return e.family == family && e.name == name; });
}

unsigned CPGAsyncDomain::ToAddr(const char *text, unsigned family, PGAddr *out, unsigned max,
                                unsigned *nameFlag, unsigned timeoutMs, unsigned quiet) {
  if (!quiet && text) {
    pgLogDebug("pgDomainToAddr: szDomain='%s'", text);
    pgLogPrint(1, "pgDomainToAddr: lpszDomain='%s'", text);
  }
  // Cleared before the checks, so the caller gets a defined value on every return; it becomes 1
  // only when a host name goes to RequestReuse, whether or not that succeeds.
  if (nameFlag) *nameFlag = 0;
  if (!text || !out || max == 0) return 0;
  // Empty text succeeds with one all-zero record.
  if (!*text) {
    out[0] = PGAddr{};
    return 1;
  }
  if (isHexText(text)) {
    PGAddr a{};
    if (!pgAddrFromHex(text, &a)) return 0;
    out[0] = a;
    return 1;
  }
  char host[128] = {}, portText[16] = {};
  if (!pgPaserDomainIPnPort(text, host, portText)) return 0;
  unsigned long port = 0;
  if (portText[0]) {
    port = std::strtoul(portText, nullptr, 10);
    // Also catches numbers too large for strtoul, which returns its maximum for them.
    if (port > 65535) return 0;
  }
  unsigned count;
  std::string h = host;
  if (isIPv4Literal(h) || isIPv6Literal(h)) {
    count = selectFrom(m_core->lookup, host, family, out, max, quiet ? 0 : 1);
  } else {
    if (h.empty()) return 0;
    if (family == 2) family = g_familyPolicy.load();
    if (nameFlag) *nameFlag = 1;
    count = RequestReuse(host, family, out, max, timeoutMs, quiet ? 0 : 1);
  }
  // Cached records carry no port, so one cache entry serves the same host with different ports.
  for (unsigned i = 0; i < count; ++i) out[i].usPort = static_cast<unsigned short>(port);
  return count;
}

// Starts no lookup itself: it drops the cached answer so that the next request resolves the name
// afresh. Returns 1 for a host name, 0 for literals and text that cannot be split.
unsigned CPGAsyncDomain::ResolveStart(const char *text, unsigned family) {
  if (!text || isHexText(text)) return 0;
  char host[128] = {}, portText[16] = {};
  if (!pgPaserDomainIPnPort(text, host, portText)) return 0;
  std::string h = host;
  if (h.empty() || isIPv4Literal(h) || isIPv6Literal(h)) return 0;
  CacheDrop(host, family);
  return 1;
}

namespace {
std::atomic<CPGAsyncDomain *> g_domain{nullptr};
}  // namespace

// The built-in service is constructed on the first call that finds no replacement set.
CPGAsyncDomain &pgAsyncDomain() {
  if (CPGAsyncDomain *given = g_domain.load()) return *given;
  static CPGAsyncDomain instance;
  return instance;
}

// The pointer is not owned, so the object must outlive its use here; null brings back the built-in
// service.
void pgAsyncDomainUse(CPGAsyncDomain *domain) {
  g_domain = domain;
}

unsigned pgDomainToAddr(const char *text, unsigned family, PGAddr *out, unsigned max, unsigned *nameFlag,
                        unsigned timeoutMs, unsigned quiet) {
  return pgAsyncDomain().ToAddr(text, family, out, max, nameFlag, timeoutMs, quiet);
}

unsigned pgDomainResolveStart(const char *text, unsigned family) {
  return pgAsyncDomain().ResolveStart(text, family);
}

// Values above 2 are ignored and the previous policy stays.
void pgDomainSetFamily(unsigned family) {
  if (family <= 2) g_familyPolicy = family;
}

void pgDomainSetRandom(unsigned on) {
  g_random = on ? 1 : 0;
}
