/*
 * Numbers paths in one map, where finding a path by its id scans the entries.
 */
#include "DemoFileIds.h"

namespace demo {

qint64 DemoFileIds::idOf(const QString &devicePath) {
  std::lock_guard g(m_mutex);
  // A known path keeps its id, so only new paths advance the counter: 1001, then 1002.
  auto [it, added] = m_ids.try_emplace(devicePath, m_nextId);
  if (added) ++m_nextId;
  return it->second;
}

std::optional<QString> DemoFileIds::pathOf(qint64 id) const {
  std::lock_guard g(m_mutex);
  for (const auto &[path, known] : m_ids)
    if (known == id) return path;
  return std::nullopt;
}

}  // namespace demo
