/*
 * Wraps Qt and POSIX file calls so that a symbolic link at the given path counts as an item of its
 * own. exists() and isFolder() make that distinction, and the remove, move and create helpers
 * build on them. The private variants add mode checks through lstat or an open descriptor, and
 * failures come back as false.
 */
#include "utils/LocalFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace LocalFs {

bool exists(const QString &path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  // QFileInfo::exists() looks through a link and is false for a dangling one; isSymLink() brings
  // that case in.
  return info.exists() || info.isSymLink();
}

bool isFolder(const QString &path) {
  const QFileInfo info(path);
  return info.isDir() && !info.isSymLink();
}

bool removeItem(const QString &path) {
  if (!exists(path)) return false;
  if (isFolder(path)) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

bool moveItem(const QString &from, const QString &to) {
  if (!exists(from) || exists(to)) return false;
  if (isFolder(from)) return QDir().rename(from, to);
  return QFile::rename(from, to);
}

bool ensureFolder(const QString &path) {
  if (isFolder(path)) return true;
  return QDir().mkpath(path) && isFolder(path);
}

bool ensurePrivateFolder(const QString &path) {
  if (!ensureFolder(path)) return false;
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // The mask keeps the set-id and sticky bits, so 02700 is also reset to 0700, not just a wide
  // mode such as 0755.
  return (info.st_mode & 07777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

bool isPrivateFolder(const QString &path) {
  struct stat info {};
  // The last test leaves the bits beyond the owner's: 0500 leaves 0 and passes, 0750 leaves 050
  // and fails.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 07777 & ~0700) == 0;
}

bool makePrivateFile(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  // Without O_TRUNC an existing file keeps its content. The 0600 applies just to a file created
  // here, hence the fchmod below for an older one.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  ((info.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

bool writePrivateFile(const QString &path, const QByteArray &data) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The temporary file takes the mode before any byte goes in; the rename
  // keeps it.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    return false;
  }
  if (file.write(data) != data.size()) {
    file.cancelWriting();
    return false;
  }
  // Until this rename a file already at the path stays as it was.
  return file.commit();
}

bool syncFolder(const QString &path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc = 0;
  do {
    // A signal can interrupt fsync with EINTR; that is retried, while another error ends the loop
    // and gives false.
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

}  // namespace LocalFs
