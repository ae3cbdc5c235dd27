/*
 * Pins the texts and values that the FileUtils helpers give for sizes, durations, dates, file
 * types, digests and paths. Tables of cases drive most tests, with the boundary values next to
 * each other so that a changed threshold or rounding shows up. Date tests hold a TzGuard while
 * they call the helpers, since the results depend on the machine's zone. Failing input has a fixed
 * result per helper, such as nullopt, 0 or "-", and callers can tell it from a normal text.
 */
#include "utils/DataTapKit.h"
#include "utils/FileUtils.h"
#include "utils/TzGuard.h"
#include "utils/WriteFile.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTimeZone>

namespace FileUtilsTestFile {  // own names in a unity batch

namespace {

// The units are qint64 so that products such as 500 * kGB are computed in 64 bits; in a 32-bit int
// they would overflow.
constexpr qint64 kKB = 1024;
constexpr qint64 kMB = kKB * kKB;
constexpr qint64 kGB = kMB * kKB;
constexpr qint64 kTB = kGB * kKB;
constexpr qint64 kT = 1700000000;  // 2023-11-15 06:13:20 in Shanghai, 2023-11-14 17:13:20 in New York

// One byte count and its three texts, which differ in spacing, largest unit and rounding.
struct SizeCase {
  qint64 n;
  // Has a space before the unit and stays in GB above 1024 GB. A negative size gives nullopt, not
  // a text.
  std::optional<QString> file;
  // Has no space and goes up to TB; a negative count gives "0B".
  const char *memory;
  // Whole units, rounded up: 1025 bytes are just over 1 KB and give "2KB".
  const char *disk;
};
void PrintTo(const SizeCase &c, std::ostream *os) {
  *os << c.n;
}

class FileUtilsSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileUtilsSizeTest, Texts) {
  const SizeCase &c = GetParam();
  // Compares optionals, so an empty string would not pass for the nullopt expected at -1.
  EXPECT_EQ(FileUtils::getFileSizeFormat(c.n), c.file);
  EXPECT_EQ(FileUtils::getMemoySpaceFormat(c.n), QString::fromLatin1(c.memory));
  EXPECT_EQ(FileUtils::getDiskSpaceFormat(c.n), QString::fromLatin1(c.disk));
}

// The unit is chosen before rounding, so kMB - 1 is "1024.0 KB" and not "1.00 MB". Disk sizes are
// also raised to a nominal size in some ranges: 460 GB becomes "500GB" and 950 GB becomes "1TB",
// while 410 GB and 900 GB stay as they are.
INSTANTIATE_TEST_SUITE_P(
    UnitBoundaries, FileUtilsSizeTest,
    ::testing::Values(SizeCase{-1, std::nullopt, "0B", "0B"}, SizeCase{0, QStringLiteral("0 B"), "0B", "0B"},
                      SizeCase{1, QStringLiteral("1 B"), "1B", "1B"},
                      SizeCase{1023, QStringLiteral("1023 B"), "1023B", "1023B"},
                      SizeCase{1024, QStringLiteral("1.0 KB"), "1.0KB", "1KB"},
                      SizeCase{1025, QStringLiteral("1.0 KB"), "1.0KB", "2KB"},
                      SizeCase{1536, QStringLiteral("1.5 KB"), "1.5KB", "2KB"},
                      SizeCase{kMB - 1, QStringLiteral("1024.0 KB"), "1024.0KB", "1024KB"},
                      SizeCase{kMB, QStringLiteral("1.00 MB"), "1.00MB", "1MB"},
                      SizeCase{kMB + 1, QStringLiteral("1.00 MB"), "1.00MB", "2MB"},
                      SizeCase{kGB - 1, QStringLiteral("1024.00 MB"), "1024.00MB", "1024MB"},
                      SizeCase{kGB, QStringLiteral("1.00 GB"), "1.00GB", "1GB"},
                      SizeCase{2 * kGB + 1, QStringLiteral("2.00 GB"), "2.00GB", "3GB"},
                      SizeCase{410 * kGB, QStringLiteral("410.00 GB"), "410.00GB", "410GB"},
                      SizeCase{460 * kGB, QStringLiteral("460.00 GB"), "460.00GB", "500GB"},
                      SizeCase{500 * kGB, QStringLiteral("500.00 GB"), "500.00GB", "500GB"},
                      SizeCase{900 * kGB, QStringLiteral("900.00 GB"), "900.00GB", "900GB"},
                      SizeCase{950 * kGB, QStringLiteral("950.00 GB"), "950.00GB", "1TB"},
                      SizeCase{kTB - 1, QStringLiteral("1024.00 GB"), "1024.00GB", "1TB"},
                      SizeCase{kTB, QStringLiteral("1024.00 GB"), "1.00TB", "1TB"},
                      SizeCase{kTB * 3 / 2, QStringLiteral("1536.00 GB"), "1.50TB", "2TB"}));

// An exact half rounds as C's printf rounds it (to even), not up.
INSTANTIATE_TEST_SUITE_P(
    ExactHalves, FileUtilsSizeTest,
    ::testing::Values(SizeCase{1280, QStringLiteral("1.2 KB"), "1.2KB", "2KB"},            // 1.25 KB
                      SizeCase{1408, QStringLiteral("1.4 KB"), "1.4KB", "2KB"},            // 1.375 KB
                      SizeCase{kMB * 9 / 8, QStringLiteral("1.12 MB"), "1.12MB", "2MB"},   // 1.125 MB
                      SizeCase{kGB * 21 / 8, QStringLiteral("2.62 GB"), "2.62GB", "3GB"},  // 2.625 GB
                      SizeCase{kTB * 9 / 8, QStringLiteral("1152.00 GB"), "1.12TB", "2TB"}));

// One byte already counts as a full gigabyte, and 8 GB plus one byte gives "9GB". Zero has a text
// of its own, "0G".
TEST(FileUtilsTest, CpuSpaceRoundsUpToWholeGigabytes) {
  EXPECT_EQ(FileUtils::getCpuSpaceFormat(0), QStringLiteral("0G"));
  EXPECT_EQ(FileUtils::getCpuSpaceFormat(1), QStringLiteral("1GB"));
  EXPECT_EQ(FileUtils::getCpuSpaceFormat(8 * kGB), QStringLiteral("8GB"));
  EXPECT_EQ(FileUtils::getCpuSpaceFormat(8 * kGB + 1), QStringLiteral("9GB"));
}

// A duration in seconds with its clock text and its days, hours and minutes text.
struct ClockCase {
  qint64 n;
  const char *mmss;
  const char *ddhhmm;
};
void PrintTo(const ClockCase &c, std::ostream *os) {
  *os << c.n;
}

class FileUtilsClockTest : public ::testing::TestWithParam<ClockCase> {};

// Unlike TimeUtils, a duration under a minute has no minutes part.
TEST_P(FileUtilsClockTest, Texts) {
  EXPECT_EQ(FileUtils::getMMSSFromSS(GetParam().n), QString::fromUtf8(GetParam().mmss));
  EXPECT_EQ(FileUtils::getTimeDDHHMM(GetParam().n), QString::fromUtf8(GetParam().ddhhmm));
}

// Hours in the clock text do not wrap into days: 90061 s is 25 * 3600 + 61, so it reads
// "25:01:01", while the other text splits it into 1 day, 1 hour and 1 minute. That second text
// drops the seconds, so 59 s shows as zero minutes. A negative duration keeps its sign only in the
// clock text.
INSTANTIATE_TEST_SUITE_P(
    Durations, FileUtilsClockTest,
    ::testing::Values(ClockCase{0, "00", "0天0时0分"}, ClockCase{5, "05", "0天0时0分"},
                      ClockCase{59, "59", "0天0时0分"}, ClockCase{60, "01:00", "0天0时1分"},
                      ClockCase{65, "01:05", "0天0时1分"}, ClockCase{3599, "59:59", "0天0时59分"},
                      ClockCase{3600, "01:00:00", "0天1时0分"}, ClockCase{3605, "01:00:05", "0天1时0分"},
                      ClockCase{90061, "25:01:01", "1天1时1分"}, ClockCase{-5, "-5", "0天0时0分"}));

// Device times are shown in the machine's own zone (here Shanghai's).
TEST(FileUtilsTest, DateTextsInTheMachinesZone) {
  {
    // The inner block ends this guard before the Shanghai one is made, so the two never overlap.
    testkit::TzGuard zone("America/New_York");
    EXPECT_EQ(FileUtils::getDateFormat(kT), QStringLiteral("2023-11-14 17:13:20"));
    EXPECT_EQ(FileUtils::getDayFormat(kT), QStringLiteral("2023-11-14"));
  }
  testkit::TzGuard zone("Asia/Shanghai");
  EXPECT_EQ(FileUtils::getDateFormat(kT), QStringLiteral("2023-11-15 06:13:20"));
  // Any instant on 1970-01-01 in the machine's zone is "no time".
  EXPECT_EQ(FileUtils::getDateFormat(0), QStringLiteral("-"));
  // This is 1970-01-01 00:00:00 in Shanghai, and 16 * 3600 - 1 is 23:59:59 on the same day; one
  // second later the first real date text appears.
  EXPECT_EQ(FileUtils::getDateFormat(-8 * 3600), QStringLiteral("-"));
  EXPECT_EQ(FileUtils::getDateFormat(16 * 3600 - 1), QStringLiteral("-"));
  EXPECT_EQ(FileUtils::getDateFormat(16 * 3600), QStringLiteral("1970-01-02 00:00:00"));
  EXPECT_EQ(FileUtils::getDayFormat(kT), QStringLiteral("2023-11-15"));
  // Built in UTC on purpose: there it is 22:13:20 on the 14th, so the expected 06:13:20 on the
  // 15th shows that the helpers convert to the machine's zone, and that the day follows.
  const QDateTime date = QDateTime::fromSecsSinceEpoch(kT, QTimeZone::utc());
  EXPECT_EQ(FileUtils::getTimeFromDate(date), QStringLiteral("2023-11-15 06:13:20"));
  EXPECT_EQ(FileUtils::getMonthFromDate(date), QStringLiteral("2023-11"));
  EXPECT_EQ(FileUtils::getDayFromDate(date), QStringLiteral("2023-11-15"));
}

// Tokyo is UTC+9, so 07:13:20 on the 15th is 22:13:20 UTC on the 14th, which is kT. Text in
// another format gives 0.
TEST(FileUtilsTest, ParsesInSystemZone) {
  testkit::TzGuard zone("Asia/Tokyo");
  EXPECT_EQ(FileUtils::getTimeStmapFromDateString(QStringLiteral("2023-11-15 07:13:20")), kT);
  EXPECT_EQ(FileUtils::getTimeStmapFromDateString(QStringLiteral("15/11/2023")), 0);
  // A time alone does not say which day it belongs to, so only the difference is checked: two and
  // a half hours are 9000 s.
  EXPECT_EQ(FileUtils::getTimeStmapFromTimeString(QStringLiteral("12:30")) -
                FileUtils::getTimeStmapFromTimeString(QStringLiteral("10:00")),
            9000);
  // The hour 24 is out of range and is treated like text that is no time at all.
  EXPECT_EQ(FileUtils::getTimeStmapFromTimeString(QStringLiteral("24:00")), 0);
  EXPECT_EQ(FileUtils::getTimeStmapFromTimeString(QStringLiteral("noon")), 0);
}

// A file name with the category and the icon expected for it.
struct TypeCase {
  const char *name;
  const char *category;
  const char *icon;
};
void PrintTo(const TypeCase &c, std::ostream *os) {
  *os << c.name;
}

class FileUtilsTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FileUtilsTypeTest, CategoryAndIcon) {
  const QString name = QString::fromUtf8(GetParam().name);
  EXPECT_EQ(FileUtils::getFileTypeByName(name), QString::fromUtf8(GetParam().category));
  // The type "file" makes getFileIcon go by the name, so the icon must agree with the category
  // checked above.
  EXPECT_EQ(FileUtils::getFileIcon(QStringLiteral("file"), name), QString::fromUtf8(GetParam().icon));
}

