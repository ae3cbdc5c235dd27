// The libmpv player object against fixtures made by ffmpeg and served by
// nginx (with ranges), without picture or sound (vo=null, ao=null).
#include "fakes/EventLoop.h"
#include "fakes/LogCapture.h"
#include "fakes/MediaFixtures.h"
#include "fakes/NginxServer.h"
#include "ui/widgets/media/player/MpvVideoPlayer.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using testkit::MediaFixtures;

// Turns each callback into one line of text, in order of arrival, so that a test can check what
// happened and in which order. The tests poll this log while they wait.
class RecordingDelegate : public IVideoPlayerDelegate {
 public:
  void onOpenSucceeded(IVideoPlayer *) override { log << QStringLiteral("opened"); }
  void onOpenFailed(IVideoPlayer *) override { log << QStringLiteral("openFailed"); }
  void onStateChanged(IVideoPlayer *, PlayerState from, PlayerState to) override {
    // States are logged as the enum's numbers: 3>4 goes from Paused to Playing, and 4>6 from
    // Playing to Completed.
    log << QStringLiteral("state %1>%2").arg(static_cast<int>(from)).arg(static_cast<int>(to));
  }
  void onPlayComplete(IVideoPlayer *, const std::optional<QString> &result) override {
    log << QStringLiteral("complete ") + result.value_or(QStringLiteral("none"));
  }
  void onSeekCompleted(IVideoPlayer *, qint64 result) override {
    log << QStringLiteral("seeked %1").arg(result);
  }
  void onOpenComplete(IVideoPlayer *, bool opened) override {
    log << QStringLiteral("openComplete %1").arg(opened ? 1 : 0);
  }
  // Matches a whole entry, not a part: "complete" does not find "complete 0x0". The close check in
  // the play and pause test joins the log first because it looks for a part.
  bool has(const QString &entry) const { return log.contains(entry); }
  QStringList log;
};

class MpvVideoPlayerRealPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server object comes first because its root() is where the fixtures are written; it is
    // started only once they are there. s_ready and s_error carry the first failure to SetUp().
    s_nginx = new testkit::NginxServer;
    MediaFixtures fixtures;
    s_ready = fixtures.makeAll(s_nginx->root());
    if (!s_ready) {
      s_error = fixtures.error();
      return;
    }
    // A duration that cannot be read becomes -1, which the opening test rejects before it
    // compares.
    s_videoMs =
        fixtures.durationMs(s_nginx->root() + QStringLiteral("/") + MediaFixtures::kVideo).value_or(-1);
    s_ready = s_nginx->start(QStringLiteral("location / { }"));
    if (!s_ready) s_error = s_nginx->lastError();
  }
  static void TearDownTestSuite() {
    delete s_nginx;
    s_nginx = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_ready) << s_error.toStdString(); }

  static QString address(const char *name) { return s_nginx->baseUrl() + QStringLiteral("/") + name; }

  std::unique_ptr<IVideoPlayer> openPlayer(const char *name) {
    auto player = m_factory.create();
    // Set before open() so that the first events are logged too. The player reports to m_delegate,
    // a fixture member that outlives the test's local player.
    player->setDelegate(&m_delegate);
    player->open(address(name));
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value; a test gets
    // its player even when the opening failed.
    EXPECT_TRUE(testkit::waitUntil([&] { return m_delegate.has(QStringLiteral("openComplete 1")); }, 20000))
        << m_delegate.log.join(QStringLiteral(", ")).toStdString();
    return player;
  }

  static MpvVideoPlayer *mpv(const std::unique_ptr<IVideoPlayer> &player) {
    // The cast is unchecked, so it holds only for players made by m_factory.
    return static_cast<MpvVideoPlayer *>(player.get());
  }

  MpvPlayerFactory m_factory{MpvPlayerOptions{.nullOutputs = true}, nullptr};
  RecordingDelegate m_delegate;

  static inline testkit::NginxServer *s_nginx = nullptr;
  static inline bool s_ready = false;
  static inline QString s_error;
  static inline qint64 s_videoMs = -1;
};

