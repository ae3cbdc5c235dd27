/*
 * Stands in for the transport below a session layer and lets a test see what was passed down. Most
 * overrides format their name and arguments through rec(), which appends the line to m_calls and
 * returns result, so one field steers what they all answer. SetPeerAddr, Send, SendTo, Ctrl and
 * TryCount add no line and give answers of their own. m_mutex guards the line list, so lines may
 * be recorded on one thread and read on another through calls(), which hands out copies.
 */
#pragma once
// A transport under the session layer that records every call as one line
// of text ("PeerOptSet 65537 1 1") and answers with what the test set. Peer
// records are handed out as index << 16 | 1 from 1 on; datagrams are kept
// but go nowhere.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PGSockTransport.h"

namespace sesstest {

class RecordingTransport : public IPGSockTransport {
 public:
  // What every pass-through answers (SetPeerAddr always makes a record).
  int result = 1;
  uint32_t tryCount = 6;
  int driverMarker = 0;  // GetDriv answers its address when result is set

  // The increment binds first, then the shift: the first handle is 65537, the second 131073.
  // Asking twice for one address gives two different handles.
  uint32_t SetPeerAddr(const PGAddr *, uint32_t) override { return ++m_peers << 16 | 1; }
  void SockPeerDelete(uint32_t peer) override { rec("SockPeerDelete %u", peer); }
  int Send(uint32_t, PGSocketBuf *buf, uint32_t, uint32_t, uint32_t *used) override {
    if (used) *used = 0;
    return int(buf->uLength);
  }
  int SendTo(const PGAddr *, PGSocketBuf *buf, uint32_t) override { return int(buf->uLength); }
  int Ctrl(uint32_t, uint32_t, uint32_t) override { return 1; }

  // The line is recorded before the answer is chosen, so a refused request (result 0, null answer)
  // shows up in calls() too.
  void *GetDriv(uint32_t drivType, uint32_t value) override {
    rec("GetDriv %u %u", drivType, value);
    return result ? &driverMarker : nullptr;
  }
  int SetRelayList(const void *, unsigned count, bool longList) override {
    return rec("SetRelayList %u %d", count, int(longList));
  }
  int SetProxy(const PGAddr *, unsigned count) override { return rec("SetProxy %u", count); }
  int ProxyAddrGet(PGAddr *) override { return rec("ProxyAddrGet"); }
  int SetLocalAddr(const PGAddr *, uint32_t which) override { return rec("SetLocalAddr %u", which); }
  int ThisStaAddrGet(PGAddr *, uint32_t which) override { return rec("ThisStaAddrGet %u", which); }
  int SetName(const char *name) override { return rec("SetName %s", name); }
  uint32_t TryCount() const override { return tryCount; }
  void SetMainSpeed(uint32_t value) override { rec("SetMainSpeed %u", value); }
  int SetLoopSpeed(uint32_t value) override { return rec("SetLoopSpeed %u", value); }
  void EnableRecv(uint32_t on) override { rec("EnableRecv %u", on); }
  int SetSvrName(const char *name) override { return rec("SetSvrName %s", name); }
  int SetOption(uint32_t code, const void *, uint32_t size) override {
    return rec("SetOption %u %u", code, size);
  }
  int DrivCtrl(uint32_t code, uintptr_t a, uintptr_t b) override {
    return rec("DrivCtrl %u %u %u", code, unsigned(a), unsigned(b));
  }
  int Nat64Detected() override { return rec("Nat64Detected"); }
  int Nat64AddrStrip(PGAddr *) override { return rec("Nat64AddrStrip"); }
  int Nat64AddrBuild(PGAddr *) override { return rec("Nat64AddrBuild"); }
  // Any nonzero result, a negative one included, reads as true here.
  bool SockDrivAddrExist(const PGAddr &) override { return rec("SockDrivAddrExist") != 0; }
  int SetPeerProxy(uint32_t peer, const PGAddr *pxy4, const PGAddr *pxy6) override {
    return rec("SetPeerProxy %u %d %d", peer, int(pxy4 != nullptr), int(pxy6 != nullptr));
  }
  int PeerOptSet(uint32_t peer, uint32_t option, const char *value) override {
    return rec("PeerOptSet %u %u %s", peer, option, value);
  }
  // The LAN answer is written whatever result says, so isLan must not be null.
  int PeerIsLan(uint32_t peer, uint32_t *isLan) override {
    *isLan = 1;
    return rec("PeerIsLan %u", peer);
  }
  int PeerMainAddrGet(uint32_t peer, PGAddr *) override { return rec("PeerMainAddrGet %u", peer); }
  // through may be null; the six address outputs are left as the caller passed them.
  int GetPeerAddrInfo(uint32_t peer, uint32_t *through, PGAddr *, PGAddr *, PGAddr *, PGAddr *, PGAddr *,
                      PGAddr *) override {
    if (through) *through = 12;
    return rec("GetPeerAddrInfo %u", peer);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // The calls whose line starts with prefix.
  std::vector<std::string> calls(const std::string &prefix) {
    // Works on the copy from calls() and takes no lock itself; holding m_mutex here would
    // deadlock, as calls() locks it again. A numeric prefix matches longer numbers too: "SetProxy
    // 1" also finds "SetProxy 12".
    std::vector<std::string> out;
    for (const std::string &c : calls()) {
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

 private:
  // The attribute counts the hidden this as argument 1, hence format at 2 and the values from 3.
  int rec(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    // Longer lines are cut to 159 characters plus the terminator.
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard lock(m_mutex);
    m_calls.push_back(line);
    return result;
  }

  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  uint32_t m_peers = 0;
};

}  // namespace sesstest
