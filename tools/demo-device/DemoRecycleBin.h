#pragma once
// The demo device's merged recycle-bin listing: "/drvapi/file" "list" whose
// "path" is a list naming at least one recycle folder (a path with a
// ".recycle" part) answers one page of the entries of every listed folder
// that exists, as one list; folders that do not exist are skipped (the demo
// keeps one recycle folder, its root's ".recycle"). The bin's own index file
// is never listed. Every other listing is the file API's.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"
#include "DemoFileApi.h"

namespace demo {

class DemoRecycleBin : public DemoFamily {
 public:
  explicit DemoRecycleBin(const DemoContext &context) : m_context(context), m_files(context.root, {}) {}

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

 private:
  const DemoContext &m_context;
  DemoFileApi m_files;  // the entries and pages, as the file API writes them
};

}  // namespace demo
