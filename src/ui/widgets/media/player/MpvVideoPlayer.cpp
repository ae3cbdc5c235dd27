/*
 * Plays one stream at a time on an mpv core and reports the outcome to a delegate. open() checks
 * the address, then sends it to mpv or holds it until the view calls renderReady(). Operations
 * only set properties or send commands. Their effects come back as mpv events, which wakeup()
 * queues for drain(); handle() turns these into flags, and updateState() derives the player state
 * from the flags. Failures and state changes found inside a caller's operation are queued, so the
 * delegate is not entered from within that operation. Settings sit in a shared struct that can
 * outlive the player and be applied to the next core.
 */
#include "ui/widgets/media/player/MpvVideoPlayer.h"

#include "common/LogHelpers.h"
#include "ui/widgets/media/player/MpvVideoView.h"

#include <QMetaObject>
#include <QStringList>
#include <QUrl>

#include <clocale>
#include <cmath>

#include <mpv/client.h>

namespace {

// Ids of the observed properties.
enum Observed : uint64_t { kPause = 1, kPausedForCache = 2, kIdle = 3 };

// The read-ahead mpv keeps of a stream: enough for smooth playback, bounded
// whatever the file.
constexpr const char *kReadAhead = "32MiB";
// Data already played that stays in memory, so a short jump back need not go to the network again.
constexpr const char *kReadBehind = "16MiB";
// In seconds; mpv takes option values as text.
constexpr const char *kNetworkTimeout = "30";

// A refused option is logged and start-up goes on.
void setOption(mpv_handle *mpv, const char *name, const char *value) {
  if (mpv_set_option_string(mpv, name, value) < 0)
    printLog(QStringLiteral("player: option %1 refused").arg(QString::fromLatin1(name)));
}

std::optional<double> number(const QString &text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// mpv's error codes are negative, so the sign is turned first: MPV_ERROR_LOADING_FAILED, -13,
// gives "0xd".
QString hexCode(int error) {
  return QStringLiteral("0x%1").arg(static_cast<unsigned>(-error), 0, 16);
}

}  // namespace

// The order matters: options go in before mpv_initialize(), observers and carried settings after
// it, and the view comes last because attach() may make a render context on this core at once.
MpvVideoPlayer::MpvVideoPlayer(MpvPlayerOptions options, MpvVideoView *view,
                               std::shared_ptr<MpvCarriedSettings> carried, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_view(view), m_carried(std::move(carried)) {
  // Gives the player a struct of its own, so the other methods can use m_carried without a null
  // check.
  if (!m_carried) m_carried = std::make_shared<MpvCarriedSettings>();
  // mpv parses numbers in the C locale only.
  std::setlocale(LC_NUMERIC, "C");
  // Returns null if LC_NUMERIC is not "C", so the locale call, which acts on the whole process,
  // has to come first.
  m_mpv = mpv_create();
  if (!m_mpv) {
    printLog(QStringLiteral("player: mpv could not be made"));
    return;
  }
  // mpv acts on options such as "config" and "load-scripts" while it initializes, so setting them
  // later would be too late.
  setOption(m_mpv, "config", "no");
  setOption(m_mpv, "load-scripts", "no");
  setOption(m_mpv, "ytdl", "no");
  setOption(m_mpv, "osc", "no");
  setOption(m_mpv, "input-default-bindings", "no");
  setOption(m_mpv, "input-vo-keyboard", "no");
  setOption(m_mpv, "terminal", "no");
  // Keeps the core running with no file loaded, so it survives close() and can take another
  // loadfile.
  setOption(m_mpv, "idle", "yes");
  // At its end the file is unloaded and MPV_EVENT_END_FILE arrives, on which endOfFile() relies to
  // report completion.
  setOption(m_mpv, "keep-open", "no");
  // Agrees with the initial value of m_paused.
  setOption(m_mpv, "pause", "yes");
  setOption(m_mpv, "hwdec", "no");
  setOption(m_mpv, "osd-level", "0");
  setOption(m_mpv, "network-timeout", kNetworkTimeout);
  setOption(m_mpv, "demuxer-max-bytes", kReadAhead);
  setOption(m_mpv, "demuxer-max-back-bytes", kReadBehind);
  if (m_options.nullOutputs) {
    setOption(m_mpv, "vo", "null");
    setOption(m_mpv, "ao", "null");
  } else {
    // "libmpv" hands the frames to the render API, which the view draws from.
    setOption(m_mpv, "vo", m_view ? "libmpv" : "null");
    if (!m_options.audioOutput.isEmpty()) setOption(m_mpv, "ao", m_options.audioOutput.toUtf8().constData());
  }
  // On failure the handle is destroyed and set to null, so isValid() is false and the other
  // methods return early.
  if (mpv_initialize(m_mpv) < 0) {
    printLog(QStringLiteral("player: mpv could not start"));
    mpv_terminate_destroy(m_mpv);
    m_mpv = nullptr;
    return;
  }
  mpv_request_log_messages(m_mpv, "error");
  // The id comes back as reply_userdata, by which handle() tells the properties apart.
  mpv_observe_property(m_mpv, kPause, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(m_mpv, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  mpv_observe_property(m_mpv, kIdle, "idle-active", MPV_FORMAT_FLAG);
  // Done before any file is loaded, so the first frame already has the carried picture settings.
  applyCarried();
  mpv_set_wakeup_callback(m_mpv, &MpvVideoPlayer::wakeup, this);
  if (m_view) m_view->attach(this);
}

// The callback goes first because it holds a raw pointer to this object; after that mpv can queue
// no further drain.
MpvVideoPlayer::~MpvVideoPlayer() {
  if (!m_mpv) return;
  mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
  // The render context must go before the core.
  if (m_view) m_view->detach(this);
  mpv_terminate_destroy(m_mpv);
}

void MpvVideoPlayer::wakeup(void *context) {
  // On one of mpv's threads: only a queued drain. Until the destructor has
  // taken the callback away the object is alive, and a posted call to a
  // destroyed object is dropped.
  QMetaObject::invokeMethod(static_cast<MpvVideoPlayer *>(context), &MpvVideoPlayer::drain,
                            Qt::QueuedConnection);
}

// ---- Operations ----------------------------------------------------------------------

void MpvVideoPlayer::open(const QString &address) {
  const QUrl url(address);
  const QString scheme = url.scheme().toLower();
  // A rejected address leaves the current stream and state as they are. The delegate hears
  // onOpenFailed and then onOpenComplete(false), the same pair as for a failed load. The pointer
  // is tested again between the two because the first call may delete the player.
  if (!m_mpv || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    // Only device addresses are opened: no local files, no other protocols.
    QPointer<MpvVideoPlayer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self || !self->m_delegate) return;
          self->m_delegate->onOpenFailed(self);
          if (self && self->m_delegate) self->m_delegate->onOpenComplete(self, false);
        },
        Qt::QueuedConnection);
    return;
  }
  m_pendingAddress = address;
  // Must be set before loadfile is sent, since handle() ignores a loaded file when nothing is
  // opening.
  m_opening = true;
  m_loaded = false;
  m_completed = false;
  updateState(true);
  // If the view has no render context yet, the address stays pending and renderReady() opens it.
  if (!m_view || m_view->hasRenderContext() || m_options.nullOutputs || !m_mpv) startOpen();
}

// Runs each time the view makes a render context. When one is made again during playback nothing
// is pending, so the stream is not reopened.
void MpvVideoPlayer::renderReady() {
  if (!m_pendingAddress.isEmpty()) startOpen();
}

void MpvVideoPlayer::startOpen() {
  // The local copy keeps the bytes alive for the command, while clearing the member stops a later
  // renderReady() from opening the address twice.
  const QByteArray address = m_pendingAddress.toUtf8();
  m_pendingAddress.clear();
  // An earlier play() may have left the core unpaused.
  mpv_set_property_string(m_mpv, "pause", "yes");
  const char *command[] = {"loadfile", address.constData(), "replace", nullptr};
  // Success only means that mpv took the command; the outcome arrives as a file-loaded or end-file
  // event.
  if (mpv_command(m_mpv, command) >= 0) return;
  QPointer<MpvVideoPlayer> self(this);
  // m_opening is still set when this runs, so endOfFile() reports a failed open, unless close()
  // came in between.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->endOfFile(MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
      },
      Qt::QueuedConnection);
}

