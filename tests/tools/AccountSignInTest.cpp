// The fake account server's QR codes (tools/account-server): a code confirms
// itself after its polls, only for the local user that asked for it and only
// when that is the run's own user, once per scan (the run's first, then each
// "/scan" the user opens); only the latest codes are kept, so a
// sign-in window that keeps asking for new ones does not grow the server; the
// refresh token is drawn for each server and spent by each renewal (the one
// just replaced renews to the same pair for a minute); the
// program keeps its log to its user.
#include "AccountSignIn.h"
#include "fakes/EventLoop.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <optional>

namespace {

using demoaccount::AccountSignIn;
using testkit::FakeAccountServer;

// One caller of the server: what it asks and what it is answered.
class Caller {
 public:
  // user: the local user the server's callers function places it as (sent
  // in a header the test's function reads), or nothing for the real owner.
  Caller(FakeAccountServer &server, std::optional<uint> user = std::nullopt)
      : m_client("127.0.0.1", server.http().port()) {
    if (user) m_client.set_default_headers({{"X-Test-User", std::to_string(*user)}});
  }
  QString newCode() {
    return answer(m_client.Post(root() + "/api/v1/auth/gen/code", "", kForm))
        .value("data")
        .toObject()
        .value("code")
        .toString();
  }
  // The code's whole answer.
  QJsonObject poll(const QString &code) {
    return answer(m_client.Get(root() + "/api/v1/auth/code?code=" + code.toStdString()));
  }
  // The code's state, or its refusal's code.
  int state(const QString &code) {
    const QJsonObject a = poll(code);
    return a.value("result").toBool() ? a.value("data").toObject().value("state").toInt()
                                      : a.value("error").toObject().value("code").toInt();
  }
  QJsonObject renew(const QString &refreshToken) {
    return answer(m_client.Post(root() + "/api/v1/user/refresh/token",
                                "token=" + QUrl::toPercentEncoding(refreshToken).toStdString(), kForm));
  }

 private:
  static constexpr const char *kForm = "application/x-www-form-urlencoded";
  static std::string root() { return FakeAccountServer::kApiRoot.toStdString(); }
  static QJsonObject answer(const httplib::Result &res) {
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  }
  httplib::Client m_client;
};

// A renewal's refusal code, or 0 for a success.
int refusal(const QJsonObject &answer) {
  return answer.value("result").toBool() ? 0 : answer.value("error").toObject().value("code").toInt();
}

// Places callers by the test's header, as the kernel places them by user.
demoaccount::SignInCallers headerCallers(uint trusted) {
  return {.userOf = [](const testkit::RecordedRequest &r) -> std::optional<uint> {
            bool ok = false;
            const uint user = QString::fromLatin1(r.header("X-Test-User")).toUInt(&ok);
            return ok ? std::optional<uint>(user) : std::nullopt;
          },
          .trusted = trusted};
}

TEST(AccountSignInTest, OnlyTheLatestCodesAreKept) {
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0);
  Caller client(server);  // this process: placed by the kernel as the server's own user
  QStringList codes;
  for (size_t i = 0; i <= AccountSignIn::kMaxCodes; ++i) codes << client.newCode();
  ASSERT_EQ(codes.size(), qsizetype(AccountSignIn::kMaxCodes) + 1);
  EXPECT_FALSE(codes.last().isEmpty());
  EXPECT_EQ(client.state(codes.first()), -40002) << "the oldest is no longer known";
  for (const QString &kept : {codes[1], codes.last()}) {
    EXPECT_EQ(client.state(kept), 2) << "scanned";
    EXPECT_EQ(client.state(kept), 1) << "confirmed";
    signIn.scan();  // the phone scans again
  }
  EXPECT_EQ(signIn.confirmedCodes(), 2);
}

TEST(AccountSignInTest, CodesAreRandomIdsOf128Bits) {
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0);
  Caller client(server);
  QSet<QString> seen;
  for (int i = 0; i < 16; ++i) {
    const QString code = client.newCode();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(code).hasMatch())
        << code.toStdString();
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 16);
}

