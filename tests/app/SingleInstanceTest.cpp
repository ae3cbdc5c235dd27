/*
 * Runs two starts of the client against one local socket path and checks who ends up serving it.
 * The later start calls forwardToRunning first, and the tests call listen only once that has
 * returned false, so the order is hand over, else serve. Arguments that are handed over come out
 * of the first instance's activated signal. The remaining tests cover what must stop a handover or
 * a listen: a leftover file, an oversized message, and a folder or listener that belongs to
 * someone else.
 */
#include "app/SingleInstance.h"

#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A socket in a folder of the test's own (QTemporaryDir makes it 0700).
struct PrivateName {
  QTemporaryDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  QString name = SingleInstance::nameIn(dir.filePath(QStringLiteral("instance-folder")));
};

TEST(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst) {
  const PrivateName at;
  const QString name = at.name;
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
  // -1 means the call has not returned yet; the bool result then stores 0 or 1. Waiting here
  // before the join keeps this thread, where the first instance lives, free to handle its events.
  ASSERT_TRUE(testkit::waitUntil([&] { return forwarded != -1; }, 10000));
  later.join();
  EXPECT_EQ(forwarded, 1);
  // The sender can return before the signal has been emitted here, so the arrival needs a wait of
  // its own.
  ASSERT_TRUE(testkit::waitUntil([&] { return !received.isEmpty(); }));
  EXPECT_EQ(received.first(),
            (QStringList{QStringLiteral("marvektuvelink://baidu_netdisk?code=42"), QStringLiteral("二")}));
}

TEST(SingleInstanceTest, WithNobodyListeningTheStartRunsItself) {
  const PrivateName at;
  SingleInstance alone(at.name);
  EXPECT_FALSE(alone.forwardToRunning({}));
  EXPECT_TRUE(alone.listen());
}

