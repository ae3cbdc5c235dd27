#pragma once
// CPGTunnelAuth: the peer authorisation store. The text given for a peer is
// kept and applied to each new peer object of that peer; an empty text
// removes the record. The text is the peer's credential: only its length
// reaches the log.
//
// Threading: the tunnel module thread only; no lock.

#include <string>
#include <vector>

#include "tunnel/service/CPGTunnelContext.h"

// The authorisation text given to a peer, applied to each new peer object.
struct PGTunnelAuthRecord {
  unsigned peerHandle = 0;
  std::string peer, info;
};

class CPGTunnelAuth {
 public:
  static constexpr size_t kInfoMax = 511;

  explicit CPGTunnelAuth(IPGTunnelContext &ctx) : m_ctx(ctx) {}

  // 1 stored (or removed for an empty info), 0 when refused.
  unsigned Set(const std::string &peer, const std::string &info);
  // Gives the peer's stored text to a new peer object.
  void Apply(const std::string &peer, unsigned handle);
  const std::vector<PGTunnelAuthRecord> &Records() const { return m_auths; }
  void Clear() { m_auths.clear(); }

 private:
  IPGTunnelContext &m_ctx;
  std::vector<PGTunnelAuthRecord> m_auths;
};
