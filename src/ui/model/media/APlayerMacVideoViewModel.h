#pragma once
// The player screen's logic: the play list, the current player object of the
// video-player component (IVideoPlayer), the controls' look and what each
// control does.
//
// Opening a file takes two steps: the file's thumbnail is loaded through the
// image loader (which warms its cache), and when that ends, whatever its
// outcome, a new player object opens the file's stream address; it plays
// once the component reports the stream open. An opening that starts while
// an older one waits for its thumbnail replaces it.
//
// A 1 s tick (IScheduler) moves the position slider and the time texts. A
// file ends when the component reports the end of its stream: the screen
// then shows it stopped ("00:00", the play picture), and play opens it again
// from the start. The settings pane's choices arrive as AppEvents
// notifications and become numbered settings of the current player object.
// The controls hide 5 s after the pointer last moved and 5 s after full
// screen began.
//
// What the widget draws is one PlayerLook, announced by changed(). Image
// names are the screen's named pictures.
//
// Threading: GUI thread. The services outlive the model.

#include "ui/model/Scheduler.h"
#include "ui/model/media/MediaPorts.h"
#include "ui/model/media/VideoPlayer.h"

#include "network/Manager/files/FileAttributeInfo.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QVariantMap>

#include <memory>

class AppEvents;
class IToasts;

struct PlayerServices {
  IVideoPlayerFactory *players = nullptr;
  IMediaFiles *files = nullptr;
  IScheduler *scheduler = nullptr;
  IToasts *toasts = nullptr;
  AppEvents *events = nullptr;
};

struct PlayerLook {
  QString title;  // the window title: the file's name
  QString pauseImage = QStringLiteral("播放");
  QString forwardImage = QStringLiteral("上一部");
  QString nextImage = QStringLiteral("下一部");
  QString startText = QStringLiteral("00:00");
  QString endText = QStringLiteral("00:00");
  qint64 sliderMaximum = 0;  // seconds
  qint64 sliderValue = 0;
  double volume = 0.5;  // the volume slider
  bool muted = false;
  QString volumeImage = QStringLiteral("yinliang备份");
  int speedTag = 100;
  QString speedTitle = QStringLiteral("1.0x");
  bool speedPanelShown = false;
  bool settingPanelShown = false;
  bool controlsShown = true;
  bool musicShown = false;
  bool musicAnimating = false;
  bool fullScreen = false;
  QString fullImage = QStringLiteral("quanping-2");
};

class APlayerMacVideoViewModel : public QObject, public IVideoPlayerDelegate {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 1000;
  static constexpr int kHideMs = 5000;
  static inline const QString kFirstText = QStringLiteral("已经是第一个");
  static inline const QString kLastText = QStringLiteral("已经是最后一个");
  static inline const QString kOpenFailedLog = QStringLiteral("打开视频失败!");

  explicit APlayerMacVideoViewModel(PlayerServices services, QObject *parent = nullptr);
  ~APlayerMacVideoViewModel() override;

  // The view the toasts appear in (the screen's root view).
  void setContainer(QObject *container) { m_container = container; }
  // The view has loaded: volume "0.5" to the current player object and the
  // progress tick from now on.
  void viewLoaded();

  // Openers.
  // The play list and the chosen file; an empty list does nothing, an index
  // outside the list is taken as its nearest end.
  void loadVideoArray(const FileRecords &files, qsizetype index);
  // One file; the play list and index stay as they were.
  void loadFileInfo(const FileAttributeInfoPtr &file);
  void showMusicGif(bool show);

  // Controls.
  void tapPause();
  void tapStop();
  void tapForward();
  void tapNext();
  void seekTo(qint64 sliderSeconds);
  void slideVolume(double value);
  void tapVolume(bool muted);
  void toggleSpeedPanel();
  void clickSpeed(int tag);
  void toggleSettingPanel();
  void toggleFullScreen();
  // Keys as Qt::Key values: the space bar plays and pauses.
  void keyReleased(int key);
  // The pointer: entering or moving shows the controls (moving also hides
  // them 5 s after it stops); leaving through the bottom, left or right edge
  // of a view of that size hides them.
  void pointerEntered();
  void pointerMoved();
  void pointerExited(QPointF where, QSizeF viewSize);
  void hideMoreView();
  // The window entered or left full screen.
  void enteredFullScreen();
  void exitedFullScreen();

  const PlayerLook &look() const { return m_look; }
  IVideoPlayer *player() const { return m_player.get(); }
  const FileRecords &videoArray() const { return m_videoArray; }
  int currentIndex() const { return m_currentIndex; }
  FileAttributeInfoPtr fileInfo() const { return m_fileInfo; }
  QString volumeString() const { return m_volumeString; }
  // Ends playback (the window closes or the session ends).
  void closePlayer();

  // IVideoPlayerDelegate
  void onOpenSucceeded(IVideoPlayer *player) override;
  void onOpenFailed(IVideoPlayer *player) override;
  void onStateChanged(IVideoPlayer *player, PlayerState oldState, PlayerState newState) override;
  void onPlayComplete(IVideoPlayer *player, const std::optional<QString> &result) override;

 signals:
  void changed();
  // The widget toggles its window's full screen.
  void fullScreenRequested();

 private:
  void openStream(const FileAttributeInfoPtr &file);
  void refreshProgress();
  void scheduleTick();
  void stopRoutine();
  void setVideoScale(const QVariantMap &userInfo);
  void setVideoRotat(const QVariantMap &userInfo);
  void restartHideTimer(IScheduler::TimerId &timer, bool alsoSpeedPanel);
  void setPauseImage(const QString &image);
  void toast(const QString &text);
  void update() { emit changed(); }

  PlayerServices m_services;
  QPointer<QObject> m_container;
  std::unique_ptr<IVideoPlayer> m_player;
  FileRecords m_videoArray;
  FileAttributeInfoPtr m_fileInfo;
  int m_currentIndex = 0;
  QString m_volumeString = QStringLiteral("0.5");
  PlayerLook m_look;
  quint64 m_opening = 0;  // the newest opening; older thumbnail answers are dropped
  bool m_observing = false;
  bool m_ticking = false;
  qint64 m_lastDuration = 0;  // seconds
  IScheduler::TimerId m_moveTimer = 0;
  IScheduler::TimerId m_fullTimer = 0;
};
