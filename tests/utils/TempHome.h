#pragma once
// Points HOME, the XDG folders and TMPDIR at a fresh temporary folder for one
// test, and restores them afterwards. Files the test makes outside the
// application's folders (sentinels) live under root() too.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

namespace testkit {

class TempHome {
 public:
  TempHome() {
    for (const char *name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
      m_saved[name] =
          qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    const QString root = m_dir.path();
    QDir().mkpath(root + "/home/Documents");
    QDir().mkpath(root + "/tmp");
    qputenv("HOME", QFile::encodeName(root + "/home"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/home/.cache"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/home/.local/share"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/home/.config"));
    qputenv("TMPDIR", QFile::encodeName(root + "/tmp"));
  }
  ~TempHome() {
    for (const auto &[name, value] : m_saved) {
      if (value)
        qputenv(name.c_str(), *value);
      else
        qunsetenv(name.c_str());
    }
  }
  TempHome(const TempHome &) = delete;
  TempHome &operator=(const TempHome &) = delete;

  QString root() const { return m_dir.path(); }
  QString home() const { return m_dir.path() + "/home"; }
  QString tmp() const { return m_dir.path() + "/tmp"; }

  // Writes a file (and its folders) with the given bytes; answers its path.
  static QString write(const QString &path, const QByteArray &bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
  }

 private:
  QTemporaryDir m_dir;
  std::map<std::string, std::optional<QByteArray>> m_saved;
};

}  // namespace testkit
