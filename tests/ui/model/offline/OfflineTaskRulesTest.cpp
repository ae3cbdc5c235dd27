// The offline-download rules as tables: qBittorrent states by segment, what a
// row shows, what its buttons send, where a link goes.
#include "ui/model/offline/OfflineTaskRules.h"

#include "fakes/FakeOfflinePorts.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using namespace OfflineTaskRules;
using offlinefakes::aria2Row;
using offlinefakes::qbtEntry;

// Feeds fixed inputs to the rule functions and compares complete results, with no view model,
// clock or back end involved. qbtRow turns a torrent's JSON entry into the same row type aria2
// tasks use, or into nothing if the entry belongs to the other segment or cannot be read. The
// later rules work on that common row: rowLook derives what is displayed, while operationCommand
// and deleteCommand pick the request for a button. Link routing and the torrent suffix check stand
// apart and work on plain text.
TEST(OfflineTaskRulesTest, QbittorrentStatesLandInTheirSegment) {
  // A null status means that the segment must not show the entry. Each state in the table has
  // exactly one segment, so no torrent is listed twice or lost. An unknown or missing state counts
  // as complete.
  struct Case {
    const char *state;  // nullptr: no "state"
    const char *running;
    qint64 runningType;
    const char *finished;
  } cases[] = {
      {"pausedDL", "paused", 1, nullptr},          {"stoppedDL", "paused", 1, nullptr},
      {"queuedDL", "waiting", 0, nullptr},         {"stalledDL", "downloading", 0, nullptr},
      {"downloading", "downloading", 0, nullptr},  {"checkingDL", "downloading", 0, nullptr},
      {"metaDL", "downloading", 0, nullptr},       {"forcedDL", "downloading", 0, nullptr},
      {"allocating", "downloading", 0, nullptr},   {"checkingResumeData", "downloading", 0, nullptr},
      {"moving", "downloading", 0, nullptr},       {"error", nullptr, 0, "error"},
      {"missingFiles", nullptr, 0, "error"},       {"stalledUP", nullptr, 0, "complete"},
      {"uploading", nullptr, 0, "complete"},       {"pausedUP", nullptr, 0, "complete"},
      {"someFutureState", nullptr, 0, "complete"}, {nullptr, nullptr, 0, "complete"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state ? c.state : "(none)");
    QJsonObject entry = qbtEntry("h1", c.state ? c.state : "");
    // Removes the key altogether, so the last case tests a missing state rather than an empty one.
    if (!c.state) entry.remove("state");
    const auto running = qbtRow(entry, Segment::Running);
    const auto finished = qbtRow(entry, Segment::Finished);
    // Checked with ASSERT because the blocks below compare with the table's status text, which is
    // null for the segment that should give no row.
    ASSERT_EQ(running.has_value(), c.running != nullptr);
    ASSERT_EQ(finished.has_value(), c.finished != nullptr);
    if (running) {
      EXPECT_EQ(running->status, c.running);
      // Only the paused and stopped states have type 1. A queued torrent shows as waiting but
      // keeps type 0, like one that is downloading.
      EXPECT_EQ(running->type, c.runningType);
      EXPECT_EQ(running->source, "qbt");
      EXPECT_EQ(running->gid, "h1");
      // The speed arrives as a JSON number and is stored as decimal text, the form aria2 rows
      // carry too.
      EXPECT_EQ(running->downloadSpeed, "2048");
    }
    if (finished) {
      EXPECT_EQ(finished->status, c.finished);
      // Type 2 marks every finished row, failed ones included; only the status tells the two
      // apart.
      EXPECT_EQ(finished->type, 2);
    }
  }
}

