#pragma once
// The folder history of a file space, browser-like: entries the user opened,
// an index of the current one, and per entry its paging position.
//
// Every read of the current entry repairs the history first: an index past
// the end falls back to 0, and an empty history gets one default entry. So a
// space creates its root entry by writing its root path into a fresh history.
// A plain value type, main thread.

#include <QList>
#include <QString>
#include <QStringList>

// One history entry. page: the last page of 200 rows loaded (from 0); pages:
// how many the device reported. The share and item fields belong to the
// spaces that use them (shared space, group spaces).
struct PathItem {
  qint64 itemType = 0;
  QString path;
  QString name;
  qint64 page = 0;
  qint64 pages = 1;
  qint64 shareType = -1;
  qint64 innershareRecordSid = -1;
  QString linkshareRecordCode;
  QString linkshareRecordPassword;
};

class PathHistory {
 public:
  // The current entry, after the repair rule.
  PathItem &current();
  const QList<PathItem> &items() const { return m_items; }
  int index() const { return m_index; }
  // Sets the index as given (a path-bar click); negative counts as past the end.
  void setIndex(int index) { m_index = index < 0 ? static_cast<int>(m_items.size()) : index; }

  // Opens a folder: cuts the entries after the current one, then appends an
  // entry for the path unless the last entry already holds it. Answers
  // whether an entry was appended.
  bool enter(const QString &path);
  // One step back or forward when there is one; answers whether it moved.
  bool back();
  bool forward();

  // The back and forward buttons: both off with fewer than two entries,
  // forward off at the last entry, back off at the first.
  bool backEnabled() const;
  bool forwardEnabled() const;

  QStringList paths() const;

 private:
  QList<PathItem> m_items;
  int m_index = 0;
};
