// The demo device's note store: its records, list, delete, move, content and saves.
#include "DemoNotes.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>

namespace demo {

namespace {

// call() matches this path whole and picks the action by method name, while content, create and
// update are HTTP routes of their own that routes() registers under longer paths.
const QString kNotePath = QStringLiteral("/drvapi/v1/app/note");
constexpr int kPrivateArea = 4;

QString fromStd(const std::string &s) {
  return QString::fromStdString(s);
}

// Decodes the text as UTF-8 and takes the first line that still holds something after trimming, so
// "\n  Plan \nmore" gives "Plan" and a trailing carriage return is dropped too. Text that is empty
// or all blank gets the fixed fallback title.
QString titleOf(const QByteArray &text) {
  for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) return trimmed.left(64);
  }
  return QStringLiteral("未知名称");
}

// Sets no HTTP status, so what create and update refuse is told by the JSON body alone, whereas
// the content route answers with 401, 403 or 404.
void json(httplib::Response &res, const QJsonObject &reply) {
  const QByteArray body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
  res.set_content(body.constData(), static_cast<size_t>(body.size()), "application/json");
}

}  // namespace

DemoNotes::DemoNotes(const DemoContext &context) : m_context(context) {
  // Any value but "off", an unset option included, fills the store. No lock is needed, since no
  // other thread can know the object yet.
  if (m_context.option(QStringLiteral("notes")) != QLatin1String("off")) seed();
}

void DemoNotes::seed() {
  struct Sample {
    int area;
    qint64 daysAgo;
    const char *text;
  };
  const Sample samples[] = {
      {0, 0, "购物清单\n牛奶两盒\n全麦面包\n鸡蛋一打\n"},
      {0, 2, "周末计划\n周六上午爬山，下午整理照片。\n周日和朋友看电影。\n"},
      {0, 9, "Meeting notes\n- move the backup to Sunday night\n- check the second disk's health\n"},
      {4, 1, "银行卡备忘\n只记下卡号后四位：3721\n"},
  };
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const Sample &sample : samples) {
    Note note;
    // m_next only grows, so the id of a deleted note is never given to a later one. The samples
    // take n1 to n4.
    note.nid = QStringLiteral("n%1").arg(m_next++);
    note.text = QByteArray(sample.text);
    note.title = titleOf(note.text);
    note.creator = QStringLiteral("admin");
    // Times are in seconds: a sample 2 days old lies 172800 before now.
    note.createAt = now - sample.daysAgo * 86400;
    note.updateAt = note.createAt;
    note.area = sample.area;
    m_notes.insert(note.nid, note);
  }
  if (m_context.option(QStringLiteral("notes")) != QLatin1String("unreadable")) return;
  // A note another program saved in GBK: its text is no UTF-8, so the client
  // cannot open it (and must not let an empty editor replace it).
  Note old;
  old.nid = QStringLiteral("n%1").arg(m_next++);
  old.text = QByteArray(
      "\xbe\xc9\xb5\xe7\xc4\xd4\xc9\xcf\xb5\xc4\xb1\xca\xbc\xc7\n"
      "\xbc\xc7\xc2\xbc\xd3\xda\xc1\xed\xd2\xbb\xcc\xa8\xb5\xe7\xc4\xd4\xa3\xac\xd2\xd4 GBK "
      "\xb1\xa3\xb4\xe6\xa1\xa3\n");
  // Set by hand, because titleOf() decodes as UTF-8 and would turn these bytes into replacement
  // characters.
  old.title = QStringLiteral("旧电脑上的笔记");
  old.creator = QStringLiteral("admin");
  old.createAt = now - 30 * 86400;
  old.updateAt = old.createAt;
  m_notes.insert(old.nid, old);
}

// Carries no text, only its size, which counts bytes and not characters: a Chinese character in
// UTF-8 mostly adds 3.
QJsonObject DemoNotes::record(const Note &note) {
  return QJsonObject{{QStringLiteral("nid"), note.nid},
                     {QStringLiteral("title"), note.title},
                     {QStringLiteral("creator"), note.creator},
                     {QStringLiteral("size"), note.text.size()},
                     {QStringLiteral("create_at"), note.createAt},
                     {QStringLiteral("update_at"), note.updateAt},
                     {QStringLiteral("top"), 0}};
}

