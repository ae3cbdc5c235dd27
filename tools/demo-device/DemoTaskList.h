#pragma once
// The device's own file tasks ("/drvapi/v1/file/task"): the copies, moves,
// archives and extractions the device runs for the client, which the
// transfer page's "其他传输" lists. The demo device copies and moves at once,
// so it never has a task in progress: "list" answers an empty list, "count"
// 0, and "manage" (pause, resume, cancel a task) succeeds without effect.

#include "DemoFamily.h"

namespace demo {

class DemoTaskList : public DemoFamily {
 public:
  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
};

}  // namespace demo
