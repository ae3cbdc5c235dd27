#pragma once
// The notebook's export: a note's text written as a UTF-8 file into the
// download folder, named by the title rule plus ".txt" and reduced to one
// safe path component (it never leaves the folder). The file is written
// beside its target and renamed into place, so a failed write leaves any
// earlier export of the same name whole; a later export of the same name
// replaces it.
//
// Threading: any thread; touches only the folder it is given.

#include <QString>

#include <optional>

namespace NoteBookExport {

// The file name for a text: its title and ".txt", safe as one component.
QString fileName(const QString &text);

// Writes text into folder (made when missing); answers the file's path, or
// nothing when the folder is empty or cannot be made, or the file cannot be
// written or moved into place.
std::optional<QString> write(const QString &folder, const QString &text);

}  // namespace NoteBookExport
