#include "AccountSignIn.h"

#include "DemoUsers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

namespace demoaccount {

using testkit::FakeAccountServer;
using testkit::FieldList;
using testkit::RecordedRequest;
using testkit::Reply;

namespace {

// A secret of 128 bits as text.
QString randomId() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

}  // namespace

AccountSignIn::AccountSignIn(FakeAccountServer &server, Device device, int pollsBeforeScan, Callers callers)
    : m_server(server),
      m_device(std::move(device)),
      m_pollsBeforeScan(pollsBeforeScan),
      m_callers(std::move(callers)),
      m_refreshToken(randomId()) {
  const QString root = FakeAccountServer::kApiRoot;
  // A new QR code: no account yet, so no token to check.
  server.http().route("POST", root + QStringLiteral("/api/v1/auth/gen/code"),
                      [this](const RecordedRequest &r) { return newCode(r); });
  server.http().route("GET", root + QStringLiteral("/api/v1/auth/code"),
                      [this](const RecordedRequest &r) { return codeState(r); });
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
  server.http().route("POST", root + QStringLiteral("/api/v1/user/refresh/token"),
                      [this](const RecordedRequest &r) { return renew(r); });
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

QString AccountSignIn::refreshToken() const {
  std::lock_guard g(m_mutex);
  return m_refreshToken;
}

Reply AccountSignIn::newCode(const RecordedRequest &request) {
  // A caller the server cannot place gets no code: nobody could poll it.
  const std::optional<uint> owner = m_callers.userOf(request);
  if (!owner) return FakeAccountServer::refused(-40000, QStringLiteral("unknown caller"));
  std::lock_guard g(m_mutex);
  QString code = randomId();
  while (m_codes.count(code)) code = randomId();
  m_codes[code] = Code{.owner = *owner};
  m_order.push_back(code);
  if (m_order.size() > kMaxCodes) {
    m_codes.erase(m_order.front());
    m_order.pop_front();
  }
  return FakeAccountServer::ok(QJsonObject{{QStringLiteral("code"), code}});
}

Reply AccountSignIn::codeState(const RecordedRequest &request) {
  const std::optional<uint> caller = m_callers.userOf(request);
  std::lock_guard g(m_mutex);
  auto it = m_codes.find(request.query.value(QStringLiteral("code")));
  // Another user's code reads as unknown: whether it exists is its owner's.
  if (it == m_codes.end() || !caller || *caller != it->second.owner)
    return FakeAccountServer::refused(-40002, QStringLiteral("code not found"));
  // Only the run's own user stands for the phone that scans.
  if (it->second.owner != m_callers.trusted)
    return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 0}});
  const int poll = it->second.polls++;
  if (poll < m_pollsBeforeScan) return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 0}});
  if (poll == m_pollsBeforeScan) return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 2}});
  if (poll == m_pollsBeforeScan + 1) {
    ++m_confirmed;
    if (m_log) m_log(QStringLiteral("QR code confirmed"));
  }
  return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 1},
                                           {QStringLiteral("access_token"), m_server.token()},
                                           {QStringLiteral("refresh_token"), m_refreshToken},
                                           {QStringLiteral("sn"), m_server.serial()},
                                           {QStringLiteral("lan_ip"), m_device.address},
                                           {QStringLiteral("code"), it->first}});
}

Reply AccountSignIn::renew(const RecordedRequest &request) {
  const QString presented = FakeAccountServer::fields(request).value(QStringLiteral("token"));
  std::lock_guard g(m_mutex);
  if (presented.isEmpty() || presented != m_refreshToken)
    return FakeAccountServer::refused(-47003, QStringLiteral("授权过期，请重新授权登录"));
  // Each renewal hands out a new refresh token: the one presented is spent.
  m_refreshToken = randomId();
  if (m_log) m_log(QStringLiteral("tokens renewed"));
  return FakeAccountServer::ok(QJsonObject{{QStringLiteral("access_token"), m_server.token()},
                                           {QStringLiteral("refresh_token"), m_refreshToken},
                                           {QStringLiteral("at_expires_in"), kLifetimeSeconds}});
}

}  // namespace demoaccount
