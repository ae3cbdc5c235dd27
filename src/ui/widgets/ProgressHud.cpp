/*
 * Shows one reusable status box over a host widget, or over a window of its own, and takes it away
 * again. show() attaches the HUD to its host, swaps the indicator and fades in; hide() fades out,
 * and finishHide() detaches it and drops its contents. The state and two scheduler timers tie
 * these together: both show() and hide() cancel what is pending before they go on. Placing the
 * children and painting the box both start from currentLayout(), so they agree.
 */
#include "ui/widgets/ProgressHud.h"

#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <cmath>

using HudLayout::Mode;

ProgressHud::ProgressHud(IScheduler &scheduler) : QWidget(nullptr), m_scheduler(scheduler) {
  setObjectName(QStringLiteral("ProgressHUD"));
  font.setPixelSize(18);
  m_label = new QLabel(this);
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_effect = new QGraphicsOpacityEffect(this);
  m_effect->setOpacity(0);
  setGraphicsEffect(m_effect);
  // The base call is spelled out because hide(bool) covers the name here and would emit the
  // disappear signals.
  QWidget::hide();
}

ProgressHud::~ProgressHud() {
  // The scheduler is held by reference and must still exist here if a timer is pending.
  cancelPending();
  if (QWidget *own = m_ownWindow) {
    m_ownWindow = nullptr;
    // Detached first, since deleting the window would also delete this HUD as its child, in the
    // middle of its own destructor.
    if (parentWidget() == own) setParent(nullptr);
    delete own;
  }
}

QWidget *ProgressHud::ownWindowHost() {
  if (!m_ownWindow) {
    m_ownWindow = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_ownWindow->setObjectName(QStringLiteral("ProgressHUDWindow"));
    m_ownWindow->setAttribute(Qt::WA_TranslucentBackground);
    if (QScreen *screen = QGuiApplication::primaryScreen()) m_ownWindow->setGeometry(screen->geometry());
  }
  return m_ownWindow;
}

void ProgressHud::cancelPending() {
  if (m_delayedHide) m_scheduler.cancel(m_delayedHide);
  if (m_finish) m_scheduler.cancel(m_finish);
  // 0 stands for "no timer"; the timer callbacks also reset their id before they go on, so a fired
  // timer is not cancelled later.
  m_delayedHide = m_finish = 0;
}

