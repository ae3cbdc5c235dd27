#pragma once
// The configuration file the client's tunnel engine starts with, made by the
// application before every start: the deployment's configuration text (a
// file the setting "tunnelConfigPath" names) or the built-in one, with the
// engine's home folder put in front ("(Home){...}"), so the engine keeps its
// log, account file and sandbox in the application's data folder and never
// under the user's Documents.
//
// The built-in configuration names a rendezvous server from a documentation
// address range, a placeholder for the real deployment setting. Such an
// address is never sent to: write() then makes no file and reports why, and
// the engine is not started (its links fail). The same holds for any
// configuration whose server is in 192.0.2.0/24, 198.51.100.0/24,
// 203.0.113.0/24 or 2001:db8::/32.
//
// The file holds the deployment's account settings: it is written with mode
// 0600 inside a folder of mode 0700.
//
// Threading: class operations only; any thread.

#include <QByteArray>
#include <QString>

class TunnelEngineConfig {
 public:
  TunnelEngineConfig() = delete;

  static constexpr const char *kFileName = "PPTunnel.cfg";
  // The client configuration shipped with the program (the same text as
  // src/tunnel/service/PPTunnel.cfg).
  static const char *const kBuiltIn;
  // The largest configuration text read from a deployment file.
  static constexpr qint64 kMaxTextBytes = 64 * 1024;

  struct Result {
    QString path;   // the file written; empty on failure
    QString error;  // why no file was written
  };

  // Writes home/PPTunnel.cfg from the text of templatePath (empty: the
  // built-in text) with home as the engine's home folder.
  static Result write(const QString &home, const QString &templatePath = QString());

  // The configuration text with the home folder in front; empty when the
  // folder cannot be written into the text (it holds "(", ")", "{", "}",
  // "[", "]" or "\", or is not absolute).
  static QByteArray withHome(const QByteArray &text, const QString &home);
  // The content of the first "(SvrAddr){...}" element; empty when none.
  static QString serverAddress(const QByteArray &text);
  // Whether an address "host:port" (or "[v6]:port") lies in a
  // documentation range.
  static bool isPlaceholderAddress(const QString &address);
};
