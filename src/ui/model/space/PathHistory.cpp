/*
 * Keeps a list of visited folders and an index into it, as a browser does. The methods that add or
 * step start with current(), which repairs the index so that their arithmetic works on a valid
 * entry.
 */
#include "ui/model/space/PathHistory.h"

PathItem &PathHistory::current() {
  if (m_index >= 0 && m_index < m_items.size()) return m_items[m_index];
  if (m_items.isEmpty()) m_items.append(PathItem{});
  m_index = 0;
  return m_items[0];
}

bool PathHistory::enter(const QString &path) {
  current();
  // With A, B, C at index 1, entering D cuts C and leaves A, B, D at index 2.
  if (m_index < m_items.size() - 1) m_items.resize(m_index + 1);
  if (!m_items.isEmpty() && m_items.last().path == path) return false;
  PathItem item;
  item.path = path;
  m_items.append(item);
  ++m_index;
  return true;
}

bool PathHistory::back() {
  current();
  if (m_index <= 0) return false;
  --m_index;
  return true;
}

bool PathHistory::forward() {
  current();
  if (m_index >= m_items.size() - 1) return false;
  ++m_index;
  return true;
}

bool PathHistory::backEnabled() const {
  if (m_items.size() < 2) return false;
  return m_index != 0;
}

bool PathHistory::forwardEnabled() const {
  if (m_items.size() < 2) return false;
  return m_index != m_items.size() - 1;
}

QStringList PathHistory::paths() const {
  QStringList result;
  for (const PathItem &item : m_items) result.append(item.path);
  return result;
}
