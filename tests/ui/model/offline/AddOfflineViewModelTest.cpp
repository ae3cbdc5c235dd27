// The add dialog's model: the tabs and the device's torrents, where links go,
// the device torrent and the local torrent roads, and the outcome.
#include "ui/model/offline/AddOfflineViewModel.h"

#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeOfflinePorts.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using offlinefakes::torrentRecord;

// Drives the dialog's model against fakes that queue each request until flush() or take() answers
// it, so a test can look at the state while a request is still out. Requests, toasts and the
// model's signals end up in three text logs, and most checks compare whole logs, which also proves
// that nothing extra happened. The model's services are plain pointers to the fakes, so the fakes
// are declared before m_vm and outlive it.
class AddOfflineViewModelTest : public ::testing::Test {
 protected:
  AddOfflineViewModelTest() {
    // The object name is what the toast log prints, hence the "view" in lines such as "makeToast
    // view 添加失败".
    m_view.setObjectName("view");
    offline::OfflineServices s;
    s.downloads = &m_downloads;
    s.files = &m_files;
    s.toasts = &m_toasts;
    s.picker = &m_picker;
    m_vm = std::make_unique<AddOfflineViewModel>(s);
    m_vm->setAnchor(&m_view);
    QObject::connect(m_vm.get(), &AddOfflineViewModel::addSucceeded,
                     [this](const QString &notice) { m_events << "notice " + notice; });
    QObject::connect(m_vm.get(), &AddOfflineViewModel::linkCleared, [this] { m_events << "linkCleared"; });
    QObject::connect(m_vm.get(), &AddOfflineViewModel::closeRequested, [this] { m_events << "close"; });
  }
  // Answering one request can start another: a file read or an upload is followed by addTorrent on
  // the other fake. The files go first and the round is repeated so that such chains run to their
  // end.
  void flush() {
    for (int i = 0; i < 4; ++i) {
      m_files.flush();
      m_downloads.flush();
    }
  }
  // The file is closed when f leaves scope, so the content is on disk before the caller uses the
  // path.
  QString write(const QString &name, const QByteArray &content) {
    const QString path = m_dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }

  QTemporaryDir m_dir;
  QObject m_view;
  offlinefakes::FakeOfflineDownloads m_downloads;
  offlinefakes::FakeOfflineDeviceFiles m_files;
  testkit::RecordingToasts m_toasts;
  commandfakes::FakeFilePicker m_picker;
  std::unique_ptr<AddOfflineViewModel> m_vm;
  // The signals in the order they came, so that a test can check order as well as number.
  QStringList m_events;
};

TEST_F(AddOfflineViewModelTest, TheTorrentTabListsTheDevicesTorrentsEachTimeItShows) {
  // An empty list is a successful answer with no torrents. A failed listing is the reset optional
  // used further down.
  m_files.torrentFiles = QList<FileAttributeInfoPtr>{};
  m_vm->appear();
  flush();
  EXPECT_EQ(m_events, QStringList({"linkCleared"}));
  EXPECT_TRUE(m_vm->isBtLinkType());
  EXPECT_TRUE(m_vm->emptyIconShown());
  // The link tab hides the empty icon although the list is still empty, and it asks the device for
  // nothing.
  m_vm->didSelectSegment(1);
  EXPECT_FALSE(m_vm->emptyIconShown());
  EXPECT_FALSE(m_files.waiting("listTorrents"));
  m_files.torrentFiles = QList{torrentRecord("/bt/a.torrent"), torrentRecord("/bt/b.torrent")};
  m_vm->didSelectSegment(0);
  flush();
  EXPECT_EQ(m_vm->contentArray().size(), 2);
  EXPECT_FALSE(m_vm->emptyIconShown());
  // A failed list keeps what was shown.
  m_files.torrentFiles.reset();
  m_vm->loadBTFileList();
  flush();
  EXPECT_EQ(m_vm->contentArray().size(), 2);
  // One listing each for appear(), the return to the torrent tab and the direct call; the visit to
  // the link tab added none.
  EXPECT_EQ(m_files.log, QStringList({"listTorrents", "listTorrents", "listTorrents"}));
}

TEST_F(AddOfflineViewModelTest, ADeviceTorrentIsReadThroughTheSessionAndItsBytesAdded) {
  m_files.torrentFiles = QList{torrentRecord("/bt/a.torrent")};
  m_files.deviceFiles["/bt/a.torrent"] = "d8:announce0:e";
  m_vm->appear();
  flush();
  // Row -1 means no torrent is chosen, so confirming must not start a read.
  m_vm->okClicked(-1, QString());
  EXPECT_TRUE(m_files.pending.isEmpty());
  m_vm->okClicked(0, QString());
  flush();
  // The read carries a limit of 10485760 bytes, which is 10 x 1024 x 1024.
  EXPECT_EQ(m_files.log.last(), "read /bt/a.torrent 10485760");
  EXPECT_EQ(m_downloads.log, QStringList({"addTorrent a.torrent d8:announce0:e"}));
  // The one linkCleared comes from appear(). No close is there yet, because the dialog stays until
  // noticeEnded().
  EXPECT_EQ(m_events, QStringList({"linkCleared", "notice 添加离线下载成功，可在离线下载任务中查看。"}));
  testkit::LogCapture log;
  m_vm->noticeEnded();
  EXPECT_TRUE(log.all().endsWith("添加离线下载成功，可在离线下载任务中查看。"))
      << "the notice's text is logged";
  // The torrent road has no field to empty.
  EXPECT_EQ(m_events.last(), "close");
  EXPECT_EQ(m_events.count("linkCleared"), 1);
  // A torrent that cannot be read adds nothing.
  m_files.deviceFiles.clear();
  m_vm->okClicked(0, QString());
  flush();
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 添加失败");
  // Still the one entry from the first add: the failed read stopped before the back end was asked.
  EXPECT_EQ(m_downloads.log.size(), 1);
}

