// The addresses of peers and of the server peer (request 37), the pending
// resolutions stepped each second, and the server address applied again.

#include <cstring>
#include <string>

#include "CPGAsyncDomain.h"
#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerAddr.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::readRecord;

// Turns address text from the application into a session address for a peer entry. reqAddr checks
// the record and looks the names up; what resolves at once goes straight to ResoluteSvrAddr, while
// the rest is queued in m_resolve and reaches the same method later through ResoluteTimerProc. An
// error is the return value on the first path and goes through m_t.outcome on the second. The
// server's address text is also kept, so that svrAddrReapply can send it through reqAddr again.
constexpr unsigned int kTextMax = 127;
// The largest signed 32-bit value, in practice no limit, so a server name that does not resolve
// stays queued far longer than a peer's.
constexpr unsigned int kResolveTriesServer = 0x7FFFFFFF;

}  // namespace

unsigned int CPGClassPeerAddr::reqAddr(unsigned int i, const void *data, unsigned int len) {
  PeerUnit &p = m_t.units[i];
  if (!data) return 2;
  if (!(p.uFlags & (kPGPeerAddServer | kPGPeerAddAllowed))) return 13;
  std::string f[3];
  if (const unsigned int r =
          readRecord(data, len, 384,
                     {{"Addr", 0, 128, false}, {"Proxy", 128, 128, false}, {"Proxy6", 256, 128, false}}, f))
    return r;
  // The record's fields are 128 bytes wide, so 127 characters leave room for a terminator. Only
  // the main address is mandatory.
  if (f[0].empty() || f[0].size() > kTextMax || f[1].size() > kTextMax || f[2].size() > kTextMax) return 2;
  // Stored before the lookup, so the text can be applied again even if the name does not resolve
  // now.
  if (i == m_t.svr) m_svrAddrText = f[0];
  m_resolve.Ensure();
  PGAddr addrs[8]{};
  const unsigned int n = m_resolve.Lookup(f[0].c_str(), 2, addrs, 8, CPGClassPeerResolve::kWaitMs);
  const unsigned int obj = p.uObject;
  // A 0 here means only that the request was queued; a later failure is reported by the timer. 1
  // means it could not be queued.
  if (!n) {
    return m_resolve.Add(PGPeerResolveFor::AddrRequest, obj, f[0].c_str(), f[1].c_str(), f[2].c_str(), 0,
                         i == m_t.svr ? kResolveTriesServer : CPGClassPeerResolve::kTries)
               ? 0
               : 1;
  }
  if (pgAddrType(&addrs[0]) == kPgAddrEmpty) return 2;
  PGAddr proxy{}, proxy6{};
  const bool four = !f[1].empty();
  if (four || !f[2].empty()) {
    // One proxy is looked up: the Proxy text if given, otherwise Proxy6. If it does not resolve,
    // the whole request is queued, including the main address already found.
    if (!m_resolve.Lookup((four ? f[1] : f[2]).c_str(), four ? 0 : 1, four ? &proxy : &proxy6, 1,
                          CPGClassPeerResolve::kWaitMs)) {
      return m_resolve.Add(PGPeerResolveFor::AddrRequest, obj, f[0].c_str(), f[1].c_str(), f[2].c_str(), 0,
                           CPGClassPeerResolve::kTries)
                 ? 0
                 : 1;
    }
  }
  // An earlier request with the same texts may still be pending; removing it keeps the timer from
  // applying the address a second time.
  m_resolve.Delete(PGPeerResolveFor::AddrRequest, obj, f[0].c_str(), f[1].c_str(), f[2].c_str());
  return ResoluteSvrAddr(i, addrs, n, proxy, proxy6, 1);
}

