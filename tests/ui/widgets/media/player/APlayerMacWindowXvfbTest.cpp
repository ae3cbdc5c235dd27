// The player window on a virtual X server (OpenGL through Mesa): it plays the
// demo device's video (ffmpeg's fixtures), pauses and plays with the space
// bar, goes full screen on a double click, and shows the audio picture.
// Screenshots of the video, the audio file and the settings panel.
#include "DemoDevice.h"
#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "fakes/MediaFixtures.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Executor.h"
#include "ui/model/Scheduler.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/media/NetworkMediaServices.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/widgets/media/player/APlayerMacWindow.h"
#include "ui/widgets/media/player/MpvVideoView.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using testkit::MediaFixtures;

// The /media/ prefix is the folder the suite fills under the device's root, so a fixture's name
// alone makes a path the device can serve.
FileAttributeInfoPtr deviceFile(const QString &name, const QString &type) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = QStringLiteral("/media/") + name;
  f->fileName = name;
  f->fileType = type;
  return f;
}

// How many pixels of the image's middle are neither black nor grey: the
// test picture's colour bars and gradients, not the empty view.
int colourfulPixels(const QImage &image) {
  int count = 0;
  // At 800 x 500 pixels this is the area from (200, 125), 400 x 166 in size, clear of the edges.
  // Taking one pixel in four each way gives 42 rows of 100, so 4200 samples, of which the video
  // test asks for more than 50.
  const QRect middle(image.width() / 4, image.height() / 4, image.width() / 2, image.height() / 3);
  for (int y = middle.top(); y < middle.bottom(); y += 4)
    for (int x = middle.left(); x < middle.right(); x += 4) {
      const QColor c = image.pixelColor(x, y);
      // Grey has equal channels, so the spread between the largest and the smallest tells colour
      // from brightness: (90, 90, 90) gives 0 and is left out, (200, 40, 40) gives 160 and counts.
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) ++count;
    }
  return count;
}

// Media files are made once for the suite; the device, the session and the window are new for each
// test. SetUp() builds in the order of need: device, sign-in, window.
class APlayerMacWindowXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = new QTemporaryDir;
    QDir().mkpath(s_root->filePath(QStringLiteral("media")));
    MediaFixtures fixtures;
    // The outcome is kept, not asserted, so that each test fails in SetUp() with the reason. The
    // text is stored because fixtures ends with this function.
    s_ready = fixtures.makeAll(s_root->filePath(QStringLiteral("media")));
    s_error = fixtures.error();
  }
  static void TearDownTestSuite() {
    delete s_root;
    s_root = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_ready) << s_error.toStdString();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a virtual X server";
    demo::DemoConfig config;
    config.root = s_root->path();
    config.password = QStringLiteral("pass-1");
    m_device = std::make_unique<demo::DemoDevice>(config);
    ASSERT_TRUE(m_device->start()) << m_device->lastError().toStdString();
    // A fatal failure inside the helper only leaves the helper; this wrapper turns it into one
    // that ends SetUp().
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_device->baseUrl(), 10000));
    PlayerWindowServices services{&m_files, &m_scheduler, &m_toasts, &m_events, {}};
    // mpv's null output needs no sound device yet keeps time, so positions still advance.
    services.mpv.audioOutput = QStringLiteral("null");
    m_window = APlayerMacWindow::showRegistered(m_registry,
                                                [&] { return new APlayerMacWindow(services, &m_registry); });
    ASSERT_TRUE(m_window);
    // The double clicks at (400, 200) count on this size to land inside the video view.
    m_window->resize(800, 500);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
  }
  void TearDown() override {
    // The window goes first, while the device it streams from and the members it points to still
    // exist. After a SetUp() that stopped early m_window is null, and deleting that does nothing.
    delete m_window;
    m_device.reset();
  }

  APlayerMacVideoViewModel *vm() const { return m_window->vc()->viewModel(); }
  // No player counts as Ready, so a wait for Ready is met whether the player was reset or removed.
  PlayerState state() const { return vm()->player() ? vm()->player()->state() : PlayerState::Ready; }
  // Opens one file and waits until it plays past a second.
  void playUntilPastASecond(const FileAttributeInfoPtr &file, bool audio) {
    // Positions are in milliseconds: past 1200 the stream has really advanced, not just been
    // reported as playing. The ASSERT only leaves this helper, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    vm()->loadVideoArray({file}, 0);
    vm()->showMusicGif(audio);
    ASSERT_TRUE(testkit::waitUntil(
        [&] { return state() == PlayerState::Playing && vm()->player()->position() > 1200; }, 30000))
        << "state " << static_cast<int>(state());
  }

  // Declaration order matters: the sandbox is built first and destroyed last, and m_files takes
  // the addresses of m_facts and m_executor, which therefore stand above it.
  testkit::SessionSandbox m_sandbox;
  QtExecutor m_executor;
  QtScheduler m_scheduler;
  NetworkSessionFacts m_facts;
  NetworkMediaFiles m_files{&m_facts, &m_executor};
  testkit::RecordingToasts m_toasts;
  AppEvents m_events;
  WindowRegistryCore m_registry;
  std::unique_ptr<demo::DemoDevice> m_device;
  APlayerMacWindow *m_window = nullptr;

  static inline QTemporaryDir *s_root = nullptr;
  static inline bool s_ready = false;
  static inline QString s_error;
};

