#pragma once
// The kit's spinner: twelve fins around a centre, one lit after another every
// 0.05 s, each fading over 0.7 s after it was lit (one turn takes 0.6 s).
// Drawing only: nothing waits for it, so it keeps its own timer.
//
// Threading: GUI thread only.

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <array>

class FinSpinner : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNumFins = 12;
  static constexpr int kStepMs = 50;
  static constexpr int kFadeMs = 700;

  explicit FinSpinner(QColor color, QWidget *parent = nullptr);

  void start();
  void stop();
  bool isRunning() const { return m_timer.isActive(); }
  int position() const { return m_position; }
  // One step: the next fin lights up.
  void advancePosition();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QColor m_color;
  QTimer m_timer;
  int m_position = kNumFins - 1;
  std::array<int, kNumFins> m_age{};  // ms since each fin was lit
};
