/*
 * Serves the account API from state held in memory: tests seed and read it through the accessors,
 * while requests read and change the same fields from the HTTP server's threads. Both constructors
 * register the routes through installBuiltIns. A request to a route made by addRoute passes the
 * refusal map, then checkAccount, then its handler, which takes m_mutex itself and answers through
 * ok or refused. The mutex is not recursive, so code holding it must not call a function that
 * locks it again; memberList relies on its caller's lock instead.
 */
#include "fakes/FakeAccountServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace testkit {

namespace {

QString text(const char *literal) {
  return QString::fromLatin1(literal);
}

}  // namespace

FakeAccountServer::FakeAccountServer(const TestCertificateAuthority &authority) : m_http(authority) {
  installBuiltIns();
}

FakeAccountServer::FakeAccountServer() {
  installBuiltIns();
}

FakeAccountServer::~FakeAccountServer() = default;

// ---- State ---------------------------------------------------------------------------

QString FakeAccountServer::token() const {
  std::lock_guard g(m_mutex);
  return m_token;
}

QString FakeAccountServer::serial() const {
  std::lock_guard g(m_mutex);
  return m_serial;
}

void FakeAccountServer::setAccount(const QString &token, const QString &serial) {
  // Token and serial change under one lock, so checkAccount never compares a request against a new
  // token paired with an old serial.
  std::lock_guard g(m_mutex);
  m_token = token;
  m_serial = serial;
}

QString FakeAccountServer::ownUid() const {
  std::lock_guard g(m_mutex);
  return m_ownUid;
}

void FakeAccountServer::setOwnUid(const QString &uid) {
  std::lock_guard g(m_mutex);
  m_ownUid = uid;
}

void FakeAccountServer::addMember(Member member) {
  std::lock_guard g(m_mutex);
  m_members.push_back(std::move(member));
}

std::vector<FakeAccountServer::Member> FakeAccountServer::members() const {
  // The return value is copied while the lock is held, so the caller gets a snapshot that later
  // requests do not change.
  std::lock_guard g(m_mutex);
  return m_members;
}

std::vector<FakeAccountServer::Link> FakeAccountServer::links() const {
  std::lock_guard g(m_mutex);
  return m_links;
}

void FakeAccountServer::addLink(Link link) {
  std::lock_guard g(m_mutex);
  // An id of 0 asks for the next free one; any other id is kept as given and not checked against
  // the links already stored.
  if (link.id == 0) link.id = m_nextLinkId;
  // Keeps the counter above every id seen so far, so createLink cannot hand out a used one. With
  // the counter at 1, adding id 7 moves it to 8; adding id 3 after that moves it to 9, which skips
  // a number but never goes back.
  m_nextLinkId = std::max(m_nextLinkId, link.id) + 1;
  m_links.push_back(std::move(link));
}

void FakeAccountServer::setTerminals(const QString &uid, std::vector<Terminal> terminals, int max) {
  std::lock_guard g(m_mutex);
  // Replaces both the list and the limit of this uid; nothing is merged with an earlier call.
  m_terminals[uid] = {std::move(terminals), max};
}

std::vector<FakeAccountServer::Terminal> FakeAccountServer::terminals(const QString &uid) const {
  std::lock_guard g(m_mutex);
  auto it = m_terminals.find(uid);
  // An unknown uid and a user without terminals both give an empty list. Using find keeps the
  // lookup from creating an entry, which the terminal routes would then treat as a known user.
  return it == m_terminals.end() ? std::vector<Terminal>() : it->second.first;
}

void FakeAccountServer::setNextInviteCode(const QString &code) {
  std::lock_guard g(m_mutex);
  m_nextInviteCode = code;
}

bool FakeAccountServer::isUnbound() const {
  std::lock_guard g(m_mutex);
  return m_unbound;
}

QString FakeAccountServer::deviceName() const {
  std::lock_guard g(m_mutex);
  return m_deviceName;
}

void FakeAccountServer::setDeviceName(const QString &name) {
  std::lock_guard g(m_mutex);
  m_deviceName = name;
}

void FakeAccountServer::setUpgrade(std::optional<QJsonObject> data) {
  std::lock_guard g(m_mutex);
  m_upgrade = std::move(data);
}

QJsonArray FakeAccountServer::operations() const {
  std::lock_guard g(m_mutex);
  return m_operations;
}

void FakeAccountServer::refuse(const QString &apiPath, int code, const QString &msg) {
  std::lock_guard g(m_mutex);
  // Keyed by path alone, so one entry refuses GET and POST alike where a path has both, as
  // "/api/v2/user/share/file" does. A second call for the same path overwrites the first.
  m_refusals[apiPath] = {code, msg.isEmpty() ? QStringLiteral("refused") : msg};
}