// With the flags cleared, a file-loaded event still in mpv's queue is ignored, and so is the
// end-file event that the stop causes.
void MpvVideoPlayer::close() {
  m_pendingAddress.clear();
  m_opening = false;
  m_loaded = false;
  m_completed = false;
  m_seeking = false;
  if (m_mpv) {
    const char *command[] = {"stop", nullptr};
    mpv_command(m_mpv, command);
  }
  updateState(true);
}

// The state does not change here but when mpv reports its "pause" property.
void MpvVideoPlayer::play() {
  if (!m_mpv) return;
  mpv_set_property_string(m_mpv, "pause", "no");
}

void MpvVideoPlayer::pause() {
  if (!m_mpv) return;
  mpv_set_property_string(m_mpv, "pause", "yes");
}

// In milliseconds, rounded: 12.3456 s gives 12346. It is 0 while nothing is loaded or mpv has no
// position.
qint64 MpvVideoPlayer::position() const {
  double seconds = 0;
  if (!m_mpv || !m_loaded || mpv_get_property(m_mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0) return 0;
  return static_cast<qint64>(std::llround(seconds * 1000));
}

// Also 0 when mpv does not know the length, so callers must not divide by it unchecked.
qint64 MpvVideoPlayer::duration() const {
  double seconds = 0;
  if (!m_mpv || !m_loaded || mpv_get_property(m_mpv, "duration", MPV_FORMAT_DOUBLE, &seconds) < 0) return 0;
  return static_cast<qint64>(std::llround(seconds * 1000));
}

// Ignored without a callback unless a file is loaded; negative targets become 0.
void MpvVideoPlayer::seek(qint64 milliseconds, bool precise) {
  if (!m_mpv || !m_loaded) return;
  // Fixed notation with three decimals keeps the milliseconds: 1500 gives "1.500".
  const QByteArray seconds =
      QByteArray::number(static_cast<double>(std::max<qint64>(milliseconds, 0)) / 1000.0, 'f', 3);
  // "exact" decodes up to the target; "keyframes" is quicker but may land on a nearby key frame.
  const char *command[] = {"seek", seconds.constData(), precise ? "absolute+exact" : "absolute+keyframes",
                           nullptr};
  const int result = mpv_command(m_mpv, command);
  if (result < 0) {
    QPointer<MpvVideoPlayer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, result] {
          if (self && self->m_delegate) self->m_delegate->onSeekCompleted(self, result);
        },
        Qt::QueuedConnection);
    return;
  }
  // Completion is reported at the next playback restart. Being a single flag, it gives one
  // completion for several seeks made before that restart.
  m_seeking = true;
}

