// The path record of a peer (request 38 and the path report), the entry
// reset, the drop of every peer and the answers to an object's waiters.
//
// Path record, binary form (128 bytes, host order):
//   0 PeerType u32 | 4 path code u32 | 8 proxy | 28 local | 48 remote |
//   68 local tunnel end | 88 remote tunnel end | 108 remote private address
// (each address a 20-byte PGAddr). The text form names the same fields:
//   (Type){%u}(Through){%u}(Proxy){%s}(AddrLcl){%s}(AddrRmt){%s}
//   (TunnelLcl){%s}(TunnelRmt){%s}(PrivateRmt){%s}

#include <cstring>
#include <string>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerInfo.h"
#include "tunnel/class/PGPeerRecord.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

constexpr unsigned int kPathRecord = 128;
constexpr unsigned int kPathText = 1024;
constexpr unsigned int kReportText = 1023;
constexpr unsigned int kExtPathReport = 38;
constexpr unsigned int kPathUnknown = 0;
constexpr unsigned int kPathOffLine = 65535;
constexpr unsigned int kReportRetries = 3;
constexpr unsigned int kReportRetrySec = 3;

// The path codes the application tells apart for a peer: 128 direct over
// UDP, 129 through a NAT hole, 130 forwarded, 131 relayed; others as they are.
unsigned int pathGroup(unsigned int code) {
  if ((code >= 4 && code <= 8) || code == 32) return 128;
  if (code == 12 || code == 13 || code == 36) return 129;
  if (code == 24) return 130;
  if ((code >= 16 && code <= 18) || (code >= 40 && code <= 42)) return 131;
  return code;
}

