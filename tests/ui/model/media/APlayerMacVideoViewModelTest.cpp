// The player screen's logic over a recording player component, a hand-stepped
// clock and recorded toasts.
#include "fakes/FakeMediaPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/AppEvents.h"
#include "ui/model/media/APlayerMacSettingViewModel.h"
#include "ui/model/media/APlayerMacVideoViewModel.h"

#include <gtest/gtest.h>

namespace {

using mediafakes::FakeVideoPlayer;

// The view model builds its device addresses from fullName and takes the title from fileName, here
// the part after the last slash.
FileAttributeInfoPtr file(const QString &path) {
  auto f = std::make_shared<FileAttributeInfo>();
  f->fullName = path;
  f->fileName = path.section(QLatin1Char('/'), -1);
  f->fileType = QStringLiteral("video");
  return f;
}

FileRecords files(int count) {
  FileRecords list;
  // Gives /v/a.mp4, /v/b.mp4, /v/c.mp4 and so on, so a test can tell from the letter which index
  // was opened.
  for (int i = 0; i < count; ++i) list << file(QStringLiteral("/v/%1.mp4").arg(QChar(u'a' + i)));
  return list;
}

class APlayerMacVideoViewModelTest : public ::testing::Test {
 protected:
  // The container's name is what the toast log prints after "makeToast". By the end of this
  // constructor player 1 exists and has its start volume, so the first stream a test opens runs on
  // player 2.
  APlayerMacVideoViewModelTest() {
    m_container.setObjectName(QStringLiteral("screen"));
    m_vm.setContainer(&m_container);
    m_vm.viewLoaded();
  }

  // Answers the thumbnail load: the stream of a new player object opens.
  FakeVideoPlayer *answerThumbnail(std::optional<QByteArray> bytes = std::nullopt) {
    // With no bytes the load counts as failed. When the answered load has been replaced by a newer
    // opening, no player is made and the one returned is the older last player.
    EXPECT_TRUE(m_files.answerImage(std::move(bytes)));
    return m_players.last();
  }
  // Opens the list at index and lets the stream open.
  FakeVideoPlayer *openAndPlay(const FileRecords &list, int index) {
    // The steps follow the real order: close and load the thumbnail, make a player and open the
    // stream, report it open, report it playing. Skipping the last would leave the pause image
    // unset for the tests that rely on it.
    m_vm.loadVideoArray(list, index);
    FakeVideoPlayer *player = answerThumbnail();
    player->tellOpened();
    player->tellState(PlayerState::Playing);
    return player;
  }
  // Players are numbered from 1 in the order they were made.
  QStringList lines(int player) const { return m_players.linesOf(player); }

