// What the tunnel does with the node's news about peers: syncs, errors,
// calls, authorisation and statistics, turned into node settings and events.

#include <cstdlib>

#include "PGLog.h"
#include "tunnel/service/CPGTunnelPeer.h"
#include "tunnel/service/PGTunnelHome.h"

namespace {

constexpr unsigned kPeerFlagReachable = 32;
constexpr unsigned kMethodAuth = 34;
constexpr unsigned kNameMax = 127;
constexpr unsigned kMethodPathInfo = 40;

// Splits "name?params" at the first "?"; false when the name is too long.
bool splitText(const std::string &text, std::string &name, std::string &params) {
  // Only the first "?" splits: "Active?3,7" gives name "Active" and params "3,7", and any later
  // "?" stays in params. Without one the whole text is the name and params is empty. Both outputs
  // are filled even when the result is false, so callers must test it before using them.
  const size_t q = text.find('?');
  name = text.substr(0, q);
  params = q == std::string::npos ? std::string() : text.substr(q + 1);
  return name.size() <= kNameMax;
}

std::string num(unsigned v) {
  return std::to_string(v);
}

}  // namespace

// The id is shortened before it is escaped, so the cut cannot fall inside an escape sequence. The
// result is meant to stand between the quotes of a JSON string.
std::string CPGTunnelPeer::ShortEscaped(const std::string &peer) {
  return pgTunnelJsonEscape(pgTunnelPeerIdShort(m_ctx.CtxCfg(), peer));
}

void CPGTunnelPeer::Dispatch(const PGTunnelMsg &m) {
  // Some kinds are tested against this flag here, while others go through and test it themselves.
  // MsgCallRequest and MsgAuthRequest must be reached even when the service is not started,
  // because they still answer the caller then.
  const bool started = m_ctx.CtxStarted();
  switch (m.kind) {
    case kPGMsgPeerNotify:
      if (started) MsgNotify(m.param0, m.text1);
      return;
    case kPGMsgPeerSync:
      return MsgSync(m.param0, m.param1);
    case kPGMsgPeerError:
      return MsgError(m.param0, m.param1, m.param2);
    case kPGMsgPeerReport:
      return MsgReport(m.param0, m.text1);
    case kPGMsgPeerCallRequest:
      return MsgCallRequest(m.param0, m.param1, m.text1);
    case kPGMsgPeerCallReply:
      // The reply kind travels as decimal text in text2. Replies to TCP session requests go to the
      // session host; any other kind ends in MsgCallReply, which only logs it.
      if (m.text2 == std::to_string(CPGTunnelSess::kReplyKindTcpSess)) return m_parts.sessHost.CallReply(m);
      return MsgCallReply(m.param0, m.param2, m.text1, m.text2);
    case kPGMsgStatusReport:
      if (started)
        m_ctx.CtxEvent(15, "{\"status\":" + num(m.param0) + ",\"sesscount\":" + num(m.param1) + "}", {});
      return;
    case kPGMsgSpeedReport:
      if (started)
        m_ctx.CtxEvent(16, "{\"speed\":" + num(m.param0) + ",\"bytecount\":" + num(m.param1) + "}", {});
      return;
    case kPGMsgTrafficStat:
      if (started) {
        // The receive figures arrive as text and are turned into numbers before they enter the
        // JSON. Text without digits becomes 0, so the event keeps its form.
        m_ctx.CtxEvent(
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
      if (m.param1 == 1) return m_parts.cnnt.PeerInfoReply(m.param2, m.param0, m.text1);
      return MsgGetInfoReply(m.param0, m.param1, m.text1);
    case kPGMsgPeerInfoReport:
      return MsgGetInfoReport(m.param0, m.text1);
    case kPGMsgAuthRequest:
      return MsgAuthRequest(m.param0, m.param1, m.text1);
    case kPGMsgAuthReply:
      if (started) MsgAuthReply(m.param0, m.param1, m.text1);
      return;
    case kPGMsgAddrError:
      if (started) {
        m_ctx.CtxEvent(
            23, "{\"addr\":\"" + pgTunnelJsonEscape(m.text1) + "\",\"errcode\":" + num(m.param0) + "}", {});
      }
      return;
    case kPGMsgLanScanReply:
      return m_host.PeerLanScanReply(m.text1);
    case kPGMsgStatReply:
      // A reply with a non-zero first value is dropped here, which is why MsgStatReply does not
      // look at its error parameter.
      if (started && m.param0 == 0) MsgStatReply(m.param0, m.param1, m.text1);
      return;
    case kPGMsgFileSync:
    case kPGMsgFileOpen:
    case kPGMsgFileReply:
    case kPGMsgFileClose:
    case kPGMsgFileDrop:
    case kPGMsgFileProgress:
      return m_parts.sessHost.Dispatch(m);
    default:
      pgTunnelLog("Tunnel: message %u left to the tunnel table", m.kind);
      return;
  }
}

void CPGTunnelPeer::MsgNotify(unsigned peer, const std::string &text) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  pgTunnelLog("Tunnel::MsgPeerNotify, Msg=%s", text.c_str());
  std::string name, params;
  if (!splitText(text, name, params)) return;
  if (name == "Active") NotifyActive(peer, params);
  // The peer's check record goes to idle, so CheckRun stops measuring the request wait against it.
  if (name == "TcpSess" && node) m_parts.peerOut.CheckReset(node->ObjectGetName(peer));
}

void CPGTunnelPeer::MsgSync(unsigned peer, unsigned action) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const bool started = m_ctx.CtxStarted();
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  pgTunnelLog("CPGTunnelPeer::MsgPeerSync, uPeer=%u, uAction=%u", peer, action);
  if (!started || !node) return;
  const std::string name = node->ObjectGetName(peer);
  // A non-zero action means the peer is reachable, zero that it is gone. Flag and call timeout are
  // set again on each reachable sync, as they belong to the node object behind this handle.
  if (action != 0 && node->HasNode()) {
    node->PeerSetFlag(peer, kPeerFlagReachable);
    node->PeerSetCallTimeout(peer, cfg.connectTimeout, cfg.channelMode, cfg.multiPathMode);
  }
  // Sessions are told by handle, so this comes before the name test. A peer without a name still
  // reaches them, but gets no authorisation, record reset, count or event.
  m_parts.sess.PeerSync(peer, action);
  if (name.empty()) return;
  if (action != 0) m_parts.auth.Apply(name, peer);
  m_parts.peerOut.CheckReset(name);
  // The set holds names, so a repeated sync does not count a peer twice. It is changed before the
  // event, whose count is thus the new one: with A and B reachable, B going raises event 6 with
  // count 1.
  if (action != 0)
    m_syncedPeers.insert(name);
  else
    m_syncedPeers.erase(name);
  StatusNotify(action != 0 ? 5 : 6, name, static_cast<unsigned>(m_syncedPeers.size()), 0);
}

