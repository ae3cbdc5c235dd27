// The node adapter's peer-class callbacks that become tunnel messages (path
// information, LAN scan, statistics, peer calls) and its control-command
// requests (control, channel selection, forwarding limits), plus the hand-
// over of open requests when the node stops.

#include <algorithm>
#include <cstring>

#include "CPGSockDrivUDP4FwdClients.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/service/CPGTunnelNode.h"
#include "tunnel/service/PGTunnelHome.h"
#include "tunnel/service/PGTunnelPush.h"

namespace {

// Turns peer-class replies into tunnel messages and sends a few control requests the other way.
// OnPeerReply picks a branch by method, reads fixed offsets out of the raw reply and ends in Post,
// directly or through PostPathInfo, with the values saved in the pending record. The request
// methods need a node and return 6 without one. PendingTake empties the same record table under
// the adapter's mutex.
constexpr unsigned kProcMethodControl = 4, kProcMethodOptionSet = 2, kProcMethodOptionGet = 3,
                   kProcMethodCall = 35;
constexpr unsigned kProcMethodInfo = 38, kProcMethodStat = 63;
constexpr unsigned kItemDrivSel = 4, kItemSockBuf = 18;
constexpr unsigned kLanEntrySize = 148, kLanNameSize = 128;
constexpr size_t kLanListMax = 512;
constexpr size_t kStatTextMax = 255;

// Reads a text field without trusting its terminator: it ends at the first zero, the field width
// or the end of the data. A field that starts past the end gives an empty string.
std::string textIn(const void *data, unsigned len, unsigned at, unsigned width) {
  if (!data || at >= len) return {};
  const char *p = static_cast<const char *>(data) + at;
  return std::string(p, strnlen(p, std::min(width, len - at)));
}

// The index counts 4-byte words, so index 18 reads bytes 72 to 75. Missing or short data gives 0,
// which callers can't tell from a real 0.
unsigned wordIn(const void *data, unsigned len, unsigned index) {
  unsigned v = 0;
  if (data && (index + 1) * 4 <= len) std::memcpy(&v, static_cast<const char *>(data) + index * 4, 4);
  return v;
}

// A 260-byte request: a word, then a text of at most 255 bytes.
std::vector<char> wordAndText(unsigned word, const std::string &text) {
  // The zero fill keeps byte 259 at zero even when the text is cut at 255 bytes, so the field is
  // always terminated.
  std::vector<char> rec(260, 0);
  std::memcpy(rec.data(), &word, 4);
  std::memcpy(rec.data() + 4, text.data(), std::min<size_t>(text.size(), 255));
  return rec;
}

}  // namespace

bool CPGTunnelNode::Started() {
  // The mutex is not recursive, so a caller must not already hold it.
  std::lock_guard lock(m_mutex);
  return m_started;
}

void CPGTunnelNode::PostPathInfo(unsigned kind, unsigned object, unsigned p1, unsigned p2, const void *data,
                                 unsigned len) {
  std::string text;
  const bool built = data && pgTunnelPathInfoBuild(ObjectGetName(object), data, len, text);
  // A report that cannot be built is not posted; a reply goes out empty.
  if (!built && kind == kPGMsgPeerInfoReport) return;
  Post(kind, object, p1, p2, text);
}

void CPGTunnelNode::PostLanScan(unsigned error, const void *data, unsigned len, const Pending &rec) {
  std::string list;
  // A failed scan counts as zero entries, so the message still goes out, with an empty list.
  const unsigned count = error == 0 ? wordIn(data, len, 0) : 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned at = 4 + i * kLanEntrySize;
    // The count comes from the reply, so each entry must fit the received length: entry 0 starts
    // at byte 4 and needs 152 bytes in all, entry 1 needs 300.
    if (at + kLanEntrySize > len) break;
    PGAddr addr{};
    std::memcpy(&addr, static_cast<const char *>(data) + at, sizeof addr);
    char hex[64] = {};
    pgAddrToHex(&addr, hex, sizeof hex);
    const std::string item = "(" + textIn(data, len, at + sizeof addr, kLanNameSize) + "){" + hex + "}";
    // Whole entries only: the first that would not fit ends the list.
    if (list.size() + item.size() + 1 > kLanListMax) break;
    list += item;
  }
  Post(kPGMsgLanScanReply, rec.value, rec.value2, 0, list);
}

