#pragma once
// The stored form of the download folder ("downloadPathSetting"): the
// folder's file address without "file://", percent-escaped, with a trailing
// "/" ("/home/a/my%20files/"). Older values are plain paths, which decode to
// themselves.
//
// Pure functions; any thread.

#include <QString>

#include <optional>

namespace DownloadFolderText {

// The stored text for a local folder.
QString encode(const QString &folder);
// The folder a stored text names, or nothing when it cannot be decoded (a
// "%" without two hex digits after it, or bytes that are not UTF-8).
std::optional<QString> decode(const QString &stored);
// What the settings page shows: the decoded folder, or the text as it is.
QString shown(const QString &stored);

}  // namespace DownloadFolderText
