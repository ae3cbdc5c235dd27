#pragma once
// DownloadDisk: the steps by which a downloaded file reaches the disk before
// any record names it. A finished partial file's bytes are synced
// (fdatasync) before it is moved into place, the move is made without
// replacing anything (renameat2 RENAME_NOREPLACE, see
// curlfetch::moveWithoutReplacing), and the folder is synced after it, so a
// power loss after the download's end was written finds the file under its
// name with its bytes. A partial file is synced the same way before its
// offset goes to the store (the fetch's checkpoints).
//
// The steps go through current(), the real disk unless a test has put a
// layer of its own in place (one that knows what a power loss would keep).
//
// Threading: any thread; install() only while no download runs.

#include <QString>

class DownloadDisk {
 public:
  virtual ~DownloadDisk() = default;

  // The bytes written so far to the open file at path (fd) reach the disk.
  virtual bool syncData(int fd, const QString &path);
  // As syncData, opening the file itself (links not followed).
  bool syncFile(const QString &path);
  // As curlfetch::moveWithoutReplacing: false with errno set (EEXIST:
  // something is there).
  virtual bool moveWithoutReplacing(const QString &from, const QString &to);
  // The folder's entries (a name moved into it) reach the disk
  // (LocalFs::syncFolder).
  virtual bool syncFolder(const QString &folder);
  // The folder of an absolute path, whose sync makes a name moved there last.
  static QString folderOf(const QString &path);

  static DownloadDisk &current();
  // Puts a layer in place of the real disk (nullptr: the real one again).
  static void install(DownloadDisk *disk);
};
