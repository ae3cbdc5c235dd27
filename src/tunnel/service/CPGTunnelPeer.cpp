// What the tunnel does with the node's news about peers: syncs, errors,
// calls, authorisation and statistics, turned into node settings and events.

#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

constexpr unsigned kPeerFlagReachable = 32;
constexpr unsigned kMethodAuth = 34;
constexpr unsigned kNameMax = 127;
constexpr unsigned kMethodPathInfo = 40;

// Splits "name?params" at the first "?"; false when the name is too long.
bool splitText(const std::string &text, std::string &name, std::string &params) {
  const size_t q = text.find('?');
  name = text.substr(0, q);
  params = q == std::string::npos ? std::string() : text.substr(q + 1);
  return name.size() <= kNameMax;
}

std::string num(unsigned v) {
  return std::to_string(v);
}

}  // namespace

std::string CPGTunnel::ShortEscaped(const std::string &peer) const {
  return pgTunnelJsonEscape(PeerIdShort(peer));
}

void CPGTunnel::DispatchPeer(const PGTunnelMsg &m) {
  switch (m.kind) {
    case kPGMsgPeerNotify:
      if (m_started) MsgPeerNotify(m.param0, m.text1);
      return;
    case kPGMsgPeerSync:
      return MsgPeerSync(m.param0, m.param1);
    case kPGMsgPeerError:
      return MsgPeerError(m.param0, m.param1, m.param2);
    case kPGMsgPeerReport:
      return MsgPeerReport(m.param0, m.text1);
    case kPGMsgPeerCallRequest:
      return MsgPeerCallRequest(m.param0, m.param1, m.text1);
    case kPGMsgPeerCallReply:
      if (m.text2 == std::to_string(CPGTunnelSess::kReplyKindTcpSess)) return m_sessHost.CallReply(m);
      return MsgPeerCallReply(m.param0, m.param2, m.text1, m.text2);
    case kPGMsgStatusReport:
      if (m_started)
        CallbackEventPush(15, "{\"status\":" + num(m.param0) + ",\"sesscount\":" + num(m.param1) + "}", {});
      return;
    case kPGMsgSpeedReport:
      if (m_started)
        CallbackEventPush(16, "{\"speed\":" + num(m.param0) + ",\"bytecount\":" + num(m.param1) + "}", {});
      return;
    case kPGMsgTrafficStat:
      if (m_started) {
        CallbackEventPush(
            17,
            "{\"sendspeed\":" + num(m.param0) + ",\"sendbytecount\":" + num(m.param1) +
                ",\"recvspeed\":" + num(static_cast<unsigned>(std::strtoul(m.text1.c_str(), nullptr, 10))) +
                ",\"recvbytecount\":" +
                num(static_cast<unsigned>(std::strtoul(m.text2.c_str(), nullptr, 10))) + "}",
            {});
      }
      return;
    case kPGMsgPeerInfoReply:
      // Origin 1: a "peerinfoget" waits; its reply handle is the third value.
      if (m.param1 == 1) return m_cnnt.PeerInfoReply(m.param2, m.param0, m.text1);
      return MsgPeerGetInfoReply(m.param0, m.param1, m.text1);
    case kPGMsgPeerInfoReport:
      return MsgPeerGetInfoReport(m.param0, m.text1);
    case kPGMsgAuthRequest:
      return MsgPeerAuthRequest(m.param0, m.param1, m.text1);
    case kPGMsgAuthReply:
      if (m_started) MsgPeerAuthReply(m.param0, m.param1, m.text1);
      return;
    case kPGMsgAddrError:
      if (m_started) {
        CallbackEventPush(
            23, "{\"addr\":\"" + pgTunnelJsonEscape(m.text1) + "\",\"errcode\":" + num(m.param0) + "}", {});
      }
      return;
    case kPGMsgLanScanReply:
      return MsgPeerLanScanReply(m.text1);
    case kPGMsgStatReply:
      if (m_started && m.param0 == 0) MsgPeerStatReply(m.param0, m.param1, m.text1);
      return;
    case kPGMsgFileSync:
    case kPGMsgFileOpen:
    case kPGMsgFileReply:
    case kPGMsgFileClose:
    case kPGMsgFileDrop:
    case kPGMsgFileProgress:
      return m_sessHost.Dispatch(m);
    default:
      pgTunnelLog("Tunnel: message %u left to the tunnel table", m.kind);
      return;
  }
}

