/*
 * Checks how an image cache derives its keys and where it keeps its bytes. A key comes from the
 * URL, a device and a user, either passed in or taken from the global user record, and the same
 * key then serves to store and read data. Reads are tried with the memory copy dropped and again
 * with the disk copy gone, so each layer is seen alone. The tests that need folders or a user
 * record create a SessionSandbox first, because the cache paths and the record are global state.
 */
#include "common/DRVGlobalInfo.h"
#include "fakes/SessionSandbox.h"
#include "utils/ImageCache.h"
#include "utils/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>

namespace {

// The path must come in already percent-encoded. All three values go to one arg() call, which
// fills the markers in a single pass; chained calls would take the "%2" of a "%2F" in the path for
// a marker.
QUrl fileUrl(const char *host, const char *path, const char *token) {
  return QUrl(QStringLiteral("http://%1/drvapi/file/download?path=%2&action=open&client=ios&session=%3")
                  .arg(QLatin1String(host), QLatin1String(path), QLatin1String(token)));
}

TEST(ImageCacheTest, KeyIsScopedByDeviceAndUserAndHoldsNoToken) {
  const auto a = ImageCache::keyFor(fileUrl("127.0.0.1:8000", "%2Fsata%2Fa.jpg", "SECRET1"), "SN1", "alice");
  // Port and token both differ here, yet the key must stay equal, so a new login or another local
  // port still finds the cached image.
  const auto again =
      ImageCache::keyFor(fileUrl("127.0.0.1:9000", "%2Fsata%2Fa.jpg", "SECRET2"), "SN1", "alice");
  const auto otherDevice =
      ImageCache::keyFor(fileUrl("127.0.0.1:8000", "%2Fsata%2Fa.jpg", "SECRET1"), "SN2", "alice");
  const auto otherUser =
      ImageCache::keyFor(fileUrl("127.0.0.1:8000", "%2Fsata%2Fa.jpg", "SECRET1"), "SN1", "bob");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, again);
  EXPECT_NE(a, otherDevice);
  EXPECT_NE(a, otherUser);
  EXPECT_FALSE(a->contains(QLatin1String("SECRET")));
  // Tokens that the filter itself does not cut off are dropped all the same.
  for (const char *url :
       {"http://127.0.0.1/thumb?session=SECRET", "http://127.0.0.1/thumb?x=1&token=SECRET&y=2",
        "http://127.0.0.1/t?access_token=SECRET"}) {
    const auto key = ImageCache::keyFor(QUrl(QLatin1String(url)), "SN1", "alice");
    ASSERT_TRUE(key.has_value()) << url;
    EXPECT_FALSE(key->contains(QLatin1String("SECRET"))) << url;
  }
  EXPECT_EQ(ImageCache::keyFor(QUrl(), "SN1", "alice"), std::nullopt);
}

TEST(ImageCacheTest, CurrentSessionNamesDeviceAndUser) {
  testkit::SessionSandbox sandbox;
  const QUrl url = fileUrl("127.0.0.1:8000", "%2Fa.jpg", "SECRET");
  // No user record has been set yet, so there is no device or user to scope a key by.
  EXPECT_EQ(ImageCache::keyForCurrentSession(url), std::nullopt);
  UserInfo record;
  record.setSn(QStringLiteral("SN1"));
  record.setDeviceMac(QStringLiteral("MAC1"));
  record.setUserName(QStringLiteral("alice"));
  record.setSession(QStringLiteral("SECRET"));
  DRVGlobalInfo::setGlobalUserInfo(record);
  EXPECT_EQ(ImageCache::keyForCurrentSession(url), ImageCache::keyFor(url, "SN1", "alice"));
  // Changes the live record through the returned pointer; with the serial number empty, the MAC
  // address takes its place as the device part.
  DRVGlobalInfo::getGlobalUserInfo()->setSn(QString());
  EXPECT_EQ(ImageCache::keyForCurrentSession(url), ImageCache::keyFor(url, "MAC1", "alice"));
}

TEST(ImageCacheTest, StoresInMemoryAndUnderTheApplicationCacheFolder) {
  testkit::SessionSandbox home;
  ImageCache cache(QStringLiteral("DrevanThumbCache"));
  EXPECT_EQ(cache.directory(), DRVGlobalInfo::getCachesPath() + "/DrevanThumbCache");
  EXPECT_TRUE(cache.directory().startsWith(home.home() + "/.cache/"));
  const QString key = *ImageCache::keyFor(fileUrl("h", "..%2F..%2Fescape", "T"), "SN1", "alice");
  ASSERT_TRUE(cache.store(key, "png-bytes"));
  EXPECT_EQ(cache.data(key), QByteArray("png-bytes"));
  // One file, named by a digest inside the cache folder.
  QStringList files;
  // QDir::Hidden is needed because the cache lies below ".cache", which a plain walk would skip.
  for (QDirIterator it(home.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(QFileInfo(files.first()).path(), cache.directory());
  EXPECT_FALSE(files.first().contains(QLatin1String("escape")));

  // Drops the memory copy first, so the next read can only be answered from the file.
  cache.clearMemory();
  EXPECT_EQ(cache.data(key), QByteArray("png-bytes"));  // from disk
  cache.clearDisk();
  // Memory is cleared after the disk as well, or a copy kept there by the read above could still
  // answer.
  cache.clearMemory();
  EXPECT_EQ(cache.data(key), std::nullopt);
  EXPECT_EQ(cache.data(QStringLiteral("never stored")), std::nullopt);
}

TEST(ImageCacheTest, ClearDiskDoesNotFollowLinks) {
  testkit::SessionSandbox home;
  ImageCache cache(QStringLiteral("DrevanCache"));
  const QString sentinel = testkit::writeFile(home.root() + "/outside/keep.txt");
  ASSERT_TRUE(cache.store(QStringLiteral("k"), "x"));
  ASSERT_TRUE(QFile::link(home.root() + "/outside", cache.directory() + "/link"));
  cache.clearDisk();
  EXPECT_FALSE(QFileInfo::exists(cache.directory()));
  EXPECT_TRUE(QFileInfo::exists(sentinel));

  // The cache folder itself replaced by a link: the link goes, its target stays.
  QDir().mkpath(QFileInfo(cache.directory()).path());
  // The path is free for the link only because the first clearDisk removed the folder itself.
  ASSERT_TRUE(QFile::link(home.root() + "/outside", cache.directory()));
  cache.clearDisk();
  EXPECT_TRUE(QFileInfo::exists(sentinel));
}

}  // namespace