// Only the last extension counts, in upper or lower case: "a.tar.gz" is "zip" and "IMG.JPG" is
// "pic". It is taken from the last path component, so the dot in "/sata/dir.mp3/file" is ignored,
// while a trailing slash does not hide the one in "/sata/song.MP3/". A missing, empty or unknown
// extension gives "default".
INSTANTIATE_TEST_SUITE_P(
    Names, FileUtilsTypeTest,
    ::testing::Values(
        TypeCase{"a.mp3", "audio", "file_icon_music"}, TypeCase{"a.flac", "audio", "file_icon_music"},
        TypeCase{"a.mp4", "video", "列表-文件夹(7)"}, TypeCase{"a.mpeg", "video", "列表-文件夹(7)"},
        TypeCase{"a.m2ts", "video", "列表-文件夹(7)"}, TypeCase{"IMG.JPG", "pic", "列表-文件夹(6)"},
        TypeCase{"a.heic", "pic", "列表-文件夹(6)"}, TypeCase{"a.json", "txt", "列表-文件夹(3)"},
        TypeCase{"a.apk", "apk", "file_icon_unknown"}, TypeCase{"a.tar.gz", "zip", "file_icon_zip"},
        TypeCase{"a.pptx", "ppt", "列表-文件夹(8)"}, TypeCase{"a.pdf", "pdf", "列表-文件夹"},
        TypeCase{"a.exe", "bin", "file_icon_unknown"}, TypeCase{"a.xlsx", "xls", "列表-文件夹(2)"},
        TypeCase{"a.docx", "word", "列表-文件夹(3)"}, TypeCase{"a.htm", "html", "file_icon_unknown"},
        TypeCase{"a.torrent", "torrent", "file_icon_bt"}, TypeCase{"a.xyz", "default", "file_icon_unknown"},
        TypeCase{"README", "default", "file_icon_unknown"},
        TypeCase{"/sata/dir.mp3/file", "default", "file_icon_unknown"},
        TypeCase{"/sata/song.MP3/", "audio", "file_icon_music"},
        TypeCase{"a.", "default", "file_icon_unknown"}));

