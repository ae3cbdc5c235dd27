// The fake account server as scripts/run.sh starts it, under what any local
// user can send it: large posts to a path it does not serve, and several
// downloads of a large shared file at once. Its memory (the peak resident
// size the kernel keeps for it) stays far below what it was sent, as it keeps
// no bodies and hands a file on piece by piece; a further download past the
// limit waits its turn, and a link takes only a few wrong extraction codes.
#include "DemoDeviceHarness.h"
#include "ServerProgram.h"
#include "SharePage.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeAccountServer.h"
#include "fakes/ProcessMemory.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using demotest::DemoDeviceHarness;
using testkit::statusKiB;

constexpr qint64 kPostBytes = 100ll << 20;
constexpr qint64 kFileBytes = 250ll << 20;
// Far below what the server held before it kept no bodies (three posts took
// it from 28 MB to 465 MB) and streamed its downloads (1.73 GB for three).
constexpr qint64 kPeakBoundKiB = 160 * 1024;

class AccountServerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    demotest::writeFile(m_dir.filePath(QStringLiteral("token")), "token-of-the-memory-test\n");
    // A large file that costs no disk: a hole reads as zeros.
    QFile big(m_h.root() + QStringLiteral("/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(kFileBytes));
    big.close();
    ASSERT_NO_FATAL_FAILURE(m_server.start(
        QStringLiteral(ACCOUNT_SERVER_PROGRAM),
        {QStringLiteral("--device"), QStringLiteral("127.0.0.1:%1").arg(m_h.device().port()),
         QStringLiteral("--token-file"), m_dir.filePath(QStringLiteral("token"))},
        "account server listening on", QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)")));
  }

  // A link of the account to big.bin: "code=...&password=...&fid=...".
  QString shareBigFile() {
    const QString session = m_h.login();
    const QJsonArray entries =
        m_h.call("/drvapi/v1/file", "info", {{"path", QJsonArray{"/big.bin"}}}, session)["data"].toArray();
    const qint64 fid = entries.first()["id"].toInteger();
    const QJsonArray files{QJsonObject{{"fid", fid}, {"name", "big.bin"}, {"size", kFileBytes}}};
    httplib::Client client("127.0.0.1", m_server.port());
    const auto res = client.Post(
        "/drvserver/api/v2/user/share/file",
        httplib::Params{{"token", "token-of-the-memory-test"},
                        {"title", "big.bin"},
                        {"files", QJsonDocument(files).toJson(QJsonDocument::Compact).toStdString()},
                        {"duration", "0"}});
    const QJsonObject data =
        res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object()["data"].toObject()
            : QJsonObject();
    return QStringLiteral("code=%1&password=%2&fid=%3")
        .arg(data["code"].toString(), data["password"].toString())
        .arg(fid);
  }
  // The bytes of one download of the share page and its status.
  std::pair<int, qint64> download(const QString &query) {
    httplib::Client client("127.0.0.1", m_server.port());
    client.set_read_timeout(120, 0);
    qint64 received = 0;
    const auto res = client.Get(("/s/download?" + query).toStdString(), [&](const char *, size_t length) {
      received += qint64(length);
      return true;
    });
    return {res ? res->status : -1, received};
  }

  DemoDeviceHarness m_h{std::map<QString, QString>{{"account_token", "token-of-the-memory-test"}}};
  QTemporaryDir m_dir;
  demotest::ServerProgram m_server;
};

TEST_F(AccountServerMemoryTest, StaysBoundedUnderLargePostsAndConcurrentDownloads) {
  // The device takes the account's token: the share page signs in with it.
  ASSERT_GT(m_server.port(), 0);
  const qint64 pid = m_server.pid();

  // Three large posts at once to a path the server does not serve.
  std::vector<std::thread> posts;
  std::atomic<int> refused{0};
  for (int i = 0; i < 3; ++i)
    posts.emplace_back([&] {
      httplib::Client client("127.0.0.1", m_server.port());
      client.set_write_timeout(60, 0);
      const std::string chunk(1 << 20, 'x');
      const auto res = client.Post(
          "/drvserver/api/v9/nowhere", size_t(kPostBytes),
          [&](size_t offset, size_t length, httplib::DataSink &sink) {
            const size_t n = std::min(length, std::min(chunk.size(), size_t(kPostBytes) - offset));
            return sink.write(chunk.data(), n);
          },
          "application/octet-stream");
      if (!res || res->status == 413) ++refused;
    });
  for (std::thread &t : posts) t.join();
  EXPECT_EQ(refused.load(), 3) << "a body above the limit is refused";

  // Three downloads of the large file at once, each whole.
  const QString query = shareBigFile();
  std::vector<std::thread> downloads;
  std::vector<std::pair<int, qint64>> got(3);
  for (size_t i = 0; i < got.size(); ++i) downloads.emplace_back([&, i] { got[i] = download(query); });
  for (std::thread &t : downloads) t.join();
  for (const auto &[status, bytes] : got) {
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bytes, kFileBytes);
  }

  const qint64 peak = statusKiB(pid, "VmHWM:");
  ASSERT_GT(peak, 0);
  RecordProperty("peakResidentKiB", static_cast<int>(peak));
  EXPECT_LT(peak, kPeakBoundKiB) << "peak resident size " << peak << " KiB";
}

