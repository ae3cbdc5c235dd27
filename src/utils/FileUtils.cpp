/*
 * Gathers the display helpers for files: sizes, durations, dates, type names, icons, digests and
 * readable paths. Type and icon lookups form a chain, from the last path component to the
 * extension, to a category, to an icon name. display() turns a device path into its shown text and
 * title by the first rule that fits, using recyclePath() and getGroupPath(), and getTextWith()
 * picks one of the two. Date texts are left to DateText, DateFormatter and TimeUtils. File digests
 * run one at a time behind a shared lock; the other helpers keep no changing state here.
 */
#include "utils/FileUtils.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "utils/DataTapKit.h"
#include "utils/DateFormatter.h"
#include "utils/DateText.h"
#include "utils/StringExtended.h"
#include "utils/TimeUtils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <cmath>
#include <utility>

// Serves both as category name and as the file extension compared in getFileTypeByName().
const QString FileUtils::kBtSeedCategory = QStringLiteral("torrent");

namespace {

constexpr qint64 kKB = 1024;
constexpr qint64 kMB = kKB * 1024;
constexpr qint64 kGB = kMB * 1024;
constexpr qint64 kTB = kGB * 1024;

// The integer part, plus one when the fraction is above 0.
long long roundUp(double x) {
  // 2.0 stays 2 and 2.01 becomes 3.
  const double whole = std::trunc(x);
  return static_cast<long long>(x - whole > 0 ? whole + 1 : whole);
}

// Device times are shown in the machine's own zone, as the transfer lists
// show theirs.
QString fileShown(const QDateTime &date, const QString &pattern) {
  return DateFormatter(pattern).string(date);
}

struct Category {
  const char *name;
  QStringList extensions;
};

// Built on the first call and shared afterwards. Extensions are in lower case because the lookup
// lowers the name's extension before comparing.
const std::vector<Category> &categories() {
  static const std::vector<Category> table = {
      {"audio", {"mp3", "wma", "wav", "aac", "ape", "m4a", "flac", "ogg"}},
      {"video", {"f4v",  "m4v", "vob", "m2ts", "mts", "swf", "hevc", "qlv", "mp4", "avi",
                 "rmvb", "3gp", "rm",  "asf",  "wmv", "flv", "mov",  "mkv", "mpg", "mpeg"}},
      {"pic", {"tif", "tiff", "heic", "jpg", "png", "bmp", "jpeg", "gif"}},
      {"txt", {"txt", "log", "xml", "json"}},
      {"apk", {"apk"}},
      {"zip", {"zip", "rar", "tar", "jar", "gz"}},
      {"ppt", {"ppt", "pptx"}},
      {"pdf", {"pdf"}},
      {"bin", {"bin", "exe"}},
      {"xls", {"xls", "xlsx"}},
      {"word", {"doc", "docx"}},
      {"html", {"html", "htm"}},
  };
  return table;
}

// Maps a category to its image name. Categories with no entry, such as "apk", "bin" and "html",
// get the unknown-file icon from getFileIcon().
const std::vector<std::pair<QString, QString>> &icons() {
  static const std::vector<std::pair<QString, QString>> table = {
      {QStringLiteral("audio"), QStringLiteral("file_icon_music")},
      {QStringLiteral("video"), QStringLiteral("列表-文件夹(7)")},
      {QStringLiteral("pic"), QStringLiteral("列表-文件夹(6)")},
      {QStringLiteral("txt"), QStringLiteral("列表-文件夹(3)")},
      {QStringLiteral("word"), QStringLiteral("列表-文件夹(3)")},
      {QStringLiteral("ppt"), QStringLiteral("列表-文件夹(8)")},
      {QStringLiteral("pdf"), QStringLiteral("列表-文件夹")},
      {QStringLiteral("xls"), QStringLiteral("列表-文件夹(2)")},
      {QStringLiteral("xlsx"), QStringLiteral("列表-文件夹(2)")},
      {QStringLiteral("zip"), QStringLiteral("file_icon_zip")},
      {FileUtils::kBtSeedCategory, QStringLiteral("file_icon_bt")},
  };
  return table;
}

const QStringList &recyclePrefixes() {
  static const QStringList prefixes = {
      QStringLiteral("/.recycle"),
      QStringLiteral("public/.recycle"),
      QStringLiteral("/sata/download/.recycle"),
      QStringLiteral("/sata/owapp/.recycle"),
      QStringLiteral("/sata/OWDownload/.recycle"),
      QStringLiteral("/sata/download/.recycle/.samba"),
      QStringLiteral("/sata/OWDownload/.recycle/.samba"),
  };
  return prefixes;
}

// Created on first use, so it is ready even for a call made during static initialisation.
QMutex &digestLock() {
  static QMutex m;
  return m;
}

}  // namespace

