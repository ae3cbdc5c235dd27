#pragma once
// One family of device operations served by the demo device (the safe box,
// sharing, group spaces, offline downloads, ...). Each family lives in a file
// of its own and is listed once in DemoFamilies.cpp; the device asks every
// family in turn for a JSON request it does not answer itself, merges the
// families' entries into its feature table, and lets each add routes of its
// own (GET content, proxies) to its server.
//
//   class DemoNotes : public DemoFamily {
//    public:
//     explicit DemoNotes(const DemoContext &context) : m_context(context) {}
//     std::optional<QJsonObject> call(const QString &path, const QString &method,
//                                     const QJsonObject &params) override;
//   };
//
// Threading: call() runs under the device's handler lock, one request at a
// time; routes() handlers run on the server's threads and take their own
// locks; features() may be called from any thread and must not change.

#include "DemoDevice.h"
#include "DemoFileIds.h"
#include "DemoGuards.h"
#include "DemoReply.h"
#include "DemoRoot.h"
#include "LocalCaller.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace httplib {
class Server;
}

namespace demo {

// What a family may use of the device it runs in. Lives as long as the device.
struct DemoContext {
  const DemoConfig &config;
  const DemoRoot &root;
  // Sends one event to every open event stream.
  std::function<void(const QJsonObject &event)> pushEvent;
  // Whether a session token is live (and keeps it alive).
  std::function<bool(const QString &session)> checkSession;
  // The device's address ("http://127.0.0.1:<port>") once it listens.
  std::function<QString()> baseUrl;
  // The file ids the device gives out ("info") and takes back ("id", "fid").
  DemoFileIds &ids;
  // Ends every session (a restart, shutdown or sleep).
  std::function<void()> endSessions;
  // The sessions that opened the safe box, and which places lie in it.
  DemoSafeBoxGate &safeBox;
  // Failed password, answer and login attempts, and their delays.
  DemoAttempts &attempts;
  // Who sent the JSON request being served; meaningful inside call() only.
  std::function<DemoCaller()> caller;
  // Whether a request naming session (empty: none) on the connection may go
  // on: a named session must be live; without one, the local user owning
  // the caller's socket (LocalCaller.h, by the connection's exact ends) must
  // have signed in and still hold a live session (the client names none on
  // the event stream and to qBittorrent; every user of the machine calls
  // from 127.0.0.1, so the address tells nobody apart).
  std::function<bool(const QString &session, const demo::ConnectionEnds &connection)> admits;

  // A family switch from DemoConfig::options ("--option KEY=VALUE").
  QString option(const QString &key, const QString &fallback = QString()) const {
    auto it = config.options.find(key);
    return it == config.options.end() ? fallback : it->second;
  }
  bool optionOn(const QString &key) const {
    const QString value = option(key);
    return value == QLatin1String("1") || value == QLatin1String("on") || value == QLatin1String("true");
  }
};

class DemoFamily {
 public:
  virtual ~DemoFamily() = default;

  // The whole reply envelope of (path, method), or nothing when the family
  // does not serve it. Sessions are checked before (see isOpen).
  virtual std::optional<QJsonObject> call(const QString &path, const QString &method,
                                          const QJsonObject &params) = 0;
  // Whether (path, method) answers without a session.
  virtual bool isOpen(const QString &path, const QString &method) const {
    Q_UNUSED(path);
    Q_UNUSED(method);
    return false;
  }
  // Entries of the device's feature table ({"name", "enable", "conf"}).
  virtual QJsonArray features() const { return {}; }
  // Routes of its own, registered before the device's JSON route.
  virtual void routes(httplib::Server &server) { Q_UNUSED(server); }
};

// One feature-table entry, as the device writes it.
inline QJsonObject featureEntry(const QString &name, bool enable = true, const QJsonObject &conf = {}) {
  return {{QStringLiteral("name"), name}, {QStringLiteral("enable"), enable}, {QStringLiteral("conf"), conf}};
}

// Every family the device serves, in the order they are asked.
std::vector<std::unique_ptr<DemoFamily>> makeFamilies(const DemoContext &context);

}  // namespace demo