unsigned int CPGClassPeerAddr::ResoluteSvrAddr(unsigned int i, const PGAddr *addrs, unsigned int count,
                                               const PGAddr &proxy, const PGAddr &proxy6,
                                               unsigned int success) {
  // After a failure, 11 says the main address did yield results, and 2 says it yielded none.
  if (!success) return count ? 11 : 2;
  if (!m_t.inUse(i) || !count) return 2;
  unsigned int owner = kPGPeerNotFound;
  // Stops at the first address some entry holds. An address held by a different entry refuses the
  // request with 17.
  for (unsigned int k = 0; k < count && owner == kPGPeerNotFound; ++k) owner = m_t.FindByAddr(addrs[k]);
  if (owner != kPGPeerNotFound && owner != i) return 17;
  PGAddr use = addrs[0];
  if (i == m_t.svr) {
    m_t.sock->SetSvrName(m_svrAddrText.c_str());
    if (!m_t.sock->SetProxy(addrs, count)) return 1;
    // The layer has its new name and address list by now; an entry that already holds one of the
    // addresses needs no new session.
    if (owner == i) return 0;
    // For the server, the layer chooses among the addresses given; an empty one is passed on if it
    // has none to offer.
    if (!m_t.sock->ProxyAddrGet(&use)) use = PGAddr{};
  } else {
    if (owner == i) return 0;
    // Each proxy may be empty but must otherwise match its family: an IPv6 address in proxy gives
    // 2.
    if (pgAddrType(&proxy) != kPgAddrEmpty && pgAddrType(&proxy) != kPgAddrIPv4) return 2;
    if (pgAddrType(&proxy6) != kPgAddrEmpty && pgAddrType(&proxy6) != kPgAddrIPv6) return 2;
  }
  return m_link.HelperPeerSetAddr(i, use, CPGClassPeerResolve::AddrHex(proxy).c_str(),
                                  CPGClassPeerResolve::AddrHex(proxy6).c_str());
}

void CPGClassPeerAddr::svrAddrReapply(unsigned int onlyName) {
  if (m_t.svr == kPGPeerNone || m_svrAddrText.empty()) return;
  if (onlyName && !pgDomainResolveStart(m_svrAddrText.c_str(), 2)) return;
  CPGStringValue text;
  if (!pgOMLFormat(text, "(Addr){%s}(Proxy){}(Proxy6){}", m_svrAddrText.c_str())) return;
  if (const unsigned int r = reqAddr(m_t.svr, text.Str(), 0))
    pgLogPrint(1, "ClassPeer: server address applied again, iErr=%u", r);
}

void CPGClassPeerAddr::ResoluteTimerProc() {
  m_resolve.TimerProc([this](const PeerResolve &done, unsigned int success) {
    // The entry may have gone while the name was pending, so the index is found afresh from the
    // object handle and a vanished object is skipped.
    const unsigned int i = m_t.privOf(done.object);
    if (i == kPGPeerNotFound) return;
    pgLogDebug("CPGClassPeer::ResoluteTimerProc: uAction=%u, Addr=%s, Proxy=%s, Proxy6=%s, Sussess=%u",
               unsigned(done.action), done.addr.c_str(), done.proxy.c_str(), done.proxy6.c_str(), success);
    if (done.action == PGPeerResolveFor::StatusReply) {
      const PGAddr addr = done.addrCount ? done.addrs[0] : PGAddr{};
      if (const unsigned int e =
              m_link.ResoluteRecvStatusReply(i, addr, done.proxyAddr, done.proxy6Addr, done.value, success))
        m_link.PeerOffLine(i, e);
    } else if (done.action == PGPeerResolveFor::AddrRequest) {
      // Only an error is reported from here, under method 37, the request that queued the lookup.
      if (const unsigned int e =
              ResoluteSvrAddr(i, done.addrs, done.addrCount, done.proxyAddr, done.proxy6Addr, success))
        m_t.outcome(done.object, 37, e);
    } else if (done.action == PGPeerResolveFor::NameLookup) {
      // A reply goes out for a failed lookup too, carrying an empty address.
      m_service.SendResolveReply(done.addr.c_str(), done.addrCount ? done.addrs[0] : PGAddr{});
    }
  });
}