std::optional<QString> FileUtils::getFileSizeFormat(qint64 n) {
  // A negative size has no text at all, unlike the memory and disk forms below, which show it as
  // "0B".
  if (n < 0) return std::nullopt;
  if (n == 0) return QStringLiteral("0 B");
  if (n < kKB) return QString::asprintf("%lld B", static_cast<long long>(n));
  if (n < kMB) return StringExtended::cFormat("%.1f KB", double(n) / kKB);
  if (n < kGB) return StringExtended::cFormat("%.2f MB", double(n) / kMB);
  // There is no terabyte step here: 2 TB is written as 2048 GB.
  return StringExtended::cFormat("%.2f GB", double(n) / kGB);
}

// Like getFileSizeFormat() but without the space before the unit, and with a terabyte step.
QString FileUtils::getMemoySpaceFormat(qint64 n) {
  if (n <= 0) return QStringLiteral("0B");
  if (n < kKB) return QString::asprintf("%lldB", static_cast<long long>(n));
  if (n < kMB) return StringExtended::cFormat("%.1fKB", double(n) / kKB);
  if (n < kGB) return StringExtended::cFormat("%.2fMB", double(n) / kMB);
  if (n < kTB) return StringExtended::cFormat("%.2fGB", double(n) / kGB);
  return StringExtended::cFormat("%.2fTB", double(n) / kTB);
}

// Whole units, rounded up: 1025 bytes is "2KB". From one gigabyte on, sizes near a common disk
// size snap to it.
QString FileUtils::getDiskSpaceFormat(qint64 n) {
  if (n <= 0) return QStringLiteral("0B");
  if (n < kKB) return QString::asprintf("%lldB", static_cast<long long>(n));
  if (n < kMB) return QString::asprintf("%lldKB", roundUp(double(n) / kKB));
  if (n < kGB) return QString::asprintf("%lldMB", roundUp(double(n) / kMB));
  if (n < kTB) {
    // Disks are sold in round sizes: the steps compare in single precision,
    // the plain case rounds the exact quotient up.
    const double gb = double(n) / kGB;
    const float x = static_cast<float>(gb);
    // A disk of 10^12 bytes comes to about 931 here and shows as 1TB; one of 512 * 10^9 bytes
    // comes to about 477 and shows as 500GB. Values from 500 to 900 are just rounded up.
    if (x > 900) return QStringLiteral("1TB");
    if (x > 410 && x < 500) return QStringLiteral("500GB");
    return QString::asprintf("%lldGB", roundUp(gb));
  }
  // Single precision drops a tiny excess before rounding: 2 TB plus 4096 bytes becomes exactly 2.0
  // and shows "2TB", where double precision would round up to 3.
  return QString::asprintf("%lldTB", roundUp(static_cast<float>(double(n) / kTB)));
}

QString FileUtils::getCpuSpaceFormat(qint64 n) {
  // Zero has its own text, "0G"; any positive amount rounds up to whole gigabytes, so 7.6 shows as
  // "8GB".
  if (n == 0) return QStringLiteral("0G");
  return QString::asprintf("%lldGB", roundUp(double(n) / kGB));
}

QString FileUtils::getTimeDDHHMM(qint64 n) {
  return TimeUtils::getTimeDDHHMM(n);
}

