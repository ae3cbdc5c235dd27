#pragma once
// The engine's folders and its own settings file.
//
// Default home: the host callback's answer, else $HOME ("/var" when HOME is
// unset or empty), moved to its "Documents" sub-folder when that exists.
// Home: "SANDBOX.Home" from the settings file when that folder exists, else
// the default home. Sandbox root: set by the host, or home + "/Kavrenth".
// Sub-folders: root + "/" + name. Settings file: default home +
// "/pgSetting.cfg", one OML document whose keys are element paths joined by
// ".".
//
// Folders are created with mode 0771 under the process's umask (it is never
// cleared). Paths are in the engine's local encoding (UTF-8 here).
//
// Threading: the sandbox may be asked from any engine thread; the root is
// guarded by a mutex. Settings objects are local to one call.

#include <memory>
#include <string>

#include "CPGOMLParser.h"
#include "CPGString.h"

// The host system callback: a kind code, a text buffer and its size, and up
// to three more values. Kind 2 asks for the home folder; a result above 0
// means the buffer holds it.
using PG_SYS_CALLBACK = int (*)(unsigned kind, char *buffer, unsigned size, unsigned param0, unsigned param1,
                                unsigned param2);

constexpr unsigned kPGSysCallbackHome = 2;

class CPGSandbox {
 public:
  // 1 with the home folder (settings override or default home), 0 on failure.
  static int GetHome(char *buffer, unsigned size);
  // 1 when "SANDBOX.Home" was stored in the default settings file. Whether the
  // folder exists does not matter here; GetHome ignores a missing one.
  static int SetHome(const char *folder);
  // Makes folder the root, creating it when missing; empty or null restores
  // the default root. 0 when the folder cannot be created (the root stays).
  static int SetRoot(const char *folder);
  // 1 with the root copied when it is shorter than size; the default root is
  // created when missing.
  static int GetRoot(char *buffer, unsigned size);
  // 1 with root + "/" + name; a missing folder gives 0 unless create is set,
  // in which case it is created.
  static int GetSub(const char *name, char *buffer, unsigned size, unsigned create);
  // Every local path may be used: always 1.
  static int PathCheck(const char *path);

 private:
  static int DetermineRoot(std::string &root);
};

// 1 with the default home (see above). A home that does not fit the buffer
// gives 0 rather than a cut path.
int pgDirHome(char *buffer, unsigned size);
// 1 with the settings file path; the buffer must hold the home and 14 more.
int pgDefSettingPath(char *buffer, unsigned size);
void pgSetSysCallback(PG_SYS_CALLBACK callback);
// The installed callback's result, or -1 when none is installed.
int pgSysCallback(unsigned kind, char *buffer, unsigned size, unsigned param0, unsigned param1,
                  unsigned param2);

// The engine's settings file: an OML document loaded whole, edited by key and
// written back. Used within one operation; not shared between threads.
class CPGSetting {
 public:
  CPGSetting() = default;
  virtual ~CPGSetting();
  CPGSetting(const CPGSetting &) = delete;
  CPGSetting &operator=(const CPGSetting &) = delete;

  // 1 with the document loaded; a missing file gives an empty document, a
  // file that is not OML a document without keys.
  int Open(const char *path);
  // The key's text content, or null when missing or nothing is open. Valid
  // until the next call on this object.
  const char *Get(const char *key);
  // 1 when set, creating missing elements on the way. A key segment of more
  // than 63 characters, or a path of more than 255, gives 0, and so does a
  // value that would not read back by its key (a damaged document); the
  // document is then unchanged.
  int Set(const char *key, const char *value);
  // 1 when at least one byte was written back (an empty document empties the
  // file and gives 0).
  int Save();
  void Close();

 private:
  int setIn(IPGString *doc, const char *key, const char *value);

  std::string m_path;
  std::unique_ptr<IPGOMLParser, PGReleaser> m_parser;
  std::unique_ptr<IPGString, PGReleaser> m_doc;
};
