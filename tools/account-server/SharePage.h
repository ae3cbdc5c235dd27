#pragma once
// The page a share link opens in a browser ("http://<server>/s/#/<code>"),
// beside the fake account server's share links: the page asks for the
// extraction code, shows the link's title and files (from
// "/drvserver/api/v2/share/file", the link's content for whoever has its code
// and extraction code) and offers each file for download. The download
// ("/s/download?code=&password=&fid=") goes through the demo device: the
// server signs in to it with the account's token, finds the file by its id
// ("/drvapi/v1/file" "info") and hands on its bytes, as a real account
// server relays a shared file from the device.
//
// Only a file the link lists is handed out, only with the link's code and
// extraction code, and only a file the device lets the account read (the
// safe box stays shut); a file above kMaxBytes is refused rather than held.
//
// Threading: the routes run on the server's threads; the page keeps no state.

#include "fakes/FakeAccountServer.h"

namespace demoaccount {

class SharePage {
 public:
  static constexpr qint64 kMaxBytes = 256ll << 20;

  // Adds the routes; the server must outlive the page. deviceAddress is the
  // demo device's "127.0.0.1:port".
  SharePage(testkit::FakeAccountServer &server, QString deviceAddress);
  SharePage(const SharePage &) = delete;
  SharePage &operator=(const SharePage &) = delete;

 private:
  testkit::Reply download(const testkit::RecordedRequest &request) const;

  testkit::FakeAccountServer &m_server;
  const QString m_device;
};

}  // namespace demoaccount
