/*
 * Puts the player's controls over a video surface and passes user input to a view model. Clicks,
 * slider moves, pointer moves and keys become model calls; the model answers with its changed
 * signal, and draw() copies its whole look into the widgets, so the widgets hold no playback state
 * of their own. Full screen goes round a longer way: the model requests it, the screen switches
 * its top-level window, and the window's state change is reported back to the model. Closing the
 * window closes the player first.
 */
#include "ui/widgets/media/player/APlayerMacWindow.h"

#include "common/LogHelpers.h"
#include "ui/model/media/MediaRules.h"
#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/media/APlayerMacSettingPane.h"
#include "ui/widgets/media/MediaImages.h"
#include "ui/widgets/media/player/MpvVideoView.h"

#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kButton = 32;
constexpr int kMusicSide = 160;
// 120 ms a frame gives about eight frames a second.
constexpr int kMusicFrameMs = 120;
constexpr int kSpeedButtonHeight = 28;
const QColor kAccent(219, 186, 146);

// A click on a slider's groove moves the handle there (and seeks there).
class JumpStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *returnData) const override {
    if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// The button takes no focus, so a click on it does not draw later key events away from the window,
// which handles the player's keys.
QPushButton *iconButton(QWidget *parent, const QString &objectName) {
  auto *button = new QPushButton(parent);
  button->setObjectName(objectName);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFlat(true);
  button->setFixedSize(kButton, kButton);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
  return button;
}

QLabel *timeLabel(QWidget *parent, const QString &objectName) {
  auto *label = new QLabel(QStringLiteral("00:00"), parent);
  label->setObjectName(objectName);
  label->setFont(kit::pixelFont(12));
  label->setStyleSheet(QStringLiteral("color:white;"));
  // A fixed width keeps the progress slider from shifting as the digits change.
  label->setFixedWidth(58);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QSlider *slider(QWidget *parent, const QString &objectName) {
  auto *s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(objectName);
  s->setFocusPolicy(Qt::NoFocus);
  auto *style = new JumpStyle;
  // QWidget::setStyle() does not take ownership, so the style is made a child of the slider and
  // goes with it.
  style->setParent(s);
  s->setStyle(style);
  s->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal{height:4px;background:rgba(255,255,255,70);border-radius:2px;}"
      "QSlider::sub-page:horizontal{background:rgb(219,186,146);border-radius:2px;}"
      "QSlider::handle:horizontal{background:white;width:12px;margin:-4px 0;border-radius:6px;}"));
  return s;
}

}  // namespace

// ---- Screen ----------------------------------------------------------------------------

