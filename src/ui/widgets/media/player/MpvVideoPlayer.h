#pragma once
// The video-player component over libmpv: one mpv core per player object.
//
// The core is made with the user's mpv configuration, scripts, stream
// helpers (youtube-dl) and key bindings off, and with bounded read-ahead. A
// stream opens paused, so nothing plays before the screen says play. The
// states come from mpv's "pause", "paused-for-cache" and "idle-active"
// properties and its file events; the numbered settings map to properties:
//
//   421 volume   -> "volume" (the value times 100)
//   104 speed    -> "speed" (the value divided by 100)
//   204 aspect   -> "video-aspect-override" (empty: the stream's own, "-1")
//   106 (read)   -> "video-params/aspect"
//    41 rotation -> "video-rotate", adding up in steps of 90 degrees
//    46 flips    -> the "vf" chain of "hflip" and "vflip", each toggled
//
// Settings carry over from one player object of a factory to the next, so
// the volume, speed and picture the controls show stay true for the next
// file.
//
// mpv's events are drained on the GUI thread: its wakeup callback only
// queues the drain there. Log lines of mpv are written through printLog,
// which masks the session token of stream addresses; the address itself is
// never logged.
//
// Pictures are drawn by MpvVideoView through mpv's render API; a player
// with a view waits to open its stream until the view's render context is
// there (mpv needs it before the stream starts).
//
// Threading: GUI thread.

#include "ui/model/media/VideoPlayer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

struct mpv_handle;
struct mpv_event;
class MpvVideoView;

// What one factory's players keep from one object to the next.
struct MpvCarriedSettings {
  double volume = 100.0;  // mpv's scale
  double speed = 1.0;
  QString aspect = QStringLiteral("-1");
  int rotation = 0;  // 0, 90, 180, 270
  bool hflip = false;
  bool vflip = false;
};

struct MpvPlayerOptions {
  // vo=null and ao=null: no picture and no sound, for logic tests.
  bool nullOutputs = false;
  // mpv's "ao" (empty: its own choice).
  QString audioOutput;
};

class MpvVideoPlayer : public QObject, public IVideoPlayer {
  Q_OBJECT
 public:
  // view may be null (no picture); carried may be null (nothing carried).
  MpvVideoPlayer(MpvPlayerOptions options, MpvVideoView *view,
                 std::shared_ptr<MpvCarriedSettings> carried = {}, QObject *parent = nullptr);
  ~MpvVideoPlayer() override;

  // False when mpv could not be made; every operation then does nothing and
  // an open fails.
  bool isValid() const { return m_mpv != nullptr; }
  mpv_handle *handle() const { return m_mpv; }

  // IVideoPlayer
  void setDelegate(IVideoPlayerDelegate *delegate) override { m_delegate = delegate; }
  void open(const QString &address) override;
  void close() override;
  void play() override;
  void pause() override;
  PlayerState state() const override { return m_state; }
  qint64 position() const override;
  qint64 duration() const override;
  void seek(qint64 milliseconds, bool precise) override;
  void setConfig(int setting, const QString &value) override;
  QString getConfig(int setting) const override;

  // The view's render context is ready (or gone): a waiting stream opens.
  void renderReady();

  // A property's text as mpv gives it (tests and diagnostics).
  QString propertyText(const char *name) const;

 private:
  void drain();
  void handle(const mpv_event &event);
  void endOfFile(int reason, int error);
  void startOpen();
  // queued: inside a caller's operation, the delegate hears of it later.
  void updateState(bool queued = false);
  void applyCarried();
  void applyFlips();
  static void wakeup(void *context);

  mpv_handle *m_mpv = nullptr;
  MpvPlayerOptions m_options;
  QPointer<MpvVideoView> m_view;
  std::shared_ptr<MpvCarriedSettings> m_carried;
  IVideoPlayerDelegate *m_delegate = nullptr;
  PlayerState m_state = PlayerState::Ready;

  QString m_pendingAddress;  // waiting for the view
  bool m_opening = false;    // loadfile sent, file not loaded yet
  bool m_loaded = false;
  bool m_completed = false;
  bool m_paused = true;
  bool m_waitingForData = false;
  bool m_seeking = false;
};

class MpvPlayerFactory : public IVideoPlayerFactory {
 public:
  // view may be null (logic tests).
  MpvPlayerFactory(MpvPlayerOptions options, MpvVideoView *view);
  std::unique_ptr<IVideoPlayer> create() override;

 private:
  MpvPlayerOptions m_options;
  QPointer<MpvVideoView> m_view;
  std::shared_ptr<MpvCarriedSettings> m_carried = std::make_shared<MpvCarriedSettings>();
};