TEST(OfflineTaskRulesTest, EntriesThatCannotBeShownAreSkipped) {
  // Every broken object starts as a valid pausedDL entry, which would give a running row. The one
  // changed field is therefore the only reason for a refusal.
  QJsonObject noHash = qbtEntry("h", "pausedDL");
  noHash.remove("hash");
  QJsonObject textSize = qbtEntry("h", "pausedDL");
  // Digits in a string are not converted: size has to be a JSON number.
  textSize["size"] = "100";
  QJsonObject noSpeed = qbtEntry("h", "pausedDL");
  noSpeed.remove("dlspeed");
  QJsonObject numberName = qbtEntry("h", "pausedDL");
  numberName["name"] = 7;
  // Numbers no 64-bit integer holds (what fuzzing found cast unchecked).
  QJsonObject hugeSize = qbtEntry("h", "pausedDL");
  hugeSize["size"] = 1e300;
  QJsonObject hugeCompleted = qbtEntry("h", "pausedDL");
  hugeCompleted["completed"] = -1e19;
  QJsonObject hugeSpeed = qbtEntry("h", "pausedDL");
  // Just above the largest signed 64-bit value, about 9.22e18. Converting such a double to qint64
  // is undefined in C++, so the range has to be checked before the cast.
  hugeSpeed["dlspeed"] = 9.3e18;
  const QList<std::pair<const char *, QJsonValue>> skipped{{"a number", 5},
                                                           {"size beyond 64 bits", hugeSize},
                                                           {"completed beyond 64 bits", hugeCompleted},
                                                           {"speed beyond 64 bits", hugeSpeed},
                                                           {"a text", "x"},
                                                           {"a list", QJsonArray{1}},
                                                           {"no hash", noHash},
                                                           {"size as text", textSize},
                                                           {"no speed", noSpeed}};
  for (const auto &[name, entry] : skipped) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(qbtRow(entry, Segment::Running));
    // Both segments are asked, so that an entry refused by one cannot turn up in the other.
    EXPECT_FALSE(qbtRow(entry, Segment::Finished));
  }
  // A name of another type only leaves the title empty.
  EXPECT_EQ(qbtRow(numberName, Segment::Running)->title, QString());
}

