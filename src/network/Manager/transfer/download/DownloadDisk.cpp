/*
 * Carries out the disk steps and keeps the one process-wide layer they go through. syncFile ends
 * in the virtual syncData, so a layer overriding that also sees the syncs made by path.
 */
#include "network/Manager/transfer/download/DownloadDisk.h"

#include "network/Manager/transfer/download/CurlRangedFetch.h"
#include "utils/LocalFs.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

DownloadDisk g_real;
std::atomic<DownloadDisk *> g_current{&g_real};

bool syncRetried(int fd) {
  int rc = 0;
  do {
    // A signal may interrupt the sync, which is then made again; another error ends the loop as a
    // failure.
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool DownloadDisk::syncData(int fd, const QString &) {
  return fd >= 0 && syncRetried(fd);
}

bool DownloadDisk::syncFile(const QString &path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = syncData(fd, path);
  ::close(fd);
  return ok;
}

bool DownloadDisk::moveWithoutReplacing(const QString &from, const QString &to) {
  return curlfetch::moveWithoutReplacing(from, to);
}

bool DownloadDisk::syncFolder(const QString &folder) {
  return LocalFs::syncFolder(folder);
}

QString DownloadDisk::folderOf(const QString &path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // "/a/b" gives "/a"; "/b" has its slash at 0 and gives "/" rather than an empty path.
  return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

DownloadDisk &DownloadDisk::current() {
  return *g_current.load();
}

void DownloadDisk::install(DownloadDisk *disk) {
  // Only the pointer is kept, so the layer must outlive its use here.
  g_current = disk ? disk : &g_real;
}
