// What the tunnel exchanges with the rendezvous server besides the login:
// the replies of its server calls (routed by call number, with the deferred
// answers of the waiting commands), the tunnel and forward list paging, the
// retry timers of the client information report and of the list, and the
// notifications the server sends on its own.
//
// Call texts are "<number>:<parameter>"; the parameters and replies are OML.

#include <cstring>
#include <memory>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"
#include "tunnel/service/PGTunnelParam.h"

namespace {

constexpr unsigned kCallClientInfo = 32, kCallDomainCfg = 33, kCallTunnelList = 34, kCallForwardList = 35;
constexpr unsigned kCallActivity = 36, kCallAccept = 41, kCallCnntAdd = 42, kCallCnntDelete = 43;
constexpr unsigned kCallUserExtend = 1024;
constexpr unsigned kRetryFirst = 5, kRetryMax = 1800;
constexpr unsigned kListStep = 256 * 1024, kListEntryBytes = 384, kListPageMax = 128;
constexpr size_t kNotifyNameMax = 127;
constexpr size_t kAcceptItemMax = 255;
constexpr size_t kPGTunnelNameMax = 127;
constexpr unsigned kStatusRestart = 11;
// Forward mode: the activity report goes out every 30th second, its
// session list holds at most 1023 characters, and peer objects silent for
// 45 s that nothing uses are retired after it.
constexpr unsigned kActivityEvery = 30;
constexpr size_t kActivityListMax = 1023;
constexpr unsigned kActivityIdlePeer = 45;

using Parser = std::unique_ptr<IPGOMLParser, PGReleaser>;

std::string omlGet(IPGOMLParser *parser, IPGString *doc, const char *path) {
  const char *v = parser ? parser->GetContent(doc, path) : nullptr;
  return v ? v : "";
}

std::string omlValue(const std::string &text, const char *path) {
  Parser parser(pgOMLParserNew());
  CPGString doc(text.c_str());
  return omlGet(parser.get(), &doc, path);
}

// The raw children of the element at path ("TunnelList.") or of the root
// (""), in order.
std::vector<std::string> omlChildren(const std::string &text, const char *path) {
  std::vector<std::string> out;
  Parser parser(pgOMLParserNew());
  if (!parser) return out;
  CPGString doc(text.c_str());
  for (unsigned i = 0;; ++i) {
    std::unique_ptr<IPGString, PGReleaser> ele(parser->GetEle(&doc, path, 1, i));
    if (!ele) break;
    out.emplace_back(ele->Str());
  }
  return out;
}

std::string omlEscaped(const std::string &text) {
  CPGStringValue out;
  return pgOMLEscape(text.c_str(), out) ? std::string(out.Str()) : std::string();
}

// Arms a retry after a failed reply: a running retry keeps its interval.
void armAfterFailure(bool &pending, unsigned &delay, unsigned &counter) {
  if (!pending) pending = true, delay = kRetryFirst;
  counter = 0;
}

// A notification as it may be logged: session values stay out.
std::string loggableNotify(const std::string &name, const std::string &text) {
  return name == "SetSess" ? name + "?sess=***" : text;
}

}  // namespace

// ---- Calls and their replies ----

void CPGTunnel::MsgCallReply(unsigned error, unsigned call, unsigned handle, const std::string &data) {
  switch (call) {
    case kCallClientInfo:
      if (error == 0) {
        m_cltInfoRetry = Retry{};
        pgTunnelLog("Tunnel::CallReplyReportClientInfo");
        m_mngUser = omlValue(data, "MngUser");
      } else if (m_loggedIn) {
        armAfterFailure(m_cltInfoRetry.pending, m_cltInfoRetry.delay, m_cltInfoRetry.counter);
      }
      return;
    case kCallDomainCfg: {
      if (error == 0) DomainReply(data, false);
      if (handle == 0) return;
      PGTunnelReplyWait wait;
      const bool tunnelSet = m_replyWait.TakeHandle(handle, wait) && wait.value == 1;
      HttpReply(handle, std::string(tunnelSet ? "tunnelset" : "domainset") + ":{\"result\":\"" +
                            std::to_string(error) + "\"}");
      return;
    }
    case kCallTunnelList:
    case kCallForwardList:
      if (error == 0) {
        m_tunnelListRetry = Retry{};
        if (ListReply(call, data) >= m_listSize && m_listSize) {
          m_listPos += m_listSize;
          if (ListRequest(call) != 0) m_tunnelListRetry = Retry{true, kRetryFirst, 0};
        }
      } else if (m_loggedIn) {
        armAfterFailure(m_tunnelListRetry.pending, m_tunnelListRetry.delay, m_tunnelListRetry.counter);
      }
      return;
    case kCallActivity:
      if (error == 0) SvrTunnelStatus(data);
      return;
    case kCallCnntAdd:
    case kCallCnntDelete:
      return m_cnnt.CallReply(call, error, handle, data);
    case kCallUserExtend: {
      if (handle == 0) return;
      PGTunnelReplyWait wait;
      const bool json = m_replyWait.TakeHandle(handle, wait) && wait.value == 1;
      HttpReply(handle, std::string(json ? "userextendjson" : "userextend") + ":{\"result\":\"" +
                            std::to_string(error) + "\",\"data\":\"" +
                            (json ? pgTunnelJsonEscape(data) : data) + "\"}");
      return;
    }
    default:
      return;
  }
}

