#pragma once
// One client per user session. The first start listens on a local socket; a
// later start hands its arguments (a "marvektuvelink:" URL from the desktop
// entry, for example) to the first and exits. The first then runs the reopen
// rule, as a click on the application's icon would, and looks at the URLs.
//
// The socket is reachable by the same user only. A socket left by a crashed
// client is removed and taken over.
//
// Threading: GUI thread only.

#include <QObject>
#include <QStringList>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The largest message a later start may send.
  static constexpr qint64 kMaxMessageBytes = 64 * 1024;
  static constexpr int kTimeoutMs = 2000;

  // The default server name: a socket in the session's runtime folder.
  static QString defaultName();

  explicit SingleInstance(QString name, QObject *parent = nullptr);
  ~SingleInstance() override;

  // When another client listens, hands it the arguments and returns true (the
  // caller exits). Otherwise returns false.
  bool forwardToRunning(const QStringList &arguments);
  // Starts listening; false when the name cannot be taken.
  bool listen();

 signals:
  // A later start handed over its arguments (program name excluded).
  void activated(const QStringList &arguments);

 private:
  void onConnection();

  QString m_name;
  QLocalServer *m_server = nullptr;
};