TEST_F(MpvVideoPlayerRealPeerTest, OpensPausedWithTheDurationFfprobeReads) {
  auto player = openPlayer(MediaFixtures::kVideo);
  ASSERT_GT(s_videoMs, 0);
  EXPECT_NEAR(player->duration(), s_videoMs, 100);
  EXPECT_EQ(player->state(), PlayerState::Paused);
  EXPECT_EQ(m_delegate.log.first(), QStringLiteral("state 0>1"));
  EXPECT_TRUE(m_delegate.has(QStringLiteral("state 1>3")));
  // Nothing plays before the screen says so.
  testkit::spin(300);
  // Had it been playing, 300 ms of waiting would show in the position.
  EXPECT_LT(player->position(), 100);
}

TEST_F(MpvVideoPlayerRealPeerTest, APreciseSeekLandsWhereAsked) {
  auto player = openPlayer(MediaFixtures::kVideo);
  // The position is in milliseconds, and true asks for a precise seek. An mpv seek that is not
  // exact may stop at a keyframe, further off than the 100 ms allowed.
  player->seek(5000, true);
  ASSERT_TRUE(testkit::waitUntil([&] { return m_delegate.has(QStringLiteral("seeked 0")); }, 10000));
  EXPECT_NEAR(player->position(), 5000, 100);
}

TEST_F(MpvVideoPlayerRealPeerTest, StatesFollowPlayAndPause) {
  auto player = openPlayer(MediaFixtures::kVideo);
  player->play();
  ASSERT_TRUE(testkit::waitUntil([&] { return player->state() == PlayerState::Playing; }, 10000));
  EXPECT_TRUE(m_delegate.has(QStringLiteral("state 3>4")));
  ASSERT_TRUE(testkit::waitUntil([&] { return player->position() > 200; }, 10000));
  player->pause();
  ASSERT_TRUE(testkit::waitUntil([&] { return player->state() == PlayerState::Paused; }, 10000));
  EXPECT_TRUE(m_delegate.has(QStringLiteral("state 4>3")));
  player->close();
  ASSERT_TRUE(testkit::waitUntil([&] { return m_delegate.has(QStringLiteral("state 3>0")); }));
  EXPECT_EQ(player->position(), 0);
  EXPECT_EQ(player->duration(), 0);
  // A close is not an end of the file.
  testkit::spin(200);
  EXPECT_FALSE(m_delegate.log.join(QLatin1Char(',')).contains(QStringLiteral("complete")));
}

TEST_F(MpvVideoPlayerRealPeerTest, TheTwoSecondClipPlaysToItsEnd) {
  auto player = openPlayer(MediaFixtures::kClip);
  player->play();
  qint64 furthest = 0;
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        // The position is sampled on each poll, before the end is looked for, because it need not
        // hold the last place once playback has ended. Reaching 1500 of the clip's 2000 ms proves
        // it ran well into its last second.
        furthest = std::max(furthest, player->position());
        return m_delegate.has(QStringLiteral("complete 0x0"));
      },
      20000))
      << m_delegate.log.join(QStringLiteral(", ")).toStdString();
  // It played its last second too, not only its start.
  EXPECT_GE(furthest, 1500);
  EXPECT_EQ(player->state(), PlayerState::Completed);
  EXPECT_TRUE(m_delegate.has(QStringLiteral("state 4>6")));
}