void CPGTunnel::DomainReply(const std::string &data, bool notify) {
  const char *who = notify ? "Tunnel::ServerNotifySetDomain" : "Tunnel::CallReplyGetDomainCfg";
  pgTunnelLog("%s, lpszData=%s", who, data.c_str());
  const std::string domain = omlValue(data, "Domain");
  if (domain.empty() || domain == m_account.user) return;
  if (pgTunnelAccountSave(AccountFolder(), m_cfg, PGTunnelAccountKind::Code, domain.c_str(),
                          m_account.comment.c_str())) {
    pgTunnelLog("%s, Save Account. strDomain=%s", who, domain.c_str());
  } else {
    pgTunnelLog("%s, Save Account failed. strDomain=%s", who, domain.c_str());
  }
  Restart(1, kStatusRestart);
}

// ---- Lists ----

unsigned CPGTunnel::ListStepSize() const {
  const unsigned sock = m_node ? m_node->SockBufValue() : 0;
  const unsigned bytes = sock && sock < kListStep ? sock : kListStep;
  const unsigned size = std::min(bytes / kListEntryBytes, kListPageMax);
  pgTunnelLog("Tunnel:ListTunnelStepSize: uStepSize=%u, uNodeSockBufSize=%u, uPeerClassBufSize=%u", kListStep,
              sock, size);
  return size;
}

unsigned CPGTunnel::ListRequest(unsigned call) {
  return CallRequest(call,
                     "(Pos){" + std::to_string(m_listPos) + "}(Size){" + std::to_string(m_listSize) + "}", 0);
}

void CPGTunnel::ListStart() {
  unsigned call;
  if (m_cfg.mode == PGTunnelMode::Forward) {
    call = kCallForwardList;
  } else if (m_cfg.mode == PGTunnelMode::Client) {
    call = kCallTunnelList;
  } else {
    return;
  }
  if (CallReqReportClientInfo() != 0) m_cltInfoRetry = Retry{true, kRetryFirst, 0};
  if (call == kCallTunnelList && m_cfg.directTunnelEnable) return;
  m_listPos = 0;
  m_listSize = ListStepSize();
  if (ListRequest(call) != 0) m_tunnelListRetry = Retry{true, kRetryFirst, 0};
}

unsigned CPGTunnel::ListReply(unsigned call, const std::string &data) {
  const std::vector<std::string> items = omlChildren(data, "");
  const bool tunnels = call == kCallTunnelList;
  if (tunnels && m_cfg.directTunnelEnable) {
    pgTunnelLog("Tunnel: CallReplyGetTunnelList: Direct tunnel is enable");
  } else {
    for (const std::string &item : items) {
      std::string name, clientAddr;
      SvrTunnelAdd(item, 0, name, clientAddr);
    }
  }
  pgTunnelLog(tunnels ? "Tunnel: CallReplyGetTunnelList: Tunnel count: %u"
                      : "Tunnel: CallReplyGetForwardList: Tunnel count: %u",
              static_cast<unsigned>(items.size()));
  return static_cast<unsigned>(items.size());
}

// ---- The one-second work ----