void CPGTunnelPeer::MsgError(unsigned peer, unsigned method, unsigned error) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const bool started = m_ctx.CtxStarted();
  pgTunnelLog("CPGTunnelPeer::MsgPeerError, uPeer=%u, uMeth=%u, uError=%u", peer, method, error);
  // Only a failed authorisation call has consequences here; errors of other methods end with the
  // log line above.
  if (error == 0 || method != kMethodAuth || !started || !node) return;
  m_parts.sess.PeerDropPending(peer);
  // Selector 1 limits the deletion to a static object. Sessions still pending on the peer have
  // been dropped by then.
  m_parts.peerOut.ObjDelete(peer, 1);
  const std::string name = node->ObjectGetName(peer);
  StatusNotify(7, name, static_cast<unsigned>(m_syncedPeers.size()), error);
}

void CPGTunnelPeer::MsgReport(unsigned event, const std::string &data) {
  pgTunnelLog("CPGTunnelPeer::MsgPeerReport, uEvent=%u, lpszData=%s", event, data.c_str());
}

void CPGTunnelPeer::MsgCallRequest(unsigned requester, unsigned handle, const std::string &text) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const bool started = m_ctx.CtxStarted();
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  pgTunnelLog("Tunnel: MsgPeerCallRequest, data=%s", text.c_str());
  // Code 10 answers a call that comes while the service is neither started nor accepting direct
  // tunnels. Once calls are served, an unknown one gets 2 instead.
  unsigned error = 10;
  if (started || cfg.directTunnelAccept) {
    // Session requests ("TcpSess") answer themselves; every other call, and
    // a name over 127 bytes, is unknown here.
    std::string name, params;
    // Returning here keeps the reply below from answering the same handle a second time.
    if (splitText(text, name, params) && name == "TcpSess")
      return m_parts.sess.Request(params, requester, handle);
    error = 2;
  }
  if (!node || !node->PeerCallReply("", error, handle)) {
    pgTunnelLog("TunnelNode: PeerCallReply: uRet=%d", 0);
    pgLogPrint(1, "Tunnel: MsgPeerCallRequest, send reply failed. ErrCode=%u, Cmd=%s", error, text.c_str());
  }
}

