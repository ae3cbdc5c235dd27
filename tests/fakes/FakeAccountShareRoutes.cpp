// The fake account server's view of one share link: what anyone with the
// link's code and extraction code sees (GET "/api/v2/share/file?code=&password="),
// with a bound on the wrong extraction codes each link takes.
#include "fakes/FakeAccountServer.h"

#include <QJsonDocument>

namespace testkit {

void FakeAccountServer::installShareDetail() {
  // Goes to m_http directly, since addRoute would demand the account's token from a visitor who
  // has only the link.
  m_http.route("GET", kApiRoot + QStringLiteral("/api/v2/share/file"),
               [this](const RecordedRequest &request) { return shareDetail(request.query); });
}

FakeAccountServer::Extraction FakeAccountServer::tryExtractionCode(const QString &code,
                                                                   const QString &password, Link *out) {
  std::lock_guard g(m_mutex);
  for (const Link &link : m_links) {
    // A link stored without a code is passed over, so a request that sends an empty code cannot
    // open it.
    if (link.code.isEmpty() || link.code != code) continue;
    // Creates the counter at 0 on first use, and only for the code of an existing link, so unknown
    // codes add no entries.
    int &wrong = m_wrongCodes[code];
    // Tested before the password: the tenth wrong try still returns Wrong and brings the count to
    // 10, and from the next one even the right password gets Locked. A correct try does not reset
    // the count.
    if (wrong >= kMaxWrongCodes) return Extraction::Locked;
    if (link.password != password) {
      ++wrong;
      return Extraction::Wrong;
    }
    // Copied under the lock, so shareDetail can go on reading the link after another request has
    // deleted it.
    if (out) *out = link;
    return Extraction::Open;
  }
  return Extraction::NoLink;
}

Reply FakeAccountServer::shareDetail(const FieldList &query) {
  const QString code = query.value(QStringLiteral("code"));
  Link link;
  switch (tryExtractionCode(code, query.value(QStringLiteral("password")), &link)) {
    case Extraction::NoLink:
      return refused(-40004, QStringLiteral("share not found"));
    case Extraction::Wrong:
      return refused(-40003, QStringLiteral("password wrong"));
    case Extraction::Locked:
      return refused(-40030, QStringLiteral("提取码错误次数过多，链接已锁定"));
    case Extraction::Open:
      break;
  }
  // Text that is not a JSON array yields an empty array here, not a refusal.
  const QJsonArray files = QJsonDocument::fromJson(link.files.toUtf8()).array();
  return ok(QJsonObject{
      {QStringLiteral("token"), QJsonObject{{QStringLiteral("token"), QStringLiteral("share-") + code}}},
      {QStringLiteral("share"), QJsonObject{{QStringLiteral("id"), link.id},
                                            {QStringLiteral("title"), link.title},
                                            {QStringLiteral("files"), files}}}});
}

}  // namespace testkit
