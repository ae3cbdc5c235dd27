// The offline-download back ends against the real programs: aria2c behind the
// device's "/jsonrpc" and qbittorrent-nox behind its "/qbt/", both reached
// through a fake device on 127.0.0.1 that forwards these paths as the device
// does and serves the files and torrents the programs fetch. Each call's
// decoded result and text is printed, so a run shows what the screens get.

#include "network/Manager/services/OfflineDownloadApi.h"

#include "fakes/OfflineDownloadPeers.h"
#include "network/Manager/DeviceTestKit.h"

#include <QJsonArray>
#include <QUrl>

#include <iostream>

namespace {

using offlinetest::Aria2Process;
using offlinetest::QbittorrentProcess;
using Rows = OfflineDownloadApi::Aria2List;

// The session that signIn() installs for every test. The tests look for it again in the JSON body
// sent to /jsonrpc and in the query of each torrent download.
const QString kToken = QStringLiteral("tok-rp-5");
constexpr int kWaitMs = 120000;  // the machine may be busy: every wait has a generous deadline

// A QJsonDocument takes only an array or object at its top, so the value is wrapped in a
// one-element array: the string OK prints as ["OK"]. An absent result prints as (nothing), which
// keeps it apart from a JSON null, printed as [null].
std::string show(const std::optional<QJsonValue> &v) {
  if (!v) return "(nothing)";
  return QJsonDocument(QJsonArray{*v}).toJson(QJsonDocument::Compact).toStdString();
}

// The toJson overloads let call() print any result type through one name. Lookup from that
// template finds only those declared above it, so an overload for a new Qt result type belongs
// here, before the fixture.
QJsonValue toJson(const QString &v) {
  return v;
}
QJsonValue toJson(const QJsonValue &v) {
  return v;
}
QJsonValue toJson(const Rows &rows) {
  QJsonArray out;
  for (const auto &r : rows)
    out.append(QJsonObject{{"source", r.source},
                           {"type", r.type},
                           {"gid", r.gid},
                           {"title", r.title},
                           {"status", r.status},
                           {"totalLength", r.totalLength},
                           {"completedLength", r.completedLength},
                           {"downloadSpeed", r.downloadSpeed},
                           {"fileNum", r.fileNum}});
  return out;
}

// A 2xx-or-not answer of a program, passed on unchanged.
testkit::Reply forward(quint16 port, const QByteArray &method, const QByteArray &target,
                       const QByteArray &body, const QByteArray &contentType) {
  // A new client for each request means that no connection is kept from one call to the next, or
  // past the stop of the program. Any method other than POST is sent as a GET without the body.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(120, 0);
  const std::string path = target.toStdString();
  const auto res = method == "POST" ? client.Post(path.c_str(), body.toStdString(),
                                                  contentType.isEmpty() ? "application/octet-stream"
                                                                        : contentType.toStdString())
                                    : client.Get(path.c_str());
  // With no HTTP answer at all there is no status to pass on, so the connection is dropped
  // instead. Both tests end in this case, after they have stopped the program while its route is
  // still in place.
  if (!res) return testkit::Reply::drop();
  testkit::Reply out;
  // Status, body and content type are all that is copied; other response headers of the program do
  // not reach the caller.
  out.status = res->status;
  out.body = QByteArray::fromStdString(res->body);
  out.contentType = QByteArray::fromStdString(res->get_header_value("Content-Type"));
  return out;
}

// Fixture for both tests: it signs in to the fake device and offers one-shot calls that print
// their outcome, plus polling for states that the programs reach some time after they have
// answered.
class OfflineDownloadApiRealPeerTest : public devicetest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    signIn(address(), {.session = kToken});
  }

  // Runs one operation, waits for its completion and prints what it gave.
  template <typename R>
  std::pair<std::optional<R>, std::optional<QString>> call(
      const std::string &label, const std::function<void(OfflineDownloadApi::Completion<R>)> &start) {
    // Both completion arguments are optionals: the decoded result, absent on failure, and the text
    // for the user.
    testkit::Completion<std::optional<R>, std::optional<QString>> got;
    start(got.callback());
    // A timeout gives two empty optionals and records no failure here, so it is the caller's
    // expectations on the returned pair that notice it.
    if (!got.wait(kWaitMs)) return {};
    // Keeps the event loop running a little after the first completion, so that a second call of
    // the same callback would arrive in time to be counted by the next check.
    testkit::spin(20);
    EXPECT_EQ(got.calls(), 1) << label;
    // The word template is required because the type of got depends on R; without it the < would
    // be parsed as a comparison.
    const auto &result = got.template arg<0>();
    const auto &text = got.template arg<1>();
    std::cout << "  " << label << " -> "
              << show(result ? std::optional<QJsonValue>(toJson(*result)) : std::nullopt) << " | "
              << (text ? text->toStdString() : "(no text)") << std::endl;
    return {result, text};
  }

  // Polls an aria2 list until a row passes the test; returns that row.
  std::optional<Aria2DownloadItem> pollAria2(
      const std::string &label, void (OfflineDownloadApi::*list)(OfflineDownloadApi::Completion<Rows>) const,
      const std::function<bool(const Aria2DownloadItem &)> &want) {
    // Stays empty when the deadline passes or a request never completes. No failure is recorded in
    // that case, so callers wrap the result in ASSERT_TRUE.
    std::optional<Aria2DownloadItem> found;
    QDeadlineTimer deadline(kWaitMs);
    while (!found && !deadline.hasExpired()) {
      std::optional<Rows> rows;
      bool done = false;
      (m_api.*list)([&](std::optional<Rows> r, std::optional<QString>) {
        rows = std::move(r);
        done = true;
      });
      // The list call is asynchronous; waitUntil holds this pass until its callback has set done.
      // One request without an answer ends the whole poll instead of starting another.
      if (!testkit::waitUntil([&] { return done; }, kWaitMs)) break;
      // A failed request counts as an empty list and is simply tried again. The loop does not stop
      // at a match, so the last matching row of the list is the one returned.
      for (const auto &row : rows.value_or(Rows()))
        if (want(row)) found = row;
      if (!found) testkit::spin(200);
    }
    if (found) std::cout << "  " << label << " -> " << show(toJson(Rows{*found})) << std::endl;
    return found;
  }

  // Polls the qBittorrent list until the test holds for it.
  QJsonArray pollQbt(const std::function<bool(const QJsonArray &)> &want) {
    // Kept outside the loop so that the failure message can show the list as it was last seen.
    QJsonArray last;
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
      bool done = false;
      m_api.doListBT(QStringLiteral("all"), [&](std::optional<QJsonValue> r, std::optional<QString>) {
        // A failed request gives an empty list, so a test that needs a torrent to be present goes
        // on polling.
        last = r ? r->toArray() : QJsonArray();
        done = true;
      });
      if (!testkit::waitUntil([&] { return done; }, kWaitMs)) break;
      if (want(last)) return last;
      testkit::spin(200);
    }
    // Unlike pollAria2, this records the failure itself. It is not fatal: the test goes on with
    // the last list.
    ADD_FAILURE() << "qBittorrent list never matched; last: " << show(QJsonValue(last));
    return last;
  }

  // Gives the first torrent of that name, or an empty object when there is none. Callers use
  // isEmpty() as the test for presence, and reading a field of the empty object gives an empty
  // string.
  static QJsonObject byName(const QJsonArray &list, const QString &name) {
    for (const auto &t : list)
      if (t.toObject().value("name").toString() == name) return t.toObject();
    return QJsonObject();
  }

  // Gives one number per file in the order of the answer, so position 0 is the file with index 0.
  // A failed request gives an empty list, which cannot equal the three-element lists it is
  // compared with. Only the first 8 characters of the hash go into the printed label.
  QList<int> priorities(const QString &hash) {
    auto [files, text] = call<QJsonValue>("files " + hash.left(8).toStdString(),
                                          [&](auto done) { m_api.doFetcherQBTFileList(hash, done); });
    QList<int> out;
    for (const auto &f : files.value_or(QJsonValue()).toArray())
      out.append(f.toObject().value("priority").toInt());
    return out;
  }

  OfflineDownloadApi m_api;
  // Holds the sources and .torrent files made by a test; QTemporaryDir deletes the folder when the
  // fixture is destroyed.
  QTemporaryDir m_work;
};

