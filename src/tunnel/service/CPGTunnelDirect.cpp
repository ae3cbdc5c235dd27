// Direct tunnels (made by this node without the server, remembered across
// restarts), their peer objects after a LAN scan, the accepting side's
// "Active" notice, and the peer authorisation store.

#include <cstdlib>

#include "CPGAsyncDomain.h"
#include "CPGOMLParser.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

constexpr unsigned kResolveMs = 200;
constexpr unsigned kDirectFlags = kPGTunnelFlagStrict | kPGTunnelFlagDirect;

// The "cnntadd" answer of a direct add; empty when over 127 bytes.
std::string addAnswer(const std::string &clientAddr) {
  const std::string body =
      "cnntadd:{\"result\":\"0\",\"clientaddr\":\"" + pgTunnelJsonEscape(clientAddr) + "\"}";
  return body.size() < 128 ? body : std::string();
}

}  // namespace

std::string CPGTunnel::DirectTunnelName(const std::string &peer, const std::string &clientAddr) {
  std::string name = "__DirectTunnel_" + peer + "_" + clientAddr;
  return name.size() <= kDirectNameMax ? name : std::string();
}

std::string CPGTunnel::DirectTunnelElement(const DirectRecord &r) {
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

CPGTunnel::DirectRecord *CPGTunnel::DirectFind(const std::string &name) {
  for (DirectRecord &r : m_directs) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

unsigned CPGTunnel::DirectTunnelBackAdd(const DirectRecord &record) {
  if (DirectFind(record.name)) return 0;
  for (const DirectRecord &r : m_directs) {
    if (!record.clientAddr.empty() && r.clientAddr == record.clientAddr) return 13;
  }
  PGAddr addr{};
  if (!pgDomainToAddr(record.clientAddr.c_str(), 2, &addr, 1, nullptr, kResolveMs, 0)) {
    pgTunnelLog("Tunnel: DirectTunnelBackAdd: domain to addr, lpszClientAddr=%s", record.clientAddr.c_str());
    return 2;
  }
  if (m_tunnelListen && !m_tunnelListen->PortCheck(addr)) return 13;
  try {
    m_directs.push_back(record);
  } catch (...) {
    pgTunnelLog("Tunnel: DirectTunnelBackAdd: alloc tunnel back failed");
    return 1;
  }
  return 0;
}

unsigned CPGTunnel::DirectTunnelBackDel(const std::string &name) {
  for (auto it = m_directs.begin(); it != m_directs.end(); ++it) {
    if (it->name == name) {
      m_directs.erase(it);
      return 0;
    }
  }
  return 18;
}

void CPGTunnel::DirectTunnelBackResume() {
  for (const DirectRecord &r : m_directs) {
    if (m_tunnels.TunnelFind(r.name) != kPGTunnelNone) continue;
    const std::string element = DirectTunnelElement(r);
    if (element.empty()) continue;
    std::string name;
    if (m_tunnels.TunnelAdd(element, kDirectFlags, &name, nullptr) == kPGTunnelNone) {
      pgLogPrint(1, "Tunnel: DirectTunnelBackResume, TunnelAdd failed, sName=%s", r.name.c_str());
    }
  }
}

unsigned CPGTunnel::DirectTunnelAdd(const std::string &peer, unsigned type, const std::string &encrypt,
                                    const std::string &listenAddr, const std::string &clientAddr,
                                    unsigned handle) {
  if (type > kPGTunnelProxy) return 2;
  DirectRecord r;
  r.type = type;
  r.section = type == kPGTunnelTcp ? "Tcp" : "Proxy";
  r.name = DirectTunnelName(peer, clientAddr);
  // A name that does not fit is refused rather than cut, so two tunnels
  // never share one.
  if (r.name.empty()) return 2;
  r.peer = peer;
  r.encrypt = encrypt;
  r.listenAddr = listenAddr;
  r.clientAddr = clientAddr;
  const bool existed = DirectFind(r.name) != nullptr;
  if (const unsigned code = DirectTunnelBackAdd(r)) return code;
  if (m_started) {
    unsigned code = 0;
    const std::string element = DirectTunnelElement(r);
    std::string name;
    if (element.empty()) {
      code = 2;
    } else if (m_tunnels.TunnelAdd(element, kDirectFlags, &name, nullptr) == kPGTunnelNone) {
      code = 13;
    }
    if (code) {
      if (!existed) DirectTunnelBackDel(r.name);
      return code;
    }
  }
  HttpReply(handle, addAnswer(clientAddr));
  return 0;
}

unsigned CPGTunnel::DirectTunnelDelete(const std::string &peer, unsigned type, const std::string &listenAddr,
                                       const std::string &clientAddr, unsigned handle) {
  const unsigned index = m_tunnels.TunnelFindByAddrs(peer, type, listenAddr, clientAddr);
  if (index != kPGTunnelNone) {
    DirectTunnelBackDel(m_tunnels.Entry(index)->key);
    m_tunnels.TunnelFree(index);
  } else {
    const std::string name = DirectTunnelName(peer, clientAddr);
    if (name.empty() || DirectTunnelBackDel(name) != 0) return 18;
  }
  const bool local = handle & kCnntLocalMark;
  HttpReply(handle & ~kCnntLocalMark,
            std::string(local ? "cnntlcldelete" : "cnntdelete") + ":{\"result\":\"0\"}");
  return 0;
}

bool CPGTunnel::DirectTunnelPeerLanScan(const std::string &peer, const std::string &addr) {
  pgLogPrint(2, "Tunnel: DirectTunnelPeerLanScan: sPeer=%s, sAddr=%s", peer.c_str(), addr.c_str());
  if (!m_node) return false;
  unsigned made = 0;
  bool matched = false;
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (!(e.flags & kPGTunnelFlagDirect) || e.peerOut != peer) continue;
    matched = true;
    if (!made) {
      if (e.peerHandle) m_node->ObjectDelete(e.peerHandle);
      e.peerHandle = 0;
      made = addr.empty()
                 ? m_node->PeerAdd(peer, m_cfg.connectTimeout, m_cfg.channelMode, m_cfg.multiPathMode)
                 : m_node->PeerAddStatic(peer, addr);
      if (made) PeerAuthApply(peer, made);
    }
    if (made) {
      e.flags = addr.empty() ? (e.flags & ~kPGTunnelFlagStatic) : (e.flags | kPGTunnelFlagStatic);
      e.peerHandle = made;
      if (m_sessLink) {
        m_sessLink->Retarget(m_tunnels.Handle(i), made);
        m_sessLink->RequestResend(m_tunnels.Handle(i));
      }
    }
    pgLogPrint(2, "Tunnel: DirectTunnelPeerLanScan: Recreate sPeer=%s, uPeer=%u", peer.c_str(), e.peerHandle);
  }
  if (matched) return true;
  if (peer != m_account.peerId) {
    if (const unsigned object = m_node->ObjectGetByName(peer)) {
      m_node->ObjectDelete(object);
      pgLogPrint(2, "Tunnel: DirectTunnelPeerLanScan: Delete no tunnel, sPeer=%s, uPeer=%u", peer.c_str(),
                 object);
    }
  }
  return false;
}

std::vector<unsigned> CPGTunnel::ActiveNumbers(const std::string &list) {
  std::vector<unsigned> out;
  const char *text = list.c_str();
  size_t pos = 0;
  do {
    char *end = nullptr;
    const unsigned long n = std::strtoul(text + pos, &end, 10);
    out.push_back(static_cast<unsigned>(n));
    pos = static_cast<size_t>(end - text) + 1;
  } while (pos < list.size() && out.size() < kActiveListMax);
  return out;
}

void CPGTunnel::PeerNotifyActive(unsigned peer, const std::string &list) {
  const std::string name = m_node ? m_node->ObjectGetName(peer) : std::string();
  pgTunnelLog("Tunnel::PeerNotifyActive, Active. szPeer=%s, TcpSessList=%s", name.c_str(), list.c_str());
  const std::vector<unsigned> numbers = ActiveNumbers(list);
  if (m_sessLink) m_sessLink->PeerActive(peer, numbers);
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (m_tunnels.IsServed(e) && e.peerHandle == peer) e.lastActive = m_tick;
  }
}

