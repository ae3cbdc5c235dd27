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
#include "tunnel/service/CPGTunnelServer.h"
#include "tunnel/service/PGTunnelHome.h"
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

// A null parser and a missing element both give an empty string, so callers cannot tell missing
// from empty.
std::string omlGet(IPGOMLParser *parser, IPGString *doc, const char *path) {
  const char *v = parser ? parser->GetContent(doc, path) : nullptr;
  return v ? v : "";
}

std::string serverOmlValue(const std::string &text, const char *path) {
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
    // A null element marks the end of the list. The text is copied out because the element is
    // released at the end of each pass.
    std::unique_ptr<IPGString, PGReleaser> ele(parser->GetEle(&doc, path, 1, i));
    if (!ele) break;
    out.emplace_back(ele->Str());
  }
  return out;
}

// A failed escape also gives an empty string, just as empty input does.
std::string omlEscaped(const std::string &text) {
  CPGStringValue out;
  return pgOMLEscape(text.c_str(), out) ? std::string(out.Str()) : std::string();
}

// Arms a retry after a failed reply: a running retry keeps its interval.
void armAfterFailure(bool &pending, unsigned &delay, unsigned &counter) {
  // Only the first failure sets the delay to 5. A retry that has already grown to 40 stays at 40,
  // but its wait begins again from this reply.
  if (!pending) pending = true, delay = kRetryFirst;
  counter = 0;
}

// A notification as it may be logged: session values stay out.
std::string loggableNotify(const std::string &name, const std::string &text) {
  return name == "SetSess" ? name + "?sess=***" : text;
}

}  // namespace

// ---- Calls and their replies ----

void CPGTunnelServer::CallReply(unsigned error, unsigned call, unsigned handle, const std::string &data) {
  switch (call) {
    case kCallClientInfo:
      // Success clears the retry entirely, so a later failure starts from the short delay again. A
      // failure that arrives while logged out arms nothing.
      if (error == 0) {
        m_cltInfoRetry = Retry{};
        pgTunnelLog("Tunnel::CallReplyReportClientInfo");
        m_mngUser = serverOmlValue(data, "MngUser");
      } else if (m_ctx.CtxLoggedIn()) {
        armAfterFailure(m_cltInfoRetry.pending, m_cltInfoRetry.delay, m_cltInfoRetry.counter);
      }
      return;
    case kCallDomainCfg: {
      if (error == 0) DomainReply(data, false);
      // Handle 0 means no command waits for an answer; the new domain has been applied by then in
      // either case.
      if (handle == 0) return;
      PGTunnelReplyWait wait;
      // One server call serves two commands, and the value stored with the waiting entry tells
      // which name the answer must carry.
      const bool tunnelSet = m_parts.replyWait.TakeHandle(handle, wait) && wait.value == 1;
      std::string reply = tunnelSet ? "tunnelset" : "domainset";
      reply.append(":{\"result\":\"").append(std::to_string(error)).append("\"}");
      m_ctx.CtxReply(handle, reply);
      return;
    }
    case kCallTunnelList:
    case kCallForwardList:
      if (error == 0) {
        m_tunnelListRetry = Retry{};
        // A full page means there may be more. With a size of 128, 300 entries come as 128, 128
        // and 44, and the short page ends it; exactly 256 need a third, empty page. The test for a
        // size of 0 keeps an empty page from counting as full and asking for ever.
        if (ListReply(call, data) >= m_listSize && m_listSize) {
          m_listPos += m_listSize;
          // The position has already moved on, so the retry asks for the page that could not be
          // requested and not for the one just handled.
          if (ListRequest(call) != 0) m_tunnelListRetry = Retry{true, kRetryFirst, 0};
        }
      } else if (m_ctx.CtxLoggedIn()) {
        armAfterFailure(m_tunnelListRetry.pending, m_tunnelListRetry.delay, m_tunnelListRetry.counter);
      }
      return;
    case kCallActivity:
      if (error == 0) TunnelStatus(data);
      return;
    case kCallCnntAdd:
    case kCallCnntDelete:
      return m_parts.cnnt.CallReply(call, error, handle, data);
    case kCallUserExtend: {
      if (handle == 0) return;
      PGTunnelReplyWait wait;
      // The json variant changes both the answer's name and the treatment of the data, which only
      // then is escaped.
      const bool json = m_parts.replyWait.TakeHandle(handle, wait) && wait.value == 1;
      m_ctx.CtxReply(handle, std::string(json ? "userextendjson" : "userextend") + ":{\"result\":\"" +
                                 std::to_string(error) + "\",\"data\":\"" +
                                 (json ? pgTunnelJsonEscape(data) : data) + "\"}");
      return;
    }
    // Replies without a case end here, among them the one to the accept report of NotifyTunnelSta,
    // which is sent without a retry.
    default:
      return;
  }
}