// Takes a number or its text form, so 4 and "4" both give 4. A missing value leaves ok false, and
// a fraction such as 0.5 becomes -1 in toInt() and fails the area test.
std::optional<int> DemoNotes::areaOf(const QJsonValue &value) {
  bool ok = value.isDouble();
  int area = value.toInt(-1);
  if (value.isString()) area = value.toString().toInt(&ok);
  if (!ok || (area != 0 && area != 4)) return std::nullopt;
  return area;
}

// One entry that is no string rejects the whole list, as does an empty list. Duplicates are kept,
// so callers must cope with an id that comes twice.
std::optional<QStringList> DemoNotes::idsOf(const QJsonValue &value) {
  if (value.isString()) return QStringList{value.toString()};
  if (!value.isArray() || value.toArray().isEmpty()) return std::nullopt;
  QStringList ids;
  for (const QJsonValue &id : value.toArray()) {
    if (!id.isString()) return std::nullopt;
    ids.append(id.toString());
  }
  return ids;
}

// Call it with m_lock held, since note refers into m_notes. For a normal note the safe box is not
// asked at all.
bool DemoNotes::mayRead(const Note &note, const QString &session) const {
  return note.area != kPrivateArea || m_context.safeBox.isOpen(session);
}

std::optional<QJsonObject> DemoNotes::call(const QString &path, const QString &method,
                                           const QJsonObject &params) {
  // An empty result means the path is not this family's; an unknown method on the right path gets
  // a failure reply instead.
  if (path != kNotePath) return std::nullopt;
  const QString session = m_context.caller().session;
  std::lock_guard g(m_lock);
  if (method == QLatin1String("list")) {
    const std::optional<int> area = areaOf(params.value(QStringLiteral("area")));
    if (!area) return failure(code::kBadParams);
    if (*area == kPrivateArea && !m_context.safeBox.isOpen(session)) return safeBoxClosed();
    const QString pattern = params.value(QStringLiteral("pattern")).toString();
    // Pointers into m_notes, valid because the lock is held and nothing is inserted or removed
    // until the reply is built.
    QList<const Note *> found;
    for (const Note &note : m_notes) {
      if (note.area != *area) continue;
      if (!pattern.isEmpty() && !note.title.contains(pattern, Qt::CaseInsensitive) &&
          !QString::fromUtf8(note.text).contains(pattern, Qt::CaseInsensitive))
        continue;
      found.append(&note);
    }
    // The hash has no order of its own, so notes changed in the same second are ordered by nid to
    // keep the list steady. Ids compare as text, descending: n9 comes before n10.
    std::sort(found.begin(), found.end(), [](const Note *a, const Note *b) {
      return a->updateAt != b->updateAt ? a->updateAt > b->updateAt : a->nid > b->nid;
    });
    QJsonArray list;
    for (const Note *note : found) list.append(record(*note));
    return success(list);
  }
  if (method == QLatin1String("delete") || method == QLatin1String("move")) {
    const std::optional<QStringList> ids = idsOf(params.value(QStringLiteral("nid")));
    if (!ids) return failure(code::kBadParams);
    // Stays empty for a delete; the loop at the end tells the two methods apart by it.
    std::optional<int> to;
    if (method == QLatin1String("move")) {
      to = areaOf(params.value(QStringLiteral("to_area")));
      if (!to) return failure(code::kBadParams);
    }
    // Every id is checked, first for existence and then for access, before anything changes, so a
    // refused request leaves all notes as they were.
    for (const QString &id : *ids)
      if (!m_notes.contains(id)) return failure(code::kNotFound);
    // Private notes are moved out or deleted only with the box open; moving
    // one in asks for nothing, as on a device.
    for (const QString &id : *ids)
      if (!mayRead(*m_notes.constFind(id), session)) return safeBoxClosed();
    for (const QString &id : *ids) {
      if (to) {
        // The existence check above matters here, as operator[] would create an empty note for an
        // unknown id. updateAt is left alone, so a move does not bring the note to the top of the
        // list.
        m_notes[id].area = *to;
      } else {
        // Removing an id listed twice does nothing the second time.
        m_notes.remove(id);
      }
    }
    return success(QJsonObject{});
  }
  return failure(code::kFailed);
}

