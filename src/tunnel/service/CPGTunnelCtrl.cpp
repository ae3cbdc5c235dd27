// The control commands: the table of the 26 command names, the dispatch,
// and every command that is not a connection command. Each command answers
// exactly once, with "<name>:{...}" whose values are JSON strings; the
// waiting commands answer later (server call reply, push, event, node stop)
// or never when their transport dropped them.

#include <strings.h>

#include <array>
#include <cstring>

#include "PGLog.h"
#include "tunnel/service/CPGTunnelCtrl.h"
#include "tunnel/service/IPGTunnelHttp.h"
#include "tunnel/service/PGTunnelCmd.h"
#include "tunnel/service/PGTunnelHome.h"
#include "tunnel/service/PGTunnelParam.h"

using namespace pgtunnelcmd;

namespace {

// Answers the tunnel service's text commands. Dispatch finds a name in this table, and the
// position found selects the handler, so the order here must match kHandlers and the command
// constants that Reply uses as an index. A handler checks the node state and its parameters, calls
// the login, server, authorization or node part, and answers through the context under the
// request's handle. Commands that cannot finish at once leave their handle in the shared reply
// wait list. PendingAbort later answers 12 for the push and event waits and for the calls still
// out at the node.
constexpr std::array<const char *, kCmdCount> kNames = {
    "domainset",    "domainget",   "commentset",     "commentget", "tunnelset",   "versionget",
    "statusget",    "peerinfoget", "cnntadd",        "cnntdelete", "cnntquery",   "cnntlcldelete",
    "cnntlclquery", "userextend",  "userextendjson", "pushget",    "pushgetjson", "selfget",
    "connectenum",  "control",     "channelset",     "peerfwdcfg", "peerauthset", "peerauthreply",
    "eventget",     "exit",
};

constexpr size_t kCommentMax = 127;
constexpr size_t kParamMax = 255;
constexpr size_t kCtrlParamMax = 255;

// Builds the answer of commands that return a code and nothing else; code 6 for "control" gives
// control:{"result":"6"}. The name stands outside the braces, so the whole text is not a JSON
// document by itself.
std::string resultBody(const char *name, unsigned result) {
  return std::string(name) + ":{" + pgTunnelQuoted("result", std::to_string(result)) + "}";
}

// A marked value: percent-decoded, then converted.
std::string marked(const std::string &value) {
  // Decoding has to come before conversion, because the conversion must see the real bytes and not
  // their percent marks. Length limits in the handlers are checked on the result of this step, not
  // on the text as it was sent.
  return pgTunnelConvert(pgTunnelPercentDecode(value));
}

}  // namespace

// The command handlers; friends of the commands part, run on its thread.
struct PGTunnelCtrl {
  using Fn = void (*)(CPGTunnelCtrl &, unsigned, const std::string &);

  // cmd is used directly as an index into kNames, so it must be below kCmdCount. The answer
  // carries the table's spelling of the name, whatever case the caller used.
  static void Reply(CPGTunnelCtrl &t, unsigned handle, unsigned cmd, unsigned result) {
    t.m_ctx.CtxReply(handle, resultBody(kNames[cmd], result));
  }

