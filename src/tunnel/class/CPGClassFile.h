#pragma once
// The file class "PG_CLASS_File" (node class slot 5): each object is a
// transfer slot that moves one file, or in stream mode one direction of a TCP
// session, between this node and the peer object that is the object's group.
//
// The local end is an extension instance: the file extension (slot 0) or, for
// objects added with flag 0x1, the TCP port extension (slot 6). The requester
// sends a start request (method 1); the responder asks its application
// (extension request 32 put / 33 get) and answers with a start reply (method
// 2); then the sender reads its extension and sends data (method 0, priority
// 3, cut into blocks the peer session takes as it has room) while the
// receiver writes it, asking the sender to pause (method 7, answered queries
// method 8) while up to four pause buffers absorb a slow writer. Cancel
// (method 3) and stop (method 4) end a transfer, with drain (flag 0x2)
// keeping the data in flight. A one-second timer sends progress reports,
// keep-alives and blocked-save reports, and retries sends that found no
// room.
//
// Wire messages between the two peers (big-endian; string fields count the
// text and its zero, padded to 4):
//   1 start request: Offset low u32, ReqSize low u32, request u8 (1 put,
//     0 get), 0, 64-bit flag u8 (1), 33 zero bytes, then string fields
//     PeerPath (< 256), Offset high and ReqSize high as decimal texts
//     (optional); at least 49 bytes.
//   2 start reply: flag 1 with the u32 error; flag 0 with ReqSize low u32,
//     or 24 bytes (low, high, 16 zero) toward a 64-bit requester.
//   3 cancel, 4 stop: a size (low u32, or 24 bytes as above).
//   6 keep-alive: 16 zero bytes. 7 pause report: u32 flag + 12 zero bytes.
//   8 pause query: 16 zero bytes. 0 data: raw bytes.
// Messages that are short, carry a foreign session or arrive in the wrong
// state are dropped.
//
// Local paths: a Path that is not a usable local path (empty, a NUL, a ".."
// segment, or outside the class's file root when one is set) is refused with
// 13; pgFileClassLocalPath builds a path from a name a peer sent.
//
// Threading: every operation runs under the node's lock, from its dispatch
// thread or its socket events; the class holds no lock of its own.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "IPGClass.h"

inline constexpr unsigned int kPGClassFileIndex = 5;

// Add flags.
inline constexpr unsigned int kPGFileAddStream = 0x1;
inline constexpr unsigned int kPGFileAddDrain = 0x2;
inline constexpr unsigned int kPGFileAddStopOnPeerLoss = 0x4;
inline constexpr unsigned int kPGFileAddTruncate = 0x8;
inline constexpr unsigned int kPGFileAddSpeedEdge = 0x10;
inline constexpr unsigned int kPGFileAddTrace = 0x00100000;

// Requests and extension requests.
enum : unsigned int {
  kPGFileReqOption = 2,
  kPGFileReqPut = 32,
  kPGFileReqGet = 33,
  kPGFileReqStatus = 34,
  kPGFileReqCancel = 35,
  // 0 when the transfer is a running stream receiver that holds its
  // stream's end: its sender stopped in order (every byte confirmed, so
  // every byte is here) and it writes what it holds; 1 otherwise. Its owner
  // lets such a transfer finish when the peer's side goes.
  kPGFileReqEndHeld = 36,
};
enum : unsigned int {
  kPGFileExtTrace = 31,
  kPGFileExtPut = 32,
  kPGFileExtGet = 33,
  kPGFileExtStatus = 34,
  kPGFileExtCancelled = 35,
  kPGFileExtBlocked = 36,
  // A stream sender's receiver holds its bytes: it paused the sender and
  // answered its query in the last second (at most once a second). The
  // bytes wait at the far end, so the stream still lives though nothing is
  // confirmed.
  kPGFileExtHeld = 37,
};

// Transfer states.
enum class PGFileState : unsigned int { Free = 0, Starting = 1, Running = 2, Idle = 3 };

// Binary records toward the application (host byte order).
struct PGFilePutGet {
  char szPath[256];
  char szPeerPath[256];
  uint32_t uTimerVal;
  uint32_t uPad;
  uint64_t u64Offset;
  uint64_t u64Size;
};
static_assert(sizeof(PGFilePutGet) == 536);
struct PGFileIncoming {
  char szPeerPath[256];
  uint64_t u64Offset;
  uint64_t u64Size;
};
static_assert(sizeof(PGFileIncoming) == 272);
struct PGFileAnswer {
  char szPath[256];
  uint32_t uTimerVal;
};
static_assert(sizeof(PGFileAnswer) == 260);
struct PGFileStatus {
  char szPath[256];
  char szPeerPath[256];
  uint32_t uSpeed;
  uint32_t uStatus;
  uint32_t uRequest;
  uint32_t uSide;
  uint64_t u64Offset;
  uint64_t u64ReqSize;
  uint64_t u64CurSize;
};
static_assert(sizeof(PGFileStatus) == 552);

