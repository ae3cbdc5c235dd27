/*
 * Writes log lines to a size-limited, time-named file and hands the same text to registered
 * callbacks and sinks. pgLogPrint passes a line to Write, which filters by level and repeat count,
 * formats it into m_line and gives it to EmitLocked for stamping, masking and delivery. WriteFile
 * opens the file when a line needs it and closes it once full. Write accepts nothing until Open
 * succeeds, and opening with another folder or prefix drops the callbacks and sinks. m_mutex
 * guards the shared state, and the private helpers expect it to be held.
 */
#include "PGLog.h"

#include "PGSandbox.h"
#include "pgUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Set while this thread is inside the log, so that a callback or sink that
// logs is dropped instead of deadlocking on the log's own mutex.
thread_local bool t_inLog = false;

uint64_t steadySeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec);
}

bool wantsLevel(unsigned mask, unsigned level) {
  return level < 32 && (mask & (1u << level)) != 0;
}

std::string textOrEmpty(const char *text) {
  return text ? std::string(text) : std::string();
}

// Log files can carry peer names and addresses: only the user may read them.
FILE *openForAppend(const char *path) {
  const int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "a+b");
  if (!file) ::close(fd);
  return file;
}

// Our own file names: prefix "_" date "_" time ".log". Only such files are
// ever deleted as old logs, so a log folder shared with other files (the
// home, say) loses nothing else that happens to start with the prefix.
bool isLogFileName(const std::string &name, const std::string &prefix) {
  constexpr size_t kStampLength = 16;  // "_YYYYMMDD_HHMMSS"
  if (name.size() != prefix.size() + kStampLength + 4 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string stamp = name.substr(prefix.size(), kStampLength);
  for (size_t i = 0; i < kStampLength; i++) {
    const bool separator = i == 0 || i == 9;
    if (separator ? stamp[i] != '_' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
  }
  return name.compare(name.size() - 4, 4, ".log") == 0;
}

}  // namespace

CPGLog::CPGLog()
    : m_prefix("pg"),
      m_levelMask(0xFFFF),
      m_sizeLimit(kPGLogSizeDefault),
      m_fileCount(kPGLogFileCountDefault) {}

CPGLog::~CPGLog() {
  std::lock_guard lock(m_mutex);
  CloseLocked();
}

// Puts the log back to its closed state. The clock, file time and auto-flush settings survive,
// while callbacks and sinks are forgotten without being deleted, so their owners must register
// again after the next Open.
void CPGLog::CloseLocked() {
  if (m_file) {
    fflush(m_file);
    fclose(m_file);
    m_file = nullptr;
  }
  delete[] m_line;
  m_line = nullptr;
  m_open = 0;
  m_levelMask = 0;
  m_sizeLimit = kPGLogSizeDefault;
  m_fileCount = kPGLogFileCountDefault;
  m_prefix = "pg";
  m_dir.clear();
  m_fileDir.clear();
  m_filePrefix.clear();
  m_reopen = 0;
  m_dirty = 0;
  std::fill(std::begin(m_callbacks), std::end(m_callbacks), nullptr);
  std::fill(std::begin(m_sinks), std::end(m_sinks), Sink{});
  m_sinkCount = 0;
  m_sinkMask = 0;
  std::fill(std::begin(m_repeat), std::end(m_repeat), RepeatSite{});
}

void CPGLog::Close() {
  std::lock_guard lock(m_mutex);
  CloseLocked();
}

// Values too small to use leave the current limit alone: 4096 is the lowest size accepted, and 0
// means no change for either.
void CPGLog::ApplyLimits(unsigned sizeLimit, unsigned fileCount) {
  if (sizeLimit > 4095) m_sizeLimit = sizeLimit;
  if (fileCount != 0) m_fileCount = fileCount;
}

int CPGLog::Open(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
                 unsigned fileCount) {
  const std::string wantPrefix = textOrEmpty(prefix);
  if (wantPrefix.size() > kPGLogPrefixMax) return 0;
  std::string wantDir = textOrEmpty(dir);
  if (wantDir.find('*') != std::string::npos) wantDir.clear();

  std::unique_lock lock(m_mutex);
  // Same folder and prefix: the open file, callbacks and sinks stay. The names are compared as
  // passed, before defaults are filled in, so a null prefix does not match a stored "pg".
  if (m_open && wantDir == m_fileDir && wantPrefix == m_filePrefix) {
    m_levelMask = levelMask;
    ApplyLimits(sizeLimit, fileCount);
    return 1;
  }
  CloseLocked();
  m_line = new (std::nothrow) char[kPGLogLineSize];
  if (!m_line) return 0;

  if (wantDir.empty()) {
    // The sandbox may log while it works out its folders.
    lock.unlock();
    // m_open is still 0 while the lock is off, so Write turns down lines from the sandbox. The
    // sandbox also logs while holding its own mutex, so keeping m_mutex here could deadlock.
    char sub[1024];
    if (CPGSandbox::GetSub("Log", sub, sizeof(sub), 1)) wantDir = sub;
    lock.lock();
  }
  m_dir = wantDir;
  if (!wantPrefix.empty()) m_prefix = wantPrefix;
  m_levelMask = levelMask;
  ApplyLimits(sizeLimit, fileCount);
  if (m_levelMask != 0 && !m_dir.empty()) pgDirCreate(m_dir.c_str());
  m_fileDir = m_dir;
  m_filePrefix = m_prefix;
  m_open = 1;
  return 1;
}

// Changes a running log without dropping callbacks or sinks. A null, empty or unusable folder or
// prefix keeps the current one, but the level mask is replaced even by 0.
int CPGLog::SetOption(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
                      unsigned fileCount) {
  std::lock_guard lock(m_mutex);
  if (dir && *dir && !strchr(dir, '*')) m_dir = dir;
  if (prefix && *prefix && strlen(prefix) <= kPGLogPrefixMax) m_prefix = prefix;
  m_levelMask = levelMask;
  ApplyLimits(sizeLimit, fileCount);
  if (m_levelMask != 0 && !m_dir.empty()) pgDirCreate(m_dir.c_str());
  if (m_prefix != m_filePrefix || m_dir != m_fileDir) {
    m_filePrefix = m_prefix;
    m_fileDir = m_dir;
    // The old file is not closed here: the next WriteFile sees the flag, closes it and opens one
    // under the new name.
    m_reopen = 1;
  }
  return 1;
}

int CPGLog::CallbackAdd(PG_LOG_CALLBACK callback) {
  if (!callback) return 0;
  std::lock_guard lock(m_mutex);
  if (!m_open) return 0;
  for (auto &slot : m_callbacks) {
    if (slot == callback) return 1;
    if (!slot) {
      slot = callback;
      return 1;
    }
  }
  return 0;
}

int CPGLog::Write(unsigned level, const char *format, va_list args) {
  if (t_inLog || !format) return 0;
  std::lock_guard lock(m_mutex);
  // Either mask is enough to let a line in; EmitLocked then sends it to the file, the callbacks
  // and each sink without looking at the masks again.
  if (!m_open || !m_line || (!wantsLevel(m_levelMask, level) && !wantsLevel(m_sinkMask, level))) return 0;

  unsigned dropped = 0;
  if (!RepeatAllowed(format, dropped)) return 1;  // counted, not formatted
  t_inLog = true;
  // The dropped count comes out when the site logs in a new window, just ahead of that window's
  // first line.
  if (dropped > 0) {
    char note[128];
    const int n = snprintf(note, sizeof note, "pgLog: %u more lines like the next were dropped", dropped);
    if (n > 0) EmitLocked(level, std::string(note, std::min<size_t>(size_t(n), sizeof note - 1)));
  }
  const int length = vsnprintf(m_line, kPGLogLineSize, format, args);
  // vsnprintf reports the full length even when it cuts the text, so a line that did not fit is
  // recognised here and dropped.
  if (length > 0 && static_cast<unsigned>(length) < kPGLogLineSize)
    EmitLocked(level, std::string(m_line, length));
  t_inLog = false;
  return 1;
}

// Time-stamped, redacted, to the file, the callbacks and the sinks.
void CPGLog::EmitLocked(unsigned level, const std::string &text) {
  char stamp[64];
  unsigned used = pgTimeStampText(stamp, sizeof stamp);
  if (used + 2 < sizeof stamp) {
    memcpy(stamp + used, ": ", 2);
    used += 2;
  }
  // Lines that do not fit with their "\r\n" are dropped, not cut.
  if (used + text.size() + 3 > kPGLogLineSize) return;
  std::string line = std::string(stamp, used) + pgLogRedact(text);
  line += "\r\n";
  WriteFile(line);
  // Callbacks and sinks run with m_mutex held. A line they log is dropped through t_inLog, but
  // they must not call Flush, AddLogProc or another method that locks.
  for (auto callback : m_callbacks) {
    if (!callback) break;
    callback(level, line.c_str());
  }
  for (unsigned i = 0; i < m_sinkCount; i++) m_sinks[i].proc->OnLog(level, line.c_str());
}

// Limits each site to kPGLogRepeatBurst lines per window. A site is the address of its format
// string, so other arguments still count as the same line. If the burst were 3, five calls in one
// window would write three and leave a dropped count of 2.
bool CPGLog::RepeatAllowed(const char *site, unsigned &dropped) {
  const uint64_t now = m_repeatClock ? m_repeatClock() : steadySeconds();
  RepeatSite *slot = nullptr;
  for (RepeatSite &r : m_repeat) {
    if (r.site == site) {
      slot = &r;
      break;
    }
    // A free slot, else the one whose window began longest ago.
    if (!slot || (slot->site && (!r.site || r.windowStart < slot->windowStart))) slot = &r;
  }
  // A site that lost its slot to another starts afresh, and its count of dropped lines is gone.
  // The subtraction is unsigned, so a clock that steps back gives a huge difference and also
  // starts a new window.
  if (slot->site != site || now - slot->windowStart >= kPGLogRepeatWindow) {
    dropped = slot->site == site ? slot->dropped : 0;
    *slot = RepeatSite{site, now, 0, 0};
  }
  if (slot->written >= kPGLogRepeatBurst) {
    ++slot->dropped;
    return false;
  }
  ++slot->written;
  return true;
}

void CPGLog::SetRepeatClock(uint64_t (*nowSeconds)()) {
  std::lock_guard lock(m_mutex);
  m_repeatClock = nowSeconds;
  // Window starts taken from the old clock mean nothing to the new one, so all sites start over. A
  // null clock goes back to steadySeconds.
  std::fill(std::begin(m_repeat), std::end(m_repeat), RepeatSite{});
}

void CPGLog::WriteFile(const std::string &line) {
  if (m_reopen) {
    m_reopen = 0;
    if (m_file) {
      fflush(m_file);
      fclose(m_file);
      m_file = nullptr;
    }
  }
  if (m_dir.empty()) return;
  if (!m_file) {
    const time_t now = m_fileTime ? m_fileTime() : time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char path[1024];
    const int n = snprintf(path, sizeof(path), "%s/%s_%04d%02d%02d_%02d%02d%02d.log", m_dir.c_str(),
                           m_prefix.c_str(), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                           local.tm_hour, local.tm_min, local.tm_sec);
    if (n <= 0 || n >= static_cast<int>(sizeof(path))) return;
    m_file = openForAppend(path);
    if (!m_file) return;
    // Runs after the open, so the new file is itself counted against m_fileCount.
    CleanOldFiles();
  }
  const size_t written = fwrite(line.data(), 1, line.size(), m_file);
  const long position = written > 0 ? ftell(m_file) : -1;
  if (written == 0 || position < 0) {
    fclose(m_file);
    m_file = nullptr;
    return;
  }
  if (m_autoFlush) {
    fflush(m_file);
  } else {
    m_dirty = 1;
  }
  // The test follows the write, so the last line may run past the limit: with a limit of 4096, a
  // line ending at offset 4100 closes the file. The next line builds a new name; within the same
  // second that name is unchanged and the file is appended to.
  if (static_cast<unsigned long>(position) >= m_sizeLimit) {
    fclose(m_file);
    m_file = nullptr;
    m_dirty = 0;
  }
}

void CPGLog::CleanOldFiles() {
  DIR *dir = opendir(m_dir.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isLogFileName(name, m_prefix)) continue;
    struct stat info {};
    const std::string path = m_dir + "/" + name;
    // lstat does not follow links, so a symbolic link is passed over even when it points to a
    // regular file.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    names.push_back(name);
  }
  closedir(dir);
  if (names.size() <= m_fileCount) return;
  // The names carry the opening time after the prefix: descending byte order
  // is newest first, and everything past the newest file-count files goes.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (size_t i = m_fileCount; i < names.size(); i++) unlink((m_dir + "/" + names[i]).c_str());
}

