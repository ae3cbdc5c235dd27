// What a local sign-out leaves of the session's secrets in memory: the client
// signs in to the demo device (in a process of its own, so that the device's
// copies are not this process's), signs out through the account menu's exit,
// waits a moment, and its whole writable memory is searched for the password
// and every token of the session, as UTF-8 and as UTF-16.
//
// The password must be gone from every buffer the client holds. Copies are
// still found in buffers the client does not own: Qt's HTTP thread keeps the
// requests it wrote to the socket (headers and body, "session" included) in
// freed memory of its own arena, and Qt's JSON and URL containers free their
// copies unzeroed. The session tokens are found so, and now and then the
// sign-in request itself (when no later request happened to reuse that
// memory): the password as that request's body carries it, in memory of
// another thread's arena than the client's. Those are counted and shown (the
// test's "token copies" and "password copies" properties), not failed on; a
// password anywhere else (the client's own heap, any UTF-16 form, any other
// text around it) fails.
#include "app/ClientApp.h"
#include "app/LocalModeEntry.h"

#include "ClientAppTestKit.h"
#include "common/DRVGlobalInfo.h"
#include "common/SecretWipe.h"
#include "fakes/EventLoop.h"
#include "fakes/ProcessMemory.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/home/AccountExits.h"
#include "ui/widgets/local/LocalModeLoginSheet.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdio>
#include <string>

namespace {

// The password, masked (testkit::MaskedNeedle::kMask) so that this file puts
// no copy of it in memory but the one typed into the sign-in sheet.
QByteArray maskedPassword() {
  static const char kPlain[] = {'M', 'e', 'm', '-', 'c', 'h', 'e', 'c', 'k', '-', 'P', 'w', '7', 'Q', 'z'};
  QByteArray masked;
  for (const char c : kPlain) masked.append(char(uchar(c) ^ testkit::MaskedNeedle::kMask));
  return masked;
}

// Whether a hit of the password is the copy of the sign-in request that Qt's
// HTTP thread wrote to the socket: its UTF-8 form right after the member name,
// in anonymous memory (the arenas of threads other than the main one; the
// client's own buffers are made on the main thread, in "[heap]").
bool isNetworkThreadCopy(const testkit::MemoryHit &hit) {
  return hit.needle == QLatin1String("password (UTF-8)") && hit.region.isEmpty() &&
         hit.before.endsWith(R"("password":")");
}

QString unmask(const QByteArray &masked) {
  QString plain;
  plain.reserve(masked.size());
  for (const char c : masked) plain.append(QChar(uchar(c) ^ testkit::MaskedNeedle::kMask));
  return plain;
}

// The needles of one secret: its UTF-8 and its UTF-16 form.
void addNeedles(QList<testkit::MaskedNeedle> &needles, const QString &secret, const QString &name) {
  if (secret.isEmpty()) return;
  QByteArray utf8 = secret.toUtf8();
  needles << testkit::MaskedNeedle::of(utf8.constData(), utf8.size(), name + QStringLiteral(" (UTF-8)"));
  SecretWipe::wipe(utf8);
  needles << testkit::MaskedNeedle::of(reinterpret_cast<const char *>(secret.constData()),
                                       secret.size() * qsizetype(sizeof(QChar)),
                                       name + QStringLiteral(" (UTF-16)"));
}

quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

class SignOutMemoryTest : public ClientAppFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClientAppFixture::SetUp());
    // No account server: its requests are refused at once on 127.0.0.1
    // (a fake one would keep the tokens of its request log in this process).
    options.centerIP = QStringLiteral("http://127.0.0.1:1");
    port = freePort();
    ASSERT_NE(port, 0);
    // The password reaches the device through a file, never through this
    // process's arguments.
    QFile file(dir.filePath(QStringLiteral("password")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QString plain = unmask(maskedPassword());
    QByteArray bytes = plain.toUtf8();
    file.write(bytes);
    file.close();
    SecretWipe::wipe(bytes);
    SecretWipe::wipe(plain);
    device.setProgram(QStringLiteral(DEMO_DEVICE_PROGRAM));
    device.setArguments({QStringLiteral("--root"), dir.filePath(QStringLiteral("device")),
                         QStringLiteral("--port"), QString::number(port), QStringLiteral("--user"),
                         QStringLiteral("admin"), QStringLiteral("--password-file"), file.fileName()});
    device.setStandardOutputFile(QProcess::nullDevice());
    device.setStandardErrorFile(QProcess::nullDevice());
    device.start();
    ASSERT_TRUE(device.waitForStarted(10000));
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
          QTcpSocket probe;
          probe.connectToHost(QHostAddress::LocalHost, port);
          return probe.waitForConnected(100);
        },
        15000))
        << "the demo device does not answer";
  }
  void TearDown() override {
    DRVMessagePushManager::cancelCurrentTask();
    device.terminate();
    device.waitForFinished(5000);
    ClientAppFixture::TearDown();
  }
  bool homeIsOpen(ClientApp &client) const {
    auto *home = qobject_cast<QWidget *>(client.registry().controller(WindowSlot::Home));
    return home && home->isVisible();
  }

  quint16 port = 0;
  QProcess device;
};

