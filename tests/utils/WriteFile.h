#pragma once
// Writes a file, with its folders, for a test; answers its path.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace testkit {

inline QString writeFile(const QString &path, const QByteArray &bytes = "x") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  return path;
}

}  // namespace testkit
