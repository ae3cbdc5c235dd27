// The avatar loader with outside addresses: a picture over http arrives
// round; another scheme, a page that is no picture, a failed fetch and a
// picture of 50 MiB (announced or streamed without a length) give the
// default picture, and the oversized one is cut off near the cap.
#include "ui/widgets/kit/AvatarLoader.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeHttpServer.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QLabel>

namespace {

QByteArray png() {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 220));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The picture a fetch gives, or nothing for the default.
std::optional<QPixmap> fetched(AvatarLoader &loader, const QString &address) {
  QObject context;
  std::optional<std::optional<QPixmap>> result;
  loader.fetch(address, &context, [&](std::optional<QPixmap> picture) { result = std::move(picture); });
  EXPECT_TRUE(testkit::waitUntil([&] { return result.has_value(); }, 20000)) << address.toStdString();
  return result.value_or(std::nullopt);
}

TEST(AvatarLoaderTest, OnlyHttpPicturesWithinTheCapAreShown) {
  constexpr qint64 kHuge = 50 * 1024 * 1024;
  testkit::FakeHttpServer server;
  server.route("GET", "/a.png", testkit::Reply::text(png(), 200, "image/png"));
  server.route("GET", "/page", testkit::Reply::text("<html>no picture</html>", 200, "text/html"));
  server.route("GET", "/gone", testkit::Reply::empty(404));
  server.routeStreamed("GET", "/huge.png",
                       testkit::StreamedReply::repeated(png(), QByteArray(64 * 1024, 'x'), kHuge, true));
  server.routeStreamed("GET", "/huge-chunked.png",
                       testkit::StreamedReply::repeated(png(), QByteArray(64 * 1024, 'x'), kHuge, false));
  AvatarLoader loader;

  const std::optional<QPixmap> good = fetched(loader, (server.baseUrl() + "/a.png"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->size(), QSize(64, 64));

  const struct {
    QString address;
    bool reachesServer;
  } defaults[] = {
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/a.png", false},
      {"", false},
      {"native://a.png", false},
      {(server.baseUrl() + "/page"), true},
      {(server.baseUrl() + "/gone"), true},
      {(server.baseUrl() + "/huge.png"), true},
      {(server.baseUrl() + "/huge-chunked.png"), true},
  };
  for (const auto &c : defaults) {
    SCOPED_TRACE(c.address.toStdString());
    const qsizetype before = server.requests().size();
    EXPECT_FALSE(fetched(loader, c.address).has_value());
    EXPECT_EQ(server.requests().size() > before, c.reachesServer);
  }
}

TEST(AvatarLoaderTest, ALabelShowsTheDefaultAtOnceAndTheRoundPictureWhenItCame) {
  testkit::FakeHttpServer server;
  server.route("GET", "/a.png", testkit::Reply::text(png(), 200, "image/png"));
  AvatarLoader loader;
  QLabel label;
  loader.load((server.baseUrl() + "/a.png"), &label, 40);
  const QImage first = label.pixmap().toImage();
  EXPECT_EQ(first, AvatarLoader::defaultPicture(40).toImage());
  ASSERT_TRUE(testkit::waitUntil([&] { return loader.finishedCount() == 1; }, 20000));
  const QImage shown = label.pixmap().toImage();
  EXPECT_EQ(shown.size(), QSize(40, 40));
  EXPECT_EQ(QColor(shown.pixel(20, 20)), QColor(20, 120, 220));
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0) << "round";
  // A label gone before its picture: nothing is drawn, nothing breaks.
  auto *gone = new QLabel;
  loader.load((server.baseUrl() + "/a.png"), gone, 40);
  delete gone;
  EXPECT_TRUE(testkit::waitUntil([&] { return loader.finishedCount() == 2; }, 20000));
}

}  // namespace