TEST(SingleInstanceTest, AStaleSocketIsTakenOver) {
  const PrivateName at;
  {
    // A plain file left at the socket's path stands for the leftover: connecting to it fails, and
    // a bind would find the name taken, so listen has to replace it.
    QFile stale(at.name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance client(at.name);
  EXPECT_FALSE(client.forwardToRunning({}));
  EXPECT_TRUE(client.listen());
}

TEST(SingleInstanceTest, AnOversizedMessageIsDroppedWithoutActivating) {
  const PrivateName at;
  const QString name = at.name;
  SingleInstance first(name);
  ASSERT_TRUE(first.listen());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activated, [&] { ++activations; });
  QLocalSocket socket;
  socket.connectToServer(name);
  ASSERT_TRUE(socket.waitForConnected(2000));
  socket.write(QByteArray(SingleInstance::kMaxMessageBytes + 10, 'x'));
  // The disconnect shows that the message has been dealt with; checking the count earlier would
  // pass even if the activation were still to come.
  ASSERT_TRUE(testkit::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(activations, 0);
}

constexpr uid_t kOtherUser = 65534;  // nobody

// A listener of another user at path: bound, then listening on a thread
// whose effective user is nobody (the raw system call changes that thread
// alone), so SO_PEERCRED names nobody. Reads what a client sends.
class ForeignListener {
 public:
  explicit ForeignListener(const QString &path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Copies at most one byte less than sun_path holds (107 of 108 on Linux), so the zeroed
    // address keeps its terminator.
    std::memcpy(address.sun_path, name.constData(),
                std::min<size_t>(name.size(), sizeof address.sun_path - 1));
    bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // Linux records the peer credentials at listen, so only that call runs as the other user; the
    // bind comes earlier because the 0700 folder would refuse that user. In setresuid -1 leaves an
    // id unchanged, so the real id stays root and the switch back is allowed. The join makes both
    // flags final before the constructor returns.
    std::thread([this] {
      listening = ::syscall(SYS_setresuid, -1, kOtherUser, -1) == 0 && ::listen(m_fd, 4) == 0 &&
                  ::syscall(SYS_setresuid, -1, 0, -1) == 0;
    }).join();
  }
  ~ForeignListener() { ::close(m_fd); }
  // What the first client sent, after it is gone.
  QByteArray received() {
    // SOCK_NONBLOCK applies to the accepted socket, not to the accept, which waits for a client;
    // call this once one has connected. The reads then end at 0 when the client has closed, or at
    // -1 when nothing is queued.
    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK);
    QByteArray out;
    char buffer[256];
    for (ssize_t n; client >= 0 && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
    if (client >= 0) ::close(client);
    return out;
  }
  bool bound = false;
  bool listening = false;

 private:
  int m_fd = -1;
};

// What is not the user's own is refused: a folder another user owns, a
// folder others may enter, a link standing for the folder, and a listener
// of another user behind a sound folder. Nothing is handed over, nobody
// listens, and the caller runs on its own.
TEST(SingleInstanceTest, WhatIsNotTheUsersOwnIsRefused) {
  ASSERT_EQ(::geteuid(), 0u) << "another user's folder and listener need root";
  // Root is not held back by mode bits, so the 0755 and 0500 folders can be refused only by
  // looking at the mode itself. The last case leaves the folder sound, so that only the listener's
  // owner can be the reason for refusal.
  const struct {
    const char *name;
    std::function<void(const QString &folder)> prepare;
    bool folderRefused;
  } cases[] = {
      {"another user's folder",
       [](const QString &f) {
         ASSERT_EQ(::chown(QFile::encodeName(f).constData(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"a folder others may enter",
       [](const QString &f) { ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0755), 0); }, true},
      {"a folder its owner may not write",
       [](const QString &f) { ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0500), 0); }, true},
      {"a link for the folder",
       [](const QString &f) {
         // The real folder has to go first, since a link cannot be made over an existing name.
         ASSERT_TRUE(QDir(f).removeRecursively());
         ASSERT_TRUE(QFile::link(QDir::tempPath(), f));
       },
       true},
      {"another user's listener", [](const QString &) {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("instance-folder"));
    const QString name = SingleInstance::nameIn(folder);
    EXPECT_TRUE(SingleInstance::isPrivateFolder(folder)) << "made the user's own";
    // Runs after nameIn has made the folder, so each case spoils a folder that had just passed the
    // check.
    c.prepare(folder);
    EXPECT_EQ(SingleInstance::isPrivateFolder(folder), !c.folderRefused);
    std::unique_ptr<ForeignListener> foreign;
    if (!c.folderRefused) {
      foreign = std::make_unique<ForeignListener>(name);
      ASSERT_TRUE(foreign->bound && foreign->listening);
    }
    std::atomic<int> forwarded{-1};
    std::thread later([&] {
      SingleInstance second(name);
      forwarded = second.forwardToRunning({QStringLiteral("marvektuvelink://signon?code=SECRET")});
    });
    // A direct join is enough here: the kernel completes a connection to a listening socket
    // without an accept, so this thread has nothing to answer.
    later.join();
    EXPECT_EQ(forwarded, 0) << "handed over";
    if (foreign) {
      EXPECT_TRUE(foreign->received().isEmpty()) << "the arguments reached another user";
    }
    if (c.folderRefused) {
      SingleInstance first(name);
      EXPECT_FALSE(first.listen());
      EXPECT_FALSE(QFileInfo::exists(name)) << "a socket was made in a folder that is not the user's";
    }
  }
}

TEST(SingleInstanceTest, TheDefaultSocketIsInAFolderOfTheUsersOwn) {
  QTemporaryDir runtime;
  const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
  // qgetenv returns an empty array for both an unset and an empty variable; this flag lets the end
  // of the test restore the right one.
  const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  for (const bool withRuntime : {true, false}) {
    if (withRuntime)
      qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    else
      qunsetenv("XDG_RUNTIME_DIR");
    const QString name = SingleInstance::defaultName();
    const QString folder = QFileInfo(name).path();
    // Without a runtime folder the name falls back to the temporary folder, which users share, so
    // the user id is appended: for root the folder ends in "-0".
    EXPECT_EQ(folder, withRuntime
                          ? runtime.filePath(QStringLiteral("com.marvek.fermival"))
                          : QDir::tempPath() + QStringLiteral("/com.marvek.fermival-%1").arg(::getuid()));
    EXPECT_TRUE(SingleInstance::isPrivateFolder(folder));
  }
  if (had)
    qputenv("XDG_RUNTIME_DIR", old);
  else
    qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