TEST_F(AddOfflineViewModelTest, LinksGoToTheirBackEnd) {
  m_files.deviceFiles["/dl/list.metalink"] = "<metalink/>";
  struct Case {
    const char *text;
    QStringList sent;
    const char *toast;  // nullptr: the success notice
  } cases[] = {
      {"magnet:?xt=urn:btih:AB", {"addBT magnet:?xt=urn:btih:AB"}, nullptr},
      {"Magnet:?xt=urn:btih:AB", {"addBT Magnet:?xt=urn:btih:AB"}, nullptr},
      {"bc://bt/xyz", {"addBT bc://bt/xyz"}, nullptr},
      {"  http://127.0.0.1:8/a.iso\n", {"addUri http://127.0.0.1:8/a.iso"}, nullptr},
      {"ftp://127.0.0.1/a.iso", {"addUri ftp://127.0.0.1/a.iso"}, nullptr},
      {"http://127.0.0.1/list.metalink", {"addUri http://127.0.0.1/list.metalink"}, nullptr},
      {"/dl/list.metalink", {"addMetalink PG1ldGFsaW5rLz4="}, nullptr},
      {"/dl/missing.metalink", {}, "下载metalink链接失败"},
      {"", {}, "请输入下载链接"},
      {"two\nlines", {"addUri two\nlines"}, nullptr},
  };
  m_vm->didSelectSegment(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    m_downloads.log.clear();
    m_toasts.clear();
    m_events.clear();
    m_vm->okClicked(0, QString::fromUtf8(c.text));
    flush();
    EXPECT_EQ(m_downloads.log, c.sent);
    if (c.toast) {
      EXPECT_EQ(m_toasts.calls(),
                QStringList{QStringLiteral("makeToast view ") + QString::fromUtf8(c.toast)});
      // No linkCleared after a failure, so the user's text stays in the field to be corrected.
      EXPECT_TRUE(m_events.isEmpty());
    } else {
      EXPECT_TRUE(m_toasts.calls().isEmpty());
      m_vm->noticeEnded();
      EXPECT_EQ(m_events,
                QStringList({"notice 添加离线下载成功，可在离线下载任务中查看。", "linkCleared", "close"}));
    }
  }
}

TEST_F(AddOfflineViewModelTest, AFailedAddShowsTheDevicesTextAndKeepsTheDialog) {
  m_vm->didSelectSegment(1);
  m_vm->okClicked(0, "http://127.0.0.1/a");
  // A second confirm while the first is out sends nothing more.
  m_vm->okClicked(0, "http://127.0.0.1/a");
  // take() answers this one request by hand; until then the add counts as running, which is why
  // the second confirm was dropped.
  m_downloads.take("addUri").done(false, "添加离线下载任务失败,Could not parse");
  EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast view 添加离线下载任务失败,Could not parse"}));
  EXPECT_TRUE(m_events.isEmpty());
  EXPECT_EQ(m_downloads.log.size(), 1);
}

// Name and size are checked before the spinner shows, so a rejected file leaves only its toast.
// The ending is compared without regard to case and must come last: seed.TORRENT passes,
// seed.torrent.txt does not. The huge file is one byte over the limit. After a refused upload the
// spinner is hidden before the failure toast, and no torrent is added.
TEST_F(AddOfflineViewModelTest, LocalTorrentsAreCheckedUploadedWithoutReplacingAndAdded) {
  // 19 bytes long, the number the upload log lines end with.
  const QByteArray torrent("d4:infod4:name1:aee");
  struct Case {
    const char *name;
    QByteArray content;
    bool uploads;
    QStringList files;      // the device files log
    QStringList downloads;  // the back ends log
    QStringList toasts;
  } cases[] = {
      {"seed.TORRENT",
       torrent,
       true,
       {"upload seed.TORRENT 19"},
       {"addTorrent seed.TORRENT d4:infod4:name1:aee"},
       {"showSpinner view", "hide"}},
      {"seed.torrent.txt", torrent, true, {}, {}, {"makeToast view 请选择种子文件"}},
      {"huge.torrent",
       QByteArray(offline::kMaxTorrentBytes + 1, 'x'),
       true,
       {},
       {},
       {"makeToast view 种子文件过大"}},
      {"refused.torrent",
       torrent,
       false,
       {"upload refused.torrent 19"},
       {},
       {"showSpinner view", "hide", "makeToast view 添加失败"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_files.log.clear();
    m_downloads.log.clear();
    m_toasts.clear();
    m_files.uploadsSucceed = c.uploads;
    m_vm->addLocalTBFile();
    ASSERT_EQ(m_picker.pending.size(), 1);
    // Plays the user's choice by calling the waiting picker callback with one path. Taking it out
    // of the list keeps the size check above true in the next round.
    m_picker.pending.takeFirst()({write(c.name, c.content)});
    flush();
    EXPECT_EQ(m_files.log, c.files);
    EXPECT_EQ(m_downloads.log, c.downloads);
    EXPECT_EQ(m_toasts.calls(), c.toasts);
  }
  // Cancelling the picker does nothing.
  m_files.log.clear();
  m_vm->addLocalTBFile();
  // An empty list of paths is how a cancelled picker answers.
  m_picker.pending.takeFirst()({});
  EXPECT_TRUE(m_files.log.isEmpty());
}

}  // namespace
