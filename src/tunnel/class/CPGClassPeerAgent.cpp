// Agent objects of the peer class: the application logs agents in and out
// through the server peer, and an agent (or a special peer served by one)
// sends messages to its peers in the agent's name. Also the LAN scan
// request and its answer, and the LAN driver option.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::kReqLater;
using pgpeer::omlTexts;
using pgpeer::slotText;

constexpr unsigned int kTextMax = 127;
constexpr unsigned int kParamMax = 255;
constexpr unsigned int kMethodAgentLogin = 14;
constexpr unsigned int kMethodAgentLogout = 16;
constexpr unsigned int kMethodAgentMessage = 18;
constexpr unsigned int kHeadSize = 16;

// Appends string fields to a message; false when one does not fit.
bool appendFields(std::vector<uint8_t> &msg, unsigned int limit, std::initializer_list<const char *> texts) {
  for (const char *t : texts) {
    const size_t at = msg.size();
    const size_t need = std::strlen(t) + 1 + 4 + 3;
    if (at + need > limit) return false;
    msg.resize(at + need);
    const unsigned int used = pgStrFieldWrite(msg.data() + at, unsigned(need), t);
    if (!used) return false;
    msg.resize(at + used);
  }
  return true;
}

}  // namespace

unsigned int CPGClassPeer::reqAgentLogin(unsigned int i, const void *data, unsigned int len,
                                         unsigned int handle) {
  if (m_t.svr == kPGPeerNone) return 6;
  if (i != m_t.svr) return 5;
  if (!data) return 2;
  std::string f[3];
  if (len == 0) {
    if (!omlTexts(data, {"User", "Pass", "Param"}, f)) return 1;
  } else {
    const auto *d = static_cast<const uint8_t *>(data);
    if (len != 512 || !slotText(d, 128, f[0]) || !slotText(d + 128, 128, f[1]) ||
        !slotText(d + 256, 256, f[2]))
      return 2;
  }
  if (f[0].empty() || f[0].size() > kTextMax || f[1].size() > kTextMax || f[2].size() > kParamMax) return 2;

  unsigned int agent = m_t.proc->ObjectGetByName(f[0].c_str());
  if (!agent) {
    agent =
        m_t.proc->ObjectAdd(f[0].c_str(), kPGClassPeer, 0, kPGPeerAddAgent | kPGPeerAddFromSession, nullptr);
    if (!agent || m_t.privOf(agent) == kPGPeerNotFound) {
      if (agent) m_t.proc->ObjectDelete(agent);
      return 19;
    }
  } else if (m_t.privOf(agent) == kPGPeerNotFound ||
             !(m_t.units[m_t.privOf(agent)].uFlags & kPGPeerAddAgent)) {
    return 17;
  }
  const unsigned int waiter =
      m_t.proc->ObjPeerListAlloc(agent) ? m_t.proc->WaiterAlloc(agent, m_t.opt.loginWait, 5, handle) : 0;
  if (!waiter) {
    m_t.proc->ObjectDelete(agent);
    return 1;
  }
  // With digest passwords the server gets the digest, never the password.
  std::string pass = f[1];
  if (m_t.units[m_t.svr].uFlags & kPGPeerAddDigestPass) {
    unsigned char digest[32];
    unsigned int size = sizeof(digest);
    char b64[64] = {};
    pass.clear();
    if (m_t.Digest(m_t.svr, 1, f[1].c_str(), unsigned(f[1].size()), digest, &size) &&
        pgBase64Encode(digest, 32, b64, sizeof(b64)))
      pass = b64;
  }
  std::vector<uint8_t> msg(kHeadSize, 0);
  appendFields(msg, 4096, {f[0].c_str(), pass.c_str(), f[2].c_str()});
  unsigned int svrObj = m_t.units[m_t.svr].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kMethodAgentLogin, 0, &svrObj, 1, 0, 3, waiter);
  if (mc && m_t.proc->MCastSend(mc, 0, msg.data(), unsigned(msg.size()), 0, 0) == 0) {
    pgLogDebug("CPGClassPeer::ReqAgentLogin, User=%s", f[0].c_str());
    pgLogPrint(3, "ClassPeer: ReqAgentLogin, User=%s", f[0].c_str());
    return kReqLater;
  }
  if (mc) m_t.proc->MCastFree(mc);
  m_t.proc->WaiterFree(waiter, nullptr, nullptr);  // before the delete: it must not answer twice
  m_t.proc->ObjectDelete(agent);
  return 14;
}