void CPGTunnelNode::OnPeerReply(unsigned object, unsigned method, unsigned error, const void *data,
                                unsigned len, const Pending &rec) {
  if (method == kProcMethodOptionGet) {
    // This branch comes before the Started check, so the buffer size is stored even while
    // callbacks may not post yet.
    if (error == 0 && wordIn(data, len, 0) == kItemSockBuf) {
      std::lock_guard lock(m_mutex);
      m_sockBuf = static_cast<unsigned>(std::strtoul(textIn(data, len, 4, 256).c_str(), nullptr, 10));
    }
    return;
  }
  if (!Started()) return;
  if (method == kProcMethodCall) {
    const std::string reply = error ? std::string() : textIn(data, len, 0, len);
    pgTunnelLog("Tunnel: PeerCallReply, uErr=%u, uExtMeth=%u, lpszData=(%u bytes)", error, rec.value,
                static_cast<unsigned>(reply.size()));
    Post(kPGMsgPeerCallReply, error, rec.value2, object, reply, std::to_string(rec.value));
  } else if (method == kProcMethodInfo) {
    PostPathInfo(kPGMsgPeerInfoReply, object, rec.value, rec.value2, error ? nullptr : data, len);
  } else if (method == kProcMethodStat) {
    // The fixed text takes 70 characters and six 32-bit numbers at most 60, so the 255 limit can't
    // cut it. A reply under 96 bytes shows 0 for the missing words.
    char text[kStatTextMax + 1] = {};
    std::snprintf(
        text, sizeof text,
        "\"rtt\":%u,\"sendbytes\":%u,\"sendspeed\":%u,\"sendpush\":%u,\"recvbytes\":%u,\"recvspeed\":%u",
        wordIn(data, len, 18), wordIn(data, len, 19), wordIn(data, len, 20), wordIn(data, len, 21),
        wordIn(data, len, 22), wordIn(data, len, 23));
    Post(kPGMsgStatReply, error, object, 0, text);
  }
}

unsigned CPGTunnelNode::PeerControl(unsigned action, const std::string &param) {
  if (!m_node) return 6;
  const std::vector<char> rec = wordAndText(action, param);
  const int r = static_cast<int>(m_node->ObjectRequest(ServerObject(), kProcMethodControl, rec.data(),
                                                       static_cast<unsigned>(rec.size()), 0));
  // A negative result is reported as 0; a positive one is passed on unchanged.
  return r < 0 ? 0 : static_cast<unsigned>(r);
}

unsigned CPGTunnelNode::PeerSetDrivSel(const std::string &peer, unsigned type) {
  if (!m_node) return 6;
  // The option goes to the named peer's own object, not the server's; an unknown name returns 6.
  const unsigned object = m_node->ObjectGetByName(peer.c_str());
  if (!object) return 6;
  const std::vector<char> rec = wordAndText(kItemDrivSel, std::to_string(type));
  const int r = static_cast<int>(
      m_node->ObjectRequest(object, kProcMethodOptionSet, rec.data(), static_cast<unsigned>(rec.size()), 0));
  return r < 0 ? 0 : static_cast<unsigned>(r);
}

unsigned CPGTunnelNode::PeerFwdCfg(int speed, int gate, int use, int maxSess) {
  pgTunnelLog("TunnelNode:PeerFwdCfg: iSpeed=%d, iGate=%d, iUse=%d, iMaxSess=%d", speed, gate, use, maxSess);
  // The IPv4 UDP driver's private interface carries the forwarding limits.
  auto *priv = m_node ? static_cast<IPGSocketUDP4Priv *>(m_node->GetSockDrivPriv(0)) : nullptr;
  if (!priv) return 6;
  const struct {
    uint32_t option;
    int value;
  } limits[] = {{CPGSockDrivUDP4FwdClt::kOptSpeed, speed},
                {CPGSockDrivUDP4FwdClt::kOptGate, gate},
                {CPGSockDrivUDP4FwdClt::kOptUse, use},
                {CPGSockDrivUDP4FwdClt::kOptMaxSess, maxSess}};
  for (const auto &l : limits) {
    // Only negative values are skipped; 0 is passed to the driver as a setting.
    if (l.value < 0) continue;  // left as it is
    const uint32_t value = static_cast<uint32_t>(l.value);
    priv->PrivSetOption(l.option, &value);
  }
  return 0;
}

std::vector<PGTunnelPending> CPGTunnelNode::PendingTake() {
  std::vector<std::pair<unsigned, PGTunnelPending>> taken;
  {
    std::lock_guard lock(m_mutex);
    for (Pending &r : m_records) {
      // Records of other kinds stay in use and can still be matched to their replies.
      if (!r.used || (r.kind != 1 && r.kind != 2)) continue;
      taken.push_back({r.order, {r.method, r.kind, r.value, r.value2}});
      r.used = false;
      // The new cookie makes the old handle fail its check, so a late reply can't finish a request
      // already handed over.
      r.cookie = static_cast<uint16_t>(pgRandStamp(r.cookie));
    }
  }
  // In the order the requests were made.
  std::sort(taken.begin(), taken.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<PGTunnelPending> out;
  for (const auto &t : taken) out.push_back(t.second);
  return out;
}
