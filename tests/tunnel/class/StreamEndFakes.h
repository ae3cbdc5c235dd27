// Stream ends for the file class's tests: extensions whose reads hand out
// what a test fed them and whose writes keep what the class wrote.

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "FileClassFakes.h"
#include "IPGClass.h"
#include "tunnel/class/CPGClassFile.h"
#include "tunnel/ext/CPGExtTcp.h"

namespace filetest {

// What every extension of these tests leaves as it is.
class TestExt : public IPGExt {
 public:
  void Release() override {}
  void Link(IPGExt *, unsigned int) override {}
  int OnInitialize(unsigned int, IPGExtProc *proc, unsigned int) override {
    m_proc = proc;
    return 1;
  }
  void OnClean() override {}

 protected:
  IPGExtProc *m_proc = nullptr;
};

// A read of a stream end holding `pending`: what fits goes out (3), or "not
// now" (1) when nothing is there.
inline int readFed(std::string &pending, void *data, unsigned int *len) {
  if (pending.empty()) {
    *len = 0;
    return 1;
  }
  *len = std::min<unsigned int>(*len, unsigned(pending.size()));
  std::memcpy(data, pending.data(), *len);
  pending.erase(0, *len);
  return 3;
}

// One stream end: reads hand out what was fed (feeding posts the readable
// result, as a socket's worker does) and are counted, those that found
// nothing apart; writes are kept.
class FedStreamExt final : public TestExt {
 public:
  int OnOpen(void **inst, const char *, const char *, unsigned int, unsigned int handle,
             unsigned int) override {
    m_handle = handle;
    *inst = this;
    return 1;
  }
  void OnClose(void *, unsigned int, unsigned int) override {}
  int OnWrite(void *, unsigned int, void *data, unsigned int *len, uint64_t) override {
    if (writeFails) {
      *len = 0;
      return 0;
    }
    if (writeRoom == 0) {
      *len = 0;
      return 1;  // the writable result comes once the test gives room
    }
    *len = unsigned(std::min<std::size_t>(*len, writeRoom));
    if (writeRoom != kAnyRoom) writeRoom -= *len;
    written.append(static_cast<const char *>(data), *len);
    return 3;
  }
  int OnRead(void *, unsigned int, void *data, unsigned int *len, uint64_t) override {
    reads++;
    if (readFails) {
      *len = 0;
      return 0;
    }
    const int res = readFed(pending, data, len);
    if (res == 1 && ended) {
      *len = 0;
      return 2;  // the local end shut its writing side
    }
    if (res == 1) emptyReads++;
    return res;
  }
  int OnStatus(void *, unsigned int value, void *, unsigned int *len, uint64_t) override {
    if (value != kPGFileCtrlUnsent || unsent < 0 || !len) return 1;
    *len = unsigned(unsent);
    return 3;
  }
  void feed(const std::string &bytes) {
    pending += bytes;
    m_proc->ExtResultPost(m_handle, 0, kPGExtTcpCanRead, nullptr);
  }

  std::string pending, written;
  unsigned int reads = 0, emptyReads = 0;
  // The bytes writes still take, as a socket's room (a write takes what
  // fits; none left: "not now"). giveRoom posts the writable result.
  static constexpr std::size_t kAnyRoom = ~std::size_t(0);
  // What the end's socket still holds unsent, as the status question
  // answers it (below 0: the question is not answered).
  int unsent = -1;
  std::size_t writeRoom = kAnyRoom;
  void giveRoom(std::size_t bytes) {
    writeRoom = bytes;
    m_proc->ExtResultPost(m_handle, 0, kPGExtTcpCanWrite, nullptr);
  }
  // Once what was fed is read, reads answer the end; or every read and
  // write fails, as on a socket that was reset.
  bool ended = false, readFails = false, writeFails = false;

 private:
  unsigned int m_handle = 0;
};

// The objects of a started stream on a's side and b's.
struct FedStream {
  unsigned int a = 0, b = 0;
};

// A stream put from a's end to b's over the pair, until both transfers run;
// bufferKb sets the class's buffer option on both sides first (0 leaves the
// preset), flags how both ends are added (the tunnel's sessions add theirs
// draining at their end), and objects, when given, gets the stream's
// objects. False when it does not start.
inline bool startFedStream(FakePair &p, FedStreamExt &extA, FedStreamExt &extB, unsigned int bufferKb = 0,
                           unsigned int flags = kPGFileAddStream, FedStream *objects = nullptr) {
  p.a.setExt(6, &extA);
  p.b.setExt(6, &extB);
  if (p.a.init(8, 1) != 1 || p.b.init(8, 1) != 1) return false;
  p.b.app = [](FakeFileNode &n, const ExtReq &r) {
    if (r.method == kPGFileExtPut) n.answer(r.object, 0, "(Path){Get/s}(TimerVal){0}", r.handle);
  };
  const unsigned int fa = p.a.addFile("S", flags), fb = p.b.addFile("S", flags);
  if (objects) *objects = {fa, fb};
  if (bufferKb) {
    const std::string option = "(Item){0}(Value){" + std::to_string(bufferKb) + "}";
    if (p.a.cls.OnRequest(p.a.priv(fa), kPGFileReqOption, option.c_str(), 0, 0) != 0 ||
        p.b.cls.OnRequest(p.b.priv(fb), kPGFileReqOption, option.c_str(), 0, 0) != 0)
      return false;
  }
  if (p.a.request(fa, kPGFileReqPut, "(Path){Put/s}(PeerPath){}(TimerVal){0}(Offset){0}(Size){0}", 1) !=
      unsigned(-1))
    return false;
  return p.pumpUntil([&] {
    return p.a.cls.StateOf(p.a.priv(fa)) == PGFileState::Running &&
           p.b.cls.StateOf(p.b.priv(fb)) == PGFileState::Running;
  });
}

}  // namespace filetest
