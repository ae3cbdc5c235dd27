#include "DemoStorage.h"

#include <algorithm>

namespace demo {

DemoStorage::DemoStorage(const DemoContext &context)
    : m_context(context), m_broken(context.optionOn(QStringLiteral("db_broken"))) {}

std::optional<QJsonObject> DemoStorage::call(const QString &path, const QString &method,
                                             const QJsonObject &params) {
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (path == QLatin1String("/drvapi/sys") && method == QLatin1String("mysql")) {
    if (cmd == QLatin1String("status"))
      return success(QJsonObject{{QStringLiteral("state"), m_broken ? 1 : 0}});
    if (cmd == QLatin1String("rebuild")) {
      m_broken = false;
      return success(QJsonObject{});
    }
    return failure(code::kBadParams);
  }
  if (path == QLatin1String("/drvapi/v1/sys") && method == QLatin1String("disktest")) return diskTest(cmd);
  return std::nullopt;
}

QJsonObject DemoStorage::diskTest(const QString &cmd) {
  if (cmd == QLatin1String("run")) {
    if (m_context.optionOn(QStringLiteral("disktest_refuse")))
      return failure(code::kFailed, QStringLiteral("设备忙"));
    m_testRunning = true;
    m_reads = 0;
    return success(QJsonObject{});
  }
  if (cmd != QLatin1String("read")) return failure(code::kBadParams);
  if (m_testRunning && ++m_reads <= 2) return success(QJsonObject{{QStringLiteral("running"), true}});
  m_testRunning = false;
  QJsonObject results{{QStringLiteral("running"), false}};
  const int bays = std::clamp(m_context.option(QStringLiteral("bays"), QStringLiteral("2")).toInt(), 1, 5);
  const int first = bays == 5 ? 1 : 0;
  for (int bay = 0; bay < bays; ++bay)
    results.insert(QStringLiteral("host%1").arg(first + bay), QStringLiteral("pass"));
  return success(results);
}

}  // namespace demo
