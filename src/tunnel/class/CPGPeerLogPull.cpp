#include "tunnel/class/CPGPeerLogPull.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "CPGOMLParser.h"
#include "pgOsRand.h"
#include "pgUtil.h"

namespace {

void putBe32(uint8_t *p, unsigned int v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
unsigned int be32(const uint8_t *p) {
  return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

std::string escape(const std::string &text) {
  CPGStringValue v;
  pgOMLEscape(text.c_str(), v);
  return v.Str() ? std::string(v.Str()) : std::string();
}

// The OML elements of a command or option text.
struct Oml {
  explicit Oml(const char *text) : doc(text ? text : ""), parser(pgOMLParserNew()) {}
  ~Oml() {
    if (parser) parser->Release();
  }
  std::string get(const char *name) {
    const char *t = parser ? parser->GetContent(&doc, name) : nullptr;
    return t ? t : "";
  }
  unsigned int num(const char *name) { return unsigned(std::strtoul(get(name).c_str(), nullptr, 10)); }
  CPGString doc;
  IPGOMLParser *parser;
};

// The real path of an existing entry, empty when it cannot be resolved.
std::string realPath(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Whether path (resolved) lies inside folder (resolved).
bool inside(const std::string &path, const std::string &folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

unsigned int putText(const std::string &t, char *text, unsigned int *size) {
  if (t.size() + 1 > *size) return 1;
  std::memcpy(text, t.c_str(), t.size() + 1);
  *size = unsigned(t.size() + 1);
  return 0;
}

}  // namespace

bool pgLogPullNameIsPlain(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

CPGPeerLogPull::CPGPeerLogPull(IPGClassProc *proc, CPGLog *log, std::function<bool(unsigned int)> authorised)
    : m_proc(proc), m_log(log), m_authorised(std::move(authorised)), m_buf(kBufSize) {
  if (m_log) m_log->AddLogProc(this, 1);
}

CPGPeerLogPull::~CPGPeerLogPull() {
  if (m_log) m_log->AddLogProc(this, 0);
  while (!m_sessions.empty()) sessionDelete(m_sessions.begin());
}

std::string CPGPeerLogPull::peerName(unsigned int peer) {
  char name[128] = {};
  return m_proc->ObjectGetName(peer, name, sizeof name) ? std::string(name) : std::string();
}

// ---- Requester ----

unsigned int CPGPeerLogPull::CmdBuild(unsigned int peer, unsigned int type, const char *text, uint8_t *body,
                                      unsigned int *size) {
  Oml oml(text);
  switch (type) {
    case kLevelSet: {
      if (*size < 8) return 1;
      const unsigned int prio = oml.num("Prio"), mask = oml.num("LevelMask");
      if (prio > 3 || mask == 0) return 2;
      putBe32(body, prio);
      putBe32(body + 4, mask);
      *size = 8;
      return 0;
    }
    case kStop:
    case kStopFile:
      if (*size < 4) return 1;
      std::memset(body, 0, 4);
      *size = 4;
      if (type == kStopFile) wantedDrop(peer, nullptr);
      return 0;
    case kLocal: {
      const unsigned int interval = oml.num("FileInterval");
      const std::string dir = oml.get("Dir");
      if (!interval || dir.empty()) return 2;
      if (!pgDirCreate(dir.c_str())) {
        pgLogPrint(1, "PeerLogPull: ReqCmdFileSetLocal, Create dir failed, sPath=%s", dir.c_str());
        return 2;
      }
      m_fileInterval = interval;
      m_localDir = dir;
      *size = 0;
      return 0;
    }
    case kList:
      if (*size < 8) return 1;
      putBe32(body, std::max(1u, oml.num("Size")));
      putBe32(body + 4, oml.num("Pos"));
      *size = 8;
      return 0;
    case kGet: {
      if (*size < 12) return 1;
      const unsigned int resume = oml.num("Resume"), prio = oml.num("Prio");
      const std::string file = oml.get("File");
      if (prio > 3 || !pgLogPullNameIsPlain(file)) return 2;
      const std::string local = localPath(file, peer);
      if (local.empty()) return 7;
      uint64_t have = 0;
      if (!resume || !pgFileInfo(local.c_str(), &have, nullptr, 0)) have = 0;
      putBe32(body, prio);
      putBe32(body + 4, unsigned(std::min<uint64_t>(have, 0xFFFFFFFFu)));
      const unsigned int used = pgStrFieldWrite(body + 8, *size - 8, file.c_str());
      if (!used) return 1;
      *size = 8 + used;
      if (!wanted(peer, file)) {
        if (m_wanted.size() >= kWantedMax) m_wanted.erase(m_wanted.begin());
        m_wanted.emplace_back(peer, file);
      }
      return 0;
    }
    default:
      return 4;
  }
}

bool CPGPeerLogPull::wanted(unsigned int peer, const std::string &file) const {
  return std::find(m_wanted.begin(), m_wanted.end(), std::make_pair(peer, file)) != m_wanted.end();
}

void CPGPeerLogPull::wantedDrop(unsigned int peer, const std::string *file) {
  m_wanted.erase(
      std::remove_if(m_wanted.begin(), m_wanted.end(),
                     [&](const auto &w) { return w.first == peer && (!file || w.second == *file); }),
      m_wanted.end());
}

// <local folder>/<serving peer's name, unsafe characters as "-">/<file>, the
// middle folder created; empty when it cannot be built.
std::string CPGPeerLogPull::localPath(const std::string &file, unsigned int peer) {
  std::string name = peerName(peer);
  if (name.empty() || m_localDir.empty() || !pgLogPullNameIsPlain(file)) return {};
  for (char &c : name) {
    if (std::strchr("\"*/:<>?|\\", c)) c = '-';
  }
  if (name == "." || name == "..") name = "-";
  const std::string dir = m_localDir + "/" + name;
  if (!pgDirCreate(dir.c_str())) {
    pgLogPrint(1, "PeerLogPull: GetLocalFilePath, create dir failed, sPath=%s", dir.c_str());
    return {};
  }
  return dir + "/" + file;
}

unsigned int CPGPeerLogPull::ReplyParse(unsigned int peer, unsigned int type, const uint8_t *body,
                                        unsigned int size, char *text, unsigned int *textSize) {
  if (type == kLevelSet || type == kStop || type == kGet || type == kStopFile) {
    *textSize = 0;
    return 0;
  }
  if (type != kList) return 4;
  if (!body || !memchr(body, 0, size)) return 1;
  Oml oml(reinterpret_cast<const char *>(body));
  std::string out;
  for (unsigned int i = 0;; ++i) {
    IPGString *ele = oml.parser ? oml.parser->GetEle(&oml.doc, "", 1, i) : nullptr;
    if (!ele) break;
    const char *n = oml.parser->GetName(ele, "");
    const std::string name = n ? n : "";
    const char *s = oml.parser->GetContent(ele, ".S");
    const unsigned int srcSize = s ? unsigned(std::strtoul(s, nullptr, 10)) : 0;
    ele->Release();
    uint64_t cur = 0;
    const std::string local = localPath(name, peer);
    if (local.empty() || !pgFileInfo(local.c_str(), &cur, nullptr, 0)) cur = 0;
    out +=
        "(" + escape(name) + "){(Size){" + std::to_string(srcSize) + "}(Cur){" + std::to_string(cur) + "}}";
  }
  return putText(out, text, textSize);
}

unsigned int CPGPeerLogPull::DataRecv(unsigned int peer, unsigned int type, const uint8_t *body,
                                      unsigned int size, char *text, unsigned int *textSize,
                                      unsigned int *report) {
  *report = 0;
  if (type > kEnd) return 4;
  if (size < (type <= kLine ? 8u : 12u)) return 2;
  const unsigned int head = type <= kLine ? 4 : 8;
  unsigned int used = 0, len = 0;
  const char *s = pgStrFieldRead(body + head, size - head, &used, &len);
  if (!s) return 2;
  const std::string str(s, len);
  const unsigned int a = be32(body), b = be32(body + 4);
  std::string out;
  unsigned int result = 0;
  if (type == kMsg) {
    out = "(Msg){" + std::to_string(a) + "}(Text){" + escape(str) + "}";
  } else if (type == kLine) {
    out = "(Level){" + std::to_string(a) + "}(Out){" + escape(str) + "}";
  } else if (type == kEnd) {
    wantedDrop(peer, &str);
    out = "(File){" + escape(str) + "}(Total){" + std::to_string(a) + "}(Cur){" + std::to_string(b) + "}";
  } else {
    // Only a file asked of this peer, and never past the size it announced.
    if (!wanted(peer, str) || b > a) return 7;
    const std::string local = localPath(str, peer);
    if (local.empty()) return 7;
    unsigned int n = std::min(size - head - used, a - b);
    unsigned int cur = b;
    if (n && pgFileWrite(local.c_str(), body + head + used, &n, b)) {
      cur = b + n;
      if (cur >= a) wantedDrop(peer, &str);
      const unsigned int now = m_proc->GetSecond();
      if (cur < a && now - m_lastFileReport < m_fileInterval) {
        *textSize = 0;
        return 0;
      }
      m_lastFileReport = now;
    } else if (size - head - used) {
      result = 7;
    }
    out = "(File){" + escape(str) + "}(Total){" + std::to_string(a) + "}(Cur){" + std::to_string(cur) + "}";
  }
  if (const unsigned int r = putText(out, text, textSize)) return r;
  *report = 1;
  return result;
}

// ---- Source ----

bool CPGPeerLogPull::matches(const Option &o, const std::string &name) {
  const std::string &p = o.pattern;
  switch (o.match) {
    case 0:
      return name == p;
    case 1:
      return name.compare(0, p.size(), p) == 0;
    case 2: {
      const size_t at = name.find(p);
      return at != std::string::npos && at + p.size() == name.size();
    }
    case 3:
      return name.find(p) != std::string::npos;
    default:
      return false;
  }
}

const CPGPeerLogPull::Option *CPGPeerLogPull::optionFor(const std::string &name) const {
  if (name.empty()) return nullptr;
  for (const Option &o : m_options) {
    if (matches(o, name)) return &o;
  }
  return nullptr;
}

const CPGPeerLogPull::Option *CPGPeerLogPull::optionById(unsigned int id) const {
  for (const Option &o : m_options) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

void CPGPeerLogPull::RecvOptionPush(unsigned int item, const char *text) {
  Oml oml(text);
  const std::string pattern = oml.get("Peer");
  auto it =
      std::find_if(m_options.begin(), m_options.end(), [&](const Option &o) { return o.pattern == pattern; });
  auto dropSessions = [this](unsigned int id) {
    bool any = false;
    for (auto s = m_sessions.begin(); s != m_sessions.end();) {
      auto next = std::next(s);
      if (s->optionId == id) sessionDelete(s), any = true;
      s = next;
    }
    if (any) levelMaskUpdate();
  };
  if (item == 7) {
    if (it == m_options.end()) return;
    dropSessions(it->id);
    m_options.erase(it);
    return;
  }
  if (item != 6) return;
  const unsigned int match = oml.num("Match"), expire = oml.num("Expire");
  if (it != m_options.end()) {
    if (match <= 2 && match != it->match) dropSessions(it->id);
    it->match = match;
    it->expiry = m_proc->GetSecond() + expire;
    it->dir = oml.get("Dir");
    return;
  }
  Option o;
  do {
    o.id = pgOsRand32();
  } while (!o.id || optionById(o.id));
  o.match = match;
  o.expiry = m_proc->GetSecond() + expire;
  o.pattern = pattern;
  o.dir = oml.get("Dir");
  m_options.push_back(std::move(o));
}

// The folder an option serves: the engine log's folder, or a folder inside
// it. Anything else is refused (7).
std::string CPGPeerLogPull::servedDir(const Option *o, unsigned int *err) {
  char dir[1024] = {};
  if (!m_log || !m_log->GetDir(dir, sizeof dir)) {
    *err = 1;
    return {};
  }
  const std::string logDir = realPath(dir);
  if (!dir[0] || logDir.empty()) {
    *err = 7;
    return {};
  }
  if (!o || o->dir.empty()) return logDir;
  const std::string want = realPath(o->dir[0] == '/' ? o->dir : logDir + "/" + o->dir);
  if (want == logDir || inside(want, logDir)) return want;
  *err = 7;
  return {};
}

CPGPeerLogPull::Session *CPGPeerLogPull::lookup(unsigned int peer, bool create) {
  if (m_authorised && !m_authorised(peer)) return nullptr;
  for (Session &s : m_sessions) {
    if (s.peer == peer) return &s;
  }
  const std::string name = peerName(peer);
  if (name.empty()) return nullptr;
  for (Session &s : m_sessions) {
    if (s.peerName == name) {
      s.peer = peer;
      if (m_setFlag) m_setFlag(peer, 1);
      return &s;
    }
  }
  const Option *o = create ? optionFor(name) : nullptr;
  if (!o) return nullptr;
  Session s;
  s.optionId = o->id;
  s.peer = peer;
  s.peerName = name;
  m_sessions.push_back(std::move(s));
  m_clearPending = false;
  m_active = true;
  if (m_setFlag) m_setFlag(peer, 1);
  return &m_sessions.back();
}

void CPGPeerLogPull::sessionDelete(std::list<Session>::iterator it) {
  if (m_setFlag) m_setFlag(it->peer, 0);
  if (it->logMCast) m_proc->MCastFree(it->logMCast);
  if (it->fileMCast) m_proc->MCastFree(it->fileMCast);
  m_sessions.erase(it);
  if (m_sessions.empty()) m_clearPending = true;
  m_active = !m_sessions.empty();
}

void CPGPeerLogPull::dropIfIdle(Session *s) {
  if (!s || s->flags) return;
  for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
    if (&*it == s) {
      sessionDelete(it);
      return;
    }
  }
}

void CPGPeerLogPull::levelMaskUpdate() {
  unsigned int mask = 0;
  for (const Session &s : m_sessions) {
    if (s.flags & 0x1) mask |= s.levelMask;
  }
  if (mask == m_levelMask) return;
  m_levelMask = mask;
  if (m_log) m_log->SetLogProcMask(this, mask);
  pgLogPrint(1, "PeerLogPull: SessSetLogLevelMask, uLevelMask=%u", mask);
}

void CPGPeerLogPull::fileStop(Session &s) {
  s.flags &= ~0x2u;
  if (s.fileMCast) m_proc->MCastFree(s.fileMCast);
  s.fileMCast = 0;
  s.filePrio = 4;
  s.fileSize = s.filePos = s.fileInFlight = 0;
  s.fileName.clear();
  s.filePath.clear();
}

unsigned int CPGPeerLogPull::RecvCmd(unsigned int peer, unsigned int type, const uint8_t *body,
                                     unsigned int size, uint8_t *reply, unsigned int *replySize) {
  const unsigned int capacity = *replySize;
  *replySize = 0;
  switch (type) {
    case kLevelSet: {
      if (size < 8) return 2;
      const unsigned int prio = be32(body), mask = be32(body + 4);
      if (prio >= 4 || mask == 0) return 2;
      Session *s = lookup(peer, true);
      if (!s) return 13;
      s->flags |= 0x1;
      s->logPrio = prio;
      s->levelMask = mask;
      levelMaskUpdate();
      return 0;
    }
    case kStop: {
      if (size < 4) return 2;
      Session *s = lookup(peer, false);
      if (!s) return 0;
      s->flags &= ~0x1u;
      if (s->logMCast) m_proc->MCastFree(s->logMCast);
      s->logMCast = 0;
      s->logPrio = 4;
      s->levelMask = 0;
      dropIfIdle(s);
      levelMaskUpdate();
      return 0;
    }
    case kList: {
      if (size < 8) return 2;
      const unsigned int count = std::max(1u, be32(body)), start = be32(body + 4);
      Session *s = lookup(peer, false);
      const Option *o = s ? optionById(s->optionId) : nullptr;
      if (!s && !(m_authorised && !m_authorised(peer))) o = optionFor(peerName(peer));
      if (!o) return 13;
      unsigned int err = 0;
      const std::string dir = servedDir(o, &err);
      if (dir.empty()) return err;
      PGDir *d = pgDirOpen(dir.c_str());
      if (!d) return 1;
      std::string out;
      unsigned int seen = 0, listed = 0, isFile = 0, fsize = 0;
      char name[256];
      char when[32];
      while (listed < count) {
        name[0] = 0;
        if (!pgDirRead(d, &isFile, &fsize, name, sizeof name, when, sizeof when) && !name[0]) break;
        struct stat st {};
        const std::string path = dir + "/" + name;
        const bool plain = isFile && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!plain || seen++ < start) continue;
        const std::string item = "(" + escape(path.substr(dir.size() + 1)) + "){(S){" +
                                 std::to_string(unsigned(st.st_size)) + "}}";
        if (out.size() + item.size() + 1 > capacity) break;
        out += item;
        ++listed;
      }
      pgDirClose(d);
      std::memcpy(reply, out.c_str(), out.size() + 1);
      *replySize = unsigned(out.size() + 1);
      return 0;
    }
    case kGet: {
      if (size < 12) return 2;
      const unsigned int prio = be32(body), resume = be32(body + 4);
      unsigned int used = 0, len = 0;
      const char *f = pgStrFieldRead(body + 8, size - 8, &used, &len);
      if (prio > 3 || !f || !len) return 2;
      const std::string file(f, len);
      Session *s = lookup(peer, true);
      if (!s) return 13;
      if (s->flags & 0x2) return 14;
      unsigned int err = 0;
      const std::string dir = servedDir(optionById(s->optionId), &err);
      const std::string path = dir + "/" + file;
      struct stat st {};
      // Only a regular file directly in the served folder: no separators,
      // no "..", no symbolic link out of it.
      if (dir.empty() || !pgLogPullNameIsPlain(file) || lstat(path.c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode) || !inside(realPath(path), dir)) {
        if (!err) err = 7;
        pgLogPrint(1, "PeerLogPull: RecvCmd, file refused, uPeer=%u", peer);
        dropIfIdle(s);
        return err;
      }
      s->flags |= 0x2;
      s->filePrio = prio;
      s->fileSize = unsigned(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
      s->filePos = resume;
      s->fileInFlight = 0;
      s->fileName = file;
      s->filePath = path;
      return 0;
    }
    case kStopFile: {
      if (size < 4) return 2;
      Session *s = lookup(peer, false);
      if (!s) return 0;
      fileStop(*s);
      dropIfIdle(s);
      return 0;
    }
    default:
      return 4;
  }
}

void CPGPeerLogPull::OnLog(unsigned level, const char *line) {
  std::lock_guard lock(m_lineMutex);
  if (!m_active.load()) return;
  Line l{m_nextSeq++, level, line ? line : ""};
  if (m_lines.size() >= kLinesMax) {
    m_lines.pop_front();
    m_lowSeq = m_lines.front().seq;
  }
  m_lines.push_back(std::move(l));
}

unsigned int CPGPeerLogPull::LineCount() {
  std::lock_guard lock(m_lineMutex);
  return unsigned(m_lines.size());
}

void CPGPeerLogPull::sendNextLine(Session &s) {
  Line line;
  bool found = false;
  {
    std::lock_guard lock(m_lineMutex);
    for (const Line &l : m_lines) {
      if (l.seq >= s.nextSeq && l.level < 32 && (s.levelMask & (1u << l.level))) {
        line = l;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    s.inFlight = 0;
    return;
  }
  std::fill(m_buf.begin(), m_buf.begin() + 12, 0);
  m_buf[0] = kLine;
  putBe32(&m_buf[8], line.level);
  if (line.text.size() > kBufSize - 24) line.text.resize(kBufSize - 24);
  const unsigned int used = pgStrFieldWrite(&m_buf[12], kBufSize - 12, line.text.c_str());
  if (!used) return;
  if (m_proc->MCastSend(s.logMCast, 0, m_buf.data(), 12 + used, 0, 0) == 0) {
    s.nextSeq = line.seq + 1;
    ++s.inFlight;
  }
}

int CPGPeerLogPull::fileSend(Session &s) {
  s.filePos += s.fileInFlight;
  s.fileInFlight = 0;
  if (s.filePos >= s.fileSize) {
    pgLogPrint(1, "PeerLogPull: SessFileSend, Finish, sFile=%s, Pos=%u", s.fileName.c_str(), s.filePos);
    return 1;
  }
  std::fill(m_buf.begin(), m_buf.begin() + 16, 0);
  m_buf[0] = kChunk;
  putBe32(&m_buf[8], s.fileSize);
  putBe32(&m_buf[12], s.filePos);
  const unsigned int used = pgStrFieldWrite(&m_buf[16], kBufSize - 16, s.fileName.c_str());
  if (!used) return -1;
  const unsigned int head = 16 + used;
  unsigned int n = std::min(kBufSize - head, s.fileSize - s.filePos);
  if (!pgFileRead(s.filePath.c_str(), &m_buf[head], &n, s.filePos) || n == 0) {
    pgLogPrint(0, "PeerLogPull: SessFileSend, Read file failed, sFile=%s, Pos=%u", s.fileName.c_str(),
               s.filePos);
    m_buf[0] = kEnd;
    if (m_proc->MCastSend(s.fileMCast, 0, m_buf.data(), head, 0, 0) != 0)
      pgLogPrint(1, "PeerLogPull: SessFileSendAbort, send failed, sFile=%s, Pos=%u", s.fileName.c_str(),
                 s.filePos);
    return 1;
  }
  if (m_proc->MCastSend(s.fileMCast, 0, m_buf.data(), head + n, 0, 0) == 0) s.fileInFlight = n;
  return 0;
}

void CPGPeerLogPull::TimerProc() {
  const unsigned int now = m_proc->GetSecond();
  if (now - m_lastOptionCheck > 29) {
    m_lastOptionCheck = now;
    bool any = false;
    for (auto o = m_options.begin(); o != m_options.end();) {
      if (o->expiry >= now) {
        ++o;
        continue;
      }
      pgLogPrint(1, "PeerLogPull: TimerProc, Option expire, sPeer=%s", o->pattern.c_str());
      for (auto s = m_sessions.begin(); s != m_sessions.end();) {
        auto next = std::next(s);
        if (s->optionId == o->id) sessionDelete(s), any = true;
        s = next;
      }
      o = m_options.erase(o);
    }
    if (any) levelMaskUpdate();
  }
  if (m_sessions.empty()) {
    if (m_clearPending) {
      std::lock_guard lock(m_lineMutex);
      m_lines.clear();
      m_nextSeq = m_lowSeq = 0;
    }
    return;
  }
  unsigned int minSeq = UINT_MAX;
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    Session &s = *it++;
    if (s.flags & 0x1) {
      if (!s.logMCast) {
        s.logMCast = m_proc->MCastAlloc(s.peer, kMethodData, s.logPrio, nullptr, 0, 0, 5, 0);
        if (s.logMCast) sendNextLine(s);
      } else if (!s.inFlight) {
        sendNextLine(s);
      }
      minSeq = std::min(minSeq, s.nextSeq);
    }
    if (s.flags & 0x2) {
      if (!s.fileMCast)
        s.fileMCast = m_proc->MCastAlloc(s.peer, kMethodData, s.filePrio, nullptr, 0, 0, 5, 0);
      if (!s.fileMCast || s.fileInFlight) continue;
      if (fileSend(s) == 1) {
        fileStop(s);
        dropIfIdle(&s);
      }
    }
  }
  std::lock_guard lock(m_lineMutex);
  if (minSeq != UINT_MAX && m_lowSeq < minSeq) {
    while (!m_lines.empty() && m_lines.front().seq < minSeq) m_lines.pop_front();
    m_lowSeq = minSeq;
  }
}

void CPGPeerLogPull::SendResult(unsigned int peer, unsigned int mcast, unsigned int success) {
  Session *s = nullptr;
  for (Session &x : m_sessions) {
    if (x.peer == peer) s = &x;
  }
  if (!s) return;
  if ((s->flags & 0x1) && mcast == s->logMCast) {
    s->inFlight = 0;
    if (success) {
      sendNextLine(*s);
    } else {
      m_proc->MCastFree(s->logMCast);
      s->logMCast = 0;
    }
  } else if ((s->flags & 0x2) && mcast == s->fileMCast) {
    if (!success) {
      m_proc->MCastFree(s->fileMCast);
      s->fileMCast = 0;
      s->fileInFlight = 0;
    } else if (fileSend(*s) == 1) {
      fileStop(*s);
      dropIfIdle(s);
    }
  }
}
