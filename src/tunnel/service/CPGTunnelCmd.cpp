// Reply routing, event delivery and the control commands that read or change
// the service's login state.

#include <strings.h>

#include <cstring>

#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"

namespace {

// The first pair named exactly `name` in "a=1&b=2"; false when missing.
bool paramValue(const std::string &text, const char *name, std::string &value) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    const size_t eq = pair.find('=');
    const std::string key = eq == std::string::npos || eq == 0 ? pair : pair.substr(0, eq);
    if (key == name) {
      value = eq == std::string::npos || eq == 0 ? std::string() : pair.substr(eq + 1);
      return true;
    }
    at = end + 1;
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string quoted(const char *key, const std::string &value) {
  return std::string("\"") + key + "\":\"" + value + "\"";
}

// Event texts that carry a peer's authorisation information are kept out of
// the log.
std::string loggable(unsigned event, const std::string &param) {
  return event == 19 ? std::string("{\"info\":\"***\"}") : param;
}

// The table index of a connection command, 0 for other names.
unsigned cnntIndex(const char *name) {
  static const struct {
    const char *name;
    unsigned index;
  } kCnnt[] = {{"peerinfoget", 7},    {"cnntadd", 8},       {"cnntdelete", 9},  {"cnntquery", 10},
               {"cnntlcldelete", 11}, {"cnntlclquery", 12}, {"connectenum", 18}};
  for (const auto &c : kCnnt) {
    if (!strcasecmp(name, c.name)) return c.index;
  }
  return 0;
}

}  // namespace

void CPGTunnel::HttpReply(unsigned handle, const std::string &body) {
  if (handle == 0) return;
  const unsigned len = static_cast<unsigned>(body.size());
  if (handle <= kPGHttpRealMax) {
    if (m_cfg.maxHttp) m_httpReal.Reply(handle, 200, kPGHttpJsonType, body.c_str(), len);
  } else if (handle <= kPGHttpCallMax) {
    m_httpCall.Reply(handle, 200, kPGHttpJsonType, body.c_str(), len);
  }
}

void CPGTunnel::CallbackEventPush(unsigned event, const std::string &param, const std::string &match) {
  pgLogPrint(2, "Tunnel: CallbackEventPush, uEvent=%u, lpszParam=%s, lpszMatch=%s", event,
             loggable(event, param).c_str(), match.c_str());
  unsigned answered = 0;
  PGTunnelReplyWait wait;
  while (m_replyWait.TakeCommand(kPGCmdEventGet, wait)) {
    HttpReply(wait.handle, "eventget:{\"result\":\"0\"," + quoted("event", std::to_string(event)) + "," +
                               quoted("param", pgTunnelJsonEscape(param)) + "}");
    ++answered;
  }
  if (answered == 0) m_eventCache.Add(event, param, match);
  m_callback.Push(event, param, match);
}

void CPGTunnel::CommandDispatch(unsigned handle, const std::string &name, const std::string &param) {
  const char *n = name.c_str();
  std::string value;
  if (!strcasecmp(n, "versionget")) {
    HttpReply(handle, "versionget:{" + quoted("version", "2.10.8.118") + "}");
  } else if (!strcasecmp(n, "statusget")) {
    unsigned status = 0, result = 2;
    if (paramValue(param, "option", value)) {
      result = StatusGet(static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)), status);
    }
    std::string body = "statusget:{" + quoted("result", std::to_string(result));
    if (result == 0) body += "," + quoted("status", std::to_string(status));
    HttpReply(handle, body + "}");
  } else if (!strcasecmp(n, "domainget")) {
    HttpReply(handle, "domainget:{" + quoted("domain", pgTunnelJsonEscape(AccountUserGet())) + "}");
  } else if (!strcasecmp(n, "commentget")) {
    HttpReply(handle, "commentget:{" + quoted("comment", pgTunnelJsonEscape(CommentGet())) + "}");
  } else if (!strcasecmp(n, "commentset")) {
    const unsigned result = paramValue(param, "comment", value) ? CommentSet(percentDecode(value)) : 2;
    HttpReply(handle, "commentset:{" + quoted("result", std::to_string(result)) + "}");
  } else if (!strcasecmp(n, "selfget")) {
    HttpReply(handle, "selfget:{" + quoted("self", pgTunnelJsonEscape(PeerIdShort(m_account.peerId))) + "}");
  } else if (!strcasecmp(n, "eventget")) {
    PGTunnelEvent ev;
    if (m_eventCache.Take(ev)) {
      HttpReply(handle, "eventget:{\"result\":\"0\"," + quoted("event", std::to_string(ev.event)) + "," +
                            quoted("param", pgTunnelJsonEscape(ev.param)) + "}");
    } else if (!m_replyWait.Add(handle, kPGCmdEventGet, 0)) {
      HttpReply(handle, "eventget:{\"result\":\"1\",\"event\":\"255\",\"param\":\"\"}");
    }
  } else if (const unsigned cnnt = cnntIndex(n)) {
    CnntCommand(cnnt, handle, param);
  } else if (!strcasecmp(n, "exit")) {
    const bool has = paramValue(param, "pass", value);
    HttpReply(handle, "exit:{" + quoted("result", has ? "0" : "2") + "}");
    if (has) PostMsg(kPGMsgStop, 0, 0, 0);
  }
  // Other names get no reply here; the transports' time-outs end them.
}
