// The peer class's name resolutions.

#include "tunnel/class/CPGClassPeerResolve.h"

#include "CPGAsyncDomain.h"
#include "CPGOMLParser.h"
#include "CPGString.h"
#include "PGLog.h"
#include "pgUtil.h"

namespace {

constexpr unsigned int kResolveMax = 256;

}  // namespace

unsigned int CPGClassPeerResolve::Lookup(const char *text, unsigned int family, PGAddr *out, unsigned int max,
                                         unsigned int timeoutMs) const {
  // Being const, this cannot install a resolver as TimerProc does, so Ensure() or SetResolver()
  // has to come first.
  return m_resolver ? m_resolver(text, family, out, max, timeoutMs) : 0;
}

void CPGClassPeerResolve::Ensure() {
  if (m_resolver) return;
  m_resolver = [](const char *text, unsigned int family, PGAddr *out, unsigned int max, unsigned int ms) {
    return pgDomainToAddr(text, family, out, max, nullptr, ms, 0);
  };
}

std::string CPGClassPeerResolve::AddrHex(const PGAddr &a) {
  if (pgAddrType(&a) == kPgAddrEmpty) return "";
  char buf[80] = {};
  pgAddrToHex(&a, buf, sizeof(buf));
  return buf;
}

unsigned int CPGClassPeerResolve::Add(PGPeerResolveFor action, unsigned int object, const char *addr,
                                      const char *proxy, const char *proxy6, unsigned int value,
                                      unsigned int countdown) {
  // A record is the same when action, object and all three texts match. Refreshing it keeps the
  // names already resolved and succeeds even when the queue is full. The texts must not be null; a
  // missing one is "".
  for (PeerResolve &r : m_resolve) {
    if (r.action == action && r.object == object && r.addr == addr && r.proxy == proxy &&
        r.proxy6 == proxy6) {
      r.value = value;
      r.countdown = countdown;
      return 1;
    }
  }
  if (m_resolve.size() >= kResolveMax) return 0;
  PeerResolve r;
  r.action = action;
  r.object = object;
  r.addr = addr;
  r.proxy = proxy;
  r.proxy6 = proxy6;
  r.value = value;
  r.countdown = countdown;
  m_resolve.push_back(std::move(r));
  return 1;
}

void CPGClassPeerResolve::Delete(PGPeerResolveFor action, unsigned int object, const char *addr,
                                 const char *proxy, const char *proxy6) {
  // Uses the same five keys as Add; value and countdown play no part.
  m_resolve.remove_if([&](const PeerResolve &r) {
    return r.action == action && r.object == object && r.addr == addr && r.proxy == proxy &&
           r.proxy6 == proxy6;
  });
}

void CPGClassPeerResolve::TimerProc(
    const std::function<void(const PeerResolve &, unsigned int success)> &done) {
  // The loop calls m_resolver directly, and an empty std::function would throw.
  Ensure();
  for (auto it = m_resolve.begin(); it != m_resolve.end();) {
    PeerResolve &r = *it;
    // A status reply's address may already be in hex form; setting addrCount here makes the step
    // below skip the resolver.
    if (!(r.done & 1) && r.action == PGPeerResolveFor::StatusReply &&
        pgAddrFromHex(r.addr.c_str(), &r.addrs[0]))
      r.addrCount = 1;
    // A name the server asks about is looked up in IPv4 only.
    const bool lookup = r.action == PGPeerResolveFor::NameLookup;
    const unsigned int family = lookup ? 0 : 2, most = lookup ? 1 : 8;
    // Bits 1, 2 and 4 of done stand for the address, the proxy and the IPv6 proxy. An empty text
    // counts as resolved, and a set bit keeps that name from being looked up again.
    if (!(r.done & 1) && (r.addr.empty() || r.addrCount ||
                          (r.addrCount = m_resolver(r.addr.c_str(), family, r.addrs, most, 0))))
      r.done |= 1;
    if (!(r.done & 2) && (r.proxy.empty() || m_resolver(r.proxy.c_str(), 0, &r.proxyAddr, 1, 0))) r.done |= 2;
    if (!(r.done & 4) && (r.proxy6.empty() || m_resolver(r.proxy6.c_str(), 1, &r.proxy6Addr, 1, 0)))
      r.done |= 4;
    // Counted after the tries, so the last pass still counts: a countdown of 3 gives three passes,
    // and 0 or 1 gives one.
    if (r.countdown) r.countdown--;
    if (r.done != 7 && r.countdown) {
      ++it;
      continue;
    }
    // Moved out and erased before done runs, so done may queue the same names again as a fresh
    // record; adding to a std::list leaves the iterator valid.
    const PeerResolve finished = std::move(r);
    it = m_resolve.erase(it);
    done(finished, finished.done == 7 ? 1 : 0);
  }
}

bool CPGClassPeerResolve::Nat64RedirectRewrite(IPGPeerSockets &sock, const char *param, std::string &out) {
  if (!param || !*param) return false;
  CPGString doc(param);
  IPGOMLParser *parser = pgOMLParserNew();
  if (!parser) return false;
  bool changed = false;
  const char *value = parser->GetContent(&doc, "Redirect.SvrAddr");
  PGAddr a{};
  unsigned int nameFlag = 0;
  // Only a literal address is rewritten; a host name is left for the
  // resolver, which knows the NAT64 prefix itself.
  if (value && (pgAddrIsLiteral(value) || pgAddrFromHex(value, &a)) &&
      pgDomainToAddr(value, 2, &a, 1, &nameFlag, 0, 1) && !nameFlag) {
    // Stripped first, so that an address already in NAT64 form is rebuilt from its IPv4 part; one
    // that is not IPv4 after that stays unchanged.
    sock.Nat64AddrStrip(&a);
    if (pgAddrType(&a) == kPgAddrIPv4 && sock.Nat64AddrBuild(&a)) {
      char hex[80] = {};
      pgAddrToHex(&a, hex, sizeof(hex));
      // A text that grows to 512 characters or more is not handed out, and out keeps its old
      // content.
      if (parser->SetConntent(&doc, "Redirect.SvrAddr", hex) && doc.Length() < 512) {
        out = doc.Str();
        changed = true;
      }
    }
  }
  // The paths after the parser's creation all meet here, so it is released once.
  parser->Release();
  return changed;
}