void FakeAccountServer::clearRefusals() {
  std::lock_guard g(m_mutex);
  m_refusals.clear();
}

// ---- Helpers -------------------------------------------------------------------------

FieldList FakeAccountServer::fields(const RecordedRequest &request) {
  // Exactly one source is chosen by the kind of body, without merging: a form POST yields its form
  // only, and values it also has in the query must be read from request.query.
  if (request.bodyKind == BodyKind::Form) return request.form;
  if (request.bodyKind == BodyKind::Multipart) {
    FieldList parts;
    // Each part is decoded as UTF-8 text and its order is kept, so parts that share a name stay
    // separate entries.
    for (const MultipartPart &part : request.parts) parts.append(part.name, QString::fromUtf8(part.data));
    return parts;
  }
  return request.query;
}

std::optional<Reply> FakeAccountServer::checkAccount(const RecordedRequest &request) const {
  const FieldList given = fields(request);
  // A GET carries its values in the query; a form POST may carry some there too.
  auto value = [&](const QString &name) {
    // The body wins when a name occurs in both places; the query is only the fallback.
    return given.contains(name) ? given.value(name) : request.query.value(name);
  };
  // Taken after the fields are gathered, since only m_token and m_serial need it. Callers must not
  // hold the lock already.
  std::lock_guard g(m_mutex);
  // The token is compared before the serial, so a request with both wrong is answered with
  // kTokenRefused.
  if (value(QStringLiteral("token")) != m_token)
    return refused(kTokenRefused, QStringLiteral("token invalid"));
  // Presence is tested apart from the value: a request without "sn" passes, while one that sends
  // an empty "sn" is still compared with m_serial.
  const bool hasSn = given.contains(QStringLiteral("sn")) || request.query.contains(QStringLiteral("sn"));
  if (hasSn && value(QStringLiteral("sn")) != m_serial)
    return refused(kForeignDevice, QStringLiteral("device not found"));
  return std::nullopt;
}

Reply FakeAccountServer::ok(const QJsonValue &data) {
  QJsonObject body{{QStringLiteral("result"), true}};
  // An undefined value leaves the "data" key out altogether, whereas a null value would still be
  // written as "data": null.
  if (!data.isUndefined()) body.insert(QStringLiteral("data"), data);
  return Reply::json(body);
}

Reply FakeAccountServer::refused(int code, const QString &msg) {
  return Reply::json(QJsonObject{
      {QStringLiteral("result"), false},
      {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}}}});
}

void FakeAccountServer::addRoute(const QByteArray &method, const QString &apiPath,
                                 std::function<Reply(const RecordedRequest &, const FieldList &)> handler) {
  // The handler is moved into the closure because it outlives this call; the closure also keeps
  // this, which is why the routes belong to one server object and cannot follow a copy.
  m_http.route(method, kApiRoot + apiPath,
               [this, apiPath, handler = std::move(handler)](const RecordedRequest &request) {
                 {
                   // This lock ends with the inner block. checkAccount and the handlers lock the
                   // same mutex, so keeping it any longer would deadlock the request.
                   std::lock_guard g(m_mutex);
                   auto it = m_refusals.find(apiPath);
                   // Comes before the account check, so a refusal set by a test is answered even
                   // to a request with a wrong token.
                   if (it != m_refusals.end()) return refused(it->second.first, it->second.second);
                 }
                 if (auto refusal = checkAccount(request)) return *refusal;
                 return handler(request, fields(request));
               });
}

// ---- Built-in families -----------------------------------------------------------------

QJsonArray FakeAccountServer::memberList() const {
  QJsonArray list;
  for (const Member &m : m_members)
    list.append(QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("uid"), m.uid},
                                                                 {QStringLiteral("username"), m.username},
                                                                 {QStringLiteral("nickname"), m.nickname},
                                                                 {QStringLiteral("avatar"), m.avatar},
                                                                 {QStringLiteral("alias_name"), m.alias},
                                                                 {QStringLiteral("create_at"), m.createAt}}},
                            {QStringLiteral("admin"), m.admin >= 1},  // a truth value here
                            {QStringLiteral("create_at"), m.createAt}});
  return list;
}

