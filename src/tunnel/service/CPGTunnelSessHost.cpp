// The tunnel service's side of its TCP sessions: the session messages of
// the loop, the per-second work, and what the sessions read of the tunnel
// table and the account.

#include <cstdlib>

#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

constexpr size_t kNameMax = 127;
constexpr size_t kEventMax = 255;

}  // namespace

bool CPGTunnel::SessInit() {
  PGExtTcpConfig ext;
  ext.uSockCountA = m_cfg.maxSess;
  ext.uSockCountB = m_cfg.maxTunnel;
  ext.uConnectTimeout = m_cfg.connectTimeout;
  ext.uSockBufKB = m_cfg.sessBufSize * 3 / 2;
  ext.uAcceptRate = m_cfg.acceptSpeed;
  ext.uMaxParallel = m_cfg.maxParallel;
  for (const PGTunnelPxyFilter &f : m_cfg.pxyFilter) {
    PGProxyFilterEntry entry;
    entry.mode = static_cast<int>(f.kind);
    entry.text = f.text;
    ext.filters.push_back(entry);
  }
  ext.uReadIdle = m_cfg.upActiveTimeout;
  ext.uWriteIdle = m_cfg.downActiveTimeout;
  ext.uIdleCombine = m_cfg.activeCombine;
  if (!m_extTcp.SetConfig(ext) || !m_sess.Init(m_cfg.maxSess)) return false;
  m_sess.SvrFilterLoad(m_cfg.svrFilter);
  return true;
}

void CPGTunnel::SessStop() {
  m_extTcp.SetStarted(false);
  for (unsigned h : m_sess.Used()) m_sess.Free(h, 0);
  m_peerOut.Reset();
}

void CPGTunnel::SessDispatch(const PGTunnelMsg &m) {
  switch (m.kind) {
    case kPGMsgTcpAccept:
      return m_sess.MsgTcpAccept(m.text1, m.text2, m.param0);
    case kPGMsgTcpConnect:
      return m_sess.MsgTcpConnect(m.text1, m.param0 != 0);
    case kPGMsgTcpDisconnect:
      return m_sess.MsgTcpDisconnect(m.text1);
    case kPGMsgFileSync:
      return m_sess.FileSync(m.param0, m.param1);
    case kPGMsgFileOpen:
      return m_sess.FileOpen(m.param0, m.param1 != 0, m.param2);
    case kPGMsgFileReply:
      return m_sess.FileReply(m.param0, m.param1);
    case kPGMsgFileClose:
      return m_sess.FileClose(m.param0, m.text1);
    case kPGMsgFileDrop:
      return m_sess.FileDrop(m.param0);
    case kPGMsgFileProgress:
      break;
    default:
      return;
  }
  // Transfer progress, started only.
  if (!m_started) return;
  const unsigned object = m.param0, speed = m.param2;
  const bool sending = m.param1 != 0;
  pgTunnelLog("Tunnel: MsgFileProgress: uObj=%u, uIsSend=%u, uSpeed=%u, ullCurSize=%s", object,
              sending ? 1u : 0u, speed, m.text1.c_str());
  const unsigned h = m_sess.FromObject(object);
  if (!h) return;
  m_sess.FileProgress(object, sending, speed);
  if (!(m_cfg.progressReport & (sending ? 2u : 1u))) return;
  std::string tcp, svr;
  m_sess.AddrTexts(h, tcp, svr);
  const std::string text = "{\"tcpaddr\":\"" + tcp + "\",\"dir\":" + std::to_string(sending ? 1 : 0) +
                           ",\"speed\":" + std::to_string(speed) + ",\"bytes\":" + m.text1 +
                           ",\"svraddr\":\"" + svr + "\"}";
  if (text.size() <= kEventMax) CallbackEventPush(21, text, {});
}

