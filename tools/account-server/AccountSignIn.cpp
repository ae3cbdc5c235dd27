#include "AccountSignIn.h"

#include "DemoGuards.h"
#include "DemoUsers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

#include <chrono>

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

std::optional<uint> connectionUser(const RecordedRequest &request) {
  return demo::loopbackCallerUser({request.localAddress.toStdString(), request.localPort,
                                   request.remoteAddress.toStdString(), request.remotePort});
}

AccountSignIn::AccountSignIn(FakeAccountServer &server, Device device, int pollsBeforeScan, Callers callers)
    : m_server(server),
      m_device(std::move(device)),
      m_pollsBeforeScan(pollsBeforeScan),
      m_callers(std::move(callers)),
      m_sharePage(server, m_device.address),
      m_refreshToken(randomId()) {
  const QString root = FakeAccountServer::kApiRoot;
  // A new QR code: no account yet, so no token to check.
  server.http().route("POST", root + QStringLiteral("/api/v1/auth/gen/code"),
                      [this](const RecordedRequest &r) { return newCode(r); });
  server.http().route("GET", root + QStringLiteral("/api/v1/auth/code"),
                      [this](const RecordedRequest &r) { return codeState(r); });
  // A device the client reaches through the tunnel is a current one (elink
  // 3, with its peer id); without a peer the client can use only its LAN
  // address, which the list can say only as elink 1.
  server.addRoute(
      "GET", QStringLiteral("/api/v1/user/devices"), [this](const RecordedRequest &, const FieldList &) {
        if (m_log) m_log(QStringLiteral("device list: %1 at %2").arg(m_device.name, m_device.address));
        const bool tunnel = !m_device.peer.isEmpty();
        const QJsonObject device{{QStringLiteral("name"), m_device.name},
                                 {QStringLiteral("product"), m_device.model},
                                 {QStringLiteral("model"), m_device.model},
                                 {QStringLiteral("elink"), tunnel ? 3 : 1}};
        const QJsonArray link =
            tunnel ? QJsonArray{QJsonObject{{QStringLiteral("sid"), m_device.peer}}} : QJsonArray();
        return FakeAccountServer::ok(QJsonArray{QJsonObject{{QStringLiteral("uid"), QStringLiteral("1000")},
                                                            {QStringLiteral("sn"), m_server.serial()},
                                                            {QStringLiteral("admin"), 1},
                                                            {QStringLiteral("name"), m_device.name},
                                                            {QStringLiteral("create_at"), kOwnerJoined},
                                                            {QStringLiteral("device"), device},
                                                            {QStringLiteral("link"), link}}});
      });
  // The tunnel state of the devices asked for: the device's own peer is online.
  server.addRoute(
      "POST", QStringLiteral("/api/v2/apps/pptun/status"),
      [this](const RecordedRequest &, const FieldList &f) {
        QJsonArray states;
        for (const QString &sid : f.values(QStringLiteral("sid")) + f.values(QStringLiteral("sid[]")))
          states.append(QJsonObject{
              {QStringLiteral("sid"), sid},
              {QStringLiteral("state"), !sid.isEmpty() && sid == m_device.peer ? QStringLiteral("online")
                                                                               : QStringLiteral("offline")}});
        return FakeAccountServer::ok(states);
      });
  // The signed-in user as the account knows it (the home window asks each
  // time it is shown): its own member record.
  server.addRoute("GET", QStringLiteral("/api/v1/user/info"),
                  [this](const RecordedRequest &, const FieldList &) {
                    const QString own = m_server.ownUid();
                    for (const FakeAccountServer::Member &m : m_server.members()) {
                      if (m.uid != own) continue;
                      return FakeAccountServer::ok(QJsonObject{{QStringLiteral("uid"), m.uid},
                                                               {QStringLiteral("username"), m.username},
                                                               {QStringLiteral("nickname"), m.nickname},
                                                               {QStringLiteral("avatar"), m.avatar},
                                                               {QStringLiteral("phone"), QString()}});
                    }
                    return FakeAccountServer::refused(-40004, QStringLiteral("user not found"));
                  });
  // The phone's scan after the first: the user opens the address (a browser,
  // curl) to sign in again.
  server.http().route("GET", QStringLiteral("/scan"),
                      [this](const RecordedRequest &r) { return scanPage(r); });
  // The renewal sends the refresh token as "token": not the account's token.
  server.http().route("POST", root + QStringLiteral("/api/v1/user/refresh/token"),
                      [this](const RecordedRequest &r) { return renew(r); });
}

