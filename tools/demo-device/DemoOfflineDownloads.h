#pragma once
// The demo device's offline downloads: the device runs aria2 and qBittorrent
// and passes on the calls the client makes to them, as a real device does.
//
//   POST "/jsonrpc"   aria2's JSON-RPC: the request's "session" must be a
//                     live session; it is taken out before the call goes on.
//                     Only the client's calls go on (the tell*, pause, unpause,
//                     remove and add calls, getVersion); an add's options are
//                     "dir" (the task's folder: a device folder, made local;
//                     the download folder when none is named), "out" (a plain
//                     name in it) and "pause", anything else is refused with
//                     aria2's error shape. Every name aria2 takes lands below
//                     the task's folder (out, a metalink's or torrent's file
//                     and folder names, a magnet's), so for a session that did
//                     not open the safe box the folder may not be in the box,
//                     hold it (the root) or hold a link into it. Each add goes
//                     on with "follow-torrent" and "follow-metalink" off (a
//                     linked torrent or metalink is a file to keep) and
//                     "rpc-save-upload-metadata" off (no uploaded torrent or
//                     metalink left in the task's folder). The
//                     secret of "aria2-secret-file" is added as every call's
//                     first parameter ("token:...").
//   GET/POST "/qbt/…" qBittorrent's web interface ("/qbt" taken off the
//                     path): the client names no session here, so the call is
//                     for the local user that signed in (the owner of the
//                     caller's socket) and still holds a live session (or names a live "session"), never for
//                     a web page (Origin, Sec-Fetch-Site or a Host that is not a loopback address): 403
//                     otherwise. Only the client's calls go on (torrents info, files, add, delete, pause,
//                     resume, filePrio: 404 for any other), each with only its own parameters (400
//                     otherwise); an add's "savepath" is replaced by the root's "sata/download/complete", so
//                     finished downloads show in the offline-download folder,
//                     and its "urls" must be links (magnet, http, https,
//                     bc://bt/), never a path on the disk. With
//                     "qbt-password-file" the device signs in to the web
//                     interface as "admin" with that password and sends its
//                     cookie (signing in again once when qBittorrent ended it).
//
// Options: "aria2-port" and "qbt-port" name the programs' ports on
// 127.0.0.1; "aria2-secret-file" and "qbt-password-file" name files whose
// first line is aria2's RPC secret and qBittorrent's web interface password
// (scripts/demo-device.sh starts both programs when they are installed and
// makes these files, mode 0600), read once when the device starts. Without a port the path answers 502, as a
// device whose service is off. Every call and sign-in goes on only to a
// listener of the device's own user: the kernel must list the listener that
// took the connection as this user's (LocalCaller.h, the engine's rule)
// before a byte is sent, since another local user may listen on the port of
// a program that died or take it before the program did. Otherwise nothing
// is sent and the path answers 502 ("/jsonrpc" with aria2's error shape). The torrent files on the device are
// listed by the file family ("listdb" with the torrent category).
//
// Threading: routes run on the server's threads; each forward is a request
// of its own to the program; qBittorrent's cookie has its own lock, never
// held across a request (a slow sign-in holds up no other call).

#include "DemoFamily.h"

#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace demo {

class DemoOfflineDownloads : public DemoFamily {
 public:
  // Reads the programs' secrets from the files the options name.
  explicit DemoOfflineDownloads(const DemoContext &context);

  std::optional<QJsonObject> call(const QString &, const QString &, const QJsonObject &) override {
    return std::nullopt;
  }
  void routes(httplib::Server &server) override;

  // The local folder downloads are saved in.
  QString saveFolder() const;

 private:
  void aria2(const httplib::Request &req, httplib::Response &res);
  void qbt(const httplib::Request &req, httplib::Response &res);
  // Keeps an aria2 add's options to the root; the refusal's text, or nothing.
  std::optional<QString> confine(QJsonObject &options, const QString &session) const;
  // qBittorrent's session cookie ("SID=..."), signing in when there is none
  // or it is stale; empty without a password or when the sign-in fails.
  std::string qbtCookie(quint16 port, const std::string &stale);

  const DemoContext &m_context;
  // The first lines of the files "aria2-secret-file" and "qbt-password-file"
  // name (empty without one), read at start-up.
  const QString m_aria2Secret;
  const QString m_qbtPassword;
  std::mutex m_qbtMutex;  // guards m_qbtCookie
  std::string m_qbtCookie;
};

}  // namespace demo