// ---- Numbered settings ------------------------------------------------------------------

void MpvVideoPlayer::setConfig(int setting, const QString &value) {
  if (!m_mpv) return;
  MpvCarriedSettings &carried = *m_carried;
  switch (setting) {
    case PlayerSetting::kVolume: {
      const std::optional<double> v = number(value);
      if (!v) return;
      // "0.5" becomes 50, and "1.7" is held at 100.
      carried.volume = std::clamp(*v, 0.0, 1.0) * 100.0;
      mpv_set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &carried.volume);
      return;
    }
    case PlayerSetting::kSpeed: {
      const std::optional<double> tag = number(value);
      if (!tag || *tag <= 0) return;
      // "150" becomes 1.5.
      carried.speed = std::clamp(*tag / 100.0, 0.01, 100.0);
      mpv_set_property(m_mpv, "speed", MPV_FORMAT_DOUBLE, &carried.speed);
      return;
    }
    case PlayerSetting::kAspect: {
      const std::optional<double> ratio = number(value);
      // Text that is no positive number is not ignored here but returns the picture to the
      // stream's own aspect.
      carried.aspect = ratio && *ratio > 0 ? QString::number(*ratio, 'f', 6) : QStringLiteral("-1");
      mpv_set_property_string(m_mpv, "video-aspect-override", carried.aspect.toLatin1().constData());
      return;
    }
    case PlayerSetting::kRotation: {
      const QString turn = value.trimmed();
      if (turn != QLatin1String("1") && turn != QLatin1String("2")) return;
      // "1" adds 270, a quarter turn back, and "2" adds 90. From 0, "1" gives 270, and a following
      // "2" gives 360 % 360 = 0.
      carried.rotation = (carried.rotation + (turn == QLatin1String("1") ? 270 : 90)) % 360;
      // mpv reads an int64_t through the pointer, so the int must be widened first.
      int64_t degrees = carried.rotation;
      mpv_set_property(m_mpv, "video-rotate", MPV_FORMAT_INT64, &degrees);
      return;
    }
    case PlayerSetting::kFlip: {
      const QString flip = value.trimmed();
      if (flip == QLatin1String("1"))
        carried.hflip = !carried.hflip;
      else if (flip == QLatin1String("2"))
        carried.vflip = !carried.vflip;
      else
        return;
      applyFlips();
      return;
    }
    default:
      return;
  }
}

