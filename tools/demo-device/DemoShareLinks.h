#pragma once
// The demo device's share links ("/drvapi/v1/share"), served when the
// option "feature44=on" is given; the feature table then has
// "app_drvshare" (feature 44), so the client keeps its links here instead of
// on the account server.
//
//   "create" {"type": "1", "duration", "path": [...], "title"}
//       data {"code", "password", "web_url"}; the link is web_url "/" code
//   "list"   {"num", "page"}   data {"list": [{"id", "uid", "title", "code",
//       "password", "create_at", "expired_at", "web_url"}]}
//   "info"   {"code"}          data {"share": {...}, "files": [{"path",
//       "type", "name", "size", "time"}]}
//   "delete" {"code": [...]}
//
// Link ids start above 2^40. The clock is the device's (DemoConfig::clock).
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QStringList>

#include <vector>

namespace demo {

class DemoShareLinks : public DemoFamily {
 public:
  explicit DemoShareLinks(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  QJsonArray features() const override;

 private:
  struct Link {
    qint64 id = 0;
    QString title;
    QString code;
    QString password;
    qint64 createAt = 0;
    qint64 expiredAt = 0;
    QStringList paths;
  };
  QJsonObject create(const QJsonObject &params);
  QJsonObject list(const QJsonObject &params) const;
  QJsonObject info(const QJsonObject &params) const;
  QJsonObject remove(const QJsonObject &params);
  QJsonObject linkObject(const Link &link) const;
  bool shown(const Link &link) const;
  QString webUrl() const;

  const DemoContext &m_context;
  bool m_on;
  std::vector<Link> m_links;
  qint64 m_nextId = (qint64(1) << 40) + 1;
};

}  // namespace demo