// Called with one argument, getFileIcon takes the category itself. "xlsx" is accepted here too,
// although getFileTypeByName returns "xls" for such a file, and an empty category gives the
// unknown icon.
TEST(FileUtilsTest, IconTable) {
  const std::pair<const char *, const char *> table[] = {
      {"audio", "file_icon_music"}, {"video", "列表-文件夹(7)"},   {"pic", "列表-文件夹(6)"},
      {"txt", "列表-文件夹(3)"},    {"word", "列表-文件夹(3)"},    {"ppt", "列表-文件夹(8)"},
      {"pdf", "列表-文件夹"},       {"xls", "列表-文件夹(2)"},     {"xlsx", "列表-文件夹(2)"},
      {"zip", "file_icon_zip"},     {"torrent", "file_icon_bt"},   {"apk", "file_icon_unknown"},
      {"bin", "file_icon_unknown"}, {"html", "file_icon_unknown"}, {"default", "file_icon_unknown"},
      {"", "file_icon_unknown"}};
  for (const auto &[category, icon] : table)
    EXPECT_EQ(FileUtils::getFileIcon(QString::fromUtf8(category)), QString::fromUtf8(icon)) << category;
  // For "dir" and "group" the type wins over the name; otherwise "a.mp3" would give the music
  // icon.
  EXPECT_EQ(FileUtils::getFileIcon(QStringLiteral("dir"), QStringLiteral("a.mp3")),
            QStringLiteral("list_icon_folder"));
  EXPECT_EQ(FileUtils::getFileIcon(QStringLiteral("group"), QStringLiteral("a.mp3")),
            QStringLiteral("icon_group_thumb"));
}