TEST_F(APlayerMacWindowXvfbTest, PlaysTheDevicesVideoAndTheScreenshotShowsAFrame) {
  ASSERT_NO_FATAL_FAILURE(playUntilPastASecond(deviceFile(MediaFixtures::kVideo, "video"), false));
  EXPECT_EQ(m_window->windowTitle(), QString::fromLatin1(MediaFixtures::kVideo));
  // The Playing state says nothing about drawing; waiting for drawn frames keeps the screenshot
  // below from catching an empty view.
  ASSERT_TRUE(testkit::waitUntil([&] { return m_window->vc()->videoView()->framesDrawn() > 10; }, 20000));
  // The tick has shown the times.
  ASSERT_TRUE(
      testkit::waitUntil([&] { return m_window->vc()->endTimeLabel()->text() == QStringLiteral("00:10"); }));
  EXPECT_EQ(m_window->vc()->imageOf(m_window->vc()->pauseBtn()), QStringLiteral("暂停备份"));
  // The thumbnail was asked before the stream.
  const auto requests = m_device->requests();
  const auto thumbnail = std::find_if(requests.begin(), requests.end(), [](const demo::DemoRequest &r) {
    return r.path.endsWith(QStringLiteral("/drvapi/file/thumbnail"));
  });
  const auto stream = std::find_if(requests.begin(), requests.end(), [](const demo::DemoRequest &r) {
    return r.path == QStringLiteral("/drvapi/file/download");
  });
  // Both must be found before their places are compared: a search that fails gives end(), whose
  // distance would still be a number.
  ASSERT_NE(thumbnail, requests.end());
  ASSERT_NE(stream, requests.end());
  EXPECT_LT(thumbnail - requests.begin(), stream - requests.begin());

  const QImage shot = m_window->grab().toImage();
  EXPECT_GT(colourfulPixels(shot), 50) << "the picture stays black";
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("player_video")).isEmpty());
}

TEST_F(APlayerMacWindowXvfbTest, TheSpaceBarPausesAndPlays) {
  ASSERT_NO_FATAL_FAILURE(playUntilPastASecond(deviceFile(MediaFixtures::kVideo, "video"), false));
  QTest::keyClick(m_window, Qt::Key_Space);
  ASSERT_TRUE(testkit::waitUntil([&] { return state() == PlayerState::Paused; }, 10000));
  EXPECT_EQ(m_window->vc()->imageOf(m_window->vc()->pauseBtn()), QStringLiteral("播放"));
  const qint64 paused = vm()->player()->position();
  // Left running, 400 ms would add about 400 to the position; less than 100 is allowed for
  // playback that was still settling.
  testkit::spin(400);
  EXPECT_LT(vm()->player()->position() - paused, 100);
  QTest::keyClick(m_window, Qt::Key_Space);
  ASSERT_TRUE(testkit::waitUntil([&] { return state() == PlayerState::Playing; }, 10000));
  ASSERT_TRUE(testkit::waitUntil([&] { return vm()->player()->position() > paused + 300; }, 10000));
}

