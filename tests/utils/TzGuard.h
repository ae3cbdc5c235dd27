#pragma once
// Sets the process's time zone (TZ) for one test and restores it afterwards.

#include <QByteArray>
#include <QtGlobal>
#include <ctime>

namespace testkit {

class TzGuard {
 public:
  explicit TzGuard(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~TzGuard() {
    if (m_had)
      qputenv("TZ", m_old);
    else
      qunsetenv("TZ");
    tzset();
  }
  TzGuard(const TzGuard &) = delete;
  TzGuard &operator=(const TzGuard &) = delete;

 private:
  bool m_had;
  QByteArray m_old;
};

}  // namespace testkit
