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
// extraction code (each link takes a few wrong codes, then opens no more:
// FakeAccountServer::tryExtractionCode), and only a file the device lets the
// account read (the safe box stays shut). The bytes are handed on as the
// browser takes them, read from the device a piece at a time (kPieceBytes),
// never held whole; kMaxDownloads run at once, a further one is refused (503)
// until one ends.
//
// Threading: the routes run on the server's threads; each download pulls its
// pieces on the thread that sends it; the count of downloads has a lock of
// its own.

#include "fakes/FakeAccountServer.h"

#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Client;
}

namespace demoaccount {

class SharePage {
 public:
  static constexpr qint64 kMaxBytes = 4ll << 30;
  static constexpr qint64 kPieceBytes = 1 << 20;
  static constexpr int kMaxDownloads = 4;

  // Adds the routes; the server must outlive the page. deviceAddress is the
  // demo device's "127.0.0.1:port".
  SharePage(testkit::FakeAccountServer &server, QString deviceAddress);
  SharePage(const SharePage &) = delete;
  SharePage &operator=(const SharePage &) = delete;

 private:
  struct Slots {
    std::mutex mutex;
    int taken = 0;
  };
  // One download's place among kMaxDownloads, for as long as it lives.
  struct Slot {
    explicit Slot(std::shared_ptr<Slots> all) : pool(std::move(all)) {}
    ~Slot();
    std::shared_ptr<Slots> pool;
  };
  // One download's way to the device: the piece after the first sent bytes,
  // read with a range; empty at the end or when the device fails.
  struct Pull {
    QByteArray piece(qint64 sent);
    std::shared_ptr<Slot> slot;
    std::unique_ptr<httplib::Client> device;
    std::string target;  // the device's download, with its session and path
    qint64 size = 0;
  };

  testkit::Reply download(const testkit::RecordedRequest &request) const;
  // A slot, or nothing when kMaxDownloads are running.
  std::shared_ptr<Slot> takeSlot() const;

  testkit::FakeAccountServer &m_server;
  const QString m_device;
  const std::shared_ptr<Slots> m_slots = std::make_shared<Slots>();
};

}  // namespace demoaccount