APlayerMacVideoScreen::APlayerMacVideoScreen(const PlayerWindowServices &services, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("APlayerMacVideoViewController"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setMouseTracking(true);

  m_video = new MpvVideoView(this);
  m_video->setObjectName(QStringLiteral("videoView"));
  m_video->setMouseTracking(true);
  // Mouse events over the picture go to the video view, which covers the whole screen; the filter
  // lets this widget see them.
  m_video->installEventFilter(this);
  m_factory = std::make_unique<MpvPlayerFactory>(services.mpv, m_video);
  m_vm = new APlayerMacVideoViewModel(
      {m_factory.get(), services.files, services.scheduler, services.toasts, services.events}, this);
  m_vm->setContainer(this);
  build(services.events);
  connect(m_vm, &APlayerMacVideoViewModel::changed, this, &APlayerMacVideoScreen::draw);
  // Acts on the top-level window, since this screen is only a child in it. The model learns the
  // outcome from APlayerMacWindow::changeEvent().
  connect(m_vm, &APlayerMacVideoViewModel::fullScreenRequested, this, [this] {
    QWidget *w = window();
    if (w->isFullScreen())
      w->showNormal();
    else
      w->showFullScreen();
  });
  m_vm->viewLoaded();
  draw();
}

// m_factory is a member and m_video a child widget, so both would outlive this body; deleting the
// model here makes it go before them.
APlayerMacVideoScreen::~APlayerMacVideoScreen() {
  // The player objects go while their picture is still there.
  delete m_vm;
  m_vm = nullptr;
}

// Makes the overlays, hidden or shown later by draw(), and connects the controls. m_vm must
// already exist.
void APlayerMacVideoScreen::build(AppEvents *events) {
  m_music = new QLabel(this);
  m_music->setObjectName(QStringLiteral("musicGifView"));
  m_music->setFixedSize(kMusicSide, kMusicSide);
  m_music->setMouseTracking(true);
  m_music->installEventFilter(this);
  m_music->hide();
  m_musicTimer = new QTimer(this);
  m_musicTimer->setInterval(kMusicFrameMs);
  // The frame counter just runs on, as musicFrame() takes any integer.
  connect(m_musicTimer, &QTimer::timeout, this,
          [this] { m_music->setPixmap(media::musicFrame(++m_musicFrame, m_music->size())); });

  m_bar = new QWidget(this);
  m_bar->setObjectName(QStringLiteral("bottomBackView"));
  m_bar->setAttribute(Qt::WA_StyledBackground);
  m_bar->setStyleSheet(QStringLiteral("#bottomBackView{background:rgba(0,0,0,204);}"));
  m_bar->setMouseTracking(true);
  auto *column = new QVBoxLayout(m_bar);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(0);
  auto *progressRow = new QHBoxLayout;
  m_start = timeLabel(m_bar, QStringLiteral("startLabel"));
  m_progress = slider(m_bar, QStringLiteral("timeProgressView"));
  m_end = timeLabel(m_bar, QStringLiteral("endTimeLabel"));
  progressRow->addWidget(m_start);
  progressRow->addWidget(m_progress, 1);
  progressRow->addWidget(m_end);
  column->addLayout(progressRow);

  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  m_forward = iconButton(m_bar, QStringLiteral("forwardBtn"));
  m_pause = iconButton(m_bar, QStringLiteral("pauseBtn"));
  m_next = iconButton(m_bar, QStringLiteral("nextBtn"));
  m_stop = iconButton(m_bar, QStringLiteral("stopBtn"));
  m_volumeBtn = iconButton(m_bar, QStringLiteral("volumeBtn"));
  // Checked stands for muted; draw() sets it from the model.
  m_volumeBtn->setCheckable(true);
  m_volume = slider(m_bar, QStringLiteral("volumeProgressView"));
  m_volume->setRange(0, 100);
  m_volume->setFixedWidth(90);
  m_speedBtn = new QPushButton(m_bar);
  m_speedBtn->setObjectName(QStringLiteral("timeSpeedBtn"));
  m_speedBtn->setFocusPolicy(Qt::NoFocus);
  m_speedBtn->setFixedSize(52, 24);
  m_speedBtn->setFont(kit::pixelFont(12));
  m_speedBtn->setStyleSheet(
      QStringLiteral("QPushButton{color:white;background:transparent;border:1px solid "
                     "rgb(219,186,146);border-radius:8px;}"));
  m_settingBtn = iconButton(m_bar, QStringLiteral("settingBtn"));
  m_full = iconButton(m_bar, QStringLiteral("fullBtn"));
  for (QWidget *w : {static_cast<QWidget *>(m_forward), static_cast<QWidget *>(m_pause),
                     static_cast<QWidget *>(m_next), static_cast<QWidget *>(m_stop)})
    buttons->addWidget(w);
  buttons->addStretch(1);
  buttons->addWidget(m_volumeBtn);
  buttons->addWidget(m_volume);
  buttons->addSpacing(12);
  buttons->addWidget(m_speedBtn);
  buttons->addWidget(m_settingBtn);
  buttons->addWidget(m_full);
  column->addLayout(buttons);
  setImage(m_stop, QStringLiteral("停止"), kButton);
  setImage(m_settingBtn, QStringLiteral("设置"), kButton);

  auto *speedPanel = new kit::FillView(this);
  speedPanel->setFill(QColor(0, 0, 0, 204), 4);
  m_speedPanel = speedPanel;
  m_speedPanel->setObjectName(QStringLiteral("timeSpeedView"));
  auto *speeds = new QVBoxLayout(m_speedPanel);
  speeds->setContentsMargins(4, 4, 4, 4);
  speeds->setSpacing(0);
  // Fastest on top, as a list that opens upwards.
  for (auto it = std::rbegin(MediaRules::kSpeedTags); it != std::rend(MediaRules::kSpeedTags); ++it) {
    const int tag = *it;
    auto *button = new QPushButton(MediaRules::speedTitle(tag), m_speedPanel);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(56, kSpeedButtonHeight);
    button->setFont(kit::pixelFont(12));
    // draw() reads this property to find the button of the current speed.
    button->setProperty("tag", tag);
    connect(button, &QPushButton::clicked, this, [this, tag] { m_vm->clickSpeed(tag); });
    speeds->addWidget(button);
    m_speedButtons.append(button);
  }
  m_speedPanel->adjustSize();
  m_speedPanel->hide();

  m_settingPanel = new QWidget(this);
  m_settingPanel->setObjectName(QStringLiteral("settingView"));
  m_settingPanel->setAttribute(Qt::WA_StyledBackground);
  m_settingPanel->setStyleSheet(QStringLiteral("#settingView{background:black;}"));
  m_settingPanel->setFixedSize(APlayerMacSettingViewModel::kPaneWidth,
                               APlayerMacSettingViewModel::kPaneHeight);
  m_pane = new APlayerMacSettingPane(events, m_settingPanel);
  m_pane->move(0, 0);
  m_settingPanel->hide();

  // The pointer moving over the controls keeps them shown like anywhere else.
  for (QWidget *panel : {m_bar, m_speedPanel, m_settingPanel}) {
    // findChildren() leaves out the panel itself, hence the prepend. Mouse tracking makes moves
    // arrive with no button held. Widgets added to a panel after this loop would not be watched.
    QList<QWidget *> widgets = panel->findChildren<QWidget *>();
    widgets.prepend(panel);
    for (QWidget *w : widgets) {
      w->setMouseTracking(true);
      w->installEventFilter(this);
    }
  }

  connect(m_pause, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::tapPause);
  connect(m_stop, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::tapStop);
  connect(m_forward, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::tapForward);
  connect(m_next, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::tapNext);
  connect(m_full, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::toggleFullScreen);
  connect(m_speedBtn, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::toggleSpeedPanel);
  connect(m_settingBtn, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::toggleSettingPanel);
  connect(m_volumeBtn, &QPushButton::clicked, m_vm, &APlayerMacVideoViewModel::tapVolume);
  // Follows the handle during a drag as well: position 35 sets the volume to 0.35.
  connect(m_volume, &QSlider::valueChanged, this, [this](int value) { m_vm->slideVolume(value / 100.0); });
  // Seeks once, when the handle is let go, instead of at each step of a drag.
  connect(m_progress, &QSlider::sliderReleased, this, [this] { m_vm->seekTo(m_progress->value()); });
}

// Remembers the picture's name on the button and returns early if it is unchanged, so frequent
// draws do not paint icons again. The size is not compared: the same name with another side would
// keep the old icon.
void APlayerMacVideoScreen::setImage(QPushButton *button, const QString &name, int side) {
  if (button->property("image").toString() == name) return;
  button->setProperty("image", name);
  button->setIcon(media::mediaImage(name, QSize(side, side)));
  button->setIconSize(QSize(side, side));
}

// Gives the name setImage() stored; empty for a null button or one without a picture.
QString APlayerMacVideoScreen::imageOf(QPushButton *button) const {
  return button ? button->property("image").toString() : QString();
}

// Copies the model's look into the widgets. It runs on each change, so it must not trigger model
// calls itself; the signal blockers below serve that.
void APlayerMacVideoScreen::draw() {
  const PlayerLook &look = m_vm->look();
  setImage(m_pause, look.pauseImage, kButton);
  setImage(m_forward, look.forwardImage, kButton);
  setImage(m_next, look.nextImage, kButton);
  setImage(m_volumeBtn, look.volumeImage, kButton);
  setImage(m_full, look.fullImage, kButton);
  m_start->setText(look.startText);
  m_end->setText(look.endText);
  // While the user drags the handle, playback progress must not pull it away.
  if (!m_progress->isSliderDown()) {
    const QSignalBlocker block(m_progress);
    // The range goes first because setValue() clamps to it: with the maximum still at 99, a value
    // of 120 would end up as 99.
    m_progress->setRange(0, static_cast<int>(look.sliderMaximum));
    m_progress->setValue(static_cast<int>(look.sliderValue));
  }
  {
    // Without the blocker, setValue() would emit valueChanged and send the model's own volume back
    // to it through slideVolume().
    const QSignalBlocker block(m_volume);
    // Adding 0.5 rounds to the nearest step. 0.29 * 100 can come out just under 29, which the cast
    // alone would cut to 28.
    m_volume->setValue(static_cast<int>(look.volume * 100 + 0.5));
  }
  {
    const QSignalBlocker block(m_volumeBtn);
    // A click flips a checkable button by itself, so the model's state is written over it here.
    m_volumeBtn->setChecked(look.muted);
  }
  m_speedBtn->setText(look.speedTitle);
  for (QPushButton *button : m_speedButtons) {
    const bool chosen = button->property("tag").toInt() == look.speedTag;
    button->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;color:%1;}")
                              .arg(chosen ? kAccent.name() : QStringLiteral("white")));
  }
  m_bar->setVisible(look.controlsShown);
  m_speedPanel->setVisible(look.speedPanelShown);
  m_settingPanel->setVisible(look.settingPanelShown);
  m_music->setVisible(look.musicShown);
  // Gives the label a first frame, for when it appears without the timer running; a picture
  // already there stays.
  if (look.musicShown && m_music->pixmap().isNull())
    m_music->setPixmap(media::musicFrame(0, m_music->size()));
  const bool animate = look.musicShown && look.musicAnimating;
  // The timer is started only when idle. start() on a running timer begins its interval again, so
  // draws coming faster than every 120 ms would hold the picture still.
  if (animate && !m_musicTimer->isActive())
    m_musicTimer->start();
  else if (!animate)
    m_musicTimer->stop();
  // If this widget is itself the top level, there is no surrounding window to name.
  if (!look.title.isEmpty() && window() != this) kit::setOutsideWindowTitle(window(), look.title);
  layoutOverlays();
}