unsigned CPGTunnel::PeerAuthSet(const std::string &peer, const std::string &info) {
  // The text is the peer's credential: only its length reaches the log.
  pgLogPrint(3, "Tunnel: PeerAuthSet, lpszPeer=%s, Info=<%zu bytes>", peer.c_str(), info.size());
  if (info.size() > kAuthInfoMax) return 0;
  AuthRecord *record = nullptr;
  for (AuthRecord &r : m_auths) {
    if (r.peer == peer) record = &r;
  }
  if (!record) {
    try {
      m_auths.push_back(AuthRecord{0, peer, {}});
    } catch (...) {
      return 0;
    }
    record = &m_auths.back();
  }
  record->peerHandle = m_node ? m_node->ObjectGetByName(peer) : 0;
  record->info = info;
  if (record->peerHandle) {
    const unsigned err = m_node->PeerAuthSetInfo(record->peerHandle, info);
    if (static_cast<int>(err) > 0)
      pgLogPrint(3, "TunnelNode: PeerAuthSetInfo, try, iErr=%d", static_cast<int>(err));
  }
  if (info.empty()) {
    for (auto it = m_auths.begin(); it != m_auths.end(); ++it) {
      if (it->peer == peer) {
        m_auths.erase(it);
        break;
      }
    }
  }
  return 1;
}

void CPGTunnel::PeerAuthApply(const std::string &peer, unsigned handle) {
  for (AuthRecord &r : m_auths) {
    if (r.peer != peer || r.peerHandle == handle) continue;
    if (m_node) {
      const unsigned err = m_node->PeerAuthSetInfo(handle, r.info);
      if (static_cast<int>(err) > 0)
        pgLogPrint(3, "TunnelNode: PeerAuthSetInfo, try, iErr=%d", static_cast<int>(err));
    }
    r.peerHandle = handle;
    return;
  }
}
