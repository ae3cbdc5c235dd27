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

namespace {

constexpr unsigned int kLater = 0xFFFFFFFF;
constexpr unsigned int kTextMax = 127;
constexpr unsigned int kParamMax = 255;
constexpr unsigned int kMethodAgentLogin = 14;
constexpr unsigned int kMethodAgentLogout = 16;
constexpr unsigned int kMethodAgentMessage = 18;
constexpr unsigned int kHeadSize = 16;

// A text slot of a binary record: the text when it ends within the slot.
bool slotText(const uint8_t *d, unsigned int size, std::string &out) {
  const void *end = std::memchr(d, 0, size);
  if (!end) return false;
  out.assign(reinterpret_cast<const char *>(d), static_cast<const uint8_t *>(end) - d);
  return true;
}

// Named elements of an OML request; false when the parser cannot be made.
bool omlTexts(const void *data, std::initializer_list<const char *> names, std::string *out) {
  CPGString doc(static_cast<const char *>(data));
  IPGOMLParser *parser = pgOMLParserNew();
  if (!parser) return false;
  unsigned int k = 0;
  for (const char *name : names) {
    const char *t = parser->GetContent(&doc, name);
    out[k++] = t ? t : "";
  }
  parser->Release();
  return true;
}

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
    return kLater;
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

// ---- LAN scan ----

unsigned int CPGClassPeer::reqLanScan(unsigned int i, const void *data, unsigned int len,
                                      unsigned int handle) {
  if (m_t.serverMode) return 6;
  if (!data) return 2;
  std::string f[3];
  if (len == 0) {
    if (!omlTexts(data, {"Peer", "Timeout", "KeepFresh"}, f)) return 1;
  } else {
    const auto *d = static_cast<const uint8_t *>(data);
    if (len != 136 || !slotText(d, 128, f[0])) return 2;
    uint32_t v[2];
    std::memcpy(v, d + 128, sizeof(v));
    f[1] = std::to_string(v[0]);
    f[2] = std::to_string(v[1]);
  }
  const unsigned int timeout = unsigned(std::strtoul(f[1].c_str(), nullptr, 10));
  const unsigned int keepFresh = unsigned(std::strtoul(f[2].c_str(), nullptr, 10));
  if (f[0].size() > kTextMax || timeout == 0) return 2;
  if (!m_t.sock->LanPresent()) return 1;
  const unsigned int obj = m_t.units[i].uObject;
  const unsigned int waiter = m_t.proc->WaiterAlloc(obj, timeout, 4, handle);
  if (!waiter) return 1;
  if (!m_t.sock->LanScanLaunch(keepFresh)) {
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 1;
  }
  if (f[0].empty()) return kLater;  // the waiter's time-out answers
  for (unsigned int k = 0; k < 20; ++k) {
    if (m_t.sock->LanScanHasResult(f[0].c_str())) {
      m_t.proc->WaiterFree(waiter, nullptr, nullptr);
      HelperLanScanReply(i, handle);
      return 0;
    }
    if (m_scanPause) {
      m_scanPause(50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return kLater;
}

unsigned int CPGClassPeer::HelperLanOption(const char *text) {
  // Not OML at all (no element) is a bad text, not "Enable missing".
  if (!text || !std::strchr(text, '(')) return 2;
  std::string f[3];
  if (!omlTexts(text, {"Enable", "Peer", "Label"}, f)) return 1;
  if (f[1].size() > kTextMax || f[2].size() > kTextMax) return 2;
  const bool enable = std::strtoul(f[0].c_str(), nullptr, 10) != 0;
  // The name on the LAN: the self object's, else the login user, else Peer.
  char self[128] = {};
  std::string name = m_t.objectName(m_t.self, self, sizeof(self)) ? self : m_login.Rec().user;
  if (name.empty()) name = f[1];
  if (enable && name.empty()) return 2;
  if (!m_t.sock->LanEnable(enable ? 1 : 0, enable ? name.c_str() : "", enable ? f[2].c_str() : "")) {
    pgLogPrint(1, "ClassPeer: HelperLanOption, LAN driver refused, Enable=%u", enable ? 1u : 0u);
    return 1;
  }
  pgLogPrint(2, "ClassPeer: HelperLanOption, Enable=%u, Peer=%s, Label=%s", enable ? 1u : 0u, name.c_str(),
             f[2].c_str());
  return 0;
}

void CPGClassPeer::HelperLanScanReply(unsigned int i, unsigned int handle) {
  constexpr unsigned int kRecord = 148, kMaxPeers = 1024;
  const unsigned int obj = m_t.units[i].uObject;
  const unsigned int found =
      m_t.sock->LanPresent() ? std::min(m_t.sock->LanPeerList(nullptr, 0), kMaxPeers) : 0;
  std::vector<uint8_t> recs(size_t(found) * kRecord + 1, 0);
  const unsigned int count =
      m_t.sock->LanPresent() ? std::min(m_t.sock->LanPeerList(recs.data(), found), found) : 0;
  if (!m_t.sock->LanPresent()) {
    m_t.proc->ObjReply(obj, 1, nullptr, 0, handle, m_t.textFlag);
    return;
  }
  if (!m_t.textFlag) {
    std::vector<uint8_t> bin(4 + size_t(count) * kRecord);
    const uint32_t n = count;
    std::memcpy(bin.data(), &n, 4);
    std::memcpy(bin.data() + 4, recs.data(), size_t(count) * kRecord);
    m_t.proc->ObjReply(obj, 0, bin.data(), unsigned(bin.size()), handle, m_t.textFlag);
    return;
  }
  std::string text = "(Size){" + std::to_string(count) + "}(PeerList){";
  for (unsigned int k = 0; k < count; ++k) {
    const uint8_t *r = recs.data() + size_t(k) * kRecord;
    PGAddr addr{};
    std::memcpy(&addr, r, sizeof(addr));
    char name[129] = {};
    std::memcpy(name, r + 20, 128);
    char addrText[80] = {};
    pgAddrToHex(&addr, addrText, sizeof(addrText));
    CPGStringValue item;
    pgOMLFormat(item, "(%s){(Addr){%s}}", name, addrText);
    text += item.Str();
  }
  text += "}";
  m_t.proc->ObjReply(obj, 0, text.c_str(), unsigned(text.size()), handle, m_t.textFlag);
}
