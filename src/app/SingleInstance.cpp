#include "app/SingleInstance.h"

#include "common/LogHelpers.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

QString SingleInstance::defaultName() {
  // The session's runtime folder is the user's own; without one, a name
  // under the temporary folder carries the user id.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
    return runtime + QStringLiteral("/com.marvek.fermival.socket");
  return QStringLiteral("com.marvek.fermival.%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
}

bool SingleInstance::forwardToRunning(const QStringList &arguments) {
  QLocalSocket socket;
  socket.connectToServer(m_name);
  if (!socket.waitForConnected(kTimeoutMs)) return false;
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
