// Feeds arbitrary bytes to the notebook's list decode as the device's list
// reply: every object entry becomes one note (up to the cap), everything
// else is skipped, and every title and time text of a note can be made.
#include "common/LogHelpers.h"
#include "ui/model/notebook/NoteBookListModel.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LogHelpers::setSwitch([] { return false; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  const QJsonValue reply =
      doc.isArray() ? QJsonValue(doc.array()) : doc.object().value(QStringLiteral("data"));
  const auto notes = NoteBookListModel::listFrom(reply);
  check(notes.has_value() == reply.isArray());
  if (!notes) return 0;
  qsizetype objects = 0;
  for (const QJsonValue &entry : reply.toArray()) objects += entry.isObject() ? 1 : 0;
  check(notes->size() == std::min<qsizetype>(objects, NoteBookListModel::kMaxNotes));
  for (const NoteBookListModel &note : *notes) {
    check(!note.listTime().isEmpty());
    check(!note.editorTime().isEmpty());
    const QString title = NoteBookText::titleOf(note.title.value_or(QString()));
    check(!title.isEmpty() && !title.contains(QLatin1Char('/')) && !title.contains(QLatin1Char('\n')));
  }
  // The raw bytes as an editor's text: a title without a reserved character.
  const QString title = NoteBookText::titleOf(QString::fromUtf8(bytes));
  for (const QChar reserved : QStringLiteral("\\/:*?<>|\"\n")) check(!title.contains(reserved));
  return 0;
}
