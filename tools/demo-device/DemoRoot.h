#pragma once
// DemoRoot: the demo device's root folder and the only way from a device path
// to a local one. A device path ("/docs/a.txt", "public/b", "/") names a
// place under the root; one that holds "..", a NUL or a backslash, or that
// leads out of the root through a symbolic link, is refused.
//
// Threading: const and stateless after construction; callers serialise the
// changes they make on disk.

#include <QFileInfo>
#include <QString>

#include <optional>

namespace demo {

class DemoRoot {
 public:
  // root must exist; it is taken in its canonical form.
  explicit DemoRoot(const QString &root);

  const QString &path() const { return m_root; }

  // The local path of a device path, or nothing when it would leave the root.
  // The place itself need not exist; what exists of it must stay inside.
  std::optional<QString> resolve(const QString &devicePath) const;
  // The device path ("/a/b") of a local path under the root.
  QString devicePath(const QString &localPath) const;
  // Whether a single name is fit for a new entry: not empty, ".", ".." and
  // without "/", "\" or NUL.
  static bool isPlainName(const QString &name);
  // Whether local is the root or inside it, following links of what exists.
  bool contains(const QString &local) const;

  // The recycle folder (created on first use) and its index of origins.
  QString recycleFolder() const;

 private:
  QString m_root;
};

// Where a name is free in a folder: the name itself, else "stem(1).ext", "stem(2).ext", ...
QString freeName(const QString &folder, const QString &name);
// Copies a file or a folder tree; false when anything could not be copied.
bool copyTree(const QString &from, const QString &to);
// Removes a file or a folder tree without following links out of it.
bool removeTree(const QString &path);

}  // namespace demo
