/*
 * Posts the TCP extension's events to the tunnel's message sink under the connection's name,
 * leaving the work to whoever takes the messages. Without a sink, accepts are refused.
 */
#include "tunnel/service/CPGTunnelExtTcp.h"

int CPGTunnelExtTcp::OnAccept(const std::string &name, const std::string &host, unsigned int tunnel) {
  if (!m_started || !m_sink) return 0;
  return m_sink->PostMsg(kPGMsgTcpAccept, tunnel, 0, 0, name.c_str(), host.c_str()) ? 1 : 0;
}

void CPGTunnelExtTcp::OnConnect(const std::string &name, unsigned int result) {
  if (m_started && m_sink) m_sink->PostMsg(kPGMsgTcpConnect, result ? 1 : 0, 0, 0, name.c_str());
}

// OnDisconnect posts its end code unchanged, so the session's constants must equal the
// extension's.
static_assert(CPGTunnelSess::kEndClosed == kPGExtTcpEndClosed &&
              CPGTunnelSess::kEndHalf == kPGExtTcpEndHalf && CPGTunnelSess::kEndReset == kPGExtTcpEndReset);

void CPGTunnelExtTcp::OnDisconnect(const std::string &name, unsigned int how) {
  if (m_started && m_sink) m_sink->PostMsg(kPGMsgTcpDisconnect, how, 0, 0, name.c_str());
}

void CPGTunnelExtTcp::OnError(unsigned int code) {
  if (m_onError) m_onError(code);
}
