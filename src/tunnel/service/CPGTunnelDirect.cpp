// Direct tunnels: made by this node without the server, remembered across
// restarts, and their peer objects after a LAN scan.

#include "tunnel/service/CPGTunnelDirect.h"
#include "CPGAsyncDomain.h"
#include "CPGOMLParser.h"
#include "PGLog.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

// Keeps a list of tunnels this node defines itself and mirrors it into the tunnel table while the
// service runs. Add stores a record through BackAdd and then creates the table entry from its
// element text; Delete removes both. The list outlives a node stop, and BackResume puts back the
// records the table lacks. PeerLanScan works on the table entries instead: it gives the direct
// tunnels of one peer a new shared peer object and points their sessions at it.
constexpr unsigned kResolveMs = 200;
constexpr unsigned kDirectFlags = kPGTunnelFlagStrict | kPGTunnelFlagDirect;

// The "cnntadd" answer of a direct add; empty when over 127 bytes.
std::string addAnswer(const std::string &clientAddr) {
  // The fixed text takes 38 bytes, so an escaped address of up to 89 bytes fits: 38 + 89 = 127.
  // With one more byte the returned answer is empty.
  const std::string body =
      "cnntadd:{\"result\":\"0\",\"clientaddr\":\"" + pgTunnelJsonEscape(clientAddr) + "\"}";
  return body.size() < 128 ? body : std::string();
}

}  // namespace

std::string CPGTunnelDirect::Name(const std::string &peer, const std::string &clientAddr) {
  // Prefix and separator take 16 bytes, leaving 239 for peer and address together. Type and listen
  // address are not part of the name, so two tunnels that differ only in those count as the same
  // one.
  std::string name = "__DirectTunnel_" + peer + "_" + clientAddr;
  return name.size() <= kNameMax ? name : std::string();
}

std::string CPGTunnelDirect::Element(const PGTunnelDirectRecord &r) {
  CPGStringValue text;
  if (!pgOMLFormat(
          text,
          "(%s){(Type){%u}(Option){(Encrypt){%s}(Compress){0}}(%s){(PeerOut){%s}(AddrIn){%s}(AddrSvr){%s}}}",
          r.name.c_str(), r.type, r.encrypt.c_str(), r.section.c_str(), r.peer.c_str(), r.clientAddr.c_str(),
          r.listenAddr.c_str())) {
    return {};
  }
  const std::string out = text.Str();
  return out.size() <= kElementMax ? out : std::string();
}

