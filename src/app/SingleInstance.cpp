#include "app/SingleInstance.h"

#include "common/LogHelpers.h"
#include "utils/LocalFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return descriptor >= 0 && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         length == sizeof peer && peer.uid == ::getuid();
}

}  // namespace

QString SingleInstance::defaultName() {
  // The session's runtime folder is the user's own; without one, a folder
  // of the user's own in the temporary folder.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && isPrivateFolder(runtime))
    return nameIn(runtime + QStringLiteral("/com.marvek.fermival"));
  return nameIn(QDir::tempPath() + QStringLiteral("/com.marvek.fermival-%1").arg(::getuid()));
}

QString SingleInstance::nameIn(const QString &folder) {
  // Made with its mode at once; one that is there is checked at use.
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
  return folder + QStringLiteral("/instance");
}

bool SingleInstance::isPrivateFolder(const QString &folder) {
  // The socket is made there, so the owner's rights are all needed too.
  constexpr auto kOwnerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  return LocalFs::isPrivateFolder(folder) && QFileInfo(folder).permissions().testFlags(kOwnerAll);
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
}

bool SingleInstance::forwardToRunning(const QStringList &arguments) {
  if (!isPrivateFolder(QFileInfo(m_name).path())) {
    printLog(QStringLiteral("single instance: the socket's folder is not the user's own"));
    return false;
  }
  QLocalSocket socket;
  socket.connectToServer(m_name);
  if (!socket.waitForConnected(kTimeoutMs)) return false;
  if (!peerIsThisUser(socket.socketDescriptor())) {
    printLog(QStringLiteral("single instance: the listener is another user's"));
    socket.abort();
    return false;
  }
  QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  message.append('\n');
  socket.write(message);
  if (!socket.waitForBytesWritten(kTimeoutMs)) return false;
  // The first client answers once it has taken the message.
  socket.waitForReadyRead(kTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::listen() {
  if (!isPrivateFolder(QFileInfo(m_name).path())) {
    printLog(QStringLiteral("single instance: the socket's folder is not the user's own"));
    return false;
  }
  if (!m_server) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
  }
  if (m_server->listen(m_name)) return true;
  // Nobody answered forwardToRunning: what is there is a stale socket.
  QLocalServer::removeServer(m_name);
  return m_server->listen(m_name);
}

void SingleInstance::onConnection() {
  while (QLocalSocket *socket = m_server->nextPendingConnection()) {
    if (!peerIsThisUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
      if (!guard) return;
      if (!guard->canReadLine()) {
        if (guard->bytesAvailable() > kMaxMessageBytes) guard->abort();
        return;
      }
      const QByteArray line = guard->readLine(kMaxMessageBytes);
      guard->write("ok\n");
      guard->flush();
      const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
      QStringList arguments;
      if (doc.isArray())
        for (const QJsonValue &v : doc.array())
          if (v.isString()) arguments << v.toString();
      printLog(QStringLiteral("another start handed over"));
      emit activated(arguments);
    });
  }
}
