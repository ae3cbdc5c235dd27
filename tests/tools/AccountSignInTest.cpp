// The fake account server's QR codes (tools/account-server): a code confirms
// itself after its polls, and only the latest codes are kept, so a sign-in
// window that keeps asking for new ones does not grow the server.
#include "AccountSignIn.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

namespace {

using demoaccount::AccountSignIn;
using testkit::FakeAccountServer;

TEST(AccountSignInTest, OnlyTheLatestCodesAreKept) {
  FakeAccountServer server;
  AccountSignIn signIn(server, {.address = QStringLiteral("127.0.0.1:1")}, 0);
  httplib::Client client("127.0.0.1", server.http().port());
  const std::string root = FakeAccountServer::kApiRoot.toStdString();
  const auto reply = [](const httplib::Result &res) {
    return res ? QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object() : QJsonObject();
  };
  const auto newCode = [&] {
    return reply(client.Post(root + "/api/v1/auth/gen/code", "", "application/x-www-form-urlencoded"))
        .value("data")
        .toObject()
        .value("code")
        .toString();
  };
  // The code's state, or its refusal's code.
  const auto poll = [&](const QString &code) {
    const QJsonObject answer = reply(client.Get(root + "/api/v1/auth/code?code=" + code.toStdString()));
    return answer.value("result").toBool() ? answer.value("data").toObject().value("state").toInt()
                                           : answer.value("error").toObject().value("code").toInt();
  };
  QStringList codes;
  for (size_t i = 0; i <= AccountSignIn::kMaxCodes; ++i) codes << newCode();
  ASSERT_EQ(codes.size(), qsizetype(AccountSignIn::kMaxCodes) + 1);
  EXPECT_FALSE(codes.last().isEmpty());
  EXPECT_EQ(poll(codes.first()), -40002) << "the oldest is no longer known";
  for (const QString &kept : {codes[1], codes.last()}) {
    EXPECT_EQ(poll(kept), 2) << "scanned";
    EXPECT_EQ(poll(kept), 1) << "confirmed";
  }
  EXPECT_EQ(signIn.confirmedCodes(), 2);
}

}  // namespace