  static void DomainSet(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string code;
    // The started check comes before the parameters are read, so a stopped service answers 6 even
    // when the passcode is missing too.
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kDomainSet, 6);
    if (!pgTunnelParamGet(param, "passcode", code)) return Reply(t, h, kDomainSet, 2);
    code = marked(code);
    if (code.empty()) return Reply(t, h, kDomainSet, 2);
    // Only a failure is answered here. On 0 the handle already sits in the wait list and the
    // server's reply answers it; a Reply here as well would answer the command twice.
    if (const unsigned err = t.DomainSet(code, h, 0); err != 0) Reply(t, h, kDomainSet, err);
  }

  static void DomainGet(CPGTunnelCtrl &t, unsigned h, const std::string &) {
    t.m_ctx.CtxReply(
        h, "domainget:{" + pgTunnelQuoted("domain", pgTunnelJsonEscape(t.m_login.AccountUserGet())) + "}");
  }

  // The comment step shared by "commentset" and "tunnelset": 2, 1, 10 or the
  // send result of the client information report.
  static unsigned CommentStep(CPGTunnelCtrl &t, const std::string &comment) {
    // 127 bytes pass and 128 are refused with 2, before the login part sees the text, so a refused
    // comment leaves the stored one as it was.
    if (comment.size() > kCommentMax) return 2;
    return t.m_login.CommentSet(comment);
  }

  static void CommentSet(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string comment;
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kCommentSet, 6);
    if (!pgTunnelParamGet(param, "comment", comment)) return Reply(t, h, kCommentSet, 2);
    // An empty comment is accepted, unlike an empty passcode in DomainSet; only a missing
    // "comment" parameter gives 2.
    Reply(t, h, kCommentSet, CommentStep(t, marked(comment)));
  }

  static void CommentGet(CPGTunnelCtrl &t, unsigned h, const std::string &) {
    t.m_ctx.CtxReply(
        h, "commentget:{" + pgTunnelQuoted("comment", pgTunnelJsonEscape(t.m_login.CommentGet())) + "}");
  }

  static void TunnelSet(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string code, comment;
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kTunnelSet, 6);
    // Both parameters must be present before either is used, so a command lacking one of them
    // changes nothing.
    if (!pgTunnelParamGet(param, "passcode", code) || !pgTunnelParamGet(param, "comment", comment)) {
      return Reply(t, h, kTunnelSet, 2);
    }
    code = marked(code);
    // The comment step must return 0 before the passcode is sent. Its error ends the command at
    // once, so no server call is left waiting for a handle that has been answered.
    if (const unsigned r = CommentStep(t, marked(comment)); r != 0) return Reply(t, h, kTunnelSet, r);
    if (code.empty()) return Reply(t, h, kTunnelSet, 2);
    // The wait value 1 marks this entry as "tunnelset". "domainset" waits under the same command
    // with 0, so this value is what tells the two apart when the reply arrives.
    if (const unsigned err = t.DomainSet(code, h, 1); err != 0) Reply(t, h, kTunnelSet, err);
  }

  static void VersionGet(CPGTunnelCtrl &t, unsigned h, const std::string &) {
    t.m_ctx.CtxReply(h, "versionget:{" + pgTunnelQuoted("version", "2.10.8.118") + "}");
  }

  static void StatusGet(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string option;
    // The result starts at 2, so a missing "option" is answered like a bad parameter without
    // asking the login part.
    unsigned status = 0, result = 2;
    if (pgTunnelParamGet(param, "option", option)) {
      result = t.m_login.StatusGet(static_cast<unsigned>(pgTunnelNumber(option)), status);
    }
    std::string body = "statusget:{" + pgTunnelQuoted("result", std::to_string(result));
    // The status field is added for result 0 only; a caller must read the result before it looks
    // for "status".
    if (result == 0) body += "," + pgTunnelQuoted("status", std::to_string(status));
    t.m_ctx.CtxReply(h, body + "}");
  }

  // Both forms share this body. Only the JSON form escapes the data; the plain form passes it on
  // as it is, so the two names cannot be swapped without changing what the caller has to parse.
  static void UserExtendAnswer(CPGTunnelCtrl &t, unsigned h, bool json, unsigned result,
                               const std::string &data) {
    t.m_ctx.CtxReply(h, std::string(json ? "userextendjson" : "userextend") + ":{" +
                            pgTunnelQuoted("result", std::to_string(result)) + "," +
                            pgTunnelQuoted("data", json ? pgTunnelJsonEscape(data) : data) + "}");
  }

  static void UserExtendSend(CPGTunnelCtrl &t, unsigned h, const std::string &param, bool json) {
    if (!t.m_ctx.CtxStarted()) return UserExtendAnswer(t, h, json, 6, {});
    // The whole parameter text is the payload; no key is looked up in it. The request's handle
    // travels with the call, so that the reply can be matched to this command.
    if (const unsigned err = pgTunnelCallRequest(t.m_ctx.CtxNode(), 1024, pgTunnelConvert(param), h);
        err != 0) {
      return UserExtendAnswer(t, h, json, err, {});
    }
    // Added only once the call was accepted, since an error has already been answered above. Just
    // the JSON form leaves an entry; a plain "userextend" has none, and that difference is what
    // marks the form.
    if (json) t.m_replyWait.Add(h, kUserExtend, 1);
  }
  static void UserExtend(CPGTunnelCtrl &t, unsigned h, const std::string &p) {
    UserExtendSend(t, h, p, false);
  }
  static void UserExtendJson(CPGTunnelCtrl &t, unsigned h, const std::string &p) {
    UserExtendSend(t, h, p, true);
  }

  // Cached text is answered at once. Otherwise the handle waits for the next push, with value 1
  // for the JSON form and 0 for the plain one, and PendingAbort reads that value to pick the
  // answer's name. If the list does not take the handle, result 1 with empty data goes out now, so
  // the request is not left hanging.
  static void PushTake(CPGTunnelCtrl &t, unsigned h, bool json) {
    std::string text;
    if (t.m_pushCache.Take(text)) {
      t.m_ctx.CtxReply(h, std::string(json ? "pushgetjson" : "pushget") + ":{\"result\":\"0\"," +
                              pgTunnelQuoted("data", json ? pgTunnelJsonEscape(text) : text) + "}");
    } else if (!t.m_replyWait.Add(h, kPushGet, json ? 1 : 0)) {
      t.m_ctx.CtxReply(h,
                       std::string(json ? "pushgetjson" : "pushget") + ":{\"result\":\"1\",\"data\":\"\"}");
    }
  }
  static void PushGet(CPGTunnelCtrl &t, unsigned h, const std::string &) { PushTake(t, h, false); }
  static void PushGetJson(CPGTunnelCtrl &t, unsigned h, const std::string &) { PushTake(t, h, true); }

  static void SelfGet(CPGTunnelCtrl &t, unsigned h, const std::string &) {
    t.m_ctx.CtxReply(h, "selfget:{" +
                            pgTunnelQuoted("self", pgTunnelJsonEscape(pgTunnelPeerIdShort(
                                                       t.m_ctx.CtxCfg(), t.m_ctx.CtxOwnPeer()))) +
                            "}");
  }

  static unsigned ControlReconnect(CPGTunnelCtrl &t, const std::string &param) {
    // The login retry and the restart request come before the node test, because a reconnect must
    // also work while no node is running; in that case the answer is 0.
    t.m_login.RetryNow();
    t.m_host.CtrlRestartSoon();
    if (!t.m_ctx.CtxNode() || !t.m_ctx.CtxNode()->HasNode()) return 0;
    pgTunnelLog("TunnelNode:PeerControl: uAction=%u, szParam=%s", 0u, param.c_str());
    const unsigned r = t.m_ctx.CtxNode()->PeerControl(0, param);
    // The code is read as signed: 0xFFFFFFFF is -1 and is answered as 0, while 5 stays 5. Code 6
    // from the node also becomes 0, since the retry and the restart request above have been made
    // anyway.
    return static_cast<int>(r) > 0 && r != 6 ? r : 0;
  }

  static void Control(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string ctrl, value;
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kControl, 6);
    if (!pgTunnelParamGet(param, "ctrl", ctrl)) return Reply(t, h, kControl, 2);
    // "param" is optional, so the result of the lookup is not checked and an absent one does not
    // refuse the command.
    pgTunnelParamGet(param, "param", value);
    value = marked(value);
    // The peer class takes at most 255 bytes; a longer text is refused, not cut.
    if (value.size() > kCtrlParamMax) return Reply(t, h, kControl, 2);
    // The length was checked before this switch, so a text that is too long has no effect under
    // either value of "ctrl".
    switch (pgTunnelNumber(ctrl)) {
      case 0:
        return Reply(t, h, kControl, ControlReconnect(t, value));
      case 1:
        // The filter is accepted in client mode only; the other modes answer 6, the same code as a
        // service that has not started.
        if (t.m_ctx.CtxCfg().mode != PGTunnelMode::Client) return Reply(t, h, kControl, 6);
        return Reply(t, h, kControl, t.m_server.FilterSet(value));
      default:
        return Reply(t, h, kControl, 2);
    }
  }

  // The internal id of a "peerid" value; false (answer 2) when missing or
  // naming the server.
  static bool PeerParam(CPGTunnelCtrl &t, const std::string &param, std::string &peer) {
    if (!pgTunnelParamGet(param, "peerid", peer)) return false;
    peer = t.m_host.CtrlPeerIdFull(pgTunnelConvert(peer));
    // The comparison uses the full id from CtrlPeerIdFull and not the text as it was sent, so the
    // server's name is also caught when the conversion yields it from another form.
    return !peer.empty() && peer != t.m_host.CtrlServerName();
  }

  static void ChannelSet(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string peer, type;
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kChannelSet, 6);
    if (!pgTunnelParamGet(param, "type", type) || !PeerParam(t, param, peer)) {
      return Reply(t, h, kChannelSet, 2);
    }
    const long kind = pgTunnelNumber(type);
    // Checked while the number is still signed. After the cast below, -1 would be 4294967295 and
    // no longer recognizable as a negative input.
    if (kind < 0 || kind > 2) return Reply(t, h, kChannelSet, 2);
    if (!t.m_ctx.CtxNode()) return Reply(t, h, kChannelSet, 6);
    const unsigned r = t.m_ctx.CtxNode()->PeerSetDrivSel(peer, static_cast<unsigned>(kind));
    // Only results that are positive as signed numbers are reported; 0 and values with the top bit
    // set are answered as 0.
    Reply(t, h, kChannelSet, static_cast<int>(r) > 0 ? r : 0);
  }

  static void PeerFwdCfg(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kPeerFwdCfg, 6);
    int v[4];
    const char *keys[4] = {"speed", "gate", "use", "maxsess"};
    for (unsigned i = 0; i < 4; ++i) {
      std::string text;
      // -1 stands for "not given" and is also used for an empty value. With only "gate" given as
      // 5, the node gets -1, 5, -1, -1.
      v[i] = pgTunnelParamGet(param, keys[i], text) && !text.empty() ? static_cast<int>(pgTunnelNumber(text))
                                                                     : -1;
    }
    const unsigned r = t.m_ctx.CtxNode() ? t.m_ctx.CtxNode()->PeerFwdCfg(v[0], v[1], v[2], v[3]) : 6;
    // The configuration follows only when the node took the values, so the stored settings do not
    // drift from the running ones. In the example above only fwdGate changes, to 5; the three
    // fields at -1 keep their old values.
    if (r == 0) {
      PGTunnelCfg &cfg = t.m_host.CtrlCfg();
      // The order must match keys above, because the same index i links a parameter, its parsed
      // value and its field.
      unsigned *kept[4] = {&cfg.fwdSpeed, &cfg.fwdGate, &cfg.fwdUse, &cfg.fwdMaxSess};
      for (unsigned i = 0; i < 4; ++i) {
        if (v[i] >= 0) *kept[i] = static_cast<unsigned>(v[i]);
      }
    }
    Reply(t, h, kPeerFwdCfg, r);
  }

  static void PeerAuthSet(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string peer, info;
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kPeerAuthSet, 6);
    if (!pgTunnelParamGet(param, "info", info)) return Reply(t, h, kPeerAuthSet, 2);
    std::string raw;
    if (!pgTunnelParamGet(param, "peerid", raw)) return Reply(t, h, kPeerAuthSet, 2);
    peer = t.m_host.CtrlPeerIdFull(marked(raw));
    info = marked(info);
    // Tested after decoding and expansion, so that an id which comes out empty, or as the server
    // itself, never reaches the authorization store.
    if (peer.empty() || peer == t.m_host.CtrlServerName()) return Reply(t, h, kPeerAuthSet, 2);
    Reply(t, h, kPeerAuthSet, t.m_auth.Set(peer, info) ? 0 : 1);
  }

  static void PeerAuthReply(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string handle, err, value;
    if (!t.m_ctx.CtxStarted()) return Reply(t, h, kPeerAuthReply, 6);
    if (!pgTunnelParamGet(param, "handle", handle) || !pgTunnelParamGet(param, "errcode", err)) {
      return Reply(t, h, kPeerAuthReply, 2);
    }
    pgTunnelParamGet(param, "param", value);
    value = marked(value);
    // The decoded text may have up to 255 bytes; a longer one is refused before the node is asked,
    // so the peer's request stays unanswered and a shorter reply can still follow.
    if (value.size() > kParamMax) return Reply(t, h, kPeerAuthReply, 2);
    if (!t.m_ctx.CtxNode() || !t.m_ctx.CtxNode()->HasNode()) return Reply(t, h, kPeerAuthReply, 6);
    // Two handles are in play: the "handle" parameter names the peer request being answered, while
    // h belongs to this command and receives its result.
    const int r = t.m_ctx.CtxNode()->SelfReply(static_cast<unsigned>(pgTunnelNumber(err)),
                                               static_cast<unsigned>(pgTunnelNumber(handle)), value);
    Reply(t, h, kPeerAuthReply, r > 0 ? static_cast<unsigned>(r) : 0);
  }

  static void EventGet(CPGTunnelCtrl &t, unsigned h, const std::string &) {
    PGTunnelEvent ev;
    // Works like PushTake: a cached event is answered at once, else the handle waits for the next
    // one. Event 255 with an empty param fills the fields when no event is delivered, here and in
    // PendingAbort.
    if (t.m_eventCache.Take(ev)) {
      t.m_ctx.CtxReply(h, "eventget:{\"result\":\"0\"," + pgTunnelQuoted("event", std::to_string(ev.event)) +
                              "," + pgTunnelQuoted("param", pgTunnelJsonEscape(ev.param)) + "}");
    } else if (!t.m_replyWait.Add(h, kEventGet, 0)) {
      t.m_ctx.CtxReply(h, "eventget:{\"result\":\"1\",\"event\":\"255\",\"param\":\"\"}");
    }
  }

  static void Exit(CPGTunnelCtrl &t, unsigned h, const std::string &param) {
    std::string pass;
    if (!pgTunnelParamGet(param, "pass", pass)) return Reply(t, h, kExit, 2);
    // Through the HTTP server the pass must be the server's token.
    if (h <= kPGHttpRealMax && pass != t.m_host.CtrlToken()) return Reply(t, h, kExit, 2);
    // The answer must go out before CtrlStop, because after the stop the loop no longer runs to
    // deliver it.
    Reply(t, h, kExit, 0);
    // The stop message ends the loop; the callback thread is stopped by the
    // clean-up, never joined from here.
    t.m_host.CtrlStop();
  }

  static void Cnnt(CPGTunnelCtrl &t, unsigned h, unsigned index, const std::string &param) {
    t.m_cnnt.Command(index, h, param);
  }
};