  // The fakes come before m_vm because it is given their addresses and must be destroyed first.
  mediafakes::FakeVideoPlayerFactory m_players;
  mediafakes::FakeMediaFiles m_files;
  testkit::FakeScheduler m_clock;
  testkit::RecordingToasts m_toasts;
  AppEvents m_events;
  QObject m_container;
  APlayerMacVideoViewModel m_vm{{&m_players, &m_files, &m_clock, &m_toasts, &m_events}};
};

TEST_F(APlayerMacVideoViewModelTest, OpeningLoadsTheThumbnailThenOpensTheStreamAndPlays) {
  EXPECT_EQ(lines(1), QStringList{QStringLiteral("set 421 0.5")});
  m_vm.loadVideoArray(files(3), 1);
  // The player in use is closed at once, before the thumbnail arrives, so the old stream does not
  // play on during the load.
  EXPECT_EQ(lines(1).last(), QStringLiteral("close"));
  ASSERT_EQ(m_files.loads.size(), 1);
  EXPECT_EQ(m_files.loads.first().address,
            QStringLiteral("http://device//drvapi/file/thumbnail?path=%2Fv%2Fb.mp4&session=S"));
  EXPECT_EQ(m_players.made(), 1);  // the stream waits for the thumbnail

  FakeVideoPlayer *player = answerThumbnail();
  EXPECT_EQ(m_players.made(), 2);
  EXPECT_EQ(
      lines(2),
      QStringList{QStringLiteral(
          "open http://device/drvapi/file/download?path=%2Fv%2Fb.mp4&action=open&client=ios&session=S")});
  // Entry 1 of three has a neighbour on both sides, so both buttons show their "备份" image; at an
  // end of the list the plain one is used.
  EXPECT_EQ(m_vm.look().title, QStringLiteral("b.mp4"));
  EXPECT_EQ(m_vm.look().forwardImage, QStringLiteral("上一部备份"));
  EXPECT_EQ(m_vm.look().nextImage, QStringLiteral("下一部备份"));

  m_vm.showMusicGif(true);
  player->tellOpened();
  // Playing starts only when the component reports the stream open, so "play" is the line after
  // "open".
  EXPECT_EQ(lines(2).last(), QStringLiteral("play"));
  EXPECT_TRUE(m_vm.look().musicAnimating);
  player->tellState(PlayerState::Playing);
  // The button shows what a tap would do next: the pause image while playing, the play image while
  // paused.
  EXPECT_EQ(m_vm.look().pauseImage, QStringLiteral("暂停备份"));
  player->tellState(PlayerState::Paused);
  EXPECT_EQ(m_vm.look().pauseImage, QStringLiteral("播放"));
}

TEST_F(APlayerMacVideoViewModelTest, AThumbnailThatFailsStillOpensTheStream) {
  m_vm.loadFileInfo(file(QStringLiteral("/v/x.mp4")));
  answerThumbnail(std::nullopt);
  EXPECT_TRUE(lines(2).first().startsWith(
      QStringLiteral("open http://device/drvapi/file/download?path=%2Fv%2Fx.mp4")));
}

TEST_F(APlayerMacVideoViewModelTest, ANewerOpeningReplacesOneWaitingForItsThumbnail) {
  m_vm.loadFileInfo(file(QStringLiteral("/v/old.mp4")));
  m_vm.loadFileInfo(file(QStringLiteral("/v/new.mp4")));
  // Both loads are waiting and the older is answered first. If that answer were accepted, the old
  // file would open and then be replaced at once.
  answerThumbnail();  // the old one's answer opens nothing
  EXPECT_EQ(m_players.made(), 1);
  answerThumbnail();
  EXPECT_EQ(m_players.made(), 2);
  EXPECT_TRUE(lines(2).first().contains(QStringLiteral("new.mp4")));
}

TEST_F(APlayerMacVideoViewModelTest, PreviousAndNextStopAtTheEnds) {
  struct Case {
    int count, index;
    QStringList taps;  // "<" previous, ">" next
    int endIndex;
    QString forward, next;
    QStringList toasts;
  };
  const QString firstToast = QStringLiteral("makeToast screen 已经是第一个");
  const QString lastToast = QStringLiteral("makeToast screen 已经是最后一个");
  // In the third case index 0 moves to 1, then 2, and the last tap stays there and gives one
  // toast. In the fourth, 2 moves to 1, then 0, and the last tap toasts.
  const Case cases[] = {
      {1, 0, {"<", ">"}, 0, "上一部", "下一部", {firstToast, lastToast}},
      {3, 0, {">"}, 1, "上一部备份", "下一部备份", {}},
      {3, 0, {">", ">", ">"}, 2, "上一部备份", "下一部", {lastToast}},
      {3, 2, {"<", "<", "<"}, 0, "上一部", "下一部备份", {firstToast}},
      {3, 7, {}, 2, "上一部备份", "下一部", {}},   // outside the list: its last entry
      {3, -4, {}, 0, "上一部", "下一部备份", {}},  // below it: its first
  };
  for (const Case &c : cases) {
    // A new view model for each case keeps index and button images from carrying over. The toast
    // recorder is shared, so it is cleared after the list is loaded and holds only what the taps
    // caused.
    APlayerMacVideoViewModel vm{{&m_players, &m_files, &m_clock, &m_toasts, &m_events}};
    vm.setContainer(&m_container);
    vm.loadVideoArray(files(c.count), c.index);
    m_toasts.clear();
    for (const QString &tap : c.taps) tap == QLatin1String("<") ? vm.tapForward() : vm.tapNext();
    EXPECT_EQ(vm.currentIndex(), c.endIndex) << c.count << " " << c.index;
    EXPECT_EQ(vm.look().forwardImage, c.forward) << c.count << " " << c.index;
    EXPECT_EQ(vm.look().nextImage, c.next) << c.count << " " << c.index;
    EXPECT_EQ(m_toasts.calls(), c.toasts) << c.count << " " << c.index;
    // The file and the index have to move together; a refused tap changes neither.
    EXPECT_EQ(vm.fileInfo()->fullName, vm.videoArray().at(c.endIndex)->fullName);
  }
}

TEST_F(APlayerMacVideoViewModelTest, AnEmptyListDoesNothing) {
  const PlayerLook before = m_vm.look();
  // There is no entry to limit the index to, so the call must stop before it closes the current
  // player, loads a thumbnail or changes the buttons.
  m_vm.loadVideoArray({}, 0);
  EXPECT_EQ(lines(1), QStringList{QStringLiteral("set 421 0.5")});
  EXPECT_TRUE(m_files.loads.isEmpty());
  EXPECT_EQ(m_vm.look().forwardImage, before.forwardImage);
  EXPECT_EQ(m_vm.look().nextImage, before.nextImage);
  EXPECT_FALSE(m_vm.fileInfo());
}

TEST_F(APlayerMacVideoViewModelTest, AFileOnItsOwnKeepsTheOlderList) {
  m_vm.loadVideoArray(files(3), 1);
  m_vm.loadFileInfo(file(QStringLiteral("/other/z.mp4")));
  EXPECT_EQ(m_vm.videoArray().size(), 3);
  EXPECT_EQ(m_vm.currentIndex(), 1);
  // Next counts from the index kept in the list, not from the file shown: 1 becomes 2, which is
  // /v/c.mp4.
  m_vm.tapNext();
  EXPECT_EQ(m_vm.fileInfo()->fullName, QStringLiteral("/v/c.mp4"));
}

TEST_F(APlayerMacVideoViewModelTest, TheTickShowsTimesAndNeverEndsTheFile) {
  FakeVideoPlayer *player = openAndPlay(files(1), 0);
  const PlayerLook unknown = m_vm.look();
  // 999 ms is no whole second, so the total and the slider's range keep the values they had
  // before.
  player->duration_ = 999;  // below a second: unknown
  player->position_ = 500;
  m_clock.advance(1000);
  EXPECT_EQ(m_vm.look().endText, unknown.endText);
  EXPECT_EQ(m_vm.look().sliderMaximum, unknown.sliderMaximum);

  // 90061 seconds are one day, one hour, one minute and one second. The text leaves out the full
  // day, while the slider keeps all 90061 seconds. The position of 75400 ms drops to 75 seconds,
  // shown without hours as 01:15.
  player->duration_ = 90061000;
  player->position_ = 75400;
  m_clock.advance(1000);
  EXPECT_EQ(m_vm.look().startText, QStringLiteral("01:15"));
  EXPECT_EQ(m_vm.look().endText, QStringLiteral("01:01:01"));
  EXPECT_EQ(m_vm.look().sliderMaximum, 90061);
  EXPECT_EQ(m_vm.look().sliderValue, 75);

  // Two seconds before the end it goes on playing: only the component's end
  // of the stream ends the file.
  player->duration_ = 10000;
  player->position_ = 9000;
  // Long enough for several ticks, so a tick that closed the stream near its end would be seen.
  m_clock.advance(3000);
  EXPECT_FALSE(lines(2).contains(QStringLiteral("close")));
  EXPECT_EQ(m_vm.look().startText, QStringLiteral("00:09"));
}

TEST_F(APlayerMacVideoViewModelTest, TheEndOfTheStreamStopsTheFileAndPlayOpensItAgain) {
  m_vm.showMusicGif(true);
  FakeVideoPlayer *player = openAndPlay(files(1), 0);
  player->duration_ = 10000;
  player->position_ = 9960;
  m_clock.advance(1000);
  // "0x0" is the code of a normal end. It closes the player and takes start text and slider back
  // to zero, but the total of 00:10 stays, because the file is still the current one.
  player->tellComplete(QStringLiteral("0x0"));
  EXPECT_EQ(lines(2).last(), QStringLiteral("close"));
  EXPECT_EQ(m_vm.look().startText, QStringLiteral("00:00"));
  EXPECT_EQ(m_vm.look().endText, QStringLiteral("00:10"));
  EXPECT_EQ(m_vm.look().sliderValue, 0);
  EXPECT_EQ(m_vm.look().pauseImage, QStringLiteral("播放"));
  EXPECT_FALSE(m_vm.look().musicAnimating);

  // After the end the space bar opens it again from its start.
  m_vm.keyReleased(Qt::Key_Space);
  // Answered loads leave the list, so this one is the new opening. The closed player is not
  // resumed; the whole path from the thumbnail on runs again on player 3.
  EXPECT_EQ(m_files.loads.size(), 1);
  answerThumbnail();
  EXPECT_TRUE(lines(3).first().startsWith(QStringLiteral("open ")));
}

TEST_F(APlayerMacVideoViewModelTest, AnErrorEndLeavesTheScreenAsItIs) {
  FakeVideoPlayer *player = openAndPlay(files(1), 0);
  // Any cleanup tied to a normal end must not run for this code, so no "close" is sent.
  player->tellComplete(QStringLiteral("0xd"));
  EXPECT_NE(lines(2).last(), QStringLiteral("close"));
}

TEST_F(APlayerMacVideoViewModelTest, PlayAndPauseFollowTheState) {
  // Paused and pausing resume, playing and buffering pause, and the remaining states listed open
  // the file afresh. Those have no image here because the loop does not compare one for them.
  const struct {
    PlayerState state;
    const char *call;  // on the player, or "reopen"
    const char *image;
  } cases[] = {
      {PlayerState::Paused, "play", "暂停备份"}, {PlayerState::Pausing, "play", "暂停备份"},
      {PlayerState::Playing, "pause", "播放"},   {PlayerState::Buffering, "pause", "播放"},
      {PlayerState::Ready, "reopen", nullptr},   {PlayerState::Completed, "reopen", nullptr},
      {PlayerState::Opening, "reopen", nullptr},
  };
  for (const auto &c : cases) {
    FakeVideoPlayer *player = openAndPlay(files(1), 0);
    // Each round opens a new player, so its log has to be found by the current count instead of a
    // fixed number.
    const int number = m_players.made();
    // Set without telling the view model, which last heard Playing. The key must therefore act on
    // the state the player has at that moment.
    player->state_ = c.state;
    m_files.loads.clear();
    m_vm.keyReleased(Qt::Key_Space);
    if (QLatin1String(c.call) == QLatin1String("reopen")) {
      EXPECT_EQ(lines(number).last(), QStringLiteral("close")) << static_cast<int>(c.state);
      EXPECT_EQ(m_files.loads.size(), 1) << static_cast<int>(c.state);
      // The reopening left a load unanswered. Without this the next round's answerThumbnail()
      // would answer that one and no player would be made.
      m_files.loads.clear();
    } else {
      EXPECT_EQ(lines(number).last(), QString::fromLatin1(c.call)) << static_cast<int>(c.state);
      EXPECT_EQ(m_vm.look().pauseImage, QString::fromUtf8(c.image)) << static_cast<int>(c.state);
    }
  }
  // Other keys do nothing.
  const int before = m_players.log.size();
  for (int key : {Qt::Key_Return, Qt::Key_Left, Qt::Key_P}) m_vm.keyReleased(key);
  // The log is shared by all players, so a call to any of them would change its size.
  EXPECT_EQ(m_players.log.size(), before);
}

TEST_F(APlayerMacVideoViewModelTest, StopShowsTheStartAndKeepsTheTotal) {
  FakeVideoPlayer *player = openAndPlay(files(1), 0);
  player->duration_ = 60000;
  player->position_ = 30000;
  m_clock.advance(1000);
  m_vm.tapStop();
  EXPECT_EQ(lines(2).last(), QStringLiteral("close"));
  EXPECT_EQ(m_vm.look().startText, QStringLiteral("00:00"));
  // 60000 ms give 01:00, and stopping leaves it in place; only the position goes back to zero.
  EXPECT_EQ(m_vm.look().endText, QStringLiteral("01:00"));
  EXPECT_EQ(m_vm.look().sliderValue, 0);
}

TEST_F(APlayerMacVideoViewModelTest, SeekVolumeMuteAndSpeed) {
  openAndPlay(files(1), 0);
  // The slider works in seconds and the player in milliseconds, so 5 becomes 5000.
  m_vm.seekTo(5);
  EXPECT_EQ(lines(2).last(), QStringLiteral("seek 5000 precise"));

  // Muting before the slider ever moved restores "0.5".
  m_vm.tapVolume(true);
  // Muting sends 0 and shows 0 on the slider but must not store it, or there would be nothing to
  // restore.
  EXPECT_EQ(lines(2).last(), QStringLiteral("set 421 0"));
  EXPECT_EQ(m_vm.look().volumeImage, QStringLiteral("yinliang"));
  EXPECT_EQ(m_vm.look().volume, 0);
  m_vm.tapVolume(false);
  EXPECT_EQ(lines(2).last(), QStringLiteral("set 421 0.5"));
  EXPECT_EQ(m_vm.look().volumeImage, QStringLiteral("yinliang备份"));
  EXPECT_EQ(m_vm.look().volume, 0.5);

  // Moving the slider replaces the stored volume, so the unmute below returns to 0.8 and no longer
  // to 0.5.
  m_vm.slideVolume(0.8);
  EXPECT_EQ(lines(2).last(), QStringLiteral("set 421 0.8"));
  m_vm.tapVolume(true);
  m_vm.tapVolume(false);
  EXPECT_EQ(lines(2).last(), QStringLiteral("set 421 0.8"));

  m_vm.toggleSpeedPanel();
  EXPECT_TRUE(m_vm.look().speedPanelShown);
  // The speed is a percentage: 125 goes to the player as it is, becomes the title "1.25x" and
  // closes the panel.
  m_vm.clickSpeed(125);
  EXPECT_EQ(lines(2).last(), QStringLiteral("set 104 125"));
  EXPECT_EQ(m_vm.look().speedTitle, QStringLiteral("1.25x"));
  EXPECT_EQ(m_vm.look().speedTag, 125);
  EXPECT_FALSE(m_vm.look().speedPanelShown);
}

TEST_F(APlayerMacVideoViewModelTest, PictureNotificationsBecomeNumberedSettings) {
  // Before the first opening nothing listens.
  emit m_events.videoRotatSetting({{QStringLiteral("rotat"), QStringLiteral("1")}});
  // Player 1 has only its start volume: the signal sent before any opening was not passed on.
  EXPECT_EQ(lines(1), QStringList{QStringLiteral("set 421 0.5")});

  openAndPlay(files(2), 0);
  openAndPlay(files(2), 1);  // several files: still one setting per choice
  // Player 1 is left out of the check on older players below, since its own start volume is a line
  // beginning with "set 4".
  const int current = m_players.made();
  // Everything up to here comes from the opening; the cases look only at lines added later.
  const int before = lines(current).size();
  const struct {
    bool scale;
    QVariantMap info;
    QStringList sent;
  } cases[] = {
      {false, {{"rotat", "3"}}, {"set 46 1"}},
      {false, {{"rotat", "4"}}, {"set 46 2"}},
      {false, {{"rotat", "1"}}, {"set 41 1"}},
      {false, {{"rotat", "2"}}, {"set 41 2"}},
      {true, {{"scale", ""}}, {"get 106", "set 204 1.333333"}},
      {true, {{"scale", "1.777777"}}, {"set 204 1.777777"}},
      {true, {}, {}},
      {true, {{"other", "1"}}, {}},
      {true, {{"scale", 4}}, {}},  // not text
      {false, {{"rotat", QVariant()}}, {}},
  };
  int seen = before;
  for (const auto &c : cases) {
    if (c.scale)
      emit m_events.videoScaleSetting(c.info);
    else
      emit m_events.videoRotatSetting(c.info);
    // Comparing all lines added by one case also catches a setting sent twice, as would happen if
    // each opening connected the signals once more.
    EXPECT_EQ(lines(current).mid(seen), c.sent) << QStringList(c.info.keys()).join(',').toStdString();
    seen = lines(current).size();
  }
  // Older players heard nothing.
  for (int older = 2; older < current; ++older)
    for (const QString &line : lines(older))
      EXPECT_FALSE(line.startsWith(QStringLiteral("set 4"))) << line.toStdString();
}

TEST_F(APlayerMacVideoViewModelTest, TheSettingsPaneReachesThePlayer) {
  openAndPlay(files(1), 0);
  // The pane and the player screen share nothing but m_events. Option 2 posts code 3, which
  // arrives as "set 46 1".
  APlayerMacSettingViewModel pane(&m_events);
  pane.loadLeftArray();
  pane.selectItem(1, 2);  // "水平翻转"
  EXPECT_EQ(lines(2).last(), QStringLiteral("set 46 1"));
  pane.selectItem(0, 0);  // "原始比例"
  EXPECT_EQ(lines(2).mid(lines(2).size() - 2), (QStringList{"get 106", "set 204 1.333333"}));
}

TEST_F(APlayerMacVideoViewModelTest, ControlsHideFiveSecondsAfterThePointerStops) {
  m_vm.toggleSpeedPanel();
  m_vm.toggleSettingPanel();
  m_vm.pointerMoved();
  m_clock.advance(4000);
  m_vm.pointerMoved();  // moving again starts the five seconds anew
  // 8999 ms after the first movement but only 4999 after the second, so the controls are still
  // there; one more millisecond hides them. A timer left over from the first movement would have
  // hidden them already.
  m_clock.advance(4999);
  EXPECT_TRUE(m_vm.look().controlsShown);
  m_clock.advance(1);
  EXPECT_FALSE(m_vm.look().controlsShown);
  EXPECT_FALSE(m_vm.look().speedPanelShown);
  EXPECT_FALSE(m_vm.look().settingPanelShown);
  m_vm.pointerEntered();
  EXPECT_TRUE(m_vm.look().controlsShown);

  const QSizeF view(800, 500);
  const struct {
    QPointF where;
    bool hides;
  } exits[] = {
      {{400, -1}, false}, {{400, 500}, true}, {{-1, 200}, true}, {{800, 200}, true}, {{799, 499}, false}};
  for (const auto &e : exits) {
    // Shows the controls again, so each exit is judged from the same start.
    m_vm.pointerEntered();
    m_vm.pointerExited(e.where, view);
    EXPECT_EQ(m_vm.look().controlsShown, !e.hides) << e.where.x() << "," << e.where.y();
  }
}

TEST_F(APlayerMacVideoViewModelTest, FullScreenHidesTheBarAndSpeedsAfterFiveSeconds) {
  int requests = 0;
  QObject::connect(&m_vm, &APlayerMacVideoViewModel::fullScreenRequested, [&] { ++requests; });
  // Only asks for the change. The image switches when the window reports back through
  // enteredFullScreen() or exitedFullScreen().
  m_vm.toggleFullScreen();
  EXPECT_EQ(requests, 1);
  m_vm.toggleSpeedPanel();
  m_vm.toggleSettingPanel();
  m_vm.enteredFullScreen();
  EXPECT_EQ(m_vm.look().fullImage, QStringLiteral("quanping-2备份"));
  m_clock.advance(5000);
  EXPECT_FALSE(m_vm.look().controlsShown);
  EXPECT_FALSE(m_vm.look().speedPanelShown);
  // Unlike the pointer's timer, the full-screen one leaves the settings pane open.
  EXPECT_TRUE(m_vm.look().settingPanelShown);
  m_vm.exitedFullScreen();
  EXPECT_EQ(m_vm.look().fullImage, QStringLiteral("quanping-2"));
}

TEST_F(APlayerMacVideoViewModelTest, AFileWithoutAPathOpensNothing) {
  m_vm.loadFileInfo(file(QStringLiteral("/v/a.mp4")));
  answerThumbnail()->tellOpened();
  const QString title = m_vm.look().title;
  auto nameless = std::make_shared<FileAttributeInfo>();
  nameless->fileName = QStringLiteral("nameless");
  // fullName is empty, so there is no address to build. A third player is made without a thumbnail
  // being answered; it gets no "open", and the title of the earlier file stays.
  m_vm.loadFileInfo(nameless);
  m_clock.advance(0);
  EXPECT_EQ(m_players.made(), 3);  // a fresh player object all the same
  EXPECT_TRUE(lines(3).isEmpty());
  EXPECT_EQ(m_vm.look().title, title);
}

TEST_F(APlayerMacVideoViewModelTest, AStreamThatFailsIsLoggedAndNothingElse) {
  // Has to exist before the failure is reported, since it is what collects the messages checked
  // below.
  testkit::LogCapture log;
  m_vm.loadFileInfo(file(QStringLiteral("/v/a.mp4")));
  FakeVideoPlayer *player = answerThumbnail();
  const PlayerLook before = m_vm.look();
  player->tellOpenFailed();
  EXPECT_TRUE(log.all().contains(QStringLiteral("打开视频失败!")));
  EXPECT_EQ(m_vm.look().pauseImage, before.pauseImage);
  // The one line is the "open" itself: the failed player is neither closed nor tried again.
  EXPECT_EQ(lines(2).size(), 1);
  // Nor is the stream's address (it carries the session).
  EXPECT_FALSE(log.all().contains(QStringLiteral("session=S")));
}

TEST_F(APlayerMacVideoViewModelTest, CallbacksOfAnotherPlayerObjectAreIgnored) {
  openAndPlay(files(1), 0);
  QStringList strangerLog;
  // Has a log of its own, so a call made through the passed pointer would show there, and one made
  // on the current player in lines(2).
  FakeVideoPlayer stranger(99, &strangerLog);
  m_vm.onOpenSucceeded(&stranger);
  m_vm.onStateChanged(&stranger, PlayerState::Playing, PlayerState::Paused);
  // From the current player this code would close the file. A late callback from a replaced player
  // must not end the one that took its place.
  m_vm.onPlayComplete(&stranger, QStringLiteral("0x0"));
  EXPECT_TRUE(strangerLog.isEmpty());
  EXPECT_EQ(m_vm.look().pauseImage, QStringLiteral("暂停备份"));
  EXPECT_NE(lines(2).last(), QStringLiteral("close"));
}

}  // namespace
