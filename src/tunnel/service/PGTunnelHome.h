#pragma once
// The tunnel's process-wide helpers: where its configuration text comes from
// (a file, or the preset text given through pgTunnelParamSet), its home and
// log folders, the one-time engine start-up that the module thread runs
// before every start, the tunnel's own log lines, the whole-file reader and
// the engine singletons shared by every tunnel service of the process.
//
// Results: 1 success, 0 failure, as the engine's helpers.
//
// Threading: the preset text has its own mutex (pgTunnelParamSet may write it
// from another thread while the module thread reads it). pgTunnelLog may be
// called from any thread. The shared singletons are counted under one mutex.

#include <string>

#include "CPGString.h"

// A log output: the line's level and its text.
using PGTunnelLogFn = void (*)(unsigned level, const char *text);

constexpr unsigned kPGTunnelPathMax = 1024;
constexpr unsigned kPGTunnelCfgMin = 8;
constexpr unsigned kPGTunnelLogLineMax = 1020;

// ---- The preset configuration text ----
// Stores the text when it has at least 8 characters: 1, else 0.
int pgTunnelPresetSet(const char *text);
// A copy of the preset text (empty when none).
std::string pgTunnelPresetGet();
void pgTunnelPresetClear();

// A usable configuration path into out (at most 1023 characters): the text
// itself, or, for an empty text, an empty path when the preset text can
// stand in for the file.
int pgTunnelCfgFullPath(const char *path, std::string &out);

class CPGTunnelStatic {
 public:
  // The configuration text: the file at fullPath when it can be read and is
  // not empty (a file of 7 characters or fewer fails), else the preset text.
  static int LoadCfgParam(const char *fullPath, CPGStringValue &out);
};

// The home folder named by the configuration's "Home" element, else the
// sandbox root.
int pgTunnelHomeDir(const char *cfgPath, std::string &home);
// Creates root/name and root/name/Log (root: the sandbox root when empty)
// and gives the latter.
int pgTunnelLogDir(const char *root, const char *name, std::string &out);
// The engine start-up of Part "module thread": the home becomes the sandbox
// root, the engine log opens in "<root>/pgTunnel/Log", the callback joins
// the log outputs, the socket layer starts.
int pgTunnelInit(const char *cfgPath, PGTunnelLogFn callback);
// One tunnel log line (printf format); dropped when empty or over 1020
// characters. To the engine log at level 3 once it is open, else to the
// callback, else to standard output.
void pgTunnelLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Makes the next pgTunnelLog lines go to the engine log (1) or not (0).
void pgTunnelLogReady(unsigned ready, PGTunnelLogFn callback);

class CPGTunnelUti {
 public:
  virtual ~CPGTunnelUti() = default;
  // The whole file as text up to its first NUL: 1, or 0 when the file is
  // missing, empty or unreadable.
  static int LoadFile(const char *path, CPGStringValue &out);
};

// ---- Engine singletons shared by the tunnel services of one process ----
// The timer thread starts with the first holder and stops with the last.
int pgTunnelTimerAcquire();
void pgTunnelTimerRelease();
// The engine log is opened by the first holder only; later holders add their
// callback. The log itself stays open until the process ends.
int pgTunnelLogAcquire(unsigned mask, const char *dir, unsigned size, unsigned num);
void pgTunnelLogRelease();