void CPGLog::Flush() {
  std::lock_guard lock(m_mutex);
  if (!m_autoFlush && m_dirty && m_file) {
    fflush(m_file);
    m_dirty = 0;
  }
}

void CPGLog::SetAutoFlush(unsigned on) {
  std::lock_guard lock(m_mutex);
  m_autoFlush = on ? 1 : 0;
}

void CPGLog::RecomputeSinkMask() {
  m_sinkMask = 0;
  for (unsigned i = 0; i < m_sinkCount; i++) m_sinkMask |= m_sinks[i].mask;
}

// Sinks are kept by pointer, so one must stay alive until it is removed or the log is closed. An
// index equal to m_sinkCount means "not found". Adding a known sink, or adding to a full table,
// changes nothing.
void CPGLog::AddLogProc(CPGLogProc *sink, unsigned add) {
  if (!sink) return;
  std::lock_guard lock(m_mutex);
  unsigned found = m_sinkCount;
  for (unsigned i = 0; i < m_sinkCount; i++) {
    if (m_sinks[i].proc == sink) found = i;
  }
  if (add) {
    // The mask starts at 0, so a new sink adds no levels until SetLogProcMask gives it some.
    if (found == m_sinkCount && m_sinkCount < kPGLogSinkMax) m_sinks[m_sinkCount++] = Sink{sink, 0};
    return;
  }
  if (found == m_sinkCount) return;
  for (unsigned i = found; i + 1 < m_sinkCount; i++) m_sinks[i] = m_sinks[i + 1];
  m_sinks[--m_sinkCount] = Sink{};
  RecomputeSinkMask();
}

