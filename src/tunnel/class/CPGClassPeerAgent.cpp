// Agent objects of the peer class: the application logs agents in and out
// through the server peer, and an agent (or a special peer served by one)
// sends messages to its peers in the agent's name:
//   15 agent login reply  server -> client: flag bit 0 and a 4-byte error
//                         code, or 16 bytes not read, then the parameter
//                         text (at most 255 characters). Answers the
//                         application's agent login (its waiter, kind 5).
//   18 agent message      the agent's name (at most 127 characters) and the
//                         data text; extension request 45 on that agent.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerAgent.h"
#include "tunnel/class/PGPeerBytes.h"
#include "tunnel/class/PGPeerRecord.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::getBE32;
using pgpeer::kReqLater;
using pgpeer::omlTexts;
using pgpeer::slotText;

// Turns the application's agent requests into messages to the server or a peer, and incoming agent
// messages into replies and extension requests to the application. A login ties an agent object to
// a waiter that keeps the application's handle, and answers kReqLater; the server's reply brings
// the waiter's number back, and recvAgentLoginReply then marks the agent synced or deletes it.
// Agent messages travel under the sending object's name, and the receiver looks up its own object
// of that name. Objects and entries meet in the shared table: privOf leads from object to entry
// index, uObject back.
constexpr unsigned int kTextMax = 127;
constexpr unsigned int kParamMax = 255;
constexpr unsigned int kMethodAgentLogin = 14;
constexpr unsigned int kMethodAgentLogout = 16;
constexpr unsigned int kMethodAgentMessage = 18;
constexpr unsigned int kHeadSize = 16;
constexpr unsigned int kWaiterAgentLogin = pgPeerWaiterKind(PGPeerWaiter::AgentLogin);
constexpr unsigned int kExtAgentMessage = 45;
constexpr unsigned int kNameMax = 127;

