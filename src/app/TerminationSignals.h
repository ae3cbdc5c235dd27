#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so
// the composition root tears the services down as on any other quit. The
// signal handler only writes one byte to a socket pair; the GUI thread reads
// it and quits.
//
// One instance per process; construct it on the GUI thread.

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject *parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested(int signo);

 private:
  QSocketNotifier *m_notifier = nullptr;
};
