// The fake account server's view of one share link: what anyone with the
// link's code and extraction code sees (GET "/api/v2/share/file?code=&password=").
#include "fakes/FakeAccountServer.h"

#include <QJsonDocument>

namespace testkit {

void FakeAccountServer::installShareDetail() {
  m_http.route("GET", kApiRoot + QStringLiteral("/api/v2/share/file"),
               [this](const RecordedRequest &request) { return shareDetail(request.query); });
}

Reply FakeAccountServer::shareDetail(const FieldList &query) const {
  std::lock_guard g(m_mutex);
  const QString code = query.value(QStringLiteral("code"));
  for (const Link &link : m_links) {
    if (link.code != code) continue;
    if (link.password != query.value(QStringLiteral("password")))
      return refused(-40003, QStringLiteral("password wrong"));
    const QJsonArray files = QJsonDocument::fromJson(link.files.toUtf8()).array();
    return ok(QJsonObject{
        {QStringLiteral("token"), QJsonObject{{QStringLiteral("token"), QStringLiteral("share-") + code}}},
        {QStringLiteral("share"), QJsonObject{{QStringLiteral("id"), link.id},
                                              {QStringLiteral("title"), link.title},
                                              {QStringLiteral("files"), files}}}});
  }
  return refused(-40004, QStringLiteral("share not found"));
}

}  // namespace testkit
