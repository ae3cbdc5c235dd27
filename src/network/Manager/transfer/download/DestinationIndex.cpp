/*
 * Keeps two hashes in step: the key each file holds, and a count of files per key. Entering and
 * moving a file both go through move, leaving goes through drop, and both give up an old key by
 * release, so a lookup reads a count instead of walking the files.
 */
#include "network/Manager/transfer/download/DestinationIndex.h"

#include <QDir>

QString DestinationIndex::keyOf(const QString &destination) {
  return QDir::cleanPath(destination);
}

void DestinationIndex::add(const TransferElement &file) {
  // A file without a savePath is entered under the empty path's key, which such files then share.
  move(file, file.savePath.value_or(QString()));
}

void DestinationIndex::addTask(const TaskElement &task) {
  for (const TransferElementPtr &file : task.transferArray())
    if (file) add(*file);
}

void DestinationIndex::move(const TransferElement &file, const QString &destination) {
  const QString key = keyOf(destination);
  const auto it = m_keyOf.find(&file);
  if (it != m_keyOf.end()) {
    // Returning here keeps a file entered twice from being counted twice.
    if (*it == key) return;
    release(*it);
    *it = key;
  } else {
    m_keyOf.insert(&file, key);
  }
  ++m_holders[key];
}

void DestinationIndex::drop(const TransferElement &file) {
  const auto it = m_keyOf.find(&file);
  if (it == m_keyOf.end()) return;
  release(*it);
  m_keyOf.erase(it);
}

void DestinationIndex::dropTask(const TaskElement &task) {
  for (const TransferElementPtr &file : task.transferArray())
    if (file) drop(*file);
}

void DestinationIndex::clear() {
  m_keyOf.clear();
  m_holders.clear();
}

bool DestinationIndex::isHeld(const QString &destination, const TransferElement *except) const {
  return isHeldKey(keyOf(destination), except);
}

bool DestinationIndex::isHeldKey(const QString &key, const TransferElement *except) const {
  const auto it = m_holders.constFind(key);
  if (it == m_holders.cend()) return false;
  int holders = *it;
  if (except) {
    const auto own = m_keyOf.constFind(except);
    // With two holders, one of them `except`, 2 becomes 1 and the key is still held.
    if (own != m_keyOf.cend() && *own == key) --holders;
  }
  return holders > 0;
}

void DestinationIndex::release(const QString &key) {
  const auto it = m_holders.find(key);
  if (it == m_holders.end()) return;
  if (--*it <= 0) m_holders.erase(it);
}