TEST_F(SignOutMemoryTest, NoBufferHoldsThePasswordAfterALocalSignOut) {
  QList<testkit::MaskedNeedle> needles;
  {
    const QByteArray masked = maskedPassword();
    needles << testkit::MaskedNeedle{masked, QStringLiteral("password (UTF-8)")};
    QByteArray wide;
    for (const char c : masked) wide.append(c).append(char(testkit::MaskedNeedle::kMask));
    needles << testkit::MaskedNeedle{wide, QStringLiteral("password (UTF-16)")};
  }
  ClientApp client(options);
  client.showSignInWindow();
  QPointer<LocalModeLoginSheet> sheet = client.localMode().open(false);
  ASSERT_TRUE(sheet);
  QTest::keyClicks(sheet->IPTextLabel, QStringLiteral("127.0.0.1:%1").arg(port));
  QTest::keyClicks(sheet->nameLabel, QStringLiteral("admin"));
  {
    QString plain = unmask(maskedPassword());
    QTest::keyClicks(sheet->passLabel, plain);
    SecretWipe::wipe(plain);
  }
  sheet->loginBtn->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return homeIsOpen(client); }, 20000));
  {
    const std::shared_ptr<UserInfo> record = DRVGlobalInfo::getGlobalUserInfo();
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->session().value_or(QString()).isEmpty());
    addNeedles(needles, record->session().value_or(QString()), QStringLiteral("device session"));
    if (record->access_token() != record->session())
      addNeedles(needles, record->access_token().value_or(QString()), QStringLiteral("access token"));
    addNeedles(needles, record->refresh_token().value_or(QString()), QStringLiteral("refresh token"));
  }
  // The needles were taken while the secrets are there: the search finds them.
  ASSERT_FALSE(testkit::findInMemory(needles).isEmpty()) << "the search cannot see the session's secrets";

  ASSERT_TRUE(client.accountExits());
  client.accountExits()->signOut();
  testkit::spin(1500);
  EXPECT_FALSE(homeIsOpen(client));

  int tokenCopies = 0;
  int passwordCopies = 0;
  for (const testkit::MemoryHit &hit : testkit::findInMemory(needles)) {
    const std::string where =
        hit.needle.toStdString() + " found " + std::to_string(hit.count) + " time(s) in " +
        (hit.region.isEmpty() ? std::string("anonymous memory") : hit.region.toStdString()) + " after \"" +
        hit.before.toStdString() + "\"";
    if (isNetworkThreadCopy(hit)) {
      passwordCopies += hit.count;
      std::printf("password left in Qt's network thread: %s\n", where.c_str());
    } else if (hit.needle.startsWith(QLatin1String("password"))) {
      ADD_FAILURE() << where;
    } else {
      tokenCopies += hit.count;
      std::printf("token left in memory: %s\n", where.c_str());
    }
  }
  RecordProperty("token copies", tokenCopies);
  RecordProperty("password copies", passwordCopies);
}

}  // namespace