// The video view and the overlays are in no layout of this widget, so they are placed by hand at
// each resize.
void APlayerMacVideoScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  m_video->setGeometry(rect());
  layoutOverlays();
}

// Places the overlays from the current size. The bar comes first, because the speed panel takes
// its horizontal position from a button inside it.
void APlayerMacVideoScreen::layoutOverlays() {
  m_bar->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
  m_music->move((width() - kMusicSide) / 2, (height() - kBarHeight - kMusicSide) / 2);
  const QPoint speedAt = m_speedBtn->mapTo(this, QPoint(0, 0));
  m_speedPanel->adjustSize();
  // Centres the panel on its button. The panel is 56 + 2 * 4 = 64 wide and the button 52, so it
  // starts (52 - 64) / 2 = -6, six pixels left of the button.
  m_speedPanel->move(speedAt.x() + (m_speedBtn->width() - m_speedPanel->width()) / 2,
                     height() - kBarHeight - m_speedPanel->height() - 4);
  m_settingPanel->move(width() - m_settingPanel->width() - 8,
                       height() - kBarHeight - m_settingPanel->height() - 4);
  // Each raise() puts a widget above those before it: the music picture ends lowest, the speed
  // panel on top.
  m_music->raise();
  m_bar->raise();
  m_settingPanel->raise();
  m_speedPanel->raise();
}

