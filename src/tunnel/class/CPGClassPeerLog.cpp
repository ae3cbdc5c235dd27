// The peer class's side of the remote log pull: the application's command
// request (56) sent to a peer as method 30, the source's answer (method 31)
// and its data (method 32) turned into replies and extension requests, and
// the options the server pushes (method 20), among them who may pull.
//
// Wire forms (integers big-endian):
//   30 command  byte 0 kind, 7 zero bytes, the command body (CPGPeerLogPull)
//   31 answer   the same head and the answer body; with message flag bit 0
//               one 4-byte error code instead. Parameter: the requester's
//               waiter, as the command carried it.
//   32 data     byte 0 kind, 7 zero bytes, the data body
//   20 option   4-byte item, string field of the value (at most 255 characters)

#include <cstdlib>
#include <cstring>
#include <string>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerLog.h"
#include "tunnel/class/PGPeerBytes.h"
#include "tunnel/class/PGPeerRecord.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::getBE32;
using pgpeer::putBE32;

constexpr unsigned int kMethodCmd = 30;
constexpr unsigned int kMethodAnswer = 31;
constexpr unsigned int kHead = 8;
constexpr unsigned int kCmdBuf = 512;
constexpr unsigned int kAnswerMax = 2040;
constexpr unsigned int kLogTextMax = 8192;
constexpr unsigned int kExtLogPull = 57;
constexpr unsigned int kOptionValueMax = 255;

}  // namespace

void CPGClassPeerLog::Start() {
  // A peer may pull only while the class lets it talk to the application.
  m_logPull = std::make_unique<CPGPeerLogPull>(m_t.proc, pgLogGet(), [this](unsigned int object) {
    const unsigned int i = m_t.privOf(object);
    if (i == kPGPeerNotFound || m_t.units[i].status < PGPeerStatus::Reached) return false;
    if (m_t.units[i].uFlags & (kPGPeerAddAgent | kPGPeerAddSpecial)) return false;
    return !m_t.opt.authRequired || m_auth.AuthCheck(i) != 0;
  });
  m_logPull->SetFlagHook(
      [this](unsigned int object, unsigned int action) { HelperLogPullSetFlag(object, action); });
}

void CPGClassPeerLog::HelperLogPullSetFlag(unsigned int object, unsigned int action) {
  pgLogPrint(1, "ClassPeer: HelperLogPullSetFlag, uObjPeer=%u, uAction=%u", object, action);
  const unsigned int i = m_t.privOf(object);
  if (i == kPGPeerNotFound || !m_t.inUse(i)) return;
  // While it pulls, the peer object is marked as a log puller instead of
  // one the application hears the syncs of.
  PeerUnit &p = m_t.units[i];
  if (action) {
    p.uFlags = (p.uFlags & ~kPGPeerAddFromSession) | kPGPeerAddLogPull;
  } else {
    p.uFlags = (p.uFlags & ~kPGPeerAddLogPull) | kPGPeerAddFromSession;
  }
  m_t.proc->ObjectSetParam(object, 0, p.uFlags);
}

