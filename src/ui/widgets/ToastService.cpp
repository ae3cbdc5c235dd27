/*
 * Shows short messages, a spinner and a progress HUD inside other widgets. A text toast is made in
 * a GUI-thread job, then either placed and shown or put in a queue; when a toast runs out or is
 * removed by force, the queue is tried again. The progress display and the HUD-based text message
 * share one lazily made HUD, whose disappearance clears the holders made for it. Containers own
 * the toasts, spinner and holders, so these are kept as QPointers and null entries are swept out
 * before the lists are used.
 */
#include "ui/widgets/ToastService.h"

#include "ui/model/AppEvents.h"
#include "ui/model/HudLayout.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/ProgressHud.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

#include <algorithm>

namespace {
constexpr int kSpinnerSide = 20;

// Null both for a container destroyed since the call and for one that is not a widget.
QWidget *asWidget(const QPointer<QObject> &container) {
  return qobject_cast<QWidget *>(container.data());
}

// The places a toast may take in its container, nearest the centre first:
// the centre, then below and above in turn, a toast's height apart, while
// they lie within the container.
std::vector<QRect> toastPlaces(const QRect &centre, int containerHeight) {
  // The centre is listed without a check, so even a container lower than a toast has one place.
  // With a toast 100 high at top 100 in a container 300 high, the tops are 100, 200 and 0; step 2
  // would need 300 or -100, adds nothing and ends the search.
  std::vector<QRect> places{centre};
  for (int step = 1;; ++step) {
    const std::size_t before = places.size();
    for (const int direction : {1, -1}) {
      const QRect place = centre.translated(0, direction * step * centre.height());
      if (place.top() >= 0 && place.bottom() < containerHeight) places.push_back(place);
    }
    if (places.size() == before) return places;
  }
}

// A widget's frame in its window's coordinates.
QRect frameInWindow(const QWidget *widget, const QRect &frame) {
  // Toasts in different containers of one window can be compared only in shared coordinates.
  const QWidget *parent = widget->parentWidget();
  if (!parent) return frame;
  return QRect(parent->mapTo(parent->window(), frame.topLeft()), frame.size());
}
}  // namespace

ToastView::ToastView(QWidget *container, const QString &message) : QWidget(container), m_message(message) {
  setObjectName(QStringLiteral("EMRToast"));
  // Clicks go through to whatever the toast covers.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(HudLayout::toastFrame(QSizeF(container->size())).toRect());
  m_label = kit::outsideTextLabel(message, this);
  m_label->setObjectName(QStringLiteral("contentLabel"));
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setWordWrap(true);
  QFont f = m_label->font();
  f.setPixelSize(14);
  m_label->setFont(f);
  m_label->setStyleSheet(QStringLiteral("QLabel { color: white; background: gray; border: 2px solid gray;"
                                        " border-radius: %1px; }")
                             .arg(HudLayout::toastCornerRadius(message)));
  // The geometry set above makes width() the toast's own: 400 px leaves 360 for the text. The
  // lower bound of 0 covers a toast narrower than 40.
  const int maxW = std::max(0, width() - 40);
  const QRect fitted =
      QFontMetrics(f).boundingRect(QRect(0, 0, maxW, 50), Qt::AlignCenter | Qt::TextWordWrap, message);
  m_label->setGeometry(HudLayout::toastLabelRect(QSizeF(size()), QSizeF(fitted.size())).toRect());
}

void ToastView::startFade() {
  // Set at once, since placement and the duplicate check treat a fading toast differently. The
  // fade leaves the widget in existence; the timer in showPlaced deletes it.
  m_fading = true;
  auto *effect = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(effect);
  auto *anim = new QPropertyAnimation(effect, "opacity", this);
  anim->setDuration(kFadeMs);
  anim->setStartValue(1.0);
  anim->setEndValue(0.0);
  anim->start(QAbstractAnimation::DeleteWhenStopped);
}

