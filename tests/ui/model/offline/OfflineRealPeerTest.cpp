// The offline-download screens' models end to end: the demo device in front
// of a real qbittorrent-nox and a real aria2c on 127.0.0.1 (every discovery
// feature off), reached through the network adapters as the client does.
// Adds a magnet, a device torrent and an http link, pauses, resumes and
// deletes on both back ends, chooses files of a multi-file torrent and reads
// the priorities back, and checks that qBittorrent never saw the session.
#include "ui/model/offline/AddOfflineViewModel.h"
#include "ui/model/offline/NetworkOfflineServices.h"
#include "ui/model/offline/OffineTaskDetailListViewModel.h"
#include "ui/model/offline/OfflineTaskListViewModel.h"

#include "DemoDevice.h"
#include "common/DRVGlobalInfo.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeScheduler.h"
#include "fakes/OfflineDownloadPeers.h"
#include "fakes/RecordingToasts.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace OfflineRealPeerTestFile {  // own names in a unity batch

namespace {

constexpr int kWaitMs = 120000;  // the machine may be busy: generous deadlines, never timed assertions
// Its hash is also the gid the task is later found by. With discovery off nobody can supply the
// content, so the task stays among the running ones.
const QString kMagnet =
    QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=stalled");

// Requests run from the models through the network adapters to the demo device, which passes them
// on to the two peer processes. The real answers arrive at their own pace, so tests poll for a
// state instead of expecting it at once. Scheduled work hangs on a fake clock that nothing here
// advances, so each refresh of the task list is asked for by hand.
class OfflineRealPeerTest : public ::testing::Test {
 protected:
  // The order matters: the peers start first because their ports go into the device's options, the
  // device must serve before the sign-in, and the sign-in sets the global user whose session the
  // tests look for. This is SetUp and not a constructor because the ASSERT macros need a function
  // they can return from.
  void SetUp() override {
    ASSERT_TRUE(m_aria2.available()) << "aria2c is not installed";
    ASSERT_TRUE(m_qbt.available()) << "qbittorrent-nox is not installed";
    ASSERT_TRUE(m_aria2.start()) << m_aria2.output().toStdString();
    ASSERT_TRUE(m_qbt.start()) << m_qbt.output().toStdString();
    demo::DemoConfig config;
    config.root = m_dir.filePath("root");
    config.tempDir = m_dir.filePath("temp");
    config.password = QStringLiteral("pass-1");
    config.options = {{QStringLiteral("aria2-port"), QString::number(m_aria2.port())},
                      {QStringLiteral("qbt-port"), QString::number(m_qbt.port())}};
    m_device = std::make_unique<demo::DemoDevice>(config);
    ASSERT_TRUE(m_device->start()) << m_device->lastError().toStdString();
    // A fatal failure inside the helper returns only from the helper; this wrapper ends SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_device->baseUrl(), kWaitMs));
    // Kept so that qBittorrent's own answers can be searched for it later.
    m_token = DRVGlobalInfo::getGlobalUserInfo()->session().value_or(QString());
    ASSERT_FALSE(m_token.isEmpty());

    m_downloads = std::make_unique<NetworkOfflineDownloads>(std::make_shared<NetworkOthersManager>());
    m_files = std::make_unique<NetworkOfflineDeviceFiles>(std::make_shared<NetworkFileManager>());
    m_services.downloads = m_downloads.get();
    m_services.files = m_files.get();
    m_services.scheduler = &m_clock;
    m_services.dialogs = &m_dialogs;
    m_services.toasts = &m_toasts;
    m_list = std::make_unique<OfflineTaskListViewModel>(m_services);
    m_add = std::make_unique<AddOfflineViewModel>(m_services);
    m_view.setObjectName("view");
    m_list->setAnchor(&m_view);
    m_add->setAnchor(&m_view);
    QObject::connect(m_add.get(), &AddOfflineViewModel::addSucceeded, [this] { ++m_added; });
  }

  // The signed-in user is global to the process and would otherwise still be there for the next
  // test.
  void TearDown() override { DRVGlobalInfo::setGlobalUserInfo(nullptr); }

