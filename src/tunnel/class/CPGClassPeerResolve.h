#pragma once
// CPGClassPeerResolve: the peer class's name resolutions: the resolver
// (injectable; the engine's own looks names up with the OS), the queue of
// pending resolutions of a peer's or the server's addresses and of the
// server's name lookups (256 at most), stepped each second, and the NAT64
// form of a redirect address.
//
// Threading: used with the node lock held only; no lock of its own.

#include <functional>
#include <list>
#include <string>

#include "tunnel/class/CPGClassPeerTypes.h"
#include "tunnel/class/PGPeerSockets.h"

class CPGClassPeerResolve {
 public:
  // How long a lookup made while answering a request may wait, and how many
  // seconds a peer's pending resolution is tried.
  static constexpr unsigned int kWaitMs = 1500;
  static constexpr unsigned int kTries = 30;

  void SetResolver(PGPeerResolveFn fn) { m_resolver = std::move(fn); }
  // Installs the OS resolver when none is set.
  void Ensure();
  // Resolves text (family 0 IPv4, 1 IPv6, 2 both) into up to max records;
  // the count, 0 while unresolved or without a resolver.
  unsigned int Lookup(const char *text, unsigned int family, PGAddr *out, unsigned int max,
                      unsigned int timeoutMs) const;
  // Queues a resolution (or refreshes the same one); 0 when the queue is full.
  unsigned int Add(PGPeerResolveFor action, unsigned int object, const char *addr, const char *proxy,
                   const char *proxy6, unsigned int value, unsigned int countdown);
  void Delete(PGPeerResolveFor action, unsigned int object, const char *addr, const char *proxy,
              const char *proxy6);
  // One second: each record tries its names again; one resolved or out of
  // tries goes to done with 1 when every name resolved.
  void TimerProc(const std::function<void(const PeerResolve &, unsigned int success)> &done);
  unsigned int Count() const { return unsigned(m_resolve.size()); }
  // Rewrites "Redirect.SvrAddr" of a login reply's parameter text into its
  // NAT64 form; false when nothing changed.
  static bool Nat64RedirectRewrite(IPGPeerSockets &sock, const char *param, std::string &out);
  // The hex text of an address as the queue and the sessions take it;
  // empty for no address.
  static std::string AddrHex(const PGAddr &addr);

 private:
  std::list<PeerResolve> m_resolve;
  PGPeerResolveFn m_resolver;
};