void ProgressHud::animateOpacity(double to, int ms) {
  auto *anim = new QPropertyAnimation(m_effect, "opacity", this);
  anim->setDuration(ms);
  // Without a start value the fade begins at the current opacity: a show at 0.4 during a fade-out
  // climbs from 0.4 to 1 without a jump.
  anim->setEndValue(to);
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ProgressHud::show(const QString &status, Mode mode, QWidget *customView) {
  // containerView becomes null when its widget is destroyed, and the HUD then falls back to its
  // own window.
  QWidget *host = containerView ? containerView.data() : ownWindowHost();
  if (!host) return;
  if (containerView && m_ownWindow) m_ownWindow->hide();
  // A show while visible or fading out changes mode and text in place; it
  // also cancels a pending delayed hide or fade-out, so the HUD just shown stays.
  cancelPending();
  m_mode = mode;
  // Only a hidden HUD changes its host; one that is visible or fading stays where it is, even if
  // containerView was set anew.
  if (m_state == State::Hidden) {
    setParent(host);
    setGeometry(host->rect());
  }
  // The HUD owns its indicator, a custom view included, and deletes it when it is replaced or the
  // hide finishes. Passing the same custom view again keeps it.
  if (m_indicator && m_indicator != customView) delete m_indicator.data();
  m_indicator = nullptr;
  if (mode == Mode::Indeterminate) {
    auto *spinner = new FinSpinner(foreground, this);
    spinner->setFixedSize(static_cast<int>(spinnerSize), static_cast<int>(spinnerSize));
    spinner->start();
    m_indicator = spinner;
  } else if (mode == Mode::Custom && customView) {
    customView->setParent(this);
    m_indicator = customView;
  }
  if (m_indicator) m_indicator->show();
  QPalette pal = m_label->palette();
  pal.setColor(QPalette::WindowText, foreground);
  m_label->setPalette(pal);
  m_label->setFont(font);
  kit::setOutsideText(m_label, status);
  // With no mask, clicks go through to the widgets below.
  setAttribute(Qt::WA_TransparentForMouseEvents, maskType == MaskType::None);
  emit willAppear();
  const bool wasHidden = m_state == State::Hidden;
  m_state = State::Visible;
  placeChildren();
  QWidget::show();
  raise();
  if (host == m_ownWindow) m_ownWindow->show();
  if (wasHidden) m_effect->setOpacity(0);
  animateOpacity(1, kFadeInMs);
  update();
  emit didAppear();
}

void ProgressHud::hide(bool animated) {
  emit willDisappear();
  cancelPending();
  if (!animated) {
    finishHide();
    return;
  }
  if (m_state == State::Visible) m_state = State::FadingOut;
  animateOpacity(0, kFadeOutMs);
  // The scheduler's timer ends the hide, not the animation, so the two share one duration. Until
  // it fires the HUD counts as FadingOut, and a show can still rescue it.
  m_finish = m_scheduler.after(kFadeOutMs, this, [this] {
    m_finish = 0;
    finishHide();
  });
}

void ProgressHud::hideDelayed(int ms, std::optional<int> animatedArg) {
  if (m_delayedHide) m_scheduler.cancel(m_delayedHide);
  // No value means animated, as does anything but 0.
  const bool animated = !animatedArg || *animatedArg != 0;
  m_delayedHide = m_scheduler.after(ms, this, [this, animated] {
    m_delayedHide = 0;
    hide(animated);
  });
}

void ProgressHud::finishHide() {
  if (auto *spinner = qobject_cast<FinSpinner *>(m_indicator.data())) spinner->stop();
  m_effect->setOpacity(0);
  m_state = State::Hidden;
  QWidget::hide();
  // Without a parent the hidden HUD is not deleted along with its former host.
  setParent(nullptr);
  if (completionHandler) {
    // Moved out before the call, so it runs once and may itself set a new handler for the next
    // hide.
    auto handler = std::move(completionHandler);
    completionHandler = nullptr;
    handler();
  }
  if (m_indicator) delete m_indicator.data();
  m_indicator = nullptr;
  m_label->clear();
  if (m_ownWindow) m_ownWindow->hide();
  emit didDisappear();
}

double ProgressHud::displayedOpacity() const {
  return m_effect->opacity();
}

QString ProgressHud::status() const {
  return m_label->text();
}

HudLayout::Result ProgressHud::currentLayout() const {
  HudLayout::Input in;
  in.host = QSizeF(size());
  in.indicator = m_indicator ? QSizeF(m_indicator->size()) : QSizeF();
  const QString text = m_label->text();
  // An empty text leaves in.text at its default instead of passing width 0 with a full line
  // height.
  if (!text.isEmpty()) {
    const QFontMetrics fm(font);
    in.text = QSizeF(fm.horizontalAdvance(text), fm.height());
  }
  in.mode = m_mode;
  in.position = position;
  in.margin = margin;
  in.padding = padding;
  in.spinnerSize = spinnerSize;
  return HudLayout::layout(in);
}

void ProgressHud::placeChildren() {
  const HudLayout::Result r = currentLayout();
  const double H = height();
  if (m_indicator) m_indicator->setGeometry(HudLayout::toTopLeft(r.indicator, H).toRect());
  m_label->setGeometry(HudLayout::toTopLeft(r.label, H).toRect());
}

void ProgressHud::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void ProgressHud::paintEvent(QPaintEvent *event) {
  // Nothing reports a resize of the host, so the HUD catches up when it paints; the resulting
  // resizeEvent places the children again.
  if (QWidget *host = parentWidget(); host && geometry() != host->rect()) setGeometry(host->rect());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (maskType == MaskType::Black) p.fillRect(event->rect(), QColor(0, 0, 0, 153));
  if (maskType == MaskType::Custom) p.fillRect(event->rect(), maskColor);
  const HudLayout::Result r = currentLayout();
  const QRectF box = HudLayout::toTopLeft(r.box, height());
  QColor fill = background;
  // This replaces any alpha in the background colour. Only the box is affected; text and glyph
  // keep their own.
  fill.setAlphaF(opacity);
  QPainterPath path;
  path.addRoundedRect(box, cornerRadius, cornerRadius);
  p.fillPath(path, fill);

  if (m_mode != Mode::Determinate && m_mode != Mode::Info && m_mode != Mode::Success && m_mode != Mode::Error)
    return;
  // With s = 120 and the box top at y = 100, the centre lies at 208 and the square runs from 148
  // to 268.
  const double s = spinnerSize;
  // The glyph square: centred on the box, its centre 0.9 s below the box top.
  const QRectF sq(box.center().x() - s / 2, box.top() + 0.9 * s - s / 2, s, s);
  QPen pen(foreground, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (m_mode) {
    case Mode::Determinate:
      // Qt counts in sixteenths of a degree, anticlockwise from three o'clock. The ring starts at
      // the top and the minus sign turns it clockwise: progress 0.25 gives -1440, a quarter ending
      // at three o'clock.
      p.drawArc(sq, 90 * 16, static_cast<int>(-360.0 * 16 * progress));
      break;
    case Mode::Info: {
      p.setPen(QPen(foreground, 2));
      p.drawEllipse(sq.center(), 29, 29);
      p.setPen(Qt::NoPen);
      p.setBrush(foreground);
      p.drawEllipse(QPointF(sq.left() + 30.3, sq.top() + 12.8), 2.5, 2.5);
      p.drawRect(QRectF(sq.left() + 28.3, sq.top() + 22, 4, 23));
      p.drawRect(QRectF(sq.left() + 24.5, sq.top() + 22, 4, 2));
      p.drawRect(QRectF(sq.left() + 24.9, sq.top() + 43, 10.8, 2));
      break;
    }
    case Mode::Success: {
      // Takes fractions of the square, with y counted upwards from its bottom edge. For s = 120
      // the tick's low corner is about 38 px from the left and 23 px up.
      auto at = [&](double fx, double fy) { return QPointF(sq.left() + fx * s, sq.bottom() - fy * s); };
      const QPointF pts[] = {at(0.05833, 0.48377), at(0.31429, 0.19167), at(0.93333, 0.80833)};
      p.drawPolyline(pts, 3);
      break;
    }
    case Mode::Error:
      p.drawLine(sq.topLeft() + QPointF(8, 52), sq.topLeft() + QPointF(52, 8));
      p.drawLine(sq.topLeft() + QPointF(52, 52), sq.topLeft() + QPointF(8, 8));
      break;
    default:
      break;
  }
}

void ProgressHud::mousePressEvent(QMouseEvent *event) {
  emit didReceiveMouseDownEvent();
  if (maskType == MaskType::None) {
    event->ignore();
    return;
  }
  event->accept();
  if (dismissible) {
    // A press during the fade-out ends it at once instead of starting another fade.
    const bool animated = m_state == State::Visible;
    // Deferred to the event loop, because hiding detaches this widget, which should not happen
    // inside its own mouse handler.
    QTimer::singleShot(0, this, [this, animated] { hide(animated); });
  }
}
