// The offline task list's model: the fetch chains and their order, fetches
// that overlap, the 3 s refresh, and the row buttons by segment and back end.
#include "ui/model/offline/OfflineTaskListViewModel.h"

#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeOfflinePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using offlinefakes::aria2Row;
using offlinefakes::qbtEntry;

// Drives the view model against fakes that hold each request until the test answers it, either
// singly with take() or all together with flush(), which replies from the preset lists. A fetch is
// a chain: the torrents reply leads to the waiting and then the active request in the running
// segment, or to the stopped request in the finished one. Shown rows change when a chain ends, so
// the tests answer requests in chain order and then compare gids. The clock moves through
// advance(), which makes the refresh timing exact.
class OfflineTaskListViewModelTest : public ::testing::Test {
 protected:
  OfflineTaskListViewModelTest() {
    // The toast log names the anchor by its object name, so a recorded toast reads "makeToast view
    // ...".
    m_view.setObjectName("view");
    offline::OfflineServices s;
    s.downloads = &m_downloads;
    s.scheduler = &m_clock;
    s.dialogs = &m_dialogs;
    s.toasts = &m_toasts;
    m_vm = std::make_unique<OfflineTaskListViewModel>(s);
    m_vm->setAnchor(&m_view);
    // The tester stays attached to the row model for the whole test and checks that its signals
    // and indexes are consistent. In Warning mode it reports a breach as a log message instead of
    // aborting the run.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        m_vm->rows(), QAbstractItemModelTester::FailureReportingMode::Warning);
  }

  // Takes the gids from top to bottom, so a comparison checks the order of the rows as well as
  // their presence.
  QStringList gids() const {
    QStringList out;
    for (int i = 0; i < m_vm->rows()->rowCount(); ++i) out << m_vm->rows()->item(i).gid;
    return out;
  }
  // Answers every waiting list call of one fetch in order.
  void answerFetch(const QJsonArray &torrents, const QList<Aria2DownloadItem> &first,
                   const QList<Aria2DownloadItem> &second = {}) {
    // This must be answered first, because the next request goes out only after the torrents reply
    // has arrived.
    m_downloads.take("torrents").json(torrents, QString());
    // A pending "waiting" request marks the chain as the running segment's, which has two aria2
    // lists. Otherwise it is the finished chain, whose one list is answered with first, while
    // second plays no part.
    if (m_downloads.waiting("waiting")) {
      m_downloads.take("waiting").rows(first, QString());
      m_downloads.take("active").rows(second, QString());
    } else {
      m_downloads.take("stopped").rows(first, QString());
    }
  }

