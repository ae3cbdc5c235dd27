#include "ui/model/Executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

void QtExecutor::postMain(QObject *context, std::function<void()> job) {
  QObject *target = context ? context : QCoreApplication::instance();
  if (!target) return;
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  // The application object lives on the GUI thread; a context object's own
  // thread is where its slots may touch it.
  QMetaObject::invokeMethod(
      target,
      [guard, hasContext, job = std::move(job)] {
        if (hasContext && !guard) return;
        job();
      },
      Qt::QueuedConnection);
}

void QtExecutor::postBackground(std::function<void()> job) {
  QThreadPool::globalInstance()->start(std::move(job));
}

IExecutor &processExecutor() {
  static QtExecutor executor;
  return executor;
}