void CPGTunnelServer::DomainReply(const std::string &data, bool notify) {
  const char *who = notify ? "Tunnel::ServerNotifySetDomain" : "Tunnel::CallReplyGetDomainCfg";
  pgTunnelLog("%s, lpszData=%s", who, data.c_str());
  const std::string domain = serverOmlValue(data, "Domain");
  // A reply that names the current domain must stop here, or each one would restart the service.
  if (domain.empty() || domain == m_host.SvrAccount().user) return;
  if (pgTunnelAccountSave(m_host.SvrAccountFolder(), m_ctx.CtxCfg(), PGTunnelAccountKind::Code,
                          domain.c_str(), m_host.SvrAccount().comment.c_str())) {
    pgTunnelLog("%s, Save Account. strDomain=%s", who, domain.c_str());
  } else {
    pgTunnelLog("%s, Save Account failed. strDomain=%s", who, domain.c_str());
  }
  // Asked for after the save, because a node start builds the account again from the account
  // folder.
  m_host.SvrRestart(1, kStatusRestart);
}

// ---- Lists ----

unsigned CPGTunnelServer::ListStepSize() const {
  IPGTunnelNode *node = m_ctx.CtxNode();
  const unsigned sock = node ? node->SockBufValue() : 0;
  // A socket buffer that is unknown (0) or larger than 256 KB counts as 256 KB.
  const unsigned bytes = sock && sock < kListStep ? sock : kListStep;
  // Allows 384 bytes for an entry so that a page fits the buffer: 38400 bytes give 100 entries,
  // while 262144 give 682, cut to 128. Below 384 bytes the result is 0.
  const unsigned size = std::min(bytes / kListEntryBytes, kListPageMax);
  pgTunnelLog("Tunnel:ListTunnelStepSize: uStepSize=%u, uNodeSockBufSize=%u, uPeerClassBufSize=%u", kListStep,
              sock, size);
  return size;
}

// The result is that of sending the request: callers take 0 as sent and arm a retry for anything
// else. The entries themselves arrive later, through CallReply.
unsigned CPGTunnelServer::ListRequest(unsigned call) {
  return m_host.SvrCallRequest(
      call, "(Pos){" + std::to_string(m_listPos) + "}(Size){" + std::to_string(m_listSize) + "}", 0);
}

void CPGTunnelServer::ListStart() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  unsigned call;
  if (cfg.mode == PGTunnelMode::Forward) {
    call = kCallForwardList;
  } else if (cfg.mode == PGTunnelMode::Client) {
    call = kCallTunnelList;
  } else {
    return;
  }
  // Arms a retry only when the request could not be sent; a request that is sent but fails is
  // armed in CallReply.
  if (m_host.SvrReportClientInfo() != 0) m_cltInfoRetry = Retry{true, kRetryFirst, 0};
  // A client with direct tunnels reports its information but takes no tunnel list from the server.
  // Forward mode asks for its list regardless.
  if (call == kCallTunnelList && cfg.directTunnelEnable) return;
  m_listPos = 0;
  m_listSize = ListStepSize();
  if (ListRequest(call) != 0) m_tunnelListRetry = Retry{true, kRetryFirst, 0};
}

unsigned CPGTunnelServer::ListReply(unsigned call, const std::string &data) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  const std::vector<std::string> items = omlChildren(data, "");
  const bool tunnels = call == kCallTunnelList;
  if (tunnels && cfg.directTunnelEnable) {
    pgTunnelLog("Tunnel: CallReplyGetTunnelList: Direct tunnel is enable");
  } else {
    for (const std::string &item : items) {
      std::string name, clientAddr;
      TunnelAdd(item, 0, name, clientAddr);
    }
  }
  pgTunnelLog(tunnels ? "Tunnel: CallReplyGetTunnelList: Tunnel count: %u"
                      : "Tunnel: CallReplyGetForwardList: Tunnel count: %u",
              static_cast<unsigned>(items.size()));
  // Counts what the page held, not what was added, because CallReply compares it with the page
  // size to decide on the next page.
  return static_cast<unsigned>(items.size());
}