// The pointer refers into the vector, so it must not be kept across BackAdd, BackDel or Clear.
PGTunnelDirectRecord *CPGTunnelDirect::Find(const std::string &name) {
  for (PGTunnelDirectRecord &r : m_directs) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const PGTunnelDirectRecord *CPGTunnelDirect::Match(const std::string &peer, unsigned type,
                                                   const std::string &listenAddr,
                                                   const std::string &clientAddr) const {
  for (const PGTunnelDirectRecord &r : m_directs) {
    if (r.type != type || type > kPGTunnelProxy || r.peer.empty() || r.peer != peer) continue;
    // The listen address counts for TCP only, and an empty one never matches; a proxy tunnel is
    // found whatever listen address is passed.
    if (type == kPGTunnelTcp && (r.listenAddr.empty() || r.listenAddr != listenAddr)) continue;
    // An empty client address acts as a wildcard and returns the first record that fits the rest;
    // a given one must be equal.
    if (clientAddr.empty() || (!r.clientAddr.empty() && r.clientAddr == clientAddr)) return &r;
  }
  return nullptr;
}

const PGTunnelDirectRecord *CPGTunnelDirect::ByClient(const std::string &clientAddr) const {
  for (const PGTunnelDirectRecord &r : m_directs) {
    if (!r.clientAddr.empty() && r.clientAddr == clientAddr) return &r;
  }
  return nullptr;
}

unsigned CPGTunnelDirect::BackAdd(const PGTunnelDirectRecord &record) {
  // A known name is a success and the old record stays as it is, so adding again with another
  // encrypt value does not change what is stored.
  if (Find(record.name)) return 0;
  for (const PGTunnelDirectRecord &r : m_directs) {
    // The name differs at this point, so an equal client address means that another tunnel, for
    // example one to a different peer, already holds it.
    if (!record.clientAddr.empty() && r.clientAddr == record.clientAddr) return 13;
  }
  PGAddr addr{};
  if (!pgDomainToAddr(record.clientAddr.c_str(), 2, &addr, 1, nullptr, kResolveMs, 0)) {
    pgTunnelLog("Tunnel: DirectTunnelBackAdd: domain to addr, lpszClientAddr=%s", record.clientAddr.c_str());
    return 2;
  }
  // Without a listen part the port cannot be checked and the record is accepted.
  if (IPGTunnelListen *listen = m_ctx.CtxListen(); listen && !listen->PortCheck(addr)) return 13;
  try {
    m_directs.push_back(record);
  } catch (...) {
    pgTunnelLog("Tunnel: DirectTunnelBackAdd: alloc tunnel back failed");
    return 1;
  }
  return 0;
}

unsigned CPGTunnelDirect::BackDel(const std::string &name) {
  for (auto it = m_directs.begin(); it != m_directs.end(); ++it) {
    if (it->name == name) {
      m_directs.erase(it);
      return 0;
    }
  }
  return 18;
}

void CPGTunnelDirect::BackResume() {
  for (const PGTunnelDirectRecord &r : m_directs) {
    // Entries already in the table are skipped, so a repeated call makes no duplicates. A record
    // whose add fails stays in the list and gets another try at the next resume.
    if (m_tunnels.TunnelFind(r.name) != kPGTunnelNone) continue;
    const std::string element = Element(r);
    if (element.empty()) continue;
    std::string name;
    if (m_tunnels.TunnelAdd(element, kDirectFlags, &name, nullptr) == kPGTunnelNone) {
      pgLogPrint(1, "Tunnel: DirectTunnelBackResume, TunnelAdd failed, sName=%s", r.name.c_str());
    }
  }
}

unsigned CPGTunnelDirect::Add(const std::string &peer, unsigned type, const std::string &encrypt,
                              const std::string &listenAddr, const std::string &clientAddr, unsigned handle) {
  if (type > kPGTunnelProxy) return 2;
  PGTunnelDirectRecord r;
  r.type = type;
  r.section = type == kPGTunnelTcp ? "Tcp" : "Proxy";
  r.name = Name(peer, clientAddr);
  // A name that does not fit is refused rather than cut, so two tunnels
  // never share one.
  if (r.name.empty()) return 2;
  r.peer = peer;
  r.encrypt = encrypt;
  r.listenAddr = listenAddr;
  r.clientAddr = clientAddr;
  // Must be read before BackAdd, which also returns 0 for a known name. Only a record added by
  // this call is taken back when the table refuses the entry; an older one survives the failure.
  const bool existed = Find(r.name) != nullptr;
  if (const unsigned code = BackAdd(r)) return code;
  // While the service is stopped the record alone is enough: the command is answered with 0 and
  // BackResume creates the entry after the start.
  if (m_ctx.CtxStarted()) {
    unsigned code = 0;
    const std::string element = Element(r);
    std::string name;
    if (element.empty()) {
      code = 2;
    } else if (m_tunnels.TunnelAdd(element, kDirectFlags, &name, nullptr) == kPGTunnelNone) {
      code = 13;
    }
    if (code) {
      if (!existed) BackDel(r.name);
      return code;
    }
  }
  m_ctx.CtxReply(handle, addAnswer(clientAddr));
  return 0;
}

unsigned CPGTunnelDirect::Delete(const std::string &peer, unsigned type, const std::string &listenAddr,
                                 const std::string &clientAddr, unsigned handle) {
  const unsigned index = m_tunnels.TunnelFindByAddrs(peer, type, listenAddr, clientAddr);
  if (index != kPGTunnelNone) {
    // The record goes first because its name is read from the table entry, which TunnelFree gives
    // up.
    BackDel(m_tunnels.Entry(index)->key);
    m_tunnels.TunnelFree(index);
  } else {
    // Without a table entry, as when the node is stopped, the name is rebuilt from peer and client
    // address. Result 18 means that neither place knew the tunnel.
    const std::string name = Name(peer, clientAddr);
    if (name.empty() || BackDel(name) != 0) return 18;
  }
  // The top bit only carries the command's name and must be removed before answering: 0x80000005
  // answers handle 5 as "cnntlcldelete".
  const bool local = handle & kPGTunnelCnntLocalMark;
  m_ctx.CtxReply(handle & ~kPGTunnelCnntLocalMark,
                 std::string(local ? "cnntlcldelete" : "cnntdelete") + ":{\"result\":\"0\"}");
  return 0;
}

bool CPGTunnelDirect::PeerLanScan(const std::string &peer, const std::string &addr) {
  pgLogPrint(2, "Tunnel: DirectTunnelPeerLanScan: sPeer=%s, sAddr=%s", peer.c_str(), addr.c_str());
  IPGTunnelNode *node = m_ctx.CtxNode();
  if (!node) return false;
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  IPGTunnelSessLink *sessLink = m_ctx.CtxSessLink();
  unsigned made = 0;
  bool matched = false;
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (!(e.flags & kPGTunnelFlagDirect) || e.peerOut != peer) continue;
    matched = true;
    // The first matching entry creates the object and the later ones reuse it. If creation fails,
    // made stays 0 and the next matching entry tries again.
    if (!made) {
      // The old object is deleted before a new one is made for the same peer, and the handle is
      // cleared so that a failed creation leaves no stale value in the entry.
      if (e.peerHandle) node->ObjectDelete(e.peerHandle);
      e.peerHandle = 0;
      made = addr.empty() ? node->PeerAdd(peer, cfg.connectTimeout, cfg.channelMode, cfg.multiPathMode)
                          : node->PeerAddStatic(peer, addr);
      // The authorization is applied before the sessions are moved below, so they do not use the
      // new object without it.
      if (made) m_auth.Apply(peer, made);
    }
    if (made) {
      e.flags = addr.empty() ? (e.flags & ~kPGTunnelFlagStatic) : (e.flags | kPGTunnelFlagStatic);
      e.peerHandle = made;
      if (sessLink) {
        // The session is retargeted before the resend is requested, so that the request goes to
        // the new peer object.
        sessLink->Retarget(m_tunnels.Handle(i), made);
        sessLink->RequestResend(m_tunnels.Handle(i));
      }
    }
    pgLogPrint(2, "Tunnel: DirectTunnelPeerLanScan: Recreate sPeer=%s, uPeer=%u", peer.c_str(), e.peerHandle);
  }
  if (matched) return true;
  // With no direct tunnel to the peer, its object is removed if one exists; the node's own peer
  // object is exempt.
  if (peer != m_ctx.CtxOwnPeer()) {
    if (const unsigned object = node->ObjectGetByName(peer)) {
      node->ObjectDelete(object);
      pgLogPrint(2, "Tunnel: DirectTunnelPeerLanScan: Delete no tunnel, sPeer=%s, uPeer=%u", peer.c_str(),
                 object);
    }
  }
  return false;
}
