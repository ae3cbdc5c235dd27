#pragma once
// The secrets the stand-in programs take from files (a password, an account
// token, a program's RPC secret), which keeps them out of the process list:
// the first line of the file, trimmed; empty when the file cannot be read.

#include <QFile>
#include <QString>

namespace demo {

inline QString secretFromFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readLine(1024)).trimmed();
}

}  // namespace demo