// Only the user that asked for a code learns its state, and only the run's
// own user's codes are confirmed: another local user that polls the client's
// code, or asks for a code of its own, never gets the account's token.
TEST(AccountSignInTest, ACodeConfirmsOnlyForTheRunsUserThatAskedForIt) {
  constexpr uint kRunUser = 1000, kOther = 2000;
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 1, headerCallers(kRunUser));
  Caller client(server, kRunUser), other(server, kOther), unplaced(server, std::nullopt);

  const QString code = client.newCode();
  ASSERT_FALSE(code.isEmpty());
  const QString othersCode = other.newCode();
  ASSERT_FALSE(othersCode.isEmpty());
  EXPECT_TRUE(unplaced.newCode().isEmpty()) << "a caller the server cannot place gets no code";
  for (int i = 0; i < 10; ++i) {
    for (Caller *c : {&other, &unplaced}) {
      const QJsonObject answer = c->poll(code);
      EXPECT_FALSE(answer.value("result").toBool());
      EXPECT_EQ(answer.value("error").toObject().value("code").toInt(), -40002)
          << "another's code is unknown";
      EXPECT_FALSE(answer.value("data").toObject().contains("access_token"));
    }
    const QJsonObject own = other.poll(othersCode);
    EXPECT_EQ(own.value("data").toObject().value("state").toInt(), 0) << "nobody scans another user's code";
    EXPECT_FALSE(own.value("data").toObject().contains("access_token"));
    EXPECT_EQ(client.state(othersCode), -40002);
  }
  EXPECT_EQ(client.state(code), 0) << "the others' polls moved nothing";
  EXPECT_EQ(client.state(code), 2);
  const QJsonObject confirmed = client.poll(code).value("data").toObject();
  EXPECT_EQ(confirmed.value("state").toInt(), 1);
  EXPECT_EQ(confirmed.value("access_token").toString(), server.token());
  EXPECT_EQ(confirmed.value("refresh_token").toString(), signIn.refreshToken());
  EXPECT_EQ(other.state(code), -40002) << "not even once it is confirmed";
  EXPECT_EQ(signIn.confirmedCodes(), 1);
}

// The run's first code confirms itself; after that a code waits, however
// often it is polled (a sign-out stays signed out), until the user scans
// again: "/scan" opened by the run's own user, never by another user or a
// page of another site. A scan confirms one code.
TEST(AccountSignInTest, OnlyTheFirstCodeConfirmsItselfAndEachScanOneMore) {
  constexpr uint kRunUser = 1000, kOther = 2000;
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0, headerCallers(kRunUser));
  Caller client(server, kRunUser);
  const QString runs = client.newCode();
  EXPECT_EQ(client.state(runs), 2);
  EXPECT_EQ(client.state(runs), 1) << "the run's first sign-in";
  const QString first = client.newCode();  // the sign-in window after a sign-out
  const auto scan = [&](std::optional<uint> user, httplib::Headers headers = {}) {
    httplib::Client browser("127.0.0.1", server.http().port());
    if (user) headers.emplace("X-Test-User", std::to_string(*user));
    const auto res = browser.Get("/scan", headers);
    return res ? res->status : -1;
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(client.state(first), 0) << "still signed out";
  EXPECT_EQ(scan(kOther), 403);
  EXPECT_EQ(scan(kRunUser, {{"Origin", "http://evil.example"}}), 403);
  EXPECT_EQ(scan(kRunUser, {{"Sec-Fetch-Site", "cross-site"}}), 403);
  EXPECT_EQ(scan(std::nullopt), 403);
  EXPECT_EQ(client.state(first), 0) << "no scan came through";

  EXPECT_EQ(scan(kRunUser, {{"Sec-Fetch-Site", "none"}}), 200) << "the address typed in the user's browser";
  EXPECT_EQ(scan(kRunUser), 200) << "scans do not pile up";
  EXPECT_EQ(client.state(first), 2);
  EXPECT_EQ(client.state(first), 1);
  const QString next = client.newCode();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.state(next), 0) << "one scan, one sign-in";
  EXPECT_EQ(signIn.confirmedCodes(), 2);
}