// ---- The one-second work ----

void CPGTunnelServer::RetryTick(Retry &retry, bool list) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  // The counter moves only while a retry is pending, and the retry stays pending after it fires,
  // until a successful reply clears it.
  if (!retry.pending || ++retry.counter < retry.delay) return;
  // Doubles the wait after each attempt: 5, 10, 20 and so on to 1280, then 1800, where it stays.
  // The result of sending is not needed, since the next attempt is already scheduled.
  retry.delay = std::min(retry.delay * 2, kRetryMax);
  retry.counter = 0;
  if (!list) {
    m_host.SvrReportClientInfo();
  } else {
    // Asks from the current m_listPos, so a retry in the middle of the list does not begin again
    // at the first page.
    ListRequest(cfg.mode == PGTunnelMode::Forward ? kCallForwardList : kCallTunnelList);
  }
}

void CPGTunnelServer::Tick() {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  if (cfg.mode != PGTunnelMode::Client && cfg.mode != PGTunnelMode::Forward) return;
  if (cfg.mode == PGTunnelMode::Forward) ActivityTick();
  RetryTick(m_cltInfoRetry, false);
  RetryTick(m_tunnelListRetry, true);
}

// Forward mode, once a second: the peer-out check records; every 30th
// second each tunnel with a peer object tells its peer which of our
// sessions still live ("Active") and reports itself to the server (call
// 36), then idle peer objects go.
void CPGTunnelServer::ActivityTick() {
  m_parts.peerOut.CheckRun();
  if (++m_activityCount < kActivityEvery) return;
  m_activityCount = 0;
  for (unsigned i = m_parts.tunnels.First(); i != kPGTunnelNone; i = m_parts.tunnels.Next(i)) {
    const PGTunnelEntry &e = *m_parts.tunnels.Entry(i);
    // Without a peer object there is nobody to message, and the tunnel is not reported to the
    // server either.
    if (!e.peerHandle) continue;
    // Every accepting-side session of the peer, whichever tunnel it came
    // through: the peer frees those of its sessions the list leaves out.
    if (IPGTunnelNode *node = m_ctx.CtxNode())
      node->PeerMessage(e.peerHandle, "Active", m_parts.sess.ActiveList(e.peerHandle, kActivityListMax));
    // A forward tunnel is reported by its forward name, which is why TunnelStatus has to look up
    // the returned name in two ways.
    const std::string &name = e.type == kPGTunnelForward ? e.fwdName : e.key;
    m_host.SvrCallRequest(
        kCallActivity, "(Peer){" + omlEscaped(e.peerOut) + "}(Meth){0}(Tunnel){" + omlEscaped(name) + "}", 0);
  }
  m_parts.peerOut.CheckPeerFresh(kActivityIdlePeer);
}

// ---- Notifications ----

void CPGTunnelServer::Notify(const std::string &text) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  const size_t q = text.find('?');
  // The name ends at the first question mark and the rest is data, further question marks
  // included. Without one the whole text is the name and the data is empty.
  const std::string name = text.substr(0, q);
  const std::string data = q == std::string::npos ? std::string() : text.substr(q + 1);
  pgTunnelLog("Tunnel::MsgServerNotify, Msg=%s", loggableNotify(name, text).c_str());
  if (name.size() > kNotifyNameMax) return;
  if (name == "Restart") {
    NotifyRestart(data);
  } else if (name == "RefreshFwd") {
    m_host.SvrCallRequest(kCallForwardList, "", 0);
  } else if (name == "SetDomain") {
    if (cfg.mode == PGTunnelMode::Client) DomainReply(data, true);
  } else if (name == "TunnelSta") {
    if (cfg.mode == PGTunnelMode::Client || cfg.mode == PGTunnelMode::Forward) NotifyTunnelSta(data);
  } else if (name == "SetSess") {
    {
      std::string value;
      pgTunnelParamGet(data, "sess", value);
      m_host.SvrSessionSet(value);
    }
  } else if (name == "UserExtend") {
    PushArrived(data);
  }
}

