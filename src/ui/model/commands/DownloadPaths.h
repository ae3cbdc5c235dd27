#pragma once
// Local paths of downloads. A device file name is outside input: it becomes
// exactly one component of a local path, or it is refused. Names that would
// climb out of their folder or name another place ("", ".", "..", a "/" or
// "\", NUL or another control character, and the same after percent
// decoding, such as "%2e%2e" or "a%2fb") are refused rather than rewritten,
// so a refused entry is reported instead of landing under another name. Every
// accepted path is checked once more to lie inside its root.
//
// Pure apart from reading the download-folder setting; any thread.

#include <QString>

#include <optional>

namespace DownloadPaths {

// The name as a single safe component, or nothing when it must be refused.
std::optional<QString> checkedName(const QString &name);

// root joined with the name, or nothing when the name is refused or the
// result would not lie strictly inside root.
std::optional<QString> childPath(const QString &root, const QString &name);

// The folder top-level downloads go to: the download-folder setting (decoded
// from its percent-escaped form; a text that does not decode is taken as it
// is) when it is an absolute path, else the fallback (the session's default
// download folder).
QString downloadRoot(const QString &setting, const QString &fallback);

// Whether a device path lies in the safe box (it begins with "/.SafeBox/").
bool isSafeBoxPath(const QString &devicePath);

}  // namespace DownloadPaths