// Watches the video, the music picture and the controls. Moves are reported and then passed on, so
// sliders and buttons still get them.
bool APlayerMacVideoScreen::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseMove) {
    m_vm->pointerMoved();
  } else if (event->type() == QEvent::MouseButtonDblClick && (watched == m_video || watched == m_music)) {
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() == Qt::LeftButton) {
      m_vm->toggleFullScreen();
      // Ends the double click here; passed on, it could reach mouseDoubleClickEvent() of this
      // screen and switch full screen back again.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void APlayerMacVideoScreen::enterEvent(QEnterEvent *event) {
  QWidget::enterEvent(event);
  m_vm->pointerEntered();
}

void APlayerMacVideoScreen::leaveEvent(QEvent *event) {
  QWidget::leaveEvent(event);
  // A leave event carries no position, so the cursor is read and mapped to this widget; together
  // with the size it lets the model judge where the pointer went.
  m_vm->pointerExited(mapFromGlobal(QCursor::pos()), size());
}

// Covers moves that reach the screen itself; those over watched children are reported by
// eventFilter().
void APlayerMacVideoScreen::mouseMoveEvent(QMouseEvent *event) {
  m_vm->pointerMoved();
  QWidget::mouseMoveEvent(event);
}

// Handles double clicks that arrive at the screen itself; buttons other than the left go on to the
// base class.
void APlayerMacVideoScreen::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    m_vm->toggleFullScreen();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

