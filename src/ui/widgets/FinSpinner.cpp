/*
 * A timer tick ages all fins by one step and lights the next; painting turns each age into an
 * opacity. Stopping leaves the ages alone and simply makes paintEvent draw nothing.
 */
#include "ui/widgets/FinSpinner.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

FinSpinner::FinSpinner(QColor color, QWidget *parent) : QWidget(parent), m_color(color) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A full age means opacity 0, so no fin shows before its first turn.
  m_age.fill(kFadeMs);
  m_timer.setInterval(kStepMs);
  connect(&m_timer, &QTimer::timeout, this, &FinSpinner::advancePosition);
}

void FinSpinner::start() {
  // Starting on the last fin makes the first tick light fin 0, as (11 + 1) % 12 is 0.
  m_position = kNumFins - 1;
  m_timer.start();
  update();
}

void FinSpinner::stop() {
  m_timer.stop();
  update();
}

void FinSpinner::advancePosition() {
  // The cap keeps the opacity from going negative; an age of 350 gives 0.5.
  for (int &age : m_age) age = std::min(age + kStepMs, kFadeMs);
  m_position = (m_position + 1) % kNumFins;
  m_age[static_cast<size_t>(m_position)] = 0;
  update();
}

void FinSpinner::paintEvent(QPaintEvent *) {
  if (!isRunning()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(width(), height());
  const double finW = 0.095 * s;
  const double finH = 0.3 * s;
  p.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < kNumFins; ++i) {
    p.save();
    // Fins go round clockwise on screen, fin 0 at twelve o'clock.
    p.rotate(i * 360.0 / kNumFins);
    QColor c = m_color;
    c.setAlphaF(1.0 - static_cast<double>(m_age[static_cast<size_t>(i)]) / kFadeMs);
    QPainterPath fin;
    fin.addRoundedRect(QRectF(-finW / 2, -s / 2, finW, finH), 0.0475 * s, 0.0475 * s);
    p.fillPath(fin, c);
    p.restore();
  }
}
