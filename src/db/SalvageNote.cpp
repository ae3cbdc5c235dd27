#include "db/SalvageNote.h"

#include "db/RecordStoreSql.h"
#include "utils/LocalFs.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <stdio.h>
#include <unistd.h>

QByteArray UnreadRows::text() const {
  QByteArray text = "note " + QByteArray::number(kFormat) + '\n';
  for (size_t t = 0; t < 2; ++t) {
    if (all[t]) text += QByteArray(kRecordTables[t]) + " all\n";
    for (const auto &[first, last] : runs[t])
      text += QByteArray(kRecordTables[t]) + ' ' + QByteArray::number(first) + ' ' +
              QByteArray::number(last) + '\n';
  }
  // Names as one word each, whatever they hold.
  const auto word = [](const QString &name) { return name.toUtf8().toPercentEncoding(); };
  for (auto it = deal.cbegin(); it != deal.cend(); ++it)
    for (const DealtTask &task : it.value()) {
      if (task.uid.isEmpty()) continue;
      text += "deal " + word(it.key()) + ' ' + word(task.uid);
      for (const qint64 n :
           {task.order, qint64(task.isFile), task.left, task.taken, task.bytes, task.lastId, task.closedAt})
        text += ' ' + QByteArray::number(n);
      if (!task.root.isEmpty()) text += ' ' + word(task.root);
      text += '\n';
    }
  for (const QString &uid : known)
    if (!uid.isEmpty()) text += "task " + word(uid) + '\n';
  return text + "end\n";
}

bool UnreadRows::save(const QString &path) const {
  const QByteArray bytes = text();
  // Whole or not at all: written beside it, on the disk, then named, and
  // the name on the disk too (its folder synced), so a power loss never
  // brings back the note it replaced.
  const QString part = path + QStringLiteral(".part");
  bool written = false;
  {
    QFile f(part);
    written = LocalFs::makePrivateFile(part) && f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
              f.write(bytes) == bytes.size() && f.flush() && ::fsync(f.handle()) == 0;
  }
  if (written && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0)
    return LocalFs::syncFolder(QFileInfo(path).absolutePath());
  QFile::remove(part);
  return false;
}

std::optional<UnreadRows> UnreadRows::parse(const QByteArray &text) {
  UnreadRows out;
  const auto name = [](const QByteArray &word) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(word));
  };
  QList<QByteArray> lines = text.split('\n');
  // A salvage never notes nothing: an empty note, or one that stops inside
  // its first word, was cut short.
  if (lines.size() == 1 && QByteArray("note ").startsWith(lines.first())) return std::nullopt;
  // A note of this format names its format first and ends with "end": one
  // that does not is cut short, or garbled, and is not read. Notes of
  // earlier builds name neither, and are read line by line.
  const bool formatted = lines.first().startsWith("note ");
  if (formatted) {
    bool ok = false;
    if (lines.first().mid(5).toInt(&ok) != kFormat || !ok) return std::nullopt;
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.size() < 2 || lines.last() != "end") return std::nullopt;
    lines = lines.mid(1, lines.size() - 2);
  }
  for (const QByteArray &line : std::as_const(lines)) {
    const QList<QByteArray> words = line.simplified().split(' ');
    bool read = false;
    if (words[0] == "task" && words.size() == 2) {
      out.known.insert(name(words[1]));
      read = true;
    } else if (words[0] == "deal" && (words.size() == 10 || words.size() == 11)) {
      DealtTask task;
      task.uid = name(words[2]);
      if (words.size() == 11) task.root = name(words[10]);
      qint64 *fields[] = {&task.order, nullptr,      &task.left,    &task.taken,
                          &task.bytes, &task.lastId, &task.closedAt};
      bool ok = true;
      for (int i = 0; i < 7 && ok; ++i) {
        const qint64 n = words[3 + i].toLongLong(&ok);
        if (fields[i])
          *fields[i] = n;
        else
          task.isFile = n != 0;
      }
      if (ok) {
        std::vector<DealtTask> &tasks = out.deal[name(words[1])];
        tasks.insert(
            std::upper_bound(tasks.begin(), tasks.end(), task,
                             [](const DealtTask &a, const DealtTask &b) { return a.order < b.order; }),
            task);
        read = true;
      }
    }
    for (size_t t = 0; t < 2 && !read; ++t) {
      if (words[0] != kRecordTables[t]) continue;
      if (words.size() == 2 && words[1] == "all") {
        out.all[t] = true;
        read = true;
      }
      bool firstOk = false, lastOk = false;
      const qint64 first = words.size() == 3 ? words[1].toLongLong(&firstOk) : 0;
      const qint64 last = words.size() == 3 ? words[2].toLongLong(&lastOk) : 0;
      if (firstOk && lastOk && first >= 1 && first <= last) {
        out.runs[t].emplace_back(first, last);
        read = true;
      }
    }
    if (!read && formatted) return std::nullopt;
  }
  return out;
}

std::optional<UnreadRows> UnreadRows::load(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return UnreadRows();
  return parse(f.read(kMostNoteBytes));
}

// What the notes (but `except`) have still to read, as one, with every task
// they know of.
UnreadRows mergedNotes(const QStringList &notes, const QString &except) {
  UnreadRows out;
  for (const QString &note : notes) {
    if (note == except) continue;
    // A note that does not read names nothing to wait for.
    const UnreadRows one = UnreadRows::load(note).value_or(UnreadRows());
    for (size_t t = 0; t < 2; ++t) {
      out.all[t] = out.all[t] || one.all[t];
      out.runs[t].insert(out.runs[t].end(), one.runs[t].begin(), one.runs[t].end());
    }
    out.known.unite(one.known);
  }
  return out;
}
