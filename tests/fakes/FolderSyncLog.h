#pragma once
// FolderSyncLog: the folder half of the power-loss layer (PowerLossVfs.h
// follows a file's bytes). A rename is on the disk only once its folder is
// synced (an fsync of the folder itself) after it: until then a power loss
// may bring back the name as it was. While an object lives it records every
// rename the process makes (rename, renameat, renameat2, from this program's
// code or a library's) and every sync of a folder, so a test can ask which
// renames into a folder a power loss now could still undo.
//
// The executable that uses it takes the place of the C library's rename and
// sync functions (FolderSyncLog.cpp): each does what the C library's does,
// through the system call itself, and is recorded on the way. That object
// file comes from the test kit's archive into every executable that names
// FolderSyncLog, and also into one whose libraries call those functions
// before the archive is searched (most test executables): with no object
// alive, the functions only make their system calls.
//
// Threading: recorded from any thread; read from any other.

#include <QString>
#include <QStringList>

namespace testkit {

class FolderSyncLog {
 public:
  FolderSyncLog();
  ~FolderSyncLog();
  FolderSyncLog(const FolderSyncLog &) = delete;
  FolderSyncLog &operator=(const FolderSyncLog &) = delete;

  // The names renamed into (or out of) the folder since its last sync, in
  // order: what a power loss now could undo.
  QStringList unsynced(const QString &folder) const;
  // The syncs of the folder seen so far.
  int syncs(const QString &folder) const;
};

}  // namespace testkit
