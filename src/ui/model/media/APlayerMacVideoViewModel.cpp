/*
 * Runs one player component at a time and keeps m_look, the state of the controls, which update()
 * announces. Opening goes from loadVideoArray or a skip to loadFileInfo, which closes the current
 * player and fetches the thumbnail, then to openStream, which replaces the player and opens the
 * address. The component answers through the on... callbacks, which ignore any player but the
 * current one. A repeating tick copies position and duration into m_look.
 */
#include "ui/model/media/APlayerMacVideoViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Toasts.h"
#include "ui/model/media/MediaRules.h"

#include <QMetaType>

namespace {

// Pausing counts as paused already, so a tap during the transition resumes playback.
bool isPausedState(PlayerState state) {
  return state == PlayerState::Pausing || state == PlayerState::Paused;
}

// Buffering counts as playing, so a tap then pauses instead of opening the file again.
bool isPlayingState(PlayerState state) {
  return state == PlayerState::Playing || state == PlayerState::Buffering;
}

// A notification's text value under key, or nothing (no key, not text).
std::optional<QString> textValue(const QVariantMap &userInfo, const QString &key) {
  const auto it = userInfo.find(key);
  if (it == userInfo.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

}  // namespace

APlayerMacVideoViewModel::APlayerMacVideoViewModel(PlayerServices services, QObject *parent)
    : QObject(parent), m_services(services) {
  // One player object exists from the start.
  if (m_services.players) m_player = m_services.players->create();
  if (m_player) m_player->setDelegate(this);
}

APlayerMacVideoViewModel::~APlayerMacVideoViewModel() {
  // The player must not call back into an object that is being destroyed.
  if (m_player) m_player->setDelegate(nullptr);
}

void APlayerMacVideoViewModel::viewLoaded() {
  if (m_player) m_player->setConfig(PlayerSetting::kVolume, QStringLiteral("0.5"));
  // A repeated call sets the volume again but must not start a second chain of ticks.
  if (m_ticking) return;
  m_ticking = true;
  refreshProgress();
  scheduleTick();
}

void APlayerMacVideoViewModel::scheduleTick() {
  if (!m_services.scheduler) return;
  // A one-shot timer that arms itself again after each refresh. Without a scheduler there are no
  // ticks, only the refresh done by viewLoaded.
  m_services.scheduler->after(kTickMs, this, [this] {
    refreshProgress();
    scheduleTick();
  });
}

// ---- Opening ---------------------------------------------------------------------------

void APlayerMacVideoViewModel::loadVideoArray(const FileRecords &files, qsizetype index) {
  if (files.isEmpty()) return;
  // A caller's index outside the list would read past it: take the nearest end.
  const int at = MediaRules::clampIndex(index, files.size());
  m_videoArray = files;
  m_currentIndex = at;
  loadFileInfo(files.at(at));
  // The image names tell whether there is a neighbour to go to. With three files and index 0, the
  // forward image is the one for the start of the list and the next image the one for a file that
  // follows.
  m_look.forwardImage = at == 0 ? QStringLiteral("上一部") : QStringLiteral("上一部备份");
  m_look.nextImage = at + 1 == files.size() ? QStringLiteral("下一部") : QStringLiteral("下一部备份");
  update();
}

void APlayerMacVideoViewModel::loadFileInfo(const FileAttributeInfoPtr &file) {
  m_fileInfo = file;
  // Closed here and not first in openStream, so the old file does not play on while the thumbnail
  // loads.
  if (m_player) m_player->close();
  // Numbers this opening. If two quick skips get 5 and 6, the thumbnail of the first arrives when
  // m_opening is 6, so its completion opens nothing.
  const quint64 opening = ++m_opening;
  const QString path = file ? file->fullName.value_or(QString()) : QString();
  const std::optional<QString> thumbnail =
      m_services.files && !path.isEmpty() ? m_services.files->thumbnailAddress(path) : std::nullopt;
  QPointer<APlayerMacVideoViewModel> guard(this);
  const auto open = [guard, opening, file](std::optional<QByteArray>) {
    // Whatever the thumbnail's outcome, the stream opens; a newer opening wins.
    if (guard && guard->m_opening == opening) guard->openStream(file);
  };
  // Without a thumbnail the scheduler runs the same step with no delay.
  if (thumbnail)
    m_services.files->loadImage(*thumbnail, open);
  else if (m_services.scheduler)
    m_services.scheduler->after(0, this, [open] { open(std::nullopt); });
}

void APlayerMacVideoViewModel::openStream(const FileAttributeInfoPtr &file) {
  // The old player is detached before it is replaced, so that it no longer reports to this object.
  if (m_player) m_player->setDelegate(nullptr);
  m_player = m_services.players ? m_services.players->create() : nullptr;
  if (m_player) m_player->setDelegate(this);
  const QString path = file ? file->fullName.value_or(QString()) : QString();
  if (path.isEmpty() || !m_player) return;
  const std::optional<QString> address =
      m_services.files ? m_services.files->fileAddress(path) : std::nullopt;
  if (address)
    m_player->open(*address);
  else
    printLog(QStringLiteral("player: no session for %1").arg(path));
  m_look.title = file->fileName.value_or(QString());
  // Connected once, at the first opening that gets this far. Connecting again for each file would
  // apply one setting several times.
  if (!m_observing && m_services.events) {
    m_observing = true;
    connect(m_services.events, &AppEvents::videoScaleSetting, this, &APlayerMacVideoViewModel::setVideoScale);
    connect(m_services.events, &AppEvents::videoRotatSetting, this, &APlayerMacVideoViewModel::setVideoRotat);
  }
  update();
}

void APlayerMacVideoViewModel::showMusicGif(bool show) {
  m_look.musicShown = show;
  // Showing starts the animation; hiding leaves the animation flag as it was.
  if (show) m_look.musicAnimating = true;
  update();
}

// ---- Component callbacks ----------------------------------------------------------------

void APlayerMacVideoViewModel::onOpenSucceeded(IVideoPlayer *player) {
  // A player that has been replaced may still report; acting on it would change the controls of
  // the newer file.
  if (player != m_player.get()) return;
  // Playback starts here, since openStream only opens the address.
  player->play();
  m_look.musicAnimating = true;
  update();
}

void APlayerMacVideoViewModel::onOpenFailed(IVideoPlayer *player) {
  if (player != m_player.get()) return;
  printLog(kOpenFailedLog);
}

void APlayerMacVideoViewModel::onStateChanged(IVideoPlayer *player, PlayerState, PlayerState newState) {
  if (player != m_player.get()) return;
  // Other states, such as Buffering, leave the button's image as it is.
  if (newState == PlayerState::Paused || newState == PlayerState::Completed)
    setPauseImage(QStringLiteral("播放"));
  else if (newState == PlayerState::Playing)
    setPauseImage(QStringLiteral("暂停备份"));
}

void APlayerMacVideoViewModel::onPlayComplete(IVideoPlayer *player, const std::optional<QString> &result) {
  if (player != m_player.get()) return;
  printLog(QStringLiteral("playRet: %1").arg(result.value_or(QString())));
  // A missing result differs from "0x0" as well, so it too is only logged and leaves the controls
  // alone.
  if (result != QStringLiteral("0x0")) return;
  // The file ends where the component says its stream ended, then shows as
  // stopped; play opens it again from the start.
  m_look.pauseImage = QStringLiteral("播放");
  m_look.startText = MediaRules::timeText(m_lastDuration);
  m_look.musicAnimating = false;
  stopRoutine();
}

// ---- Progress ------------------------------------------------------------------------

void APlayerMacVideoViewModel::refreshProgress() {
  if (!m_player) return;
  // Whole seconds, cut and not rounded: 65400 ms gives 65. A duration under one second counts as
  // 0, and the earlier texts and slider range then stay.
  const qint64 d = m_player->duration() / 1000;
  if (d == 0) return;
  const qint64 p = m_player->position() / 1000;
  m_lastDuration = d;
  m_look.sliderMaximum = d;
  m_look.sliderValue = p;
  m_look.startText = MediaRules::timeText(p);
  m_look.endText = MediaRules::timeText(d);
  update();
}

// ---- Controls --------------------------------------------------------------------------

void APlayerMacVideoViewModel::tapPause() {
  // Without a player the state counts as Ready, which is neither paused nor playing, so the first
  // two branches can use m_player unchecked.
  const PlayerState state = m_player ? m_player->state() : PlayerState::Ready;
  if (isPausedState(state)) {
    m_player->play();
    m_look.musicAnimating = true;
    setPauseImage(QStringLiteral("暂停备份"));
  } else if (isPlayingState(state)) {
    m_player->pause();
    m_look.musicAnimating = false;
    setPauseImage(QStringLiteral("播放"));
  } else if (m_fileInfo) {
    // In any other state the current file goes through the whole opening again and gets a new
    // player.
    loadFileInfo(m_fileInfo);
  }
}

void APlayerMacVideoViewModel::tapStop() {
  stopRoutine();
}

// Shared by the stop button and the normal end of a file. m_fileInfo is kept, which is what lets
// tapPause open the same file again afterwards.
void APlayerMacVideoViewModel::stopRoutine() {
  if (m_player) m_player->close();
  m_look.pauseImage = QStringLiteral("播放");
  m_look.startText = QStringLiteral("00:00");
  m_look.sliderValue = 0;
  m_look.musicAnimating = false;
  update();
}

void APlayerMacVideoViewModel::closePlayer() {
  if (m_player) m_player->close();
}

void APlayerMacVideoViewModel::tapForward() {
  if (m_currentIndex <= 0) {
    toast(kFirstText);
    return;
  }
  --m_currentIndex;
  loadFileInfo(m_videoArray.value(m_currentIndex));
  // After a step back there is certainly a next file, so this image needs no test. The forward
  // image changes only on reaching the start, as in the step from index 1 to 0.
  m_look.nextImage = QStringLiteral("下一部备份");
  if (m_currentIndex == 0) m_look.forwardImage = QStringLiteral("上一部");
  update();
}

void APlayerMacVideoViewModel::tapNext() {
  // With three files, index 2 is the last: 2 + 1 reaches the size, so only the toast appears and
  // the current file plays on.
  if (m_currentIndex + 1 >= m_videoArray.size()) {
    toast(kLastText);
    return;
  }
  ++m_currentIndex;
  loadFileInfo(m_videoArray.value(m_currentIndex));
  m_look.forwardImage = QStringLiteral("上一部备份");
  if (m_currentIndex + 1 == m_videoArray.size()) m_look.nextImage = QStringLiteral("下一部");
  update();
}

void APlayerMacVideoViewModel::seekTo(qint64 sliderSeconds) {
  // The slider counts seconds, as refreshProgress sets it, while the player takes milliseconds: 90
  // becomes 90000.
  if (m_player) m_player->seek(sliderSeconds * 1000, true);
}

void APlayerMacVideoViewModel::slideVolume(double value) {
  // Kept as text because tapVolume hands the same string back to the player when the sound
  // returns.
  m_volumeString = QString::number(value);
  m_look.volume = value;
  if (m_player) m_player->setConfig(PlayerSetting::kVolume, m_volumeString);
  update();
}

void APlayerMacVideoViewModel::tapVolume(bool muted) {
  m_look.muted = muted;
  if (muted) {
    // m_volumeString is left alone while muting. A level of 0.3 shows as 0 when muted and returns
    // to 0.3 afterwards.
    if (m_player) m_player->setConfig(PlayerSetting::kVolume, QStringLiteral("0"));
    m_look.volumeImage = QStringLiteral("yinliang");
    m_look.volume = 0;
  } else {
    if (m_player) m_player->setConfig(PlayerSetting::kVolume, m_volumeString);
    m_look.volumeImage = QStringLiteral("yinliang备份");
    m_look.volume = m_volumeString.toDouble();
  }
  update();
}

void APlayerMacVideoViewModel::toggleSpeedPanel() {
  m_look.speedPanelShown = !m_look.speedPanelShown;
  update();
}

void APlayerMacVideoViewModel::clickSpeed(int tag) {
  // The tag goes to the player unchanged as the speed setting; MediaRules supplies only the title
  // shown for it.
  if (m_player) m_player->setConfig(PlayerSetting::kSpeed, QString::number(tag));
  m_look.speedPanelShown = false;
  m_look.speedTag = tag;
  m_look.speedTitle = MediaRules::speedTitle(tag);
  update();
}

void APlayerMacVideoViewModel::toggleSettingPanel() {
  m_look.settingPanelShown = !m_look.settingPanelShown;
  update();
}

void APlayerMacVideoViewModel::toggleFullScreen() {
  // Only a request: m_look.fullScreen changes when enteredFullScreen or exitedFullScreen is
  // called.
  emit fullScreenRequested();
}

void APlayerMacVideoViewModel::keyReleased(int key) {
  if (key == Qt::Key_Space) tapPause();
}

// ---- Controls that hide themselves ------------------------------------------------------

void APlayerMacVideoViewModel::pointerEntered() {
  if (m_look.controlsShown) return;
  m_look.controlsShown = true;
  update();
}

void APlayerMacVideoViewModel::pointerMoved() {
  const bool wasShown = m_look.controlsShown;
  m_look.controlsShown = true;
  // Each move starts the delay anew, so the controls hide kHideMs after the last one. The update
  // is left out when they were already shown, as nothing visible has changed.
  restartHideTimer(m_moveTimer, true);
  if (!wasShown) update();
}

void APlayerMacVideoViewModel::pointerExited(QPointF where, QSizeF viewSize) {
  // Leaving through the top goes to the title bar: the controls stay.
  if (where.y() >= viewSize.height() || where.x() < 0 || where.x() >= viewSize.width()) hideMoreView();
}

void APlayerMacVideoViewModel::hideMoreView() {
  m_look.controlsShown = false;
  m_look.speedPanelShown = false;
  m_look.settingPanelShown = false;
  update();
}

// The timer argument must be a member, here m_moveTimer or m_fullTimer, because the callback
// writes to it after this method has returned. Zero means that nothing is pending; the callback
// restores it so that a timer that has run is not cancelled later. With everything false, an open
// settings panel stays.
void APlayerMacVideoViewModel::restartHideTimer(IScheduler::TimerId &timer, bool everything) {
  if (!m_services.scheduler) return;
  if (timer) m_services.scheduler->cancel(timer);
  timer = m_services.scheduler->after(kHideMs, this, [this, &timer, everything] {
    timer = 0;
    if (everything) {
      hideMoreView();
      return;
    }
    m_look.controlsShown = false;
    m_look.speedPanelShown = false;
    update();
  });
}

void APlayerMacVideoViewModel::enteredFullScreen() {
  m_look.fullScreen = true;
  m_look.fullImage = QStringLiteral("quanping-2备份");
  // Uses a timer of its own, so entering full screen does not cancel the delay started by a
  // pointer move.
  restartHideTimer(m_fullTimer, false);
  update();
}

void APlayerMacVideoViewModel::exitedFullScreen() {
  m_look.fullScreen = false;
  m_look.fullImage = QStringLiteral("quanping-2");
  update();
}

// ---- Picture settings ----------------------------------------------------------------

void APlayerMacVideoViewModel::setVideoScale(const QVariantMap &userInfo) {
  std::optional<QString> scale = textValue(userInfo, QStringLiteral("scale"));
  if (!scale || !m_player) return;
  // The empty code comes from the original-ratio option and is replaced by the aspect the player
  // reports for the stream; a code such as "1.777777" is passed on as it is.
  if (scale->isEmpty()) scale = m_player->getConfig(PlayerSetting::kStreamAspect);
  m_player->setConfig(PlayerSetting::kAspect, *scale);
}

void APlayerMacVideoViewModel::setVideoRotat(const QVariantMap &userInfo) {
  const std::optional<QString> rotat = textValue(userInfo, QStringLiteral("rotat"));
  if (!rotat || !m_player) return;
  // The code decides both which player setting changes and its value, so rotations and flips can
  // share this path.
  const auto [setting, value] = MediaRules::rotationSetting(*rotat);
  m_player->setConfig(setting, value);
}

// ---- Helpers -------------------------------------------------------------------------

void APlayerMacVideoViewModel::setPauseImage(const QString &image) {
  m_look.pauseImage = image;
  update();
}

void APlayerMacVideoViewModel::toast(const QString &text) {
  if (m_services.toasts) m_services.toasts->makeToast(m_container, text);
}
