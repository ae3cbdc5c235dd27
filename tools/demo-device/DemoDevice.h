#pragma once
// DemoDevice: a stand-in for the storage device, for trying the client
// without one and for end-to-end tests. It serves a local folder over the
// device's HTTP interface on 127.0.0.1: local-mode login and sessions, the
// feature table and version probes, device information and disk status, the
// file API (listing, folder info, new folder, rename, move, copy, delete to a
// recycle folder and restore, search), chunked uploads, ranged downloads and
// the event stream. Not part of the client.
//
//   demo::DemoDevice device({.root = folder, .password = "secret"});
//   if (!device.start()) ...;              // port 0: a free port is chosen
//   ... client signs in at device.baseUrl() as "admin" / "secret" ...
//
// Every device path the client sends is confined to the root folder: "..",
// NUL and symbolic links that lead out of the root are refused with the
// device's error envelope, and nothing on disk changes. The device keeps no
// state outside the root folder (which holds the recycle folder) and its temp
// folder (partial uploads).
//
// It guards what a device guards (DemoGuards): places in the safe box, in any
// request, only for a session that opened the box; the local-mode login held
// off after a few wrong passwords per user (-40030), counted per local user
// for a caller whose local user the kernel names; the event
// stream, where the client names no session, only for the local user that
// signed in (the owner of the caller's socket, LocalCaller.h: every user of
// the machine calls from 127.0.0.1) and still holds a live session, and never
// for a web page.
//
// Threading: the server runs its own threads; every public function may be
// called from any thread. The destructor stops the server.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace demo {

struct DemoConfig {
  QString root;     // the folder served; created when missing
  QString tempDir;  // partial uploads; empty: a private folder removed at stop
  QString user = QStringLiteral("admin");
  QString password;  // empty: a random one is made (see DemoDevice::password)
  quint16 port = 0;  // 0: a free port
  // A session ends this long after its last use.
  std::chrono::seconds sessionLifetime{std::chrono::hours(24)};
  // Seconds since 1970; tests pass a hand-stepped clock to expire sessions.
  std::function<qint64()> clock;
  // The device's time: clock's, else the system's (seconds since 1970).
  qint64 now() const;
  // Switches of the operation families ("model" = "P7", "feature44" = "on",
  // ...): each family documents its own keys; unknown keys are ignored.
  std::map<QString, QString> options;
};

// A failure or delay injected on one URL path ("/drvapi/file", ...), for tests.
struct DemoFault {
  std::chrono::milliseconds delay{0};  // waited before answering (cut short by stop)
  std::optional<int> errorCode;        // answer with the device's error envelope
  QString errorMessage;                // its "msg" (empty: the code's usual text)
  std::optional<int> httpStatus;       // answer with this status (and the envelope, if any)
  // Downloads only: send this many bytes of the file, then hold the rest until
  // releaseStalled() (or stop), so a test can act in the middle of a transfer.
  qint64 stallAfterBytes = -1;
  // Uploads only: the answer to a chunk that completed its file (the file is
  // in its folder) is held until releaseStalled() (or stop), so a test can
  // end the client after the device stored the file and before the client
  // read the answer.
  bool holdStoredUpload = false;
  int times = -1;  // how many requests it applies to; -1: every one
};

// One request as it arrived (before the fault or the answer).
struct DemoRequest {
  QString method;  // "GET", "POST"
  QString path;    // URL path without the query
  QString range;   // the Range header, empty when none
};

class DemoDevice {
 public:
  explicit DemoDevice(DemoConfig config);
  ~DemoDevice();
  DemoDevice(const DemoDevice &) = delete;
  DemoDevice &operator=(const DemoDevice &) = delete;

  // Binds 127.0.0.1 and serves; false (see lastError) when the root cannot be
  // made or the port cannot be bound.
  bool start();
  void stop();
  bool isRunning() const;
  QString lastError() const;

  quint16 port() const;
  QString baseUrl() const;  // "http://127.0.0.1:<port>"
  QString user() const;
  QString password() const;
  QString rootPath() const;

  // Failures and delays per URL path; a later setFault of the same path replaces it.
  void setFault(const QString &path, DemoFault fault);
  void clearFaults();
  // Downloads held by DemoFault::stallAfterBytes go on to their end; upload
  // answers held by DemoFault::holdStoredUpload go out.
  void releaseStalled();
  int stalledCount() const;

  // Sends one event to every open event stream (as one "data:" chunk).
  void pushEvent(const QJsonObject &event);
  int eventSubscriberCount() const;

  // The latest requests, oldest first (at most a few hundred are kept).
  std::vector<DemoRequest> requests() const;
  // The "method" of the latest JSON requests, oldest first (as many are kept).
  QStringList calls() const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace demo