TEST_F(APlayerMacWindowXvfbTest, ADoubleClickGoesFullScreenAndBack) {
  ASSERT_NO_FATAL_FAILURE(playUntilPastASecond(deviceFile(MediaFixtures::kVideo, "video"), false));
  QTest::mouseDClick(m_window->vc()->videoView(), Qt::LeftButton, {}, QPoint(400, 200));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_window->isFullScreen(); }, 10000));
  EXPECT_EQ(vm()->look().fullImage, QStringLiteral("quanping-2备份"));
  // A double click includes ordinary presses on the video; playback must come out of them still
  // running.
  EXPECT_EQ(state(), PlayerState::Playing);
  QTest::mouseDClick(m_window->vc()->videoView(), Qt::LeftButton, {}, QPoint(400, 200));
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_window->isFullScreen(); }, 10000));
  EXPECT_EQ(vm()->look().fullImage, QStringLiteral("quanping-2"));
}

// Escape as in the picture viewer: it leaves full screen, then closes the player.
TEST_F(APlayerMacWindowXvfbTest, EscapeLeavesFullScreenThenClosesThePlayer) {
  ASSERT_NO_FATAL_FAILURE(playUntilPastASecond(deviceFile(MediaFixtures::kVideo, "video"), false));
  QTest::mouseDClick(m_window->vc()->videoView(), Qt::LeftButton, {}, QPoint(400, 200));
  ASSERT_TRUE(testkit::waitUntil([&] { return m_window->isFullScreen(); }, 10000));
  QTest::keyClick(m_window, Qt::Key_Escape);
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_window->isFullScreen(); }, 10000));
  // Checked between the two key presses, so that one Escape cannot pass for both steps.
  EXPECT_TRUE(m_window->isVisible());
  QTest::keyClick(m_window, Qt::Key_Escape);
  ASSERT_TRUE(testkit::waitUntil([&] { return !m_window->isVisible(); }, 10000));
}

TEST_F(APlayerMacWindowXvfbTest, AnAudioFileShowsTheAudioPicture) {
  ASSERT_NO_FATAL_FAILURE(playUntilPastASecond(deviceFile(MediaFixtures::kAudio, "audio"), true));
  EXPECT_TRUE(m_window->vc()->musicGifView()->isVisible());
  vm()->clickSpeed(150);
  vm()->slideVolume(0.7);
  testkit::spin(300);
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("player_audio")).isEmpty());
}

TEST_F(APlayerMacWindowXvfbTest, TheSettingsPanelHoldsThePane) {
  ASSERT_NO_FATAL_FAILURE(playUntilPastASecond(deviceFile(MediaFixtures::kVideo, "video"), false));
  QTest::mouseClick(m_window->vc()->settingBtn(), Qt::LeftButton);
  ASSERT_TRUE(m_window->vc()->settingView()->isVisible());
  QTest::mouseClick(m_window->vc()->timeSpeedBtn(), Qt::LeftButton);
  ASSERT_TRUE(m_window->vc()->timeSpeedView()->isVisible());
  testkit::spin(300);
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("player_settings")).isEmpty());
  // The registry's close of the session stops playback.
  m_registry.closeAllOtherWindowWithWindow(WindowRegistryCore::Keep::Nothing);
  ASSERT_TRUE(testkit::waitUntil([&] { return state() == PlayerState::Ready; }, 10000));
  // Closing through the registry hides the window but does not delete it: m_window is still read
  // here and deleted in TearDown().
  EXPECT_FALSE(m_window->isVisible());
}

}  // namespace
