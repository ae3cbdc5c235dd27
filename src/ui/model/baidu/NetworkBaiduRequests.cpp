/*
 * Forwards Baidu requests to the account-server manager or the device manager and turns their
 * different completions into one result form. A request reads the account data it needs, wraps the
 * caller's callback with serverDone or deviceDone, and passes both on. Answers go through post,
 * which queues them on the adapter's thread. listNetdisk builds its own completion because it
 * delivers file records beside the result. The device requests use m_others unchecked, so it must
 * be set.
 */
#include "ui/model/baidu/NetworkBaiduRequests.h"

#include "common/DRVGlobalInfo.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "network/server/DRVNetworkServerManager.h"

#include <QPointer>

namespace {

const QString kFailed = QStringLiteral("请求失败");

// The queued connection runs the job from the event loop of the context's thread, even when the
// manager answers on that same thread, so a caller never sees its callback run inside its own
// request. Qt discards a queued job whose context is destroyed first.
void post(const QPointer<QObject> &context, std::function<void()> job) {
  if (context) QMetaObject::invokeMethod(context.data(), std::move(job), Qt::QueuedConnection);
}

// For these requests an undefined value is what marks a failure. A JSON null or an empty object
// counts as a success, and the text is passed on in both cases.
ServerCompletion serverDone(QObject *owner, baidu::Done done) {
  return [context = QPointer<QObject>(owner), done = std::move(done)](const QJsonValue &data,
                                                                      const QString &text) {
    post(context, [done, data, text] {
      done(data.isUndefined() ? baidu::BaiduResult::failure(text) : baidu::BaiduResult::success(data, text));
    });
  };
}

// Here a failure is a missing optional, not an undefined value as in serverDone. An undefined
// value inside a present optional means success and reaches the callback as an empty object, so
// callers can read keys from it without a special case.
NetworkOthersManager::DataCompletion deviceDone(QObject *owner, baidu::Done done) {
  return [context = QPointer<QObject>(owner), done = std::move(done)](std::optional<QJsonValue> data,
                                                                      std::optional<QString> text) {
    post(context, [done, data, text = text.value_or(QString())] {
      // The missing text was already turned into an empty one in the capture, so this one test
      // gives both the absent and the empty text the general failure message.
      if (!data) {
        done(baidu::BaiduResult::failure(text.isEmpty() ? kFailed : text));
        return;
      }
      // A reply without "data" still succeeded.
      done(baidu::BaiduResult::success(data->isUndefined() ? QJsonValue(QJsonObject()) : *data, text));
    });
  };
}

struct Account {
  QString token;
  QString sn;
  QString deviceName;
  QString version;
};

// Read again for each request that needs it, so a changed session record counts from the next
// request on. Without a record all four texts are empty and the request is still sent with them.
Account account() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  if (!record) return {};
  return {record->access_token().value_or(QString()), record->sn().value_or(QString()),
          record->deviceName().value_or(QString()), record->sysVersion().value_or(QString())};
}

}  // namespace

NetworkBaiduRequests::NetworkBaiduRequests(std::shared_ptr<NetworkOthersManager> others, QObject *parent)
    : QObject(parent), m_others(std::move(others)) {}