// The steps build on each other: the small file gives a finished row, the stalled one a running
// row, and the torrent a queued row. The gids of the last two are then used for pausing, removing
// and the error cases, so the order matters.
TEST_F(OfflineDownloadApiRealPeerTest, Aria2AddsListsPausesResumesAndRemoves) {
  Aria2Process aria2;
  // A missing program fails the test instead of skipping it.
  ASSERT_TRUE(aria2.available()) << "aria2c is not installed (scripts/deps.sh installs aria2)";
  ASSERT_TRUE(aria2.start()) << aria2.output().toStdString();
  const quint16 port = aria2.port();
  // The lambda copies the port number, so the route does not depend on the process object and
  // stays usable after aria2 is stopped.
  device().route("POST", "/jsonrpc", [port](const testkit::RecordedRequest &r) {
    return forward(port, "POST", "/jsonrpc", r.body, r.header("Content-Type"));
  });
  testkit::FileReply small;
  small.data = QByteArray(65536, 's');
  device().serveFile("/files/small.bin", small);
  testkit::FileReply big;
  big.data = QByteArray(4 << 20, 'b');
  // The first 65536 of 4194304 bytes are sent and the other 4128768 held back. That lets
  // completedLength rise above 0, which the tellActive poll waits for, while the download cannot
  // finish.
  big.stallAfter = 65536;  // stays active until removed
  device().serveFile("/files/big.bin", big);
  // Two files in the torrent's folder are what makes the later check expect a fileNum of 2.
  ASSERT_TRUE(offlinetest::writeFile(m_work.filePath("gamma/one.txt"), QByteArray(3000, '1')));
  ASSERT_TRUE(offlinetest::writeFile(m_work.filePath("gamma/two.txt"), QByteArray(5000, '2')));
  const QByteArray torrent =
      offlinetest::makeTorrent(m_work.filePath("gamma"), m_work.filePath("gamma.torrent"));
  ASSERT_FALSE(torrent.isEmpty()) << "mktorrent failed";

  // Add by URL; the finished download lands in the stopped list.
  auto added = call<QString>("addUri small", [&](auto done) {
    m_api.doAria2AddUri(device().url("/files/small.bin").toString(), done);
  });
  EXPECT_EQ(added.first, QString(""));
  EXPECT_EQ(added.second, QStringLiteral("添加离线下载任务成功"));
  // The answer to addUri only says that the download was accepted, so its end has to be polled
  // for. Title and status are both tested, because the stopped list also holds downloads that
  // failed or were removed.
  const auto done = pollAria2("tellStopped small", &OfflineDownloadApi::doAria2TellStopped,
                              [](const auto &r) { return r.title == "small.bin" && r.status == "complete"; });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->type, Aria2DownloadItem::kStopped);
  EXPECT_EQ(done->source, "aria2");
  EXPECT_EQ(done->totalLength, small.data.size());
  EXPECT_EQ(done->completedLength, small.data.size());
  EXPECT_EQ(done->fileNum, 1);
  // The latest request is the tellStopped poll that found the row. This has to be checked before
  // another call replaces it.
  EXPECT_EQ(device().lastRequest().jsonObject().value("session").toString(), kToken);

  // A stalled download stays active; a torrent added after it waits.
  call<QString>("addUri big",
                [&](auto cb) { m_api.doAria2AddUri(device().url("/files/big.bin").toString(), cb); });
  // Waiting for received bytes proves that the big download is really running before the torrent
  // is added; otherwise the torrent might not have to queue behind it.
  const auto active = pollAria2("tellActive big", &OfflineDownloadApi::doAria2TellActive,
                                [](const auto &r) { return r.title == "big.bin" && r.completedLength > 0; });
  ASSERT_TRUE(active);
  EXPECT_EQ(active->type, Aria2DownloadItem::kActive);
  EXPECT_EQ(active->totalLength, 4 << 20);
  // JSON cannot carry raw bytes, so the torrent is passed as Base64 text.
  auto addedTorrent = call<QString>("addTorrent gamma", [&](auto cb) {
    m_api.doAria2AddTorr(QString::fromLatin1(torrent.toBase64()), cb);
  });
  EXPECT_EQ(addedTorrent.second, QStringLiteral("添加离线下载任务成功"));
  const auto waiting = pollAria2("tellWaiting gamma", &OfflineDownloadApi::doAria2TellWaiting,
                                 [](const auto &r) { return r.title == "gamma"; });
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->type, Aria2DownloadItem::kWaiting);
  EXPECT_EQ(waiting->fileNum, 2);

  // Pause and resume.
  const QString bigGid = active->gid;
  auto paused = call<QJsonValue>("forcePause big", [&](auto cb) { m_api.doAria2Pause(bigGid, cb); });
  // aria2 answers a pause with the gid it acted on. An empty optional never equals a plain value,
  // so this also fails when no result came.
  EXPECT_EQ(paused.first, QJsonValue(bigGid));
  EXPECT_EQ(paused.second, QStringLiteral("请求成功"));
  // aria2 reports paused downloads in its waiting list, not in a list of their own. The change can
  // follow the answer, hence the poll.
  ASSERT_TRUE(pollAria2("tellWaiting paused", &OfflineDownloadApi::doAria2TellWaiting,
                        [&](const auto &r) { return r.gid == bigGid && r.status == "paused"; }));
  auto resumed = call<QJsonValue>("unpause big", [&](auto cb) { m_api.doAria2UnPause(bigGid, cb); });
  EXPECT_EQ(resumed.first, QJsonValue(bigGid));
  // Shared by the two polls below: pausing the big download may have let the torrent take its
  // place, so after the resume it can be queued again or already running.
  auto notPaused = [&](const Aria2DownloadItem &r) { return r.gid == bigGid && r.status != "paused"; };
  ASSERT_TRUE(pollAria2("tellWaiting resumed", &OfflineDownloadApi::doAria2TellWaiting, notPaused) ||
              pollAria2("tellActive resumed", &OfflineDownloadApi::doAria2TellActive, notPaused));

  // Remove, then delete the result.
  const QString torrentGid = waiting->gid;
  auto removed =
      call<QJsonValue>("forceRemove gamma", [&](auto cb) { m_api.doAria2Remove({torrentGid}, cb); });
  EXPECT_EQ(removed.first, QJsonValue(torrentGid));
  // aria2 deletes the result only of a download that has ended, so the removed row must be seen in
  // the stopped list before the delete is sent.
  ASSERT_TRUE(pollAria2("tellStopped removed", &OfflineDownloadApi::doAria2TellStopped,
                        [&](const auto &r) { return r.gid == torrentGid && r.status == "removed"; }));
  auto deleted =
      call<QJsonValue>("removeDownloadResult gamma", [&](auto cb) { m_api.doAria2Delete({torrentGid}, cb); });
  EXPECT_EQ(deleted.first, QJsonValue("OK"));
  auto stopped = call<Rows>("tellStopped after delete", [&](auto cb) { m_api.doAria2TellStopped(cb); });
  ASSERT_TRUE(stopped.first);
  for (const auto &r : *stopped.first) EXPECT_NE(r.gid, torrentGid);

  // aria2's error answers are failures with aria2's message, on every kind of call.
  struct ErrorCase {
    std::string label;
    std::function<void()> start;
  };
  // Generic because the calls return pairs of different result types. ASSERT_TRUE needs a function
  // returning void and leaves only this lambda, not the test. The size check makes sure that text
  // follows the prefix, for example more than the 5 characters of 请求失败 with its comma.
  auto expectFailure = [](const auto &got, const QString &prefix) {
    EXPECT_FALSE(got.first.has_value());
    ASSERT_TRUE(got.second);
    EXPECT_TRUE(got.second->startsWith(prefix)) << got.second->toStdString();
    EXPECT_GT(got.second->size(), prefix.size()) << "no message after the failure word";
  };
  // The gid has the proper form of 16 hex digits but belongs to no download, so aria2 refuses it
  // for being unknown and not for its format.
  expectFailure(
      call<QJsonValue>("forcePause unknown gid",
                       [&](auto cb) { m_api.doAria2Pause(QStringLiteral("00000000000000ff"), cb); }),
      QStringLiteral("请求失败,"));
  // Relies on the delete above having succeeded: the same gid now has no result left to delete.
  expectFailure(
      call<QJsonValue>("removeDownloadResult again", [&](auto cb) { m_api.doAria2Delete({torrentGid}, cb); }),
      QStringLiteral("请求失败,"));
  expectFailure(call<QString>("addTorrent garbage",
                              [&](auto cb) { m_api.doAria2AddTorr(QJsonValue("bm90IGEgdG9ycmVudA=="), cb); }),
                QStringLiteral("添加离线下载任务失败,"));

  call<QJsonValue>("forceRemove big", [&](auto cb) { m_api.doAria2Remove({bigGid}, cb); });
  // Ends the reply still held back for big.bin, once its download has been removed and before
  // aria2 goes away.
  device().releaseStalled();
  aria2.stop();
  // The route still forwards to the old port, where nothing answers. There is no message from
  // aria2 to append here, so only the failure words are expected, without the comma used above.
  auto gone = call<Rows>("tellActive with aria2 stopped", [&](auto cb) { m_api.doAria2TellActive(cb); });
  EXPECT_FALSE(gone.first.has_value());
  EXPECT_TRUE(gone.second && gone.second->startsWith(QStringLiteral("请求失败")))
      << show(QJsonValue(*gone.second));
}