TEST_F(MpvVideoPlayerRealPeerTest, EachNumberedSettingSetsItsProperty) {
  auto player = openPlayer(MediaFixtures::kVideo);
  MpvVideoPlayer *p = mpv(player);
  // The stream's aspect is known once its first picture is decoded.
  EXPECT_TRUE(testkit::waitUntil(
      [&] { return player->getConfig(PlayerSetting::kStreamAspect) == QStringLiteral("1.333333"); }, 20000))
      << player->getConfig(PlayerSetting::kStreamAspect).toStdString();
  struct Case {
    int setting;
    const char *value;
    const char *property;
    const char *expected;
  };
  // The rows run on one player and build on each other, so their order matters. Volume is a
  // fraction, 0.5 giving 50; speed is a percentage, 150 giving 1.5; an empty aspect goes back to
  // -1. Rotation 1 takes 90 degrees off and 2 adds 90: from 0 to 270, 180, 270 and 0, while 5
  // changes nothing. Flip 1 toggles hflip and 2 toggles vflip, each leaving the other in place, so
  // the four rows end with an empty filter list.
  const Case cases[] = {
      {PlayerSetting::kVolume, "0.5", "volume", "50.000000"},
      {PlayerSetting::kVolume, "0", "volume", "0.000000"},
      {PlayerSetting::kVolume, "loud", "volume", "0.000000"},  // not a number: unchanged
      {PlayerSetting::kSpeed, "150", "speed", "1.500000"},
      {PlayerSetting::kSpeed, "50", "speed", "0.500000"},
      {PlayerSetting::kAspect, "1.777777", "video-aspect-override", "1.777777"},
      {PlayerSetting::kAspect, "", "video-aspect-override", "-1.000000"},
      {PlayerSetting::kRotation, "1", "video-rotate", "270"},
      {PlayerSetting::kRotation, "1", "video-rotate", "180"},
      {PlayerSetting::kRotation, "2", "video-rotate", "270"},
      {PlayerSetting::kRotation, "2", "video-rotate", "0"},
      {PlayerSetting::kRotation, "5", "video-rotate", "0"},
      {PlayerSetting::kFlip, "1", "vf", "hflip"},
      {PlayerSetting::kFlip, "2", "vf", "hflip,vflip"},
      {PlayerSetting::kFlip, "1", "vf", "vflip"},
      {PlayerSetting::kFlip, "2", "vf", ""},
  };
  for (const Case &c : cases) {
    player->setConfig(c.setting, QString::fromLatin1(c.value));
    EXPECT_EQ(p->propertyText(c.property), QString::fromLatin1(c.expected))
        << c.setting << " " << c.value << " -> " << c.property;
  }
}

TEST_F(MpvVideoPlayerRealPeerTest, TheNextPlayerOfAFactoryKeepsTheSettings) {
  auto first = openPlayer(MediaFixtures::kVideo);
  first->setConfig(PlayerSetting::kVolume, QStringLiteral("0.25"));
  first->setConfig(PlayerSetting::kSpeed, QStringLiteral("200"));
  first->setConfig(PlayerSetting::kRotation, QStringLiteral("2"));
  // The first player is gone before the second exists, so the settings come from the factory. The
  // second is not opened, yet its properties are already set: 0.25 gives 25, 200 gives 2.0, and
  // one turn from 0 gives 90.
  first.reset();
  auto second = m_factory.create();
  EXPECT_EQ(mpv(second)->propertyText("volume"), QStringLiteral("25.000000"));
  EXPECT_EQ(mpv(second)->propertyText("speed"), QStringLiteral("2.000000"));
  EXPECT_EQ(mpv(second)->propertyText("video-rotate"), QStringLiteral("90"));
}

TEST_F(MpvVideoPlayerRealPeerTest, AStreamThatCannotOpenFails) {
  testkit::LogCapture log;
  // Three kinds of failure: a file the server does not have, a local file address, and text that
  // is no address. The first carries a session in its query for the log check at the end.
  const QString addresses[] = {address("missing.mp4") + QStringLiteral("?path=%2Fm&session=S3CRET-TOKEN"),
                               QStringLiteral("file:///etc/hostname"), QStringLiteral("not an address")};
  for (const QString &where : addresses) {
    // A new delegate for each address keeps an earlier "openComplete 0" from ending the wait too
    // soon. It is declared before the player so that it is destroyed after it.
    RecordingDelegate delegate;
    auto player = m_factory.create();
    player->setDelegate(&delegate);
    player->open(where);
    ASSERT_TRUE(testkit::waitUntil([&] { return delegate.has(QStringLiteral("openComplete 0")); }, 20000))
        << where.toStdString() << ": " << delegate.log.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(delegate.has(QStringLiteral("openFailed")));
    EXPECT_EQ(player->state(), PlayerState::Ready);
    EXPECT_EQ(player->duration(), 0);
  }
  // The component's own failure line names the address, never its session.
  EXPECT_TRUE(log.all().contains(QStringLiteral("missing.mp4"))) << log.all().toStdString();
  EXPECT_FALSE(log.all().contains(QStringLiteral("S3CRET-TOKEN"))) << log.all().toStdString();
}

}  // namespace
