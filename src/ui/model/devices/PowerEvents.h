#pragma once
// The computer's sleep and wake, as a port: the platform's watcher emits the
// signals (the application's LogindPowerEvents on Linux); tests emit them
// directly on a plain instance.
//
// Threading: signals are emitted on the thread that owns the object (the
// GUI thread).

#include <QObject>

class PowerEvents : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  // The computer is about to sleep.
  void willSleep();
  // The computer woke up.
  void didWake();
};
