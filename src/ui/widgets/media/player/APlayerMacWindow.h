#pragma once
// The media player window ("APlayerMacViewController"; one per process, in
// the registry's APlayerMac slot) and its screen.
//
// APlayerMacVideoScreen draws an APlayerMacVideoViewModel over the picture
// (MpvVideoView): the control bar at the bottom (position slider with the
// elapsed and total time; previous, play and pause, next, stop; mute and
// volume; the speed button with its panel; the settings button with the
// settings pane; full screen), the animated audio picture in the middle.
// The controls hide themselves as the model says; the desktop's title bar
// stays. Moving the pointer shows them; a double click toggles full screen;
// the space bar plays and pauses (keys are matched by Qt::Key, and no
// control takes the keyboard focus).
//
// Closing the window, or the registry closing the session's windows
// (stopPlayer), closes the current player object; the window is only
// hidden, so the next opening shows it again.
//
// Needs OpenGL (a real or virtual X server).
//
// Threading: GUI thread.

#include "ui/model/media/APlayerMacVideoViewModel.h"
#include "ui/widgets/ShellWindow.h"
#include "ui/widgets/media/player/MpvVideoPlayer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class APlayerMacSettingPane;
class MpvVideoView;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

struct PlayerWindowServices {
  IMediaFiles *files = nullptr;
  IScheduler *scheduler = nullptr;
  IToasts *toasts = nullptr;
  AppEvents *events = nullptr;
  MpvPlayerOptions mpv;
};

class APlayerMacVideoScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBarHeight = 64;

  APlayerMacVideoScreen(const PlayerWindowServices &services, QWidget *parent = nullptr);
  ~APlayerMacVideoScreen() override;

  APlayerMacVideoViewModel *viewModel() const { return m_vm; }
  MpvVideoView *videoView() const { return m_video; }
  QWidget *bottomBackView() const { return m_bar; }
  QWidget *timeSpeedView() const { return m_speedPanel; }
  QWidget *settingView() const { return m_settingPanel; }
  QLabel *musicGifView() const { return m_music; }
  QLabel *startLabel() const { return m_start; }
  QLabel *endTimeLabel() const { return m_end; }
  QSlider *timeProgressView() const { return m_progress; }
  QSlider *volumeProgressView() const { return m_volume; }
  QPushButton *pauseBtn() const { return m_pause; }
  QPushButton *forwardBtn() const { return m_forward; }
  QPushButton *nextBtn() const { return m_next; }
  QPushButton *stopBtn() const { return m_stop; }
  QPushButton *volumeBtn() const { return m_volumeBtn; }
  QPushButton *fullBtn() const { return m_full; }
  QPushButton *timeSpeedBtn() const { return m_speedBtn; }
  QPushButton *settingBtn() const { return m_settingBtn; }
  QList<QPushButton *> speedButtons() const { return m_speedButtons; }
  APlayerMacSettingPane *settingPane() const { return m_pane; }
  // The image name each button shows now.
  QString imageOf(QPushButton *button) const;

 protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

 private:
  void build(AppEvents *events);
  void draw();
  void layoutOverlays();
  void setImage(QPushButton *button, const QString &name, int side);

  std::unique_ptr<MpvPlayerFactory> m_factory;
  APlayerMacVideoViewModel *m_vm = nullptr;
  MpvVideoView *m_video = nullptr;
  QLabel *m_music = nullptr;
  QTimer *m_musicTimer = nullptr;
  int m_musicFrame = 0;
  QWidget *m_bar = nullptr;
  QLabel *m_start = nullptr;
  QLabel *m_end = nullptr;
  QSlider *m_progress = nullptr;
  QSlider *m_volume = nullptr;
  QPushButton *m_pause = nullptr;
  QPushButton *m_forward = nullptr;
  QPushButton *m_next = nullptr;
  QPushButton *m_stop = nullptr;
  QPushButton *m_volumeBtn = nullptr;
  QPushButton *m_speedBtn = nullptr;
  QPushButton *m_settingBtn = nullptr;
  QPushButton *m_full = nullptr;
  QWidget *m_speedPanel = nullptr;
  QList<QPushButton *> m_speedButtons;
  QWidget *m_settingPanel = nullptr;
  APlayerMacSettingPane *m_pane = nullptr;
};

class APlayerMacWindow : public ShellWindow {
  Q_OBJECT
 public:
  APlayerMacWindow(const PlayerWindowServices &services, WindowRegistryCore *registry);

  // Brings the registered player window forward, or makes one with make.
  static APlayerMacWindow *showRegistered(WindowRegistryCore &registry,
                                          const std::function<APlayerMacWindow *()> &make);

  APlayerMacVideoScreen *vc() const { return m_vc; }

  // RegisteredWindow
  void stopPlayer() override;

 protected:
  void closeEvent(QCloseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  APlayerMacVideoScreen *m_vc;
};
