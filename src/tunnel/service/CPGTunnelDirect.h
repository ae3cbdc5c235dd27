#pragma once
// CPGTunnelDirect: the direct tunnels, made by this node without the server
// and remembered across node restarts, and their peer objects after a LAN
// scan. Each record becomes a strict, direct entry of the tunnel table
// while the node runs (again after every start: BackResume).
//
// Threading: the tunnel module thread only; no lock.

#include <string>
#include <vector>

#include "tunnel/service/CPGTunnelAuth.h"
#include "tunnel/service/CPGTunnelContext.h"
#include "tunnel/service/CPGTunnelTable.h"

// A direct tunnel the node makes by itself, kept across restarts.
struct PGTunnelDirectRecord {
  unsigned type = 0;
  std::string name, peer, encrypt, section, listenAddr, clientAddr;
};

// Marks the reply handle of a "cnntlcldelete" while its answer is pending.
inline constexpr unsigned kPGTunnelCnntLocalMark = 0x80000000u;

class CPGTunnelDirect {
 public:
  static constexpr size_t kNameMax = 255;
  static constexpr size_t kElementMax = 511;

  CPGTunnelDirect(IPGTunnelContext &ctx, CPGTunnelTable &tunnels, CPGTunnelAuth &auth)
      : m_ctx(ctx), m_tunnels(tunnels), m_auth(auth) {}

  // Codes: 0 done (the command is answered), else the command's result.
  unsigned Add(const std::string &peer, unsigned type, const std::string &encrypt,
               const std::string &listenAddr, const std::string &clientAddr, unsigned handle);
  unsigned Delete(const std::string &peer, unsigned type, const std::string &listenAddr,
                  const std::string &clientAddr, unsigned handle);
  unsigned BackAdd(const PGTunnelDirectRecord &record);
  unsigned BackDel(const std::string &name);
  // After a node start: every record not in the table goes in again.
  void BackResume();
  // A LAN scan found the peer (addr empty: through the server): its direct
  // tunnels get a new peer object. true when the peer has one.
  bool PeerLanScan(const std::string &peer, const std::string &addr);

  PGTunnelDirectRecord *Find(const std::string &name);
  const PGTunnelDirectRecord *Match(const std::string &peer, unsigned type, const std::string &listenAddr,
                                    const std::string &clientAddr) const;
  const PGTunnelDirectRecord *ByClient(const std::string &clientAddr) const;
  const std::vector<PGTunnelDirectRecord> &Records() const { return m_directs; }
  void Clear() { m_directs.clear(); }

  // "__DirectTunnel_<peer>_<client address>", empty when over 255 bytes.
  static std::string Name(const std::string &peer, const std::string &clientAddr);
  // The element text of a direct tunnel, empty when over 511 bytes.
  static std::string Element(const PGTunnelDirectRecord &record);

 private:
  IPGTunnelContext &m_ctx;
  CPGTunnelTable &m_tunnels;
  CPGTunnelAuth &m_auth;
  std::vector<PGTunnelDirectRecord> m_directs;
};
