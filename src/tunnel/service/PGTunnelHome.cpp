/*
 * Resolves the configuration text and the folders that follow from it, starts the process-wide
 * engine parts and routes the tunnel's own log lines. pgTunnelInit runs the main path: it stores
 * the callback, gets a home folder through pgTunnelHomeDir (which reads a file or the preset text
 * by way of LoadCfgParam), sets the sandbox root, then opens the log and starts the sockets.
 * pgTunnelLog reads the flag and callback that pgTunnelInit and pgTunnelLogReady write, so its
 * output changes as start-up advances. Timer and log holders are counted separately from that
 * path, and every successful acquire needs its own release.
 */
#include "tunnel/service/PGTunnelHome.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "CPGOMLParser.h"
#include "PGLog.h"
#include "PGSandbox.h"
#include "PGSocket.h"
#include "PGTimer.h"
#include "pgUtil.h"
#include "tunnel/service/pgTunnel.h"

namespace {

std::mutex g_presetMutex;
std::string g_preset;

std::atomic<unsigned> g_logReady{0};
std::atomic<PGTunnelLogFn> g_logCallback{nullptr};

std::mutex g_sharedMutex;
unsigned g_timerHolders = 0;
unsigned g_logHolders = 0;

// A text that is UTF-8 with a multi-byte sequence stands as it is; anything
// else is taken as UTF-8 and converted to the local encoding (the same bytes
// on this platform).
std::string localPath(const char *text) {
  // A null path becomes an empty one, which pgTunnelCfgFullPath treats as a request for the preset
  // text.
  if (!text) return {};
  if (CPGStringConv::IsUtf8(text)) return text;
  CPGStringConv conv(text, CPGStringConv::kUtf8, false);
  return conv.Get(CPGStringConv::kLocal);
}

}  // namespace

int pgTunnelPresetSet(const char *text) {
  // The length is in bytes: 7 are refused, 8 are accepted. A refused text leaves the earlier
  // preset in place.
  if (!text || std::strlen(text) < kPGTunnelCfgMin) return 0;
  std::lock_guard lock(g_presetMutex);
  g_preset = text;
  return 1;
}

std::string pgTunnelPresetGet() {
  std::lock_guard lock(g_presetMutex);
  return g_preset;
}

void pgTunnelPresetClear() {
  std::lock_guard lock(g_presetMutex);
  g_preset.clear();
}

int pgTunnelCfgFullPath(const char *path, std::string &out) {
  out.clear();
  if (path && *path) {
    std::string full = path;
    char self[kPGTunnelPathMax] = {};
    // The program's folder is not offered here, so a bare name stays as it is.
    if (!std::strchr(path, '/') && pgSelfPath(self, sizeof self)) full = std::string(self) + "/" + path;
    // With its terminator, a path of 1023 characters just fills a buffer of kPGTunnelPathMax; one
    // of 1024 fails, with out already emptied.
    if (full.size() > kPGTunnelPathMax - 1) return 0;
    out = full;
    return 1;
  }
  // Success here leaves out empty, and that empty path is what makes LoadCfgParam skip the file
  // and use the preset.
  return pgTunnelPresetGet().size() >= kPGTunnelCfgMin ? 1 : 0;
}

int CPGTunnelStatic::LoadCfgParam(const char *fullPath, CPGStringValue &out) {
  CPGStringValue text;
  if (fullPath && *fullPath && CPGTunnelUti::LoadFile(fullPath, text) && text.Length() > 0) {
    if (text.Length() < kPGTunnelCfgMin) {
      pgTunnelLog("CPGTunnelStatic::LoadCfgParam: Load config from file, file too short");
      pgLogPrint(0, "TunnelStatic: LoadCfgParam: Load config from file, file too short");
      return 0;
    }
    out = text;
    return 1;
  }
  // The size is checked on this copy even if pgTunnelCfgFullPath checked it before: another thread
  // may have cleared the preset since, and a file that failed to load arrives here with no earlier
  // check.
  const std::string preset = pgTunnelPresetGet();
  if (preset.size() < kPGTunnelCfgMin) {
    pgTunnelLog("CPGTunnelStatic::LoadCfgParam: Get config from setting param, param string too short");
    pgLogPrint(0, "TunnelStatic: LoadCfgParam: Get config from setting param, param string too short");
    return 0;
  }
  out.Assign(preset.c_str());
  return 1;
}