void CPGTunnelPeer::MsgCallReply(unsigned, unsigned, const std::string &data, const std::string &) {
  pgTunnelLog("Tunnel: MsgPeerCallReply, data=%s", data.c_str());
}

void CPGTunnelPeer::MsgAuthRequest(unsigned peer, unsigned handle, const std::string &info) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const bool started = m_ctx.CtxStarted();
  if (!started) {
    // While not started no event is raised for the request, so it is answered at once rather than
    // left open.
    if (node && node->HasNode()) node->SelfReply(6, handle, std::string());
    return;
  }
  const std::string name = node ? node->ObjectGetName(peer) : std::string();
  // No reply is sent from here. The request stays open, and the event carries its handle as a
  // string so that the answer can be matched to it.
  m_ctx.CtxEvent(19,
                 "{\"peerid\":\"" + ShortEscaped(name) + "\",\"handle\":\"" + num(handle) + "\",\"info\":\"" +
                     pgTunnelJsonEscape(info) + "\"}",
                 {});
}

void CPGTunnelPeer::MsgAuthReply(unsigned peer, unsigned error, const std::string &param) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const std::string name = node ? node->ObjectGetName(peer) : std::string();
  m_ctx.CtxEvent(20,
                 "{\"peerid\":\"" + ShortEscaped(name) + "\",\"errcode\":" + num(error) + ",\"param\":\"" +
                     pgTunnelJsonEscape(param) + "\"}",
                 {});
}

void CPGTunnelPeer::MsgStatReply(unsigned, unsigned object, const std::string &fields) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const std::string name = node ? node->ObjectGetName(object) : std::string();
  // The fields are put in as they come, after a comma and without escaping, so they must be
  // ready-made JSON members.
  m_ctx.CtxEvent(22, "{\"peerid\":\"" + ShortEscaped(name) + "\"," + fields + "}", {});
}

void CPGTunnelPeer::MsgGetInfoReply(unsigned object, unsigned origin, const std::string &text) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const bool started = m_ctx.CtxStarted();
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  pgLogPrint(1, "Tunnel: MsgPeerGetInfoReply, data=%s", text.c_str());
  // Origin 1 answers a "peerinfoget" command, which the connection commands own.
  if (!started || origin == 1 || !node) return;
  const std::string name = node->ObjectGetName(object);
  PGTunnelPathInfo info;
  // The second argument is false only for the configured server's own object; MsgGetInfoReport
  // passes true for any peer. Text that cannot be read is neither forwarded nor raised as an
  // event.
  if (!pgTunnelPathInfoRead(text, name != cfg.svrName, info)) return;
  // The text is passed on unchanged, and the result is not looked at: the event follows even if
  // the call could not be sent.
  m_host.PeerCallRequest(kMethodPathInfo, text, 0);
  InfoEvent(name, info);
}

void CPGTunnelPeer::MsgGetInfoReport(unsigned peer, const std::string &text) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const bool started = m_ctx.CtxStarted();
  pgLogPrint(1, "Tunnel: MsgPeerGetInfoReport: uPeer=%u, sData=%s", peer, text.c_str());
  if (!started || !node) return;
  PGTunnelPathInfo info;
  if (!pgTunnelPathInfoRead(text, true, info)) return;
  m_host.PeerCallRequest(kMethodPathInfo, text, 0);
  InfoEvent(node->ObjectGetName(peer), info);
}

void CPGTunnelPeer::InfoEvent(const std::string &name, const PGTunnelPathInfo &info) {
  m_ctx.CtxEvent(13,
                 "{\"peerid\":\"" + ShortEscaped(name) + "\",\"type\":" + num(info.through) + ",\"addr\":\"" +
                     pgTunnelJsonEscape(info.addr) + "\",\"ipver\":\"" + info.ipVer + "\"}",
                 {});
}

