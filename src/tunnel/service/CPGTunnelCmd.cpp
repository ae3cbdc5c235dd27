// Reply routing and event delivery. The commands are in CPGTunnelCtrl.cpp.

#include "PGLog.h"
#include "tunnel/service/CPGTunnel.h"
#include "tunnel/service/PGTunnelParam.h"

namespace {

// Event texts that carry a peer's authorisation information are kept out of
// the log.
std::string loggable(unsigned event, const std::string &param) {
  // Only the copy for the log is masked; waiting commands, the cache and the callback get the full
  // text.
  return event == 19 ? std::string("{\"info\":\"***\"}") : param;
}

}  // namespace

void CPGTunnel::HttpReply(unsigned handle, const std::string &body) {
  if (handle == 0) return;
  // A set tap takes over any nonzero handle, before the range checks below.
  if (m_replyTap) return m_replyTap(handle, body);
  const unsigned len = static_cast<unsigned>(body.size());
  // The handle's range picks the transport: up to kPGHttpRealMax the real one, above that up to
  // kPGHttpCallMax the call one. Larger handles get no reply.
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
  // One event answers as many waiting "eventget" commands as TakeCommand hands over. Only when
  // there was none does it go to the cache.
  while (m_replyWait.TakeCommand(kPGCmdEventGet, wait)) {
    HttpReply(wait.handle, "eventget:{\"result\":\"0\"," + pgTunnelQuoted("event", std::to_string(event)) +
                               "," + pgTunnelQuoted("param", pgTunnelJsonEscape(param)) + "}");
    ++answered;
  }
  if (answered == 0) m_eventCache.Add(event, param, match);
  m_callback.Push(event, param, match);
}