int pgTunnelHomeDir(const char *cfgPath, std::string &home) {
  home.clear();
  const std::string path = localPath(cfgPath);
  std::string full;
  // Only a path that cannot be built ends the search. A configuration that fails to load, or has
  // no usable "Home", still falls through to the sandbox root below.
  if (!pgTunnelCfgFullPath(path.c_str(), full)) {
    pgTunnelLog("pgTunnelHomeDir: Build full path failed, Path=%s", path.c_str());
    return 0;
  }
  CPGStringValue text;
  if (!CPGTunnelStatic::LoadCfgParam(full.c_str(), text)) {
    pgTunnelLog("pgTunnelHomeDir: Load config, load file failed, Path=%s", full.c_str());
  } else {
    std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
    CPGString doc(text);
    if (parser) {
      const char *content = parser->GetContent(&doc, "Home");
      if (content && *content) {
        // home receives its own string before parser and doc are destroyed at the end of this
        // block, so content is not used beyond their lifetime.
        home = localPath(content);
        return 1;
      }
      pgTunnelLog("pgTunnelHomeDir: no find home directory in cfg file.");
    }
  }
  char root[kPGTunnelPathMax] = {};
  if (!CPGSandbox::GetRoot(root, sizeof root)) {
    pgTunnelLog("pgTunnelHomeDir: Get default home directory failed.");
    return 0;
  }
  home = root;
  return 1;
}

int pgTunnelLogDir(const char *root, const char *name, std::string &out) {
  std::string base;
  if (root && *root) {
    base = std::string(root) + "/" + name;
    // Emptying base lets a failed creation here and a failed GetSub below share the one check that
    // follows.
    if (!pgDirCreate(base.c_str())) base.clear();
  } else {
    char buf[kPGTunnelPathMax] = {};
    if (CPGSandbox::GetSub(name, buf, sizeof buf, 1)) base = buf;
  }
  if (base.empty()) {
    pgTunnelLog("pgTunnelLogDir: Create Tunnel dir failed, szPath=%s", name);
    return 0;
  }
  const std::string log = base + "/Log";
  if (!pgDirCreate(log.c_str())) {
    pgTunnelLog("pgTunnelLogDir: Create Tunnel Log dir failed, szPath=%s", log.c_str());
    return 0;
  }
  // Written only on success: with root "/data" and name "pgTunnel" it becomes
  // "/data/pgTunnel/Log", and after a failure the caller's string is unchanged.
  out = log;
  return 1;
}

int pgTunnelInit(const char *cfgPath, PGTunnelLogFn callback) {
  // Stored first, so that failures in the next steps can reach the callback while g_logReady is
  // still 0.
  g_logCallback = callback;
  std::string home;
  // A failure here does not stop the start-up: home stays empty, and pgTunnelLogDir then takes its
  // sandbox branch. If that fails too, logDir is empty when pgLogOpen gets it.
  pgTunnelHomeDir(cfgPath, home);
  CPGSandbox::SetRoot(home.c_str());
  std::string logDir;
  pgTunnelLogDir(home.c_str(), "pgTunnel", logDir);
  if (!pgLogOpen(65535, logDir.c_str(), "tunnel", 0, 0)) {
    pgTunnelLog("pgTunnelInit:Init log module failed, LogDir=%s", logDir.c_str());
    return 0;
  }
  if (callback && !pgLogCallbackAdd(callback)) {
    pgTunnelLog("pgTunnelInit: Set extend log output failed!");
    return 0;
  }
  // From here pgTunnelLog hands lines to the engine log and no longer calls the callback itself,
  // so this must follow both the opening of the log and the adding of the callback.
  g_logReady = 1;
  if (!pgSocketInit()) {
    pgTunnelLog("pgTunnelInit: socket init failed");
    return 0;
  }
  pgTunnelLog("pgTunnelInit: succcess");
  return 1;
}

void pgTunnelLogReady(unsigned ready, PGTunnelLogFn callback) {
  // Stored before the flag, so a thread that sees the flag drop to 0 already finds the new
  // callback. A null callback keeps the stored one.
  if (callback) g_logCallback = callback;
  g_logReady = ready;
}