void FakeAccountServer::installBuiltIns() {
  // Members and binding of the device.
  addRoute("GET", text("/api/v1/user/device/members"), [this](const RecordedRequest &, const FieldList &) {
    std::lock_guard g(m_mutex);
    return ok(memberList());
  });
  addRoute("POST", text("/api/v1/user/remove"), [this](const RecordedRequest &, const FieldList &f) {
    std::lock_guard g(m_mutex);
    const QString uid = f.value(QStringLiteral("del_uid"));
    // erase_if returns how many entries went. Every member with this uid is removed, and a count
    // of 0 becomes the "user not found" refusal.
    const auto gone = std::erase_if(m_members, [&](const Member &m) { return m.uid == uid; });
    return gone ? ok(QJsonArray()) : refused(-40004, QStringLiteral("user not found"));
  });
  addRoute("POST", text("/api/v1/user/unbind"), [this](const RecordedRequest &, const FieldList &) {
    std::lock_guard g(m_mutex);
    // Only the flag is set: members, links and terminals stay, and later requests are still
    // answered as before.
    m_unbound = true;
    return ok(QJsonObject());
  });
  addRoute("POST", text("/api/v1/device/info"), [this](const RecordedRequest &, const FieldList &f) {
    std::lock_guard g(m_mutex);
    m_deviceName = f.value(QStringLiteral("name"));
    return ok(QJsonArray());
  });

  // Invitation codes and remark names.
  addRoute("POST", text("/api/v1/user/invite/gen/code"), [this](const RecordedRequest &, const FieldList &) {
    std::lock_guard g(m_mutex);
    // A code set by the test is used once and then cleared. It does not advance the counter, so
    // the first generated code is INV0001 even after a preset one.
    QString code = m_nextInviteCode;
    m_nextInviteCode.clear();
    if (code.isEmpty()) code = QStringLiteral("INV%1").arg(++m_inviteCounter, 4, 10, QLatin1Char('0'));
    return ok(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("expires_in"), 600}});
  });
  addRoute("POST", text("/api/v2/user/friend/alias"), [this](const RecordedRequest &, const FieldList &f) {
    std::lock_guard g(m_mutex);
    const QString uid = f.value(QStringLiteral("frd_uid"));
    // Stops at the first member with the uid, so if a uid was added twice only the earlier entry
    // gets the alias.
    for (Member &m : m_members)
      if (m.uid == uid) {
        m.alias = f.value(QStringLiteral("alias_name"));
        return ok(QJsonObject{{QStringLiteral("alias_name"), m.alias}});
      }
    return refused(-40004, QStringLiteral("user not found"));
  });

  // Share links.
  addRoute("POST", text("/api/v2/user/share/file"),
           [this](const RecordedRequest &, const FieldList &f) { return createLink(f); });
  addRoute("GET", text("/api/v2/user/share/file"),
           [this](const RecordedRequest &, const FieldList &f) { return listLinks(f); });
  addRoute("POST", text("/api/v2/user/share/delete"),
           [this](const RecordedRequest &, const FieldList &f) { return deleteLinks(f); });
  installShareDetail();

  // Terminals.
  addRoute("GET", text("/api/v2/user/terminal/limit"), [this](const RecordedRequest &, const FieldList &f) {
    std::lock_guard g(m_mutex);
    // A uid that setTerminals never named is not an error here: it reports 0 installed and a limit
    // of 5.
    auto it = m_terminals.find(f.value(QStringLiteral("uid")));
    const qsizetype installed = it == m_terminals.end() ? 0 : qsizetype(it->second.first.size());
    const int max = it == m_terminals.end() ? 5 : it->second.second;
    return ok(QJsonObject{{QStringLiteral("installed"), installed}, {QStringLiteral("max"), max}});
  });
  addRoute("GET", text("/api/v2/user/terminal"), [this](const RecordedRequest &, const FieldList &f) {
    std::lock_guard g(m_mutex);
    QJsonArray list;
    auto it = m_terminals.find(f.value(QStringLiteral("uid")));
    // An unknown uid gets an empty list with a successful answer, unlike the delete route below,
    // which refuses it.
    if (it != m_terminals.end())
      for (const Terminal &t : it->second.first)
        list.append(QJsonObject{{QStringLiteral("id"), t.id},
                                {QStringLiteral("client"), t.client},
                                {QStringLiteral("name"), t.name},
                                {QStringLiteral("create_date"), t.createDate}});
    return ok(list);
  });
  addRoute("POST", text("/api/v2/user/terminal/delete"), [this](const RecordedRequest &, const FieldList &f) {
    std::lock_guard g(m_mutex);
    auto it = m_terminals.find(f.value(QStringLiteral("uid")));
    if (it == m_terminals.end()) return refused(-40004, QStringLiteral("user not found"));
    const QStringList ids = f.values(QStringLiteral("tid"));
    // Ids that match no terminal are ignored and the answer is still ok. The user's entry and its
    // limit stay even when the last terminal goes.
    std::erase_if(it->second.first, [&](const Terminal &t) { return ids.contains(t.id); });
    return ok(QJsonObject());
  });

  // The client's upgrade check (no account needed) and the operation log.
  m_http.route("GET", kApiRoot + text("/api/v1/app/upgrade"), [this](const RecordedRequest &) {
    std::lock_guard g(m_mutex);
    return m_upgrade ? ok(*m_upgrade) : refused(-40000, QStringLiteral("no upgrade information"));
  });
  addRoute("POST", text("/api/v1/user/device/operation"),
           [this](const RecordedRequest &, const FieldList &f) {
             std::lock_guard g(m_mutex);
             // Only these three fields are kept, in order of arrival; other fields of the request
             // can be found in the HTTP server's record.
             m_operations.append(
                 QJsonObject{{QStringLiteral("action"), f.value(QStringLiteral("action"))},
                             {QStringLiteral("dev_src_ver"), f.value(QStringLiteral("dev_src_ver"))},
                             {QStringLiteral("dev_dst_ver"), f.value(QStringLiteral("dev_dst_ver"))}});
             return ok(QJsonObject());
           });
}

