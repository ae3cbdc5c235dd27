#pragma once
// The demo device's favourites:
//
//   "/drvapi/v1/file" "star" {cmd "list", page, num}  the marked entries that
//       still exist, in the order they were marked, one page of num (200 when
//       absent) rows: {"files": [{"name", "path", "size", "time", "type"}]}
//   {cmd "add", path: [device paths]}     marks entries that exist (marking
//       one twice keeps one mark); -40004 for a path that does not exist
//   {cmd "remove", path: [device paths]}  unmarks them
//
// Wrong parameters answer -40002, paths outside the root -40003. The marks
// live in memory (a new device has none), at most kMaxMarks of them, and
// every path goes through DemoRoot::resolve when it is marked or listed.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QStringList>

namespace demo {

class DemoFavourites : public DemoFamily {
 public:
  static constexpr qsizetype kMaxMarks = 1000;

  explicit DemoFavourites(const DemoContext &context) : m_context(context) {}

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

 private:
  QJsonObject list(const QJsonObject &params) const;
  QJsonObject mark(const QJsonValue &paths, bool add);

  const DemoContext &m_context;
  QStringList m_marks;  // device paths, as the device writes them
};

}  // namespace demo