void CPGTunnel::RetryTick(Retry &retry, bool list) {
  if (!retry.pending || ++retry.counter < retry.delay) return;
  retry.delay = std::min(retry.delay * 2, kRetryMax);
  retry.counter = 0;
  if (!list) {
    CallReqReportClientInfo();
  } else {
    ListRequest(m_cfg.mode == PGTunnelMode::Forward ? kCallForwardList : kCallTunnelList);
  }
}

void CPGTunnel::ServerCallTick() {
  if (m_cfg.mode != PGTunnelMode::Client && m_cfg.mode != PGTunnelMode::Forward) return;
  if (m_cfg.mode == PGTunnelMode::Forward) ActivityTick();
  RetryTick(m_cltInfoRetry, false);
  RetryTick(m_tunnelListRetry, true);
}

// Forward mode, once a second: the peer-out check records; every 30th
// second each tunnel with a peer object tells its peer which of our
// sessions still live ("Active") and reports itself to the server (call
// 36), then idle peer objects go.
void CPGTunnel::ActivityTick() {
  m_peerOut.CheckRun();
  if (++m_activityCount < kActivityEvery) return;
  m_activityCount = 0;
  for (unsigned i = m_tunnels.First(); i != kPGTunnelNone; i = m_tunnels.Next(i)) {
    const PGTunnelEntry &e = *m_tunnels.Entry(i);
    if (!e.peerHandle) continue;
    // Every accepting-side session of the peer, whichever tunnel it came
    // through: the peer frees those of its sessions the list leaves out.
    if (m_node)
      m_node->PeerMessage(e.peerHandle, "Active", m_sess.ActiveList(e.peerHandle, kActivityListMax));
    const std::string &name = e.type == kPGTunnelForward ? e.fwdName : e.key;
    CallRequest(kCallActivity,
                "(Peer){" + omlEscaped(e.peerOut) + "}(Meth){0}(Tunnel){" + omlEscaped(name) + "}", 0);
  }
  m_peerOut.CheckPeerFresh(kActivityIdlePeer);
}

// ---- Notifications ----

void CPGTunnel::MsgServerNotify(const std::string &text) {
  const size_t q = text.find('?');
  const std::string name = text.substr(0, q);
  const std::string data = q == std::string::npos ? std::string() : text.substr(q + 1);
  pgTunnelLog("Tunnel::MsgServerNotify, Msg=%s", loggableNotify(name, text).c_str());
  if (name.size() > kNotifyNameMax) return;
  if (name == "Restart") {
    ServerNotifyRestart(data);
  } else if (name == "RefreshFwd") {
    CallRequest(kCallForwardList, "", 0);
  } else if (name == "SetDomain") {
    if (m_cfg.mode == PGTunnelMode::Client) DomainReply(data, true);
  } else if (name == "TunnelSta") {
    if (m_cfg.mode == PGTunnelMode::Client || m_cfg.mode == PGTunnelMode::Forward)
      ServerNotifyTunnelSta(data);
  } else if (name == "SetSess") {
    pgTunnelParamGet(data, "sess", m_sessionValue);
  } else if (name == "UserExtend") {
    PushArrived(data);
  }
}

void CPGTunnel::ServerNotifyRestart(const std::string &data) {
  std::string delayText, redirect, loginErr;
  pgTunnelParamGet(data, "delay", delayText);
  pgTunnelParamGet(data, "redirect", redirect);
  const unsigned delay = static_cast<unsigned>(pgTunnelNumber(delayText));
  if (!pgTunnelParamGet(data, "loginerr", loginErr) || loginErr.empty()) {
    if (pgTunnelNumber(redirect) != 0) {
      m_redirectName.clear();
      m_redirectAddr.clear();
    }
    Restart(delay ? delay : 1, kStatusRestart);
    return;
  }
  const unsigned error = static_cast<unsigned>(pgTunnelNumber(loginErr));
  Relogin(delay ? delay : ReloginDelay(), LoginStatus(error), error);
  pgTunnelLog("Tunnel: ServerNotifyRestart. uLoginErr=%u", error);
}