// A scan confirms the code shown at that moment or none: "/scan" opened while
// signed in (a reloaded tab) leaves nothing armed, and the next sign-out
// stays signed out.
TEST(AccountSignInTest, AScanWhileSignedInLeavesTheNextSignOutSignedOut) {
  constexpr uint kRunUser = 1000;
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0, headerCallers(kRunUser));
  Caller client(server, kRunUser);
  const QString runs = client.newCode();
  EXPECT_EQ(client.state(runs), 2);
  ASSERT_EQ(client.state(runs), 1) << "signed in";
  httplib::Client browser("127.0.0.1", server.http().port());
  for (int i = 0; i < 2; ++i) {
    const auto res = browser.Get("/scan", {{"X-Test-User", std::to_string(kRunUser)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_FALSE(signIn.scan()) << "no code is shown while signed in";
  const QString afterSignOut = client.newCode();  // the window after 退出登录
  for (int i = 0; i < 20; ++i) ASSERT_EQ(client.state(afterSignOut), 0) << "still signed out";
  EXPECT_TRUE(signIn.scan()) << "the code on the window now";
  EXPECT_EQ(client.state(afterSignOut), 2);
  EXPECT_EQ(client.state(afterSignOut), 1);
  EXPECT_EQ(signIn.confirmedCodes(), 2);
}

TEST(AccountSignInTest, OnlyTheCurrentRefreshTokenRenewsAndEachServerDrawsItsOwn) {
  FakeAccountServer server, second;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0);
  AccountSignIn secondSignIn(second, {.address = QStringLiteral("127.0.0.1:1")}, 0);
  const QString first = signIn.refreshToken();
  EXPECT_GE(first.size(), 32);
  EXPECT_NE(first, secondSignIn.refreshToken()) << "drawn per server, never a constant";
  EXPECT_NE(first, QStringLiteral("account-refresh-1"));

  std::atomic<qint64> now{1000};
  signIn.setClock([&now] { return now.load(); });
  Caller caller(server);
  for (const QString &madeUp : {QString(), QStringLiteral("account-refresh-1"), secondSignIn.refreshToken(),
                                first.left(first.size() - 1)}) {
    const QJsonObject answer = caller.renew(madeUp);
    EXPECT_EQ(refusal(answer), -47003) << madeUp.toStdString();
    EXPECT_FALSE(answer.value("data").toObject().contains("access_token"));
  }
  const QJsonObject renewed = caller.renew(first).value("data").toObject();
  EXPECT_EQ(renewed.value("access_token").toString(), server.token());
  const QString next = renewed.value("refresh_token").toString();
  EXPECT_FALSE(next.isEmpty());
  EXPECT_NE(next, first);
  EXPECT_EQ(next, signIn.refreshToken());
  now += AccountSignIn::kReplacedGraceSeconds;
  EXPECT_EQ(refusal(caller.renew(first)), -47003) << "a spent refresh token renews nothing";
  EXPECT_EQ(refusal(caller.renew(next)), 0);
}

// An answer can be lost on its way: the refresh token a renewal has just
// replaced renews for a minute more, answered with the pair that renewal
// gave; a minute later, or once the next token was replaced too, it renews
// nothing.
TEST(AccountSignInTest, TheRefreshTokenJustReplacedRenewsToTheSamePairForAMinute) {
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0);
  std::atomic<qint64> now{1000};
  signIn.setClock([&now] { return now.load(); });
  Caller caller(server);
  const QString first = signIn.refreshToken();
  const QJsonObject given = caller.renew(first);
  ASSERT_EQ(refusal(given), 0);
  const QString second = given.value("data").toObject().value("refresh_token").toString();
  ASSERT_FALSE(second.isEmpty());
  ASSERT_NE(second, first);

  now += AccountSignIn::kReplacedGraceSeconds - 1;
  const QJsonObject again = caller.renew(first);
  EXPECT_EQ(refusal(again), 0) << "within the minute";
  EXPECT_EQ(again.value("data").toObject(), given.value("data").toObject()) << "the pair it gave";
  EXPECT_EQ(signIn.refreshToken(), second) << "nothing new handed out";
  now += 1;
  EXPECT_EQ(refusal(caller.renew(first)), -47003) << "a minute after";
  EXPECT_EQ(signIn.refreshToken(), second);

  // The second token renews, so the first is no longer the one just replaced.
  now += 3600;
  const QJsonObject third = caller.renew(second);
  ASSERT_EQ(refusal(third), 0);
  EXPECT_EQ(refusal(caller.renew(first)), -47003) << "an older token, within the minute";
  const QJsonObject secondAgain = caller.renew(second);
  EXPECT_EQ(refusal(secondAgain), 0);
  EXPECT_EQ(secondAgain.value("data").toObject(), third.value("data").toObject());
  EXPECT_EQ(signIn.refreshToken(), third.value("data").toObject().value("refresh_token").toString());
}

// The program as scripts/run.sh starts it, its output sent to a file the
// shell made with its umask: the file becomes the user's alone, and carries
// no code or token.
TEST(AccountSignInTest, TheProgramKeepsItsLogToItsUser) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tokenPath = dir.filePath(QStringLiteral("token"));
  QFile token(tokenPath);
  ASSERT_TRUE(token.open(QIODevice::WriteOnly));
  token.write("token-of-the-test-run");
  token.close();
  const QString logPath = dir.filePath(QStringLiteral("log"));
  QFile log(logPath);
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.close();
  ASSERT_TRUE(QFile::setPermissions(
      logPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  QProcess server;
  server.setStandardOutputFile(logPath, QIODevice::Append);
  server.setStandardErrorFile(logPath, QIODevice::Append);
  server.start(
      QStringLiteral(ACCOUNT_SERVER_PROGRAM),
      {QStringLiteral("--device"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--token-file"), tokenPath});
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray text;
  const bool listening = testkit::waitUntil(
      [&] {
        QFile f(logPath);
        text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        return text.contains("account server listening on");
      },
      30000);
  EXPECT_TRUE(listening) << text.toStdString();
  EXPECT_EQ(QFileInfo(logPath).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
            0);
  EXPECT_FALSE(text.contains("token-of-the-test-run"));
  server.terminate();
  EXPECT_TRUE(server.waitForFinished(10000));
}

}  // namespace
