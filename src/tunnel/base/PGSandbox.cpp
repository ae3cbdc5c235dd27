/*
 * Works out the folders the program writes to, in layers: home, a root folder in it, and sub
 * folders of that root. The default home comes from the system callback, then HOME, then /var; it
 * also holds the settings file, whose saved home GetHome prefers. The root is found on first use
 * and cached in g_root under g_rootMutex. Once it is cached, a home stored by SetHome has no
 * effect on it until SetRoot is called with an empty folder or the program restarts.
 */
#include "PGSandbox.h"

#include "PGLog.h"
#include "pgUtil.h"

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr char kSettingFile[] = "/pgSetting.cfg";
constexpr char kRootFolder[] = "/Kavrenth";
constexpr char kHomeKey[] = "SANDBOX.Home";
constexpr unsigned kHomeBuffer = 256;
constexpr unsigned kPathMax = 1024;

std::atomic<PG_SYS_CALLBACK> g_sysCallback{nullptr};

std::mutex g_rootMutex;
std::string g_root;  // empty until first determined

// A folder exists when it can be opened for listing.
bool folderExists(const std::string &path) {
  DIR *dir = opendir(path.c_str());
  if (!dir) return false;
  closedir(dir);
  return true;
}

// Looks again after creating instead of relying on a result from pgDirCreate, so a folder made
// meanwhile by another process also counts.
bool ensureFolder(const std::string &path) {
  if (folderExists(path)) return true;
  pgDirCreate(path.c_str());
  return folderExists(path);
}

// Copies text when it fits whole: a cut path would name another folder.
int copyWhole(const std::string &text, char *buffer, unsigned size) {
  if (!buffer || text.size() >= size) return 0;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace

void pgSetSysCallback(PG_SYS_CALLBACK callback) {
  g_sysCallback.store(callback);
}

int pgSysCallback(unsigned kind, char *buffer, unsigned size, unsigned param0, unsigned param1,
                  unsigned param2) {
  // Loaded once, so a callback cleared by another thread after the test is not called through a
  // null pointer. The -1 for no callback makes pgDirHome fall back to HOME.
  PG_SYS_CALLBACK callback = g_sysCallback.load();
  return callback ? callback(kind, buffer, size, param0, param1, param2) : -1;
}

int pgDirHome(char *buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  std::string home;
  if (g_sysCallback.load() && pgSysCallback(kPGSysCallbackHome, buffer, size, 0, 0, 0) > 0) {
    buffer[size - 1] = '\0';
    home = buffer;
  } else {
    // The local encoding is UTF-8 here, so HOME is taken as it is.
    const char *env = getenv("HOME");
    home = env && *env ? env : "/var";
  }
  const std::string documents = home + "/Documents";
  // With HOME at /home/u the result is /home/u/Documents if that folder can be opened, else
  // /home/u.
  if (folderExists(documents)) home = documents;
  if (!copyWhole(home, buffer, size)) return 0;
  pgLogDebug("pgDirHome: %s", buffer);
  return 1;
}

int pgDefSettingPath(char *buffer, unsigned size) {
  char home[kPathMax];
  if (!pgDirHome(home, sizeof(home))) return 0;
  const std::string path = std::string(home) + kSettingFile;
  if (!copyWhole(path, buffer, size)) return 0;
  pgLogDebug("pgDefSettingPath: Path=%s", buffer);
  return 1;
}

int CPGSandbox::GetHome(char *buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  char path[kPathMax];
  if (pgDefSettingPath(path, sizeof(path))) {
    CPGSetting setting;
    if (setting.Open(path)) {
      const char *value = setting.Get(kHomeKey);
      // A saved home that is too long or can no longer be opened is passed over for the default
      // one. The length test leaves room for the zero that strcpy adds.
      if (value && *value && strlen(value) < size && folderExists(value)) {
        strcpy(buffer, value);
        return 1;
      }
    }
  }
  if (!pgDirHome(buffer, size)) {
    pgLogPrint(0, "CPGSandbox::GetHome, Get default home directory failed");
    return 0;
  }
  return 1;
}

int CPGSandbox::SetHome(const char *folder) {
  if (!folder) return 0;
  char path[kPathMax];
  if (!pgDefSettingPath(path, sizeof(path))) return 0;
  CPGSetting setting;
  return setting.Open(path) && setting.Set(kHomeKey, folder) && setting.Save() ? 1 : 0;
}

// The caller holds g_rootMutex. root is assigned only on success, so a failed attempt is repeated
// at the next call. Logging happens under that mutex, so CPGLog::Open must not hold its own when
// it calls GetSub.
int CPGSandbox::DetermineRoot(std::string &root) {
  if (!root.empty()) return 1;
  char home[kHomeBuffer];
  if (!GetHome(home, sizeof(home))) {
    pgLogDebug("CPGSandbox::GetRoot, get home failed");
    return 0;
  }
  const std::string path = std::string(home) + kRootFolder;
  pgLogDebug("CPGSandbox::GetRoot, Root=%s", path.c_str());
  if (!ensureFolder(path)) {
    pgLogDebug("CPGSandbox::GetRoot, Create root failed");
    pgLogPrint(0, "CPGSandbox::GetRoot, Create root failed");
    return 0;
  }
  root = path;
  return 1;
}

int CPGSandbox::SetRoot(const char *folder) {
  std::lock_guard lock(g_rootMutex);
  if (!folder || !*folder) {
    g_root.clear();
    return DetermineRoot(g_root);
  }
  // A failure here keeps the earlier root, whereas the reset above has already cleared it.
  if (!ensureFolder(folder)) {
    pgLogDebug("CPGSandbox::SetRoot, Create root failed, lpszPath=%s", folder);
    pgLogPrint(0, "CPGSandbox::SetRoot, Create root failed, lpszPath=%s", folder);
    return 0;
  }
  g_root = folder;
  return 1;
}

int CPGSandbox::GetRoot(char *buffer, unsigned size) {
  std::lock_guard lock(g_rootMutex);
  if (!DetermineRoot(g_root)) return 0;
  return copyWhole(g_root, buffer, size);
}

int CPGSandbox::GetSub(const char *name, char *buffer, unsigned size, unsigned create) {
  if (!name || !buffer || size == 0) return 0;
  std::string path;
  {
    // The lock covers only the root; the sub folder is checked and created after its release. The
    // root may be created here even when create is 0.
    std::lock_guard lock(g_rootMutex);
    if (!DetermineRoot(g_root)) return 0;
    path = g_root + "/" + name;
  }
  if (path.size() >= kPathMax) return 0;
  if (!folderExists(path)) {
    if (!create) return 0;
    if (!ensureFolder(path)) {
      pgLogPrint(0, "CPGSandbox::GetSub, Create root failed, SubDir=%s", path.c_str());
      return 0;
    }
  }
  return copyWhole(path, buffer, size);
}

int CPGSandbox::PathCheck(const char *path) {
  (void)path;
  return 1;
}
