#pragma once
// Small local-file helpers shared by the path and cache utilities. None of
// them follows a symbolic link: a link is removed or moved as itself, so a
// clean-up can never reach the folder a link points to.

#include <QString>

namespace LocalFs {

// Whether anything, a dangling link included, exists at the path.
bool exists(const QString &path);

// Whether a folder (not a link to one) exists at the path.
bool isFolder(const QString &path);

// Removes what is at the path: a folder with its content, a file or a link.
// Answers whether it is gone; false when nothing was there.
bool removeItem(const QString &path);

// Moves a file, folder or link; fails when the destination exists.
bool moveItem(const QString &from, const QString &to);

// Makes the folder and its missing parents when no folder is there. Answers
// whether a folder is there afterwards.
bool ensureFolder(const QString &path);

// The client's own folders and files are its user's alone: folders 0700,
// files 0600.
//
// Makes the folder (and its missing parents) like ensureFolder, then gives
// the folder itself mode 0700 (its parents are left as they are). Answers
// whether a folder of that mode is there afterwards.
bool ensurePrivateFolder(const QString &path);

// Whether a folder (not a link to one) is there that is the user's own:
// owned by this process's user, of mode 0700 or narrower (no group, other,
// set-id or sticky bits).
bool isPrivateFolder(const QString &path);

// Creates the file with mode 0600 when missing, or narrows it to 0600 when
// it is wider, before anything else writes it; a link is left alone.
// Answers whether a regular file of that mode is there afterwards.
bool makePrivateFile(const QString &path);

// Writes the file whole (a temporary file renamed into place, so it is never
// seen half-written) with mode 0600. Answers whether it was written.
bool writePrivateFile(const QString &path, const QByteArray &data);

// Makes the folder's entries reach the disk (an fsync of the folder): a
// file renamed, made or removed in it is known to outlive a power loss only
// once its folder is synced after the change. Answers whether it was synced.
bool syncFolder(const QString &path);

}  // namespace LocalFs
