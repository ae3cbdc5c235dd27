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

}  // namespace LocalFs