void NetworkBaiduRequests::bindingAtServer(baidu::Done done) {
  const Account a = account();
  DRVNetworkServerManager::doFetcherThirdServerBindingInfoToCenterWithType(0, a.token, a.sn,
                                                                           serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::unbindAtServer(baidu::Done done) {
  const Account a = account();
  DRVNetworkServerManager::doUnBindBaiduWithDeviceToCenterWithToken(a.token, a.sn,
                                                                    serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::refreshTokenAtServer(const QString &baiduAccessToken, baidu::Done done) {
  const Account a = account();
  // Two different tokens travel here: the account's comes first, Baidu's last.
  DRVNetworkServerManager::doBaiduRefreshTokenWithDeviceToCenterWithToken(a.token, a.sn, baiduAccessToken,
                                                                          serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::bindAtServer(const QString &deviceId, const QString &baiduAccessToken,
                                        baidu::Done done) {
  const Account a = account();
  // All six texts are QStrings, so the compiler does not notice a swapped pair. Unlike in the
  // other account requests, the device id stands between the token and the serial number.
  DRVNetworkServerManager::doBindBaiduWithDeviceToCenterWithToken(
      a.token, deviceId, a.sn, a.deviceName, a.version, baiduAccessToken, serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::bindingInfoAtServer(baidu::Done done) {
  const Account a = account();
  DRVNetworkServerManager::doFetcherBaiduBindingInfoToCenterWithToken(a.token, a.sn,
                                                                      serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::exchangeCode(const QString &code, const QString &clientId,
                                        const QString &redirectUri, baidu::Done done) {
  // Neither this request nor userInfo reads the session record; the caller supplies everything
  // they send.
  DRVNetworkServerManager::doFetcherBaiduTokenWithCode(code, clientId, redirectUri,
                                                       serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::userInfo(const QString &accessToken, const QString &clientId, baidu::Done done) {
  DRVNetworkServerManager::doFetcherBaiduUserInfoWithAccess_token(accessToken, clientId,
                                                                  serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::listNetdisk(const QString &dir, qint64 page, qint64 rows, baidu::ListDone done) {
  DRVNetworkServerManager::doFetcherBaiduFileListWithDir(
      dir, page, rows, 0, 0, QStringLiteral("web"), 0, 0,
      [context = QPointer<QObject>(this), done = std::move(done)](
          std::optional<FileRecords> records, const QString &text, std::optional<qint64> errnoValue) {
        // The lambda is mutable so that the records can be moved out to the callback; otherwise
        // they would be const and the move would silently copy the list. Moving is fine because
        // the job runs once.
        post(context, [done, records = std::move(records), text, errnoValue]() mutable {
          if (!records) {
            // The netdisk's own number, whatever its text reads ("errmsg" or
            // "百度请求失败, errno:-6").
            baidu::BaiduResult failed = baidu::BaiduResult::failure(text);
            // Without a reported number the code stays as failure() left it.
            if (errnoValue) failed.code = errnoValue;
            done(std::nullopt, failed);
            return;
          }
          // Only a longer list is cut; one of exactly kMaxNetdiskRows entries passes unchanged.
          if (records->size() > baidu::kMaxNetdiskRows) records->resize(baidu::kMaxNetdiskRows);
          // The result carries no data of its own, since the records are the first argument.
          done(std::move(records), baidu::BaiduResult::success(QJsonValue(), text));
        });
      });
}

void NetworkBaiduRequests::netdiskUpload(const QString &listJson, const QString &savePath, baidu::Done done) {
  DRVNetworkServerManager::doBaiduUploadWithPathArray(listJson, savePath, serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::netdiskDownload(const QString &deviceId, const QString &fsIdsJson,
                                           const QString &savePath, baidu::Done done) {
  // Only the file ids and the target folder are set; the other options keep the defaults of their
  // type.
  BaiduDownloadOptions options;
  options.fs_ids = fsIdsJson;
  options.save_path = savePath;
  DRVNetworkServerManager::doBaiduDownloadWithDevice_id(deviceId, 2, options,
                                                        serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::cloudTasks(qint64 type, qint64 status, baidu::Done done) {
  // One request covers one type and one status. A list over several pairs needs a request for
  // each: kinds 2 and 1 with status 1 and 3 make four.
  DRVNetworkServerManager::doBaiduTaskQueryWithType(type, status, serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::operateCloudTask(qint64 taskId, const QString &deviceId, qint64 action,
                                            baidu::Done done) {
  DRVNetworkServerManager::doBaiduTaskOperateWithTask_id(taskId, deviceId, action,
                                                         serverDone(this, std::move(done)));
}

void NetworkBaiduRequests::multiMethod(const QString &method, const QJsonObject &params, baidu::Done done) {
  m_others->getBaiduMultiMethod(method, params, deviceDone(this, std::move(done)));
}

void NetworkBaiduRequests::registerToken(const QString &accessToken, baidu::Done done) {
  m_others->doRegisterBaiduAccessToken(accessToken, deviceDone(this, std::move(done)));
}

void NetworkBaiduRequests::unbindOnDevice(baidu::Done done) {
  // This reaches the device only; the account server's binding is dropped by unbindAtServer.
  m_others->doUnbindBaiduWithCompletion(deviceDone(this, std::move(done)));
}

void NetworkBaiduRequests::addUploadTask(const QJsonArray &paths, const QString &toDir, baidu::Done done) {
  m_others->doAddBaiduUploadTaskWithFileArray(paths, toDir, deviceDone(this, std::move(done)));
}

void NetworkBaiduRequests::addDownloadTask(const QJsonArray &files, const QString &toDir, baidu::Done done) {
  m_others->doAddBaiduDownloadTaskWithFileArray(files, toDir, deviceDone(this, std::move(done)));
}

void NetworkBaiduRequests::deviceTasks(qint64 type, qint64 status, baidu::Done done) {
  m_others->doGetBaiduTaskListWithType(type, status, deviceDone(this, std::move(done)));
}

void NetworkBaiduRequests::manageDeviceTask(qint64 type, qint64 id, qint64 action, baidu::Done done) {
  // Three plain numbers in the order type, id, action: a swap would compile. operateCloudTask
  // differs, taking the task id first and no type.
  m_others->doManagerBaiduTaskWithType(type, id, action, deviceDone(this, std::move(done)));
}
