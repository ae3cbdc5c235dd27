/*
 * Stands in for the two neighbours of CPGClassPeer, so that a test can plant state, let the class
 * run and then compare what it did. The class calls into FakeSockets and FakeClassProc; both keep
 * small ordered maps that answer later calls, and both inherit Recorder to log calls as text.
 * Control also runs the other way: ObjectAdd and ObjectDelete in FakeClassProc call back into the
 * class, so its peer pointer must be set before a peer object is added. Each fake has its own
 * second counter, one starting at 0 and the other at 1000, and neither moves unless the test moves
 * it.
 */
#pragma once
// Recording fakes around the peer class: a node object table behind
// IPGClassProc (objects, multicasts, waiters, dispatch and notify calls,
// a settable second counter) and a session layer behind IPGPeerSockets
// (sessions with send queues, staged sessions with queued messages, inboxes).
// Calls are recorded as text lines; message bodies as hex.

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "IPGClass.h"
#include "tunnel/class/CPGClassPeer.h"
#include "tunnel/class/PGPeerSockets.h"

namespace classtest {

// Gives two lower-case digits per byte, so the bytes 0x0a 0xff become "0aff". A length of 0 gives
// an empty string without touching data.
inline std::string hex(const void *data, unsigned int len) {
  std::string out;
  char b[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(b, sizeof(b), "%02x", static_cast<const uint8_t *>(data)[i]);
    out += b;
  }
  return out;
}

// Shared log of both fakes. Lines stay in call order within one fake, but the two fakes keep
// separate logs, so the order between a socket call and a node call cannot be read from them.
class Recorder {
 public:
  // The format attribute counts the hidden this pointer as argument 1, hence 2 and 3. A line
  // longer than 1023 characters is cut, which matters for long hex bodies.
  void rec(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    calls.emplace_back(line);
  }
  // Matches only at the start of a line, because rfind with position 0 tries no later position. A
  // prefix of "Send" also picks up "SendDropByObject" lines; "Send " with the blank keeps to plain
  // sends.
  std::vector<std::string> with(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &c : calls) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> calls;
};

struct FakeSession {
  PGAddr addr{};
  unsigned int param = 0;
  std::string name;
  bool lan = false;
  std::vector<std::vector<uint8_t>> queued[4];  // sent, not yet acknowledged
  // Filled by the test; Receive takes messages from the front and ReceiveCheck only looks at the
  // front one.
  std::deque<std::pair<PGSocketMsg, std::vector<uint8_t>>> inbox;
};

class FakeSockets : public IPGPeerSockets, public Recorder {
 public:
  // With a newId the session takes over the address, name and LAN flag planted in staged, and the
  // address is also written back through addr for the caller. With newId 0 the caller's address is
  // used as given. The staged entry stays after the call, so its queued messages can still be
  // fetched with NewBufGet.
  unsigned Add(PGAddr *addr, unsigned newId, unsigned param, unsigned restart) override {
    rec("Add new=%u param=%#x restart=%u", newId, param, restart);
    // Counts down one failure per call: a value of 2 refuses the next two calls and lets the third
    // through. Refused calls are still in the log and use up no session id.
    if (addFails) {
      addFails--;
      return 0;
    }
    const unsigned id = nextId++;
    FakeSession &s = sessions[id];
    if (newId) {
      *addr = staged[newId].addr;
      s.name = staged[newId].name;
      s.lan = staged[newId].lan;
    }
    s.addr = *addr;
    s.param = param;
    return id;
  }
  void Delete(unsigned sockId) override {
    rec("Delete %u", sockId);
    sessions.erase(sockId);
  }
  // Only the address passes from src to sockId; the param, name, queues and inbox of src vanish
  // with its entry. Nothing changes unless both sessions exist.
  unsigned Move(unsigned sockId, unsigned src) override {
    rec("Move %u %u", sockId, src);
    if (!sessions.count(sockId) || !sessions.count(src)) return 0;
    sessions[sockId].addr = sessions[src].addr;
    sessions.erase(src);
    return 1;
  }
  // The size must leave room for the ending zero: a name of 4 characters needs a size of at least
  // 5. On failure buf is left untouched.
  unsigned GetName(unsigned sockId, char *buf, unsigned size) override {
    auto it = sessions.find(sockId);
    if (it == sessions.end() || it->second.name.size() >= size) return 0;
    std::memcpy(buf, it->second.name.c_str(), it->second.name.size() + 1);
    return 1;
  }
  unsigned EventModifyParam(unsigned sockId, unsigned param) override {
    rec("EventModifyParam %u %#x", sockId, param);
    if (!sessions.count(sockId)) return 0;
    sessions[sockId].param = param;
    return 1;
  }
  int Reconnect(unsigned sockId) override {
    rec("Reconnect %u", sockId);
    return 1;
  }
  unsigned GetRecvStamp(unsigned) override { return recvStamp; }
  int SendDropByObject(unsigned sockId, unsigned prio, unsigned object) override {
    rec("SendDropByObject %u %u %u", sockId, prio, object);
    return 1;
  }
  // Hands out the staged messages of newId one per call, oldest first. The result is the number of
  // bytes copied, cut to the caller's uLen, so 0 comes back both for an empty queue and for a
  // message without a body.
  int NewBufGet(unsigned newId, PGSocketMsg *msg) override {
    auto &q = staged[newId].queue;
    if (q.empty()) return 0;
    // The binding is a copy, so head and data remain valid after the pop.
    auto [head, data] = q.front();
    q.pop_front();
    *msg = PGSocketMsg{0, head.uObject, head.usMethod, head.usParam, head.uPrio, 0, msg->uLen, msg->pData, 0};
    const unsigned n = std::min<unsigned>(unsigned(data.size()), msg->uLen);
    if (n) std::memcpy(msg->pData, data.data(), n);
    return int(n);
  }
  void NewDelete(unsigned newId) override { rec("NewDelete %u", newId); }
  // An unknown session gives -4 and leaves no line, while a send refused through sendResult is
  // logged first and then returns that value. An accepted message returns its own length, not
  // sendResult.
  int Send(unsigned sockId, PGSocketMsg *msg, unsigned flags) override {
    auto it = sessions.find(sockId);
    if (it == sessions.end()) return -4;
    rec("Send %u obj=%u method=%u param=%u prio=%u flags=%u %s", sockId, msg->uObject, msg->usMethod,
        msg->uValue, msg->uPrio, flags, hex(msg->pData, msg->uLen).c_str());
    if (sendResult <= 0) return sendResult;
    const uint8_t *d = static_cast<const uint8_t *>(msg->pData);
    // Kept per priority so that SendCheckDup can find it later. Nothing here takes an entry out
    // again except the loss of the whole session; a test that wants a message acknowledged has to
    // clear it from queued itself.
    it->second.queued[msg->uPrio & 3].emplace_back(d, d + msg->uLen);
    msg->uWord = 77;
    return int(msg->uLen);
  }
  // Works on the front message only and never searches behind it. The results are -4 for no
  // session, 0 for an empty inbox, -3 when the object filter rejects the head, -2 when the method
  // filter rejects it or its body does not fit, and otherwise the body length. On a negative
  // result the message stays queued.
  int Receive(unsigned sockId, PGSocketMsg *msg, unsigned mode) override {
    auto it = sessions.find(sockId);
    if (it == sessions.end()) return -4;
    rec("Receive %u mode=%u", sockId, mode);
    if (it->second.inbox.empty()) return 0;
    auto [head, data] = it->second.inbox.front();
    // The session's filters: an object (0 any) and a method (0xFFFF any);
    // a head they leave queued is reported with mode bit 0x1.
    const bool objectOff = msg->uObject && msg->uObject != head.uObject;
    if (objectOff || (msg->usMethod != 0xFFFF && msg->usMethod != head.usMethod)) {
      // Only the head fields are reported here, not the body, so the caller can learn which object
      // and method is waiting and ask again with matching filters.
      if (mode & 0x1) {
        msg->uObject = head.uObject;
        msg->usMethod = head.usMethod;
        msg->usParam = head.usParam;
        msg->uValue = head.uValue;
        msg->uPrio = head.uPrio;
      }
      return objectOff ? -3 : -2;
    }
    // Checked before the pop, so a caller with a short buffer can repeat the call with a larger
    // one. The head fields are not filled in for this case, whatever the mode.
    if (data.size() > msg->uLen) return -2;
    it->second.inbox.pop_front();
    if (!data.empty()) std::memcpy(msg->pData, data.data(), data.size());
    msg->uObject = head.uObject;
    msg->usMethod = head.usMethod;
    msg->usParam = head.usParam;
    msg->uValue = head.uValue;
    msg->uPrio = head.uPrio;
    return int(data.size());
  }
  // Looks without removing. A priority above 3 on entry means that the caller does not know it,
  // and is replaced by the priority of the head; a value of 0 to 3 is left as it is and does not
  // filter.
  int ReceiveCheck(unsigned sockId, unsigned *prio, unsigned object, unsigned method) override {
    auto it = sessions.find(sockId);
    if (it == sessions.end()) return -4;
    if (it->second.inbox.empty()) return 0;
    const auto &[head, data] = it->second.inbox.front();
    if ((object && object != head.uObject) || (method != 0xFFFF && method != head.usMethod)) return 0;
    if (*prio > 3) *prio = head.uPrio;
    return int(data.size());
  }
  // Compares two ranges, the first cmpLen bytes and those from resumeOff to the end, and ignores
  // the bytes between. With a length of 16, cmpLen 4 and resumeOff 12, bytes 0 to 3 and 12 to 15
  // must match while 4 to 11 may differ. Only messages of the same length and priority count, and
  // resumeOff must not exceed the length because the subtraction is unsigned.
  int SendCheckDup(unsigned sockId, const PGSocketMsg *msg, unsigned, unsigned cmpLen,
                   unsigned resumeOff) override {
    auto it = sessions.find(sockId);
    if (it == sessions.end()) return -4;
    const uint8_t *d = static_cast<const uint8_t *>(msg->pData);
    for (const auto &q : it->second.queued[msg->uPrio & 3]) {
      if (q.size() != msg->uLen) continue;
      if (std::memcmp(q.data(), d, cmpLen) == 0 &&
          std::memcmp(q.data() + resumeOff, d + resumeOff, msg->uLen - resumeOff) == 0) {
        return 1;
      }
    }
    return 0;
  }
  int SendDropByHandle(unsigned sockId, unsigned prio, unsigned handle) override {
    rec("SendDropByHandle %u %u %u", sockId, prio, handle);
    return 1;
  }
  int EventPush(unsigned sockId, unsigned v0, unsigned v1, unsigned v2, unsigned v3, unsigned v4) override {
    rec("EventPush %u %u %u %u %u %u", sockId, v0, v1, v2, v3, v4);
    return 0;
  }
  unsigned GetSecond() override { return second; }
  unsigned ThisStaAddrGet(PGAddr *addr, unsigned) override {
    *addr = PGAddr{};
    return 0;
  }
  // The count comes first because operator[] on the map would create a session for an unknown id.
  unsigned PeerIsLan(unsigned sockId) override { return sessions.count(sockId) && sessions[sockId].lan; }
  unsigned PeerOptSet(unsigned sockId, unsigned option, const char *value) override {
    rec("PeerOptSet %u %u %s", sockId, option, value);
    return 1;
  }
  unsigned SetLocalAddr(const PGAddr &, unsigned bind, unsigned family) override {
    rec("SetLocalAddr %u %u", bind, family);
    return 1;
  }
  // The address is written in either case; the result says whether it holds anything. SetProxy is
  // what fills it, unless the test sets proxyAddr directly.
  unsigned ProxyAddrGet(PGAddr *addr) override {
    *addr = proxyAddr;
    return pgAddrType(&proxyAddr) != kPgAddrEmpty;
  }
  unsigned SetPeerProxy(unsigned sockId, const char *p4, const char *p6) override {
    rec("SetPeerProxy %u '%s' '%s'", sockId, p4, p6);
    return 1;
  }
  unsigned SetPeerAddr(unsigned sockId, const PGAddr &addr) override {
    // Zeroed so that the logged text is a valid string even if the conversion writes nothing.
    char text[64] = {};
    pgAddrToStr(&addr, text, sizeof(text));
    rec("SetPeerAddr %u %s", sockId, text);
    if (!sessions.count(sockId)) return 0;
    sessions[sockId].addr = addr;
    return 1;
  }
  unsigned SetName(const char *name) override {
    rec("SetName '%s'", name);
    return 1;
  }
  // Keeps the first address only, for ProxyAddrGet to return. A count of 0 is refused and leaves
  // the earlier proxy in place.
  unsigned SetProxy(const PGAddr *addrs, unsigned count) override {
    rec("SetProxy %u", count);
    if (!count) return 0;
    proxyAddr = addrs[0];
    return 1;
  }
  int SetSvrName(const char *name) override {
    rec("SetSvrName '%s'", name);
    return 1;
  }
  int SetSockTimeout(unsigned sockId, unsigned seconds) override {
    rec("SetSockTimeout %u %u", sockId, seconds);
    return 1;
  }
  int Nat64Detected() override { return nat64; }
  // The well-known prefix 64:ff9b::/96.
  int Nat64AddrStrip(PGAddr *a) override {
    if (a->ucAddr[1] != 0x64 || a->ucAddr[2] != 0xff || a->ucAddr[3] != 0x9b) return 0;
    // Clearing the 12 bytes in front leaves the IPv4 address in the last four, the layout this
    // program uses for IPv4.
    std::memset(a->ucAddr, 0, 12);
    return 1;
  }
  // Reverse of Nat64AddrStrip, and works only while the test has set nat64. It writes just the
  // prefix bytes, since the IPv4 part already sits in the last four bytes where the mapped form
  // needs it.
  int Nat64AddrBuild(PGAddr *a) override {
    if (!nat64 || pgAddrType(a) != kPgAddrIPv4) return 0;
    a->ucAddr[1] = 0x64;
    a->ucAddr[2] = 0xff;
    a->ucAddr[3] = 0x9b;
    return 1;
  }
  // Answers one code only, and only while relayFail is set. The output is 20 bytes of address
  // followed by 4 bytes of reason, hence the minimum size of 24; size itself is not updated.
  int DrivCtrl(unsigned code, void *out, unsigned *size) override {
    if (code != 11 || !relayFail || *size < 24) return 0;
    std::memcpy(out, &relayFailAddr, 20);
    std::memcpy(static_cast<uint8_t *>(out) + 20, &relayFailReason, 4);
    return 1;
  }
  unsigned TransportTune(unsigned item, uint32_t value) override {
    rec("TransportTune %u %u", item, value);
    return tuneResult;
  }
  unsigned tuneResult = 1;
  int statResult = 1;
  // The LAN driver: present, the peers it found (name, address), the look
  // at which a named peer turns up.
  bool lan = false;
  std::vector<std::pair<std::string, PGAddr>> lanPeers;
  unsigned lanFoundAt = 0, lanLooks = 0;
  unsigned LanPresent() override { return lan ? 1 : 0; }
  unsigned lanEnableResult = 1;
  // Logged even without a driver, so a test can tell a refused call from one never made.
  unsigned LanEnable(unsigned flag, const char *peerName, const char *label) override {
    rec("LanEnable %u %s %s", flag, peerName, label);
    return lan ? lanEnableResult : 0;
  }
  unsigned LanScanLaunch(unsigned keepFresh) override {
    rec("LanScanLaunch %u", keepFresh);
    return 1;
  }
  // Counts looks whatever name is asked for. With lanFoundAt 3 the first two calls answer 0, the
  // third and all later ones 1; with 0 nothing is ever found. The count goes up in every case and
  // is not reset here.
  unsigned LanScanHasResult(const char *) override { return ++lanLooks >= lanFoundAt && lanFoundAt ? 1 : 0; }
  // A null records pointer asks for the total and ignores count, so a caller can size its buffer
  // first and then call again.
  unsigned LanPeerList(void *records, unsigned count) override {
    if (!records) return unsigned(lanPeers.size());
    const unsigned n = std::min(count, unsigned(lanPeers.size()));
    for (unsigned k = 0; k < n; ++k) {
      // A record is 148 bytes: 20 of address, then 128 of name. The second one starts at byte 148
      // and its name at 168.
      auto *r = static_cast<uint8_t *>(records) + 148 * k;
      std::memcpy(r, &lanPeers[k].second, 20);
      std::memset(r + 20, 0, 128);
      // Copying at most 127 bytes into the zeroed field keeps the name terminated.
      std::memcpy(r + 20, lanPeers[k].first.data(), std::min<size_t>(127, lanPeers[k].first.size()));
    }
    return n;
  }
  int GetSockStat(unsigned sockId, uint32_t *stat24) override {
    rec("GetSockStat %u", sockId);
    // Each word holds its own index, so a test can see from a value which word was read. The words
    // are filled even when statResult reports a failure.
    for (unsigned k = 0; k < 24; ++k) stat24[k] = k;
    return statResult;
  }
  unsigned FwdInfoGet(unsigned kind, unsigned *values, unsigned max) override {
    if (!fwd) return 0;
    const unsigned n = std::min(max, 4u);
    // Makes each figure tell its kind and position: kind 1 gives 20, 21, 22, 23. At most four are
    // written, fewer when max is smaller.
    for (unsigned k = 0; k < n; ++k) values[k] = 10 * (kind + 1) + k;
    return n;
  }
  // The session's path: code and six addresses; MDU, relay list, UDP4
  // options, recorded.
  unsigned pathCode = 0;
  PGAddr pathAddrs[6]{};
  bool pathKnown = true, udp4 = true;
  // When the path is unknown or the session gone, the outputs stay untouched. On success addrs6
  // must have room for six addresses.
  unsigned GetPeerAddrInfo(unsigned sockId, unsigned *through, PGAddr *addrs6) override {
    if (!pathKnown || !sessions.count(sockId)) return 0;
    *through = pathCode;
    std::copy(pathAddrs, pathAddrs + 6, addrs6);
    return 1;
  }
  // Accepts 1 to 1280; a value outside is refused but still appears in the log.
  unsigned SetPeerMDU(unsigned sockId, unsigned mdu) override {
    rec("SetPeerMDU %u %u", sockId, mdu);
    return mdu >= 1 && mdu <= 1280 ? 1 : 0;
  }
  // Flattens the 136-byte records into one line, each as type/load/text. A record with type 1,
  // load 5 and text "a:1" adds " 1/5/a:1". The text starts at byte 8 and must end in a zero.
  unsigned SetRelayList(const void *records, unsigned count) override {
    std::string line = "SetRelayList " + std::to_string(count);
    for (unsigned k = 0; k < count; ++k) {
      const auto *r = static_cast<const uint8_t *>(records) + 136 * k;
      uint32_t type = 0, load = 0;
      // Copied out instead of read through a cast, because the caller's bytes need not be aligned
      // for a uint32_t.
      std::memcpy(&type, r, 4);
      std::memcpy(&load, r + 4, 4);
      line += " " + std::to_string(type) + "/" + std::to_string(load) + "/" +
              reinterpret_cast<const char *>(r + 8);
    }
    // Passed as an argument and not as the format, since relay texts come from the caller and
    // could contain a percent sign.
    rec("%s", line.c_str());
    return 1;
  }
  unsigned Udp4Option(unsigned option, uint32_t value) override {
    rec("Udp4Option %u %u", option, value);
    return udp4 ? 1 : 0;
  }

