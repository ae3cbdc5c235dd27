#include "db/SalvageNote.h"

#include "db/RecordStoreSql.h"
#include "utils/LocalFs.h"

#include <QFile>
#include <QList>

QByteArray UnreadRows::text() const {
  QByteArray text;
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
  return text;
}

bool UnreadRows::save(const QString &path) const {
  const QByteArray bytes = text();
  QFile f(path);
  return LocalFs::makePrivateFile(path) && f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(bytes) == bytes.size();
}

UnreadRows UnreadRows::parse(const QByteArray &text) {
  UnreadRows out;
  const auto name = [](const QByteArray &word) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(word));
  };
  for (const QByteArray &line : text.split('\n')) {
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() < 2) continue;
    if (words[0] == "task" && words.size() == 2) {
      out.known.insert(name(words[1]));
      continue;
    }
    if (words[0] == "deal" && (words.size() == 10 || words.size() == 11)) {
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
      if (!ok) continue;
      std::vector<DealtTask> &tasks = out.deal[name(words[1])];
      tasks.insert(std::upper_bound(tasks.begin(), tasks.end(), task,
                                    [](const DealtTask &a, const DealtTask &b) { return a.order < b.order; }),
                   task);
      continue;
    }
    for (size_t t = 0; t < 2; ++t) {
      if (words[0] != kRecordTables[t]) continue;
      if (words.size() == 2 && words[1] == "all") out.all[t] = true;
      bool firstOk = false, lastOk = false;
      const qint64 first = words.size() == 3 ? words[1].toLongLong(&firstOk) : 0;
      const qint64 last = words.size() == 3 ? words[2].toLongLong(&lastOk) : 0;
      if (firstOk && lastOk && first >= 1 && first <= last) out.runs[t].emplace_back(first, last);
    }
  }
  return out;
}

UnreadRows UnreadRows::load(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return parse(f.read(kMostNoteBytes));
}

// What the notes (but `except`) have still to read, as one, with every task
// they know of.
UnreadRows mergedNotes(const QStringList &notes, const QString &except) {
  UnreadRows out;
  for (const QString &note : notes) {
    if (note == except) continue;
    const UnreadRows one = UnreadRows::load(note);
    for (size_t t = 0; t < 2; ++t) {
      out.all[t] = out.all[t] || one.all[t];
      out.runs[t].insert(out.runs[t].end(), one.runs[t].begin(), one.runs[t].end());
    }
    out.known.unite(one.known);
  }
  return out;
}
