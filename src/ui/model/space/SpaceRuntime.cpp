#include "ui/model/space/SpacePorts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

SpaceDelay timerSpaceDelay() {
  return [](int ms, std::function<void()> fn) { QTimer::singleShot(ms, std::move(fn)); };
}

SpaceWorker threadPoolSpaceWorker() {
  return [](std::function<void()> job, std::function<void()> then) {
    QThreadPool::globalInstance()->start([job = std::move(job), then = std::move(then)]() mutable {
      job();
      // The application object lives on the main thread for the whole run.
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(then), Qt::QueuedConnection);
    });
  };
}