// root + "/" + name when name is one plain file name (no separator, not "."
// or "..", no NUL, not empty, below 256 characters); false otherwise.
bool pgFileClassLocalPath(const std::string &root, const std::string &name, std::string *path);

class PGFileBuffer;

class CPGClassFile : public IPGClass {
 public:
  CPGClassFile();
  ~CPGClassFile() override;

  // Paths of file-mode transfers must lie inside this folder (lexically,
  // after resolving "." and ".." segments); empty allows any path that
  // passes the basic checks. Set before transfers start.
  void SetFileRoot(const std::string &root) { m_fileRoot = root; }

  void Release() override;
  int Initialize(unsigned int context, IPGClassProc *proc, unsigned int size, unsigned int option) override;
  void Clean() override;
  int OnAdd(unsigned int object, unsigned int group, unsigned int flags, unsigned int *privId) override;
  void OnDelete(unsigned int privId) override;
  unsigned int OnRequest(unsigned int privId, unsigned int method, const void *data, unsigned int len,
                         unsigned int handle) override;
  unsigned int OnExtReply(unsigned int privId, unsigned int errCode, const void *data, unsigned int len,
                          unsigned int handle) override;
  unsigned int OnSendResult(unsigned int privId, unsigned int kind, const PGMCastResult *result,
                            unsigned int mcast, unsigned int peer) override;
  int OnReceive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int param,
                unsigned int lenKind, unsigned int peer) override;
  unsigned int OnDisp(unsigned int privId, unsigned int bits) override;
  void OnNotify(unsigned int privId, unsigned int kind, unsigned int param0, unsigned int param1) override;
  void OnExtResult(unsigned int inst, unsigned int value0, unsigned int value1, void *ptr,
                   unsigned int instValue) override;
  void OnTimer(unsigned int second, unsigned int count, unsigned int period) override;
  const char *GetName() override { return "PG_CLASS_File"; }

  // ---- For tests and diagnostics ----
  PGFileState StateOf(unsigned int privId) const;
  unsigned int PauseBuffers(unsigned int privId) const;
  unsigned int BufferSize() const { return m_bufSize; }
  std::size_t SpareBuffers() const { return m_spareBufs.size(); }

 private:
  struct Rec;
  struct Share;

  // CPGClassFile.cpp: table, requests, answers, notifies, timer.
  Rec *rec(unsigned int privId);
  unsigned int reqOption(Rec &r, const void *data, unsigned int len);
  unsigned int reqPutGet(Rec &r, unsigned int code, const void *data, unsigned int len, unsigned int handle);
  unsigned int reqCancel(Rec &r);
  bool pathUsable(const std::string &path) const;
  void toIdle(Rec &r);
  void statusReport(Rec &r, unsigned int statusOverride = 0);
  void askApplication(Rec &r, unsigned int peer);
  void peerIdChange(Rec &r, unsigned int peer, unsigned int set);
  void timerRecord(Rec &r);
  bool localEndTakes(Rec &r);
  void trace(Rec &r, const char *format, ...) __attribute__((format(printf, 3, 4)));
  std::string optionText(const Rec &r) const;

  // CPGClassFileMsg.cpp: control messages.
  unsigned int sendControl(Rec &r, unsigned int method, unsigned int flag, const void *data, unsigned int len,
                           bool toGroup, unsigned int *keepMcast);
  unsigned int sendStartRequest(Rec &r);
  bool sendStartReply(Rec &r, unsigned int mcast, unsigned int error);
  unsigned int startReplyMcast(Rec &r);
  void sendSize(Rec &r, unsigned int method, uint64_t size);
  void sendPause(Rec &r, unsigned int method, unsigned int flag);
  void recvStartRequest(Rec &r, const uint8_t *data, unsigned int len, unsigned int session,
                        unsigned int peer);
  void recvStartReply(Rec &r, const uint8_t *data, unsigned int len, unsigned int flag, unsigned int session,
                      unsigned int peer);
  void recvCancelOrStop(Rec &r, const uint8_t *data, unsigned int len, unsigned int session,
                        unsigned int peer, bool cancel);
  void recvPauseReport(Rec &r, const uint8_t *data, unsigned int len);
  void recvPauseQuery(Rec &r);
  int recvData(Rec &r, unsigned int prio, unsigned int param, unsigned int peer);
  int receive(unsigned int privId, unsigned int prio, unsigned int method, unsigned int peer);
  // A control message announced while another message headed its queue is
  // held and read once it heads the queue (checked whenever this class
  // returns to the node); the transfer whose data then heads saves.
  void holdNotice(const Rec &r, unsigned int peer, unsigned int prio, unsigned int method);
  void runHeldNotices();
  // Wakes the running receiver whose data heads the peer's queue of that
  // priority, if any.
  void wakeDataHead(unsigned int peer, unsigned int prio);
  Rec *dataHead(unsigned int peer, unsigned int prio, Rec *hint);
  int dataAt(unsigned int peer, unsigned int prio, unsigned int object);
  Rec *receiverOf(unsigned int peer, unsigned int object, Rec *hint);
  unsigned int drainData(Rec &r, unsigned int prio);

  // CPGClassFileData.cpp: dispatch steps and flow control.
  unsigned int dispStart(Rec &r);
  unsigned int dispLoad(Rec &r);
  unsigned int dispSave(Rec &r);
  unsigned int dispStop(Rec &r);
  unsigned int wantStop(Rec &r);
  // dropped: its owner deleted the transfer while it ran (a stream cut
  // short, unless a sender had read its end and had all of it confirmed).
  void helperStop(Rec &r, bool dropped = false);
  unsigned int helperSendData(Rec &r);
  bool helperSendNext(Rec &r);
  // A running sender to the peer has data handed on and not yet confirmed.
  bool peerUnconfirmed(unsigned int peer) const;
  struct RecvTake {
    unsigned int bits = 0;  // the transfer's dispatch bits
    unsigned int took = 0;  // bytes taken
    bool foreign = false;   // another transfer's data heads: its object
    unsigned int object = 0;
  };
  RecvTake helperRecvData(Rec &r, unsigned int prio, unsigned int size);
  void dropEmptyPause(Rec &r);
  void shareJoin(Rec &r);
  void shareLeave(Rec &r);
  void shareCompute(Share &s);
  Share *shareOf(unsigned int peer);
  void pendingSet(Rec &r, unsigned int bit);
  void pendingClear(Rec &r, unsigned int bit);
  void compact(Rec &r);
  // A buffer of size bytes, from the spares when it is the class's size and
  // one is there; false when memory runs out. Given back, a buffer of the
  // class's size joins the spares: up to kSpareBufsMax of them whatever
  // their size, and more while the spares hold at most kSpareBytesMax, until
  // kSpareIdleSeconds pass without a buffer taken or given (the timer then
  // lets the extra ones go). A burst of connections (a buffer per transfer,
  // a receiving one up to kPGFilePauseMax more) thus leaves the next burst
  // its buffers: freed, the allocator gave their pages back to the system,
  // and faulting them in again, under the node's lock, held up the start of
  // the next burst.
  bool bufferTake(PGFileBuffer &b, std::size_t size);
  void bufferGive(PGFileBuffer &b);
  uint64_t saveEnd(const Rec &r) const;

  IPGClassProc *m_proc = nullptr;
  unsigned int m_textFlag = 0;
  unsigned int m_second = 0;
  std::vector<std::unique_ptr<Rec>> m_recs;
  unsigned int m_lastServed = 0xFFFFFF;
  std::list<unsigned int> m_pending;  // private indexes with a pending word
  std::list<std::unique_ptr<Share>> m_shares;
  unsigned int m_bufSize = 65536;
  std::vector<std::unique_ptr<uint8_t[]>> m_spareBufs;  // each m_bufSize bytes
  static constexpr std::size_t kSpareBufsMax = 8;
  static constexpr std::size_t kSpareBytesMax = 64u << 20;
  static constexpr unsigned int kSpareIdleSeconds = 10;
  unsigned int m_spareSecond = 0;  // when a buffer was last taken or given
  std::string m_fileRoot;
  std::vector<uint8_t> m_recvBuf;
  struct HeldNotice {
    unsigned int object, peer, prio, method;
  };
  static constexpr std::size_t kHeldNoticesMax = 64;
  std::vector<HeldNotice> m_held;
  bool m_heldRunning = false;
};