  // Test controls.
  struct Staged {
    PGAddr addr{};
    std::string name;
    bool lan = false;
    std::deque<std::pair<PGSocketMsg, std::vector<uint8_t>>> queue;
  };
  // Keyed by the newId given to Add and NewBufGet. NewDelete only logs, so an entry lives until
  // the test removes it.
  std::map<unsigned, Staged> staged;
  std::map<unsigned, FakeSession> sessions;
  // Ids only go up, so the id of a deleted session is not handed out again and a stale one can be
  // recognised.
  unsigned nextId = 101;
  unsigned addFails = 0;
  // Values above 0 let Send accept; 0 or below is returned as it is and nothing is queued.
  int sendResult = 1;
  unsigned second = 0;
  unsigned recvStamp = 0;
  PGAddr proxyAddr{};
  int nat64 = 0;
  bool relayFail = false, fwd = false;
  PGAddr relayFailAddr{};
  uint32_t relayFailReason = 0;
};

// A node object as the fake table keeps it.
struct FakeObject {
  unsigned int handle = 0;
  std::string name;
  unsigned int cls = 0, group = 0, priv = 0;
  // The peer class links this into the list of the group's peer, so the object must stay at one
  // address while attached. The std::map that holds the objects guarantees that, as its nodes do
  // not move.
  PGNodeLink groupLink;
};

// Every node service the peer class does not use answers 0.
class StubClassProc : public IPGClassProc {
 public:
  unsigned int GetTickCount() override { return 0; }
  unsigned int GetTickStamp() override { return 0; }
  unsigned int GetNodeOption() override { return 0; }
  // Unlike the other answers this cannot be 0, because 0 is a valid class index, the one the peer
  // class has in these fakes.
  unsigned int ClassFind(const char *) override { return 0xFFFF; }
  unsigned int GetPeerMax() override { return 0; }
  unsigned int GetSelfObject() override { return 0; }
  unsigned int PeerGetAddr(unsigned int, PGAddr *) override { return 0; }
  unsigned int PeerGetStampOffset(unsigned int, unsigned int) override { return 0; }
  void PeerActive(unsigned int) override {}
  int Send(unsigned int, unsigned int *, unsigned int, unsigned int, unsigned int, unsigned int,
           unsigned int *, const void *, unsigned int, unsigned int) override {
    return 0;
  }
  int PeerReceive(unsigned int, unsigned int *, unsigned int *, unsigned int *, unsigned int *,
                  unsigned int *, unsigned int *, void *, unsigned int, unsigned int, unsigned int) override {
    return 0;
  }
  int SendQueueFree(unsigned int, unsigned int) override { return 0; }
  int ReceiveCheck(unsigned int, unsigned int *, unsigned int, unsigned int) override { return 0; }
  int SendQueueStat(unsigned int, unsigned int, unsigned int *, unsigned int *) override { return 0; }
  int RecvQueueStat(unsigned int, unsigned int, unsigned int *, unsigned int *) override { return 0; }
  int SendDropByHandle(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int PeerDigestMake(unsigned int, const char *, unsigned int, unsigned char *,
                              unsigned int *) override {
    return 0;
  }
  unsigned int PeerDigestCheck(unsigned int, const char *, unsigned int, const unsigned char *,
                               unsigned int) override {
    return 0;
  }
  unsigned int GroupMemberList(unsigned int, unsigned int *, unsigned int *) override { return 0; }
  unsigned int GroupMemberNear(unsigned int, unsigned int *, unsigned int) override { return 0; }
  unsigned int GroupMemberIsNear(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int GroupOptionGet(unsigned int) override { return 0; }
  unsigned int ObjectSync(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int ObjectIsValid(unsigned int) override { return 0; }
  unsigned int ObjPeerIsSync(unsigned int, unsigned int, unsigned int *) override { return 0; }
  unsigned int ObjectSetParam(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int ObjectGetParam(unsigned int, unsigned int, unsigned int *) override { return 0; }
  unsigned int ObjMCastClean(unsigned int) override { return 0; }
  unsigned int ObjPeerListAlloc(unsigned int) override { return 0; }
  unsigned int ObjectRequest(unsigned int, unsigned int, const void *, unsigned int, unsigned int) override {
    return 0;
  }
  unsigned int ObjExtRequest(unsigned int, unsigned int, const void *, unsigned int, unsigned int,
                             unsigned int, unsigned int) override {
    return 0;
  }
  unsigned int ObjReply(unsigned int, unsigned int, const void *, unsigned int, unsigned int,
                        unsigned int) override {
    return 0;
  }
  unsigned int ObjectReply(unsigned int, unsigned int, const void *, unsigned int, unsigned int) override {
    return 0;
  }
  unsigned int Unnamed() override { return 0; }
  unsigned int MCastSetList(unsigned int, const unsigned int *, unsigned int, unsigned int) override {
    return 0;
  }
  void MCastReset(unsigned int, unsigned int) override {}
  unsigned int MCastEnum(unsigned int, unsigned int) override { return 0; }
  unsigned int MCastGetList(unsigned int, unsigned int *, unsigned int *) override { return 0; }
  unsigned int MCastGetResult(unsigned int, unsigned int *, PGMCastResult *, unsigned int *,
                              unsigned int) override {
    return 0;
  }
  unsigned int WaiterSetTimeout(unsigned int, unsigned int) override { return 0; }
  unsigned int WaiterFind(unsigned int, unsigned int, unsigned int *, unsigned int *) override { return 0; }
  unsigned int ExtInstAlloc(unsigned int, const char *, const char *, unsigned int, unsigned int,
                            unsigned int) override {
    return 0;
  }
  void ExtInstFree(unsigned int, unsigned int, unsigned int) override {}
  int ExtInstWrite(unsigned int, unsigned int, void *, unsigned int *, uint64_t) override { return 0; }
  int ExtInstRead(unsigned int, unsigned int, void *, unsigned int *, uint64_t) override { return 0; }
  int ExtInstCtrl(unsigned int, unsigned int, void *, unsigned int *, uint64_t) override { return 0; }
  unsigned int ExtResultPost(unsigned int, unsigned int, unsigned int, void *) override { return 0; }
  unsigned int ObjectSetName(unsigned int, const char *) override { return 0; }
  unsigned int ObjPeerSetID(unsigned int, unsigned int, unsigned int) override { return 0; }
  unsigned int ObjChildEnum(const PGNodeObject *) override { return 0; }
  unsigned int ObjectNotifyUnit(const PGNodeObject *, unsigned int) override { return 0; }
  void GroupPeerStatus(unsigned int, unsigned int) override {}
  void GroupPeerSync(unsigned int, unsigned int) override {}
  unsigned int PeerCleanID(unsigned int, unsigned int) override { return 0; }
  void ObjPeerSync(unsigned int, unsigned int, unsigned int) override {}
};

// The node's object table, multicasts and waiters, around one peer class.
class FakeClassProc : public StubClassProc, public Recorder {
 public:
  // Must be set by the test before an object of class 0 is added, queried for its status or
  // deleted, or an object is put into the group of one; it is used without a null check.
  CPGClassPeer *peer = nullptr;
  std::map<unsigned int, FakeObject> objects;
  std::map<std::pair<unsigned int, unsigned int>, unsigned int> peerIds;  // (object, peer) -> id
  unsigned int second = 1000;
  unsigned int nextHandle = 1;
  unsigned int nextMCast = 501;
  unsigned int nextWaiter = 901;
  int mcastSendResult = 0;

  unsigned int GetSecond() override { return second; }
  unsigned int ClassTimerSet(unsigned int slot, unsigned int seconds) override {
    rec("ClassTimerSet %u %u", slot, seconds);
    return 1;
  }
  // An unknown object gives 0 and an object of another class a fixed 3. For class 0 the peer's own
  // entry decides, found through the private value that OnAdd stored; without an entry the answer
  // is Synced.
  unsigned int PeerGetStatus(unsigned int object) override {
    auto it = objects.find(object);
    if (it == objects.end()) return 0;
    if (it->second.cls != 0) return 3;
    const PGPeerEntry *e = peer->PeerEntry(it->second.priv);
    return unsigned(e ? e->status : PGPeerStatus::Synced);
  }
  // Follows the order of a real add: store the object, let the peer class accept it, then attach
  // it to its group. A result of 0 means that the peer class refused.
  unsigned int ObjectAdd(const char *name, unsigned int cls, unsigned int group, unsigned int flags,
                         IPGNodeProc *) override {
    rec("ObjectAdd %s %u %u %#x", name, cls, group, flags);
    const unsigned int h = nextHandle++;
    // The entry exists before OnAdd runs, so the peer class can already look up the handle from
    // inside that call. The reference stays valid even if OnAdd adds further objects, since
    // inserting into a std::map moves no node.
    FakeObject &o = objects[h];
    o.handle = h;
    o.name = name;
    o.cls = cls;
    o.group = group;
    // Lets whoever walks the group's list get from a link back to its object.
    o.groupLink.pOwner = &o;
    if (cls == 0 && !peer->OnAdd(h, group, flags, &o.priv)) {
      // The entry goes but the handle number is spent: if handle 5 is refused, the next object
      // gets 6.
      objects.erase(h);
      return 0;
    }
    // Only a group that is itself a peer object keeps such a list; an object in any other group,
    // or in none, is left unattached.
    if (group && objects.count(group) && objects[group].cls == 0) {
      peer->AttachObject(objects[group].priv, &o.groupLink);
    }
    return h;
  }
  void ObjectDelete(unsigned int object) override {
    rec("ObjectDelete %u", object);
    auto it = objects.find(object);
    if (it == objects.end()) return;
    FakeObject &o = it->second;
    // Detaching has to come before the erase, because the link lives inside the object and the
    // peer's list would otherwise point into freed memory. OnDelete follows while the entry still
    // exists, so the peer class can still look the object up.
    if (o.group && objects.count(o.group) && objects[o.group].cls == 0) {
      peer->DetachObject(objects[o.group].priv, &o.groupLink);
    }
    if (o.cls == 0) peer->OnDelete(o.priv);
    objects.erase(object);
  }
  unsigned int ObjectDispSet(unsigned int object, unsigned int bits) override {
    rec("ObjectDispSet %u %#x", object, bits);
    return 1;
  }
  unsigned int ObjectNotify(unsigned int object, unsigned int kind, unsigned int p0,
                            unsigned int p1) override {
    rec("ObjectNotify %u %u %u %u", object, kind, p0, p1);
    return 1;
  }
  // Walks in handle order, so among objects with the same name the oldest is found.
  unsigned int ObjectGetByName(const char *name) override {
    for (auto &[h, o] : objects) {
      if (o.name == name) return h;
    }
    return 0;
  }
  unsigned int ObjectGetName(unsigned int object, char *buf, unsigned int size) override {
    auto it = objects.find(object);
    if (it == objects.end() || it->second.name.size() >= size) return 0;
    std::memcpy(buf, it->second.name.c_str(), it->second.name.size() + 1);
    return 1;
  }
  unsigned int ObjectGetInfo(unsigned int object, unsigned int *cls, unsigned int *group, unsigned int *priv,
                             unsigned int *) override {
    // The first three outputs are written without a null check, so each needs a valid pointer; the
    // last one is left as it was.
    auto it = objects.find(object);
    if (it == objects.end()) return 0;
    *cls = it->second.cls;
    *group = it->second.group;
    *priv = it->second.priv;
    return 1;
  }
  unsigned int ObjPeerGetID(unsigned int object, unsigned int peerObj) override {
    auto it = peerIds.find({object, peerObj});
    return it == peerIds.end() ? 0 : it->second;
  }
  // Only logged: peerIds keeps the id, and ObjPeerGetID still returns it afterwards.
  void ObjPeerCleanID(unsigned int object, unsigned int peerObj) override {
    rec("ObjPeerCleanID %u %u", object, peerObj);
  }
  unsigned int PeerCleanID(unsigned int peerObj, unsigned int id) override {
    rec("PeerCleanID %u %u", peerObj, id);
    return 1;
  }
  // The cast is unchecked, so the unit must be a FakeObject of this table, such as the link owner
  // that ObjectAdd stores. Null gives 0.
  unsigned int ObjectHandle(const PGNodeObject *unit) override {
    return unit ? reinterpret_cast<const FakeObject *>(unit)->handle : 0;
  }
  unsigned int ObjPeerListClear(PGNodeObject *unit) override {
    rec("ObjPeerListClear %u", ObjectHandle(unit));
    return 1;
  }
  unsigned int MCastAlloc(unsigned int owner, unsigned int method, unsigned int prio,
                          const unsigned int *members, unsigned int count, unsigned int, unsigned int timeout,
                          unsigned int param) override {
    rec("MCastAlloc owner=%u method=%u prio=%u count=%u timeout=%u param=%u", owner, method, prio, count,
        timeout, param);
    // Of the member list only the first handle is kept, with 0 for an empty or null list.
    // MCastGetList can therefore return one member at most.
    mcasts[nextMCast] = {method, count && members ? members[0] : 0};
    return nextMCast++;
  }
  // Fails when no member was kept or when the caller offers no room; otherwise count goes in as
  // capacity and comes out as 1.
  unsigned int MCastGetList(unsigned int mcast, unsigned int *handles, unsigned int *count) override {
    auto it = mcasts.find(mcast);
    if (it == mcasts.end() || !it->second.member || !*count) return 0;
    handles[0] = it->second.member;
    *count = 1;
    return 1;
  }
  struct MCast {
    unsigned int method, member;
  };
  std::map<unsigned int, MCast> mcasts;
  std::map<unsigned int, unsigned int> params;  // object -> user word 0
  // The value is 0 for a param never set, while the result tells only whether the object exists.
  // The index argument is ignored by both calls, so an object has a single word here.
  unsigned int ObjectGetParam(unsigned int object, unsigned int, unsigned int *value) override {
    auto it = params.find(object);
    *value = it == params.end() ? 0 : it->second;
    return objects.count(object) ? 1 : 0;
  }
  unsigned int ObjectSetParam(unsigned int object, unsigned int, unsigned int value) override {
    params[object] = value;
    return 1;
  }
  unsigned int ObjPeerListAlloc(unsigned int object) override {
    rec("ObjPeerListAlloc %u", object);
    return 1;
  }
  void GroupPeerStatus(unsigned int peerObj, unsigned int value) override {
    rec("GroupPeerStatus %u %u", peerObj, value);
  }
  void GroupPeerSync(unsigned int peerObj, unsigned int value) override {
    rec("GroupPeerSync %u %u", peerObj, value);
  }
  // The entry stays in mcasts, so a test can still look up what was allocated.
  void MCastFree(unsigned int mcast) override { rec("MCastFree %u", mcast); }
  // Keeps the raw bytes in lastSent next to the hex line, which may be cut; the next send
  // overwrites them.
  int MCastSend(unsigned int mcast, unsigned int, const void *data, unsigned int len, unsigned int,
                unsigned int) override {
    rec("MCastSend %u %s", mcast, hex(data, len).c_str());
    const auto *d = static_cast<const uint8_t *>(data);
    lastSent.assign(d, d + (d ? len : 0));
    return mcastSendResult;
  }
  std::vector<uint8_t> lastSent;
  // Class indexes by name; unknown names give 0xFFFF.
  std::map<std::string, unsigned int> classes;
  unsigned int ClassFind(const char *name) override {
    auto it = classes.find(name);
    return it == classes.end() ? 0xFFFF : it->second;
  }
  unsigned int peerSync = 0;
  // The two answers are independent: the result is the fixed peerSync, the same for every pair,
  // while sync tells whether a nonzero id is stored for this pair.
  unsigned int ObjPeerIsSync(unsigned int object, unsigned int peerObj, unsigned int *sync) override {
    if (sync) {
      auto it = peerIds.find({object, peerObj});
      *sync = it != peerIds.end() && it->second != 0;
    }
    return peerSync;
  }
  unsigned int MCastGetInfo(unsigned int mcast, unsigned int *owner, unsigned int *method, unsigned int *priv,
                            unsigned int *prio, unsigned int *param) override {
    *owner = 0;
    *method = mcastMethod;
    // A nonzero mcastMethod set by the test wins over the method given to MCastAlloc. With
    // neither, as for an unknown id, the method is 0 and the call still answers 1.
    if (!mcastMethod && mcasts.count(mcast)) *method = mcasts[mcast].method;
    *priv = 0;
    *prio = 2;
    *param = 0;
    return 1;
  }
  unsigned int mcastMethod = 0;
  unsigned int nodeOption = 0;
  unsigned int GetNodeOption() override { return nodeOption; }
  // The id comes before the peer here, unlike in the map's key. The result is 1 only when the id
  // changes: setting 7 twice gives 1 and then 0, and setting 0 for a pair not yet known gives 0,
  // since the new slot starts at 0.
  unsigned int ObjPeerSetID(unsigned int object, unsigned int id, unsigned int peerObj) override {
    unsigned int &slot = peerIds[{object, peerObj}];
    if (slot == id) return 0;
    slot = id;
    return 1;
  }
  unsigned int ObjReply(unsigned int object, unsigned int err, const void *data, unsigned int len,
                        unsigned int handle, unsigned int) override {
    // The temporary string lives until the call ends, so its pointer is valid in rec. The logged
    // text stops at the first zero byte, whereas lastReply holds the full length.
    rec("ObjReply %u %u %u %s", object, err, handle,
        data ? std::string(static_cast<const char *>(data), len).c_str() : "");
    const auto *d = static_cast<const uint8_t *>(data);
    lastReply.assign(d, d + (d ? len : 0));
    return 1;
  }
  unsigned int ObjExtRequest(unsigned int object, unsigned int method, const void *data, unsigned int len,
                             unsigned int handle, unsigned int param, unsigned int textFlag) override {
    // The flag only chooses how the body is logged, as text or as hex. The full body goes into
    // extTexts either way, at the same index as its length in extLens.
    if (textFlag) {
      rec("ObjExtRequest %u %u %u %s", object, method, param,
          std::string(static_cast<const char *>(data), len).c_str());
    } else {
      rec("ObjExtRequest %u %u %u bin %s", object, method, param, hex(data, len).c_str());
    }
    lastExtHandle = handle;
    extLens.push_back(len);
    const char *t = static_cast<const char *>(data);
    extTexts.emplace_back(t, t + (t ? len : 0));
    return extRequestResult;
  }
  std::vector<unsigned int> extLens;
  std::vector<std::string> extTexts;
  unsigned int lastExtHandle = 0;
  std::vector<uint8_t> lastReply;
  unsigned int extRequestResult = 1;
  // Stores the key and both values under an id counting up from 901. The timeout is logged but
  // never runs out here; a test has to act on it itself.
  unsigned int WaiterAlloc(unsigned int key, unsigned int timeout, unsigned int v0,
                           unsigned int v1) override {
    rec("WaiterAlloc %u %u %u %u", key, timeout, v0, v1);
    waiters[nextWaiter] = {key, v0, v1};
    return nextWaiter++;
  }
  // The waiter's key (its object), 0 for one that is gone.
  unsigned int WaiterFree(unsigned int waiter, unsigned int *v0, unsigned int *v1) override {
    rec("WaiterFree %u", waiter);
    auto it = waiters.find(waiter);
    if (it == waiters.end()) return 0;
    // Either output may be null when the caller does not need the value.
    if (v0) *v0 = it->second[1];
    if (v1) *v1 = it->second[2];
    const unsigned int key = it->second[0];
    waiters.erase(it);
    return key;
  }
  std::map<unsigned int, std::array<unsigned int, 3>> waiters;
  // A from of 0 starts at the first waiter, any other value behind that id, so a caller can pass
  // each result back in to walk them all. If 901 and 903 share a key and 902 has another, the walk
  // for that key gives 901, 903 and then 0. The walk survives freeing the waiter just returned,
  // since upper_bound does not need that id to exist. A key of 0 matches any.
  unsigned int WaiterFind(unsigned int from, unsigned int key, unsigned int *v0, unsigned int *v1) override {
    for (auto it = from ? waiters.upper_bound(from) : waiters.begin(); it != waiters.end(); ++it) {
      if (key && it->second[0] != key) continue;
      if (v0) *v0 = it->second[1];
      if (v1) *v1 = it->second[2];
      return it->first;
    }
    return 0;
  }
};

}  // namespace classtest
