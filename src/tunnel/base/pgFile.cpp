// Files and folders. Paths pass through CPGStringConv as local text and reach
// the system as UTF-8 (the same bytes on this platform).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include "pgUtil.h"

// Wraps stdio and POSIX calls for reading, writing, copying and listing files, reporting success
// as 1 and failure as 0 or a null handle. Paths go through systemPath before they reach the
// system, and names read from a folder are converted back to local text. A listing starts with
// pgDirOpen, takes one entry per pgDirRead and ends with pgDirClose, which frees the handle. The
// file functions keep nothing between calls: each opens the file anew, and FileCloser closes it on
// every return path.
struct PGDir {
  DIR *dir = nullptr;
  std::string path;
};

namespace {

struct FileCloser {
  FILE *f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// The returned text comes from conv, so conv has to outlive its use. Callers that handle two paths
// therefore declare two converters.
const char *systemPath(CPGStringConv &conv, const char *path) {
  conv.Set(path, CPGStringConv::kLocal, false);
  return conv.Get(CPGStringConv::kUtf8);
}

// "YYYY-MM-DD,hh:mm:ss" of a local time; false when it does not fit.
bool formatTime(time_t t, char *buf, unsigned int size) {
  // The text takes 19 characters plus the terminating zero, so for a four-digit year a buffer of
  // 20 bytes is the smallest that succeeds.
  struct tm tmv {};
  if (!localtime_r(&t, &tmv)) return false;
  const int n = std::snprintf(buf, size, "%04u-%02u-%02u,%02u:%02u:%02u", unsigned(tmv.tm_year + 1900),
                              unsigned(tmv.tm_mon + 1), unsigned(tmv.tm_mday), unsigned(tmv.tm_hour),
                              unsigned(tmv.tm_min), unsigned(tmv.tm_sec));
  return n > 0 && unsigned(n) < size;
}

// Copies at most outSize - 1 bytes and always terminates the result; a longer text is cut
// silently. With outSize 4 and n 10, three bytes and the zero are written.
void copyCut(char *out, unsigned int outSize, const char *from, size_t n) {
  if (!out || outSize == 0) return;
  if (n > outSize - 1) n = outSize - 1;
  std::memcpy(out, from, n);
  out[n] = 0;
}

}  // namespace

// On entry *len is the room in buf, on success the number of bytes read. A short read at the end
// of the file is a success, so an offset at or past the end gives 1 with *len 0. On failure *len
// keeps its old value.
unsigned int pgFileRead(const char *path, void *buf, unsigned int *len, uint64_t offset) {
  if (!path || !len || (!buf && *len)) return 0;
  CPGStringConv conv;
  FileCloser f{std::fopen(systemPath(conv, path), "rb")};
  if (!f.f) return 0;
  // The offset is checked before the cast, because off_t is signed and a larger value would turn
  // negative.
  if (offset > uint64_t(INT64_MAX) || fseeko(f.f, off_t(offset), SEEK_SET) != 0) return 0;
  const size_t n = std::fread(buf, 1, *len, f.f);
  if (n < *len && std::ferror(f.f)) return 0;
  *len = unsigned(n);
  return 1;
}

unsigned int pgFileWrite(const char *path, const void *data, unsigned int *len, uint64_t offset) {
  if (!path || !len || (!data && *len)) return 0;
  CPGStringConv conv;
  const char *sysPath = systemPath(conv, path);
  FileCloser f{nullptr};
  if (offset == kPgFileTruncate) {
    f.f = std::fopen(sysPath, "wb");
  } else {
    // "r+b" keeps the existing content around the written range, but it cannot create a file. Only
    // a missing file falls through to "wb"; any other error must not, since "wb" empties the file.
    f.f = std::fopen(sysPath, "r+b");
    if (!f.f && errno == ENOENT) f.f = std::fopen(sysPath, "wb");
    if (f.f && (offset > uint64_t(INT64_MAX) || fseeko(f.f, off_t(offset), SEEK_SET) != 0)) return 0;
  }
  if (!f.f) return 0;
  const size_t written = *len ? std::fwrite(data, 1, *len, f.f) : 0;
  *len = unsigned(written);
  // A partial write still counts as success, so callers have to compare *len with what they asked
  // for.
  return written > 0 ? 1 : 0;
}

unsigned int pgFileInfo(const char *path, uint64_t *size, char *timeBuf, unsigned int timeSize) {
  if (!path || !*path) return 0;
  CPGStringConv conv;
  FileCloser f{std::fopen(systemPath(conv, path), "rb")};
  if (!f.f) return 0;
  struct stat st {};
  // The size and time come from the open descriptor, so both describe the file that was opened
  // even if the path is renamed meanwhile.
  if (fstat(fileno(f.f), &st) != 0) {
    pgLogDebug("pgFileInfo: pg_ftell, Path=%s, errno=%d", path, errno);
    return 0;
  }
  if (size) *size = uint64_t(st.st_size);
  if (timeBuf && timeSize && !formatTime(st.st_mtime, timeBuf, timeSize)) return 0;
  return 1;
}

unsigned int pgFileCopy(const char *src, const char *dst, unsigned int) {
  if (!src || !dst) return 0;
  CPGStringConv convSrc, convDst;
  FileCloser in{std::fopen(systemPath(convSrc, src), "rb")};
  if (!in.f) return 0;
  FileCloser out{std::fopen(systemPath(convDst, dst), "wb")};
  if (!out.f) return 0;
  char piece[4096];
  for (;;) {
    const size_t n = std::fread(piece, 1, sizeof piece, in.f);
    if (n && std::fwrite(piece, 1, n, out.f) != n) return 0;
    // A short read means either the end or an error; feof below tells the two apart.
    if (n < sizeof piece) break;
  }
  return std::feof(in.f) ? 1 : 0;
}

unsigned int pgFileRename(const char *from, const char *to) {
  if (!from || !to) return 0;
  CPGStringConv convFrom, convTo;
  return std::rename(systemPath(convFrom, from), systemPath(convTo, to)) == 0 ? 1 : 0;
}

void pgFileDelete(const char *path) {
  if (!path) return;
  CPGStringConv conv;
  unlink(systemPath(conv, path));
}

// Splits "/a/b.tar.gz" into folder "/a", name "b.tar" and extension ".gz". The drive is always
// empty, and the folder loses its last slash, so "/x" gives an empty folder. The dot is searched
// after the last slash, so a dot in a folder name never starts an extension.
unsigned int pgPathSplit(const char *path, char *drive, char *folder, char *name, char *ext) {
  if (!path) return 0;
  if (drive) drive[0] = 0;
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  const char *dot = std::strrchr(base, '.');
  copyCut(folder, kPgPathPartSize, path, slash ? size_t(slash - path) : 0);
  copyCut(name, kPgPathPartSize, base, dot ? size_t(dot - base) : std::strlen(base));
  if (ext) {
    const size_t extLen = dot ? std::strlen(dot) : 0;
    // An extension that does not fit becomes empty instead of being cut, unlike the folder and the
    // name.
    copyCut(ext, kPgPathExtSize, dot ? dot : "", extLen < kPgPathExtSize ? extLen : 0);
  }
  return 1;
}

unsigned int pgDirCreate(const char *path) {
  if (!path) return 0;
  CPGStringConv conv;
  const char *sysPath = systemPath(conv, path);
  // The folder gets exactly 0771 without touching the file mask, which is
  // process-wide (clearing it would race with files other threads create
  // meanwhile): create, then set the mode on the folder just made (opened
  // without following a link, so a swapped-in link changes nothing).
  if (mkdir(sysPath, 0771) == 0) {
    const int fd = open(sysPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      fchmod(fd, 0771);
      close(fd);
    }
    return 1;
  }
  // Saved first, because the stat call below may overwrite errno.
  const int err = errno;
  struct stat st {};
  // A folder that already exists counts as success and keeps its mode. stat follows links, so a
  // link to a folder passes too.
  if (err == EEXIST && stat(sysPath, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
  pgLogDebug("pgDirCreate: mkdir, Path=%s, errno=%d", path, err);
  return 0;
}

void pgDirDelete(const char *path) {
  if (!path) return;
  CPGStringConv conv;
  // rmdir removes only an empty folder.
  rmdir(systemPath(conv, path));
}

PGDir *pgDirOpen(const char *path) {
  if (!path) return nullptr;
  CPGStringConv conv;
  const char *sysPath = systemPath(conv, path);
  DIR *dir = opendir(sysPath);
  if (!dir) {
    pgLogDebug("pgDirOpen: opendir, Path=%s, errno=%d", path, errno);
    return nullptr;
  }
  PGDir *handle = new (std::nothrow) PGDir;
  if (!handle) {
    // The handle does not own the stream yet, so it is closed here by hand.
    closedir(dir);
    return nullptr;
  }
  handle->dir = dir;
  handle->path = sysPath;
  return handle;
}

unsigned int pgDirRead(PGDir *dir, unsigned int *isFile, unsigned int *size, char *name,
                       unsigned int nameSize, char *timeBuf, unsigned int timeSize) {
  if (!dir || !dir->dir) return 0;
  errno = 0;
  const dirent *entry = readdir(dir->dir);
  if (!entry) return 0;
  struct stat st {};
  // Looks the name up relative to the open folder, following links. For a dangling link this
  // fails; the entry is then still reported, with its type from d_type, size 0 and an empty time.
  const bool examined = fstatat(dirfd(dir->dir), entry->d_name, &st, 0) == 0;
  const bool isDir = examined ? S_ISDIR(st.st_mode) : entry->d_type == DT_DIR;
  if (isFile) *isFile = isDir ? 0 : 1;
  // Only the low 32 bits fit: a file of 5368709120 bytes is reported as 1073741824.
  if (size) *size = examined ? unsigned(uint64_t(st.st_size) & 0xFFFFFFFFu) : 0;
  CPGStringConv conv(entry->d_name, CPGStringConv::kUtf8, false);
  const char *local = conv.Get(CPGStringConv::kLocal);
  copyCut(name, nameSize, local, std::strlen(local));
  if (timeBuf && timeSize) {
    if (!examined) {
      timeBuf[0] = 0;
    } else if (!formatTime(st.st_mtime, timeBuf, timeSize)) {
      return 0;
    }
  }
  return 1;
}

void pgDirClose(PGDir *dir) {
  if (!dir) return;
  if (dir->dir) closedir(dir->dir);
  delete dir;
}

unsigned int pgDirDownload(char *buf, unsigned int size) {
  const char *home = std::getenv("HOME");
  if (!buf || !home || !*home) return 0;
  CPGStringConv conv(home, CPGStringConv::kUtf8, false);
  const int n = std::snprintf(buf, size, "%s/download", conv.Get(CPGStringConv::kLocal));
  // A cut path must not reach pgDirCreate, which would make a folder with the wrong name.
  if (n <= 0 || unsigned(n) >= size) return 0;
  return pgDirCreate(buf);
}

unsigned int pgSelfPath(char *buf, unsigned int size) {
  if (buf && size) buf[0] = 0;
  return 0;
}

void pgSleep(unsigned int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
