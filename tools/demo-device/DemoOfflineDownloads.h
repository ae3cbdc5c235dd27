#pragma once
// The demo device's offline downloads: the device runs aria2 and qBittorrent
// and passes their web interfaces on, as a real device does.
//
//   POST "/jsonrpc"   aria2's JSON-RPC: the request's "session" must be a
//                     live session; it is taken out before the call goes on
//   GET/POST "/qbt/…" qBittorrent's web interface ("/qbt" taken off the
//                     path); an add's "savepath" is replaced by the root's
//                     "sata/download/complete", so finished downloads show in
//                     the offline-download folder
//
// Options: "aria2-port" and "qbt-port" name the programs' ports on
// 127.0.0.1 (scripts/demo-device.sh starts them when they are installed).
// Without a port the path answers 502, as a device whose service is off.
// The torrent files on the device are listed by the file family ("listdb"
// with the torrent category).
//
// Threading: routes run on the server's threads; each forward is a request
// of its own to the program, so no lock is needed.

#include "DemoFamily.h"

namespace demo {

class DemoOfflineDownloads : public DemoFamily {
 public:
  explicit DemoOfflineDownloads(const DemoContext &context) : m_context(context) {}

  std::optional<QJsonObject> call(const QString &, const QString &, const QJsonObject &) override {
    return std::nullopt;
  }
  void routes(httplib::Server &server) override;

  // The local folder downloads are saved in.
  QString saveFolder() const;

 private:
  const DemoContext &m_context;
};

}  // namespace demo
