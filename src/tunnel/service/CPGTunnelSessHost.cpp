// The tunnel service's side of its TCP sessions: the session messages of
// the loop, the per-second work, and what the sessions read of the tunnel
// table and the account.

#include <cstdlib>

#include "PGLog.h"
#include "tunnel/service/CPGTunnelSessHost.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

// Longest request name CallReply passes on unchanged: a name of 127 characters goes through, while
// one of 128 has its reply rewritten to code 1.
constexpr size_t kNameMax = 127;
constexpr size_t kHostEventMax = 255;

}  // namespace

// The && stops at the first failure, so the session table is not set up when the port extension
// refuses its settings. The server filter goes in last because it is loaded into the table that
// Init has just prepared.
bool CPGTunnelSessHost::Init() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  PGExtTcpConfig ext;
  ext.uSockCountA = cfg.maxSess;
  ext.uSockCountB = cfg.maxTunnel;
  ext.uConnectTimeout = cfg.connectTimeout;
  // Half as much again as the session buffer. Multiplying first loses less to integer division: 64
  // gives 96, and 5 gives 15 / 2 = 7.
  ext.uSockBufKB = cfg.sessBufSize * 3 / 2;
  ext.uAcceptRate = cfg.acceptSpeed;
  ext.uMaxParallel = cfg.maxParallel;
  for (const PGTunnelPxyFilter &f : cfg.pxyFilter) {
    PGProxyFilterEntry entry;
    entry.mode = static_cast<int>(f.kind);
    entry.text = f.text;
    ext.filters.push_back(entry);
  }
  ext.uReadIdle = cfg.upActiveTimeout;
  ext.uWriteIdle = cfg.downActiveTimeout;
  ext.uIdleCombine = cfg.activeCombine;
  if (!m_parts.extTcp.SetConfig(ext) || !m_parts.sess.Init(cfg.maxSess)) return false;
  m_parts.sess.SvrFilterLoad(cfg.svrFilter);
  return true;
}

void CPGTunnelSessHost::Stop() {
  m_parts.extTcp.SetStarted(false);
  for (unsigned h : m_parts.sess.Used()) m_parts.sess.Free(h, 0);
  m_parts.peerOut.Reset();
}

// Progress is the one kind that leaves the switch by break and runs the code below it. The other
// known kinds return with their handler, and an unknown kind is ignored.
void CPGTunnelSessHost::Dispatch(const PGTunnelMsg &m) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  switch (m.kind) {
    case kPGMsgTcpAccept:
      return m_parts.sess.MsgTcpAccept(m.text1, m.text2, m.param0);
    case kPGMsgTcpConnect:
      return m_parts.sess.MsgTcpConnect(m.text1, m.param0 != 0);
    case kPGMsgTcpDisconnect:
      return m_parts.sess.MsgTcpDisconnect(m.text1, m.param0);
    case kPGMsgFileSync:
      return m_parts.sess.FileSync(m.param0, m.param1);
    case kPGMsgFileOpen:
      return m_parts.sess.FileOpen(m.param0, m.param1 != 0, m.param2);
    case kPGMsgFileReply:
      return m_parts.sess.FileReply(m.param0, m.param1);
    case kPGMsgFileClose:
      return m_parts.sess.FileClose(m.param0, m.text1);
    case kPGMsgFileDrop:
      return m_parts.sess.FileDrop(m.param0, m.param1 != 0);
    case kPGMsgFileProgress:
      break;
    default:
      return;
  }
  // Transfer progress, started only.
  if (!m_ctx.CtxStarted()) return;
  const unsigned object = m.param0, speed = m.param2;
  const bool sending = m.param1 != 0;
  // The held marker travels in text2 and is handled before the session lookup, so a held transfer
  // raises no progress event.
  if (m.text2 == kPGFileHeldText) return m_parts.sess.FileHeld(object);
  pgTunnelLog("Tunnel: MsgFileProgress: uObj=%u, uIsSend=%u, uSpeed=%u, ullCurSize=%s", object,
              sending ? 1u : 0u, speed, m.text1.c_str());
  const unsigned h = m_parts.sess.FromObject(object);
  if (!h) return;
  m_parts.sess.FileProgress(object, sending, speed);
  // Value 2 asks for reports on sending and value 1 on receiving, so 3 gives both. The session has
  // already taken the progress by this point, whatever the setting.
  if (!(cfg.progressReport & (sending ? 2u : 1u))) return;
  std::string tcp, svr;
  m_parts.sess.AddrTexts(h, tcp, svr);
  const std::string text = "{\"tcpaddr\":\"" + tcp + "\",\"dir\":" + std::to_string(sending ? 1 : 0) +
                           ",\"speed\":" + std::to_string(speed) + ",\"bytes\":" + m.text1 +
                           ",\"svraddr\":\"" + svr + "\"}";
  // A longer event is dropped whole, since JSON cut at the limit could no longer be parsed.
  if (text.size() <= kHostEventMax) m_ctx.CtxEvent(21, text, {});
}

