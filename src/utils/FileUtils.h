#pragma once
// Texts the screens show for files and devices: byte counts, durations and
// dates, the category and icon of a file, digests of files, the display text
// of a device path and the image-cache key of a device file URL.
//
// Class-level operations only; none keeps state. getFileMD5WithPath() digests
// one file at a time process-wide (a class-wide lock); everything else runs on
// the caller's thread. Dates are shown and parsed in the system's zone (TZ:
// the machine's own).
//
// TimeUtils holds twins of some of these names whose texts differ: keep each
// class's own.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>

class FileUtils {
 public:
  FileUtils() = delete;

  // The extension, and category, of BitTorrent seed files.
  static const QString kBtSeedCategory;

  // Size texts with binary units (KB = 1024 bytes).
  // "0 B", "1023 B", "1.0 KB", "1.00 MB", "1.00 GB" (GB also above a TB);
  // nothing for a negative count.
  static std::optional<QString> getFileSizeFormat(qint64 n);
  // As above without the blank, up to TB; "0B" for 0 or a negative count.
  static QString getMemoySpaceFormat(qint64 n);
  // Whole units rounded up ("2KB" for 1025 bytes), with the disk-size steps of
  // the GB range ("500GB", "1TB"); "0B" for 0 or a negative count.
  static QString getDiskSpaceFormat(qint64 n);
  // Whole GB rounded up; "0G" for 0.
  static QString getCpuSpaceFormat(qint64 n);

  // "%d天%d时%d分" of a duration.
  static QString getTimeDDHHMM(qint64 n);
  // Clock text of a duration: "05" for 5, "01:05" for 65, "01:00:05" for 3605.
  static QString getMMSSFromSS(qint64 n);
  // The current time as whole seconds since 1970, in decimal.
  static QString getNowTimeTimestamp();

  // DateText::of and DateText::dayOf (utils/DateText.h), which hold the one
  // rule for "no time" ("-").
  static QString getDateFormat(qint64 secondsSince1970);   // "yyyy-MM-dd HH:mm:ss"
  static QString getDayFormat(qint64 secondsSince1970);    // "yyyy-MM-dd"
  static QString getTimeFromDate(const QDateTime &date);   // "yyyy-MM-dd HH:mm:ss"
  static QString getMonthFromDate(const QDateTime &date);  // "yyyy-MM"
  static QString getDayFromDate(const QDateTime &date);    // "yyyy-MM-dd"
  // "HH:mm" on 1970-01-01 in the system's zone; only differences of two such
  // values mean anything. 0 when the text does not parse.
  static qint64 getTimeStmapFromTimeString(const QString &text);
  // "yyyy-MM-dd HH:mm:ss" in the system's zone; 0 when it does not parse.
  static qint64 getTimeStmapFromDateString(const QString &text);

  // The category of a file name or path by the lower-cased extension of its
  // last component: "audio", "video", "pic", "txt", "apk", "zip", "ppt", "pdf",
  // "bin", "xls", "word", "html", kBtSeedCategory, else "default".
  static QString getFileTypeByName(const QString &name);
  // The list icon of a category.
  static QString getFileIcon(const QString &category);
  // The list icon of a device entry: folders and groups by the device's type
  // ("dir", "group"), files by their name.
  static QString getFileIcon(const QString &type, const QString &fileName);

  // MD5 as 32 lower-case hex digits.
  static QString getFileMD5WithData(const QByteArray &data);
  // MD5 of a local file, or nothing when it cannot be opened or read.
  static std::optional<QString> getFileMD5WithPath(const QString &path);

  // A group-space path with each group identifier of the group-space table
  // (DRVGlobalInfo::getGlobalGroupDictory) replaced by the group's "name",
  // behind "群组空间/".
  static QString getGroupPath(const QString &path);

  // The recycle-bin display text of a device path ("回收站/..."), or nothing
  // for a path outside every recycle bin.
  static std::optional<QString> recyclePath(const QString &path);

  // The display text of a device path ("我的空间/...", "公共空间/...",
  // "外部存储/...", ...), or with isTitle its title (the space's name or the
  // path's last component). Reads the current device's model.
  static QString getTextWith(const QString &path, bool isTitle);

  // The image-cache key of a device file URL: the device path of its "path"
  // query value, without the session token and the device address, so one
  // device file keeps one key across sessions. Nothing for an empty URL.
  static std::optional<QString> getSDImageCacheKey(const QUrl &url);

  // The last component of a path: trailing slashes do not count; "/" stays "/".
  static QString lastPathComponent(const QString &path);
};
