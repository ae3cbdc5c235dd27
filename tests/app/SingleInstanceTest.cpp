#include "app/SingleInstance.h"

#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QUuid>

#include <atomic>
#include <thread>

namespace {

QString uniqueName() {
  return QStringLiteral("marvek-test-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

TEST(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst) {
  const QString name = uniqueName();
  SingleInstance first(name);
  ASSERT_TRUE(first.listen());
  QList<QStringList> received;
  QObject::connect(&first, &SingleInstance::activated, [&](const QStringList &args) { received << args; });

  // The later start blocks while it hands over, so it runs on its own thread.
  std::atomic<int> forwarded{-1};
  std::thread later([&] {
    SingleInstance second(name);
    forwarded = second.forwardToRunning(
        {QStringLiteral("marvektuvelink://baidu_netdisk?code=42"), QStringLiteral("二")});
  });
  ASSERT_TRUE(testkit::waitUntil([&] { return forwarded != -1; }, 10000));
  later.join();
  EXPECT_EQ(forwarded, 1);
  ASSERT_TRUE(testkit::waitUntil([&] { return !received.isEmpty(); }));
  EXPECT_EQ(received.first(),
            (QStringList{QStringLiteral("marvektuvelink://baidu_netdisk?code=42"), QStringLiteral("二")}));
}

TEST(SingleInstanceTest, WithNobodyListeningTheStartRunsItself) {
  SingleInstance alone(uniqueName());
  EXPECT_FALSE(alone.forwardToRunning({}));
  EXPECT_TRUE(alone.listen());
}

TEST(SingleInstanceTest, AStaleSocketIsTakenOver) {
  const QString name = uniqueName();
  const QString path = QDir::tempPath() + QLatin1Char('/') + name;
  {
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance client(name);
  EXPECT_FALSE(client.forwardToRunning({}));
  EXPECT_TRUE(client.listen());
  QFile::remove(path);
}

TEST(SingleInstanceTest, AnOversizedMessageIsDroppedWithoutActivating) {
  const QString name = uniqueName();
  SingleInstance first(name);
  ASSERT_TRUE(first.listen());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activated, [&] { ++activations; });
  QLocalSocket socket;
  socket.connectToServer(name);
  ASSERT_TRUE(socket.waitForConnected(2000));
  socket.write(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'x'));
  ASSERT_TRUE(testkit::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(activations, 0);
}

}  // namespace
