/*
 * Checks the strings an attribute panel shows for one record, where a file goes through ofFile and
 * a folder through ofFolder. Each case builds a record with the shared helper, sets the fields it
 * varies and compares finished text, so units, date format and count wording are fixed here.
 */
#include "ui/model/kit/AttributeTexts.h"

#include "utils/FileUtils.h"

#include <gtest/gtest.h>

namespace {

FileAttributeInfo record(const QString &name, const QString &path, const QString &type, qint64 size) {
  FileAttributeInfo r;
  r.fileName = name;
  r.fullName = path;
  r.fileType = type;
  r.fileLength = size;
  return r;
}

TEST(AttributeTextsTest, FilePanelTexts) {
  // The unit changes at 1024, not 1000: 1023 stays "1023B" while 1024 becomes "1.0KB". KB carries
  // one decimal and MB two, and a negative size such as -5 is shown as "0B".
  struct Case {
    qint64 size;
    const char *shown;
  } cases[] = {{0, "0B"}, {1, "1B"}, {1023, "1023B"}, {1024, "1.0KB"}, {1048576, "1.00MB"}, {-5, "0B"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    FileAttributeInfo file = record("报告.pdf", "/docs/报告.pdf", "pdf", c.size);
    file.fileTime = 1700000000;
    const AttributeTexts t = AttributeTexts::ofFile(file);
    EXPECT_EQ(t.size, QString::fromUtf8(c.shown));
    EXPECT_EQ(t.name, "报告.pdf");
    EXPECT_EQ(t.time, FileUtils::getDateFormat(1700000000));
    EXPECT_EQ(t.time.size(), 19) << "yyyy-MM-dd HH:mm:ss";
    EXPECT_TRUE(t.files.isEmpty());
    EXPECT_TRUE(t.folders.isEmpty());
  }
}

TEST(AttributeTextsTest, FolderPanelTexts) {
  struct Case {
    const char *name;
    qint64 files, dirs;
    // Unset and empty are different cases: std::nullopt is shown as "--", while a set but empty
    // QString gives empty text.
    std::optional<QString> updateTime;
    const char *shownFiles, *shownDirs, *shownTime;
  } cases[] = {
      {"an empty folder", 0, 0, QStringLiteral("2024-05-01 08:00:00"), "0个文件", "0个文件夹",
       "2024-05-01 08:00:00"},
      {"a record without a time", 12, 3, std::nullopt, "12个文件", "3个文件夹", "--"},
      {"large counts have no separators", 1234567, 10000, QString(), "1234567个文件", "10000个文件夹", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FileAttributeInfo folder = record("docs", "/docs", QString(), 1048576);
    folder.fileType.reset();  // the opener's record carries no type
    folder.fileNum = c.files;
    folder.dirNum = c.dirs;
    folder.updateTime = c.updateTime;
    const AttributeTexts t = AttributeTexts::ofFolder(folder);
    EXPECT_EQ(t.files, QString::fromUtf8(c.shownFiles));
    EXPECT_EQ(t.folders, QString::fromUtf8(c.shownDirs));
    EXPECT_EQ(t.time, QString::fromUtf8(c.shownTime));
    EXPECT_EQ(t.size, "1.00MB");
    EXPECT_EQ(t.icon, FileUtils::getFileIcon(QStringLiteral("dir"), QStringLiteral("docs")));
  }
}

}  // namespace
