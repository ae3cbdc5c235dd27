#pragma once
// The demo device's fast folders (feature 5, "user_shortcut_dir"):
//
//   "/drvapi/v1/file" "shortcutdir" {cmd "list"}   the pinned folders that
//       still exist, in the order they were pinned:
//       [{"sid", "id", "name", "path", "type" "dir", "size" 0, "time"}]
//   {cmd "add", fid}     pins the folder of a file id the device gave out
//       ("info"); -42032 when it is pinned already, -40004 for an unknown id,
//       -40002 for a file that is not a folder
//   {cmd "remove", sid}  unpins it; -40004 for an unknown sid
//
// The pins live in memory (a new device has none) and name device paths
// that go through DemoRoot::resolve when they are listed.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <QList>

namespace demo {

class DemoFastFolders : public DemoFamily {
 public:
  static constexpr int kExists = -42032;

  explicit DemoFastFolders(const DemoContext &context) : m_context(context) {}

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;
  QJsonArray features() const override;

 private:
  struct Pin {
    qint64 sid = 0;
    QString path;
  };
  QJsonObject list() const;
  QJsonObject add(const QJsonValue &fid);
  QJsonObject remove(const QJsonValue &sid);

  const DemoContext &m_context;
  QList<Pin> m_pins;
  qint64 m_nextSid = 1;
};

}  // namespace demo