// The device maps its own download folder: the fake device points qBittorrent's
// save path at the program's folder, as the device's disk would be.
QByteArray withDeviceSavePath(const QByteArray &body, const QString &saveDir) {
  QByteArray out;
  const testkit::FieldList fields = testkit::parseUrlEncoded(body);
  // Splits the form into decoded fields and builds it again in the same order. Only a savepath
  // equal to kQbtSavePath is replaced; a different path is passed on as it is.
  for (const auto &[name, value] : fields.items()) {
    const QString v =
        name == "savepath" && value == OfflineDownloadApi::kQbtSavePath ? saveDir + QLatin1Char('/') : value;
    if (!out.isEmpty()) out += '&';
    // The values were decoded by the parser and must be encoded again. The & before dn=stalled in
    // the magnet link, for example, becomes %26; left bare it would end the field there.
    out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(v);
  }
  return out;
}

TEST_F(OfflineDownloadApiRealPeerTest, QbittorrentAddsListsManagesAndSetsFilePriorities) {
  QbittorrentProcess qbt;
  ASSERT_TRUE(qbt.available()) << "qbittorrent-nox is not installed (scripts/deps.sh installs it)";
  ASSERT_TRUE(qbt.start()) << qbt.output().toStdString();
  const quint16 port = qbt.port();
  const QString saveDir = qbt.saveDir();
  device().routePrefix("*", "/qbt/", [port, saveDir](const testkit::RecordedRequest &r) {
    // Only form bodies can be taken apart this way; a body of another kind is forwarded untouched.
    const QByteArray body =
        r.bodyKind == testkit::BodyKind::Form ? withDeviceSavePath(r.body, saveDir) : r.body;
    // Drops the 4 characters of /qbt and keeps the slash after them, so /qbt/x reaches the program
    // as /x.
    return forward(port, r.method, r.target.mid(4), body, r.header("Content-Type"));
  });

  // Two torrents made now; their content is already in the device's folder.
  QMap<QString, QByteArray> torrents;
  for (const char *name : {"alpha", "beta"}) {
    const QString dir = m_work.filePath(name);
    // The three sizes add up to 70000, the torrent size expected later, and the files' order gives
    // them the indexes 0, 1 and 2 used for the priorities.
    ASSERT_TRUE(offlinetest::writeFile(dir + "/a.txt", QByteArray(40000, 'a')));
    ASSERT_TRUE(offlinetest::writeFile(dir + "/b.txt", QByteArray(20000, 'b')));
    ASSERT_TRUE(offlinetest::writeFile(dir + "/c.txt", QByteArray(10000, 'c')));
    torrents.insert(QStringLiteral("/sata/torrents/%1.torrent").arg(name),
                    offlinetest::makeTorrent(dir, m_work.filePath(QString(name) + ".torrent")));
    // last() is the value with the greatest key. It is the torrent just inserted because alpha and
    // beta are added in key order; a name that sorts earlier would need a lookup by key.
    ASSERT_FALSE(torrents.last().isEmpty()) << "mktorrent failed";
    for (const char *file : {"a.txt", "b.txt", "c.txt"})
      ASSERT_TRUE(QFile::copy(dir + "/" + file, saveDir + "/" + name + "/" + file) ||
                  (QDir().mkpath(saveDir + "/" + name) &&
                   QFile::copy(dir + "/" + file, saveDir + "/" + name + "/" + file)));
  }
  // The device's file download: only with the session token.
  device().route("GET", "/drvapi/file/download", [torrents](const testkit::RecordedRequest &r) {
    // The lambda holds a copy of the map taken when the route is set, so both torrents must be in
    // it by then. The path in the query is compared with keys such as
    // /sata/torrents/alpha.torrent.
    const auto it = torrents.constFind(r.query.value("path"));
    if (r.query.value("session") != kToken || it == torrents.constEnd())
      return testkit::Reply::text("denied", 403);
    return testkit::Reply::text(*it, 200, "application/x-bittorrent");
  });

  // Add by a torrent on the device, by URL and by magnet link (which stays stalled).
  auto byPath = call<QString>("add alpha by device path", [&](auto cb) {
    m_api.doAddBT(QStringLiteral("/sata/torrents/alpha.torrent"), cb);
  });
  EXPECT_EQ(byPath.first, QString(""));
  EXPECT_EQ(byPath.second, QStringLiteral("添加离线下载任务成功"));
  // The slashes of the path are written as %2F and decode to the map's key. Here the test adds the
  // token itself, whereas for alpha only a device path is given.
  const QString betaUrl =
      device().url("/drvapi/file/download?path=%2Fsata%2Ftorrents%2Fbeta.torrent&session=").toString() +
      kToken;
  auto byUrl = call<QString>("add beta by URL", [&](auto cb) { m_api.doAddBT(betaUrl, cb); });
  EXPECT_EQ(byUrl.second, QStringLiteral("添加离线下载任务成功"));
  auto byMagnet = call<QString>("add magnet", [&](auto cb) {
    // The hash has the required 40 hex digits, so the link is accepted though there is nothing to
    // fetch. Its dn value is the name under which the list shows it.
    m_api.doAddBT(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=stalled"),
                  cb);
  });
  EXPECT_EQ(byMagnet.second, QStringLiteral("添加离线下载任务成功"));
  auto refused = call<QString>("add broken magnet", [&](auto cb) {
    m_api.doAddBT(QStringLiteral("magnet:?xt=urn:btih:nothash"), cb);
  });
  EXPECT_FALSE(refused.first.has_value());
  // The part after the comma is the program's own answer, passed through to the text.
  EXPECT_EQ(refused.second, QStringLiteral("添加离线下载任务失败,Fails."));

  // A torrent can appear in the list some time after its add was answered, so all three are
  // awaited before their hashes are read.
  const QJsonArray all = pollQbt([](const QJsonArray &list) {
    return !byName(list, "alpha").isEmpty() && !byName(list, "beta").isEmpty() &&
           !byName(list, "stalled").isEmpty();
  });
  auto listed = call<QJsonValue>("list all", [&](auto cb) { m_api.doListBT(QStringLiteral("all"), cb); });
  EXPECT_EQ(listed.second, QStringLiteral("添加离线下载任务成功"));
  const QJsonObject alpha = byName(all, "alpha");
  const QString alphaHash = alpha.value("hash").toString();
  const QString betaHash = byName(all, "beta").value("hash").toString();
  // Fatal, because the priority, pause and delete steps below all address the torrent by this
  // hash.
  ASSERT_EQ(alphaHash.size(), 40);
  EXPECT_EQ(alpha.value("size").toInteger(), 70000);
  for (const auto &r : device().requestsTo("/drvapi/file/download"))
    EXPECT_EQ(r.query.value("session"), kToken);
  // The loop above passes when there were no requests at all; this check rules that out.
  EXPECT_FALSE(device().requestsTo("/drvapi/file/download").isEmpty());

  // File priorities: the unchecked files 0 and 2 to 0, then back to 1.
  EXPECT_EQ(priorities(alphaHash), (QList<int>{1, 1, 1}));
  // The indexes are joined by a bar: 0|2 with priority 0 turns {1, 1, 1} into {0, 1, 0}, leaving
  // the middle file alone.
  auto prio =
      call<QString>("filePrio 0|2 -> 0", [&](auto cb) { m_api.doSetQBTFilePrio(alphaHash, "0|2", 0, cb); });
  EXPECT_EQ(prio.second, QStringLiteral("保存成功"));
  EXPECT_EQ(priorities(alphaHash), (QList<int>{0, 1, 0}));
  call<QString>("filePrio 0|2 -> 1", [&](auto cb) { m_api.doSetQBTFilePrio(alphaHash, "0|2", 1, cb); });
  EXPECT_EQ(priorities(alphaHash), (QList<int>{1, 1, 1}));
  // A well-formed hash that no torrent has, so the refusal is about the lookup.
  auto unknown = call<QJsonValue>("files of an unknown hash", [&](auto cb) {
    m_api.doFetcherQBTFileList(QString(40, QLatin1Char('f')), cb);
  });
  EXPECT_FALSE(unknown.first.has_value());
  EXPECT_EQ(unknown.second, QStringLiteral("请求失败"));

  // Pause and resume.
  auto paused = call<QString>("pause alpha", [&](auto cb) { m_api.doManagerBT("pause", {alphaHash}, cb); });
  EXPECT_EQ(paused.first, QStringLiteral("1"));
  EXPECT_EQ(paused.second, QStringLiteral("请求成功"));
  // Testing the prefix covers both pausedDL and pausedUP, whichever applies to the state of
  // alpha's files.
  pollQbt(
      [](const QJsonArray &l) { return byName(l, "alpha").value("state").toString().startsWith("paused"); });
  call<QString>("resume alpha", [&](auto cb) { m_api.doManagerBT("resume", {alphaHash}, cb); });
  const auto afterResume = pollQbt(
      [](const QJsonArray &l) { return !byName(l, "alpha").value("state").toString().startsWith("paused"); });
  // The state after a resume depends on what the program is doing at that moment, so it is printed
  // and only required not to be a paused one.
  std::cout << "  alpha state after resume: "
            << byName(afterResume, "alpha").value("state").toString().toStdString() << std::endl;

  // Delete keeping the files, and delete with the files.
  call<QString>("delete beta (files kept)", [&](auto cb) { m_api.doManagerBT("delete", {betaHash}, cb); });
  call<QString>("deleteShift alpha (files removed)",
                [&](auto cb) { m_api.doManagerBT("deleteShift", {alphaHash}, cb); });
  pollQbt([](const QJsonArray &l) { return byName(l, "alpha").isEmpty() && byName(l, "beta").isEmpty(); });
  // The files may vanish later than the list entry, so their removal is waited for. Beta's file is
  // looked at after that, when both deletes have had their effect.
  EXPECT_TRUE(testkit::waitUntil([&] { return !QFile::exists(saveDir + "/alpha/a.txt"); }, kWaitMs));
  EXPECT_TRUE(QFile::exists(saveDir + "/beta/a.txt"));

  qbt.stop();
  // With the program stopped the hash plays no part: the forwarded request gets no answer, and the
  // text is the bare failure words.
  auto gone = call<QString>("pause with qBittorrent stopped",
                            [&](auto cb) { m_api.doManagerBT("pause", {betaHash}, cb); });
  EXPECT_FALSE(gone.first.has_value());
  EXPECT_EQ(gone.second, QStringLiteral("请求失败"));
}

}  // namespace