void CPGTunnel::MsgPeerNotify(unsigned peer, const std::string &text) {
  pgTunnelLog("Tunnel::MsgPeerNotify, Msg=%s", text.c_str());
  std::string name, params;
  if (!splitText(text, name, params)) return;
  if (name == "Active") PeerNotifyActive(peer, params);
  if (name == "TcpSess" && m_node) m_peerOut.CheckReset(m_node->ObjectGetName(peer));
}

void CPGTunnel::MsgPeerSync(unsigned peer, unsigned action) {
  pgTunnelLog("CPGTunnel::MsgPeerSync, uPeer=%u, uAction=%u", peer, action);
  if (!m_started || !m_node) return;
  const std::string name = m_node->ObjectGetName(peer);
  if (action != 0 && m_node->HasNode()) {
    m_node->PeerSetFlag(peer, kPeerFlagReachable);
    m_node->PeerSetCallTimeout(peer, m_cfg.connectTimeout, m_cfg.channelMode, m_cfg.multiPathMode);
  }
  m_sess.PeerSync(peer, action);
  if (name.empty()) return;
  if (action != 0) m_auth.Apply(name, peer);
  m_peerOut.CheckReset(name);
  if (action != 0)
    m_syncedPeers.insert(name);
  else
    m_syncedPeers.erase(name);
  PeerStatusNotify(action != 0 ? 5 : 6, name, static_cast<unsigned>(m_syncedPeers.size()), 0);
}

void CPGTunnel::MsgPeerError(unsigned peer, unsigned method, unsigned error) {
  pgTunnelLog("CPGTunnel::MsgPeerError, uPeer=%u, uMeth=%u, uError=%u", peer, method, error);
  if (error == 0 || method != kMethodAuth || !m_started || !m_node) return;
  m_sess.PeerDropPending(peer);
  m_peerOut.ObjDelete(peer, 1);
  const std::string name = m_node->ObjectGetName(peer);
  PeerStatusNotify(7, name, static_cast<unsigned>(m_syncedPeers.size()), error);
}

void CPGTunnel::MsgPeerReport(unsigned event, const std::string &data) {
  pgTunnelLog("CPGTunnel::MsgPeerReport, uEvent=%u, lpszData=%s", event, data.c_str());
}

void CPGTunnel::MsgPeerCallRequest(unsigned requester, unsigned handle, const std::string &text) {
  pgTunnelLog("Tunnel: MsgPeerCallRequest, data=%s", text.c_str());
  unsigned error = 10;
  if (m_started || m_cfg.directTunnelAccept) {
    // Session requests ("TcpSess") answer themselves; every other call, and
    // a name over 127 bytes, is unknown here.
    std::string name, params;
    if (splitText(text, name, params) && name == "TcpSess") return m_sess.Request(params, requester, handle);
    error = 2;
  }
  if (!m_node || !m_node->PeerCallReply("", error, handle)) {
    pgTunnelLog("TunnelNode: PeerCallReply: uRet=%d", 0);
    pgLogPrint(1, "Tunnel: MsgPeerCallRequest, send reply failed. ErrCode=%u, Cmd=%s", error, text.c_str());
  }
}

void CPGTunnel::MsgPeerCallReply(unsigned, unsigned, const std::string &data, const std::string &) {
  pgTunnelLog("Tunnel: MsgPeerCallReply, data=%s", data.c_str());
}