// The digest of a file must equal that of the same bytes in memory. An empty file is valid and has
// the digest of no bytes, while a path that cannot be read as a file gives nullopt.
TEST(FileUtilsTest, FileDigest) {
  QTemporaryDir dir;
  const QString root = dir.path();
  const QByteArray fox("The quick brown fox jumps over the lazy dog");
  const QString small = testkit::writeFile(root + "/fox", fox);
  EXPECT_EQ(FileUtils::getFileMD5WithPath(small), QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
  EXPECT_EQ(FileUtils::getFileMD5WithData(fox), QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
  // Read in chunks: a size that is no multiple of the chunk gives the digest of the whole.
  QByteArray big;
  // The low byte of i * 7 runs through all 256 values before it repeats, so the data holds zero
  // bytes, the first one at the start; code that treated it as a C string would give another
  // digest.
  for (int i = 0; i < 30000; ++i) big.append(char(i * 7));
  const QString bigPath = testkit::writeFile(root + "/big", big);
  EXPECT_EQ(FileUtils::getFileMD5WithPath(bigPath), DataTapKit::DG_MD5HashString(big));
  EXPECT_EQ(FileUtils::getFileMD5WithPath(testkit::writeFile(root + "/empty", {})),
            QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
  // A missing file, an empty path and a directory all count as unreadable.
  EXPECT_EQ(FileUtils::getFileMD5WithPath(root + "/missing"), std::nullopt);
  EXPECT_EQ(FileUtils::getFileMD5WithPath(QString()), std::nullopt);
  EXPECT_EQ(FileUtils::getFileMD5WithPath(root), std::nullopt);
}

// A path is accepted only if it starts with one of the known recycle roots. A ".recycle" deeper
// down, as in "/sata/download/a/.recycle", or below another directory gives nullopt, so a caller
// can tell it from a recycled file.
TEST(FileUtilsTest, RecyclePath) {
  const std::pair<const char *, std::optional<QString>> table[] = {
      {"/.recycle/a.txt", QStringLiteral("回收站/a.txt")},
      {"public/.recycle/a", QStringLiteral("回收站/a")},
      {"/sata/download/.recycle/x", QStringLiteral("回收站/x")},
      {"/sata/owapp/.recycle", QStringLiteral("回收站")},
      {"/sata/OWDownload/.recycle/y", QStringLiteral("回收站/y")},
      // The shorter prefix is replaced first, so ".samba" stays.
      {"/sata/download/.recycle/.samba/z", QStringLiteral("回收站/.samba/z")},
      {"/sata/OWDownload/.recycle/.samba/z", QStringLiteral("回收站/.samba/z")},
      {"/sata/download/a/.recycle", std::nullopt},
      {"/sata/public/.recycle", std::nullopt},
      {"", std::nullopt}};
  for (const auto &[path, display] : table)
    EXPECT_EQ(FileUtils::recyclePath(QString::fromUtf8(path)), display) << path;
}

// The key is the part after the first "path=" up to "&session=", still percent-encoded, so the
// same file keeps its key when host, port or session changes. Other parameters before the session
// stay in the key. Without a "path=" the whole URL up to the session is used, and an empty URL
// gives nullopt.
TEST(FileUtilsTest, ImageCacheKeyIsTheDevicePath) {
  const std::pair<const char *, const char *> table[] = {
      {"http://192.0.2.1/drvapi/file/download?path=%2Fsata%2Fa.jpg&session=TOKEN", "%2Fsata%2Fa.jpg"},
      {"http://127.0.0.1:4321/drvapi/file/download?path=%2Fsata%2Fa.jpg&session=OTHER", "%2Fsata%2Fa.jpg"},
      {"http://127.0.0.1/drvapi/file/download?path=%2Fa&action=open&client=ios&session=T",
       "%2Fa&action=open&client=ios"},
      {"http://127.0.0.1/x?path=A?path=B&session=T", "A"},
      {"http://127.0.0.1/thumb.jpg&session=T", "http://127.0.0.1/thumb.jpg"},
      {"http://127.0.0.1/thumb.jpg", "http://127.0.0.1/thumb.jpg"}};
  for (const auto &[url, key] : table)
    EXPECT_EQ(FileUtils::getSDImageCacheKey(QUrl(QString::fromLatin1(url))), QString::fromLatin1(key)) << url;
  EXPECT_EQ(FileUtils::getSDImageCacheKey(QUrl()), std::nullopt);
}

// Trailing slashes are ignored, so a directory gives its own name and not an empty string. A path
// of slashes only gives "/", and an empty path stays empty.
TEST(FileUtilsTest, LastPathComponent) {
  const std::pair<const char *, const char *> table[] = {
      {"/a/b", "b"}, {"/a/b/", "b"},           {"b", "b"}, {"/", "/"}, {"//", "/"},
      {"", ""},      {"外部存储/", "外部存储"}};
  for (const auto &[path, last] : table)
    EXPECT_EQ(FileUtils::lastPathComponent(QString::fromUtf8(path)), QString::fromUtf8(last)) << path;
}

}  // namespace

}  // namespace FileUtilsTestFile
