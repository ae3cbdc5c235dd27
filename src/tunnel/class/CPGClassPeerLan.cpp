// The LAN scan request (42) and its answer, and the LAN driver option.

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
#include "tunnel/class/CPGClassPeerLan.h"
#include "tunnel/class/PGPeerRecord.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::kReqLater;
using pgpeer::omlTexts;
using pgpeer::slotText;

// Longest peer name or label taken: 127 characters and the ending zero fill 128 bytes, the size of
// the request's name slot and of the self buffer below.
constexpr unsigned int kTextMax = 127;

}  // namespace

// Answers at once with 0 when the named peer shows up early; otherwise kReqLater leaves the handle
// with the waiter. Any other value is an error, with no waiter left behind.
unsigned int CPGClassPeerLan::reqLanScan(unsigned int i, const void *data, unsigned int len,
                                         unsigned int handle) {
  if (m_t.serverMode) return 6;
  if (!data) return 2;
  std::string f[3];
  if (len == 0) {
    if (!omlTexts(data, {"Peer", "Timeout", "KeepFresh"}, f)) return 1;
  } else {
    const auto *d = static_cast<const uint8_t *>(data);
    // The binary form is 136 bytes: a 128-byte name slot, then the time-out at byte 128 and the
    // keep-fresh word at byte 132, both in host byte order.
    if (len != 136 || !slotText(d, 128, f[0])) return 2;
    uint32_t v[2];
    std::memcpy(v, d + 128, sizeof(v));
    // The words become decimal text so that both request forms pass through the same parsing and
    // checks below.
    f[1] = std::to_string(v[0]);
    f[2] = std::to_string(v[1]);
  }
  const unsigned int timeout = unsigned(std::strtoul(f[1].c_str(), nullptr, 10));
  const unsigned int keepFresh = unsigned(std::strtoul(f[2].c_str(), nullptr, 10));
  // A missing or non-numeric time-out also parses as 0 and is refused here, before a waiter
  // exists.
  if (f[0].size() > kTextMax || timeout == 0) return 2;
  if (!m_t.sock->LanPresent()) return 1;
  const unsigned int obj = m_t.units[i].uObject;
  // The waiter comes before the launch, so a failed allocation starts no scan; a failed launch
  // must then free it.
  const unsigned int waiter =
      m_t.proc->WaiterAlloc(obj, timeout, pgPeerWaiterKind(PGPeerWaiter::LanScan), handle);
  if (!waiter) return 1;
  if (!m_t.sock->LanScanLaunch(keepFresh)) {
    m_t.proc->WaiterFree(waiter, nullptr, nullptr);
    return 1;
  }
  if (f[0].empty()) return kReqLater;  // the waiter's time-out answers
  // At most 20 looks 50 ms apart, so about one second whatever time-out was asked for.
  for (unsigned int k = 0; k < 20; ++k) {
    if (m_t.sock->LanScanHasResult(f[0].c_str())) {
      // Freed before the reply, so that its time-out cannot answer the same handle a second time.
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
  return kReqLater;
}

unsigned int CPGClassPeerLan::HelperLanOption(const char *text) {
  // Not OML at all (no element) is a bad text, not "Enable missing".
  if (!text || !std::strchr(text, '(')) return 2;
  std::string f[3];
  if (!omlTexts(text, {"Enable", "Peer", "Label"}, f)) return 1;
  // The length limits hold for a disable request too, although its texts are not passed on.
  if (f[1].size() > kTextMax || f[2].size() > kTextMax) return 2;
  const bool enable = std::strtoul(f[0].c_str(), nullptr, 10) != 0;
  // The name on the LAN: the self object's, else the login user, else Peer.
  char self[128] = {};
  std::string name = m_t.objectName(m_t.self, self, sizeof(self)) ? self : m_login.user;
  if (name.empty()) name = f[1];
  if (enable && name.empty()) return 2;
  // Disabling sends an empty name and label, whatever the text or the login supplied.
  if (!m_t.sock->LanEnable(enable ? 1 : 0, enable ? name.c_str() : "", enable ? f[2].c_str() : "")) {
    pgLogPrint(1, "ClassPeer: HelperLanOption, LAN driver refused, Enable=%u", enable ? 1u : 0u);
    return 1;
  }
  pgLogPrint(2, "ClassPeer: HelperLanOption, Enable=%u, Peer=%s, Label=%s", enable ? 1u : 0u, name.c_str(),
             f[2].c_str());
  return 0;
}

// Asks the driver for the number of peers, sizes the buffer by it, then fetches the records; the
// reply is binary or OML text by the table's text flag.
void CPGClassPeerLan::HelperLanScanReply(unsigned int i, unsigned int handle) {
  constexpr unsigned int kRecord = 148, kMaxPeers = 1024;
  const unsigned int obj = m_t.units[i].uObject;
  const unsigned int found =
      m_t.sock->LanPresent() ? std::min(m_t.sock->LanPeerList(nullptr, 0), kMaxPeers) : 0;
  // The extra byte keeps the pointer non-null with no peers found, as null is what the counting
  // call above passes. At the cap this is 1024 * 148 + 1 = 151553 bytes.
  std::vector<uint8_t> recs(size_t(found) * kRecord + 1, 0);
  // Clipped to the first count, since the buffer has room for no more records than that.
  const unsigned int count =
      m_t.sock->LanPresent() ? std::min(m_t.sock->LanPeerList(recs.data(), found), found) : 0;
  if (!m_t.sock->LanPresent()) {
    m_t.proc->ObjReply(obj, 1, nullptr, 0, handle, m_t.textFlag);
    return;
  }
  if (!m_t.textFlag) {
    // A count word, then the raw records: two peers give 4 + 2 * 148 = 300 bytes.
    std::vector<uint8_t> bin(4 + size_t(count) * kRecord);
    pgpeer::putWord(bin.data(), count);
    std::memcpy(bin.data() + 4, recs.data(), size_t(count) * kRecord);
    m_t.proc->ObjReply(obj, 0, bin.data(), unsigned(bin.size()), handle, m_t.textFlag);
    return;
  }
  std::string text = "(Size){" + std::to_string(count) + "}(PeerList){";
  for (unsigned int k = 0; k < count; ++k) {
    const uint8_t *r = recs.data() + size_t(k) * kRecord;
    PGAddr addr{};
    std::memcpy(&addr, r, sizeof(addr));
    // One byte more than the 128-byte name slot at byte 20 of the record, so a name that fills its
    // slot still ends in a zero.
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