void CPGTunnelServer::NotifyRestart(const std::string &data) {
  std::string delayText, redirect, loginErr;
  pgTunnelParamGet(data, "delay", delayText);
  pgTunnelParamGet(data, "redirect", redirect);
  const unsigned delay = static_cast<unsigned>(pgTunnelNumber(delayText));
  // Without a login error the notification asks for a full restart of the node; with one, only for
  // a new login.
  if (!pgTunnelParamGet(data, "loginerr", loginErr) || loginErr.empty()) {
    // The redirect is dropped before the restart is requested. nodeInitRecord prefers a redirect
    // to the configured server for as long as one is set.
    if (pgTunnelNumber(redirect) != 0) {
      m_host.SvrRedirectClear();
    }
    m_host.SvrRestart(delay ? delay : 1, kStatusRestart);
    return;
  }
  const unsigned error = static_cast<unsigned>(pgTunnelNumber(loginErr));
  // A delay of 0 takes the service's own relogin delay here, whereas the restart above takes 1.
  m_host.SvrRelogin(delay ? delay : m_host.SvrReloginDelay(), m_host.SvrLoginStatus(error), error);
  pgTunnelLog("Tunnel: ServerNotifyRestart. uLoginErr=%u", error);
}

void CPGTunnelServer::NotifyTunnelSta(const std::string &data) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  Parser parser(pgOMLParserNew());
  if (!parser) return;
  CPGString doc(data.c_str());
  const unsigned action = static_cast<unsigned>(pgTunnelNumber(omlGet(parser.get(), &doc, "Action")));
  const std::string ext = omlGet(parser.get(), &doc, "Ext");
  // The server expects an accept report only if it sent an Ext value, which goes back with each
  // entry. A delete (action 0) is never reported.
  const bool accept = action != 0 && !ext.empty();
  const std::string extEsc = omlEscaped(ext);
  std::string list;
  // Only a client with direct tunnels refuses the server's tunnels; for it each element of an add
  // is answered with an unnamed Accept 0.
  const bool adds = !cfg.directTunnelEnable || cfg.mode == PGTunnelMode::Forward;
  for (const std::string &element : omlChildren(data, "TunnelList.")) {
    if (action == 0) {
      m_parts.tunnels.TunnelDelete(element);
      continue;
    }
    std::string item;
    if (adds) {
      std::string name, clientAddr;
      const bool ok = TunnelAdd(element, accept ? 1 : 0, name, clientAddr) != 0;
      if (!accept) continue;
      const std::string nameEsc = omlEscaped(name);
      if (ok) {
        // For a tunnel named a and an Ext of 7 this gives (a){(Accept){1}(Ext){7}}. A refusal
        // carries Accept 0 and, if known, the client address.
        item = "(" + nameEsc + "){(Accept){1}(Ext){" + extEsc + "}}";
      } else {
        item = "(" + nameEsc + "){(Accept){0}";
        if (!clientAddr.empty()) item += "(ClientAddr){" + omlEscaped(clientAddr) + "}";
        item += "(Ext){" + extEsc + "}}";
      }
    } else if (accept) {
      item = "(){(Accept){0}(Ext){" + extEsc + "}}";
    }
    // An entry of 256 characters or more is left out whole, as cutting it would break the brackets
    // of the list.
    if (item.size() <= kAcceptItemMax) list += item;
  }
  // Sent once for all elements, after the loop, even if the list came out empty.
  if (accept) m_host.SvrCallRequest(kCallAccept, list, 0);
}

// ---- Where the server's news meets the tunnel table ----

unsigned CPGTunnelServer::TunnelAdd(const std::string &element, unsigned flags, std::string &name,
                                    std::string &clientAddr) {
  PGAddr addr{};
  const unsigned index = m_parts.tunnels.TunnelAdd(element, flags, &name, &addr);
  // An overlong name is reported as empty, though the tunnel itself may have been added: the
  // result depends on the index alone.
  if (name.size() > kPGTunnelNameMax) name.clear();
  clientAddr.clear();
  static const PGAddr zero{};
  char text[64] = {};
  // An address still all zero means the table supplied none, and clientAddr then stays empty.
  if (std::memcmp(&addr, &zero, sizeof addr) != 0 && pgAddrToStr(&addr, text, sizeof text)) clientAddr = text;
  return index != kPGTunnelNone ? 1 : 0;
}

