#pragma once
// Turns a name that comes from outside (an account's nickname, a device user
// name, a file name from a device) into one component of a local path, so it
// can never climb out of the folder it is put in.

#include <QString>

// Path separators ("/" and "\"), NUL and other control characters become "_";
// the result is cut to at most 255 UTF-8 bytes on a character boundary. An
// empty result, "." and ".." give the fallback instead.
QString safePathComponent(const QString &name, const QString &fallback);
