// Thumbnails: asked once per path with the session's address, decoded off the
// GUI thread, cached under a key without the session, and a failure leaves
// the placeholder until a reset.
#include "SpaceScreenTestKit.h"

#include "common/DRVGlobalInfo.h"
#include "ui/widgets/space/SpaceThumbnails.h"
#include "utils/ImageCache.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

// The tests drive SpaceThumbnails with a load function that only records the URL and keeps the
// completion, so each test decides when a request ends and with which bytes. A call to thumbnail()
// returns nothing at first and leaves work on the kit's executor. runAll() lets that work reach
// the load function, pending() hands over the bytes or a failure, and another runAll() carries out
// the decoding. The picture used is a PNG encoded in memory, 400 by 300, larger than a thumbnail
// may be.
QByteArray png() {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class SpaceThumbnailsTest : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so thumbs exists before there is a session; the session
  // only has to be in place when a test first asks for a thumbnail.
  void SetUp() override {
    UserInfo user;
    user.setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
    user.setSession(QStringLiteral("secret-session"));
    user.setSn(QStringLiteral("SN1"));
    user.setUserName(QStringLiteral("admin"));
    DRVGlobalInfo::setGlobalUserInfo(user);
  }
  spacescreen::ScreenKit k;
  QList<QUrl> asked;
  // Holds the completion of the latest request only: a second request overwrites it, and it is
  // empty until runAll() has reached the load function.
  std::function<void(std::optional<QByteArray>)> pending;
  SpaceThumbnails thumbs{&k.executor, &k.facts,
                         [this](const QUrl &url, std::function<void(std::optional<QByteArray>)> done) {
                           asked.append(url);
                           pending = std::move(done);
                         }};
  void runAll() {
    // Both operands of + are evaluated, so each pass runs both queues, and the loop ends once
    // neither had anything to do.
    while (k.executor.runBackground() + k.executor.runMain() > 0) {
    }
  }
};

TEST_F(SpaceThumbnailsTest, LoadsOnceDecodesOffTheGuiThreadAndCachesWithoutTheSession) {
  QSignalSpy ready(&thumbs, &SpaceThumbnails::thumbnailReady);
  EXPECT_FALSE(thumbs.thumbnail("/相册/猫 1.png"));
  EXPECT_FALSE(thumbs.thumbnail("/相册/猫 1.png"));
  EXPECT_EQ(thumbs.loadsStarted(), 1);
  runAll();
  ASSERT_EQ(asked.size(), 1);
  const QUrlQuery query(asked[0]);
  EXPECT_EQ(asked[0].path(), "//drvapi/file/thumbnail");
  EXPECT_EQ(query.queryItemValue("path", QUrl::FullyDecoded), "/相册/猫 1.png");
  EXPECT_EQ(query.queryItemValue("session"), "secret-session");
  pending(png());
  // Nothing is decoded on the GUI thread: the image waits for the pool.
  EXPECT_EQ(ready.count(), 0);
  runAll();
  ASSERT_EQ(ready.count(), 1);
  const std::optional<QPixmap> image = thumbs.thumbnail("/相册/猫 1.png");
  ASSERT_TRUE(image);
  EXPECT_LE(image->width(), 200);
  const std::optional<QString> key = ImageCache::keyForCurrentSession(asked[0]);
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->contains("secret-session"));
  EXPECT_TRUE(ImageCache::shared().data(*key).has_value());
}

TEST_F(SpaceThumbnailsTest, AFailureKeepsThePlaceholderUntilReset) {
  EXPECT_FALSE(thumbs.thumbnail("/a.jpg"));
  runAll();
  pending(std::nullopt);
  runAll();
  EXPECT_FALSE(thumbs.thumbnail("/a.jpg"));
  runAll();
  // The count is still 1 although the executor ran after the second request, so the failure itself
  // is remembered.
  EXPECT_EQ(asked.size(), 1);
  // Bytes that are no image fail the same way.
  thumbs.reset();
  EXPECT_FALSE(thumbs.thumbnail("/a.jpg"));
  runAll();
  ASSERT_EQ(asked.size(), 2);
  pending(QByteArray("not an image"));
  runAll();
  EXPECT_FALSE(thumbs.thumbnail("/a.jpg"));
  EXPECT_EQ(asked.size(), 2);
}

}  // namespace