Reply FakeAccountServer::createLink(const FieldList &f) {
  std::lock_guard g(m_mutex);
  Link link;
  // Takes the current counter value and then advances it, under the same lock that addLink uses,
  // so two requests at once cannot get the same id.
  link.id = m_nextLinkId++;
  link.title = f.value(QStringLiteral("title"));
  link.files = f.value(QStringLiteral("files"));
  // Text that is not a number converts to 0, which listLinks reports as an expiry of 0.
  link.duration = f.value(QStringLiteral("duration")).toLongLong();
  link.createAt = QDateTime::currentSecsSinceEpoch();
  // Drawn at random, as a real server's are: whoever has a link's code and
  // extraction code reads its files (the demo run serves them to a browser).
  const auto draw = [](int length) {
    // Leaves out l, o, I, O, 0 and 1, which are easily confused when read or typed. The remaining
    // 56 characters give indexes 0 to 55, as bounded excludes its upper limit.
    static const QString letters = QStringLiteral("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString text;
    for (int i = 0; i < length; ++i)
      text += letters.at(
          static_cast<qsizetype>(QRandomGenerator::system()->bounded(static_cast<quint32>(letters.size()))));
    return text;
  };
  link.code = draw(22);
  link.password = draw(4);
  // Stored as a copy, because link is still read for the reply below.
  m_links.push_back(link);
  return ok(QJsonObject{{QStringLiteral("code"), link.code}, {QStringLiteral("password"), link.password}});
}

Reply FakeAccountServer::listLinks(const FieldList &f) const {
  std::lock_guard g(m_mutex);
  // Pages count from 0, and negative or unreadable numbers become 0. With 5 links, page 1 and num
  // 2 list indexes 2 and 3. A num of 0 gives an empty list, though "total" still counts all the
  // links.
  const qint64 page = qMax<qint64>(0, f.value(QStringLiteral("page")).toLongLong());
  const qint64 num = qMax<qint64>(0, f.value(QStringLiteral("num")).toLongLong());
  QJsonArray list;
  for (qint64 i = page * num; i < qint64(m_links.size()) && i < (page + 1) * num; ++i) {
    const Link &link = m_links[size_t(i)];
    list.append(
        QJsonObject{{QStringLiteral("id"), link.id},
                    {QStringLiteral("uid"), m_ownUid},
                    {QStringLiteral("title"), link.title},
                    {QStringLiteral("code"), link.code},
                    {QStringLiteral("password"), link.password},
                    {QStringLiteral("files"), link.files},
                    {QStringLiteral("create_at"), link.createAt},
                    {QStringLiteral("expired_at"), link.duration > 0 ? link.createAt + link.duration : 0}});
  }
  return ok(QJsonObject{{QStringLiteral("list"), list}, {QStringLiteral("total"), qint64(m_links.size())}});
}

Reply FakeAccountServer::deleteLinks(const FieldList &f) {
  // The "code" field holds a JSON array as text, such as ["abc","def"]. Parsing needs no shared
  // state, so it happens before the lock is taken.
  const QJsonDocument codes = QJsonDocument::fromJson(f.value(QStringLiteral("code")).toUtf8());
  if (!codes.isArray()) return refused(-40002, QStringLiteral("bad code list"));
  std::lock_guard g(m_mutex);
  // Codes that match no link are skipped, so deleting the same link twice succeeds both times.
  for (const QJsonValue &code : codes.array())
    std::erase_if(m_links, [&](const Link &link) { return link.code == code.toString(); });
  return ok(QJsonObject());
}

}  // namespace testkit