void CPGTunnelPeer::StatusNotify(unsigned event, const std::string &peer, unsigned count, unsigned error) {
  std::string text = "{\"peerid\":\"" + ShortEscaped(peer) + "\",\"count\":" + num(count);
  // Only a refusal carries an error code: event 7 with count 2 and error 5 ends in
  // "count":2,"errcode":5}. For other events the error argument has no effect.
  if (event == 7) text += ",\"errcode\":" + num(error);
  m_ctx.CtxEvent(event, text + "}", peer);
  // The peer's outgoing tunnels go on line or off line with it.
  for (unsigned i = m_parts.tunnels.First(); i != kPGTunnelNone; i = m_parts.tunnels.Next(i)) {
    // Tunnels are matched on the full peer id, not the shortened one shown in the event. Event 5
    // puts them on line; any other event, 6 and 7 alike, takes them off line.
    const PGTunnelEntry &e = *m_parts.tunnels.Entry(i);
    if (m_parts.tunnels.IsOutgoing(e) && e.peerOut == peer)
      m_parts.tunnels.TunnelStateNotify(i, event == 5 ? kPGTunnelOnline : kPGTunnelOffline);
  }
}

std::vector<unsigned> CPGTunnelPeer::ActiveNumbers(const std::string &list) {
  std::vector<unsigned> out;
  const char *text = list.c_str();
  size_t pos = 0;
  // The body runs before the first test, which is how an empty list yields one 0. For "12,7" the
  // first pass reads 12 and moves to position 3, the second reads 7 and moves to 5, past the end,
  // giving {12, 7}.
  do {
    char *end = nullptr;
    const unsigned long n = std::strtoul(text + pos, &end, 10);
    out.push_back(static_cast<unsigned>(n));
    // The extra 1 skips the separator and also guarantees progress: where no digit is found, end
    // stays at the start, a 0 is stored and the scan still moves on. So "a,5" gives {0, 0, 5}.
    pos = static_cast<size_t>(end - text) + 1;
  } while (pos < list.size() && out.size() < kActiveListMax);
  return out;
}

void CPGTunnelPeer::NotifyActive(unsigned peer, const std::string &list) {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const std::string name = node ? node->ObjectGetName(peer) : std::string();
  pgTunnelLog("Tunnel::PeerNotifyActive, Active. szPeer=%s, TcpSessList=%s", name.c_str(), list.c_str());
  const std::vector<unsigned> numbers = ActiveNumbers(list);
  // The sessions get the numbers through the link, which may be absent; the served tunnels below
  // are refreshed either way.
  if (IPGTunnelSessLink *link = m_ctx.CtxSessLink()) link->PeerActive(peer, numbers);
  for (unsigned i = m_parts.tunnels.First(); i != kPGTunnelNone; i = m_parts.tunnels.Next(i)) {
    PGTunnelEntry &e = *m_parts.tunnels.Entry(i);
    // Matching is by peer handle, so it works even when the node has no name for the peer.
    if (m_parts.tunnels.IsServed(e) && e.peerHandle == peer) e.lastActive = m_ctx.CtxNow();
  }
}

void CPGTunnelPeer::TunnelsDrop() {
  CPGTunnelTable &tunnels = m_parts.tunnels;
  // The first index is fetched anew in each pass because TunnelFree removes the entry; an index
  // kept from before could be stale.
  while (tunnels.First() != kPGTunnelNone) {
    const unsigned index = tunnels.First();
    const PGTunnelEntry &e = *tunnels.Entry(index);
    // The count is taken while this entry is still in the table, so 1 means it is the last. A peer
    // with three outgoing tunnels is seen with 3, 2 and 1 and raises event 6 once. The event must
    // come before TunnelFree, since StatusNotify walks the table to set this tunnel off line and
    // reads the name from the entry.
    if (tunnels.IsOutgoing(e) && tunnels.TunnelCountOut(e.peerOut) == 1) {
      StatusNotify(6, e.peerOut, 0, 0);
    }
    tunnels.TunnelFree(index);
  }
  m_syncedPeers.clear();
}
