/*
 * Replaces the C library's rename and sync functions with versions that make the system call first
 * and, on success, note the result in one process-wide record. A rename adds names under its
 * folders, and a sync of a folder removes that folder's names and counts the sync. The test object
 * empties the record and switches noting on when built, switches it off when destroyed, and looks
 * folders up by the same resolved path the recorders use.
 */
#include "fakes/FolderSyncLog.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace FolderSyncLogFile {  // own names in a unity batch

struct Folders {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> unsynced;  // folder: names renamed since its sync
  std::map<std::string, int> syncs;
};

// Kept for the whole process (a thread may record at its very end).
Folders &folders() {
  static Folders *const kept = new Folders;
  return *kept;
}
std::atomic<bool> g_recording{false};

// The folder's path with every link resolved (as the kernel names it).
std::string canonical(const std::string &folder) {
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

// The folder a path names its entry in, and the entry's name.
std::pair<std::string, std::string> entryOf(int dirfd, const char *path) {
  // Relative paths are made absolute first: "x" with working directory "/w" becomes "/w/x" and
  // yields {"/w", "x"}. Only the folder part is resolved, since after a rename the old name no
  // longer exists.
  std::string p(path ? path : "");
  std::string base;
  if (!p.empty() && p[0] == '/') {
    base = "/";
  } else {
    char link[64];
    char target[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      base = ::getcwd(target, sizeof target) ? std::string(target) : std::string();
    } else {
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      // readlink writes no terminating zero, so the string is built from the returned length.
      const ssize_t n = ::readlink(link, target, sizeof target - 1);
      base = n > 0 ? std::string(target, size_t(n)) : std::string();
    }
    p = base + "/" + p;
  }
  const size_t slash = p.find_last_of('/');
  return {canonical(slash == 0 ? "/" : p.substr(0, slash)), p.substr(slash + 1)};
}

void recordRename(int fromDir, const char *from, int toDir, const char *to) {
  if (!g_recording.load()) return;
  const auto source = entryOf(fromDir, from);
  const auto target = entryOf(toDir, to);
  Folders &f = folders();
  std::lock_guard g(f.mutex);
  f.unsynced[source.first].push_back(source.second);
  // Renaming a to b within one folder lists both names there; a move between folders lists one
  // name in each, and each folder then needs its own sync.
  if (target.first != source.first || target.second != source.second)
    f.unsynced[target.first].push_back(target.second);
}

void recordSync(int fd) {
  if (!g_recording.load()) return;
  struct stat info {};
  // Syncs of ordinary files are ignored; only a directory's sync settles renames.
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return;
  const std::string folder = canonical(std::string(target, size_t(n)));
  Folders &f = folders();
  std::lock_guard g(f.mutex);
  f.unsynced.erase(folder);
  ++f.syncs[folder];
}

int renameNow(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
  // syscall returns -1 and sets errno on failure, as callers of the C function expect; failed
  // renames are not recorded.
  const long rc = ::syscall(SYS_renameat2, fromDir, from, toDir, to, flags);
  if (rc == 0) recordRename(fromDir, from, toDir, to);
  return int(rc);
}

}  // namespace FolderSyncLogFile

// The C library's functions, each done through its system call and recorded.
extern "C" {
int rename(const char *from, const char *to) {
  return FolderSyncLogFile::renameNow(AT_FDCWD, from, AT_FDCWD, to, 0);
}
int renameat(int fromDir, const char *from, int toDir, const char *to) {
  return FolderSyncLogFile::renameNow(fromDir, from, toDir, to, 0);
}
int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
  return FolderSyncLogFile::renameNow(fromDir, from, toDir, to, flags);
}
int fsync(int fd) {
  const long rc = ::syscall(SYS_fsync, fd);
  if (rc == 0) FolderSyncLogFile::recordSync(fd);
  return int(rc);
}
int fdatasync(int fd) {
  const long rc = ::syscall(SYS_fdatasync, fd);
  if (rc == 0) FolderSyncLogFile::recordSync(fd);
  return int(rc);
}
}

namespace testkit {

FolderSyncLog::FolderSyncLog() {
  FolderSyncLogFile::Folders &f = FolderSyncLogFile::folders();
  {
    // The record is shared by the whole process, so building a second object wipes what an earlier
    // one gathered. It is emptied before recording starts, so no older entries count.
    std::lock_guard g(f.mutex);
    f.unsynced.clear();
    f.syncs.clear();
  }
  FolderSyncLogFile::g_recording.store(true);
}

FolderSyncLog::~FolderSyncLog() {
  FolderSyncLogFile::g_recording.store(false);
}

QStringList FolderSyncLog::unsynced(const QString &folder) const {
  FolderSyncLogFile::Folders &f = FolderSyncLogFile::folders();
  QStringList out;
  std::lock_guard g(f.mutex);
  // Resolving the argument lets a path through a symbolic link find the same key; a folder without
  // pending renames gives an empty list.
  const auto found = f.unsynced.find(FolderSyncLogFile::canonical(folder.toStdString()));
  if (found != f.unsynced.end())
    for (const std::string &name : found->second) out << QString::fromStdString(name);
  return out;
}

int FolderSyncLog::syncs(const QString &folder) const {
  FolderSyncLogFile::Folders &f = FolderSyncLogFile::folders();
  std::lock_guard g(f.mutex);
  const auto found = f.syncs.find(FolderSyncLogFile::canonical(folder.toStdString()));
  return found == f.syncs.end() ? 0 : found->second;
}

}  // namespace testkit