  // Fetches the segment until a row passes the test; that row.
  std::optional<Aria2DownloadItem> pollRow(int segment,
                                           const std::function<bool(const Aria2DownloadItem &)> &want) {
    std::optional<Aria2DownloadItem> found;
    // The segment stays chosen after the call, and rowOf() then searches the rows of that segment.
    m_list->chooseSegment(segment);
    testkit::waitUntil(
        [&] {
          // Segment 0 holds the running tasks, the other one the finished ones.
          const auto &rows = segment == 0 ? m_list->runningContentArray() : m_list->finishedContentArray();
          // The row is copied out, because the next fetch may replace the list. If several rows
          // pass, the last one wins.
          for (const auto &r : rows)
            if (want(r)) found = r;
          // The pause comes before the next fetch, so the answer to the last one has time to
          // arrive and the peers are not asked without a break.
          if (!found) {
            testkit::spin(150);
            m_list->doFetcherOfflineTaskList();
          }
          return found.has_value();
        },
        kWaitMs);
    // Empty when the time ran out, which the callers turn into a failure with ASSERT_TRUE.
    return found;
  }
  // The model's actions take a row number, but rows can move with each fetch, so callers look the
  // gid up right before acting. The -1 also serves as the sign that a deleted task is gone.
  int rowOf(const QString &gid) const {
    for (int i = 0; i < m_list->rows()->rowCount(); ++i)
      if (m_list->rows()->item(i).gid == gid) return i;
    return -1;
  }
  // The argument is the number of adds already seen: added(0) waits for the first success,
  // added(1) for the second.
  bool added(int before) {
    return testkit::waitUntil([&] { return m_added > before; }, kWaitMs);
  }
  // qBittorrent's own answer, asked directly.
  QByteArray qbtGet(const std::string &path) {
    // Goes straight to qBittorrent's port and not through the device, so the result does not
    // depend on the code under test. Without a reply the bytes are empty.
    httplib::Client c("127.0.0.1", m_qbt.port());
    c.set_read_timeout(60, 0);
    const auto res = c.Get(path.c_str());
    return res ? QByteArray::fromStdString(res->body) : QByteArray();
  }

  // Members are destroyed from the bottom up: the models before the adapters they point to, the
  // device before the peers it talks to, and the folder last.
  QTemporaryDir m_dir;
  offlinetest::Aria2Process m_aria2;
  offlinetest::QbittorrentProcess m_qbt;
  std::unique_ptr<demo::DemoDevice> m_device;
  QString m_token;
  std::unique_ptr<NetworkOfflineDownloads> m_downloads;
  std::unique_ptr<NetworkOfflineDeviceFiles> m_files;
  testkit::FakeScheduler m_clock;
  commandfakes::AnsweringDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  offline::OfflineServices m_services;
  QObject m_view;
  std::unique_ptr<OfflineTaskListViewModel> m_list;
  std::unique_ptr<AddOfflineViewModel> m_add;
  int m_added = 0;
};

TEST_F(OfflineRealPeerTest, QbittorrentTasksAddPauseResumeChooseFilesAndDelete) {
  // A multi-file torrent on the device.
  const QString content = m_dir.filePath("gamma");
  for (const char *name : {"one.txt", "two.txt", "three.txt"})
    ASSERT_TRUE(offlinetest::writeFile(content + "/" + name, QByteArray(20000, name[0])));
  // The torrent takes its title from the folder, which is how the task is recognised as "gamma"
  // below.
  const QByteArray torrent = offlinetest::makeTorrent(content, m_dir.filePath("gamma.torrent"));
  ASSERT_FALSE(torrent.isEmpty()) << "mktorrent failed";
  // The device serves m_dir/root as its top folder, so this file appears there as
  // /bt/gamma.torrent.
  ASSERT_TRUE(offlinetest::writeFile(m_dir.filePath("root/bt/gamma.torrent"), torrent));

  // The magnet on the link tab, the torrent on the torrent tab.
  m_add->didSelectSegment(1);
  // The link tab goes by the text and needs no chosen row, hence -1. The blanks and the line break
  // around the magnet have to be trimmed on the way.
  m_add->okClicked(-1, "  " + kMagnet + "\n");
  ASSERT_TRUE(added(0)) << m_toasts.calls().join("\n").toStdString();
  m_add->didSelectSegment(0);
  // Changing to the torrent tab starts a new listing; row 0 can be confirmed only after it has
  // arrived.
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_add->contentArray().isEmpty(); }, kWaitMs));
  ASSERT_EQ(m_add->contentArray().first()->fullName.value_or(QString()), "/bt/gamma.torrent");
  m_add->okClicked(0, QString());
  ASSERT_TRUE(added(1)) << m_toasts.calls().join("\n").toStdString();

  const auto magnet =
      pollRow(0, [](const auto &r) { return r.gid == "0123456789abcdef0123456789abcdef01234567"; });
  ASSERT_TRUE(magnet);
  const auto gamma = pollRow(0, [](const auto &r) { return r.title == "gamma"; });
  ASSERT_TRUE(gamma);
  EXPECT_EQ(gamma->source, "qbt");

  // Pause and resume.
  m_list->operateOfflineTask(rowOf(gamma->gid), true);
  ASSERT_TRUE(pollRow(0, [&](const auto &r) { return r.gid == gamma->gid && r.status == "paused"; }));
  m_list->operateOfflineTask(rowOf(gamma->gid), false);
  // Asks only that the task is no longer paused, since the state a resumed torrent takes next can
  // differ.
  ASSERT_TRUE(pollRow(0, [&](const auto &r) { return r.gid == gamma->gid && r.status != "paused"; }));

  // Choose its files: the second one left out.
  OffineTaskDetailListViewModel detail(m_services, *gamma);
  detail.setAnchor(&m_view);
  detail.loadDetailData();
  ASSERT_TRUE(testkit::waitUntil([&] { return detail.listArray().size() == 3; }, kWaitMs));
  detail.tapSelect(1, false);
  // Emptied so that the wait below ends with the toast of this save and not with an older one.
  m_toasts.clear();
  detail.useSetting();
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_toasts.calls().isEmpty(); }, kWaitMs));
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast view 修改离线下载文件子文件成功"}));
  // Read back from qBittorrent itself, which shows that the choice reached it and did not just
  // change the model.
  const QJsonArray files =
      QJsonDocument::fromJson(qbtGet("/api/v2/torrents/files?hash=" + gamma->gid.toStdString())).array();
  ASSERT_EQ(files.size(), 3);
  QStringList priorities;
  // Names come with their folder, as in "gamma/one.txt"; the part after the last slash is enough
  // here.
  for (const auto &f : files)
    priorities << f.toObject().value("name").toString().section('/', -1) + "=" +
                      QString::number(f.toObject().value("priority").toInt());
  // The order of files inside the torrent is not fixed by this test, so the expected names come
  // from the detail list. If the order were one, three, two, the text would be "one.txt=1
  // three.txt=0 two.txt=1".
  EXPECT_EQ(priorities.join(' '), QStringLiteral("%1=1 %2=0 %3=1")
                                      .arg(detail.listArray().at(0).name.section('/', -1),
                                           detail.listArray().at(1).name.section('/', -1),
                                           detail.listArray().at(2).name.section('/', -1)));

  // qBittorrent's records hold no session token.
  for (const auto &hash : {gamma->gid, magnet->gid}) {
    // A session passed along with the add could have ended up in the task's properties or in a
    // tracker address, so both are searched.
    const QByteArray info = qbtGet("/api/v2/torrents/properties?hash=" + hash.toStdString()) +
                            qbtGet("/api/v2/torrents/trackers?hash=" + hash.toStdString());
    EXPECT_FALSE(info.contains(m_token.toUtf8())) << info.toStdString();
  }
  EXPECT_FALSE(qbtGet("/api/v2/torrents/info").contains(m_token.toUtf8()));
  EXPECT_FALSE(qbtGet("/api/v2/log/main").contains(m_token.toUtf8()));

  // Delete both after the question.
  m_dialogs.answer = IDialogs::kOk;
  // pollRow() and rowOf() share the chosen segment; the magnet's row number is valid only while
  // the running tasks are shown.
  m_list->chooseSegment(0);
  m_list->deleteOfflineTask(rowOf(magnet->gid));
  // The question is asked within the call, so its entry can be checked at once, while the deletion
  // itself has to be waited for.
  EXPECT_EQ(m_dialogs.log.size(), 1);
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        m_list->doFetcherOfflineTaskList();
        testkit::spin(150);
        return rowOf(magnet->gid) < 0;
      },
      kWaitMs));
}

