/*
 * Replaces both neighbours of the transport so that a test can drive it and then read back what
 * passed through. Downward calls land in FakeDriv, which answers from result fields the test sets
 * beforehand and keeps copies of the datagrams; upward calls land in RecordingUp, which keeps
 * payload copies and a text line for each call. ScriptProto takes the connect protocol's place and
 * hands path messages to a function the test supplies. RecordingUp guards its records with a
 * mutex, while FakeDriv and ScriptProto take no lock, so their fields need the test's own ordering
 * when the transport runs on another thread.
 */
#pragma once
// Fakes of the transport tests: a recording driver, a recording session
// layer, a scripted connect protocol and a hand-stepped clock.

#include <poll.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CPGSocketProc.h"
#include "PGSockLocalAddrs.h"
#include "PGSockPeer.h"

namespace transporttest {

// True when fd has something to read within ms.
inline bool readable(int fd, int ms = 2000) {
  // One descriptor is polled, so 1 means it has an event; a timeout (0) and a failed poll (-1)
  // both give false. poll reports hang-up and error unasked, so these count as readable too.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// The machine as a driver sees it in a test: no interface addresses, every
// route from the given address (no test depends on the machine's own).
inline PGSockNetEnv netWithoutInterfaces(const PGAddr &from) {
  PGSockNetEnv net;
  net.listAddrs = [](PGAddr *, unsigned, unsigned) { return 0u; };
  // from is captured by copy, because the returned net outlives the reference parameter.
  net.selectAddr = [from](PGAddr *out, const PGAddr &) {
    *out = from;
    return true;
  };
  return net;
}

inline PGAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint16_t flag = 0) {
  PGAddr addr{};
  addr.ucAddr[12] = a;
  addr.ucAddr[13] = b;
  addr.ucAddr[14] = c;
  addr.ucAddr[15] = d;
  addr.usPort = port;
  addr.usFlag = flag;
  return addr;
}

// This is ::1, fifteen zero bytes and a one. Its bytes equal those of v4(0, 0, 0, 1, ...), so the
// address bytes alone do not tell the two apart.
inline PGAddr v6loop(uint16_t port, uint16_t flag = 0) {
  PGAddr addr{};
  addr.ucAddr[15] = 1;
  addr.usPort = port;
  addr.usFlag = flag;
  return addr;
}

struct SentDatagram {
  uint32_t peer;
  PGAddr dst;
  // An owned copy, so it stays valid after the transport reuses its buffer.
  std::vector<uint8_t> bytes;
  bool hasProxy;
  uint32_t flags;
};

// A driver that records what the transport asks of it.
class FakeDriv : public IPGSocketDriv {
 public:
  void *GetPriv(uint32_t) override { return nullptr; }
  // The up-call target is kept even when initResult reports failure. It is a borrowed pointer that
  // the fake does not delete.
  int Initialize(uint32_t, IPGSocketProc *proc, const PGSocketDrivConfig *) override {
    m_proc = proc;
    return initResult;
  }
  int Enable(uint32_t enable) override {
    enables.push_back(enable);
    // Only enabling can be made to fail; disabling answers 1 whatever enableResult holds.
    return enable ? enableResult : 1;
  }
  void Clean() override {}
  int Send(uint32_t peer, const PGAddr *dst, PGSocketBuf *buf, const PGAddr *proxy, uint32_t flags) override {
    // The datagram is the uLength bytes from uOffset on, not the whole buffer. It is recorded
    // before the result is chosen, so a send made to fail still appears in sent. dst must not be
    // null.
    sent.push_back(SentDatagram{
        peer, *dst, std::vector<uint8_t>(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength),
        proxy != nullptr, flags});
    // Only a negative sendResult is passed on. Zero or more means the whole datagram went out:
    // with sendResult 5 and 100 bytes the answer is 100.
    return sendResult < 0 ? sendResult : int(buf->uLength);
  }
  int GetAddrInfo(uint32_t, const PGAddr *, uint32_t *, PGAddr *, PGAddr *, PGAddr *) override { return 0; }
  int AddrIsLocal(uint32_t, const PGAddr *, uint32_t) override { return addrIsLocal; }
  void TryConnect(uint32_t, const PGAddr *, const PGAddr *, uint32_t) override { ++tryConnects; }
  void PeerAddrNotify(uint32_t, const PGAddr *) override { ++notifies; }
  int SetInitProxy(const PGAddr *server) override {
    // A null server is stored as an all-zero address, so clearing the proxy leaves an entry as
    // well.
    initProxy.push_back(server ? *server : PGAddr{});
    return 1;
  }
  int SetLocalAddr(const PGAddr *) override { return 1; }
  int SetOption(uint32_t code, const void *data, uint32_t size) override {
    if (code == 10 && size >= 4) std::memcpy(&mainFlag, data, 4);
    options.push_back(code);
    // Each call replaces the earlier bytes. A null data leaves them as they were, though the code
    // is still listed in options.
    if (code == 2 && data)
      nat64Option.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    return 1;
  }
  int GetOption(uint32_t, uintptr_t, uintptr_t) override { return 0; }
  int NetChange(uint32_t, uint32_t kind, uint32_t, uint32_t) override {
    netChanges.push_back(kind);
    return 1;
  }
  void SelectProc(int, uint32_t, uint32_t, uint32_t) override { ++selects; }
  // Packs both numbers into one word, as the shift binds tighter than the or: type 3 with a 5
  // gives 0x30005. This stays unambiguous while a fits in 16 bits.
  void MsgProc(uint32_t type, uint32_t a, uint32_t) override { msgs.push_back(type << 16 | a); }
  void TimerProc(uint32_t) override { ++timers; }

