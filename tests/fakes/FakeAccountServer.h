#pragma once
// A stateful stand-in for the account server, over HTTPS on 127.0.0.1, for
// the screens' tests and end-to-end runs: it keeps one device's members,
// share links, terminals and invitation codes in memory, answers the client's
// requests under "/drvserver/api/..." with the server's envelope
// {"result", "data", "error": {"code", "msg"}}, and records every request.
//
//   testkit::TestCertificateAuthority authority;     // trusted by the client
//   testkit::FakeAccountServer account(authority);
//   account.addMember({.uid = "1001", .username = "alice", .admin = 1});
//   ... point the client's "CENTER_IP" setting at account.centerIp(), put
//       account.token() and account.serial() into the session record ...
//   EXPECT_EQ(account.http().requestsTo("/drvserver/api/v1/user/remove").size(), 1);
//
// Every request must carry the account's token (form field or query "token")
// and, where the client sends one, its serial number ("sn"): a wrong or
// missing token is refused with -40001, a foreign serial with -40004.
//
// Families of routes: the members and binding of the device, invitation
// codes and remark names, share links (with the content of a link by its
// code and password, which needs no token), terminals, the client upgrade
// check and the operation log are built in. A later family adds its routes in a
// file of its own through http() and the helpers below (checkAccount, ok,
// refused), keeping its state in a struct of its own.
//
// Threading: the server runs its own threads; every public function may be
// called from any thread (one lock guards the state).

#include "fakes/FakeHttpServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace testkit {

class TestCertificateAuthority;

class FakeAccountServer {
 public:
  // A user of the device as the member list carries it.
  struct Member {
    QString uid;
    QString username;
    QString nickname;
    QString avatar;  // an address, "native:/..." or empty
    int admin = 0;   // 1 or more: an administrator of the device
    qint64 createAt = 0;
    QString alias;  // the remark name the signed-in user gave
  };
  // One share link kept on the server.
  struct Link {
    qint64 id = 0;
    QString title;
    QString code;
    QString password;
    QString files;  // the "files" field as the client sent it (JSON text)
    qint64 duration = 0;
    qint64 createAt = 0;
  };
  // One terminal (a client installation) of a user.
  struct Terminal {
    QString id;
    QString client;  // "mac", "ios", "android", "windows", ...
    QString name;
    qint64 createDate = 0;
  };

  static inline const QString kApiRoot = QStringLiteral("/drvserver");
  static constexpr int kTokenRefused = -40001;
  static constexpr int kForeignDevice = -40004;

  explicit FakeAccountServer(const TestCertificateAuthority &authority);
  // Plain HTTP on 127.0.0.1, for the tool that runs beside the demo device
  // (tools/account-server): a client needs no test authority to trust it.
  FakeAccountServer();
  ~FakeAccountServer();
  FakeAccountServer(const FakeAccountServer &) = delete;
  FakeAccountServer &operator=(const FakeAccountServer &) = delete;

  // What the client's "CENTER_IP" setting holds: the address without the API
  // root (the client appends "/drvserver").
  QString centerIp() const { return m_http.baseUrl(); }
  FakeHttpServer &http() { return m_http; }

  // The signed-in account and its device.
  QString token() const;
  QString serial() const;
  void setAccount(const QString &token, const QString &serial);
  // The uid of the signed-in user (the owner of new links).
  void setOwnUid(const QString &uid);
  QString ownUid() const;

  // ---- State ----
  void addMember(Member member);
  std::vector<Member> members() const;
  std::vector<Link> links() const;
  void addLink(Link link);
  // An extraction code tried on the link with code: the link when the code
  // opens it. Each link takes kMaxWrongCodes wrong codes; then it opens for
  // no code any more (Locked), so nobody guesses a link's code.
  enum class Extraction { Open, Wrong, Locked, NoLink };
  static constexpr int kMaxWrongCodes = 10;
  Extraction tryExtractionCode(const QString &code, const QString &password, Link *link = nullptr);
  void setTerminals(const QString &uid, std::vector<Terminal> terminals, int max);
  std::vector<Terminal> terminals(const QString &uid) const;
  // The next invitation code handed out (then "INV" plus a counter).
  void setNextInviteCode(const QString &code);
  bool isUnbound() const;
  QString deviceName() const;
  void setDeviceName(const QString &name);
  // The "data" of the upgrade check; nothing: the check is refused.
  void setUpgrade(std::optional<QJsonObject> data);
  // The operations the client logged: {"action", "dev_src_ver", "dev_dst_ver"}.
  QJsonArray operations() const;
  // A code that every request to the API path answers with, until cleared.
  void refuse(const QString &apiPath, int code, const QString &msg = QString());
  void clearRefusals();

  // ---- Helpers for families of routes ----
  // The request's fields: the form body, the parts of a multipart body, else the query.
  static FieldList fields(const RecordedRequest &request);
  // The refusal for a request without the account's token or serial (sn is
  // checked only when the request carries one), or nothing when it passes.
  std::optional<Reply> checkAccount(const RecordedRequest &request) const;
  static Reply ok(const QJsonValue &data = QJsonValue::Undefined);
  static Reply refused(int code, const QString &msg);
  // Adds a route under the API root ("/api/v1/...") that first checks the
  // account and any refusal set for it.
  void addRoute(const QByteArray &method, const QString &apiPath,
                std::function<Reply(const RecordedRequest &, const FieldList &)> handler);

 private:
  void installBuiltIns();
  QJsonArray memberList() const;  // the lock is held
  Reply createLink(const FieldList &fields);
  Reply listLinks(const FieldList &fields) const;
  Reply deleteLinks(const FieldList &fields);
  // A link's content for whoever has its code and password (no token): its
  // own file (FakeAccountShareRoutes.cpp).
  void installShareDetail();
  Reply shareDetail(const FieldList &query);

  FakeHttpServer m_http;
  mutable std::mutex m_mutex;  // guards everything below
  QString m_token = QStringLiteral("account-token-1");
  QString m_serial = QStringLiteral("DEMO0000000001");
  QString m_ownUid = QStringLiteral("1000");
  std::vector<Member> m_members;
  std::vector<Link> m_links;
  std::map<QString, int> m_wrongCodes;  // per link code: the wrong extraction codes tried
  qint64 m_nextLinkId = 1;
  std::map<QString, std::pair<std::vector<Terminal>, int>> m_terminals;
  QString m_nextInviteCode;
  int m_inviteCounter = 0;
  bool m_unbound = false;
  QString m_deviceName = QStringLiteral("Demo device");
  std::optional<QJsonObject> m_upgrade;
  QJsonArray m_operations;
  std::map<QString, std::pair<int, QString>> m_refusals;
};

}  // namespace testkit