void CPGTunnelServer::TunnelStatus(const std::string &data) {
  const PGTunnelCfg &cfg = m_ctx.CtxCfg();
  if (cfg.mode != PGTunnelMode::Forward) return;
  Parser parser(pgOMLParserNew());
  if (!parser) return;
  CPGString doc(data.c_str());
  const char *status = parser->GetContent(&doc, "Status");
  const std::string statusText = status ? status : "";
  const char *meth = parser->GetContent(&doc, "Meth");
  // Only a reply that carries Meth 0, the value ActivityTick sends, is acted on.
  if (!meth || pgTunnelNumber(meth) != 0) return;
  const char *tunnel = parser->GetContent(&doc, "Tunnel");
  if (!tunnel) return;
  // A status other than 0 leaves the tunnel alone; status 0 is what gets it freed below.
  if (pgTunnelNumber(statusText) != 0) return;
  // The report names a forward tunnel by its name, while the table keys it
  // by its sub-domain: the name is looked up both ways.
  unsigned index = m_parts.tunnels.TunnelFind(tunnel);
  if (index == kPGTunnelNone) index = m_parts.tunnels.TunnelFindForward(tunnel);
  if (index != kPGTunnelNone) m_parts.tunnels.TunnelFree(index);
}

unsigned CPGTunnelServer::FilterSet(const std::string &text) {
  Parser parser(pgOMLParserNew());
  if (!parser) return 1;
  const std::vector<std::string> items = omlChildren(text, "SvrFilter.");
  std::vector<std::string> filter;
  // The limit counts the elements looked at, empty ones included, so the filter can end up shorter
  // than the limit allows.
  for (size_t i = 0; i < items.size() && i < kPGTunnelSvrFilterMax; ++i) {
    CPGString ele(items[i].c_str());
    const std::string content = omlGet(parser.get(), &ele, "");
    if (!content.empty()) filter.push_back(content);
  }
  // A missing or empty element leaves the filter as it was.
  if (!filter.empty()) m_host.SvrFilterReplace(std::move(filter));
  return 0;
}

// ---- LAN scans and pushes ----

void CPGTunnelServer::LanScanReply(const std::string &list) {
  pgLogPrint(1, "Tunnel: MsgPeerLanScanReply: szData=%s", list.c_str());
  // Must come before the updates: Update stamps each peer found with the current generation, and
  // Purge then removes those still carrying an older one.
  m_parts.lanPeers.NextGeneration();
  // While logged in, the list is not read and no slot gets the new stamp, so Purge empties the
  // table and each peer is reported gone.
  if (!m_ctx.CtxLoggedIn()) {
    std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
    CPGString doc(list.c_str());
    for (unsigned i = 0; parser; ++i) {
      std::unique_ptr<IPGString, PGReleaser> ele(parser->GetEle(&doc, "", 1, i));
      if (!ele) break;
      const char *n = parser->GetName(ele.get(), "");
      const char *c = parser->GetContent(ele.get(), "");
      const std::string peer = n ? n : "", addr = c ? c : "";
      // The service's own peer id is skipped, or it would be listed as its own neighbour.
      if (peer.empty() || addr.empty() || peer == m_host.SvrAccount().peerId) continue;
      // Only news goes on to the direct tunnels; a known peer at the same address just has its
      // stamp renewed.
      if (m_parts.lanPeers.Update(peer, addr, m_ctx.CtxNow())) m_parts.directs.PeerLanScan(peer, addr);
    }
  }
  // An empty address tells the direct tunnels that the peer has disappeared from the LAN.
  m_parts.lanPeers.Purge(
      [this](const std::string &peer) { m_parts.directs.PeerLanScan(peer, std::string()); });
}

void CPGTunnelServer::PushArrived(const std::string &text) {
  unsigned answered = 0;
  PGTunnelReplyWait wait;
  // Takes the waiting push commands one by one until none is left, and each gets the same text.
  while (m_parts.replyWait.TakeCommand(kPGCmdPushGet, wait)) {
    const bool json = wait.value != 0;
    m_ctx.CtxReply(wait.handle, std::string(json ? "pushgetjson" : "pushget") +
                                    ":{\"result\":\"0\",\"data\":\"" +
                                    (json ? pgTunnelJsonEscape(text) : text) + "\"}");
    ++answered;
  }
  // Kept only if nobody was waiting, so that a push already delivered is not handed out again from
  // the cache. The event below is raised in both cases.
  if (answered == 0) m_parts.pushCache.Add(text);
  m_ctx.CtxEvent(12, text, {});
}

void CPGTunnelServer::Reset() {
  // The list position and size are left alone, since ListStart sets both before it requests a
  // list.
  m_cltInfoRetry = m_tunnelListRetry = Retry{};
  m_activityCount = 0;
}