ToastService::ToastService(IScheduler &scheduler, IExecutor &executor, QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_executor(executor) {}

ToastService::~ToastService() {
  // The HUD has no parent when made, so the service deletes it. It goes before the holders: with
  // m_hud null, dropHolders keeps none back.
  delete m_hud.data();
  dropHolders();
}

void ToastService::onGui(std::function<void()> job) {
  m_executor.postMain(this, std::move(job));
}

ProgressHud *ToastService::hud() {
  // Also null again when the HUD was destroyed along with the container it was in; a new one is
  // then made and connected afresh.
  if (!m_hud) {
    m_hud = new ProgressHud(m_scheduler);
    // Connected ahead of the notices, so the holders are dropped before AppEvents hears that the
    // HUD has gone.
    connect(m_hud, &ProgressHud::didDisappear, this, &ToastService::dropHolders);
    postNotices();
  }
  return m_hud;
}

void ToastService::setEvents(AppEvents *events) {
  // Without this the former receiver would go on getting notices, and setting the same one twice
  // would double them.
  if (m_hud && m_events) disconnect(m_hud, nullptr, m_events, nullptr);
  m_events = events;
  postNotices();
}

void ToastService::postNotices() {
  // Called from both hud() and setEvents(), so either may come first; the connections are made
  // once both objects exist. They end with either object, which keeps the captured raw pointers
  // valid while they are used.
  if (!m_events || !m_hud) return;
  ProgressHud *h = m_hud;
  AppEvents *e = m_events;
  connect(h, &ProgressHud::willAppear, e, [e, h] { emit e->hudWillAppear(h); });
  connect(h, &ProgressHud::didAppear, e, [e, h] { emit e->hudDidAppear(h); });
  connect(h, &ProgressHud::willDisappear, e, [e, h] { emit e->hudWillDisappear(h); });
  connect(h, &ProgressHud::didDisappear, e, [e, h] { emit e->hudDidDisappear(h); });
  connect(h, &ProgressHud::didReceiveMouseDownEvent, e, [e, h] { emit e->hudDidReceiveMouseDownEvent(h); });
}

void ToastService::makeToast(QObject *container, const QString &message) {
  // A null message is dropped, but an empty one is not.
  if (!container || message.isNull()) return;
  onGui([this, target = QPointer<QObject>(container), message] {
    QWidget *parent = asWidget(target);
    // Checked inside the job, so of two equal messages queued together the second already finds
    // the first.
    if (!parent || showing(parent->window(), message)) return;
    auto *toast = new ToastView(parent, message);
    m_newest = toast;
    m_toasts.emplace_back(toast);
    // Hidden until a place is free: a child made after its parent showed
    // stays hidden until shown.
    if (placeToast(toast)) {
      showPlaced(toast);
      return;
    }
    m_waiting.emplace_back(toast);
    std::erase_if(m_waiting, [](const QPointer<ToastView> &t) { return t.isNull(); });
    // A burst longer than the queue would be read long after its cause.
    if (m_waiting.size() > kMaxWaitingToasts) {
      // The 17th waiting toast pushes out the front one. Its entry in m_toasts turns null and is
      // swept out later.
      delete m_waiting.front().data();
      m_waiting.erase(m_waiting.begin());
    }
  });
}

void ToastService::showPlaced(ToastView *toast) {
  toast->show();
  toast->raise();
  QPointer<ToastView> guard(toast);
  QPointer<ToastService> self(this);
  // A toast is up for 2000 ms, fades for 500 and is deleted at about 2500. It may go earlier with
  // its container, and it may outlive the service, hence the two guards. The scheduler is captured
  // by reference so the fade still runs without the service; it must therefore outlive these
  // timers.
  m_scheduler.after(ToastView::kShowMs, toast, [&scheduler = m_scheduler, guard, self] {
    if (!guard) return;
    guard->startFade();
    scheduler.after(ToastView::kFadeMs, guard, [guard, self] {
      // Deleted before the queue is tried, so that its place counts as free.
      delete guard.data();
      if (self) self->showWaiting();
    });
  });
}

void ToastService::showWaiting() {
  std::erase_if(m_waiting, [](const QPointer<ToastView> &t) { return t.isNull(); });
  // In the order asked for: one that still finds no place keeps the rest waiting.
  while (!m_waiting.empty() && placeToast(m_waiting.front())) {
    ToastView *toast = m_waiting.front();
    m_waiting.erase(m_waiting.begin());
    showPlaced(toast);
  }
}

bool ToastService::isWaiting(const ToastView *toast) const {
  return std::any_of(m_waiting.begin(), m_waiting.end(),
                     [toast](const QPointer<ToastView> &t) { return t == toast; });
}

// Tries the places in order and takes the first that meets no other toast. A container 300 high
// has room for three toasts 100 high; a fourth gets false and waits.
bool ToastService::placeToast(ToastView *toast) {
  QWidget *container = toast->parentWidget();
  const QWidget *window = container->window();
  std::erase_if(m_toasts, [](const QPointer<ToastView> &t) { return t.isNull(); });
  // The toasts up in the same window, fading ones too: they are still drawn
  // (one of the same text may go under its successor: it reads the same).
  std::vector<ToastView *> others;
  // A waiting toast has not been shown, so isVisibleTo() is false and it blocks no place. The test
  // is relative to the window, so toasts in a window not yet on screen still count.
  for (const QPointer<ToastView> &t : m_toasts)
    if (t != toast && t->window() == window && t->isVisibleTo(window) &&
        !(t->isFading() && t->message() == toast->message()))
      others.push_back(t);
  // Worked out anew on each try, as the container may have been resized while the toast waited.
  const QRect centre = HudLayout::toastFrame(QSizeF(container->size())).toRect();
  for (const QRect &spot : toastPlaces(centre, container->height())) {
    const QRect wanted = frameInWindow(toast, spot);
    if (std::none_of(others.begin(), others.end(),
                     [&](ToastView *t) { return frameInWindow(t, t->geometry()).intersects(wanted); })) {
      toast->move(spot.topLeft());
      return true;
    }
  }
  return false;
}

bool ToastService::showing(const QWidget *window, const QString &message) {
  std::erase_if(m_toasts, [](const QPointer<ToastView> &t) { return t.isNull(); });
  // A waiting toast is hidden itself, so its container is tested instead; otherwise a repeated
  // message would queue up behind its twin. A fading one does not count, so the same text can be
  // shown again during its last 500 ms.
  return std::any_of(m_toasts.begin(), m_toasts.end(), [&](const QPointer<ToastView> &t) {
    // One on a page hidden since (a closed sheet, another page in front)
    // tells nothing: the user cannot see it. Whether the window itself is up
    // does not count, so toasts asked for just before it shows stay one.
    const bool seen = t->isVisibleTo(window) || (isWaiting(t) && t->parentWidget()->isVisibleTo(window));
    return !t->isFading() && t->window() == window && seen && t->message() == message;
  });
}

void ToastService::removeSpinner() {
  // With no spinner, or one destroyed with its container, the pointer is null, which both the cast
  // and the delete accept.
  if (auto *spinner = qobject_cast<FinSpinner *>(m_spinner.data())) spinner->stop();
  delete m_spinner.data();
  m_spinner = nullptr;
}

void ToastService::showSpinner(QObject *container) {
  if (!container) return;
  onGui([this, target = QPointer<QObject>(container)] {
    QWidget *parent = asWidget(target);
    if (!parent) return;
    // The old spinner goes even when the container is the same, which keeps the service to one.
    removeSpinner();
    auto *spinner = new FinSpinner(QColor(102, 102, 102), parent);
    spinner->setObjectName(QStringLiteral("spinner"));
    spinner->setGeometry((parent->width() - kSpinnerSide) / 2, (parent->height() - kSpinnerSide) / 2,
                         kSpinnerSide, kSpinnerSide);
    spinner->show();
    spinner->raise();
    spinner->start();
    m_spinner = spinner;
  });
}

void ToastService::showProgress(QObject *container, const QString &message) {
  if (!container) return;
  onGui([this, target = QPointer<QObject>(container), message] {
    QWidget *parent = asWidget(target);
    if (!parent) return;
    auto *holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("hudHolder"));
    holder->setGeometry(HudLayout::holderRect(QSizeF(parent->size())).toRect());
    holder->show();
    holder->raise();
    // Several shows in a row leave several holders; they stay listed until the HUD disappears.
    m_holders.emplace_back(holder);
    ProgressHud *h = hud();
    // The look is written before each show because makeAnotherToast uses the same HUD: its spinner
    // size of 300 and margin of 5 would otherwise carry over.
    h->foreground = QColor(39, 28, 12);
    h->background = Qt::white;
    h->font.setPixelSize(12);
    h->containerView = holder;
    h->spinnerSize = 24;
    h->margin = 0;
    h->position = HudLayout::Position::Center;
    h->maskType = ProgressHud::MaskType::Clear;
    h->show(message, HudLayout::Mode::Indeterminate);
  });
}