// While kMaxDownloads downloads run (held by the device), a further one is
// refused at once; the held ones end whole.
TEST_F(AccountServerMemoryTest, AFurtherDownloadWaitsItsTurn) {
  ASSERT_GT(m_server.port(), 0);
  const QString query = shareBigFile();
  demo::DemoFault stall;
  stall.stallAfterBytes = 0;
  m_h.device().setFault(QStringLiteral("/drvapi/file/download"), stall);
  constexpr int kRunning = demoaccount::SharePage::kMaxDownloads;
  std::vector<std::thread> running;
  std::vector<std::pair<int, qint64>> got(kRunning);
  for (size_t i = 0; i < got.size(); ++i) running.emplace_back([&, i] { got[i] = download(query); });
  EXPECT_TRUE(testkit::waitUntil([&] { return m_h.device().stalledCount() == kRunning; }, 30000));
  EXPECT_EQ(download(query).first, 503);
  m_h.device().clearFaults();
  m_h.device().releaseStalled();
  for (std::thread &t : running) t.join();
  for (const auto &[status, bytes] : got) {
    EXPECT_EQ(status, 200);
    EXPECT_EQ(bytes, kFileBytes);
  }
  EXPECT_EQ(download(query), std::make_pair(200, kFileBytes)) << "a slot is free again";
}

// A link takes a few wrong extraction codes, then opens for none, the right one included.
TEST_F(AccountServerMemoryTest, ALinkTakesOnlyAFewWrongExtractionCodes) {
  ASSERT_GT(m_server.port(), 0);
  const QString query = shareBigFile();
  const QString code = QUrlQuery(query).queryItemValue(QStringLiteral("code"));
  const QString fid = QUrlQuery(query).queryItemValue(QStringLiteral("fid"));
  httplib::Client client("127.0.0.1", m_server.port());
  const auto detail = [&](const QString &password) {
    const auto res = client.Get(
        QStringLiteral("/drvserver/api/v2/share/file?code=%1&password=%2").arg(code, password).toStdString());
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                     .object()["error"]
                     .toObject()["code"]
                     .toInt()
               : -1;
  };
  for (int i = 0; i < testkit::FakeAccountServer::kMaxWrongCodes - 1; ++i)
    EXPECT_EQ(detail(QStringLiteral("wrong%1").arg(i)), -40003);
  const auto res =
      client.Get(QStringLiteral("/s/download?code=%1&password=nope&fid=%2").arg(code, fid).toStdString());
  EXPECT_EQ(res ? res->status : -1, 403) << "the page's downloads count too";
  EXPECT_EQ(detail(QStringLiteral("wrong")), -40030);
  EXPECT_EQ(detail(QUrlQuery(query).queryItemValue(QStringLiteral("password"))), -40030) << "locked";
  EXPECT_EQ(download(query).first, 429);
}

}  // namespace
