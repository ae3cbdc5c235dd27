/*
 * Shows nothing and keeps one shared list of lines, so a test can check the order of calls across
 * methods.
 */
#pragma once
// IToasts that records every call as one line ("makeToast <container> <text>"),
// for view models and sheets that show feedback.

#include "ui/model/Toasts.h"

#include <QStringList>

namespace testkit {

class RecordingToasts : public IToasts {
 public:
  void makeToast(QObject *container, const QString &message) override {
    // One arg call fills both places, so a "%2" in the container's name stays as text.
    m_calls << QStringLiteral("makeToast %1 %2").arg(name(container), message);
  }
  void showSpinner(QObject *container) override {
    m_calls << QStringLiteral("showSpinner %1").arg(name(container));
  }
  void showProgress(QObject *container, const QString &message) override {
    m_calls << QStringLiteral("showProgress %1 %2").arg(name(container), message);
  }
  // Runs done at once, after the line is added, so calls made by done are listed after "hide".
  void hide(std::function<void()> done) override {
    m_calls << QStringLiteral("hide");
    if (done) done();
  }
  void forceHide() override { m_calls << QStringLiteral("forceHide"); }
  void makeAnotherToast(QObject *container, const QString &message) override {
    m_calls << QStringLiteral("makeAnotherToast %1 %2").arg(name(container), message);
  }
  // Stays false even after showProgress, and asking adds no line.
  bool isVisible() const override { return false; }

  const QStringList &calls() const { return m_calls; }
  void clear() { m_calls.clear(); }

 private:
  static QString name(QObject *o) { return o ? o->objectName() : QStringLiteral("null"); }
  QStringList m_calls;
};

}  // namespace testkit