void CPGTunnelSessHost::CallReply(const PGTunnelMsg &m) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  pgTunnelLog("Tunnel: MsgPeerCallReply, data=%s", m.text1.c_str());
  if (!m_ctx.CtxStarted() && !cfg.directTunnelEnable) return;
  // The reply kind comes back as decimal text, so it is compared as text; replies of another kind
  // are ignored here.
  if (m.text2 != std::to_string(CPGTunnelSess::kReplyKindTcpSess)) return;
  // Without a '?' the whole text is the name and the parameters stay empty; "abc?x=1" gives the
  // name "abc" and the parameters "x=1".
  const size_t q = m.text1.find('?');
  const std::string name = m.text1.substr(0, q);
  unsigned code = m.param0;
  std::string params = q == std::string::npos ? std::string() : m.text1.substr(q + 1);
  // The reply is still handed on, with its parameters gone and its code replaced, so the session
  // table hears of it.
  if (name.size() > kNameMax) {
    params.clear();
    code = 1;
  }
  m_parts.sess.CallReply(params, code, m.param1, m.param2);
}

// ---- What the sessions read ----

bool CPGTunnelSessHost::SessTunnel(unsigned handle, PGTunnelSessTunnel &out) {
  const PGTunnelEntry *e = handle ? m_parts.tunnels.EntryByHandle(handle) : nullptr;
  if (!e) return false;
  out.type = e->type;
  out.options = e->options;
  out.direct = (e->flags & kPGTunnelFlagDirect) != 0;
  out.outgoing = m_parts.tunnels.IsOutgoing(*e);
  out.peer = e->peerHandle;
  // In forward mode the table's key for such a tunnel is its sub-DNS, so the name has to come from
  // fwdName.
  out.name = e->type == kPGTunnelForward ? e->fwdName : e->key;
  out.fwdName = e->fwdName;
  out.addrSvr = e->addrSvr;
  out.peerOut = e->peerOut;
  return true;
}

unsigned CPGTunnelSessHost::SessTunnelOut(const std::string &key) {
  const unsigned i = m_parts.tunnels.TunnelFindOut(key);
  return i == kPGTunnelNone ? 0 : m_parts.tunnels.Handle(i);
}

unsigned CPGTunnelSessHost::SessTunnelServed(const std::string &name) {
  const unsigned i = name.empty() ? kPGTunnelNone : m_parts.tunnels.TunnelFindServed(name);
  PGTunnelEntry *e = i == kPGTunnelNone ? nullptr : m_parts.tunnels.Entry(i);
  if (!e) return 0;
  // A lookup counts as use. TunnelRecycle picks its victim by lastActive, so this keeps a served
  // tunnel in demand from being freed to make room.
  e->lastActive = m_ctx.CtxNow();
  return m_parts.tunnels.Handle(i);
}

// Just the sign of delta matters: a negative one takes off one session, anything else adds one.
// The count stops at zero, so a surplus decrement does not wrap it.
void CPGTunnelSessHost::SessTunnelCount(unsigned handle, int delta) {
  PGTunnelEntry *e = m_parts.tunnels.EntryByHandle(handle);
  if (!e) return;
  if (delta < 0)
    e->sessCount = e->sessCount ? e->sessCount - 1 : 0;
  else
    ++e->sessCount;
}

unsigned CPGTunnelSessHost::SessTunnelCheck(unsigned handle, unsigned &peer) {
  const unsigned index = m_parts.tunnels.IndexOf(handle);
  // A handle that is no longer valid gives 2 and leaves peer as the caller set it.
  return index == kPGTunnelNone ? 2 : m_parts.peerOut.TunnelCheck(index, peer);
}

void CPGTunnelSessHost::SessPeerOutReply(unsigned peer, bool waiting) {
  if (IPGTunnelNode *node = m_ctx.CtxNode()) m_parts.peerOut.CheckReply(node->ObjectGetName(peer), waiting);
}

void CPGTunnelSessHost::SessPeerRecover(unsigned peer) {
  m_parts.peerOut.Recover(peer);
}

bool CPGTunnelSessHost::PeerOutLanPeer(const std::string &peer, std::string &addr, unsigned &seen) {
  for (const PGTunnelLanPeers::Slot &slot : m_parts.lanPeers.Slots()) {
    // Slots without a peer or an address are passed over, and the outputs are written only on a
    // match.
    if (slot.peer.empty() || slot.peer != peer || slot.addr.empty()) continue;
    addr = slot.addr;
    seen = slot.seen;
    return true;
  }
  return false;
}

void CPGTunnelSessHost::Tick() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  m_parts.sess.CheckFileStatus();
  m_parts.sess.TryConnect();
  // Forward mode's peer-out checks run with its activity report
  // (ServerCallTick).
  if (cfg.mode == PGTunnelMode::Client) m_parts.peerOut.Housekeeping();
  // A closing session has its timed end in every mode.
  m_parts.sess.CloseSweep();
  m_parts.sess.HeldSweep();
}
