/*
 * Gives fixed, empty answers to the three task methods and keeps no state; any other path or
 * method gets no reply from here.
 */
#include "DemoTaskList.h"

namespace demo {

std::optional<QJsonObject> DemoTaskList::call(const QString &path, const QString &method,
                                              const QJsonObject &params) {
  Q_UNUSED(params);
  if (path != QLatin1String("/drvapi/v1/file/task")) return std::nullopt;
  if (method == QLatin1String("list")) return success(QJsonArray());
  if (method == QLatin1String("count")) return success(0);
  if (method == QLatin1String("manage")) return success();
  return std::nullopt;
}

}  // namespace demo
