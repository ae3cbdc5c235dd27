#pragma once
// The progress HUD: a rounded, translucent box in the middle (or the upper or
// lower part) of a host view, holding a spinner, a glyph or a progress ring
// above a one-line status text. Without a host view it shows in a borderless
// floating window of its own over the primary screen. The toast service owns
// the one shared HUD and configures it before every show.
//
// Fades (0.2 s in, 1 s out) and delayed hides go through the scheduler, so
// tests step them; the opacity animation itself only draws.
//
// Threading: GUI thread only.

#include "ui/model/HudLayout.h"
#include "ui/model/Scheduler.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class FinSpinner;
class QGraphicsOpacityEffect;

class ProgressHud : public QWidget {
  Q_OBJECT
 public:
  enum class MaskType { None, Clear, Black, Custom };
  enum class State { Hidden, Visible, FadingOut };
  static constexpr int kFadeInMs = 200;
  static constexpr int kFadeOutMs = 1000;

  explicit ProgressHud(IScheduler &scheduler);
  ~ProgressHud() override;

  // Settings, set directly before a show (defaults of a new HUD).
  QColor foreground = Qt::black;
  QColor background = Qt::white;
  MaskType maskType = MaskType::None;
  QColor maskColor = QColor(0, 0, 0, 153);
  HudLayout::Position position = HudLayout::Position::Bottom;
  QPointer<QWidget> containerView;  // null: the HUD's own window
  QFont font;                       // 18 px system font
  double opacity = 0.9;
  double spinnerSize = 120;
  double margin = 10;
  double padding = 4;
  double cornerRadius = 15;
  bool dismissible = false;
  double progress = 0;                      // 0..1, the determinate ring
  std::function<void()> completionHandler;  // runs once when a hide finishes

  void show(const QString &status, HudLayout::Mode mode, QWidget *customView = nullptr);
  void hide(bool animated);
  // Hides after ms, animated unless animatedArg is 0; a hide or show cancels it.
  void hideDelayed(int ms, std::optional<int> animatedArg);

  State state() const { return m_state; }
  bool isHudHidden() const { return m_state == State::Hidden; }
  HudLayout::Mode mode() const { return m_mode; }
  QString status() const;
  QWidget *indicator() const { return m_indicator; }
  HudLayout::Result currentLayout() const;
  QWidget *host() const { return parentWidget(); }
  // The opacity it is drawn with now (the fades run on the real clock).
  double displayedOpacity() const;

 signals:
  void willAppear();
  void didAppear();
  void willDisappear();
  void didDisappear();
  void didReceiveMouseDownEvent();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  void finishHide();
  void placeChildren();
  void cancelPending();
  void animateOpacity(double to, int ms);
  QWidget *ownWindowHost();

  IScheduler &m_scheduler;
  State m_state = State::Hidden;
  HudLayout::Mode m_mode = HudLayout::Mode::Indeterminate;
  QLabel *m_label;
  QPointer<QWidget> m_indicator;
  QGraphicsOpacityEffect *m_effect;
  QWidget *m_ownWindow = nullptr;
  IScheduler::TimerId m_delayedHide = 0;
  IScheduler::TimerId m_finish = 0;
};
