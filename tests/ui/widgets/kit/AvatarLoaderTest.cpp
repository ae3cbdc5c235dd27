// The avatar loader with outside addresses: a picture over http arrives
// round; another scheme, a page that is no picture, a failed fetch, a
// picture of 50 MiB (announced or streamed without a length) and a few
// kilobytes that name a picture of 5700 x 5700 pixels give the default
// picture, and the oversized one is cut off near the cap. Pictures are
// decoded to their tile's size, through the executor's background work; a
// loader deleted while its picture is decoded is never touched again.
#include "ui/widgets/kit/AvatarLoader.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/HandMadePng.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>

#include <utility>
#include <vector>

namespace {

QByteArray png(QSize size = QSize(64, 64)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 220));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A valid black PNG of side x side pixels, one bit each: a few kilobytes.
QByteArray hugeBlackPng(int side) {
  const QByteArray rows(qsizetype(side) * (1 + (side + 7) / 8), '\0');
  return testkit::handMadePng(side, side, 1, 0, rows);  // 1 bit, grey
}

// Waits until the executor got background work, and runs it.
bool decodedInTheBackground(testkit::FakeExecutor &executor) {
  int ran = 0;
  return testkit::waitUntil(
      [&] {
        ran += executor.runBackground();
        return ran > 0;
      },
      20000);
}

// The picture a fetch gives, or nothing for the default.
std::optional<QPixmap> fetched(AvatarLoader &loader, const QString &address, int side = 0) {
  QObject context;
  std::optional<std::optional<QPixmap>> result;
  loader.fetch(address, side, &context, [&](std::optional<QPixmap> picture) { result = std::move(picture); });
  EXPECT_TRUE(testkit::waitUntil([&] { return result.has_value(); }, 20000)) << address.toStdString();
  return result.value_or(std::nullopt);
}

TEST(AvatarLoaderTest, OnlyHttpPicturesWithinTheCapAreShown) {
  constexpr qint64 kHuge = 50 * 1024 * 1024;
  testkit::FakeHttpServer server;
  server.route("GET", "/a.png", testkit::Reply::text(png(), 200, "image/png"));
  server.route("GET", "/page", testkit::Reply::text("<html>no picture</html>", 200, "text/html"));
  server.route("GET", "/gone", testkit::Reply::empty(404));
  const QByteArray huge = hugeBlackPng(5700);
  ASSERT_LT(huge.size(), 64 * 1024);
  ASSERT_EQ(QImage::fromData(huge).size(), QSize(5700, 5700)) << "the picture is valid";
  server.route("GET", "/5700.png", testkit::Reply::text(huge, 200, "image/png"));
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
      {(server.baseUrl() + "/5700.png"), true},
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

// A picture is decoded to cover its tile, never at its own size when that is
// larger, and the decoding is background work of the executor: nothing is
// handed over before it ran and its result came back on the GUI thread.
TEST(AvatarLoaderTest, PicturesAreDecodedToTheTileInTheBackground) {
  testkit::FakeHttpServer server;
  server.route("GET", "/wide.png", testkit::Reply::text(png(QSize(300, 200)), 200, "image/png"));
  server.route("GET", "/small.png", testkit::Reply::text(png(QSize(20, 30)), 200, "image/png"));
  testkit::FakeExecutor executor;
  AvatarLoader loader(nullptr, &executor);
  const struct {
    const char *path;
    QSize decoded;
  } cases[] = {{"/wide.png", QSize(60, 40)}, {"/small.png", QSize(20, 30)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    QObject context;
    std::optional<std::optional<QPixmap>> result;
    loader.fetch(server.baseUrl() + QLatin1String(c.path), 40, &context,
                 [&](std::optional<QPixmap> picture) { result = std::move(picture); });
    ASSERT_TRUE(decodedInTheBackground(executor));
    QCoreApplication::processEvents();  // whatever the GUI thread has queued
    EXPECT_FALSE(result.has_value()) << "handed over before the GUI thread's turn";
    EXPECT_EQ(executor.runMain(), 1);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->size(), c.decoded);
  }
  // A loader gone while its picture is decoded hands nothing over.
  auto gone = std::make_unique<AvatarLoader>(nullptr, &executor);
  QObject context;
  bool called = false;
  gone->fetch(server.baseUrl() + "/wide.png", 40, &context, [&](std::optional<QPixmap>) { called = true; });
  ASSERT_TRUE(decodedInTheBackground(executor));
  gone.reset();
  executor.runMain();
  EXPECT_FALSE(called);
}

// The GUI thread deletes the loader while the pool decodes its picture, at
// the worst moment: just as the pool hands the picture over. The hand-over
// must name nothing of the deleted loader (making a QPointer of it there
// reads freed memory), and nothing is handed over afterwards.
class DeleteAtHandOverExecutor : public IExecutor {
 public:
  void postMain(QObject *context, std::function<void()> job) override {
    if (m_atHandOver) std::exchange(m_atHandOver, {})();
    m_named.push_back(context);
    // The context is only recorded: the fake's own QPointer would touch it.
    m_inner.postMain(nullptr, std::move(job));
  }
  void postBackground(std::function<void()> job) override { m_inner.postBackground(std::move(job)); }
  void atHandOver(std::function<void()> run) { m_atHandOver = std::move(run); }
  const std::vector<QObject *> &named() const { return m_named; }
  testkit::FakeExecutor &inner() { return m_inner; }

 private:
  testkit::FakeExecutor m_inner;
  std::function<void()> m_atHandOver;
  std::vector<QObject *> m_named;
};

TEST(AvatarLoaderTest, ALoaderDeletedWhileItsPictureIsDecodedIsNeverTouched) {
  testkit::FakeHttpServer server;
  server.route("GET", "/a.png", testkit::Reply::text(png(), 200, "image/png"));
  DeleteAtHandOverExecutor executor;
  auto *loader = new AvatarLoader(nullptr, &executor);
  const QObject *deleted = loader;
  QObject context;
  bool called = false;
  loader->fetch(server.baseUrl() + "/a.png", 40, &context, [&](std::optional<QPixmap>) { called = true; });
  executor.atHandOver([&] { delete std::exchange(loader, nullptr); });
  ASSERT_TRUE(decodedInTheBackground(executor.inner()));
  ASSERT_EQ(loader, nullptr) << "the loader was deleted as the picture was handed over";
  ASSERT_EQ(executor.named().size(), 1u);
  EXPECT_NE(executor.named().front(), deleted) << "the hand-over names the deleted loader";
  EXPECT_EQ(executor.inner().runMain(), 1);
  EXPECT_FALSE(called);
}

}  // namespace