void CPGTunnel::SessCallReply(const PGTunnelMsg &m) {
  pgTunnelLog("Tunnel: MsgPeerCallReply, data=%s", m.text1.c_str());
  if (!m_started && !m_cfg.directTunnelEnable) return;
  if (m.text2 != std::to_string(CPGTunnelSess::kReplyKindTcpSess)) return;
  const size_t q = m.text1.find('?');
  const std::string name = m.text1.substr(0, q);
  unsigned code = m.param0;
  std::string params = q == std::string::npos ? std::string() : m.text1.substr(q + 1);
  if (name.size() > kNameMax) {
    params.clear();
    code = 1;
  }
  m_sess.CallReply(params, code, m.param1, m.param2);
}

// ---- What the sessions read ----

bool CPGTunnel::SessTunnel(unsigned handle, PGTunnelSessTunnel &out) {
  const PGTunnelEntry *e = handle ? m_tunnels.EntryByHandle(handle) : nullptr;
  if (!e) return false;
  out.type = e->type;
  out.options = e->options;
  out.direct = (e->flags & kPGTunnelFlagDirect) != 0;
  out.outgoing = m_tunnels.IsOutgoing(*e);
  out.peer = e->peerHandle;
  out.name = e->type == kPGTunnelForward ? e->fwdName : e->key;
  out.fwdName = e->fwdName;
  out.addrSvr = e->addrSvr;
  out.peerOut = e->peerOut;
  return true;
}

unsigned CPGTunnel::SessTunnelOut(const std::string &key) {
  const unsigned i = m_tunnels.TunnelFindOut(key);
  return i == kPGTunnelNone ? 0 : m_tunnels.Handle(i);
}

unsigned CPGTunnel::SessTunnelServed(const std::string &name) {
  const unsigned i = name.empty() ? kPGTunnelNone : m_tunnels.TunnelFindServed(name);
  PGTunnelEntry *e = i == kPGTunnelNone ? nullptr : m_tunnels.Entry(i);
  if (!e) return 0;
  e->lastActive = m_tick;
  return m_tunnels.Handle(i);
}

void CPGTunnel::SessTunnelCount(unsigned handle, int delta) {
  PGTunnelEntry *e = m_tunnels.EntryByHandle(handle);
  if (!e) return;
  if (delta < 0)
    e->sessCount = e->sessCount ? e->sessCount - 1 : 0;
  else
    ++e->sessCount;
}

std::string CPGTunnel::SessDirectDomain() {
  if (!m_cfg.directTunnelAccept || !m_direct) return {};
  return m_account.user;
}

unsigned CPGTunnel::SessTunnelCheck(unsigned handle, unsigned &peer) {
  const unsigned index = m_tunnels.IndexOf(handle);
  return index == kPGTunnelNone ? 2 : m_peerOut.TunnelCheck(index, peer);
}

void CPGTunnel::SessPeerOutReply(unsigned peer, bool waiting) {
  if (m_node) m_peerOut.CheckReply(m_node->ObjectGetName(peer), waiting);
}

void CPGTunnel::SessPeerRecover(unsigned peer) {
  m_peerOut.Recover(peer);
}

bool CPGTunnel::PeerOutLanPeer(const std::string &peer, std::string &addr, unsigned &seen) {
  for (const PGTunnelLanPeers::Slot &slot : m_lanPeers.Slots()) {
    if (slot.peer.empty() || slot.peer != peer || slot.addr.empty()) continue;
    addr = slot.addr;
    seen = slot.seen;
    return true;
  }
  return false;
}

void CPGTunnel::PeerOutAuthApply(const std::string &peer, unsigned handle) {
  PeerAuthApply(peer, handle);
}

void CPGTunnel::SessTick() {
  m_sess.CheckFileStatus();
  m_sess.TryConnect();
  // Forward mode's peer-out checks run with its activity report
  // (ServerCallTick).
  if (m_cfg.mode == PGTunnelMode::Client) {
    m_peerOut.Housekeeping();
    m_sess.CloseSweep();
  }
}