  QObject m_view;
  offlinefakes::FakeOfflineDownloads m_downloads;
  testkit::FakeScheduler m_clock;
  commandfakes::AnsweringDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  // Declared after the fakes because members are destroyed in reverse order: the tester goes
  // first, then the view model, and only then the services it was given as plain pointers.
  std::unique_ptr<OfflineTaskListViewModel> m_vm;
  std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(OfflineTaskListViewModelTest, BothSegmentsListQbittorrentFirstThenAria2InChainOrder) {
  const QJsonArray torrents{qbtEntry("q2", "pausedDL"), qbtEntry("q1", "stalledUP"), qbtEntry("q3", "metaDL"),
                            qbtEntry("q4", "error")};
  m_vm->appear();
  // Only the first link of the chain has been asked for; the aria2 lists wait for its reply.
  EXPECT_EQ(m_downloads.log, QStringList({"torrents"}));
  m_downloads.take("torrents").json(torrents, QString());
  m_downloads.take("waiting").rows(QList{aria2Row("w1", "waiting"), aria2Row("p1", "paused")}, QString());
  m_downloads.take("active").rows(QList{aria2Row("a1", "active")}, QString());
  EXPECT_EQ(m_downloads.log, QStringList({"torrents", "waiting", "active"}));
  // q1 (stalledUP) and q4 (error) belong to the finished segment and are left out. The others keep
  // the order of the replies: q2 and q3, then the waiting list, then the active one.
  EXPECT_EQ(gids(), QStringList({"q2", "q3", "w1", "p1", "a1"}));

  m_vm->chooseSegment(1);
  // The rows stay until the finished segment's chain has ended.
  EXPECT_EQ(gids().size(), 5);
  m_downloads.take("torrents").json(torrents, QString());
  m_downloads.take("stopped").rows(QList{aria2Row("s1", "complete")}, QString());
  // The same torrents reply now yields the two entries the running segment left out, again ahead
  // of the aria2 rows.
  EXPECT_EQ(gids(), QStringList({"q1", "q4", "s1"}));
  EXPECT_FALSE(m_vm->isRunningType());
  // Each segment keeps its own rows: the running ones, two torrents and three aria2 tasks, survive
  // the switch.
  EXPECT_EQ(m_vm->runningContentArray().size(), 5);
}

TEST_F(OfflineTaskListViewModelTest, AFailedRequestOnlyLeavesItsPartOut) {
  m_vm->appear();
  // A failed link still passes control to the next one, otherwise the take("waiting") below would
  // find no request. Neither failure reaches the user as a toast.
  m_downloads.take("torrents").fail("请求失败");
  m_downloads.take("waiting").fail("请求失败,-1004");
  m_downloads.take("active").rows(QList{aria2Row("a1", "active")}, QString());
  EXPECT_EQ(gids(), QStringList({"a1"}));
  EXPECT_TRUE(m_toasts.calls().isEmpty());
}

TEST_F(OfflineTaskListViewModelTest, OverlappingFetchesNeverMixAndTheNewestDecides) {
  struct Case {
    const char *name;
    bool newerEndsFirst;
    QStringList shown;
  } cases[] = {{"older chain ends last: dropped", true, {"new"}},
               {"older chain ends first: replaced", false, {"new"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    offlinefakes::FakeOfflineDownloads downloads;
    offline::OfflineServices s;
    s.downloads = &downloads;
    // Each case gets a fresh view model with only the downloads service set. The fetches are
    // therefore started directly rather than through appear() and the refresh timer.
    OfflineTaskListViewModel vm(s);
    vm.doFetcherOfflineTaskList();
    vm.doFetcherOfflineTaskList();
    // Requests are taken in the order they were made, so the first belongs to the older fetch.
    // Holding both replies lets the test choose which chain moves on.
    auto olderTorrents = downloads.take("torrents");
    auto newerTorrents = downloads.take("torrents");
    // Each chain runs to its end before the other goes on, so the single pending "waiting" and
    // "active" requests are its own. The rows "old" and "old-w" would give away any mixing of the
    // two results.
    auto finishOlder = [&] {
      olderTorrents.json(QJsonArray{qbtEntry("old", "downloading")}, QString());
      downloads.take("waiting").rows(QList{aria2Row("old-w", "waiting")}, QString());
      downloads.take("active").rows(QList<Aria2DownloadItem>{}, QString());
    };
    auto finishNewer = [&] {
      newerTorrents.json(QJsonArray{qbtEntry("new", "downloading")}, QString());
      downloads.take("waiting").rows(QList<Aria2DownloadItem>{}, QString());
      downloads.take("active").rows(QList<Aria2DownloadItem>{}, QString());
    };
    // When the newer chain ends first, the older one still sends its remaining requests, but its
    // rows must not replace "new". In the other order the newer result simply comes last.
    if (c.newerEndsFirst) {
      finishNewer();
      finishOlder();
    } else {
      finishOlder();
      finishNewer();
    }
    QStringList shown;
    for (int i = 0; i < vm.rows()->rowCount(); ++i) shown << vm.rows()->item(i).gid;
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(OfflineTaskListViewModelTest, ASegmentChainEndingAfterTheUserLeftItKeepsItsRowsAside) {
  m_vm->appear();
  auto running = m_downloads.take("torrents");
  m_vm->chooseSegment(1);
  // The running chain is held at its torrents reply and has no "waiting" request out, so
  // answerFetch takes the finished branch here.
  answerFetch(QJsonArray{qbtEntry("done", "uploading")}, {});
  EXPECT_EQ(gids(), QStringList({"done"}));
  running.json(QJsonArray{qbtEntry("run", "downloading")}, QString());
  m_downloads.take("waiting").rows(QList<Aria2DownloadItem>{}, QString());
  m_downloads.take("active").rows(QList<Aria2DownloadItem>{}, QString());
  // The late running chain fills its own segment's store, which now holds "run", but leaves the
  // rows on screen alone.
  EXPECT_EQ(gids(), QStringList({"done"}));
  EXPECT_EQ(m_vm->runningContentArray().size(), 1);
}

TEST_F(OfflineTaskListViewModelTest, RefreshRunsEveryThreeSecondsWhileShownAndPausesForTheDetail) {
  m_vm->appear();
  // Ends the first fetch with empty lists, so that the log cleared next can only hold what the
  // timer starts.
  m_downloads.flush();
  m_downloads.log.clear();
  m_downloads.torrents = QJsonArray{qbtEntry("q1", "downloading")};
  // One millisecond short of the period nothing may be sent; the next millisecond starts the whole
  // chain.
  m_clock.advance(2999);
  EXPECT_TRUE(m_downloads.log.isEmpty());
  m_clock.advance(1);
  m_downloads.flush();
  EXPECT_EQ(m_downloads.log, QStringList({"torrents", "waiting", "active"}));

  const auto detail = m_vm->openDetail(0);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->gid, "q1");
  m_downloads.log.clear();
  // Ten periods pass with the detail open and not a single request goes out.
  m_clock.advance(30000);
  EXPECT_TRUE(m_downloads.log.isEmpty());
  m_vm->detailClosed();
  // Closing the detail starts the refresh again, and the next fetch is due within a full period.
  // Only "torrents" is logged because its reply is still held back.
  m_clock.advance(3000);
  EXPECT_EQ(m_downloads.log, QStringList({"torrents"}));
  m_downloads.flush();

  m_vm->close();
  m_downloads.log.clear();
  m_clock.advance(30000);
  EXPECT_TRUE(m_downloads.log.isEmpty());
  EXPECT_FALSE(m_vm->isTimerRunning());
}

TEST_F(OfflineTaskListViewModelTest, OnlyQbittorrentRowsOfTheRunningSegmentHaveADetail) {
  m_downloads.torrents = QJsonArray{qbtEntry("q1", "downloading")};
  m_downloads.activeRows = QList{aria2Row("a1", "active")};
  m_vm->appear();
  m_downloads.flush();
  // Row 1 is the aria2 task and row 7 lies past the end. Both give an empty result and must not
  // mark a detail as open, since that would stop the refresh.
  EXPECT_FALSE(m_vm->openDetail(1));
  EXPECT_FALSE(m_vm->openDetail(7));
  EXPECT_FALSE(m_vm->isDetailOpen());
  EXPECT_TRUE(m_vm->openDetail(0));
}

TEST_F(OfflineTaskListViewModelTest, ButtonsSendByBackEndAndDeletesAskFirst) {
  m_downloads.torrents = QJsonArray{qbtEntry("q1", "downloading"), qbtEntry("q2", "pausedDL"),
                                    qbtEntry("q3", "stalledUP"), qbtEntry("q4", "error")};
  // The lists together fix the row numbers used in the table: the running segment shows q1, q2,
  // w1, a1 as rows 0 to 3, and the finished one q3, q4, s1 as rows 0 to 2.
  m_downloads.waitingRows = QList{aria2Row("w1", "paused")};
  m_downloads.activeRows = QList{aria2Row("a1", "active")};
  m_downloads.stoppedRows = QList{aria2Row("s1", "complete")};
  struct Case {
    const char *name;
    int segment;
    int row;
    enum { Pause, Resume, Delete } button;
    std::optional<int> answer;  // the delete question's answer
    const char *sent;           // nullptr: nothing
    const char *question;
  } cases[] = {
      {"qbt pause", 0, 0, Case::Pause, {}, "manage pause q1", nullptr},
      {"qbt resume", 0, 1, Case::Resume, {}, "manage resume q2", nullptr},
      {"aria2 unpause", 0, 2, Case::Resume, {}, "aria2 unpause w1", nullptr},
      {"aria2 pause", 0, 3, Case::Pause, {}, "aria2 pause a1", nullptr},
      {"qbt delete with files", 0, 0, Case::Delete, IDialogs::kOk, "manage deleteShift q1",
       "确定删除任务“q1 movie”及其已下载的文件吗？"},
      {"delete cancelled", 0, 0, Case::Delete, IDialogs::kCancel, nullptr,
       "确定删除任务“q1 movie”及其已下载的文件吗？"},
      {"aria2 remove", 0, 3, Case::Delete, IDialogs::kOk, "aria2 remove a1", "确定删除任务“a1.bin”吗？"},
      {"finished: no pause", 1, 0, Case::Pause, {}, nullptr, nullptr},
      {"finished qbt keeps files", 1, 0, Case::Delete, IDialogs::kOk, "manage delete q3",
       "确定删除任务“q3 movie”吗？已下载的文件将保留。"},
      {"finished qbt error", 1, 1, Case::Delete, IDialogs::kOk, "manage deleteShift q4",
       "确定删除任务“q4 movie”及其已下载的文件吗？"},
      {"finished aria2", 1, 2, Case::Delete, IDialogs::kOk, "aria2 delete s1", "确定删除任务“s1.bin”吗？"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_vm->chooseSegment(c.segment);
    // Completes whatever fetch is pending, so the row numbers are valid and the log cleared next
    // will hold only what the button sends.
    m_downloads.flush();
    m_downloads.log.clear();
    m_dialogs.log.clear();
    m_dialogs.answer = c.answer;
    if (c.button == Case::Delete)
      m_vm->deleteOfflineTask(c.row);
    else
      m_vm->operateOfflineTask(c.row, c.button == Case::Pause);
    EXPECT_EQ(m_dialogs.log,
              c.question ? QStringList{QStringLiteral("confirm 提示: ") + QString::fromUtf8(c.question)}
                         : QStringList());
    // The command has not been answered yet, so it must stand alone in the log. A cancelled
    // question or a button without effect leaves the log empty.
    EXPECT_EQ(m_downloads.log, c.sent ? QStringList{QString::fromUtf8(c.sent)} : QStringList());
    // A success fetches the segment again at once.
    m_downloads.flush();
    // Entry 0 is the command and entry 1 the first request of the new fetch. value() gives an
    // empty string when there is no such entry, so a missing fetch fails the check without an
    // index error.
    if (c.sent) EXPECT_EQ(m_downloads.log.value(1), "torrents");
  }
  EXPECT_TRUE(m_toasts.calls().isEmpty());
}

TEST_F(OfflineTaskListViewModelTest, AFailedActionShowsTheBackEndsTextAndDoesNotRefetch) {
  m_downloads.activeRows = QList{aria2Row("a1", "active")};
  m_vm->appear();
  m_downloads.flush();
  m_downloads.log.clear();
  m_vm->operateOfflineTask(0, true);
  // The back end's own text goes to the toast unchanged, and a failure starts no new chain.
  m_downloads.take("aria2 pause").done(false, "请求失败,GID a1 is not found");
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast view 请求失败,GID a1 is not found"}));
  EXPECT_FALSE(m_downloads.waiting("torrents"));
}

TEST_F(OfflineTaskListViewModelTest, ARefreshUpdatesRowsInPlaceAndAnnouncesWhatChanged) {
  m_downloads.activeRows = QList{aria2Row("a1", "active", 100, 10), aria2Row("a2", "active", 100, 10)};
  m_vm->appear();
  m_downloads.flush();
  QList<int> changed;
  int resets = 0, inserted = 0, announced = 0;
  // Connected after the first fill, so only later refreshes are counted. The range of each signal
  // is spread out into single row numbers.
  QObject::connect(m_vm->rows(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex &a, const QModelIndex &b) {
                     ++announced;
                     for (int r = a.row(); r <= b.row(); ++r) changed << r;
                   });
  QObject::connect(m_vm->rows(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(m_vm->rows(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  m_downloads.activeRows =
      QList{aria2Row("a1", "active", 100, 10), aria2Row("a2", "active", 100, 60), aria2Row("a3", "active")};
  m_clock.advance(3000);
  m_downloads.flush();
  // a1 is unchanged and stays silent, a2 moved from 10 to 60 and is announced as row 1, and a3 is
  // appended by an insert. No reset is needed because the old rows keep their places.
  EXPECT_EQ(changed, QList<int>({1}));
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(resets, 0);
  // Rows apart that moved on: one signal from the first to the last.
  changed.clear();
  announced = 0;
  m_downloads.activeRows = QList{aria2Row("a1", "active", 100, 20), aria2Row("a2", "active", 100, 60),
                                 aria2Row("a3", "active", 100, 70)};
  m_clock.advance(3000);
  m_downloads.flush();
  EXPECT_EQ(announced, 1);
  // Only a1 and a3 differ, but the one signal spans rows 0 to 2, so the unchanged a2 is included.
  EXPECT_EQ(changed, QList<int>({0, 1, 2}));
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(resets, 0);
  m_downloads.activeRows = QList{aria2Row("a3", "active")};
  m_clock.advance(3000);
  m_downloads.flush();
  // a3 now stands where a1 was and the other rows are gone, so the rows cannot be updated in place
  // and the model resets once.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(gids(), QStringList({"a3"}));
}

TEST_F(OfflineTaskListViewModelTest, TenThousandTasksAndEntriesOfEveryShapeAreListed) {
  QJsonArray torrents;
  for (int i = 0; i < 10000; ++i) torrents.append(qbtEntry(QStringLiteral("h%1").arg(i), "downloading"));
  torrents.append(5);
  torrents.append("text");
  torrents.append(QJsonObject{{"hash", "nosize"}, {"state", "downloading"}});
  torrents.append(qbtEntry("bad", "downloading", 10, 5, QString::fromUtf8("a/b\x01\nc")));
  m_downloads.torrents = torrents;
  m_vm->appear();
  m_downloads.flush();
  // Of 10004 entries the number, the text and the object without a size are skipped, leaving 10000
  // regular rows and "bad" at index 10000. The assertion stops the test before that row is read if
  // the count is wrong.
  ASSERT_EQ(m_vm->rows()->rowCount(), 10001);
  EXPECT_EQ(m_vm->rows()->look(10000).title, "a/b  c");
  // A reply that is no list at all gives no qBittorrent rows.
  m_downloads.torrents = QJsonValue(QJsonObject{{"error", "x"}});
  m_clock.advance(3000);
  m_downloads.flush();
  EXPECT_EQ(m_vm->rows()->rowCount(), 0);
}

}  // namespace
