#pragma once
// ListedTasks: a queue's task list in its order, with a set of its tasks
// beside it, so that asking whether a task is still listed (each file's end,
// each start) costs the same however long the list is, and a task leaving it
// is looked for from the front, where the tasks that run and end are.
//
// Threading: none of its own; the queue guards it with its lock.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QList>
#include <QSet>

class ListedTasks {
 public:
  // A copy of its own (no data shared with the list), so that a reader on
  // another thread and the queue's next change never touch one array.
  QList<TaskElementPtr> list() const { return QList<TaskElementPtr>(m_list.cbegin(), m_list.cend()); }
  qsizetype size() const { return m_list.size(); }
  bool isEmpty() const { return m_list.isEmpty(); }
  bool contains(const TaskElementPtr &task) const { return task && m_set.contains(task.get()); }
  QList<TaskElementPtr>::const_iterator begin() const { return m_list.cbegin(); }
  QList<TaskElementPtr>::const_iterator end() const { return m_list.cend(); }

  // A task listed already stays where it is: false then (nor for no task),
  // and the caller records nothing more of it.
  bool append(const TaskElementPtr &task) {
    if (!task || m_set.contains(task.get())) return false;
    m_set.insert(task.get());
    m_list << task;
    return true;
  }
  // Ahead of the listed ones, in their order (those listed already skipped).
  void prepend(const QList<TaskElementPtr> &tasks) {
    QList<TaskElementPtr> ahead;
    ahead.reserve(tasks.size() + m_list.size());
    for (const TaskElementPtr &task : tasks) {
      if (!task || m_set.contains(task.get())) continue;
      m_set.insert(task.get());
      ahead << task;
    }
    m_list = ahead + m_list;
  }
  // False when it was not listed.
  bool remove(const TaskElementPtr &task) {
    if (!contains(task)) return false;
    m_set.remove(task.get());
    m_list.removeAt(m_list.indexOf(task));
    return true;
  }
  void clear() {
    m_list.clear();
    m_set.clear();
  }

 private:
  QList<TaskElementPtr> m_list;
  QSet<const TaskElement *> m_set;
};
