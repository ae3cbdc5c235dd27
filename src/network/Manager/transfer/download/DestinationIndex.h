#pragma once
// DestinationIndex: the local destinations the files listed in a download
// queue hold, kept beside the list so that asking whether a destination is
// held costs the same whatever the number of listed files. A file is entered
// when it is listed, moved when it is given another destination, and dropped
// when it leaves the list (its task's end, its removal, the next file of a
// folder task). Destinations are compared as keyOf gives them: two spellings
// of one path (a doubled slash, a "./") are one destination.
//
// Each file is known by its address while listed (the queue keeps it alive
// meanwhile) and stands for the destination it was entered with, whatever
// its savePath says later: a file is moved through the index, never behind
// its back. Two files may hold one destination (a store written before
// destinations were kept apart); it stays held until both have left.
//
// Threading: none of its own; the download queue guards it with its lock.

#include "network/Manager/transfer/model/TransferTaskModel.h"

#include <QHash>
#include <QString>

class DestinationIndex {
 public:
  // The form destinations are compared in.
  static QString keyOf(const QString &destination);

  // Enters the file at its savePath (a file entered before moves there).
  void add(const TransferElement &file);
  // Enters every file of the task.
  void addTask(const TaskElement &task);
  // The file now holds `destination` (and no longer the one it held).
  void move(const TransferElement &file, const QString &destination);
  // The file no longer holds anything; nothing for a file not entered.
  void drop(const TransferElement &file);
  // Drops every file of the task.
  void dropTask(const TaskElement &task);
  void clear();

  // Whether a file entered holds the destination, `except` aside.
  bool isHeld(const QString &destination, const TransferElement *except = nullptr) const;
  // Whether the destination is held, given as keyOf gives it.
  bool isHeldKey(const QString &key, const TransferElement *except = nullptr) const;
  // The number of files entered.
  qsizetype size() const { return m_keyOf.size(); }

 private:
  void release(const QString &key);

  QHash<const TransferElement *, QString> m_keyOf;  // each file entered: the key it holds
  QHash<QString, int> m_holders;                    // each key held: by how many files
};
