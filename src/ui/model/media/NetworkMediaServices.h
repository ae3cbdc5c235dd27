#pragma once
// The media windows' ports over the signed-in session: NetworkMediaFiles
// builds the file and thumbnail addresses from the session record
// (ISessionFacts) and loads images through the image cache
// (ImageCache::keyForCurrentSession: device, user and path, never the
// session) and the network; NetworkDocumentFiles downloads local copies
// (NetworkStreamController's small download) into the user's temporary
// folder, asks the file details and the editor's address of the session's
// device managers, and keeps the tip setting (ISettingsStore).
//
// The windows outlive a session (the registry keeps them), so both read the
// session at every call: the record from ISessionFacts, the managers from
// the newest setManagers (fresh managers over the current record when none
// were given).
//
// An image over kMaxImageBytes is not loaded (its fetch is cut off); only
// same-origin redirects are followed. Addresses are never logged: they
// carry the session.
//
// Threading: GUI thread; the cache's disk is read on the executor's pool.

#include "ui/model/media/MediaPorts.h"

#include <QObject>

#include <memory>

class IExecutor;
class ISessionFacts;
class ISettingsStore;
class NetworkOthersManager;
class NetworkSystemManager;
class QNetworkAccessManager;

class NetworkMediaFiles : public QObject, public IMediaFiles {
  Q_OBJECT
 public:
  // Large enough for a camera's photo, small enough to bound a bad reply.
  static constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;

  NetworkMediaFiles(ISessionFacts *session, IExecutor *executor, QObject *parent = nullptr);

  std::optional<QString> fileAddress(const QString &devicePath) const override;
  std::optional<QString> thumbnailAddress(const QString &devicePath) const override;
  void loadImage(const QString &address, ImageDone done) override;

 private:
  void fetch(const QString &address, const QString &key, ImageDone done);

  ISessionFacts *m_session;
  IExecutor *m_executor;
  QNetworkAccessManager *m_network = nullptr;
};

class NetworkDocumentFiles : public IDocumentFiles {
 public:
  NetworkDocumentFiles(ISessionFacts *session, ISettingsStore *settings);
  // The session's managers (null: fresh ones over the current record).
  void setManagers(std::shared_ptr<NetworkOthersManager> others,
                   std::shared_ptr<NetworkSystemManager> system);

  QString tempFolder() const override;
  void download(const QString &address, const QString &localPath, BytesDone done) override;
  void fileDetails(const QString &devicePath, DataDone done) override;
  void editorAddress(const QJsonValue &fileId, DataDone done) override;
  bool tipSetting() const override;
  void setTipSetting(bool on) override;

 private:
  std::shared_ptr<NetworkOthersManager> others() const;
  std::shared_ptr<NetworkSystemManager> system() const;

  ISessionFacts *m_session;
  ISettingsStore *m_settings;
  std::shared_ptr<NetworkOthersManager> m_others;
  std::shared_ptr<NetworkSystemManager> m_system;
};