// Leading parts appear only when needed: 45 gives "45", 75 gives "01:15" and 3661 gives
// "01:01:01".
QString FileUtils::getMMSSFromSS(qint64 n) {
  const auto two = [](qint64 v) { return QString::asprintf("%02lld", static_cast<long long>(v)); };
  QString hours;
  QString minutes;
  const bool underAnHour = n > -3600 && n < 3600;
  if (!underAnHour) hours = two(n / 3600) + QLatin1Char(':');
  // Past an hour the minutes are written even when they are 0, so 3605 gives "01:00:05" and not
  // "01:05".
  if (!underAnHour || n < -59 || n > 59) minutes = two((n % 3600) / 60) + QLatin1Char(':');
  return hours + minutes + two(n % 60);
}

QString FileUtils::getNowTimeTimestamp() {
  return QString::number(QDateTime::currentSecsSinceEpoch());
}

QString FileUtils::getDateFormat(qint64 secondsSince1970) {
  return DateText::of(secondsSince1970);
}

QString FileUtils::getDayFormat(qint64 secondsSince1970) {
  return DateText::dayOf(secondsSince1970);
}

QString FileUtils::getTimeFromDate(const QDateTime &date) {
  return fileShown(date, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString FileUtils::getMonthFromDate(const QDateTime &date) {
  return fileShown(date, QStringLiteral("yyyy-MM"));
}

QString FileUtils::getDayFromDate(const QDateTime &date) {
  return fileShown(date, QStringLiteral("yyyy-MM-dd"));
}

qint64 FileUtils::getTimeStmapFromTimeString(const QString &text) {
  // The pattern names no day, so the result lies on 1970-01-01 in the machine's zone: "08:30" at
  // UTC+8 is 00:30 UTC, or 1800. Text that does not match gives 0.
  const auto date = DateFormatter(QStringLiteral("HH:mm")).date(text);
  return date ? date->toSecsSinceEpoch() : 0;
}

qint64 FileUtils::getTimeStmapFromDateString(const QString &text) {
  return TimeUtils::getTimeStmapFromDateString(text);
}

QString FileUtils::lastPathComponent(const QString &path) {
  // Trailing slashes do not count: for "/a/b//" end stops at 4, the slash before it is at 2, and
  // the result is "b". A path of slashes alone gives "/", and an empty path gives an empty text.
  qsizetype end = path.size();
  while (end > 0 && path.at(end - 1) == QLatin1Char('/')) --end;
  if (end == 0) return path.isEmpty() ? QString() : QStringLiteral("/");
  // Without a slash this is -1, and the arithmetic below then takes the name from its start.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
  return path.mid(slash + 1, end - slash - 1);
}

QString FileUtils::getFileTypeByName(const QString &name) {
  // Cutting to the last component first keeps a dot in a folder name, as in "/v1.2/readme", from
  // being taken for an extension.
  const QString last = lastPathComponent(name);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return QStringLiteral("default");
  // Only the part after the last dot counts, so "a.tar.gz" is looked up as "gz". A name ending in
  // a dot has an empty extension and falls to "default".
  const QString ext = last.mid(dot + 1).toLower();
  for (const Category &c : categories())
    if (c.extensions.contains(ext)) return QString::fromLatin1(c.name);
  if (ext == kBtSeedCategory) return kBtSeedCategory;
  return QStringLiteral("default");
}

QString FileUtils::getFileIcon(const QString &category) {
  for (const auto &[name, icon] : icons())
    if (name == category) return icon;
  return QStringLiteral("file_icon_unknown");
}

QString FileUtils::getFileIcon(const QString &type, const QString &fileName) {
  // The type is checked before the name, so a folder called "old.zip" keeps its folder icon.
  if (type == QLatin1String("dir")) return QStringLiteral("list_icon_folder");
  if (type == QLatin1String("group")) return QStringLiteral("icon_group_thumb");
  return getFileIcon(getFileTypeByName(fileName));
}

QString FileUtils::getFileMD5WithData(const QByteArray &data) {
  return DataTapKit::DG_MD5HashString(data);
}

std::optional<QString> FileUtils::getFileMD5WithPath(const QString &path) {
  // Held until the function returns, so a second caller waits for the whole file ahead of it, not
  // just for one chunk.
  QMutexLocker g(&digestLock());
  DRVLOG("md5 start: %s", path.toUtf8().constData());
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Logs from its destructor, so the lines appear on each return after a successful open,
  // including a read error. Declared after the file, it runs before the file is closed.
  struct CloseLog {
    ~CloseLog() {
      DRVLOG("relase01");
      DRVLOG("relase02");
    }
  } closeLog;
  QCryptographicHash md5(QCryptographicHash::Md5);
  // Reading in pieces of 8192 bytes keeps memory use the same for any file size.
  QByteArray chunk(8192, Qt::Uninitialized);
  for (;;) {
    const qint64 got = file.read(chunk.data(), chunk.size());
    // A read error gives nothing rather than the digest of the part read so far. An empty file is
    // no error and gets the digest of no bytes.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    md5.addData(QByteArrayView(chunk.constData(), got));
  }
  DRVLOG("md5 end");
  return QString::fromLatin1(md5.result().toHex());
}

std::optional<QString> FileUtils::recyclePath(const QString &path) {
  QString text = path;
  // Once a prefix is replaced the text begins with 回收站, so no later prefix can match.
  // "/sata/download/.recycle/a.txt" becomes "回收站/a.txt".
  for (const QString &prefix : recyclePrefixes())
    if (text.startsWith(prefix)) text.replace(prefix, QStringLiteral("回收站"));
  // Tests the result, not whether a replacement took place, so a path already beginning with 回收站
  // comes back unchanged instead of as nothing.
  if (!text.startsWith(QStringLiteral("回收站"))) return std::nullopt;
  return text;
}

QString FileUtils::getGroupPath(const QString &path) {
  const QVariantMap groups = DRVGlobalInfo::getGlobalGroupDictory();
  QString text = path;
  // Each key is replaced wherever it occurs in the text, not just as a whole path component, and
  // later keys work on the text earlier ones have changed. A group without a name leaves an empty
  // text in place of its key.
  for (auto it = groups.cbegin(); it != groups.cend(); ++it)
    text.replace(it.key(), it.value().toMap().value(QStringLiteral("name")).toString());
  return QStringLiteral("群组空间/") + text;
}

namespace {

// The device's root path and public-space path, as the protocol handler names them.
const QString kRootPath = QStringLiteral("/");
// Has no leading slash, unlike the root path, so "/public/" does not match it.
const QString kPublicPath = QStringLiteral("public/");

// The text is the readable form of the whole path; the title is the short name for its last part.
struct Display {
  QString text;
  QString title;
};

QString replaced(QString text, const QString &what, const QString &with) {
  return text.replace(what, with);
}

// The first rule that matches the path sets the display text and the title.
Display display(const QString &p) {
  const auto last = &FileUtils::lastPathComponent;
  // The label for external storage depends on the device model.
  const QString usb = DRVGlobalInfo::getP7() || DRVGlobalInfo::getM4Pro() ? QStringLiteral("USB")
                                                                          : QStringLiteral("外部存储");
  const auto startsWith = [&p](const char *prefix) { return p.startsWith(QLatin1String(prefix)); };
  // For rules that swap a prefix for a name: the path equal to whole is titled with that name, and
  // deeper paths with their own last component.
  const auto under = [&p](const QString &prefix, const QString &name, const QString &whole) -> Display {
    const QString d = replaced(p, prefix, name);
    return {d, p == whole ? name : FileUtils::lastPathComponent(p)};
  };

  // The order of the rules matters. Exact and longer paths stand before the prefixes that would
  // also catch them, and the plain "/sata/" rule comes near the end, after the special folders
  // below it.
  if (startsWith("/baiduSync"))
    return {replaced(p, QStringLiteral("/baiduSync"), QStringLiteral("百度网盘")),
            QStringLiteral("百度网盘")};
  if (startsWith("fastfolder")) return {p, QStringLiteral("快捷文件夹")};
  if (startsWith("star")) return {p, QStringLiteral("收藏")};
  if (p == QLatin1String("/sata/usbdisk/")) return {replaced(p, QStringLiteral("/sata/usbdisk"), usb), usb};
  if (startsWith("/sata/usbdisk")) {
    const QString d = replaced(p, QStringLiteral("/sata/usbdisk"), QStringLiteral("外部存储"));
    // Taken from the replaced text, so "/sata/usbdisk" itself is titled 外部存储 and not "usbdisk".
    return {d, last(d)};
  }
  if (startsWith("/usbdisk")) {
    const QString d = replaced(p, QStringLiteral("/usbdisk"), QStringLiteral("外部存储"));
    return {d, p == QLatin1String("/usbdisk/") ? usb : last(d)};
  }
  if (startsWith("/sata/storagedisk")) {
    const QString d = replaced(p, QStringLiteral("/sata/storagedisk"), QStringLiteral("外挂盘"));
    return {d, p == QLatin1String("/sata/storagedisk/") ? QStringLiteral("外挂盘") : last(d)};
  }
  if (startsWith("/sata/download/complete"))
    return under(QStringLiteral("/sata/download/complete"), QStringLiteral("离线下载"),
                 QStringLiteral("/sata/download/complete/"));
  if (startsWith("/sata/download/.incomplete/qbittorrent"))
    return under(QStringLiteral("/sata/download/.incomplete/qbittorrent"), QStringLiteral("离线下载"),
                 QStringLiteral("/sata/download/.incomplete/qbittorrent"));
  if (startsWith("/sata/OWDownload/completed"))
    return under(QStringLiteral("/sata/OWDownload/completed"), QStringLiteral("doru"),
                 QStringLiteral("/sata/OWDownload/completed"));
  // Has to come before the public-space rule, which would otherwise claim "public/.recycle".
  if (const auto recycle = FileUtils::recyclePath(p))
    return {*recycle, *recycle == QLatin1String("回收站") ? *recycle : last(*recycle)};
  if (p == kRootPath) return {QStringLiteral("我的空间") + p, QStringLiteral("我的空间")};
  if (p.contains(QLatin1String("/.SafeBox"))) {
    const QString d = replaced(p, QStringLiteral("/.SafeBox"), QStringLiteral("保险箱"));
    return {d, last(d)};
  }
  if (startsWith("group")) {
    const QString d =
        replaced(FileUtils::getGroupPath(p), QStringLiteral("group/"), QStringLiteral("群组空间/"));
    return {d, last(d)};
  }
  // "public/docs/a.txt" shows as "公共空间/docs/a.txt" with the title "a.txt".
  if (p.startsWith(kPublicPath))
    return {replaced(p, kPublicPath, QStringLiteral("公共空间/")),
            p == kPublicPath ? QStringLiteral("公共空间") : last(p)};
  if (startsWith("/sata/")) return {p, last(p)};
  // Whatever no rule claimed counts as the user's own space: "/photos/a.jpg" shows as
  // "我的空间/photos/a.jpg".
  return {QStringLiteral("我的空间") + p, last(p)};
}

}  // namespace

QString FileUtils::getTextWith(const QString &path, bool isTitle) {
  const Display d = display(path);
  return isTitle ? d.title : d.text;
}

std::optional<QString> FileUtils::getSDImageCacheKey(const QUrl &url) {
  if (url.isEmpty()) return std::nullopt;
  QString text = url.toString(QUrl::FullyEncoded);
  // The session and all that follows it are cut off, so the same picture keeps its key when the
  // session changes.
  const qsizetype session = text.indexOf(QLatin1String("&session="));
  if (session >= 0) text.truncate(session);
  static const QLatin1String kPath("?path=");
  const qsizetype path = text.indexOf(kPath);
  // A URL without a path parameter is its own key, minus the session.
  if (path < 0) return text;
  const qsizetype from = path + kPath.size();
  const qsizetype next = text.indexOf(kPath, from);
  // Takes what lies between the first "?path=" and a second one, or the end of the text:
  // "?path=/a.jpg&session=1" gives "/a.jpg". A length of -1 means the rest of the string.
  return text.mid(from, next < 0 ? -1 : next - from);
}
