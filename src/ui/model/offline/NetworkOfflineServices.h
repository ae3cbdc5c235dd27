#pragma once
// The offline-download ports over the landed device managers:
// NetworkOfflineDownloads over the services manager's OfflineDownloadApi, and
// NetworkOfflineDeviceFiles over NetworkFileManager, the device's file URL
// and its upload endpoint. Thin adapters: the requests and texts are the
// managers' own; completions are always delivered later on the GUI thread.

#include "ui/model/offline/OfflinePorts.h"

#include <memory>

class NetworkFileManager;
class NetworkOthersManager;

class NetworkOfflineDownloads : public QObject, public offline::IOfflineDownloads {
 public:
  explicit NetworkOfflineDownloads(std::shared_ptr<NetworkOthersManager> others, QObject *parent = nullptr);

  void listTorrents(offline::JsonDone done) override;
  void listWaiting(offline::RowsDone done) override;
  void listActive(offline::RowsDone done) override;
  void listStopped(offline::RowsDone done) override;
  void manageTorrent(const QString &operation, const QString &hash, offline::Done done) override;
  void pauseAria2(const QString &gid, offline::Done done) override;
  void unpauseAria2(const QString &gid, offline::Done done) override;
  void removeAria2(const QString &gid, offline::Done done) override;
  void deleteAria2Result(const QString &gid, offline::Done done) override;
  void torrentFiles(const QString &hash, offline::JsonDone done) override;
  void setFilePriority(const QString &hash, const QString &ids, int priority, offline::Done done) override;
  void addTorrentLink(const QString &link, offline::Done done) override;
  void addTorrentFile(const QByteArray &torrent, const QString &fileName, offline::Done done) override;
  void addUri(const QString &link, offline::Done done) override;
  void addMetalink(const QByteArray &base64, offline::Done done) override;

 private:
  std::shared_ptr<NetworkOthersManager> m_others;
};

class NetworkOfflineDeviceFiles : public QObject, public offline::IOfflineDeviceFiles {
 public:
  explicit NetworkOfflineDeviceFiles(std::shared_ptr<NetworkFileManager> files, QObject *parent = nullptr);

  void listTorrentFiles(offline::FilesDone done) override;
  void readDeviceFile(const QString &path, qint64 maxBytes, offline::BytesDone done) override;
  void uploadTorrent(const QByteArray &bytes, const QString &name, offline::PathDone done) override;

  // The device's answer to a one-piece upload: the path it stored, when the
  // envelope says so and every byte arrived.
  static std::optional<QString> uploadedPath(const std::optional<QJsonValue> &reply, qint64 size);

 private:
  std::shared_ptr<NetworkFileManager> m_files;
};
