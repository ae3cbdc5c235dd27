#pragma once
// NetworkBaiduRequests: the Baidu request port over the landed managers
// (DRVNetworkServerManager for the account server and Baidu's hosts,
// NetworkOthersManager for the device's Baidu app). A thin adapter: the
// requests and texts are the managers' own; the account token and serial
// number come from the session record; completions always arrive later on
// the GUI thread, and are dropped once the adapter is gone.

#include "ui/model/baidu/BaiduPorts.h"

#include <QObject>

#include <memory>

class NetworkOthersManager;

class NetworkBaiduRequests : public QObject, public baidu::IBaiduRequests {
 public:
  explicit NetworkBaiduRequests(std::shared_ptr<NetworkOthersManager> others, QObject *parent = nullptr);

  void bindingAtServer(baidu::Done done) override;
  void unbindAtServer(baidu::Done done) override;
  void refreshTokenAtServer(const QString &baiduAccessToken, baidu::Done done) override;
  void bindAtServer(const QString &deviceId, const QString &baiduAccessToken, baidu::Done done) override;
  void bindingInfoAtServer(baidu::Done done) override;
  void exchangeCode(const QString &code, const QString &clientId, const QString &redirectUri,
                    baidu::Done done) override;
  void userInfo(const QString &accessToken, const QString &clientId, baidu::Done done) override;
  void listNetdisk(const QString &dir, qint64 page, qint64 rows, baidu::ListDone done) override;
  void netdiskUpload(const QString &listJson, const QString &savePath, baidu::Done done) override;
  void netdiskDownload(const QString &deviceId, const QString &fsIdsJson, const QString &savePath,
                       baidu::Done done) override;
  void cloudTasks(qint64 type, qint64 status, baidu::Done done) override;
  void operateCloudTask(qint64 taskId, const QString &deviceId, qint64 action, baidu::Done done) override;
  void multiMethod(const QString &method, const QJsonObject &params, baidu::Done done) override;
  void registerToken(const QString &accessToken, baidu::Done done) override;
  void unbindOnDevice(baidu::Done done) override;
  void addUploadTask(const QJsonArray &paths, const QString &toDir, baidu::Done done) override;
  void addDownloadTask(const QJsonArray &files, const QString &toDir, baidu::Done done) override;
  void deviceTasks(qint64 type, qint64 status, baidu::Done done) override;
  void manageDeviceTask(qint64 type, qint64 id, qint64 action, baidu::Done done) override;

 private:
  std::shared_ptr<NetworkOthersManager> m_others;
};