void ToastService::hide(std::function<void()> done) {
  onGui([this, done = std::move(done)] {
    removeSpinner();
    hud()->hide(true);
    // Runs in the same job as soon as the hide call returns; it does not wait for didDisappear.
    if (done) done();
  });
}

void ToastService::forceHide() {
  onGui([this] {
    removeSpinner();
    hud()->hide(true);
    // Removes the toast made last, without a fade, even if it is still waiting; earlier ones run
    // out on their own timers. The timer of a deleted toast returns early, so the queue has to be
    // tried here.
    delete m_newest.data();
    showWaiting();
  });
}

// Puts the text in the shared HUD instead of a ToastView, so it takes no part in the stacking, the
// queue or the duplicate check.
void ToastService::makeAnotherToast(QObject *container, const QString &message) {
  if (message.isNull()) return;
  ProgressHud *h = hud();
  h->foreground = Qt::white;
  h->background = Qt::gray;
  h->font.setPixelSize(15);
  h->containerView = qobject_cast<QWidget *>(container);
  h->cornerRadius = 4;
  h->position = HudLayout::Position::Center;
  h->maskType = ProgressHud::MaskType::Clear;
  h->spinnerSize = 300;
  h->margin = 5;
  h->padding = 10;
  h->show(message, HudLayout::Mode::Text);
  h->hideDelayed(HudLayout::textHudDelayMs(message), 1);
}

bool ToastService::isVisible() const {
  // Tells of the HUD alone; text toasts and the spinner do not count.
  return m_hud && !m_hud->isHudHidden();
}

// A holder that is still the HUD's parent is kept, because deleting it would delete the HUD as its
// child.
void ToastService::dropHolders() {
  // The HUD has left its holder by now; holders are only transparent frames.
  for (const QPointer<QWidget> &holder : m_holders)
    if (holder && (!m_hud || m_hud->parentWidget() != holder)) delete holder.data();
  std::erase_if(m_holders, [](const QPointer<QWidget> &h) { return h.isNull(); });
}