TEST(OfflineTaskRulesTest, RowsShowProgressStateAndButtons) {
  // Dereferences the result unchecked, so it may only be given states that the running segment
  // accepts.
  auto qbt = [](const char *state, qint64 size, qint64 completed) {
    return *qbtRow(qbtEntry("h", state, size, completed), Segment::Running);
  };
  Aria2DownloadItem zeroSpeed = aria2Row("g0", "active", 100, 10);
  zeroSpeed.downloadSpeed = "0";
  Aria2DownloadItem badSpeed = aria2Row("g9", "active", 100, 10);
  // The speed is text and may hold no number; such a row must read "0B/s" just as a real zero
  // does.
  badSpeed.downloadSpeed = "fast";
  // Progress is completed divided by size and kept within 0 and 1: 50 of 200 gives 0.25, 150 of
  // 100 gives 1, and -5 of 100 gives 0. A size of 0 gives 0 instead of a division by zero.
  // Finished rows report 1 whatever their numbers say, and show no bar.
  struct Case {
    const char *name;
    Aria2DownloadItem row;
    Segment segment;
    const char *description;
    double progress;
    Operation operation;
    bool detail;
    bool bar;
  } cases[] = {
      {"qbt downloading", qbt("downloading", 200, 50), Segment::Running, "正在下载2.0KB/s", 0.25,
       Operation::Pause, true, true},
      {"qbt paused", qbt("pausedDL", 200, 50), Segment::Running, "已暂停", 0.25, Operation::Resume, true,
       true},
      {"no size yet", qbt("metaDL", 0, 0), Segment::Running, "正在下载2.0KB/s", 0, Operation::Pause, true,
       true},
      {"completed beyond size", qbt("downloading", 100, 150), Segment::Running, "正在下载2.0KB/s", 1,
       Operation::Pause, true, true},
      {"negative completed", qbt("downloading", 100, -5), Segment::Running, "正在下载2.0KB/s", 0,
       Operation::Pause, true, true},
      {"aria2 active", aria2Row("g1", "active"), Segment::Running, "正在下载1.0KB/s", 0.5, Operation::Pause,
       false, true},
      {"aria2 speed 0", zeroSpeed, Segment::Running, "正在下载0B/s", 0.1, Operation::Pause, false, true},
      {"aria2 speed not a number", badSpeed, Segment::Running, "正在下载0B/s", 0.1, Operation::Pause, false,
       true},
      {"aria2 paused", aria2Row("g2", "paused"), Segment::Running, "已暂停", 0.5, Operation::Resume, false,
       true},
      {"aria2 error", aria2Row("g3", "error"), Segment::Running, "下载失败", 0.5, Operation::Retry, false,
       true},
      {"aria2 complete", aria2Row("g4", "complete"), Segment::Running, "下载到：离线下载/", 0.5,
       Operation::None, false, true},
      {"aria2 removed", aria2Row("g5", "removed"), Segment::Running, "已移除", 0.5, Operation::None, false,
       true},
      {"finished complete", aria2Row("g6", "complete", 2048), Segment::Finished, "大小2.0KB", 1,
       Operation::None, false, false},
      {"finished error", aria2Row("g7", "error"), Segment::Finished, "下载失败", 1, Operation::None, false,
       false},
      {"finished removed", aria2Row("g8", "removed"), Segment::Finished, "已移除", 1, Operation::None, false,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The segment matters as much as the row: a failed aria2 task offers Retry while running, but
    // no operation once it is listed as finished.
    const RowLook look = rowLook(c.row, c.segment);
    EXPECT_EQ(look.description, QString::fromUtf8(c.description));
    EXPECT_DOUBLE_EQ(look.progress, c.progress);
    EXPECT_EQ(look.operation, c.operation);
    // Of the rows here only the qBittorrent ones offer a detail, matching the view model, which
    // opens none for an aria2 row.
    EXPECT_EQ(look.detailShown, c.detail);
    EXPECT_EQ(look.progressShown, c.bar);
    // Deleting stays possible in every state, even for rows without any other operation.
    EXPECT_TRUE(look.deleteShown);
  }
}

TEST(OfflineTaskRulesTest, TitlesAreOneLineWhateverTheyHold) {
  // The literal is split because a hex escape takes in all hex digits that follow: "\x01d" would
  // be one character, not a control character and a "d". Each control character becomes one space.
  EXPECT_EQ(displayTitle("a\nb\tc\x01"
                         "d"),
            "a b c d");
  // Slashes stay, so a title that looks like a path is not cut down to its file name.
  EXPECT_EQ(displayTitle("dir/sub/file.iso"), "dir/sub/file.iso");
  // U+2028 is a line separator but not a control character, so replacing control characters alone
  // would still leave a title that can break into two lines.
  EXPECT_EQ(displayTitle(QString::fromUtf8("电影\u2028名")), QString::fromUtf8("电影 名"));
}

TEST(OfflineTaskRulesTest, ButtonsSendToTheBackEndTheRowNames) {
  const Aria2DownloadItem qbtRunning = *qbtRow(qbtEntry("h", "downloading"), Segment::Running);
  const Aria2DownloadItem qbtDone = *qbtRow(qbtEntry("h", "stalledUP"), Segment::Finished);
  const Aria2DownloadItem qbtFailed = *qbtRow(qbtEntry("h", "error"), Segment::Finished);
  const Aria2DownloadItem aria2 = aria2Row("g", "active");
  // Each row is tried with all three buttons. In the finished segment pause and resume send
  // nothing. Deleting a completed torrent keeps its files, whereas a failed or still running one
  // is removed together with them.
  struct Case {
    const char *name;
    Aria2DownloadItem row;
    Segment segment;
    Command pause, resume, remove;
  } cases[] = {
      {"qbt running", qbtRunning, Segment::Running, Command::QbtPause, Command::QbtResume,
       Command::QbtDeleteWithFiles},
      {"aria2 running", aria2, Segment::Running, Command::Aria2Pause, Command::Aria2UnPause,
       Command::Aria2Remove},
      {"qbt finished", qbtDone, Segment::Finished, Command::None, Command::None, Command::QbtDeleteKeepFiles},
      {"qbt failed", qbtFailed, Segment::Finished, Command::None, Command::None, Command::QbtDeleteWithFiles},
      {"aria2 finished", aria2Row("g", "complete"), Segment::Finished, Command::None, Command::None,
       Command::Aria2DeleteResult},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument is the direction: true asks for the pause command, false for the one that
    // resumes.
    EXPECT_EQ(operationCommand(c.row, c.segment, true), c.pause);
    EXPECT_EQ(operationCommand(c.row, c.segment, false), c.resume);
    EXPECT_EQ(deleteCommand(c.row, c.segment), c.remove);
  }
  // The wording follows the command, so the user is told what happens to the files before
  // agreeing. The aria2 question says nothing about files.
  EXPECT_EQ(deleteQuestion(qbtRunning, Command::QbtDeleteWithFiles),
            "确定删除任务“h movie”及其已下载的文件吗？");
  EXPECT_EQ(deleteQuestion(qbtDone, Command::QbtDeleteKeepFiles),
            "确定删除任务“h movie”吗？已下载的文件将保留。");
  EXPECT_EQ(deleteQuestion(aria2, Command::Aria2Remove), "确定删除任务“g.bin”吗？");
}

TEST(OfflineTaskRulesTest, LinksGoWhereTheyCanBeFetched) {
  struct Case {
    const char *text;
    LinkRoute route;
    const char *link;
  } cases[] = {
      {"magnet:?xt=urn:btih:AB", LinkRoute::Torrent, "magnet:?xt=urn:btih:AB"},
      {"Magnet:?xt=urn:btih:AB", LinkRoute::Torrent, "Magnet:?xt=urn:btih:AB"},
      {"  bc://bt/abc \n", LinkRoute::Torrent, "bc://bt/abc"},
      {"BC://BT/abc", LinkRoute::Torrent, "BC://BT/abc"},
      {"http://127.0.0.1/a.iso", LinkRoute::Uri, "http://127.0.0.1/a.iso"},
      {"HTTPS://127.0.0.1/a.iso", LinkRoute::Uri, "HTTPS://127.0.0.1/a.iso"},
      {"ftp://127.0.0.1/pub/a.iso", LinkRoute::Uri, "ftp://127.0.0.1/pub/a.iso"},
      {"http://127.0.0.1/list.metalink", LinkRoute::Uri, "http://127.0.0.1/list.metalink"},
      {"/downloads/list.metalink", LinkRoute::DeviceMetalink, "/downloads/list.metalink"},
      {"/downloads/LIST.METALINK", LinkRoute::DeviceMetalink, "/downloads/LIST.METALINK"},
      {"", LinkRoute::Refused, ""},
      {" \t\n ", LinkRoute::Refused, ""},
      {"http://127.0.0.1/a\nhttp://127.0.0.1/b", LinkRoute::Uri, "http://127.0.0.1/a\nhttp://127.0.0.1/b"},
      {"not a link", LinkRoute::Uri, "not a link"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const RoutedLink routed = routeLink(QString::fromUtf8(c.text));
    EXPECT_EQ(routed.route, c.route);
    EXPECT_EQ(routed.link, QString::fromUtf8(c.link));
  }
}

TEST(OfflineTaskRulesTest, LocalTorrentsAreKnownByTheirSuffix) {
  // The case of the suffix does not matter.
  for (const char *name : {"/home/u/a.torrent", "/home/u/B.TORRENT", "/x/c.Torrent"})
    EXPECT_TRUE(isTorrentName(name)) << name;
  // The name must end in the suffix, dot included: ".torrent" in the middle is not enough, nor is
  // a file simply called "torrent". An empty name is refused as well.
  for (const char *name : {"/home/u/a.torrent.txt", "/home/u/torrent", "/home/u/a.metalink", ""})
    EXPECT_FALSE(isTorrentName(name)) << name;
}

}  // namespace