void DemoNotes::routes(httplib::Server &server) {
  // The handlers keep this pointer, so the store must outlive the server's use of them.
  server.Get("/drvapi/v1/app/note/content", [this](const httplib::Request &req, httplib::Response &res) {
    const QString session = fromStd(req.get_param_value("session"));
    if (!m_context.checkSession(session)) {
      res.status = 401;
      return;
    }
    std::lock_guard g(m_lock);
    const auto note = m_notes.constFind(fromStd(req.get_param_value("nid")));
    if (req.get_param_value("action") != "open" || note == m_notes.constEnd()) {
      res.status = 404;
      return;
    }
    if (!mayRead(*note, session)) {
      res.status = 403;
      return;
    }
    res.set_content(note->text.constData(), static_cast<size_t>(note->text.size()), "text/plain");
  });

  // Builds the handler for both create and update, which share all checks up to the lock. The flag
  // is captured by value because the handler runs long after save() has returned.
  const auto save = [this](bool create) {
    return [this, create](const httplib::Request &req, httplib::Response &res) {
      // A missing field reads as an empty string, which then fails the area and name checks below.
      const auto field = [&](const char *key) {
        return req.has_file(key) ? fromStd(req.get_file_value(key).content) : QString();
      };
      if (!req.is_multipart_form_data() || !m_context.checkSession(field("session"))) {
        json(res, failure(code::kSession));
        return;
      }
      const httplib::MultipartFormData file = req.get_file_value("file");
      bool areaOk = false;
      const int area = field("area").toInt(&areaOk);
      // The size limit is inclusive: 1048576 bytes pass, one more is refused.
      if (!req.has_file("file") || file.filename != "note.txt" || file.content_type != "file" ||
          field("name") != QLatin1String("note.txt") || !areaOk || (area != 0 && area != 4) ||
          file.content.size() > size_t(kMaxNoteBytes)) {
        json(res, failure(code::kBadParams));
        return;
      }
      // Copied by length, so zero bytes in the text survive, and before the lock is taken, so a
      // large note holds up no one.
      const QByteArray text(file.content.data(), qsizetype(file.content.size()));
      const qint64 now = QDateTime::currentSecsSinceEpoch();
      std::lock_guard g(m_lock);
      if (create) {
        // Sample notes count towards the limit too.
        if (m_notes.size() >= kMaxNotes) {
          json(res, failure(code::kFailed));
          return;
        }
        Note note;
        note.nid = QStringLiteral("n%1").arg(m_next++);
        note.title = titleOf(text);
        note.creator = QStringLiteral("admin");
        note.createAt = now;
        note.updateAt = now;
        note.area = area;
        note.text = text;
        m_notes.insert(note.nid, note);
        json(res, success(record(note)));
        return;
      }
      // An update must send a valid area, but the note keeps the one it has; only "move" changes
      // it. Access is therefore judged by the stored area, not the sent one.
      const auto note = m_notes.find(field("nid"));
      if (note == m_notes.end()) {
        json(res, failure(code::kNotFound));
        return;
      }
      if (!mayRead(*note, field("session"))) {
        json(res, safeBoxClosed());
        return;
      }
      note->text = text;
      note->title = titleOf(text);
      // Keeps the time from running backwards when the clock was set back: with 500 stored and now
      // at 400, it stays 500.
      note->updateAt = std::max(now, note->updateAt);
      json(res, success(record(*note)));
    };
  };
  server.Post("/drvapi/v1/app/note/create", save(true));
  server.Post("/drvapi/v1/app/note/update", save(false));
}

}  // namespace demo