// Appends string fields to a message; false when one does not fit.
bool appendFields(std::vector<uint8_t> &msg, unsigned int limit, std::initializer_list<const char *> texts) {
  for (const char *t : texts) {
    const size_t at = msg.size();
    // Room for the text, its terminator, a 4-byte head and up to 3 bytes more; msg is then cut to
    // what was written. With 16 bytes in msg, "bob" needs 3+1+4+3 = 11 and msg grows to 27; if the
    // writer used 8, the next field starts at 24. The limit is checked against the larger figure.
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

// Gives kReqLater once the login is under way, and the application's answer then comes through the
// handle. Any other value is final: no waiter is left behind, and an agent object created by this
// call is gone again.
unsigned int CPGClassPeerAgent::reqAgentLogin(unsigned int i, const void *data, unsigned int len,
                                              unsigned int handle) {
  if (m_t.svr == kPGPeerNone) return 6;
  if (i != m_t.svr) return 5;
  if (!data) return 2;
  std::string f[3];
  if (len == 0) {
    if (!omlTexts(data, {"User", "Pass", "Param"}, f)) return 1;
  } else {
    const auto *d = static_cast<const uint8_t *>(data);
    // The binary form is three fixed slots, 512 bytes in all: user at 0, password at 128,
    // parameter at 256.
    if (len != 512 || !slotText(d, 128, f[0]) || !slotText(d + 128, 128, f[1]) ||
        !slotText(d + 256, 256, f[2]))
      return 2;
  }
  if (f[0].empty() || f[0].size() > kTextMax || f[1].size() > kTextMax || f[2].size() > kParamMax) return 2;

  unsigned int agent = m_t.proc->ObjectGetByName(f[0].c_str());
  if (!agent) {
    agent =
        m_t.proc->ObjectAdd(f[0].c_str(), kPGClassPeer, 0, kPGPeerAddAgent | kPGPeerAddFromSession, nullptr);
    // An object that got no entry in the table cannot carry a status or flags, so it is removed at
    // once.
    if (!agent || m_t.privOf(agent) == kPGPeerNotFound) {
      if (agent) m_t.proc->ObjectDelete(agent);
      return 19;
    }
  } else if (m_t.privOf(agent) == kPGPeerNotFound ||
             !(m_t.units[m_t.privOf(agent)].uFlags & kPGPeerAddAgent)) {
    // Only an existing agent may be logged in again under its name. Another object of that name
    // must not be taken over, because a failed login deletes the object.
    return 17;
  }
  const unsigned int waiter = m_t.proc->ObjPeerListAlloc(agent)
                                  ? m_t.proc->WaiterAlloc(agent, m_t.opt.loginWait, kWaiterAgentLogin, handle)
                                  : 0;
  // Without a waiter the server's reply could not be led back to the agent and the handle, so
  // nothing is sent.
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
    // Cleared before the digest is tried: if the digest or its encoding fails, an empty text goes
    // out and not the password.
    pass.clear();
    if (m_t.Digest(m_t.svr, 1, f[1].c_str(), unsigned(f[1].size()), digest, &size) &&
        pgBase64Encode(digest, 32, b64, sizeof(b64)))
      pass = b64;
  }
  std::vector<uint8_t> msg(kHeadSize, 0);
  // The result needs no check: with the size limits above, the three fields ask for at most 135 +
  // 135 + 263 bytes after the 16-byte head, far below 4096.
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
  // The agent goes whether this call created it or found it.
  m_t.proc->ObjectDelete(agent);
  return 14;
}

// Tells the server and then deletes the local agent. The binary form is 256 bytes, of which only
// the first 128, the user, are read.
unsigned int CPGClassPeerAgent::reqAgentLogout(unsigned int i, const void *data, unsigned int len) {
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
  // A user without an object counts as already logged out, so repeating a logout succeeds.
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
  // The agent is deleted even when the server could not be told; the 14 below reports only the
  // failed send.
  m_t.proc->ObjectDelete(agent);
  return sent ? 0 : 14;
}

// An agent names its target in the request. For any other entry the name is ignored and the
// message goes to the entry's specialTarget.
unsigned int CPGClassPeerAgent::reqAgentMessage(unsigned int i, const void *data, unsigned int len) {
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
  // The target must know the sending object for the message to mean anything there, so a sync
  // report goes ahead of it when the two are not in sync and the target's session is.
  if (!m_t.proc->ObjPeerIsSync(p.uObject, target, &sync) && m_t.units[t].status == PGPeerStatus::Synced)
    m_link.SendSyncReport(p.uObject, target, 1);
  char name[128] = {};
  m_t.objectName(p.uObject, name, sizeof(name));
  std::vector<uint8_t> msg;
  const unsigned int limit = unsigned(std::max<size_t>(m_t.msgBuf.size(), 131072));
  // The name sent is that of the sending object, not of the target: recvAgentMessage on the other
  // side finds its object by it.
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

// ---- What the server and peers send ----

void CPGClassPeerAgent::recvAgentLoginReply(unsigned int i, const PGSocketMsg &m, const uint8_t *d,
                                            unsigned int len) {
  // The agent login went to the server; only the server answers it.
  if (m_t.serverMode || i != m_t.svr) return;
  pgLogDebug("CPGClassPeer::RecvAgentLoginReply begin");
  const bool error = (m.usParam & 1) != 0;
  // An error carries just its 4-byte code. A success needs the 16 unread bytes, a 4-byte field
  // head and at least one byte of text: 21.
  if (error ? len != 4 : len < 21) return;
  std::string param;
  if (!error) {
    unsigned int used = 0, n = 0;
    const char *text = pgStrFieldRead(d + 16, len - 16, &used, &n);
    if (!text || n > kParamMax) return;
    param.assign(text, n);
  }
  unsigned int kind = 0, handle = 0;
  // Walks the waiters to learn the kind and handle of the one the reply names, without ending it
  // yet. Nothing found leaves kind at 0.
  for (unsigned int w = 0, k = 0, h = 0; (w = m_t.proc->WaiterFind(w, 0, &k, &h)) != 0;) {
    if (w == m.uValue) {
      kind = k;
      handle = h;
      break;
    }
  }
  // The number comes from the message, so the kind is checked before WaiterFree; otherwise a reply
  // could end a waiter that belongs to another sort of request.
  if (kind != kWaiterAgentLogin) return;
  const unsigned int agent = m_t.proc->WaiterFree(m.uValue, nullptr, nullptr);
  const unsigned int a = agent ? m_t.privOf(agent) : kPGPeerNotFound;
  if (a == kPGPeerNotFound) return;
  const unsigned int svrObj = m_t.units[m_t.svr].uObject;
  const unsigned int err = error ? getBE32(d) : 0;
  pgLogPrint(2, "ClassPeer: RecvAgentLoginReply, uErr=%d", int(err));
  if (error) {
    // An agent already being deleted is left to that deletion; the application still gets its
    // answer.
    if (agent != m_t.deletingObject) m_t.proc->ObjectDelete(agent);
    m_t.proc->ObjReply(svrObj, err, nullptr, 0, handle, m_t.textFlag);
    return;
  }
  m_t.StatusSet(a, PGPeerStatus::Synced);
  m_t.units[a].uStamp = m_t.now();
  CPGStringValue text;
  pgOMLFormat(text, "(Param){%s}", param.c_str());
  // The first four bytes stay zero and the parameter follows; its 255 characters at most leave
  // room for the terminator.
  uint8_t bin[4 + 256] = {};
  pgpeer::putText(bin + 4, 256, param);
  if (m_t.textFlag) {
    m_t.proc->ObjReply(svrObj, 0, text.Str(), text.Length(), handle, m_t.textFlag);
  } else {
    m_t.proc->ObjReply(svrObj, 0, bin, sizeof(bin), handle, m_t.textFlag);
  }
}

// Passes a message to the application as extension request 45 on the named local object, with the
// sending peer as its source. Malformed fields or a name without an entry in use end it silently.
void CPGClassPeerAgent::recvAgentMessage(unsigned int i, const uint8_t *d, unsigned int len) {
  unsigned int used = 0, n = 0, used2 = 0, n2 = 0;
  const char *name = pgStrFieldRead(d, len, &used, &n);
  if (!name || n == 0 || n > kNameMax) return;
  const char *data = pgStrFieldRead(d + used, len - used, &used2, &n2);
  if (!data) return;
  const unsigned int agent = m_t.proc->ObjectGetByName(name);
  const unsigned int a = agent ? m_t.privOf(agent) : kPGPeerNotFound;
  if (a == kPGPeerNotFound || !m_t.inUse(a)) return;
  PeerUnit &ag = m_t.units[a];
  ag.uStamp = m_t.now();
  const unsigned int sender = m_t.units[i].uObject;
  unsigned int sync = 0;
  // Only an agent reports its sync to the sender here; another object under that name does not.
  if ((ag.uFlags & kPGPeerAddAgent) && !m_t.proc->ObjPeerIsSync(agent, sender, &sync))
    m_link.SendSyncReport(agent, sender, 1);
  const std::string nameText(name, n), dataText(data, n2);
  if (m_t.textFlag) {
    CPGStringValue text;
    pgOMLFormat(text, "(Peer){%s}(Data){%s}", nameText.c_str(), dataText.c_str());
    m_t.proc->ObjExtRequest(agent, kExtAgentMessage, text.Str(), text.Length(), 0, sender, 1);
    return;
  }
  // The name fills a 128-byte slot and the text follows with its terminator: a text of 5
  // characters gives 128 + 5 + 1 = 134 bytes.
  std::vector<uint8_t> bin(128 + dataText.size() + 1, 0);
  pgpeer::putText(bin.data(), 128, nameText);
  pgpeer::putText(bin.data() + 128, bin.size() - 128, dataText);
  m_t.proc->ObjExtRequest(agent, kExtAgentMessage, bin.data(), unsigned(bin.size()), 0, sender, 0);
}
