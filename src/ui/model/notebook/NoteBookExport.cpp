/*
 * Turns a note's text into a .txt file: write makes the folder, takes the name from fileName and
 * saves through QSaveFile.
 */
#include "ui/model/notebook/NoteBookExport.h"

#include "common/SafePathComponent.h"
#include "ui/model/notebook/NoteBookListModel.h"

#include <QDir>
#include <QSaveFile>

namespace NoteBookExport {

QString fileName(const QString &text) {
  return safePathComponent(NoteBookText::titleOf(text) + QStringLiteral(".txt"),
                           NoteBookText::kUnknownTitle + QStringLiteral(".txt"));
}

std::optional<QString> write(const QString &folder, const QString &text) {
  if (folder.isEmpty() || !QDir().mkpath(folder)) return std::nullopt;
  const QString path = QDir(folder).filePath(fileName(text));
  QSaveFile file(path);
  // The size check below counts bytes, not characters: "é" is one character but two bytes.
  const QByteArray bytes = text.toUtf8();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    return std::nullopt;
  return path;
}

}  // namespace NoteBookExport