void AccountSignIn::addDemoUsers(FakeAccountServer &server) {
  server.setOwnUid(QStringLiteral("1000"));
  // The times each joined the device, as an account server keeps them.
  server.addMember({.uid = QStringLiteral("1000"),
                    .username = QStringLiteral("demo"),
                    .nickname = QStringLiteral("演示用户"),
                    .avatar = QString(),
                    .admin = 1,
                    .createAt = kOwnerJoined,
                    .alias = QString()});
  qint64 joined = kOwnerJoined;
  for (const demo::DemoUser &user : demo::otherDemoUsers()) {
    joined += 9 * 86400 + 3600;
    server.addMember({.uid = user.uid,
                      .username = user.uid,
                      .nickname = user.nickname,
                      .avatar = QString(),
                      .createAt = joined,
                      .alias = QString()});
  }
}

int AccountSignIn::confirmedCodes() const {
  std::lock_guard g(m_mutex);
  return m_confirmed;
}

QString AccountSignIn::refreshToken() const {
  std::lock_guard g(m_mutex);
  return m_refreshToken;
}

bool AccountSignIn::scan() {
  std::lock_guard g(m_mutex);
  // The code on the run's user's window is its newest: a scan takes that one
  // or none, never one made later (after a sign-out).
  for (auto code = m_order.rbegin(); code != m_order.rend(); ++code) {
    const auto it = m_codes.find(*code);
    if (it == m_codes.end() || it->second.owner != m_callers.trusted) continue;
    if (it->second.scanned) break;
    it->second.scanned = true;
    m_firstScan = false;  // the run's first sign-in is this one
    if (m_log) m_log(QStringLiteral("QR code scan: the QR code shown confirms itself"));
    return true;
  }
  if (m_log) m_log(QStringLiteral("QR code scan: no QR code is waiting"));
  return false;
}

Reply AccountSignIn::scanPage(const RecordedRequest &request) {
  // Only the run's own user scans, and never a page of another site.
  const std::optional<uint> caller = m_callers.userOf(request);
  if (demo::fromAnotherSite(request.header("Host").toStdString(), request.header("Origin").toStdString(),
                            request.header("Sec-Fetch-Site").toStdString()) ||
      !caller || *caller != m_callers.trusted)
    return Reply::text(QStringLiteral("不能扫码").toUtf8(), 403);
  const QString said = scan() ? QStringLiteral("已扫码：客户端显示的二维码几秒后确认登录。\n")
                              : QStringLiteral("没有等待扫码的二维码：请在客户端显示二维码后再打开本页。\n");
  return Reply::text(said.toUtf8()).withHeader("Cache-Control", "no-store");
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
  // Only the run's own user stands for the phone that scans, once per scan.
  if (it->second.owner != m_callers.trusted)
    return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 0}});
  if (!it->second.scanned) {
    if (!m_firstScan) return FakeAccountServer::ok(QJsonObject{{QStringLiteral("state"), 0}});
    m_firstScan = false;
    it->second.scanned = true;
  }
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
  const qint64 now = m_clock ? m_clock()
                             : std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
  std::lock_guard g(m_mutex);
  if (presented.isEmpty())
    return FakeAccountServer::refused(-47003, QStringLiteral("授权过期，请重新授权登录"));
  if (presented == m_refreshToken) {
    // Each renewal hands out a new refresh token: the one presented is
    // replaced, and renews only for the grace that follows.
    m_refreshToken = randomId();
    m_replaced = Replaced{presented,
                          QJsonObject{{QStringLiteral("access_token"), m_server.token()},
                                      {QStringLiteral("refresh_token"), m_refreshToken},
                                      {QStringLiteral("at_expires_in"), kLifetimeSeconds}},
                          now};
    if (m_log) m_log(QStringLiteral("tokens renewed"));
    return FakeAccountServer::ok(m_replaced->answer);
  }
  // The answer to the renewal that replaced it may never have reached its
  // caller: the same pair again, for a while.
  if (m_replaced && presented == m_replaced->token && now - m_replaced->at >= 0 &&
      now - m_replaced->at < kReplacedGraceSeconds) {
    if (m_log) m_log(QStringLiteral("tokens renewed again with the refresh token just replaced"));
    return FakeAccountServer::ok(m_replaced->answer);
  }
  return FakeAccountServer::refused(-47003, QStringLiteral("授权过期，请重新授权登录"));
}

}  // namespace demoaccount