void CPGTunnelCtrl::Dispatch(unsigned handle, const std::string &name, const std::string &param) {
  // A null entry sends the command to the connection part. These are positions 7 to 12 and 18,
  // from "peerinfoget" to "cnntlclquery" and "connectenum". A new command needs its place here and
  // in kNames at the same index.
  static constexpr std::array<PGTunnelCtrl::Fn, kCmdCount> kHandlers = {
      PGTunnelCtrl::DomainSet,
      PGTunnelCtrl::DomainGet,
      PGTunnelCtrl::CommentSet,
      PGTunnelCtrl::CommentGet,
      PGTunnelCtrl::TunnelSet,
      PGTunnelCtrl::VersionGet,
      PGTunnelCtrl::StatusGet,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      PGTunnelCtrl::UserExtend,
      PGTunnelCtrl::UserExtendJson,
      PGTunnelCtrl::PushGet,
      PGTunnelCtrl::PushGetJson,
      PGTunnelCtrl::SelfGet,
      nullptr,
      PGTunnelCtrl::Control,
      PGTunnelCtrl::ChannelSet,
      PGTunnelCtrl::PeerFwdCfg,
      PGTunnelCtrl::PeerAuthSet,
      PGTunnelCtrl::PeerAuthReply,
      PGTunnelCtrl::EventGet,
      PGTunnelCtrl::Exit,
  };
  for (unsigned i = 0; i < kCmdCount; ++i) {
    // Letter case is ignored, so "CnntAdd" matches position 8; its handler is null, and the
    // connection part gets index 8 with the parameters untouched.
    if (strcasecmp(name.c_str(), kNames[i]) != 0) continue;
    if (kHandlers[i])
      kHandlers[i](*this, handle, param);
    else
      PGTunnelCtrl::Cnnt(*this, handle, i, param);
    return;
  }
  // An unknown name gets no answer; the transport's time-out ends it.
}

