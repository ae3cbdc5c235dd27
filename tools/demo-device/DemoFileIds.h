#pragma once
// DemoFileIds: the file ids the demo device gives out, one per device path,
// the first time a path is asked for ("info"), kept while the device runs.
// Several families use them: the media family hands them out, the fast
// folders take them back.
//
// Threading: every function may be called from any thread (one lock).

#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace demo {

class DemoFileIds {
 public:
  // The id of a device path, given out on first use.
  qint64 idOf(const QString &devicePath);
  // The device path an id was given for.
  std::optional<QString> pathOf(qint64 id) const;

 private:
  mutable std::mutex m_mutex;
  std::map<QString, qint64> m_ids;
  qint64 m_nextId = 1001;
};

}  // namespace demo
