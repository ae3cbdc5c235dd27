// The peer class's service messages as they arrive, and what it sends in
// answer (integers big-endian, string fields as pgStrFieldWrite writes them):
//   21 time-stamp probe   16 bytes {sender's ms clock, 12 zero}; answered
//                         with 22 {the probe's stamp, our ms clock, 8 zero}.
//   23 echo request       at least 20 bytes {stamp, 16 zero, padding}: sent
//                         back unchanged as 24 with its priority and value.
//   24 echo answer        ends the application's echo (its waiter, kind 6)
//                         with the round trip in ms.
//   25 name lookup        server -> client, at least 84 bytes, a host name
//                         ending in a zero at offset 0; answered with 26 (100
//                         bytes {name in 80, 16 address bytes, port u16,
//                         flag u16}) at once or by the resolution pass.
//   27 memory request     server -> client, at least 48 bytes {16 address
//                         bytes, port u16, flag u16, id u32, value u32, kind
//                         u8 at 28, flag u8 at 29, 18 unused, data}; handed
//                         to the memory client, or refused at once with 28.
//   28 memory answer      client -> server {id u32, value u32, two bytes, 18
//                         zero, data (at most 996 bytes)}.
// Answers go out through the node with the request's priority and value.
// A message too short, from the wrong sender or naming nothing of ours is
// dropped.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerService.h"
#include "tunnel/class/PGPeerBytes.h"
#include "tunnel/class/PGPeerRecord.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE16;
using pgpeer::putBE32;

constexpr unsigned int kMethodStampProbe = 21, kMethodStampAnswer = 22;
constexpr unsigned int kMethodEchoAnswer = 24;
constexpr unsigned int kMethodResolveReply = 26;
constexpr unsigned int kMethodMemoryAnswer = 28;
constexpr unsigned int kWaiterEcho = pgPeerWaiterKind(PGPeerWaiter::Echo);
constexpr unsigned int kExtDebugOut = 31;
constexpr unsigned int kProbeEverySec = 10;
constexpr unsigned int kStampSize = 16;
constexpr unsigned int kResolveName = 80, kResolveReplySize = 100;
constexpr unsigned int kResolveWaitSec = 30;
constexpr unsigned int kMemoryHead = 48, kMemoryAnswerHead = 28, kMemoryDataMax = 996;
constexpr unsigned int kMemoryResultsPerPoll = 16;
constexpr unsigned int kDebugTextMax = 8188;

}  // namespace

unsigned int CPGClassPeerService::serviceSend(unsigned int i, unsigned int method, unsigned int prio,
                                              unsigned int param, const void *data, unsigned int len) {
  if (!m_t.inUse(i)) return 0;
  unsigned int obj = m_t.units[i].uObject;
  const unsigned int mc = m_t.proc->MCastAlloc(obj, method, prio > 3 ? 0 : prio, &obj, 1, 0, 3, param);
  if (!mc) return 0;
  const unsigned int sent = m_t.proc->MCastSend(mc, 0, data, len, 0, 0) == 0 ? 1 : 0;
  m_t.proc->MCastFree(mc);
  return sent;
}

// ---- Probes ----

void CPGClassPeerService::SendStampProbe(unsigned int i) {
  if (!m_t.inUse(i)) return;
  PeerUnit::Extra &x = m_t.units[i].extra;
  if (x.probed && m_t.now() - x.lastProbe < kProbeEverySec) return;
  uint8_t probe[kStampSize] = {};
  putBE32(probe, m_t.wallMs());
  serviceSend(i, kMethodStampProbe, 0, 0, probe, sizeof(probe));
  x.probed = true;
  x.lastProbe = m_t.now();
}

void CPGClassPeerService::recvStampProbe(unsigned int i, const uint8_t *d) {
  uint8_t answer[kStampSize] = {};
  std::memcpy(answer, d, 4);
  putBE32(answer + 4, m_t.wallMs());
  serviceSend(i, kMethodStampAnswer, 0, 0, answer, sizeof(answer));
}

void CPGClassPeerService::recvEcho(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  serviceSend(i, kMethodEchoAnswer, m.uPrio, m.uValue, d, len);
}

void CPGClassPeerService::recvEchoAnswer(unsigned int i, const PGSocketMsg &m, const uint8_t *d) {
  // Only the echo this peer was asked for: a waiter of kind 6 on its object.
  const unsigned int obj = m_t.units[i].uObject;
  unsigned int kind = 0, handle = 0;
  bool found = false;
  for (unsigned int w = 0; (w = m_t.proc->WaiterFind(w, obj, &kind, &handle)) != 0;) {
    if (w == m.uValue) {
      found = kind == kWaiterEcho;
      break;
    }
  }
  if (!found || m_t.proc->WaiterFree(m.uValue, nullptr, nullptr) != obj) return;
  const uint32_t rtt = m_t.wallMs() - getBE32(d);
  if (m_t.textFlag) {
    CPGStringValue text;
    pgOMLFormat(text, "(RTT){%u}", unsigned(rtt));
    m_t.proc->ObjReply(obj, 0, text.Str(), text.Length(), handle, m_t.textFlag);
  } else {
    m_t.proc->ObjReply(obj, 0, &rtt, sizeof(rtt), handle, m_t.textFlag);
  }
}