unsigned int CPGClassPeer::reqAgentLogout(unsigned int i, const void *data, unsigned int len) {
  if (m_t.svr == kPGPeerNone) return 6;
  if (i != m_t.svr) return 2;
  pgLogDebug("CPGClassPeer::ReqLogout, uPrivID=%u", i);
  if (!data) return 2;
  std::string user;
  if (len == 0) {
    if (!omlTexts(data, {"User"}, &user)) return 1;
  } else if (len != 256 || !slotText(static_cast<const uint8_t *>(data), 128, user)) {
    return 2;
  }
  if (user.empty() || user.size() > kTextMax) return 2;
  const unsigned int agent = m_t.proc->ObjectGetByName(user.c_str());
  if (!agent) return 0;
  // Only an agent is logged out: any other object of that name stays.
  const unsigned int a = m_t.privOf(agent);
  if (a == kPGPeerNotFound || !(m_t.units[a].uFlags & kPGPeerAddAgent)) return 17;
  std::vector<uint8_t> msg(kHeadSize, 0);
  appendFields(msg, 4096, {user.c_str()});
  unsigned int svrObj = m_t.units[m_t.svr].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(svrObj, kMethodAgentLogout, 0, &svrObj, 1, 0, 3, 0);
  const bool sent = mc && m_t.proc->MCastSend(mc, 0, msg.data(), unsigned(msg.size()), 0, 0) == 0;
  if (mc) m_t.proc->MCastFree(mc);
  m_t.proc->ObjectDelete(agent);
  return sent ? 0 : 14;
}

unsigned int CPGClassPeer::reqAgentMessage(unsigned int i, const void *data, unsigned int len) {
  if (!data) return 2;
  std::string f[2];
  if (len == 0) {
    if (!omlTexts(data, {"Peer", "Data"}, f)) return 1;
  } else {
    // The peer's name in 128 bytes, then the text, which ends in the record.
    const auto *d = static_cast<const uint8_t *>(data);
    if (len < 132 || !slotText(d, 128, f[0]) || !slotText(d + 128, len - 128, f[1])) return 2;
  }
  if (f[0].size() > kTextMax) return 2;
  PeerUnit &p = m_t.units[i];
  const unsigned int target =
      (p.uFlags & kPGPeerAddAgent) ? m_t.proc->ObjectGetByName(f[0].c_str()) : p.specialTarget;
  const unsigned int t = target ? m_t.privOf(target) : kPGPeerNotFound;
  if (t == kPGPeerNotFound || !m_t.inUse(t)) return 2;
  unsigned int sync = 0;
  if (!m_t.proc->ObjPeerIsSync(p.uObject, target, &sync) && m_t.units[t].uStatus == 3)
    SendSyncReport(p.uObject, target, 1);
  char name[128] = {};
  m_t.objectName(p.uObject, name, sizeof(name));
  std::vector<uint8_t> msg;
  const unsigned int limit = unsigned(std::max<size_t>(m_t.msgBuf.size(), 131072));
  if (!appendFields(msg, limit, {name, f[1].c_str()})) return 2;
  unsigned int to = target;
  const unsigned int mc = m_t.proc->MCastAlloc(to, kMethodAgentMessage, 0, &to, 1, 0, 3, 0);
  if (!mc) {
    pgLogPrint(2, "ClassPeer: ReqAgentMessage, MCast alloc failed");
    return 14;
  }
  if (m_t.proc->MCastSend(mc, 0, msg.data(), unsigned(msg.size()), 0, 0) == 0) {
    m_t.proc->MCastFree(mc);
    return 0;
  }
  char peerName[128] = {};
  m_t.objectName(target, peerName, sizeof(peerName));
  pgLogPrint(2, "ClassPeer: ReqAgentMessage, Send failed. Peer=%s, SocketErr=%d", peerName, 0);
  m_t.proc->MCastFree(mc);
  return 14;
}