void pgTunnelLog(const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // The result is the length of the whole text, even beyond the buffer, so the check below drops
  // long lines instead of cutting them. This pass also uses up args, which is why the engine
  // branch starts them again.
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0 || n > static_cast<int>(kPGTunnelLogLineMax)) return;
  if (g_logReady) {
    // Written with the caller's own format, so each caller is a call site
    // of its own for the log's repeat limit.
    va_start(args, format);
    pgLogGet()->Write(3, format, args);
    va_end(args);
  } else if (PGTunnelLogFn cb = g_logCallback) {
    // cb was loaded once, so the pointer tested is the one called even if another thread replaces
    // g_logCallback meanwhile.
    cb(3, line);
  } else {
    std::printf("%s\n", line);
  }
}

int CPGTunnelUti::LoadFile(const char *path, CPGStringValue &out) {
  uint64_t size = 0;
  // The upper limit also keeps size + 1 and the cast to unsigned int in range.
  if (!path || !pgFileInfo(path, &size, nullptr, 0) || size > 0x7FFFFFFF) return 0;
  if (size == 0) {  // read, and empty: the caller tells that apart from a failure
    out.Assign("");
    return 1;
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size + 1]);
  if (!buf) return 0;
  unsigned int len = static_cast<unsigned int>(size);
  if (!pgFileRead(path, buf.get(), &len, 0)) return 0;
  // len went in as the room available and now places the terminator, so pgFileRead must not return
  // it larger than size.
  buf[len] = 0;
  out.Assign(buf.get());
  return 1;
}

int pgTunnelTimerAcquire() {
  std::lock_guard lock(g_sharedMutex);
  // A failed start leaves the count at 0, so the next caller tries again.
  if (g_timerHolders == 0 && !pgTimerInit(0)) return 0;
  ++g_timerHolders;
  return 1;
}

void pgTunnelTimerRelease() {
  std::lock_guard lock(g_sharedMutex);
  // A surplus release is ignored; without this check the unsigned count would wrap around from 0.
  if (g_timerHolders == 0) return;
  if (--g_timerHolders == 0) pgTimerClean();
}

int pgTunnelLogAcquire(unsigned mask, const char *dir, unsigned size, unsigned num) {
  std::lock_guard lock(g_sharedMutex);
  // Only the call that finds no holder uses mask, dir, size and num; the values of later holders
  // have no effect.
  if (g_logHolders == 0 && !pgLogOpen(mask, dir, "tunnel", size, num)) return 0;
  ++g_logHolders;
  return 1;
}

void pgTunnelLogRelease() {
  std::lock_guard lock(g_sharedMutex);
  if (g_logHolders > 0) --g_logHolders;
}

// ---- Stand-alone entry points ----

namespace {

// "<drive>/pgTunnelInstall.log" beside the program; the program's folder is
// not offered on this platform, so both markers end at their first step.
int instPath(std::string &path, const char *who) {
  char self[kPGTunnelPathMax] = {};
  if (!pgSelfPath(self, sizeof self)) {
    pgLogDebug("%s, get self dir failed!", who);
    return 0;
  }
  char drive[kPgPathPartSize] = {}, folder[kPgPathPartSize] = {}, name[kPgPathPartSize] = {},
       ext[kPgPathExtSize] = {};
  if (!pgPathSplit(self, drive, folder, name, ext)) {
    pgLogDebug("%s, get device dir failed!", who);
    return 0;
  }
  path = std::string(drive) + "/pgTunnelInstall.log";
  return 1;
}

}  // namespace

extern "C" int pgTunnelExeCmd(void) {
  pgLogDebug("pgTunnelExeCmd, Success.");
  return 1;
}

extern "C" int pgTunnelInstWrite(void) {
  std::string path;
  if (!instPath(path, "pgTunnelInstWrite")) return 0;
  char stamp[32] = {};
  unsigned int len = pgTimeStampText(stamp, sizeof stamp);
  return pgFileWrite(path.c_str(), stamp, &len, 0) ? 1 : 0;
}

extern "C" int pgTunnelInstRead(void *, int deleteFlag) {
  std::string path;
  if (!instPath(path, "pgTunnelInstRead")) return 0;
  char buf[32];
  unsigned int len = sizeof buf;
  if (!pgFileRead(path.c_str(), buf, &len, 0)) return 0;
  // Deleted only after a successful read, and a failed deletion does not change the result.
  if (deleteFlag) pgFileDelete(path.c_str());
  return 1;
}
