/*
 * Carries three termination signals from a signal handler into the event loop over a socket pair.
 * The pair is global because a handler receives only the signal number. The constructor opens it
 * before installing the handlers, and the destructor undoes both in reverse.
 */
#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace {
int g_fds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signo) {
  const char byte = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
}
}  // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
  // On failure no handler is installed, and the signals keep the action they had.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return;
  m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    if (::read(g_fds[1], &byte, 1) != 1) return;
    emit terminationRequested(byte);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) sigaction(signo, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  sigemptyset(&dflt.sa_mask);
  // The handlers go first; otherwise a late signal would write to a closed descriptor.
  for (int signo : kSignals) sigaction(signo, &dflt, nullptr);
  delete m_notifier;
  for (int &fd : g_fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}
