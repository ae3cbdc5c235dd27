#include "AccountSignIn.h"

#include "DemoUsers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace demoaccount {

using testkit::FakeAccountServer;
using testkit::FieldList;
using testkit::RecordedRequest;
using testkit::Reply;

AccountSignIn::AccountSignIn(FakeAccountServer &server, Device device, int pollsBeforeScan)
    : m_server(server), m_device(std::move(device)), m_pollsBeforeScan(pollsBeforeScan) {
  const QString root = FakeAccountServer::kApiRoot;
  // A new QR code: no account yet, so no token to check.
  server.http().route("POST", root + QStringLiteral("/api/v1/auth/gen/code"),
                      [this](const RecordedRequest &) {
                        std::lock_guard g(m_mutex);
                        const QString code = QStringLiteral("QR%1").arg(++m_codes, 6, 10, QLatin1Char('0'));
                        m_polls[code] = 0;
                        m_order.push_back(code);
                        if (m_order.size() > kMaxCodes) {
                          m_polls.erase(m_order.front());
                          m_order.pop_front();
                        }
                        return FakeAccountServer::ok(QJsonObject{{QStringLiteral("code"), code}});
                      });
  server.http().route("GET", root + QStringLiteral("/api/v1/auth/code"), [this](const RecordedRequest &r) {
    return codeState(r.query.value(QStringLiteral("code")));
  });
  server.addRoute(
      "GET", QStringLiteral("/api/v1/user/devices"), [this](const RecordedRequest &, const FieldList &) {
        if (m_log) m_log(QStringLiteral("device list: %1 at %2").arg(m_device.name, m_device.address));
        const QJsonObject device{{QStringLiteral("name"), m_device.name},
                                 {QStringLiteral("product"), m_device.model},
                                 {QStringLiteral("model"), m_device.model},
                                 {QStringLiteral("elink"), 1}};
        return FakeAccountServer::ok(QJsonArray{QJsonObject{{QStringLiteral("uid"), QStringLiteral("1000")},
                                                            {QStringLiteral("sn"), m_server.serial()},
                                                            {QStringLiteral("admin"), 1},
                                                            {QStringLiteral("name"), m_device.name},
                                                            {QStringLiteral("create_at"), 1700000000},
                                                            {QStringLiteral("device"), device},
                                                            {QStringLiteral("link"), QJsonArray()}}});
      });
  // The renewal sends the refresh token as "token": not the account's token.
  server.http().route(
      "POST", root + QStringLiteral("/api/v1/user/refresh/token"), [this](const RecordedRequest &r) {
        if (FakeAccountServer::fields(r).value(QStringLiteral("token")) != kRefreshToken)
          return FakeAccountServer::refused(-47003, QStringLiteral("授权过期，请重新授权登录"));
        return FakeAccountServer::ok(QJsonObject{{QStringLiteral("access_token"), m_server.token()},
                                                 {QStringLiteral("refresh_token"), kRefreshToken},
                                                 {QStringLiteral("at_expires_in"), kLifetimeSeconds}});
      });
}

void AccountSignIn::addDemoUsers(FakeAccountServer &server) {
  server.setOwnUid(QStringLiteral("1000"));
  server.addMember({.uid = QStringLiteral("1000"),
                    .username = QStringLiteral("demo"),
                    .nickname = QStringLiteral("演示用户"),
                    .avatar = QString(),
                    .admin = 1,
                    .alias = QString()});
  for (const demo::DemoUser &user : demo::otherDemoUsers())
    server.addMember({.uid = user.uid,
                      .username = user.uid,
                      .nickname = user.nickname,
                      .avatar = QString(),
                      .alias = QString()});
}

int AccountSignIn::confirmedCodes() const {
  std::lock_guard g(m_mutex);
  return m_confirmed;
}

Reply AccountSignIn::codeState(const QString &code) {
  std::lock_guard g(m_mutex);
  auto it = m_polls.find(code);
  if (it == m_polls.end()) return FakeAccountServer::refused(-40002, QStringLiteral("code not found"));
  const int poll = it->second++;
  if (poll < m_pollsBeforeScan) return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 0}});
  if (poll == m_pollsBeforeScan) return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 2}});
  if (poll == m_pollsBeforeScan + 1) {
    ++m_confirmed;
    if (m_log) m_log(QStringLiteral("QR code %1 confirmed").arg(code));
  }
  return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 1},
                                           {QStringLiteral("access_token"), m_server.token()},
                                           {QStringLiteral("refresh_token"), kRefreshToken},
                                           {QStringLiteral("sn"), m_server.serial()},
                                           {QStringLiteral("lan_ip"), m_device.address},
                                           {QStringLiteral("code"), code}});
}

}  // namespace demoaccount