unsigned int CPGClassPeerLog::reqLogPullCmd(unsigned int i, const void *data, unsigned int len,
                                            unsigned int handle) {
  if (m_t.serverMode) return 13;
  if (!data || !m_logPull) return 2;
  unsigned int type = 0;
  std::string text;
  if (len == 0) {
    CPGString doc(static_cast<const char *>(data));
    IPGOMLParser *parser = pgOMLParserNew();
    if (!parser) return 1;
    // Each content is copied before the next is read: the parser reuses its buffer.
    const char *t = parser->GetContent(&doc, "Type");
    const std::string typeText = t ? t : "";
    const char *d = parser->GetContent(&doc, "Data");
    text = d ? d : "";
    const bool ok = !typeText.empty();
    if (ok) type = unsigned(std::strtoul(typeText.c_str(), nullptr, 10));
    parser->Release();
    if (!ok) return 2;
  } else {
    const auto *d = static_cast<const uint8_t *>(data);
    if (len < 4) return 2;
    type = pgpeer::getWord(d);
    const void *end = len > 4 ? std::memchr(d + 4, 0, len - 4) : nullptr;
    if (len > 4 && !end) return 2;
    if (end) text.assign(reinterpret_cast<const char *>(d + 4), static_cast<const uint8_t *>(end) - (d + 4));
  }
  PeerUnit &p = m_t.units[i];
  unsigned int obj = p.uObject;
  uint8_t cmd[kCmdBuf] = {};
  unsigned int size = kCmdBuf - kHead;
  if (const unsigned int r = m_logPull->CmdBuild(obj, type, text.c_str(), cmd + kHead, &size)) return r;
  if (type == CPGPeerLogPull::kLocal) {
    m_t.proc->ObjReply(obj, 0, nullptr, 0, handle, m_t.textFlag);
    return pgpeer::kReqLater;
  }
  cmd[0] = uint8_t(type);
  const unsigned int waiter =
      m_t.proc->WaiterAlloc(obj, p.callTimeout, pgPeerWaiterKind(PGPeerWaiter::LogPull), handle);
  if (!waiter) return 6;
  const unsigned int mc = m_t.proc->MCastAlloc(obj, kMethodCmd, 0, &obj, 1, 0, p.callTimeout, waiter);
  if (!mc) {
    pgLogDebug("CPGClassPeer::ReqLogPullCmd. MCastAlloc failed!");
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 14;
  }
  if (m_t.proc->MCastSend(mc, 0, cmd, kHead + size, 0, 0) == 0) return pgpeer::kReqLater;
  pgLogDebug("CPGClassPeer::ReqLogPullCmd. MCastSend failed!");
  m_t.proc->MCastFree(mc);
  m_t.proc->WaiterFree(waiter, nullptr, nullptr);
  return 14;
}

