// The option items of the peer class (requests 2 and 3). Item 18 (the
// message buffer) is bounded: the buffer is allocated at once.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassPeerOption.h"
#include "tunnel/class/PGPeerRecord.h"
#include "tunnel/class/PGPeerRequest.h"

namespace {

using pgpeer::kReqLater;
using pgpeer::number;
using pgpeer::readRecord;

// One less than the 256-byte value field, which leaves room for the terminator.
constexpr unsigned int kParamMax = 255;
constexpr unsigned int kMsgBufMin = 131072;
constexpr unsigned int kMsgBufMax = 16u << 20;
constexpr unsigned int kNameMax = 127;
// Two 4-byte words, type and load, and 128 bytes of address: 127 characters and a terminator.
constexpr unsigned int kRelayRecord = 136;
constexpr unsigned int kRelayMax = 64;

}  // namespace

// Sets one option from a text or a 260-byte record, 4 bytes of item and 256 of value. Returns 0
// when done, otherwise an error code. The index i is used unchecked, so the caller must pass a
// valid unit.
unsigned int CPGClassPeerOption::reqOptionSet(unsigned int i, const void *data, unsigned int len) {
  std::string f[2];
  if (const unsigned int r = readRecord(data, len, 260, {{"Item", 0, 4, true}, {"Value", 4, 256, false}}, f))
    return r;
  if (f[0].empty() || f[1].size() > kParamMax) return 2;
  PeerUnit &p = m_t.units[i];
  const unsigned int v = number(f[1]);
  switch (number(f[0])) {
    case 2:
      m_t.opt.loginWait = std::max(v, 5u);
      return 0;
    case 3:
      p.callTimeout = std::max(v, 3u);
      return 0;
    case 4:
    case 19: {
      if (v > 2) return 2;
      const bool driver = number(f[0]) == 4;
      (driver ? p.driverSelect : p.multipathMode) = v;
      if (p.uSockId) m_t.sock->PeerOptSet(p.uSockId, driver ? 0 : 1, f[1].c_str());
      return 0;
    }
    case 5:
      m_t.opt.recvBacklogMax = v ? v : 32;
      return 0;
    case 6:
      m_t.opt.sendBacklogMax = v ? v : 32;
      return 0;
    case 15: {
      std::string t[2];
      // The value is itself a record with two optional parts: an Interval of 5 alone gives 5 and
      // 300.
      if (readRecord(f[1].c_str(), 0, 0, {{"Interval", 0, 0, false}, {"Max", 0, 0, false}}, t)) return 1;
      const unsigned int interval = t[0].empty() ? 10 : number(t[0]);
      const unsigned int max = t[1].empty() ? 300 : number(t[1]);
      // An interval of 0 would hold the back-off in HelperReloginDelay at 1 second for good. Both
      // values are checked before either is stored.
      if (interval == 0 || max < 30) return 2;
      m_t.opt.reloginInterval = interval;
      m_t.opt.reloginMax = max;
      return 0;
    }
    case 16:
      // Flags can only be added here, not cleared; the object then gets the whole combined word.
      p.uFlags |= v;
      m_t.proc->ObjectSetParam(p.uObject, 0, p.uFlags);
      return 0;
    case 17:
      m_t.opt.waitPeerTimeout = std::max(v, 5u);
      return 0;
    case 18: {
      // Bounded: the buffer is allocated at once.
      const unsigned int size = std::min(std::max(v, kMsgBufMin), kMsgBufMax);
      // Assigning zeroes the buffer and may move it, so an unchanged size leaves it alone.
      if (size != m_t.msgBuf.size()) {
        try {
          m_t.msgBuf.assign(size, 0);
        } catch (...) {
          return 1;
        }
      }
      return 0;
    }
    case 22:
      m_t.opt.restrictedMasks = v;
      return 0;
    case 23:
      if (m_t.serverMode) return 13;
      m_t.opt.authRequired = v;
      return 0;
    // The transport's result is ignored for these three, while 20 and 24 below report a refusal,
    // each with its own code.
    case 13:
    case 14:
    case 21:
      m_t.sock->TransportTune(number(f[0]), v);
      return 0;
    case 20:
      return m_t.sock->TransportTune(20, v) ? 0 : 2;
    case 24:
      return m_t.sock->TransportTune(24, v) ? 0 : 1;
    case 1:
      return m_lan.HelperLanOption(f[1].c_str());
    case 0:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      return reqOptionTransport(i, number(f[0]), f[1]);
    default:
      return 2;
  }
}