void CPGTunnel::ServerNotifyTunnelSta(const std::string &data) {
  Parser parser(pgOMLParserNew());
  if (!parser) return;
  CPGString doc(data.c_str());
  const unsigned action = static_cast<unsigned>(pgTunnelNumber(omlGet(parser.get(), &doc, "Action")));
  const std::string ext = omlGet(parser.get(), &doc, "Ext");
  const bool accept = action != 0 && !ext.empty();
  const std::string extEsc = omlEscaped(ext);
  std::string list;
  const bool adds = !m_cfg.directTunnelEnable || m_cfg.mode == PGTunnelMode::Forward;
  for (const std::string &element : omlChildren(data, "TunnelList.")) {
    if (action == 0) {
      SvrTunnelDelete(element);
      continue;
    }
    std::string item;
    if (adds) {
      std::string name, clientAddr;
      const bool ok = SvrTunnelAdd(element, accept ? 1 : 0, name, clientAddr) != 0;
      if (!accept) continue;
      const std::string nameEsc = omlEscaped(name);
      if (ok) {
        item = "(" + nameEsc + "){(Accept){1}(Ext){" + extEsc + "}}";
      } else {
        item = "(" + nameEsc + "){(Accept){0}";
        if (!clientAddr.empty()) item += "(ClientAddr){" + omlEscaped(clientAddr) + "}";
        item += "(Ext){" + extEsc + "}}";
      }
    } else if (accept) {
      item = "(){(Accept){0}(Ext){" + extEsc + "}}";
    }
    if (item.size() <= kAcceptItemMax) list += item;
  }
  if (accept) CallRequest(kCallAccept, list, 0);
}

// ---- Where the server's news meets the tunnel table ----

unsigned CPGTunnel::SvrTunnelAdd(const std::string &element, unsigned flags, std::string &name,
                                 std::string &clientAddr) {
  PGAddr addr{};
  const unsigned index = m_tunnels.TunnelAdd(element, flags, &name, &addr);
  if (name.size() > kPGTunnelNameMax) name.clear();
  clientAddr.clear();
  static const PGAddr zero{};
  char text[64] = {};
  if (std::memcmp(&addr, &zero, sizeof addr) != 0 && pgAddrToStr(&addr, text, sizeof text)) clientAddr = text;
  return index != kPGTunnelNone ? 1 : 0;
}

bool CPGTunnel::SvrTunnelDelete(const std::string &element) {
  return m_tunnels.TunnelDelete(element);
}

void CPGTunnel::SvrTunnelFreeDirect() {
  m_tunnels.TunnelFreeDirect();
}

void CPGTunnel::SvrTunnelStatus(const std::string &data) {
  if (m_cfg.mode != PGTunnelMode::Forward) return;
  Parser parser(pgOMLParserNew());
  if (!parser) return;
  CPGString doc(data.c_str());
  const char *status = parser->GetContent(&doc, "Status");
  const std::string statusText = status ? status : "";
  const char *meth = parser->GetContent(&doc, "Meth");
  if (!meth || pgTunnelNumber(meth) != 0) return;
  const char *tunnel = parser->GetContent(&doc, "Tunnel");
  if (!tunnel) return;
  if (pgTunnelNumber(statusText) != 0) return;
  // The report names a forward tunnel by its name, while the table keys it
  // by its sub-domain: the name is looked up both ways.
  unsigned index = m_tunnels.TunnelFind(tunnel);
  if (index == kPGTunnelNone) index = m_tunnels.TunnelFindForward(tunnel);
  if (index != kPGTunnelNone) m_tunnels.TunnelFree(index);
}

void CPGTunnel::SvrLanPeer(const std::string &peer, const std::string &addr) {
  m_directs.PeerLanScan(peer, addr);
}

unsigned CPGTunnel::SvrPeerAuthSet(const std::string &peer, const std::string &info) {
  return m_auth.Set(peer, info) ? 0 : 1;
}

unsigned CPGTunnel::SvrFilterSet(const std::string &text) {
  Parser parser(pgOMLParserNew());
  if (!parser) return 1;
  const std::vector<std::string> items = omlChildren(text, "SvrFilter.");
  std::vector<std::string> filter;
  for (size_t i = 0; i < items.size() && i < kPGTunnelSvrFilterMax; ++i) {
    CPGString ele(items[i].c_str());
    const std::string content = omlGet(parser.get(), &ele, "");
    if (!content.empty()) filter.push_back(content);
  }
  // A missing or empty element leaves the filter as it was.
  if (!filter.empty()) m_cfg.svrFilter = std::move(filter);
  return 0;
}
