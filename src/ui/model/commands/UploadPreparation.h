#pragma once
// Turns one picked local path into what the upload queues take: a file
// becomes one upload record, a folder one folder task with a transfer per
// file below it (at any depth, hidden files included, in the walk's order).
// Each file goes to the device folder that mirrors its local folder under the
// device folder the upload goes to: Pics/a/b.jpg picked into /home/u lands in
// /home/u/Pics/a.
//
// The walk never follows a link below the picked folder (a link loop or a
// link out of the picked folder is skipped), and skips what cannot be read as
// a regular file (sockets, pipes, unreadable files); both are counted in
// `skipped` for the user. Sub-folders are not created by the walk: empty ones
// are not uploaded.
//
// Pure file-system reads: runs on a background thread.

#include "ui/model/commands/CommandPorts.h"

#include <optional>

struct PreparedUpload {
  enum class Kind { Missing, File, Folder };
  Kind kind = Kind::Missing;
  FileAttributeInfoPtr record;  // Kind::File
  UploadFolderTask task;        // Kind::Folder
  int skipped = 0;              // links to folders and unreadable entries left out
};

namespace UploadPreparation {

// The upload file type of every record.
inline const QString kUploadType = QStringLiteral("coordinate");

// deviceFolder + "/" + relative, without doubled slashes.
QString joinDevicePath(const QString &deviceFolder, const QString &relative);

PreparedUpload prepare(const QString &localPath, const QString &deviceFolder,
                       const std::optional<QString> &devmac, double nowSeconds);

}  // namespace UploadPreparation
