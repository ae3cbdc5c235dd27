#pragma once
// The demo device's note store, in memory: plain-text notes in two areas
// (0 normal, 4 private).
//
//   "/drvapi/v1/app/note" "list"   {"area", "pattern"?}  the area's notes,
//                                  newest change first; a pattern keeps the
//                                  notes whose title or text holds it
//                                  [{"nid", "title", "creator", "size",
//                                    "create_at", "update_at", "top"}]
//   "/drvapi/v1/app/note" "delete" {"nid": one id or a list}
//   "/drvapi/v1/app/note" "move"   {"nid": one id or a list, "to_area"}
//   GET  "/drvapi/v1/app/note/content?session=&nid=&action=open"  the text
//   POST "/drvapi/v1/app/note/create" and "/update" (multipart): the fields
//        "session", "name" ("note.txt"), "area" and, on update, "nid"; the
//        part "file" with the file name "note.txt" and the content type
//        "file" holds the text. create answers the new note's record.
//
// The private area is the safe box's: its list, the content, update, move
// and delete of its notes need a session that opened the box (as the
// notebook's unlock does, with the "open" command); otherwise the device's
// -40003 (403 for the content). Creating a note there, or moving one in,
// needs nothing.
//
// A note's title is its text's first non-blank line (at most 64
// characters). The store starts with a few sample notes in both areas
// unless the switch "notes" is "off"; "notes=unreadable" adds an old note
// whose text is GBK, not UTF-8 (the client cannot open it). Notes live only
// in memory, so nothing a user writes lands on the disk of the machine
// running the demo device; a note is at most kMaxNoteBytes and the store
// holds at most kMaxNotes.
//
// Threading: call() runs under the device's handler lock; the routes take
// the family's own lock.

#include "DemoFamily.h"

#include <QByteArray>
#include <QHash>

#include <mutex>

namespace demo {

class DemoNotes : public DemoFamily {
 public:
  explicit DemoNotes(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  void routes(httplib::Server &server) override;

  static constexpr qsizetype kMaxNoteBytes = 1024 * 1024;
  static constexpr int kMaxNotes = 1000;

 private:
  struct Note {
    QString nid;
    QString title;
    QString creator;
    qint64 createAt = 0;
    qint64 updateAt = 0;
    int area = 0;
    QByteArray text;
  };

  void seed();
  static QJsonObject record(const Note &note);
  static std::optional<int> areaOf(const QJsonValue &value);
  // Whether session may see or change the note (a private one: the box is open for it).
  bool mayRead(const Note &note, const QString &session) const;
  // The ids of "nid": one text or a list of texts.
  static std::optional<QStringList> idsOf(const QJsonValue &value);

  const DemoContext &m_context;
  std::mutex m_lock;
  QHash<QString, Note> m_notes;
  qint64 m_next = 1;
};

}  // namespace demo
