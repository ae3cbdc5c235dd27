#pragma once
// Saves what a widget draws as a PNG under the build tree
// (build/screenshots/<name>.png), so a reviewer can look at every screen the
// tests build. Works on the offscreen platform.

#include <gtest/gtest.h>
#include <QCoreApplication>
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

// Lets pending events settle (layouts, deferred deletes), then saves the
// widget; a screenshot that could not be written fails the test.
inline void shoot(QWidget *widget, const QString &name) {
  QCoreApplication::processEvents();
  EXPECT_FALSE(saveScreenshot(widget, name).isEmpty()) << name.toStdString();
}

}  // namespace testkit
