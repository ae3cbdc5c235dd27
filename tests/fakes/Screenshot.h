#pragma once
// Saves what a widget draws as a PNG under the build tree
// (build/screenshots/<name>.png), so a reviewer can look at every screen the
// tests build. Works on the offscreen platform.

#include <QDir>
#include <QLayout>
#include <QString>
#include <QWidget>

namespace testkit {

inline QString screenshotDir() {
  return QStringLiteral(DRV_SCREENSHOT_DIR);
}

// Lays the widget out, grabs it and returns the file's path (empty when it
// could not be written).
inline QString saveScreenshot(QWidget *widget, const QString &name) {
  QDir().mkpath(screenshotDir());
  const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
  if (widget->layout()) widget->layout()->activate();
  return widget->grab().save(path) ? path : QString();
}

}  // namespace testkit
