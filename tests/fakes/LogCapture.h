/*
 * Installs a sink that appends each line to a list under a mutex, so lines can arrive from one
 * thread while a test reads them from another.
 */
#pragma once
// Captures every line written through the log helpers while alive.

#include "common/LogHelpers.h"

#include <QStringList>
#include <mutex>

namespace testkit {

class LogCapture {
 public:
  LogCapture() {
    LogHelpers::setSink([this](const QString &line) {
      std::lock_guard g(m_mutex);
      m_lines << line;
    });
  }
  ~LogCapture() { LogHelpers::resetSink(); }
  // Not copyable, because the installed sink holds this object's address.
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  QStringList lines() const {
    std::lock_guard g(m_mutex);
    return m_lines;
  }
  QString all() const { return lines().join(QLatin1Char('\n')); }
  void clear() {
    std::lock_guard g(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  QStringList m_lines;
};

}  // namespace testkit
