// The offline screens' device-file adapter against a fake device: a torrent
// on the device is read into memory within the caller's limit; one just past
// it, or one that never ends, fails without being read on.
#include "ui/model/offline/NetworkOfflineServices.h"

#include "common/DRVGlobalInfo.h"
#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/ServerReady.h"
#include "fakes/SessionSandbox.h"
#include "network/Manager/files/NetworkFileManager.h"

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 30000;  // generous: the machine may be busy
constexpr qint64 kLimit = 10 * 1024;
constexpr qint64 kEndless = 256ll * 1024 * 1024;
// What a reader that stops at the limit lets the server send at most: the
// sockets' buffers and Qt's read-ahead, with room to spare.
constexpr qint64 kBoundedSend = 32ll * 1024 * 1024;

TEST(NetworkOfflineDeviceFilesTest, ATorrentIsReadWithinTheLimitAndNoFurther) {
  testkit::SessionSandbox box;
  testkit::FakeHttpServer server;
  testkit::waitUntilServing(server);
  UserInfo user;
  user.setBaseUrl(server.baseUrl());
  user.setSession(QStringLiteral("S3SS"));
  user.setUserName(QStringLiteral("alice"));
  DRVGlobalInfo::setGlobalUserInfo(user);
  NetworkOfflineDeviceFiles files(std::make_shared<NetworkFileManager>());

  const struct {
    const char *name;
    qint64 size;
    bool announce;
    bool read;
  } cases[] = {{"at the limit", kLimit, true, true},
               {"one byte past it", kLimit + 1, false, false},
               {"announced past it", kLimit + 1, true, false},
               {"endless", kEndless, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::StreamedReply reply =
        testkit::StreamedReply::repeated(QByteArray(), QByteArray(1024, 'd'), c.size, c.announce);
    reply.contentType = "application/x-bittorrent";
    server.routeStreamed("GET", QStringLiteral("/drvapi/file/download"), reply);
    const qint64 before = server.streamedBytes();
    std::optional<std::optional<QByteArray>> got;
    QString text;
    files.readDeviceFile(QStringLiteral("/a.torrent"), kLimit,
                         [&](std::optional<QByteArray> bytes, const QString &message) {
                           got = std::move(bytes);
                           text = message;
                         });
    ASSERT_TRUE(testkit::waitUntil([&] { return got.has_value(); }, kWaitMs));
    EXPECT_EQ(got->has_value(), c.read);
    if (c.read) EXPECT_EQ(**got, QByteArray(kLimit, 'd'));
    EXPECT_EQ(text, c.read ? QString() : QStringLiteral("请求失败"));
    EXPECT_LT(server.streamedBytes() - before, kBoundedSend) << "the device file was read on";
    const auto sent = server.requests();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().query.value(QStringLiteral("path")), QStringLiteral("/a.torrent"));
  }
  DRVGlobalInfo::setGlobalUserInfo(nullptr);
}

}  // namespace