void CPGLog::SetLogProcMask(CPGLogProc *sink, unsigned mask) {
  if (!sink) return;
  std::lock_guard lock(m_mutex);
  for (unsigned i = 0; i < m_sinkCount; i++) {
    if (m_sinks[i].proc == sink) m_sinks[i].mask = mask;
  }
  RecomputeSinkMask();
}

int CPGLog::GetDir(char *buffer, unsigned size) {
  if (!buffer) return 0;
  std::lock_guard lock(m_mutex);
  if (m_dir.size() >= size) return 0;
  memcpy(buffer, m_dir.c_str(), m_dir.size() + 1);
  return 1;
}

void CPGLog::SetFileTimeSource(time_t (*now)()) {
  std::lock_guard lock(m_mutex);
  m_fileTime = now;
}

CPGLog *pgLogGet() {
  // Never destroyed: engine threads still running at exit may log.
  static CPGLog *log = new CPGLog();
  return log;
}

int pgLogOpen(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
              unsigned fileCount) {
  return pgLogGet()->Open(levelMask, dir, prefix, sizeLimit, fileCount);
}

int pgLogSetOption(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
                   unsigned fileCount) {
  return pgLogGet()->SetOption(levelMask, dir, prefix, sizeLimit, fileCount);
}

int pgLogCallbackAdd(PG_LOG_CALLBACK callback) {
  return pgLogGet()->CallbackAdd(callback);
}

int pgLogPrint(unsigned level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int result = pgLogGet()->Write(level, format, args);
  va_end(args);
  return result;
}

void pgLogFlush() {
  pgLogGet()->Flush();
}
