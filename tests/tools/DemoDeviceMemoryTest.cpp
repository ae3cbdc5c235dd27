// The demo device as scripts/demo-device.sh starts it, under what another
// local user (a child running as nobody) can send it: 256 connections at
// once, each with an upload's head and a body of the device's whole bound
// sent to 100 bytes short of its length and then held open. The device stays
// far below what they sent (its peak resident size), the owner's uploads of
// 4 MiB chunks go through all the while, and once the other user's
// connections close the device gives their memory back.
#include "ServerProgram.h"
#include "fakes/EventLoop.h"
#include "fakes/OtherUserSockets.h"
#include "fakes/ProcessMemory.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <httplib.h>

#include <string>
#include <vector>

namespace {

using testkit::OtherUserSockets;
using testkit::statusKiB;

constexpr int kConnections = 256;
constexpr long long kDeviceBodyBound = 16ll << 20;  // the device's bound of one body
constexpr long long kOwnerChunk = 4ll << 20;        // the client's upload chunk
// Before the bodies were bounded together, 120 such bodies took the device to
// 2.10 GB and it kept 1.86 GB after they closed.
constexpr qint64 kDevicePeakBoundKiB = 300 * 1024;
constexpr qint64 kDeviceAfterBoundKiB = 100 * 1024;

class DemoDeviceMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "another local user is made with root's rights (setuid to nobody)";
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(m_dir.filePath(QStringLiteral("files/docs")));
    ASSERT_NO_FATAL_FAILURE(m_device.start(
        QStringLiteral(DEMO_DEVICE_PROGRAM),
        {QStringLiteral("--root"), m_dir.filePath(QStringLiteral("files")), QStringLiteral("--temp"),
         m_dir.filePath(QStringLiteral("temp")), QStringLiteral("--password"), QStringLiteral("pw-1")},
        "password:", QStringLiteral("address: *127\\.0\\.0\\.1:(\\d+)")));
  }

  QString login() {
    httplib::Client client("127.0.0.1", m_device.port());
    const auto res = client.Post("/drvapi/v1/auth",
                                 R"({"method":"login","params":{"loginame":"admin","password":"pw-1"}})",
                                 "application/json");
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body))["data"]["access_token"]
                     .toString()
               : QString();
  }
  // One chunk of an upload: its answer's object.
  QJsonObject upload(const QString &session, httplib::MultipartFormDataItems fields,
                     const std::string &bytes) {
    httplib::Client client("127.0.0.1", m_device.port());
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    fields.push_back({"file", bytes, "big.bin", "application/octet-stream"});
    fields.push_back({"session", session.toStdString(), "", ""});
    const auto res = client.Post("/drvapi/v1/file/upload", fields);
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }

  QTemporaryDir m_dir;
  demotest::ServerProgram m_device;
};

TEST_F(DemoDeviceMemoryTest, AnotherUsersHeldBodiesStayBoundedTogetherAndTheirMemoryGoesBack) {
  ASSERT_GT(m_device.port(), 0);
  const qint64 pid = m_device.pid();
  OtherUserSockets nobody;
  ASSERT_TRUE(nobody.ok()) << "a child running as nobody";
  const std::string head =
      "POST /drvapi/v1/file/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: " +
      std::to_string(kDeviceBodyBound) + "\r\n\r\n";
  std::vector<int> held;
  std::vector<int> all;
  // The held bodies go on, a byte at a time, so that none ends by the read
  // time-out while the others are sent and the owner uploads.
  const auto trickle = [&] {
    for (int id : held) nobody.send(id, "x");
  };
  qint64 peak = 0;
  for (int i = 0; i < kConnections; ++i) {
    if (i % 16 == 0) trickle();
    const auto c = nobody.connect(uint16_t(m_device.port()));
    ASSERT_GE(c.id, 0) << "connection " << i;
    all.push_back(c.id);
    ASSERT_TRUE(nobody.send(c.id, head));
    if (nobody.sendFiller(c.id, kDeviceBodyBound - 100) == kDeviceBodyBound - 100) held.push_back(c.id);
    // Past the bound the test has shown what it shows: it sends no more.
    peak = statusKiB(pid, "VmHWM:");
    ASSERT_LT(peak, kDevicePeakBoundKiB) << "after " << i + 1 << " of the other user's bodies";
  }
  ASSERT_FALSE(held.empty()) << "none of the other user's bodies was taken";

  // The owner's upload in 4 MiB chunks, each taken.
  const QString session = login();
  ASSERT_FALSE(session.isEmpty());
  const std::string chunk(size_t(kOwnerChunk), 'o');
  constexpr int kChunks = 3;
  trickle();
  const QJsonObject first = upload(session,
                                   {{"offset", "0", "", ""},
                                    {"name", "big.bin", "", ""},
                                    {"todir", "/docs", "", ""},
                                    {"size", std::to_string(kChunks * kOwnerChunk), "", ""}},
                                   chunk);
  ASSERT_TRUE(first["result"].toBool()) << QJsonDocument(first).toJson().toStdString();
  const std::string upload_id = first["data"].toObject()["pid"].toString().toStdString();
  for (int i = 1; i < kChunks; ++i) {
    trickle();
    const QJsonObject next = upload(
        session, {{"pid", upload_id, "", ""}, {"offset", std::to_string(i * kOwnerChunk), "", ""}}, chunk);
    EXPECT_TRUE(next["result"].toBool())
        << "chunk " << i << ": " << QJsonDocument(next).toJson().toStdString();
  }
  EXPECT_EQ(QFileInfo(m_dir.filePath(QStringLiteral("files/docs/big.bin"))).size(), kChunks * kOwnerChunk);
  trickle();
  peak = statusKiB(pid, "VmHWM:");
  EXPECT_LT(peak, kDevicePeakBoundKiB) << "peak resident size " << peak << " KiB";
  RecordProperty("peakResidentKiB", static_cast<int>(peak));

  // The other user's connections close: what they held goes back.
  for (int id : all) nobody.close(id);
  qint64 resident = -1;
  const bool back = testkit::waitUntil(
      [&] {
        resident = statusKiB(pid, "VmRSS:");
        return resident >= 0 && resident < kDeviceAfterBoundKiB;
      },
      30000);
  RecordProperty("residentAfterKiB", static_cast<int>(resident));
  EXPECT_TRUE(back) << "resident size " << resident << " KiB after the other user's connections closed";
}

}  // namespace
