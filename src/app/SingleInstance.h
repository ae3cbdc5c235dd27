#pragma once
// One client per user session. The first start listens on a local socket; a
// later start hands its arguments (a "marvektuvelink:" URL from the desktop
// entry, for example) to the first and exits. The first then runs the reopen
// rule, as a click on the application's icon would, and looks at the URLs.
//
// The socket is reachable by the same user only: it lives in a folder of the
// user's own (a real folder owned by this user, mode 0700, checked before
// every use; a folder that fails the check is never used, and the client
// then runs on its own), and neither side talks to a peer of another user
// (SO_PEERCRED): arguments, which may carry a sign-on code, never reach
// another user's listener. A socket left by a crashed client is removed and
// taken over.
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

  // The default socket: "instance" in the folder "com.marvek.fermival" of
  // the session's runtime folder (XDG_RUNTIME_DIR), else in
  // "com.marvek.fermival-<uid>" of the temporary folder.
  static QString defaultName();
  // The socket "instance" in folder, which is made (mode 0700) when missing.
  static QString nameIn(const QString &folder);
  // Whether folder is the user's own: a folder, not a link, owned by this
  // user, of mode 0700.
  static bool isPrivateFolder(const QString &folder);

  // name: the socket's path.
  explicit SingleInstance(QString name, QObject *parent = nullptr);
  ~SingleInstance() override;

  // When another client of this user listens, hands it the arguments and
  // returns true (the caller exits). Otherwise returns false.
  bool forwardToRunning(const QStringList &arguments);
  // Starts listening; false when the name cannot be taken or its folder is
  // not the user's own.
  bool listen();

 signals:
  // A later start handed over its arguments (program name excluded).
  void activated(const QStringList &arguments);

 private:
  void onConnection();

  QString m_name;
  QLocalServer *m_server = nullptr;
};