std::string addrText(const PGAddr &a) {
  if (pgAddrType(&a) == kPgAddrEmpty) return "";
  char buf[80] = {};
  return pgAddrToStr(&a, buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

// ---- Path record ----

unsigned int CPGClassPeerInfo::HelperPeerInfoBuild(unsigned int i, unsigned int text, char *buf,
                                                   unsigned int size, unsigned int *through) {
  if (!m_t.inUse(i) || !buf) return 0;
  const PeerUnit &p = m_t.units[i];
  unsigned int code = 0;
  PGAddr addrs[6]{};  // proxy, local, remote, local tunnel, remote tunnel, remote private
  if (p.status < PGPeerStatus::Reached || !p.uSockId) {
    code = p.extra.offLine ? kPathOffLine : kPathUnknown;
  } else if (m_t.serverMode) {
    addrs[2] = p.addr;
  } else if (m_t.sock->GetPeerAddrInfo(p.uSockId, &code, addrs)) {
    if (i != m_t.svr) code = pathGroup(code);
  } else {
    code = kPathUnknown;
  }
  if (through) *through = code;
  if (!text) {
    if (size < kPathRecord) return 0;
    std::memset(buf, 0, kPathRecord);
    pgpeer::putWord(buf, p.extra.peerType);
    pgpeer::putWord(buf + 4, code);
    for (unsigned int k = 0; k < 6; ++k) std::memcpy(buf + 8 + 20 * k, &addrs[k], 20);
    return kPathRecord;
  }
  CPGStringValue out;
  if (!pgOMLFormat(out,
                   "(Type){%u}(Through){%u}(Proxy){%s}(AddrLcl){%s}(AddrRmt){%s}(TunnelLcl){%s}"
                   "(TunnelRmt){%s}(PrivateRmt){%s}",
                   p.extra.peerType, code, addrText(addrs[0]).c_str(), addrText(addrs[1]).c_str(),
                   addrText(addrs[2]).c_str(), addrText(addrs[3]).c_str(), addrText(addrs[4]).c_str(),
                   addrText(addrs[5]).c_str()) ||
      out.Length() + 1 > size) {
    return 0;
  }
  std::memcpy(buf, out.Str(), out.Length() + 1);
  return out.Length();
}

unsigned int CPGClassPeerInfo::reqPathInfo(unsigned int i, unsigned int handle) {
  char buf[kPathText];
  unsigned int through = 0;
  const unsigned int n = HelperPeerInfoBuild(i, m_t.textFlag, buf, sizeof buf, &through);
  if (!n) return 1;
  return m_t.proc->ObjReply(m_t.units[i].uObject, 0, buf, n, handle, m_t.textFlag) ? pgpeer::kReqLater : 1;
}

void CPGClassPeerInfo::HelperReportPeerInfo(unsigned int i, unsigned int tryCount) {
  if (!m_t.valid(i)) return;
  PeerUnit &p = m_t.units[i];
  pgLogDebug("CPGClassPeer::HelperReportPeerInfo: uPrivID=%u, uTryCount=%u", i, tryCount);
  if (p.waitPeerWaiter) m_t.proc->WaiterFree(p.waitPeerWaiter, nullptr, nullptr);
  p.waitPeerWaiter = 0;
  if (!(p.uFlags & kPGPeerAddPathReport) || p.status < PGPeerStatus::Reached || !p.uSockId) return;
  char buf[kReportText + 1];
  unsigned int through = 0;
  const unsigned int n =
      HelperPeerInfoBuild(i, m_t.textFlag, buf, m_t.textFlag ? kReportText : sizeof buf, &through);
  if (!n || through == kPathUnknown || through == kPathOffLine) {
    // A path not known yet is looked at again a little later.
    if (n && through == kPathUnknown && tryCount < kReportRetries)
      p.waitPeerWaiter = m_t.proc->WaiterAlloc(p.uObject, kReportRetrySec,
                                               pgPeerWaiterKind(PGPeerWaiter::WaitPeer), tryCount + 1);
    return;
  }
  m_t.proc->ObjExtRequest(p.uObject, kExtPathReport, buf, n, 0, 0, m_t.textFlag);
}

// ---- Entry reset and drop ----

void CPGClassPeerInfo::HelperPeerReset(unsigned int i) {
  if (!m_t.inUse(i)) return;
  PeerUnit &p = m_t.units[i];
  m_link.PeerSessionRelease(i);  // the session, and the address with its hash place
  if (p.uFlags & kPGPeerAddSpecial) {
    p.extra.agentObject = 0;
  } else if (!(p.uFlags & kPGPeerAddAgent)) {
    std::vector<unsigned int> served;
    for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
      PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
      if (!(q->uFlags & kPGPeerAddSpecial) || q->extra.agentObject != p.uObject || !p.uObject) continue;
      q->uFlags &= ~kPGPeerAddSpecial;
      q->extra.agentObject = 0;
      if (!m_t.serverMode) served.push_back(q->uObject);
    }
    for (unsigned int object : served) m_t.proc->ObjectDelete(object);
  }
  if (p.statusWaiter) m_t.proc->WaiterFree(p.statusWaiter, nullptr, nullptr);
  if (p.waitPeerWaiter) m_t.proc->WaiterFree(p.waitPeerWaiter, nullptr, nullptr);
  p.statusWaiter = p.waitPeerWaiter = 0;
  if (!m_t.serverMode && (p.uFlags & kPGPeerAddStatusOne) && m_t.svr != kPGPeerNone && i != m_t.svr) {
    // The server hears that this node gave the peer up (method 29, code 2).
    char name[128] = {};
    if (m_t.objectName(p.uObject, name, sizeof name)) {
      std::vector<uint8_t> msg(16 + 4 + sizeof name + 4, 0);
      msg[1] = 2;
      const unsigned int used = pgStrFieldWrite(msg.data() + 16, unsigned(msg.size() - 16), name);
      unsigned int svrObj = m_t.units[m_t.svr].uObject;
      const unsigned int mc = used ? m_t.proc->MCastAlloc(svrObj, 29, 0, &svrObj, 1, 0, 3, 0) : 0;
      if (mc) {
        if (m_t.proc->MCastSend(mc, 0, msg.data(), 16 + used, 0, 0) != 0)
          pgLogPrint(2, "ClassPeer: SendPeerStatusReport, send failed, uPrivID=%u", i);
        m_t.proc->MCastFree(mc);
      }
    }
  }
  p.pending.clear();
  p.pendingAdds = p.pendingRemoves = 0;
  p.syncUpdates.clear();
  m_t.dispClear(p, ~0u);
  p.ucFlag = 0;
  p.sessionUp = 0;
  p.extra = PeerUnit::Extra{};
  p.uStamp = m_t.now();
  do {
    p.uSess[0] = pgRand32();
  } while (!p.uSess[0]);
  p.uSess[1] = 0;
  p.uSendMask = p.uRecvMask =
      (m_t.opt.restrictedMasks || (p.uFlags & kPGPeerAddRestricted)) ? 3u : 0xFFFFFFFFu;
  p.uAuthState = p.rejectCount = p.authStamp = 0;
  p.authInfo.clear();
  p.recvAuthInfo.clear();
}

void CPGClassPeerInfo::HelperPeerDropAll() {
  std::vector<unsigned int> drop;
  for (PGNodeLink *l = m_t.used.pHead; l; l = l->pNext) {
    const PeerUnit *q = pgNodeLinkOwner<PeerUnit>(l);
    if ((q->status == PGPeerStatus::Free) || !q->uObject || q->index == m_t.svr) continue;
    if (q->uFlags & (kPGPeerAddServer | kPGPeerAddAllowed)) continue;
    drop.push_back(q->uObject);
  }
  for (unsigned int object : drop) m_t.proc->ObjectDelete(object);
}

// ---- Waiters of an object that goes ----

void CPGClassPeerInfo::HelperWaitersAnswer(unsigned int i) {
  if (!m_t.inUse(i)) return;
  const unsigned int object = m_t.units[i].uObject;
  struct Pending {
    unsigned int waiter;
    PGPeerWaiter kind;
    unsigned int value;
  };
  std::vector<Pending> answer;
  for (unsigned int w = 0, kind = 0, value = 0; (w = m_t.proc->WaiterFind(w, object, &kind, &value)) != 0;) {
    // Those that answer the application; a status request or a path report
    // to try again has nobody waiting.
    for (PGPeerWaiter k : {PGPeerWaiter::Call, PGPeerWaiter::LanScan, PGPeerWaiter::AgentLogin,
                           PGPeerWaiter::Echo, PGPeerWaiter::LogPull}) {
      if (kind == pgPeerWaiterKind(k)) answer.push_back({w, k, value});
    }
  }
  // The object is already on its way out: a time-out answer that would
  // delete it (an agent's login) must not start a second deletion.
  const unsigned int outer = m_t.deletingObject;
  m_t.deletingObject = object;
  for (const Pending &a : answer) {
    if (m_t.proc->WaiterFree(a.waiter, nullptr, nullptr) == object && m_t.inUse(i))
      m_link.waiterTimeout(i, pgPeerWaiterKind(a.kind), a.value);
  }
  m_t.deletingObject = outer;
}
