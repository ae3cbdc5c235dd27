// The resume history: its keys, how download ends change it, and its file.
#include "network/Manager/transfer/download/ResumableDownLoadTool.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Ends in "&" so that a test can append any session and get the same download under another login.
const QString kBase = "http://127.0.0.1:5123/drvapi/file/download?path=%2F%61&action=open&client=ios&";

TEST(ResumableDownLoadToolTest, KeysAreThePathPartWithoutTheSession) {
  const struct {
    QString url;
    QString key;
  } cases[] = {
      {kBase + "session=tok1", "/drvapi/file/download?path=%2F%61&action=open&client=ios"},
      {kBase + "session=tok1&action=open", "/drvapi/file/download?path=%2F%61&action=open&client=ios"},
      {"http://h/x?path=a&session=s", "http://h/x?path=a"},
      {"http://h/drvapi/file/download?path=a", "/drvapi/file/download?path=a"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ResumableDownLoadTool::getDownloadHistoryKey(c.url), c.key) << qPrintable(c.url);
  EXPECT_EQ(ResumableDownLoadTool::getDownloadHistoryKey(kBase + "session=first"),
            ResumableDownLoadTool::getDownloadHistoryKey(kBase + "session=second"));
}

TEST(ResumableDownLoadToolTest, AFailureLeavesAnEntryAndALaterSuccessDropsIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath(ResumableDownLoadTool::kFileName);
  const QString key = ResumableDownLoadTool::getDownloadHistoryKey(kBase);
  {
    // The inner scope destroys this tool before the next one opens the same path, so what the
    // second one knows can only come from the file.
    ResumableDownLoadTool tool(path);
    EXPECT_TRUE(QFile::exists(path));  // a first start writes the empty history
    EXPECT_TRUE(tool.downLoadHistoryDictionary().isEmpty());

    tool.downLoadData(kBase + "session=a", -1001);
    // The explicit length 9 (6 + 1 + 2) carries the zero byte inside the data; without it the
    // array would end after "resume".
    tool.downLoadData("http://h/drvapi/file/download?path=b&session=z", -1005, QByteArray("resume\0me", 9));
    EXPECT_EQ(tool.downLoadHistoryDictionary().size(), 2);
    EXPECT_EQ(tool.downLoadHistoryDictionary().value(key), QByteArray());
  }
  // The file keeps both entries, data included.
  ResumableDownLoadTool again(path);
  const auto history = again.downLoadHistoryDictionary();
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history.value("/drvapi/file/download?path=b"), QByteArray("resume\0me", 9));

  again.downLoadData(kBase + "session=other", std::nullopt);  // success, another session
  EXPECT_FALSE(again.downLoadHistoryDictionary().contains(key));
  again.downLoadData("http://h/drvapi/file/download?path=b&session=y", -3003);  // cannot write
  EXPECT_TRUE(again.downLoadHistoryDictionary().isEmpty());
  // A third tool reads the file afresh, which shows that the removals were written and not just
  // made in memory.
  EXPECT_TRUE(ResumableDownLoadTool(path).downLoadHistoryDictionary().isEmpty());
}

TEST(ResumableDownLoadToolTest, CancelDropsTheEntryAndNoKeyNoDataStoresNothing) {
  QTemporaryDir dir;
  ResumableDownLoadTool tool(dir.filePath(ResumableDownLoadTool::kFileName));
  tool.saveHistoryWithKey("", {});
  EXPECT_TRUE(tool.downLoadHistoryDictionary().isEmpty());
  // Saved under one session and cancelled under another: both calls must reduce the URL to the
  // same key, or the entry would stay.
  tool.saveHistoryWithKey(kBase + "session=s", "data");
  tool.cancelTaskWithUrl(kBase + "session=t");
  EXPECT_TRUE(tool.downLoadHistoryDictionary().isEmpty());
}

TEST(ResumableDownLoadToolTest, AnUnreadableHistoryIsKeptAsideAndStartsEmpty) {
  QTemporaryDir dir;
  const QString path = dir.filePath(ResumableDownLoadTool::kFileName);
  // The first sample is readable markup with an integer where data belongs; the second is not
  // markup at all, and needs its length of 10 because it starts with a zero byte.
  for (const QByteArray &bad : {QByteArray("<plist><dict><key>k</key><integer>1</integer></dict></plist>"),
                                QByteArray("\x00\x01 not xml", 10)}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bad);
    f.close();
    ResumableDownLoadTool tool(path);
    EXPECT_TRUE(tool.downLoadHistoryDictionary().isEmpty());
    // In the second round a ".bad" file from the first already exists, so the newer bytes must
    // replace it for the comparison to hold.
    QFile kept(path + ".bad");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bad);
  }
}

}  // namespace