// ---- Name lookups for the server ----

void CPGClassPeerService::recvNameLookup(unsigned int i, const uint8_t *d, unsigned int len) {
  if (m_t.serverMode || i != m_t.svr) return;
  const void *end = std::memchr(d, 0, len);
  if (!end || end == d) return;
  const std::string name(reinterpret_cast<const char *>(d), static_cast<const uint8_t *>(end) - d);
  m_resolve.Ensure();
  PGAddr addr{};
  const unsigned int svrObj = m_t.units[m_t.svr].uObject;
  if (m_resolve.Lookup(name.c_str(), 0, &addr, 1, 0)) {
    m_resolve.Delete(PGPeerResolveFor::NameLookup, svrObj, name.c_str(), "", "");
    SendResolveReply(name.c_str(), addr);
    return;
  }
  m_resolve.Add(PGPeerResolveFor::NameLookup, svrObj, name.c_str(), "", "", 0, kResolveWaitSec);
}

unsigned int CPGClassPeerService::SendResolveReply(const char *name, const PGAddr &addr) {
  if (m_t.svr == kPGPeerNone || !name) return 0;
  uint8_t msg[kResolveReplySize] = {};
  pgpeer::putText(msg, kResolveName, name);
  std::memcpy(msg + kResolveName, addr.ucAddr, 16);
  putBE16(msg + kResolveName + 16, addr.usPort);
  putBE16(msg + kResolveName + 18, addr.usFlag);
  return serviceSend(m_t.svr, kMethodResolveReply, 0, 0, msg, sizeof(msg));
}

// ---- Memory requests ----

void CPGClassPeerService::SetMemoryClient(std::unique_ptr<IPGPeerMemoryClt> clt) {
  m_memClt = clt ? std::move(clt) : std::make_unique<CPGPeerMemoryClt>();
}

void CPGClassPeerService::recvMemoryRequest(unsigned int i, const uint8_t *d, unsigned int len) {
  if (m_t.serverMode || i != m_t.svr || len < kMemoryHead) return;
  PGAddr addr{};
  std::memcpy(addr.ucAddr, d, 16);
  addr.usPort = uint16_t(d[16] << 8 | d[17]);
  addr.usFlag = uint16_t(d[18] << 8 | d[19]);
  const uint32_t id = getBE32(d + 20), value = getBE32(d + 24);
  if (m_memClt->RequestAdd(id, addr, d[28], value, d + kMemoryHead, len - kMemoryHead, d[29])) return;
  uint8_t answer[kMemoryAnswerHead] = {};
  std::memcpy(answer, d + 20, 4);
  answer[8] = 1;
  answer[9] = d[28];
  serviceSend(m_t.svr, kMethodMemoryAnswer, 0, 0, answer, sizeof(answer));
}

void CPGClassPeerService::HelperMemoryPoll() {
  if (m_t.svr == kPGPeerNone || !(m_memClt->TimerProc(m_t.now()) & 2)) return;
  uint8_t msg[kMemoryAnswerHead + kMemoryDataMax];
  for (unsigned int k = 0; k < kMemoryResultsPerPoll; ++k) {
    uint32_t id = 0, value = 0;
    uint8_t bytes[2] = {};
    unsigned int size = kMemoryDataMax;
    std::memset(msg, 0, kMemoryAnswerHead);
    if (!m_memClt->ResultGet(&id, &value, bytes, msg + kMemoryAnswerHead, &size)) break;
    size = std::min(size, kMemoryDataMax);
    putBE32(msg, id);
    putBE32(msg + 4, value);
    msg[8] = bytes[0];
    msg[9] = bytes[1];
    serviceSend(m_t.svr, kMethodMemoryAnswer, 0, 0, msg, kMemoryAnswerHead + size);
  }
}

// ---- Debug text ----

void CPGClassPeerService::HelperDebugOut(unsigned int i, const char *format, ...) {
  if (!m_t.inUse(i) || !(m_t.units[i].uFlags & kPGPeerAddTrace) || !format) return;
  char line[kDebugTextMax + 3];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, kDebugTextMax + 1, format, args);
  va_end(args);
  if (n < 0) return;
  const unsigned int used = std::min(unsigned(n), kDebugTextMax);
  std::memcpy(line + used, "\r\n", 3);
  m_t.proc->ObjExtRequest(m_t.units[i].uObject, kExtDebugOut, line, used + 2, 0, 0, m_t.textFlag);
}
