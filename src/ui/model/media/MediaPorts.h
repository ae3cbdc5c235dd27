#pragma once
// What the player, the picture viewer and the document window need from
// outside, as ports:
//
// IMediaFiles      the session's addresses of a device file (the download
//                  address that streams and shows it, the thumbnail) and the
//                  image loader with its cache;
// IDocumentFiles   the document window's local copy, the file's id and the
//                  online editor's address, and the tip setting;
// ITipSheet        the sheet shown before online editing.
//
// NetworkMediaFiles and NetworkDocumentFiles adapt the first two to the
// signed-in session; the widget layer's FileWPSPopView is the third. Tests
// use recording fakes (tests/fakes/FakeMediaPorts.h).
//
// Addresses carry the session token: they are handed on, never logged.
//
// Threading: every port is called on the GUI thread, and every completion
// runs there exactly once, never inside the call that started it.

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class IMediaFiles {
 public:
  using ImageDone = std::function<void(std::optional<QByteArray> bytes)>;
  virtual ~IMediaFiles() = default;
  // The session's address of a device file: base address + "/drvapi/file/
  // download?path=" + the percent-encoded path + "&action=open&client=ios&
  // session=" + the token. Nothing without a session.
  virtual std::optional<QString> fileAddress(const QString &devicePath) const = 0;
  // base address + "//drvapi/file/thumbnail?path=" + the encoded path +
  // "&session=" + the token. Nothing without a session.
  virtual std::optional<QString> thumbnailAddress(const QString &devicePath) const = 0;
  // The bytes of an image address, from the image cache (keyed by device,
  // user and path, never the session) or else fetched and kept there; an
  // address that failed before is tried again. Nothing when it cannot be
  // had or is larger than the loader takes.
  virtual void loadImage(const QString &address, ImageDone done) = 0;
};

class IDocumentFiles {
 public:
  using BytesDone = std::function<void(std::optional<QByteArray> content)>;
  using DataDone = std::function<void(std::optional<QJsonValue> data, QString text)>;
  virtual ~IDocumentFiles() = default;
  // The signed-in user's temporary folder, created; empty when there is none.
  virtual QString tempFolder() const = 0;
  // Downloads the address into localPath (replacing it only when the whole
  // file arrived); done gets the file's content, or nothing.
  virtual void download(const QString &address, const QString &localPath, BytesDone done) = 0;
  // The device's details of one path ("/drvapi/v1/file" "info"): the "data"
  // list, or nothing with the failure text.
  virtual void fileDetails(const QString &devicePath, DataDone done) = 0;
  // The online editor for a file id ("/drvapi/v1/app/wps" "edit"): the
  // "data" dictionary ({"url", "token"}), or nothing with the failure text.
  virtual void editorAddress(const QJsonValue &fileId, DataDone done) = 0;
  // The client setting "USERDEFAULT_WPS_ONLINE_TIP" (default on): whether the
  // tip sheet comes before online editing.
  virtual bool tipSetting() const = 0;
  virtual void setTipSetting(bool on) = 0;
};

class ITipSheet {
 public:
  virtual ~ITipSheet() = default;
  // Shows the tip sheet on the window of anchor; confirmed runs after its OK
  // (not after its close button). False when there is no window to show it
  // on: nothing is shown and nothing runs.
  virtual bool showTip(QObject *anchor, std::function<void()> confirmed) = 0;
};