  IPGSocketProc *m_proc = nullptr;
  int initResult = 1;
  int enableResult = 1;
  int sendResult = 0;
  int addrIsLocal = 0;
  uint32_t mainFlag = 0;
  int tryConnects = 0, notifies = 0, selects = 0, timers = 0;
  std::vector<uint32_t> enables, netChanges, msgs, options;
  std::vector<uint8_t> nat64Option;
  std::vector<PGAddr> initProxy;
  std::vector<SentDatagram> sent;
};

// The session layer's side, recording every up-call in order.
class RecordingUp : public IPGSocketProcUp {
 public:
  struct Data {
    PGAddr src;
    std::vector<uint8_t> bytes;
    uint32_t sockId, cnntId, drivType;
  };
  void SockEventData(const PGAddr *src, PGSocketBuf *buf, uint32_t sockId, uint32_t cnntId,
                     uint32_t drivType) override {
    // Payload and event are added under one lock, so a reader holding it sees both or neither.
    // push() cannot be used here: it takes the same non-recursive mutex and would deadlock.
    std::lock_guard lock(m_mutex);
    data.push_back(
        Data{*src, std::vector<uint8_t>(buf->pData + buf->uOffset, buf->pData + buf->uOffset + buf->uLength),
             sockId, cnntId, drivType});
    events.push_back("data");
  }
  void SockEventConnect(uint32_t sockId, uint32_t action) override {
    push("connect " + std::to_string(sockId) + " " + std::to_string(action));
  }
  void SockEventReport(uint32_t sockId, uint32_t code) override {
    push("report " + std::to_string(sockId) + " " + std::to_string(code));
  }
  void SockEventPath(uint32_t sockId, uint32_t add, uint32_t cnntId, uint32_t cost) override {
    push("path " + std::to_string(sockId) + " " + std::to_string(add) + " " + std::to_string(cnntId) + " " +
         std::to_string(cost));
  }
  void BatchFlush() override { push("batch"); }

  // For tests whose transport runs its own thread.
  size_t dataCount() {
    std::lock_guard lock(m_mutex);
    return data.size();
  }
  // Returns a copy, because a later push_back may move the vector's elements once the lock is
  // gone. An index past the end throws.
  Data dataAt(size_t i) {
    std::lock_guard lock(m_mutex);
    return data.at(i);
  }

  // Reading these two directly bypasses the mutex, so do it only when no other thread can deliver.
  std::vector<Data> data;
  std::vector<std::string> events;

 private:
  void push(const std::string &e) {
    std::lock_guard lock(m_mutex);
    events.push_back(e);
  }
  std::mutex m_mutex;
};

// A connect protocol whose path-message handler runs a test's script under
// the transport lock (the way the real protocol reaches the station).
class ScriptProto final : public IPGSockConnectProto {
 public:
  std::function<void(CPGSocketProc &, uint32_t, const PGAddr &, PGSocketBuf &)> onPath;
  int steps = 0;

  void OnPathMsg(CPGSocketProc &p, uint32_t d, const PGAddr &s, PGSocketBuf &b) override {
    // An unset script is skipped, since calling an empty std::function would throw.
    if (onPath) onPath(p, d, s, b);
  }
  uint32_t PeerCnntStep(CPGSocketProc &, PGSockPeer &, uint32_t, uint32_t) override {
    ++steps;
    return 0;
  }
  uint32_t CnntMainCheck(CPGSocketProc &, uint32_t, uint32_t) override {
    ++mainChecks;
    return 0;
  }
  void PeerCnntSendAll(CPGSocketProc &, PGSockPeer &) override {}
  void CnntAddrRequest(CPGSocketProc &, PGSockPeer &, PGCnntAddr &) override {}
  void CnntTimer(CPGSocketProc &) override {}
  int mainChecks = 0;
  void ServerSweep(CPGSocketProc &) override {}
  void NoteIncoming(CPGSocketProc &, const PGAddr &, const PGAddr &) override {}
  void PeerAdopt(CPGSocketProc &, PGSockPeer &) override {}
  void CnntDropNotice(CPGSocketProc &, PGSockPeer &, PGCnntAddr &) override {}
  void AddrCheck(CPGSocketProc &) override {}
  void ThroughCheck(CPGSocketProc &, PGSockPeer &) override {}
  void CnntReorder(CPGSocketProc &, PGSockPeer &) override { ++reorders; }
  int reorders = 0;
  void Clean(CPGSocketProc &) override {}
};

}  // namespace transporttest
