#pragma once
// The demo device's file API on its root folder: "/drvapi/file" (list,
// listdb, recent, search, searchdb, manage, recycle). Each call takes the
// request's "method" and "params" and gives the whole reply envelope. A
// request that is refused changes nothing on disk: every path is checked
// before the first change. A delete inside the safe box (".SafeBox") is for
// good: the recycle bin is outside the box's guard.
//
// Threading: one call at a time (the device serialises its handlers).

#include "DemoReply.h"
#include "DemoRoot.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <variant>

namespace demo {

class DemoFileApi {
 public:
  using EventSink = std::function<void(const QJsonObject &event)>;

  DemoFileApi(const DemoRoot &root, EventSink events);

  QJsonObject call(const QString &method, const QJsonObject &params);

  // One listing entry as the device writes it ("type" is "dir" for folders).
  QJsonObject entry(const QFileInfo &info) const;
  // One page of entries ({"files", "page", "pages", "total"}), sorted by the
  // "order" parameter, of the size and at the page the parameters ask.
  QJsonObject page(QList<QFileInfo> infos, const QJsonObject &params) const;

 private:
  using Result = std::variant<QJsonValue, DemoError>;

  Result list(const QJsonObject &params) const;
  Result search(const QJsonObject &params, bool byName) const;
  Result recent(const QJsonObject &params) const;
  Result manage(const QJsonObject &params);
  Result recycle(const QJsonObject &params);

  Result makeFolder(const QJsonObject &params);
  Result rename(const QJsonObject &params);
  Result moveOrCopy(const QJsonObject &params, bool copy);
  Result remove(const QJsonObject &params, bool forGood);
  Result attributes(const QJsonObject &params) const;
  Result restore(const QJsonObject &params);
  Result clean();

  // Every local path of a "path" parameter (a text or a list of texts), each
  // of which must exist; or the error of the first that does not.
  std::variant<QStringList, DemoError> existingPaths(const QJsonValue &value) const;
  bool wanted(const QFileInfo &info, const QJsonValue &ftype, bool showHidden) const;

  const DemoRoot &m_root;
  EventSink m_events;
};

}  // namespace demo
