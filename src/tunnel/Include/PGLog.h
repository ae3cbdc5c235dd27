#pragma once
// The engine log: one process-wide object that writes time-stamped lines of
// levels 0 (failures) to 3 (finest traces) to rotating files, to up to 8
// output callbacks and to up to 16 log-pull sinks.
//
// Every line is scrubbed of secrets before it leaves the log: values of pass
// codes, passwords, authorisation texts and tokens become "***", whether they
// appear as "Key=value" pairs, as OML elements or as an Authorization header.
//
// Repeated lines are limited: each call site (its format text) writes at most
// kPGLogRepeatBurst lines per kPGLogRepeatWindow seconds; the rest are only
// counted, and the site's next line after the window says how many were
// dropped. A peer that makes the engine log on every packet it sends cannot
// fill the files or the callbacks.
//
// Threading: any engine thread may log at any time. One mutex guards the
// settings, the file, the callbacks and the sinks; callbacks and sinks run
// with it held and must not log themselves (a nested call from the same
// thread is dropped instead of deadlocking).

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

// An output callback: the line's level and its text (ending in "\r\n").
using PG_LOG_CALLBACK = void (*)(unsigned level, const char *line);

// A log-pull sink. Created and owned by its user; the log only keeps a
// pointer until the sink is removed.
class CPGLogProc {
 public:
  virtual void OnLog(unsigned level, const char *line) = 0;
  virtual ~CPGLogProc() = default;
};

constexpr unsigned kPGLogLineSize = 4096;
constexpr unsigned kPGLogSizeDefault = 0x80000;
constexpr unsigned kPGLogFileCountDefault = 16;
constexpr unsigned kPGLogPrefixMax = 64;
constexpr unsigned kPGLogCallbackMax = 8;
constexpr unsigned kPGLogSinkMax = 16;
constexpr unsigned kPGLogRepeatBurst = 20;
constexpr unsigned kPGLogRepeatWindow = 10;  // seconds
constexpr unsigned kPGLogRepeatSites = 64;   // call sites followed at once

class CPGLog {
 public:
  CPGLog();
  virtual ~CPGLog();
  CPGLog(const CPGLog &) = delete;
  CPGLog &operator=(const CPGLog &) = delete;

  // Opens the log. A prefix longer than 64 characters gives 0. Opening again
  // with the directory and prefix in use only takes over the mask, size limit
  // and file count; other values close the log first (dropping callbacks and
  // sinks). An empty directory, or one holding "*", means the sandbox's "Log"
  // folder. A size limit of 4095 or less and a file count of 0 keep the
  // defaults. Returns 1, or 0 on failure.
  int Open(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit, unsigned fileCount);
  // Changes settings whether or not the log is open; a new directory or
  // prefix starts a new file with the next line. Returns 1.
  int SetOption(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
                unsigned fileCount);
  // Closes the file and resets every setting to its default; callbacks and
  // sinks are dropped.
  void Close();

  // 1 when added or already present; 0 for null, a closed log or no free slot.
  int CallbackAdd(PG_LOG_CALLBACK callback);
  // 1 when the level was wanted (the line may still be dropped when it is
  // empty or too long), 0 when the log is closed or nobody wants the level.
  int Write(unsigned level, const char *format, va_list args);
  // Flushes pending lines when auto-flush is off.
  void Flush();
  void SetAutoFlush(unsigned on);
  // Adds (add 1, with mask 0) or removes (add 0) a sink; null is ignored.
  void AddLogProc(CPGLogProc *sink, unsigned add);
  void SetLogProcMask(CPGLogProc *sink, unsigned mask);
  // 1 with the directory copied when it is shorter than size, else 0.
  int GetDir(char *buffer, unsigned size);

  // The time used to name new files; tests replace it to see rotation
  // without waiting for the clock. Null restores the system time.
  void SetFileTimeSource(time_t (*now)());
  // The seconds the repeat limit counts in (a steady clock); tests replace
  // it. Null restores the steady clock.
  void SetRepeatClock(uint64_t (*nowSeconds)());

 private:
  void CloseLocked();
  void WriteFile(const std::string &line);
  void CleanOldFiles();
  void ApplyLimits(unsigned sizeLimit, unsigned fileCount);
  void RecomputeSinkMask();
  // Whether a line of the call site may be written now; counts it otherwise.
  // dropped receives the site's lines dropped in its window that just ended.
  bool RepeatAllowed(const char *site, unsigned &dropped);
  void EmitLocked(unsigned level, const std::string &text);

  struct Sink {
    CPGLogProc *proc;
    unsigned mask;
  };

  std::mutex m_mutex;
  unsigned m_open = 0;
  std::string m_dir;
  std::string m_prefix;
  unsigned m_levelMask;
  unsigned m_sizeLimit;
  unsigned m_fileCount;
  FILE *m_file = nullptr;
  char *m_line = nullptr;
  PG_LOG_CALLBACK m_callbacks[kPGLogCallbackMax] = {};
  std::string m_fileDir;
  std::string m_filePrefix;
  unsigned m_reopen = 0;
  unsigned m_autoFlush = 1;
  unsigned m_dirty = 0;
  Sink m_sinks[kPGLogSinkMax] = {};
  unsigned m_sinkCount = 0;
  unsigned m_sinkMask = 0;
  time_t (*m_fileTime)() = nullptr;
  struct RepeatSite {
    const char *site = nullptr;
    uint64_t windowStart = 0;
    unsigned written = 0;
    unsigned dropped = 0;
  };
  RepeatSite m_repeat[kPGLogRepeatSites] = {};
  uint64_t (*m_repeatClock)() = nullptr;
};

// Masks secret values in one log line (see the class comment).
std::string pgLogRedact(std::string_view line);

// The process-wide log; it lives until the process ends.
CPGLog *pgLogGet();
int pgLogOpen(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
              unsigned fileCount);
int pgLogSetOption(unsigned levelMask, const char *dir, const char *prefix, unsigned sizeLimit,
                   unsigned fileCount);
int pgLogCallbackAdd(PG_LOG_CALLBACK callback);
int pgLogPrint(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void pgLogFlush();