TEST_F(OfflineRealPeerTest, Aria2LinkTasksAddPauseResumeAndDelete) {
  testkit::FakeHttpServer files;
  testkit::FileReply big;
  // 4 MiB, of which the server sends 65536 bytes before it stalls: enough for progress to show,
  // too little for the task to finish.
  big.data = QByteArray(4 << 20, 'b');
  big.stallAfter = 65536;  // stays active until removed
  files.serveFile("/files/big.bin", big);

  m_add->didSelectSegment(1);
  m_add->okClicked(-1, files.url("/files/big.bin").toString());
  ASSERT_TRUE(added(0)) << m_toasts.calls().join("\n").toStdString();
  // Waiting for the first bytes makes sure the transfer has really begun before it is paused.
  const auto active = pollRow(0, [](const auto &r) { return r.title == "big.bin" && r.completedLength > 0; });
  ASSERT_TRUE(active);
  EXPECT_EQ(active->source, "aria2");

  m_list->operateOfflineTask(rowOf(active->gid), true);
  ASSERT_TRUE(pollRow(0, [&](const auto &r) { return r.gid == active->gid && r.status == "paused"; }));
  m_list->operateOfflineTask(rowOf(active->gid), false);
  ASSERT_TRUE(pollRow(0, [&](const auto &r) { return r.gid == active->gid && r.status != "paused"; }));

  // Deleting an aria2 task takes two steps. The first stops the running download, which then
  // appears among the finished tasks as "removed"; the second deletes that record.
  m_list->deleteOfflineTask(rowOf(active->gid));
  // This also changes to the finished segment, which the rowOf() in the next call relies on.
  ASSERT_TRUE(pollRow(1, [&](const auto &r) { return r.gid == active->gid && r.status == "removed"; }));
  m_list->deleteOfflineTask(rowOf(active->gid));
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        m_list->doFetcherOfflineTaskList();
        testkit::spin(150);
        return rowOf(active->gid) < 0;
      },
      kWaitMs));
  // One question for each of the two deletions.
  EXPECT_EQ(m_dialogs.log.size(), 2);
  EXPECT_TRUE(m_toasts.calls().isEmpty()) << m_toasts.calls().join("\n").toStdString();
  // Lets go of the reply that was held back at the stall before the server goes out of scope.
  files.releaseStalled();
}

}  // namespace

}  // namespace OfflineRealPeerTestFile
