#pragma once
// The demo device's database check and disk test, with state in memory:
//
//   "/drvapi/sys"     "mysql" {"cmd": "status"}: data {"state": 0, or 1
//                     with "db_broken=on" until a rebuild}; {"cmd":
//                     "rebuild"} repairs it
//   "/drvapi/v1/sys"  "disktest" {"cmd": "run"} starts the test; {"cmd":
//                     "read"}: {"running": true} for two reads, then
//                     {"running": false, "host<slot>": "pass"} per bay of
//                     the "bays" option ("disktest_refuse=on" refuses "run")
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

namespace demo {

class DemoStorage : public DemoFamily {
 public:
  explicit DemoStorage(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

 private:
  QJsonObject diskTest(const QString &cmd);

  const DemoContext &m_context;
  bool m_broken = false;
  bool m_testRunning = false;
  int m_reads = 0;
};

}  // namespace demo