void CPGClassPeerLog::recvLogPull(unsigned int i, const PGSocketMsg &m, const uint8_t *d, unsigned int len) {
  if (!m_logPull) return;
  unsigned int obj = m_t.units[i].uObject;
  if (m.usMethod == kMethodCmd) {
    if (len < kHead) return;
    uint8_t answer[kHead + kAnswerMax] = {};
    unsigned int size = kAnswerMax;
    const unsigned int r = m_logPull->RecvCmd(obj, d[0], d + kHead, len - kHead, answer + kHead, &size);
    uint8_t code[4];
    const void *body = answer;
    unsigned int bodyLen = kHead + size, flag = 0;
    if (r) {
      putBE32(code, r);
      body = code;
      bodyLen = 4;
      flag = 1;
    } else {
      answer[0] = d[0];
    }
    const unsigned int mc = m_t.proc->MCastAlloc(obj, kMethodAnswer, m.uPrio & 3, &obj, 1, 0, 3, m.uValue);
    if (!mc) return;
    if (m_t.proc->MCastSend(mc, flag, body, bodyLen, 0, 0) != 0)
      pgLogPrint(2, "ClassPeer: RecvLogPullRequest, send answer failed, uPrivID=%u", i);
    m_t.proc->MCastFree(mc);
    return;
  }

  std::string text(kLogTextMax, '\0');
  unsigned int textSize = kLogTextMax, type = 0, err = 0;
  if (m.usMethod == kMethodAnswer) {
    const bool error = m.usParam & 1;
    if (error ? len != 4 : len < kHead) return;
    // Only a log-pull waiter of this same peer is answered: another peer's
    // answer naming it is dropped and leaves it waiting.
    unsigned int kind = 0, handle = 0, w = 0;
    while ((w = m_t.proc->WaiterFind(w, obj, &kind, &handle)) != 0 && w != m.uValue) {
    }
    if (!w || kind != pgPeerWaiterKind(PGPeerWaiter::LogPull) ||
        m_t.proc->WaiterFree(w, nullptr, nullptr) != obj)
      return;
    textSize = 0;
    if (error) {
      err = getBE32(d);
    } else {
      type = d[0];
      if (type == CPGPeerLogPull::kList) {
        textSize = kLogTextMax;
        err = m_logPull->ReplyParse(obj, type, d + kHead, len - kHead, text.data(), &textSize);
      } else if (type == CPGPeerLogPull::kLocal || type > CPGPeerLogPull::kStopFile) {
        err = 4;
      }
    }
    if (err) {
      m_t.proc->ObjReply(obj, err, nullptr, 0, handle, m_t.textFlag);
      return;
    }
    text.resize(textSize ? textSize - 1 : 0);
    CPGStringValue oml;
    pgOMLFormat(oml, "(Type){%u}(Data){%s}", type, text.c_str());
    std::string bin(4, '\0');
    pgpeer::putWord(bin.data(), type);
    bin += text;
    bin.push_back('\0');
    if (m_t.textFlag) {
      m_t.proc->ObjReply(obj, 0, oml.Str(), oml.Length(), handle, m_t.textFlag);
    } else {
      m_t.proc->ObjReply(obj, 0, bin.data(), unsigned(bin.size()), handle, m_t.textFlag);
    }
    return;
  }

  // Data (method 32).
  if (len < kHead) return;
  type = d[0];
  unsigned int report = 0;
  err = m_logPull->DataRecv(obj, type, d + kHead, len - kHead, text.data(), &textSize, &report);
  if (err == 7 && type == CPGPeerLogPull::kChunk) {
    // The chunk could not be taken: the source stops sending that file.
    uint8_t stop[kHead + 4] = {CPGPeerLogPull::kStopFile};
    unsigned int size = 4;
    if (m_logPull->CmdBuild(obj, CPGPeerLogPull::kStopFile, "", stop + kHead, &size) == 0) {
      const unsigned int mc = m_t.proc->MCastAlloc(obj, kMethodCmd, 0, &obj, 1, 0, 3, 0);
      if (mc) {
        m_t.proc->MCastSend(mc, 0, stop, kHead + size, 0, 0);
        m_t.proc->MCastFree(mc);
      }
    }
    type = CPGPeerLogPull::kEnd;
  } else if (err) {
    return;
  }
  if (!report || !textSize) return;
  text.resize(textSize - 1);
  CPGStringValue oml;
  pgOMLFormat(oml, "(Type){%u}(Data){%s}", type, text.c_str());
  if (m_t.textFlag) {
    m_t.proc->ObjExtRequest(obj, kExtLogPull, oml.Str(), oml.Length(), 0, 0, m_t.textFlag);
  } else {
    std::string bin(4, '\0');
    pgpeer::putWord(bin.data(), type);
    bin += text;
    bin.push_back('\0');
    m_t.proc->ObjExtRequest(obj, kExtLogPull, bin.data(), unsigned(bin.size()), 0, 0, m_t.textFlag);
  }
}

void CPGClassPeerLog::recvPushOption(unsigned int i, const uint8_t *d, unsigned int len) {
  if (m_t.serverMode || i != m_t.svr || len < 8) return;
  unsigned int used = 0, n = 0;
  const char *value = pgStrFieldRead(d + 4, len - 4, &used, &n);
  if (!value || n > kOptionValueMax) return;
  const std::string text(value, n);
  const unsigned int item = getBE32(d);
  pgLogPrint(2, "ClassPeer: RecvPushOption: uItem=%u, sValue=%s", item, text.c_str());
  if (item == 0) {
    m_option.HelperRelayList(text.c_str());
  } else if (item <= 5) {
    m_t.sock->Udp4Option(item - 1, uint32_t(std::strtoul(text.c_str(), nullptr, 10)));
  } else if (item <= 7 && m_logPull) {
    m_logPull->RecvOptionPush(item, text.c_str());
  }
}