// Answers from the carried values, not from mpv, except for the stream's aspect, which is known
// only once mpv has video parameters.
QString MpvVideoPlayer::getConfig(int setting) const {
  if (!m_mpv) return {};
  switch (setting) {
    case PlayerSetting::kStreamAspect: {
      double aspect = 0;
      if (mpv_get_property(m_mpv, "video-params/aspect", MPV_FORMAT_DOUBLE, &aspect) < 0 || aspect <= 0)
        return {};
      return QString::number(aspect, 'f', 6);
    }
    case PlayerSetting::kVolume:
      return QString::number(m_carried->volume / 100.0);
    case PlayerSetting::kSpeed:
      // Rounding restores the tag that was set: 1.15 * 100 falls just under 115 in floating point.
      return QString::number(std::lround(m_carried->speed * 100));
    case PlayerSetting::kAspect:
      return m_carried->aspect == QLatin1String("-1") ? QString() : m_carried->aspect;
    case PlayerSetting::kRotation:
      return QString::number(m_carried->rotation);
    default:
      return {};
  }
}

// Works on copies because mpv_set_property() takes a non-const pointer and the rotation must be
// widened.
void MpvVideoPlayer::applyCarried() {
  const MpvCarriedSettings &carried = *m_carried;
  double volume = carried.volume;
  double speed = carried.speed;
  int64_t degrees = carried.rotation;
  mpv_set_property(m_mpv, "volume", MPV_FORMAT_DOUBLE, &volume);
  mpv_set_property(m_mpv, "speed", MPV_FORMAT_DOUBLE, &speed);
  mpv_set_property_string(m_mpv, "video-aspect-override", carried.aspect.toLatin1().constData());
  mpv_set_property(m_mpv, "video-rotate", MPV_FORMAT_INT64, &degrees);
  applyFlips();
}

// Replaces the whole filter chain: both flips give "hflip,vflip", and none gives an empty string
// that clears it.
void MpvVideoPlayer::applyFlips() {
  QStringList chain;
  if (m_carried->hflip) chain << QStringLiteral("hflip");
  if (m_carried->vflip) chain << QStringLiteral("vflip");
  mpv_set_property_string(m_mpv, "vf", chain.join(QLatin1Char(',')).toLatin1().constData());
}

QString MpvVideoPlayer::propertyText(const char *name) const {
  if (!m_mpv) return {};
  char *text = mpv_get_property_string(m_mpv, name);
  if (!text) return {};
  const QString out = QString::fromUtf8(text);
  // mpv allocated the text, so it is released with mpv_free() once copied.
  mpv_free(text);
  return out;
}

// ---- Events ----------------------------------------------------------------------------

void MpvVideoPlayer::drain() {
  // Handling an event may call the delegate, which may delete this player, so the loop tests the
  // pointer before touching members.
  QPointer<MpvVideoPlayer> self(this);
  while (self && m_mpv) {
    // A timeout of 0 never blocks the thread. One wakeup can stand for several events, so the
    // queue is read until empty; the event is valid only until the next call.
    mpv_event *event = mpv_wait_event(m_mpv, 0);
    if (!event || event->event_id == MPV_EVENT_NONE) return;
    handle(*event);
  }
}

