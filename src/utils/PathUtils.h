#pragma once
// A second set of local folders beside those of DRVGlobalInfo, used by the
// notebook screens for their temporary note files, with its clean-ups, the two
// named image caches and a URL finder.
//
// Layout on this system (D = the user's Documents folder):
//   download root      D/download, one folder per user below it (nickname)
//   temporary root     <application temporary folder>/temp, one folder per user (user name)
//   decoded videos     <application temporary folder>/decodeVideo
//   inbox              <application data folder>/Inbox
// The application's caches and temporary folders are DRVGlobalInfo's
// getCachesPath() and getProcessTemporaryPath(). Clean-ups delete only inside
// the application's own folders: never the whole user cache, /tmp, a trash
// folder or a folder of the user's Documents.
//
// Class-level operations only; each runs on its caller's thread and touches
// the file system directly. The named caches are created once, on first use.

#include "utils/ImageCache.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class PathUtils {
 public:
  PathUtils() = delete;

  // Folders, created with their parents when no folder is there (a failure to
  // create is ignored; the path is answered all the same). Names from the
  // session record become one safe path component.
  static QString getDownloadPath();
  // The current record's nickname, or the last stored record's.
  static QString getDownloadUserPath();
  static QString getTempPath();
  // The current record's user name.
  static QString getTempUserPath();
  static QString getDownloadCameraDecodeVideoPath();
  // The inbox when anything is there, else nothing (never created here).
  static std::optional<QString> getInboxPath();

  // True when something was at the path and is now removed (a folder with its
  // content; a link itself, not its target).
  static bool removePath(const QString &path);
  // True when the move succeeded; it fails when the destination exists.
  static bool moveFileFrom(const QString &source, const QString &destination);
  // True when the source existed and the move succeeded.
  static bool movePath(const QString &source, const QString &destination);
  // Moves to the destination, or with isUnOverride false to the first free
  // name of destination, "<base>_0.<ext>" ... "<base>_98.<ext>" in its folder;
  // answers the name used. When all are taken nothing moves and
  // "<base>_99.<ext>" is answered; a missing source moves nothing.
  static QString movePath(const QString &source, const QString &destination, bool isUnOverride);
  // The client's one rule for a name beside one that is taken: the
  // destination itself, then "<base>_0.<ext>" ... "<base>_98.<ext>" in its
  // folder; the first that `taken` does not claim, or nothing when it claims
  // them all. numberedName gives the n-th ("<base>_<n>.<ext>", the
  // destination itself for n < 0).
  static std::optional<QString> freeName(const QString &destination,
                                         const std::function<bool(const QString &)> &taken);
  static QString numberedName(const QString &destination, int n);
  static constexpr int kLastFreeNumber = 99;
  // True when a folder is there or was made.
  static bool mkDirIfNotExist(const QString &path);

  // Removes every item below the folder, each in the order of a recursive
  // listing (a folder before its content). False when any removal failed,
  // which includes an item already gone with its folder: a folder holding a
  // non-empty sub-folder answers false although it ends up empty. A link as
  // the folder itself is refused (false).
  static bool cleanDirectory(const QString &path);

  // Clears the image caches; true.
  static bool reduceCache();
  // The full clean-up of the application's folders (caches, temporary, inbox,
  // image caches, transfer records, download history); true.
  static bool cleanAllTempDirectory();
  // "%0.2fK", "%0.2fM" or "%0.2fG" of the bytes held in the cleanable folders.
  static QString getAllTempDirSize();

  // The named image caches "DrevanCache" and "DrevanThumbCache".
  static ImageCache &getSDImageCache();
  static ImageCache &getSDThumbImageCache();
  // Clears the disk of the shared cache, disk and memory of the named caches
  // and of the image loader's cache.
  static void cleanImageCache();

  // The URL texts found in the text, in order.
  static QStringList getURLFromStr(const QString &text);

  // The transfer store installs, at start-up, the step of the full clean-up
  // that deletes every transfer record and releases the record store. Until
  // then that step does nothing.
  using TransferRecordsCleaner = std::function<void()>;
  static void setTransferRecordsCleaner(TransferRecordsCleaner cleaner);

  // The application's own data folder (inbox, download history).
  static QString applicationDataPath();
};