unsigned CPGTunnelCtrl::DomainSet(const std::string &passCode, unsigned handle, unsigned waitValue) {
  const unsigned err = m_login.GetDomainCfg(passCode, handle);
  // The handle waits only after the request was accepted. On an error the caller answers at once,
  // and an entry left here would lead to a second answer.
  if (err == 0) m_replyWait.Add(handle, kPGCmdDomainSet, waitValue);
  return err;
}

void CPGTunnelCtrl::PendingAbort() {
  // Server calls and path-information requests still out answer 12.
  if (IPGTunnelNode *node = m_ctx.CtxNode()) {
    for (const PGTunnelPending &p : node->PendingTake()) {
      // value2 is the handle to answer; 0 means that no command waits for this request, so it is
      // dropped silently.
      if (p.value2 == 0) continue;
      if (p.kind == 2 && p.method == 38 && p.value == 1) {
        m_ctx.CtxReply(p.value2, resultBody("peerinfoget", 12));
      } else if (p.kind == 1) {
        // Server calls end through the normal reply path with code 12 and no data, so the server
        // part treats them like any other failed call.
        m_server.CallReply(12, p.value, p.value2, {});
      }
    }
  }
  PGTunnelReplyWait wait;
  // Each round removes one entry, so the loop ends when no push wait is left. It runs outside the
  // node test above, because these commands wait on the cache and must be answered even when there
  // is no node.
  while (m_replyWait.TakeCommand(kPushGet, wait)) {
    pgTunnelLog("CPGTunnel::HttpSessAbort: PushGet, uHttpSess=%u", wait.handle);
    m_ctx.CtxReply(wait.handle, std::string(wait.value ? "pushgetjson" : "pushget") +
                                    ":{\"result\":\"12\",\"data\":\"\"}");
  }
  while (m_replyWait.TakeCommand(kEventGet, wait)) {
    pgTunnelLog("CPGTunnel::HttpSessAbort: EventGet, uHttpSess=%u", wait.handle);
    m_ctx.CtxReply(wait.handle, "eventget:{\"result\":\"12\",\"event\":\"255\",\"param\":\"\"}");
  }
}