// ---- Window ----------------------------------------------------------------------------

APlayerMacWindow::APlayerMacWindow(const PlayerWindowServices &services, WindowRegistryCore *registry)
    : ShellWindow(
          {QStringLiteral("APlayerMacViewController"), QString(), WindowSlot::APlayerMac, false, {800, 500}},
          registry) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_vc = new APlayerMacVideoScreen(services, this);
  layout->addWidget(m_vc);
  registerLoaded();
}

// Returns null if the slot does not hold an APlayerMacWindow after bringForward().
APlayerMacWindow *APlayerMacWindow::showRegistered(WindowRegistryCore &registry,
                                                   const std::function<APlayerMacWindow *()> &make) {
  registry.bringForward(WindowSlot::APlayerMac, [&make]() -> QObject * { return make(); });
  return qobject_cast<APlayerMacWindow *>(registry.controller(WindowSlot::APlayerMac));
}

// Ends playback but leaves the window open.
void APlayerMacWindow::stopPlayer() {
  m_vc->viewModel()->closePlayer();
}

// The player is closed before the base class handles the event.
void APlayerMacWindow::closeEvent(QCloseEvent *event) {
  m_vc->viewModel()->closePlayer();
  ShellWindow::closeEvent(event);
}

void APlayerMacWindow::keyPressEvent(QKeyEvent *event) {
  // Escape leaves full screen, else closes the player, as it closes the
  // picture viewer.
  if (event->key() == Qt::Key_Escape) {
    // Leaving full screen goes through the model, like the button and the double click.
    if (isFullScreen())
      m_vc->viewModel()->toggleFullScreen();
    else
      close();
    return;
  }
  ShellWindow::keyPressEvent(event);
}

void APlayerMacWindow::keyReleaseEvent(QKeyEvent *event) {
  printLog(QStringLiteral("player key: %1").arg(event->key()));
  // A held key produces repeated releases marked as auto-repeat; dropping them leaves one action
  // for each real release. They are still logged, since the log line comes first.
  if (event->isAutoRepeat()) return;
  m_vc->viewModel()->keyReleased(event->key());
}

// Tells the model about full screen however it came about, including a change made by the window
// system.
void APlayerMacWindow::changeEvent(QEvent *event) {
  ShellWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool full = isFullScreen();
  // Other state changes, such as maximising, also arrive here. Comparing with the model's own flag
  // drops them and avoids reporting the same state twice.
  if (full != m_vc->viewModel()->look().fullScreen) {
    if (full)
      m_vc->viewModel()->enteredFullScreen();
    else
      m_vc->viewModel()->exitedFullScreen();
  }
}
