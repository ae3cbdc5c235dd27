#pragma once
// The video-player component as the player screen uses it: one player object
// per opened file, which opens a stream address, plays, pauses, closes, seeks
// in milliseconds, reports its state, position and duration, takes numbered
// settings as text and tells its delegate what happened.
//
// The player window's target implements it over libmpv (MpvVideoPlayer);
// model tests use a recording fake. Nothing outside that target links the
// component.
//
// Threading: GUI thread. Delegate calls come on the GUI thread, never inside
// the call that caused them; a delegate may close the player from a
// callback, but must not destroy it there.

#include <QString>

#include <memory>
#include <optional>

// The component's states, with the numbers the player screen reads.
enum class PlayerState : int {
  Ready = 0,      // nothing open (new, closed or failed)
  Opening = 1,    // a stream is being opened
  Pausing = 2,    // reserved: this component goes straight to Paused
  Paused = 3,     // open and paused (also right after opening)
  Playing = 4,    //
  Buffering = 5,  // playing, waiting for data
  Completed = 6,  // the stream played to its end
};

// The numbered settings (identifier, text value).
namespace PlayerSetting {
constexpr int kVolume = 421;        // "0" .. "1" (the slider's value)
constexpr int kSpeed = 104;         // the speed times 100: "150" plays 1.5 times as fast
constexpr int kAspect = 204;        // the picture's aspect ratio ("1.777777"); empty: the stream's own
constexpr int kStreamAspect = 106;  // read only: the stream's aspect ratio, empty when unknown
constexpr int kRotation = 41;       // "1" a quarter turn left, "2" right; turns add up
constexpr int kFlip = 46;           // "1" flips horizontally, "2" vertically; a second flip undoes it
}  // namespace PlayerSetting

class IVideoPlayer;

class IVideoPlayerDelegate {
 public:
  virtual ~IVideoPlayerDelegate() = default;
  // The stream opened: it can now play.
  virtual void onOpenSucceeded(IVideoPlayer *player) { (void)player; }
  // The stream could not be opened.
  virtual void onOpenFailed(IVideoPlayer *player) { (void)player; }
  virtual void onStateChanged(IVideoPlayer *player, PlayerState oldState, PlayerState newState) {
    (void)player, (void)oldState, (void)newState;
  }
  // Playback ended by itself: "0x0" at the end of the stream, another code
  // (hexadecimal) when a read or decode error ended it.
  virtual void onPlayComplete(IVideoPlayer *player, const std::optional<QString> &result) {
    (void)player, (void)result;
  }
  // A seek has landed (0) or failed (a negative code).
  virtual void onSeekCompleted(IVideoPlayer *player, qint64 result) { (void)player, (void)result; }
  // After onOpenSucceeded (true) or onOpenFailed (false).
  virtual void onOpenComplete(IVideoPlayer *player, bool opened) { (void)player, (void)opened; }
};

class IVideoPlayer {
 public:
  virtual ~IVideoPlayer() = default;

  // Not owned; null stops the callbacks.
  virtual void setDelegate(IVideoPlayerDelegate *delegate) = 0;
  // Starts opening the address (http or https); the outcome comes through
  // the delegate. The stream opens paused.
  virtual void open(const QString &address) = 0;
  // Ends playback of this object; it can be opened again.
  virtual void close() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual PlayerState state() const = 0;
  // Milliseconds; 0 when nothing is open or the duration is unknown.
  virtual qint64 position() const = 0;
  virtual qint64 duration() const = 0;
  // precise: to the exact frame, else to the nearest key frame.
  virtual void seek(qint64 milliseconds, bool precise) = 0;
  // A value the setting cannot take is ignored.
  virtual void setConfig(int setting, const QString &value) = 0;
  virtual QString getConfig(int setting) const = 0;
};

// Makes the player objects of one screen; each new object draws into the
// screen's picture ("set view").
class IVideoPlayerFactory {
 public:
  virtual ~IVideoPlayerFactory() = default;
  virtual std::unique_ptr<IVideoPlayer> create() = 0;
};