void CPGTunnel::MsgPeerAuthRequest(unsigned peer, unsigned handle, const std::string &info) {
  if (!m_started) {
    if (m_node && m_node->HasNode()) m_node->SelfReply(6, handle, std::string());
    return;
  }
  const std::string name = m_node ? m_node->ObjectGetName(peer) : std::string();
  CallbackEventPush(19,
                    "{\"peerid\":\"" + ShortEscaped(name) + "\",\"handle\":\"" + num(handle) +
                        "\",\"info\":\"" + pgTunnelJsonEscape(info) + "\"}",
                    {});
}

void CPGTunnel::MsgPeerAuthReply(unsigned peer, unsigned error, const std::string &param) {
  const std::string name = m_node ? m_node->ObjectGetName(peer) : std::string();
  CallbackEventPush(20,
                    "{\"peerid\":\"" + ShortEscaped(name) + "\",\"errcode\":" + num(error) + ",\"param\":\"" +
                        pgTunnelJsonEscape(param) + "\"}",
                    {});
}

void CPGTunnel::MsgPeerStatReply(unsigned, unsigned object, const std::string &fields) {
  const std::string name = m_node ? m_node->ObjectGetName(object) : std::string();
  CallbackEventPush(22, "{\"peerid\":\"" + ShortEscaped(name) + "\"," + fields + "}", {});
}

void CPGTunnel::MsgPeerGetInfoReply(unsigned object, unsigned origin, const std::string &text) {
  pgLogPrint(1, "Tunnel: MsgPeerGetInfoReply, data=%s", text.c_str());
  // Origin 1 answers a "peerinfoget" command, which the connection commands own.
  if (!m_started || origin == 1 || !m_node) return;
  const std::string name = m_node->ObjectGetName(object);
  PGTunnelPathInfo info;
  if (!pgTunnelPathInfoRead(text, name != m_cfg.svrName, info)) return;
  CallRequest(kMethodPathInfo, text, 0);
  PeerInfoEvent(name, info);
}

void CPGTunnel::MsgPeerGetInfoReport(unsigned peer, const std::string &text) {
  pgLogPrint(1, "Tunnel: MsgPeerGetInfoReport: uPeer=%u, sData=%s", peer, text.c_str());
  if (!m_started || !m_node) return;
  PGTunnelPathInfo info;
  if (!pgTunnelPathInfoRead(text, true, info)) return;
  CallRequest(kMethodPathInfo, text, 0);
  PeerInfoEvent(m_node->ObjectGetName(peer), info);
}

void CPGTunnel::PeerInfoEvent(const std::string &name, const PGTunnelPathInfo &info) {
  CallbackEventPush(13,
                    "{\"peerid\":\"" + ShortEscaped(name) + "\",\"type\":" + num(info.through) +
                        ",\"addr\":\"" + pgTunnelJsonEscape(info.addr) + "\",\"ipver\":\"" + info.ipVer +
                        "\"}",
                    {});
}

void CPGTunnel::PeerStatusNotify(unsigned event, const std::string &peer, unsigned count, unsigned error) {
  std::string text = "{\"peerid\":\"" + ShortEscaped(peer) + "\",\"count\":" + num(count);
  if (event == 7) text += ",\"errcode\":" + num(error);
  CallbackEventPush(event, text + "}", peer);
  // The peer's outgoing tunnels go on line or off line with it.
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    const PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (m_tunnels.IsOutgoing(e) && e.peerOut == peer)
      m_tunnels.TunnelStateNotify(i, event == 5 ? kPGTunnelOnline : kPGTunnelOffline);
  }
}

void CPGTunnel::EventBuild(unsigned event, unsigned number, const std::string &text, unsigned error) {
  if (event >= 1 && event <= 3) {
    CallbackEventPush(event, "{\"errcode\":" + num(number) + "}", {});
  } else if (event == 4) {
    CallbackEventPush(event,
                      "{\"param\":" + num(number) + ",\"addrnow\":\"" + pgTunnelJsonEscape(text) + "\"}", {});
  } else if (event >= 5 && event <= 7) {
    PeerStatusNotify(event, text, number, error);
  } else if ((event >= 8 && event <= 11) || event == 14) {
    CallbackEventPush(event, "{\"clientaddr\":\"" + pgTunnelJsonEscape(text) + "\"}", text);
  }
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
