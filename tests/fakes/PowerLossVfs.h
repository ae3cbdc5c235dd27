#pragma once
// PowerLossVfs: an SQLite file layer for tests that knows, for every file a
// connection writes, which of its bytes reached the disk (were followed by
// an fsync of the file) and which are still in the operating system's cache.
// A power loss keeps only the former: snapshot() writes, into a folder of its
// own, each file as the disk holds it at that moment, so a store opened from
// there sees what a computer that lost its power would see. The write-ahead
// log's unsynced tail is dropped (PowerLoss::DropUnsynced) or lands garbled
// (PowerLoss::GarbleUnsynced: the first unsynced write with its bytes
// flipped, the later ones as written), never the whole file.
//
// While an object lives it is SQLite's default file layer (over the "unix"
// one), so the code under test needs no change; connections opened through
// it must be closed before it goes. A file is known from its first open
// through the layer: what it held then counts as on the disk. A file that
// was never synced is not there after the loss; the -shm index (mapped
// memory, never synced) is left out, as SQLite rebuilds it from the log.
//
// Threading: SQLite may call it from any thread; snapshot() from any other.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testkit {

enum class PowerLoss { DropUnsynced, GarbleUnsynced };

class PowerLossVfs {
 public:
  PowerLossVfs() {
    m_root = sqlite3_vfs_find("unix");
    std::memset(&m_vfs, 0, sizeof m_vfs);
    m_vfs.iVersion = 1;
    m_vfs.szOsFile = int(sizeof(File)) + m_root->szOsFile;
    m_vfs.mxPathname = m_root->mxPathname;
    m_vfs.zName = "power-loss";
    m_vfs.pAppData = this;
    m_vfs.xOpen = &PowerLossVfs::open;
    m_vfs.xDelete = &PowerLossVfs::remove;
    m_vfs.xAccess = [](sqlite3_vfs *v, const char *name, int flags, int *out) {
      return self(v)->m_root->xAccess(self(v)->m_root, name, flags, out);
    };
    m_vfs.xFullPathname = [](sqlite3_vfs *v, const char *name, int n, char *out) {
      return self(v)->m_root->xFullPathname(self(v)->m_root, name, n, out);
    };
    m_vfs.xDlOpen = [](sqlite3_vfs *v, const char *name) {
      return self(v)->m_root->xDlOpen(self(v)->m_root, name);
    };
    m_vfs.xDlError = [](sqlite3_vfs *v, int n, char *out) {
      self(v)->m_root->xDlError(self(v)->m_root, n, out);
    };
    m_vfs.xDlSym = [](sqlite3_vfs *v, void *h, const char *sym) {
      return self(v)->m_root->xDlSym(self(v)->m_root, h, sym);
    };
    m_vfs.xDlClose = [](sqlite3_vfs *v, void *h) { self(v)->m_root->xDlClose(self(v)->m_root, h); };
    m_vfs.xRandomness = [](sqlite3_vfs *v, int n, char *out) {
      return self(v)->m_root->xRandomness(self(v)->m_root, n, out);
    };
    m_vfs.xSleep = [](sqlite3_vfs *v, int us) { return self(v)->m_root->xSleep(self(v)->m_root, us); };
    m_vfs.xCurrentTime = [](sqlite3_vfs *v, double *out) {
      return self(v)->m_root->xCurrentTime(self(v)->m_root, out);
    };
    m_vfs.xGetLastError = [](sqlite3_vfs *v, int n, char *out) {
      return self(v)->m_root->xGetLastError ? self(v)->m_root->xGetLastError(self(v)->m_root, n, out) : 0;
    };
    sqlite3_vfs_register(&m_vfs, 1);
  }
  ~PowerLossVfs() { sqlite3_vfs_unregister(&m_vfs); }
  PowerLossVfs(const PowerLossVfs &) = delete;
  PowerLossVfs &operator=(const PowerLossVfs &) = delete;

  // Whether every known file of folder is on the disk as written.
  bool settled(const QString &folder) {
    std::lock_guard g(m_mutex);
    const QString from = QFileInfo(folder).canonicalFilePath();
    for (const auto &[path, state] : m_files)
      if (QFileInfo(QFileInfo(QString::fromStdString(path)).absolutePath()).canonicalFilePath() == from &&
          !state.pending.empty())
        return false;
    return true;
  }