void MpvVideoPlayer::handle(const mpv_event &event) {
  switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
      const auto *property = static_cast<const mpv_event_property *>(event.data);
      // An unavailable property comes without data, so the format is tested before the pointer is
      // read, and the flag counts as false.
      const bool flag = property->format == MPV_FORMAT_FLAG && *static_cast<const int *>(property->data) != 0;
      if (event.reply_userdata == kPause)
        m_paused = flag;
      else if (event.reply_userdata == kPausedForCache)
        m_waitingForData = flag;
      updateState();
      return;
    }
    case MPV_EVENT_START_FILE:
      return;
    case MPV_EVENT_FILE_LOADED: {
      if (!m_opening) return;
      m_opening = false;
      m_loaded = true;
      updateState();
      QPointer<MpvVideoPlayer> self(this);
      if (m_delegate) m_delegate->onOpenSucceeded(this);
      if (self && m_delegate) m_delegate->onOpenComplete(this, true);
      return;
    }
    case MPV_EVENT_END_FILE: {
      const auto *end = static_cast<const mpv_event_end_file *>(event.data);
      endOfFile(end->reason, end->error);
      return;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
      // mpv also sends this event when playback first starts, which is no seek to report.
      if (m_seeking) {
        m_seeking = false;
        if (m_delegate) m_delegate->onSeekCompleted(this, 0);
      }
      return;
    case MPV_EVENT_LOG_MESSAGE: {
      const auto *message = static_cast<const mpv_event_log_message *>(event.data);
      printLog(QStringLiteral("player: %1: %2")
                   .arg(QString::fromUtf8(message->prefix), QString::fromUtf8(message->text).trimmed()));
      return;
    }
    default:
      return;
  }
}

void MpvVideoPlayer::endOfFile(int reason, int error) {
  // A stop (ours, or a new stream replacing the old) ends nothing the screen
  // waits for.
  if (reason != MPV_END_FILE_REASON_EOF && reason != MPV_END_FILE_REASON_ERROR) return;
  QPointer<MpvVideoPlayer> self(this);
  // An end before the file was loaded is a failed open. After loading, an end of file gives
  // Completed and "0x0", while an error gives Ready and the error code in hex.
  const bool wasOpening = m_opening || !m_loaded;
  m_opening = false;
  m_loaded = false;
  m_seeking = false;
  m_completed = reason == MPV_END_FILE_REASON_EOF && !wasOpening;
  updateState();
  if (!self || !m_delegate) return;
  if (wasOpening) {
    m_delegate->onOpenFailed(this);
    if (self && m_delegate) m_delegate->onOpenComplete(this, false);
    return;
  }
  m_delegate->onPlayComplete(this,
                             reason == MPV_END_FILE_REASON_EOF ? QStringLiteral("0x0") : hexCode(error));
}

// Opening outranks Completed, which outranks the loaded states; a paused stream that also waits
// for data counts as Paused. With no flag set the state is Ready.
void MpvVideoPlayer::updateState(bool queued) {
  PlayerState next = PlayerState::Ready;
  if (m_opening)
    next = PlayerState::Opening;
  else if (m_completed)
    next = PlayerState::Completed;
  else if (m_loaded)
    next = m_paused ? PlayerState::Paused : m_waitingForData ? PlayerState::Buffering : PlayerState::Playing;
  if (next == m_state) return;
  const PlayerState old = m_state;
  // Stored before the delegate is called, so state() already gives the new value inside the
  // callback.
  m_state = next;
  if (!queued) {
    if (m_delegate) m_delegate->onStateChanged(this, old, next);
    return;
  }
  // The old and new states are captured by value, so each queued change is reported as it happened
  // even if the state has moved on.
  QPointer<MpvVideoPlayer> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, old, next] {
        if (self && self->m_delegate) self->m_delegate->onStateChanged(self, old, next);
      },
      Qt::QueuedConnection);
}

// ---- Factory ---------------------------------------------------------------------------

MpvPlayerFactory::MpvPlayerFactory(MpvPlayerOptions options, MpvVideoView *view)
    : m_options(std::move(options)), m_view(view) {}

// Every player of this factory shares the same m_carried.
std::unique_ptr<IVideoPlayer> MpvPlayerFactory::create() {
  return std::make_unique<MpvVideoPlayer>(m_options, m_view, m_carried);
}
