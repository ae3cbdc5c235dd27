#pragma once
// The demo device's shares between its users ("/drvapi/v1/file", method
// "share"):
//
//   {"cmd": "new", "pathes", "force", "title", "ctime", "touser"}   a share of
//       the signed-in user's paths with other users; data {"id"}
//   {"cmd": "list", "type": "from_me" | "to_me", "page", "limit"}
//       data {"records": [{"id", "uid", "title", "ctime"}]}
//   {"cmd": "info", "sid"}   data {"files": [{"name", "path", "size", "type",
//       "cttime"}]}; a received share's paths are the sender's, reached by
//       the recipient under "/.Share" followed by the path
//   {"cmd": "del", "sids"}    the user's own shares; another's is refused (-40003)
//   {"cmd": "quit", "sids"}   leaves shares the user received
//
// Share ids start above 2^40, so a client that cuts ids to 32 bits is seen.
// A second demo user ("1001", 王小明) has shared the folder "家庭照片" with
// the signed-in user: its files are made under "/.Share/1001/家庭照片" when
// the folder is missing. The option "shares=off" leaves that out.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QStringList>

#include <vector>

namespace demo {

class DemoShares : public DemoFamily {
 public:
  explicit DemoShares(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

  static constexpr qint64 kFirstId = (qint64(1) << 40) + 1;
  static inline const QString kReceivedRoot = QStringLiteral("/.Share");

 private:
  struct Share {
    qint64 id = 0;
    QString owner;  // uid
    QString title;
    qint64 ctime = 0;
    QStringList recipients;  // uids
    QStringList paths;       // the owner's device paths
  };
  QJsonObject create(const QJsonObject &params);
  QJsonObject list(const QJsonObject &params) const;
  QJsonObject info(const QJsonObject &params) const;
  QJsonObject remove(const QJsonObject &params, bool quit);
  void seedReceivedShare();
  // The local path of a share's device path, as the signed-in user reaches it.
  std::optional<QString> localPath(const Share &share, const QString &path) const;
  bool visible(const Share &share) const;

  const DemoContext &m_context;
  QString m_self;
  std::vector<Share> m_shares;
  qint64 m_nextId = kFirstId;
};

}  // namespace demo
