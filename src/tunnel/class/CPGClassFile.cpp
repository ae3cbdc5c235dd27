// The file class: its table, the application's requests and answers, the
// notifies and the one-second timer.

#include "tunnel/class/CPGClassFile.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CPGOMLParser.h"
#include "pgUtil.h"
#include "tunnel/class/CPGClassFileRec.h"

namespace {

// The content of an OML element of a request text; false when missing.
bool omlGet(const char *text, const char *path, std::string *out) {
  IPGOMLParser *parser = pgOMLParserNew();
  IPGString *str = pgStringNew(text);
  bool ok = false;
  if (parser && str) {
    if (const char *v = parser->GetContent(str, path)) {
      *out = v;
      // The text has been copied into *out by now, before the parser and string are released. If
      // the element is missing, *out is left alone.
      ok = true;
    }
  }
  if (str) str->Release();
  if (parser) parser->Release();
  return ok;
}

bool parseU64(const std::string &text, uint64_t *out) {
  // Twenty digits are enough for the largest 64-bit value, 18446744073709551615.
  if (text.empty() || text.size() > 20) return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // errno catches values out of range and *end trailing characters. The minus sign needs its own
  // test, because strtoull accepts "-1" and wraps it to a huge number.
  if (errno || !end || *end || text[0] == '-') return false;
  *out = v;
  return true;
}

// A fixed text field must hold its terminating zero.
bool fieldText(const char *field, size_t size, std::string *out) {
  const void *nul = std::memchr(field, 0, size);
  if (!nul) return false;
  *out = std::string(field, static_cast<const char *>(nul) - field);
  return true;
}

std::string omlEscape(const std::string &text) {
  CPGStringValue out;
  // A failed escape gives an empty text, which callers cannot tell from an empty input.
  if (!pgOMLEscape(text.c_str(), out)) return {};
  return out.Str() ? std::string(out.Str()) : std::string();
}

std::string fileNameOf(const std::string &path) {
  // "/a/b.txt" gives "b.txt"; a path ending in a slash gives an empty name.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Accepts name only as a single path component, so the result lies directly under root.
bool pgFileClassLocalPath(const std::string &root, const std::string &name, std::string *path) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // The explicit length 3 makes the zero byte part of the searched set; without it the string
  // would end before that byte.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  *path = root + "/" + name;
  return true;
}

CPGClassFile::CPGClassFile() = default;

CPGClassFile::~CPGClassFile() {
  Clean();
}

void CPGClassFile::Release() {
  // The destructor runs Clean again, which then finds empty lists and does nothing harmful.
  Clean();
  delete this;
}

// ---- Table ----

int CPGClassFile::Initialize(unsigned int, IPGClassProc *proc, unsigned int size, unsigned int option) {
  if (!proc || !size) return 0;
  m_proc = proc;
  m_textFlag = option;
  try {
    m_recvBuf.assign(4096, 0);
    m_recs.clear();
    for (unsigned int i = 0; i < size; ++i) {
      // Each record's index equals its position in the table and is the privId used everywhere
      // else. The table keeps this size until Clean, and records are held by pointer, so a Rec
      // pointer stays valid until then.
      m_recs.push_back(std::make_unique<Rec>());
      m_recs.back()->index = i;
    }
  } catch (...) {
    Clean();
    return 0;
  }
  m_second = proc->GetSecond();
  proc->ClassTimerSet(kPGClassFileIndex, 1);
  return 1;
}

void CPGClassFile::Clean() {
  for (auto &r : m_recs) {
    // External instances belong to the node, so they are handed back before the records that name
    // them disappear.
    if (r->extInst && m_proc) m_proc->ExtInstFree(r->extInst, 0, 0);
    r->extInst = 0;
  }
  m_recs.clear();
  m_pending.clear();
  m_shares.clear();
  m_recvBuf.clear();
  m_spareBufs.clear();
  m_lastServed = 0xFFFFFF;
}

// Gives null for an index out of range as well as for a free record, so callers need only one
// check.
CPGClassFile::Rec *CPGClassFile::rec(unsigned int privId) {
  if (privId >= m_recs.size()) return nullptr;
  Rec *r = m_recs[privId].get();
  return r->state == PGFileState::Free ? nullptr : r;
}

PGFileState CPGClassFile::StateOf(unsigned int privId) const {
  return privId < m_recs.size() ? m_recs[privId]->state : PGFileState::Free;
}

unsigned int CPGClassFile::PauseBuffers(unsigned int privId) const {
  return privId < m_recs.size() ? unsigned(m_recs[privId]->pauseBufs.size()) : 0;
}

int CPGClassFile::OnAdd(unsigned int object, unsigned int, unsigned int flags, unsigned int *privId) {
  for (auto &p : m_recs) {
    Rec &r = *p;
    if (r.state != PGFileState::Free) continue;
    const unsigned int index = r.index;
    // Resets everything the previous user left behind; the index is saved around it because it
    // belongs to the slot.
    r = Rec();
    r.index = index;
    r.object = object;
    r.addFlags = flags;
    r.state = PGFileState::Idle;
    r.session = pgRand32();
    r.extIndex = (flags & kPGFileAddStream) ? 6 : 0;
    if (privId) *privId = index;
    return 1;
  }
  return 0;
}

void CPGClassFile::OnDelete(unsigned int privId) {
  Rec *r = rec(privId);
  if (!r) return;
  // The order matters: helperStop needs the record's live fields, and pendingClear needs its
  // pending bits and index to take it off m_pending. Resetting first would leave a stale index in
  // that list.
  if (!r->idle()) helperStop(*r, true);
  pendingClear(*r, 0xFFFFFFFF);
  const unsigned int index = r->index;
  *r = Rec();
  r->index = index;
}

// Ends a transfer but keeps the record in use: object, addFlags and peer survive, while the paths,
// sizes and status are dropped. The waiter is freed here, so a caller whose waiter is already gone
// must clear r.waiter first.
void CPGClassFile::toIdle(Rec &r) {
  if (r.waiter) m_proc->WaiterFree(r.waiter, nullptr, nullptr);
  r.waiter = 0;
  r.state = PGFileState::Idle;
  r.path.clear();
  r.peerPath.clear();
  r.reportPeriod = 0;
  r.request = 0;
  r.offset = r.reqSize = 0;
  r.status = 0;
  r.session = pgRand32();
}

// The mode depends on kind and direction: a stream gives 0 when sending and 1 when receiving; a
// file gives 1 when sending, and 3 or 2 when receiving, with or without kPGFileAddTruncate.
std::string CPGClassFile::optionText(const Rec &r) const {
  unsigned int mode;
  if (r.stream())
    mode = r.sends() ? 0 : 1;
  else
    mode = r.sends() ? 1 : ((r.addFlags & kPGFileAddTruncate) ? 3 : 2);
  return "(Option){(Mode){" + std::to_string(mode) + "}}";
}

bool CPGClassFile::pathUsable(const std::string &path) const {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // No parent-folder segment may lead anywhere unexpected.
  size_t pos = 0;
  // Checks segment by segment, so "a/../b" is refused while "a..b" passes. With <= a trailing
  // slash yields one last empty segment, and e + 1 then ends the loop.
  while (pos <= path.size()) {
    size_t e = path.find('/', pos);
    if (e == std::string::npos) e = path.size();
    if (path.compare(pos, e - pos, "..") == 0 && e - pos == 2) return false;
    pos = e + 1;
  }
  if (m_fileRoot.empty()) return true;
  // The added slash keeps a root of "/data" from matching "/database/x". The size test below also
  // refuses the root itself.
  const std::string root = m_fileRoot.back() == '/' ? m_fileRoot : m_fileRoot + "/";
  return path.compare(0, root.size(), root) == 0 && path.size() > root.size();
}

void CPGClassFile::trace(Rec &r, const char *format, ...) {
  if (!(r.addFlags & kPGFileAddTrace)) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  // Leaves room for the line end; a longer message is dropped, not cut.
  if (n < 0 || n > 1020) return;
  std::string text(line, size_t(n));
  text += "\r\n";
  m_proc->ObjExtRequest(r.object, kPGFileExtTrace, text.c_str(), unsigned(text.size() + 1), 0, 0, 1);
}

// ---- Requests ----

unsigned int CPGClassFile::OnRequest(unsigned int privId, unsigned int method, const void *data,
                                     unsigned int len, unsigned int handle) {
  // An index out of range returns 2, a free record 5 and an unknown method 4. The other codes come
  // from the handlers.
  if (privId >= m_recs.size()) return 2;
  Rec *r = rec(privId);
  if (!r) return 5;
  switch (method) {
    case kPGFileReqOption:
      return reqOption(*r, data, len);
    case kPGFileReqPut:
    case kPGFileReqGet:
      return reqPutGet(*r, method, data, len, handle);
    case kPGFileReqStatus:
      // Only marks the report as due; nothing is sent from inside the request.
      m_proc->ObjectDispSet(r->object, kPGFileDispReport);
      return 0;
    case kPGFileReqCancel:
      return reqCancel(*r);
    case kPGFileReqEndHeld:
      // A pure query: 0 only for a running, receiving stream whose end is held and which is not
      // being aborted.
      return r->state == PGFileState::Running && r->stream() && !r->sends() &&
                     (r->status & kPGFileStaEndHeld) && !(r->status & kPGFileStaAbort)
                 ? 0
                 : 1;
    default:
      return 4;
  }
}

unsigned int CPGClassFile::reqOption(Rec &r, const void *data, unsigned int len) {
  std::string item, value;
  // A length of 0 means data is OML text; 260 means a 4-byte item number followed by a 256-byte
  // text field. The binary number is turned into text so that both forms share the checks below.
  if (len == 0) {
    if (!data) return 2;
    if (!omlGet(static_cast<const char *>(data), "Item", &item)) return 2;
    // The result is ignored on purpose: a missing value stays empty and counts as 0.
    omlGet(static_cast<const char *>(data), "Value", &value);
  } else if (len == 260 && data) {
    uint32_t n = 0;
    std::memcpy(&n, data, 4);
    item = std::to_string(n);
    if (!fieldText(static_cast<const char *>(data) + 4, 256, &value)) return 2;
  } else {
    return 2;
  }
  uint64_t itemNo = 0, v = 0;
  if (item.empty() || value.size() >= 256 || !parseU64(item, &itemNo)) return 2;
  if (!value.empty() && !parseU64(value, &v)) return 2;
  if (itemNo == 0) {
    // The value is in units of 1024 bytes with a floor of 65536: 100 gives 102400, while 32 gives
    // 65536. This size applies to the whole class, whereas item 1 sets only this record.
    const uint32_t bytes = uint32_t(v) * 1024u;
    m_bufSize = bytes > 65536 ? bytes : 65536;
    m_spareBufs.clear();  // of the old size
    return 0;
  }
  if (itemNo == 1) {
    // A value of 0 switches off the blocked-save check in timerRecord.
    r.blockedTimeout = unsigned(v);
    return 0;
  }
  return 2;
}

unsigned int CPGClassFile::reqPutGet(Rec &r, unsigned int code, const void *data, unsigned int len,
                                     unsigned int handle) {
  if (!data || (len != 0 && len != sizeof(PGFilePutGet))) return 2;
  // One record carries one transfer at a time.
  if (!r.idle()) return 6;
  std::string path, peerPath;
  uint64_t offset = 0, size = 0, timerVal = 0;
  if (len == 0) {
    const char *text = static_cast<const char *>(data);
    std::string t, o, s;
    if (!omlGet(text, "Path", &path) || !omlGet(text, "PeerPath", &peerPath) ||
        !omlGet(text, "TimerVal", &t) || !omlGet(text, "Offset", &o) || !omlGet(text, "Size", &s))
      return 2;
    // Keeps the text form to the limit of the binary one, whose 256-byte fields include the
    // terminating zero.
    if (path.size() > 255 || peerPath.size() > 255) return 2;
    if (!parseU64(t, &timerVal) || !parseU64(o, &offset) || !parseU64(s, &size)) return 2;
  } else {
    PGFilePutGet rec;
    std::memcpy(&rec, data, sizeof(rec));
    if (!fieldText(rec.szPath, 256, &path) || !fieldText(rec.szPeerPath, 256, &peerPath)) return 2;
    timerVal = rec.uTimerVal;
    offset = rec.u64Offset;
    size = rec.u64Size;
  }
  if (path.empty()) return 2;
  const bool stream = r.stream();
  if (!stream && !pathUsable(path)) return 13;
  if (!stream) {
    if (code == kPGFileReqPut) {
      uint64_t fileSize = 0;
      if (!pgFileInfo(path.c_str(), &fileSize, nullptr, 0) || fileSize == 0) return 7;
      // Must come before the subtraction, which would wrap for an offset past the end. With a file
      // of 1000 bytes and offset 200, a size of 0 or 900 both become 800.
      if (offset >= fileSize) return 2;
      if (size == 0 || size > fileSize - offset) size = fileSize - offset;
    }
    if (peerPath.empty()) peerPath = fileNameOf(path);
  } else {
    // A stream has no known length, so the offset and size the application gave are ignored.
    offset = 0;
    size = kPGFileUnbounded;
  }
  r.offset = offset;
  r.reqSize = size;
  r.reportPeriod = unsigned(timerVal);
  // The low four bits hold the kind, 1 for put and 0 for get; askApplication and statusReport mask
  // them out with 0xF.
  r.request = code == kPGFileReqPut ? (1 | kPGFileReqSends) : 0;
  r.path = path;
  r.peerPath = peerPath;
  r.state = PGFileState::Starting;
  // The waiter keeps the application's handle for the answer. From here on each failure goes
  // through toIdle, which frees the waiter and makes the record usable again.
  r.waiter = m_proc->WaiterAlloc(r.object, 86400, 0, handle);
  if (!r.waiter) {
    toIdle(r);
    return 1;
  }
  r.status = 0;
  r.session = pgRand32();
  const unsigned int sent = sendStartRequest(r);
  if (sent) {
    toIdle(r);
    return sent;
  }
  // Unlike the 0 of requests that finish at once, this value means the request has started and its
  // waiter is still open.
  return unsigned(-1);
}

unsigned int CPGClassFile::reqCancel(Rec &r) {
  if (r.idle()) return 0;
  const bool drain = (r.addFlags & kPGFileAddDrain) != 0;
  if (r.sends()) r.status |= kPGFileStaEndAsked;
  // A sender that drains tells the peer nothing yet; a receiver, and a sender without drain, send
  // the cancel message now.
  if (!r.sends() || !drain) {
    const uint64_t size = r.sends() ? r.ackSize : r.procSize;
    uint8_t msg[24] = {};
    const unsigned int n = (r.status & kPGFileSta64) ? 24 : 4;
    // The low word goes first, each word with its high byte first: size 0x100000002 is sent as 00
    // 00 00 02 00 00 00 01. Without kPGFileSta64 only the first four bytes, the low word, are
    // sent.
    const uint32_t lo = uint32_t(size), hi = uint32_t(size >> 32);
    msg[0] = uint8_t(lo >> 24), msg[1] = uint8_t(lo >> 16), msg[2] = uint8_t(lo >> 8), msg[3] = uint8_t(lo);
    msg[4] = uint8_t(hi >> 24), msg[5] = uint8_t(hi >> 16), msg[6] = uint8_t(hi >> 8), msg[7] = uint8_t(hi);
    const unsigned int err = sendControl(r, kPGFileMsgCancel, 0, msg, n, false, nullptr);
    if (err) {
      pgLogPrint(1, "ClassFile:ReqCancel, MCastSend failed, uPrivID=%u, Path=%s, ullStopSize=%" PRIu64,
                 r.index, r.path.c_str(), r.stopSize);
      // The transfer is not stopped when the message could not be sent, so the application can ask
      // again.
      return err;
    }
    r.status |= kPGFileStaPeerKnows;
  }
  if (r.sends() && !r.stream()) r.status |= kPGFileStaLoadDone;
  // A receiver without drain gives up at once, so no more bytes are awaited.
  if (!r.sends() && !drain) {
    r.status |= kPGFileStaAbort;
    r.stopSize = 0;
  }
  pgLogPrint(2, "CPGClassFile::ReqCancel, uPrivID=%u, Path=%s, ullStopSize=%" PRIu64, r.index, r.path.c_str(),
             r.stopSize);
  wantStop(r);
  return 0;
}

// ---- The application's answer to an incoming start ----

unsigned int CPGClassFile::OnExtReply(unsigned int privId, unsigned int errCode, const void *data,
                                      unsigned int len, unsigned int handle) {
  Rec *r = rec(privId);
  if (!r || handle == 0) return 0;
  // The handle is the reply message that askApplication allocated. Paths that send no reply have
  // to free it; once it is passed to sendStartReply, this method no longer touches it.
  if (r->state != PGFileState::Starting) {
    m_proc->MCastFree(handle);
    return 6;
  }
  unsigned int method = 0;
  if (!m_proc->MCastGetInfo(handle, nullptr, &method, nullptr, nullptr, nullptr)) {
    m_proc->MCastFree(handle);
    return 1;
  }
  // Makes sure the handle really is a start reply before it is filled in.
  if (method != kPGFileMsgStartRep) {
    m_proc->MCastFree(handle);
    return 4;
  }
  if (errCode) {
    sendStartReply(*r, handle, errCode);
    m_proc->ObjectDispSet(r->object, kPGFileDispReset);
    return 0;
  }
  std::string path, timer;
  uint64_t timerVal = 0;
  bool valid = false;
  if (len == 0 && data) {
    const char *text = static_cast<const char *>(data);
    valid = omlGet(text, "Path", &path) && omlGet(text, "TimerVal", &timer) && parseU64(timer, &timerVal);
  } else if (len == sizeof(PGFileAnswer) && data) {
    PGFileAnswer a;
    std::memcpy(&a, data, sizeof(a));
    valid = fieldText(a.szPath, 256, &path);
    timerVal = a.uTimerVal;
  }
  if (!valid || path.empty() || path.size() >= 256) {
    m_proc->MCastFree(handle);
    return 2;
  }
  if (!r->stream() && !pathUsable(path)) {
    m_proc->MCastFree(handle);
    return 13;
  }
  r->path = path;
  r->reportPeriod = unsigned(timerVal);
  if (!r->stream() && r->sends()) {
    uint64_t size = 0;
    unsigned int err = 0;
    // The file is looked at only now, because the local path comes from the application's answer.
    // The requested range is then cut to the file as in reqPutGet.
    if (!pgFileInfo(path.c_str(), &size, nullptr, 0))
      err = 7;
    else if (r->offset >= size)
      err = size == 0 ? 7 : 2;
    if (err) {
      sendStartReply(*r, handle, err);
      m_proc->ObjectDispSet(r->object, kPGFileDispReset);
      return 0;
    }
    if (r->reqSize == 0 || r->reqSize > size - r->offset) r->reqSize = size - r->offset;
  }
  // A reply that could not be sent is remembered by bit 0x2, and OnTimer tries it again.
  if (!sendStartReply(*r, handle, 0)) pendingSet(*r, 0x2);
  return 0;
}

void CPGClassFile::askApplication(Rec &r, unsigned int peer) {
  if (r.state != PGFileState::Starting) return;
  const unsigned int low = r.request & 0xF;
  if (low > 1) return;
  const unsigned int code = low == 1 ? kPGFileExtPut : kPGFileExtGet;
  // The peer stored in the record wins; the argument is used only while none is set.
  const unsigned int target = r.peer ? r.peer : peer;
  // The reply message is allocated before the application is asked, since its handle travels with
  // the question and comes back in OnExtReply.
  const unsigned int mcast = m_proc->MCastAlloc(r.object, kPGFileMsgStartRep, 0, &target, 1, 0, 5, r.session);
  if (!mcast) return;
  unsigned int ok = 0;
  if (m_textFlag) {
    const std::string path = omlEscape(r.peerPath);
    // A path that is too long after escaping is not sent; ok stays 0, so the reply message is
    // freed below.
    if (path.size() <= 511) {
      const std::string text = "(PeerPath){" + path + "}(Offset){" + std::to_string(r.offset) + "}(Size){" +
                               std::to_string(r.reqSize) + "}";
      ok = m_proc->ObjExtRequest(r.object, code, text.c_str(), unsigned(text.size() + 1), mcast, target, 1);
    }
  } else {
    PGFileIncoming in{};
    std::snprintf(in.szPeerPath, sizeof(in.szPeerPath), "%s", r.peerPath.c_str());
    in.u64Offset = r.offset;
    in.u64Size = r.reqSize;
    ok = m_proc->ObjExtRequest(r.object, code, &in, sizeof(in), mcast, target, 0);
  }
  if (!ok) m_proc->MCastFree(mcast);
}

// ---- Reports ----

void CPGClassFile::statusReport(Rec &r, unsigned int statusOverride) {
  const unsigned int speed = r.state == PGFileState::Running ? r.speed : 0;
  // An override of 0 means none, and the record's own state is reported.
  const unsigned int status = statusOverride ? statusOverride : unsigned(r.state);
  const unsigned int request = (r.request & 0xF) ? 1 : 0;
  const unsigned int side = r.sends() ? 1 : 0;
  // A sender reports what the peer has acknowledged, a receiver what it has processed.
  const uint64_t cur = r.sends() ? r.ackSize : r.procSize;
  if (m_textFlag) {
    const std::string path = omlEscape(r.path), peerPath = omlEscape(r.peerPath);
    if (path.size() + peerPath.size() > 1023) return;
    char tail[256];
    std::snprintf(tail, sizeof(tail),
                  "(Speed){%u}(Status){%u}(Request){%u}(Side){%u}(Offset){%" PRIu64 "}(ReqSize){%" PRIu64
                  "}(CurSize){%" PRIu64 "}",
                  speed, status, request, side, r.offset, r.reqSize, cur);
    const std::string text = "(Path){" + path + "}(PeerPath){" + peerPath + "}" + tail;
    m_proc->ObjExtRequest(r.object, kPGFileExtStatus, text.c_str(), unsigned(text.size() + 1), 0, 0, 1);
    return;
  }
  PGFileStatus s{};
  std::snprintf(s.szPath, sizeof(s.szPath), "%s", r.path.c_str());
  std::snprintf(s.szPeerPath, sizeof(s.szPeerPath), "%s", r.peerPath.c_str());
  s.uSpeed = speed;
  s.uStatus = status;
  s.uRequest = request;
  s.uSide = side;
  s.u64Offset = r.offset;
  s.u64ReqSize = r.reqSize;
  s.u64CurSize = cur;
  m_proc->ObjExtRequest(r.object, kPGFileExtStatus, &s, sizeof(s), 0, 0, 0);
}

// ---- Notifies ----

void CPGClassFile::OnNotify(unsigned int privId, unsigned int kind, unsigned int param0,
                            unsigned int param1) {
  Rec *r = rec(privId);
  // The record may have been deleted between the notify being queued and arriving here.
  if (!r) return;
  switch (kind) {
    case 1: {
      unsigned int v0 = 1, v1 = 0;
      if (m_proc->WaiterFind(0, r->object, &v0, &v1) && v0 == 0)
        m_proc->ObjReply(r->object, 12, nullptr, 0, v1, m_textFlag);
      break;
    }
    case 2:
      peerIdChange(*r, param0, param1);
      break;
    case 4:
      if (param0 != 0) break;
      // Has to be cleared before toIdle, which would otherwise free the waiter a second time.
      r->waiter = 0;  // the node freed it
      if (r->state == PGFileState::Starting) toIdle(*r);
      m_proc->ObjReply(r->object, 12, nullptr, 0, param1, m_textFlag);
      break;
    case 256:
      m_proc->ObjReply(r->object, param0, nullptr, 0, param1, m_textFlag);
      break;
    case 257:
      askApplication(*r, param0);
      break;
    case 258:
      m_proc->ObjExtRequest(r->object, kPGFileExtCancelled, nullptr, 0, 0, 0, m_textFlag);
      break;
    case 259:
      if (Share *s = shareOf(param0)) {
        shareCompute(*s);
        const int free = m_proc->SendQueueFree(param0, 3);
        // Sends only if the queue has a free place for every member of the share: with count 3 and
        // 2 free, nothing goes out. The count is cast to int so that a negative free value is not
        // compared as a huge unsigned one. Each round queues the next as a new notify instead of
        // looping, which lets other work run in between.
        if (free >= int(s->count) && helperSendNext(*r)) m_proc->ObjectNotify(r->object, 259, param0, 0);
      }
      break;
    default:
      break;
  }
}

void CPGClassFile::peerIdChange(Rec &r, unsigned int peer, unsigned int set) {
  char name[256];
  // Records are matched by peer name, because the peer's number is what may have changed.
  if (!m_proc->ObjectGetName(peer, name, sizeof(name)) || r.peerName != name) return;
  if (set) {
    if (peer != r.peer) {
      // Must run while r.peer still holds the old number, since the record leaves that peer's
      // share.
      shareLeave(r);
      r.peer = peer;
    }
    m_proc->ObjectDispSet(r.object, r.sends() ? kPGFileDispLoad : kPGFileDispSave);
  } else if ((r.addFlags & kPGFileAddStopOnPeerLoss) && m_proc->PeerGetStatus(peer) != 3) {
    r.status |= kPGFileStaPeerKnows;
    wantStop(r);
  }
}

void CPGClassFile::OnExtResult(unsigned int inst, unsigned int, unsigned int value1, void *,
                               unsigned int instValue) {
  Rec *r = rec(instValue);
  // Drops a late result of an earlier instance after the record has been given a new one or
  // reused.
  if (!r || r->extInst != inst) return;
  if (value1 == 1) m_proc->ObjectDispSet(r->object, kPGFileDispSave);
  if (value1 == 2) {
    r->readWaits = false;
    m_proc->ObjectDispSet(r->object, kPGFileDispLoad);
  }
}

// ---- Timer ----

void CPGClassFile::OnTimer(unsigned int second, unsigned int, unsigned int) {
  m_second = second;
  // Works on a copy, because pendingClear removes entries from m_pending during the loop.
  const std::list<unsigned int> pend = m_pending;
  for (unsigned int i : pend) {
    Rec *r = rec(i);
    if (!r) continue;
    if (r->state == PGFileState::Starting && (r->pending & 0x2)) {
      // The two retries signal success differently: sendStartReply by true, helperSendData by 0.
      // After a failure the bit stays set for the next timer call.
      if (sendStartReply(*r, 0, 0)) pendingClear(*r, 0x2);
    } else if (r->state == PGFileState::Running && (r->pending & 0x1)) {
      if (helperSendData(*r) == 0) pendingClear(*r, 0x1);
    } else {
      // The bits no longer fit the record's state, so there is nothing left to retry.
      pendingClear(*r, 0xFFFFFFFF);
    }
  }
  for (auto &p : m_recs)
    if (p->state == PGFileState::Running) timerRecord(*p);
  // The unsigned difference stays right even when the second counter wraps.
  if (m_spareBufs.size() > kSpareBufsMax && second - m_spareSecond >= kSpareIdleSeconds)
    m_spareBufs.resize(kSpareBufsMax);
}

void CPGClassFile::timerRecord(Rec &r) {
  if (r.reportPeriod) {
    // Together with the increment below, this keeps the count at 4 once the ring is full.
    if (r.sampleCount == 4) {
      r.sampleCount--;
    }
    r.samples[r.sampleHead] = r.secondBytes;
    r.sampleHead = (r.sampleHead + 1) % 4;
    if (r.sampleCount < 4) r.sampleCount++;
    uint64_t sum = 0;
    // sampleHead is the next slot to write, so counting back from it visits the newest samples
    // first: with head 0, k 0 reads slot 3. Samples of 100, 200 and 300 bytes give a speed of 200.
    for (unsigned int k = 0; k < r.sampleCount; ++k) sum += r.samples[(r.sampleHead + 4 - 1 - k) % 4];
    r.speed = r.sampleCount ? unsigned(sum / r.sampleCount) : 0;
    r.secondBytes = 0;
    // With a period of 5, a report becomes due on every fifth timer call.
    if (++r.reportCount >= r.reportPeriod) {
      r.reportCount = 0;
      m_proc->ObjectDispSet(r.object, kPGFileDispReport);
    }
  } else if ((r.addFlags & kPGFileAddSpeedEdge) && ((r.speed == 0) != (r.lastSpeed == 0))) {
    r.reportCount = 0;
    m_proc->ObjectDispSet(r.object, kPGFileDispReport);
  }
  r.lastSpeed = r.speed;
  if (r.sends() && r.stream() && r.pauseHeard && r.pauseFlag)
    m_proc->ObjExtRequest(r.object, kPGFileExtHeld, nullptr, 0, 0, 0, m_textFlag);
  // Cleared on each call, so the next held message needs a pause heard anew.
  r.pauseHeard = false;
  if (!r.sends()) {
    if (++r.idleSeconds >= 5) {
      r.idleSeconds = 0;
      uint8_t zero[16] = {};
      sendControl(r, kPGFileMsgKeepAlive, 0, zero, sizeof(zero), false, nullptr);
    }
    // ~0u means no earlier reading. Forgetting the old one while the save is not blocked keeps
    // localEndTakes from comparing across two separate blockages.
    if (!(r.status & kPGFileStaNoRoom)) r.unsentSeen = ~0u;
    if (r.blockedTimeout && (r.status & kPGFileStaNoRoom) && localEndTakes(r)) {
      r.blockedSeconds = 0;  // blocked, but its local reader takes bytes
    } else if (r.blockedTimeout && (r.status & kPGFileStaNoRoom) && ++r.blockedSeconds >= r.blockedTimeout) {
      // Starting over makes the message repeat after another full time-out if the save stays
      // blocked.
      r.blockedSeconds = 0;
      pgLogPrint(1, "ClassFile: OnTimer, save data blocked timeout, uPrivID=%u, uTimeout=%u", r.index,
                 r.blockedTimeout);
      m_proc->ObjExtRequest(r.object, kPGFileExtBlocked, nullptr, 0, 0, 0, m_textFlag);
    }
  }
}

// A stream's local end took bytes since the last second: its socket's send
// queue shrank. A slow reader leaves a writer blocked for many seconds
// between two writes (the socket tells it writable only once a good part of
// its queue drained), and the blocked-save time-out must not take that for
// a reader that stopped.
bool CPGClassFile::localEndTakes(Rec &r) {
  unsigned int unsent = 0;
  if (!r.stream() || !r.extInst ||
      m_proc->ExtInstCtrl(r.extInst, kPGFileCtrlUnsent, nullptr, &unsent, 0) != 3)
    return false;
  // The first reading is only remembered. Readings of 9000, 7000 and 7000 give false, true and
  // false.
  const bool took = r.unsentSeen != ~0u && unsent < r.unsentSeen;
  r.unsentSeen = unsent;
  return took;
}

// ---- Pending list ----

void CPGClassFile::pendingSet(Rec &r, unsigned int bit) {
  // A record is listed exactly while it has a pending bit, so setting a second bit must not add it
  // again.
  if (!r.pending) m_pending.push_back(r.index);
  r.pending |= bit;
}

void CPGClassFile::pendingClear(Rec &r, unsigned int bit) {
  if (!r.pending) return;
  r.pending &= ~bit;
  // Removed only with the last bit; clearing 0x2 while 0x1 is still set keeps the record listed.
  if (!r.pending) m_pending.remove(r.index);
}