  // Writes into dir (made when missing) every known file of folder as a
  // power loss now would leave it, under its own name. The number of files
  // whose unsynced writes were lost or garbled.
  int snapshot(const QString &folder, const QString &dir, PowerLoss loss) {
    std::lock_guard g(m_mutex);
    QDir().mkpath(dir);
    int touched = 0;
    const QString from = QFileInfo(folder).canonicalFilePath();
    for (const auto &[path, state] : m_files) {
      const QFileInfo info(QString::fromStdString(path));
      if (info.absolutePath() != from && QFileInfo(info.absolutePath()).canonicalFilePath() != from) continue;
      std::string bytes = state.durable;
      bool exists = state.durableExists;
      if (!state.pending.empty()) ++touched;
      if (loss == PowerLoss::GarbleUnsynced && !state.pending.empty()) {
        bool first = true;
        for (const Op &op : state.pending) {
          Op landed = op;
          if (first && op.kind == Op::Write)
            for (char &c : landed.data) c = char(~c);
          first = first && op.kind != Op::Write;
          apply(bytes, landed);
        }
        exists = true;
      }
      if (!exists) continue;
      QFile out(dir + QLatin1Char('/') + info.fileName());
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) continue;
      out.write(bytes.data(), qint64(bytes.size()));
    }
    return touched;
  }

 private:
  struct Op {
    enum Kind { Write, Truncate } kind = Write;
    sqlite3_int64 offset = 0;  // a write's position, or a truncation's length
    std::string data;
  };
  struct State {
    std::string durable;  // the file as the disk holds it
    bool durableExists = false;
    std::vector<Op> pending;  // written since its last sync, in order
  };
  struct alignas(8) File {
    sqlite3_file base;
    PowerLossVfs *owner;
    std::string *path;  // null for a file without a name (not followed)
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
  };

  static PowerLossVfs *self(sqlite3_vfs *vfs) { return static_cast<PowerLossVfs *>(vfs->pAppData); }
  static File *fileOf(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

  static void apply(std::string &bytes, const Op &op) {
    if (op.kind == Op::Truncate) {
      bytes.resize(size_t(op.offset));
      return;
    }
    const size_t end = size_t(op.offset) + op.data.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    std::memcpy(bytes.data() + op.offset, op.data.data(), op.data.size());
  }

  static int open(sqlite3_vfs *vfs, const char *name, sqlite3_file *f, int flags, int *outFlags) {
    PowerLossVfs *me = self(vfs);
    File *file = fileOf(f);
    file->base.pMethods = nullptr;
    file->owner = me;
    file->path = nullptr;
    const int rc = me->m_root->xOpen(me->m_root, name, file->real(), flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (name) {
      file->path = new std::string(name);
      std::lock_guard g(me->m_mutex);
      if (!me->m_files.count(*file->path)) {
        State state;
        QFile existing(QString::fromStdString(*file->path));
        if (existing.open(QIODevice::ReadOnly)) {
          const QByteArray held = existing.readAll();
          state.durable.assign(held.constData(), size_t(held.size()));
          state.durableExists = true;
        }
        me->m_files.emplace(*file->path, std::move(state));
      }
    }
    file->base.pMethods = &kMethods;
    return SQLITE_OK;
  }

  static int remove(sqlite3_vfs *vfs, const char *name, int dirSync) {
    PowerLossVfs *me = self(vfs);
    const int rc = me->m_root->xDelete(me->m_root, name, dirSync);
    if (rc == SQLITE_OK) {
      std::lock_guard g(me->m_mutex);
      me->m_files.erase(name);
    }
    return rc;
  }

  static int close(sqlite3_file *f) {
    File *file = fileOf(f);
    const int rc = file->real()->pMethods ? file->real()->pMethods->xClose(file->real()) : SQLITE_OK;
    delete file->path;
    file->path = nullptr;
    return rc;
  }

  static int write(sqlite3_file *f, const void *data, int n, sqlite3_int64 offset) {
    File *file = fileOf(f);
    const int rc = file->real()->pMethods->xWrite(file->real(), data, n, offset);
    if (rc == SQLITE_OK && file->path) {
      std::lock_guard g(file->owner->m_mutex);
      Op op;
      op.offset = offset;
      op.data.assign(static_cast<const char *>(data), size_t(n));
      file->owner->m_files[*file->path].pending.push_back(std::move(op));
    }
    return rc;
  }

  static int truncate(sqlite3_file *f, sqlite3_int64 size) {
    File *file = fileOf(f);
    const int rc = file->real()->pMethods->xTruncate(file->real(), size);
    if (rc == SQLITE_OK && file->path) {
      std::lock_guard g(file->owner->m_mutex);
      Op op;
      op.kind = Op::Truncate;
      op.offset = size;
      file->owner->m_files[*file->path].pending.push_back(std::move(op));
    }
    return rc;
  }

  static int sync(sqlite3_file *f, int flags) {
    File *file = fileOf(f);
    const int rc = file->real()->pMethods->xSync(file->real(), flags);
    if (rc == SQLITE_OK && file->path) {
      std::lock_guard g(file->owner->m_mutex);
      State &state = file->owner->m_files[*file->path];
      for (const Op &op : state.pending) apply(state.durable, op);
      state.pending.clear();
      state.durableExists = true;
    }
    return rc;
  }

  static inline const sqlite3_io_methods kMethods = {
      3,
      &PowerLossVfs::close,
      [](sqlite3_file *f, void *out, int n, sqlite3_int64 at) {
        return fileOf(f)->real()->pMethods->xRead(fileOf(f)->real(), out, n, at);
      },
      &PowerLossVfs::write,
      &PowerLossVfs::truncate,
      &PowerLossVfs::sync,
      [](sqlite3_file *f, sqlite3_int64 *size) {
        return fileOf(f)->real()->pMethods->xFileSize(fileOf(f)->real(), size);
      },
      [](sqlite3_file *f, int lock) { return fileOf(f)->real()->pMethods->xLock(fileOf(f)->real(), lock); },
      [](sqlite3_file *f, int lock) { return fileOf(f)->real()->pMethods->xUnlock(fileOf(f)->real(), lock); },
      [](sqlite3_file *f, int *out) {
        return fileOf(f)->real()->pMethods->xCheckReservedLock(fileOf(f)->real(), out);
      },
      [](sqlite3_file *f, int op, void *arg) {
        return fileOf(f)->real()->pMethods->xFileControl(fileOf(f)->real(), op, arg);
      },
      [](sqlite3_file *f) { return fileOf(f)->real()->pMethods->xSectorSize(fileOf(f)->real()); },
      [](sqlite3_file *f) { return fileOf(f)->real()->pMethods->xDeviceCharacteristics(fileOf(f)->real()); },
      [](sqlite3_file *f, int page, int size, int extend, void volatile **out) {
        return fileOf(f)->real()->pMethods->xShmMap(fileOf(f)->real(), page, size, extend, out);
      },
      [](sqlite3_file *f, int offset, int n, int flags) {
        return fileOf(f)->real()->pMethods->xShmLock(fileOf(f)->real(), offset, n, flags);
      },
      [](sqlite3_file *f) { fileOf(f)->real()->pMethods->xShmBarrier(fileOf(f)->real()); },
      [](sqlite3_file *f, int remove) {
        return fileOf(f)->real()->pMethods->xShmUnmap(fileOf(f)->real(), remove);
      },
      [](sqlite3_file *f, sqlite3_int64 at, int n, void **out) {
        return fileOf(f)->real()->pMethods->xFetch(fileOf(f)->real(), at, n, out);
      },
      [](sqlite3_file *f, sqlite3_int64 at, void *p) {
        return fileOf(f)->real()->pMethods->xUnfetch(fileOf(f)->real(), at, p);
      },
  };

  sqlite3_vfs *m_root = nullptr;
  sqlite3_vfs m_vfs;
  std::mutex m_mutex;  // guards m_files
  std::map<std::string, State> m_files;
};

}  // namespace testkit
