#pragma once
// The ports of the offline-download screens: the task list, the task detail,
// the add dialog and the download folder.
//
//   IOfflineDownloads    the device's two download back ends: qBittorrent
//                        (BT and magnet tasks; a row's gid is the torrent
//                        hash) and aria2 (links and metalinks; the aria2 GID)
//   IOfflineDeviceFiles  the device's files the add dialog needs: the torrent
//                        files on the device, a small device file read
//                        through the client's own session, and the upload of
//                        a torrent chosen on the computer
//
// Every operation completes exactly once, later, on the GUI thread (never
// inside the call), with (ok, the device's or the transport's text). With no
// device session an operation completes with a failure.
//
// Threading: GUI thread. The services outlive the view models that use them.

#include "network/Manager/files/FileAttributeInfo.h"
#include "network/Manager/services/Aria2DownloadItem.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class IDialogs;
class IFilePicker;
class IScheduler;
class IToasts;
class ISessionFacts;

namespace offline {

// (ok, text): text is the device's message, shown as it stands on failure.
using Done = std::function<void(bool ok, const QString &text)>;
// A JSON reply (qBittorrent's lists), or nothing with the failure text.
using JsonDone = std::function<void(std::optional<QJsonValue> reply, const QString &text)>;
using RowsDone = std::function<void(std::optional<QList<Aria2DownloadItem>> rows, const QString &text)>;
using FilesDone = std::function<void(std::optional<QList<FileAttributeInfoPtr>> files, const QString &text)>;
using BytesDone = std::function<void(std::optional<QByteArray> bytes, const QString &text)>;
// The device path the upload was stored under, or nothing.
using PathDone = std::function<void(std::optional<QString> path, const QString &text)>;

// The largest torrent or metalink file the dialog reads or fetches.
inline constexpr qint64 kMaxTorrentBytes = 10 * 1024 * 1024;

class IOfflineDownloads {
 public:
  virtual ~IOfflineDownloads() = default;
  // qBittorrent's torrents (filter "all"): its JSON list.
  virtual void listTorrents(JsonDone done) = 0;
  // aria2's lists, decoded rows with source "aria2".
  virtual void listWaiting(RowsDone done) = 0;
  virtual void listActive(RowsDone done) = 0;
  virtual void listStopped(RowsDone done) = 0;
  // "pause", "resume", "delete" (files kept) or "deleteShift" (files deleted).
  virtual void manageTorrent(const QString &operation, const QString &hash, Done done) = 0;
  virtual void pauseAria2(const QString &gid, Done done) = 0;
  virtual void unpauseAria2(const QString &gid, Done done) = 0;
  // A running aria2 task stopped and dropped.
  virtual void removeAria2(const QString &gid, Done done) = 0;
  // A finished aria2 task's result dropped.
  virtual void deleteAria2Result(const QString &gid, Done done) = 0;
  // The files of a torrent: qBittorrent's JSON list.
  virtual void torrentFiles(const QString &hash, JsonDone done) = 0;
  // Sets the priority of the files at the positions ("0|2").
  virtual void setFilePriority(const QString &hash, const QString &ids, int priority, Done done) = 0;
  // A magnet or "bc://bt/" link to qBittorrent.
  virtual void addTorrentLink(const QString &link, Done done) = 0;
  // A torrent file's bytes to qBittorrent.
  virtual void addTorrentFile(const QByteArray &torrent, const QString &fileName, Done done) = 0;
  // A link to aria2.
  virtual void addUri(const QString &link, Done done) = 0;
  // A metalink file's content, base64-encoded, to aria2.
  virtual void addMetalink(const QByteArray &base64, Done done) = 0;
};

class IOfflineDeviceFiles {
 public:
  virtual ~IOfflineDeviceFiles() = default;
  // Every torrent file on the device ("bt" category), in the device's order.
  virtual void listTorrentFiles(FilesDone done) = 0;
  // The content of a device file of at most maxBytes, read through the
  // client's session into a temporary file of the user's temporary folder
  // that is removed afterwards. A longer file is a failure.
  virtual void readDeviceFile(const QString &path, qint64 maxBytes, BytesDone done) = 0;
  // Uploads bytes into the user's root folder under name, never replacing a
  // file of that name (the device picks a free name); the path the device
  // reports it stored, after its answer was checked.
  virtual void uploadTorrent(const QByteArray &bytes, const QString &name, PathDone done) = 0;
};

struct OfflineServices {
  IOfflineDownloads *downloads = nullptr;
  IOfflineDeviceFiles *files = nullptr;
  IScheduler *scheduler = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  IFilePicker *picker = nullptr;
};

}  // namespace offline
