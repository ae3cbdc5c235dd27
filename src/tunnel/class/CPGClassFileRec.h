#pragma once
// The file class's records, shared by its three sources.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "PGLog.h"
#include "tunnel/class/CPGClassFile.h"

// Status bits.
inline constexpr unsigned int kPGFileStaPeerKnows = 0x1;
inline constexpr unsigned int kPGFileStaLoadDone = 0x2;
inline constexpr unsigned int kPGFileStaSaveDone = 0x4;
inline constexpr unsigned int kPGFileStaAbort = 0x8;
inline constexpr unsigned int kPGFileStaShared = 0x10;
inline constexpr unsigned int kPGFileStaNoRoom = 0x20;
inline constexpr unsigned int kPGFileSta64 = 0x40;
// A sender's owner asked for its end (a cancel): a stream stopped after
// this ended where its owner wanted, not cut.
inline constexpr unsigned int kPGFileStaEndAsked = 0x80;
// A receiver's sender stopped in order: what it still writes is the whole
// rest of its stream.
inline constexpr unsigned int kPGFileStaEndHeld = 0x100;

// The stream end's status question: how many bytes its socket's send queue
// still holds (answered 3; the TCP port extension's kPGExtTcpStatusUnsent).
inline constexpr unsigned int kPGFileCtrlUnsent = 2;

// Dispatch bits.
inline constexpr unsigned int kPGFileDispStart = 0x1;
inline constexpr unsigned int kPGFileDispStop = 0x2;
inline constexpr unsigned int kPGFileDispLoad = 0x4;
inline constexpr unsigned int kPGFileDispSave = 0x8;
inline constexpr unsigned int kPGFileDispReport = 0x10;
inline constexpr unsigned int kPGFileDispReset = 0x20;

// Request word.
inline constexpr unsigned int kPGFileReqSends = 0x10;

// Methods.
enum : unsigned int {
  kPGFileMsgData = 0,
  kPGFileMsgStartReq = 1,
  kPGFileMsgStartRep = 2,
  kPGFileMsgCancel = 3,
  kPGFileMsgStop = 4,
  kPGFileMsgKeepAlive = 6,
  kPGFileMsgPauseReport = 7,
  kPGFileMsgPauseQuery = 8,
};

inline constexpr uint64_t kPGFileUnbounded = ~uint64_t(0);
inline constexpr unsigned int kPGFileMinFree = 2048;
inline constexpr unsigned int kPGFileMaxSend = 262144;
// The smallest piece a sender with more to send hands on while
// confirmations to the peer are on their way (see helperSendData).
inline constexpr unsigned int kPGFileSendPiece = 16384;
inline constexpr unsigned int kPGFilePauseMax = 4;
// Switches between the transfers whose blocks head a peer's queue in one drain.
inline constexpr unsigned int kPGFileDrainHops = 256;

// A transfer's buffer, never cleared: only the bytes between a transfer's
// read and write positions are ever read, so a connection that carries
// little touches little of it (clearing the whole buffer at each start made
// the system fault in and zero every page of every transfer's buffer, which
// cost more than carrying the bytes for a short connection). Buffers of the
// class's size go back to the class's spares when a transfer stops or a
// pause buffer empties, and the next start or pause takes one from there,
// so short connections and a writer that pauses often allocate nothing.
class PGFileBuffer {
 public:
  bool empty() const { return m_size == 0; }
  std::size_t size() const { return m_size; }
  uint8_t *data() { return m_data.get(); }
  const uint8_t *data() const { return m_data.get(); }
  // Throws std::bad_alloc.
  void allocate(std::size_t size) {
    m_data.reset(new uint8_t[size]);
    m_size = size;
  }
  void adopt(std::unique_ptr<uint8_t[]> data, std::size_t size) {
    m_data = std::move(data);
    m_size = m_data ? size : 0;
  }
  std::unique_ptr<uint8_t[]> release() {
    m_size = 0;
    return std::move(m_data);
  }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  std::size_t m_size = 0;
};

// A pause buffer: a buffer of the transfer's size whose first used bytes
// wait for the writer, behind the transfer's own buffer.
struct PGFilePause {
  PGFileBuffer mem;
  unsigned int used = 0;
};

struct CPGClassFile::Rec {
  unsigned int index = 0;
  unsigned int object = 0;
  unsigned int addFlags = 0;
  unsigned int dataMcast = 0;
  unsigned int peer = 0;
  PGFileState state = PGFileState::Free;
  unsigned int status = 0;
  unsigned int pending = 0;
  unsigned int session = 0;
  unsigned int waiter = 0;
  unsigned int reportCount = 0;
  unsigned int reportPeriod = 0;
  std::string peerName, path, peerPath;
  unsigned int request = 0;
  uint64_t offset = 0, reqSize = 0, ackSize = 0, stopSize = 0;
  unsigned int secondBytes = 0;
  unsigned int idleSeconds = 0;
  unsigned int blockedTimeout = 0;
  unsigned int blockedSeconds = 0;
  // Receiver in stream mode, blocked: the bytes its local end's send queue
  // held at the last second (none yet: ~0).
  unsigned int unsentSeen = ~0u;
  unsigned int pauseFlag = 0;
  unsigned int pauseSecond = 0xFFFFFFFF;
  bool pauseHeard = false;  // sender: a pause report with a flag came since the last second
  std::deque<PGFilePause> pauseBufs;
  PGFileBuffer buffer;  // taken at the start, given back at the stop
  unsigned int dataSize = 0, dataPos = 0;
  uint64_t procSize = 0;
  uint64_t handed = 0;     // sender: bytes handed to the peer session so far
  bool readWaits = false;  // sender: nothing to read until the end says so
  unsigned int samples[4] = {};
  unsigned int sampleCount = 0, sampleHead = 0, speed = 0, lastSpeed = 0;
  unsigned int extInst = 0;
  unsigned int extIndex = 0;
  bool stopWanted = false;
  // Receiver: the transfer whose blocks followed this one's in the peer's
  // queue at the last drain (private index; none at first).
  unsigned int nextHead = 0xFFFFFFFF;

  bool sends() const { return (request & kPGFileReqSends) != 0; }
  bool stream() const { return (addFlags & kPGFileAddStream) != 0; }
  bool idle() const { return state == PGFileState::Idle; }
};

struct CPGClassFile::Share {
  unsigned int peer = 0;
  unsigned int share = 0;
  unsigned int count = 0;
};