// Only item 18, the message buffer size, can be read. The answer goes out through the handle here,
// and kReqLater tells the caller so.
unsigned int CPGClassPeerOption::reqOptionGet(unsigned int i, const void *data, unsigned int len,
                                              unsigned int handle) {
  std::string f[2];
  if (const unsigned int r = readRecord(data, len, 260, {{"Item", 0, 4, true}, {"Value", 4, 256, false}}, f))
    return r;
  if (number(f[0]) != 18) return 2;
  const unsigned int size = unsigned(m_t.msgBuf.size());
  CPGStringValue text;
  uint8_t bin[260] = {};
  pgpeer::putWord(bin, 18);
  // The number is written as text, matching the value field that reqOptionSet takes.
  std::snprintf(reinterpret_cast<char *>(bin + 4), 256, "%u", size);
  pgOMLFormat(text, "(Item){%u}(Value){%u}", 18u, size);
  const unsigned int ok =
      m_t.textFlag
          ? m_t.proc->ObjReply(m_t.units[i].uObject, 0, text.Str(), text.Length(), handle, m_t.textFlag)
          : m_t.proc->ObjReply(m_t.units[i].uObject, 0, bin, sizeof(bin), handle, m_t.textFlag);
  return ok ? kReqLater : 1;
}

// Items that go below the class. Text that does not start with a number reads as 0.
unsigned int CPGClassPeerOption::reqOptionTransport(unsigned int i, unsigned int item,
                                                    const std::string &value) {
  PeerUnit &p = m_t.units[i];
  const uint32_t v = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
  switch (item) {
    case 0:
      // The MDU belongs to a session socket, so without one the item fails with 6.
      if (!p.uSockId) return 6;
      return m_t.sock->SetPeerMDU(p.uSockId, v) ? 0 : 2;
    case 1:
      return m_lan.HelperLanOption(value.c_str());
    case 7:
      return HelperRelayList(value.c_str());
    case 8:
    case 9:
    case 10:
    case 11:
      // Items 8 to 11 become driver options 0 to 3.
      return m_t.sock->Udp4Option(item - 8, v) ? 0 : 1;
    case 12:
      m_t.sock->TransportTune(12, v);
      return 0;
    default:
      return 2;
  }
}

// Turns the top-level elements of the text into fixed-size records and hands them over in one
// call. An entry that lacks a part or has too long an address is skipped without failing the rest.
unsigned int CPGClassPeerOption::HelperRelayList(const char *text) {
  IPGOMLParser *parser = pgOMLParserNew();
  if (!parser) return 1;
  CPGString doc(text ? text : "");
  std::vector<uint8_t> recs;
  unsigned int count = 0;
  // The cap counts accepted entries, so skipped ones do not use up the 64 places.
  for (unsigned int k = 0; count < kRelayMax; ++k) {
    IPGString *ele = parser->GetEle(&doc, ".", 1, k);
    if (!ele) break;
    std::string v[3];
    bool all = true;
    unsigned int j = 0;
    for (const char *name : {".Type", ".Load", ".Addr"}) {
      const char *t = parser->GetContent(ele, name);
      all = all && t;
      v[j++] = t ? t : "";
    }
    if (all && v[2].size() <= kNameMax) {
      recs.resize(recs.size() + kRelayRecord, 0);
      // Taken after the resize, since growing the vector may move its data.
      uint8_t *r = recs.data() + recs.size() - kRelayRecord;
      pgpeer::putWord(r, uint32_t(std::strtoul(v[0].c_str(), nullptr, 10)));
      pgpeer::putWord(r + 4, uint32_t(std::strtoul(v[1].c_str(), nullptr, 10)));
      pgpeer::putText(r + 8, kRelayRecord - 8, v[2]);
      ++count;
    }
    // Reached for skipped entries too, so each element fetched is released before the next.
    ele->Release();
  }
  parser->Release();
  // With no usable entry the call gets a null pointer and a count of 0.
  return m_t.sock->SetRelayList(count ? recs.data() : nullptr, count) ? 0 : 1;
}
