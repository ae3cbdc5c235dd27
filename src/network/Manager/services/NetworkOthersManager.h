#pragma once
// NetworkOthersManager: the device API client for services: safe box,
// favourites and shares, file details, device-side Baidu sync, aria2,
// qBittorrent, Xunlei, contacts backup and cameras. The manager facade makes
// one per connection.
//
// Every device-envelope operation sends one request through DeviceCall and
// reports exactly once through its completion, on the main thread, with
// (result or nothing, text or nothing):
//   - "result" true: the operation's result and its success text;
//   - "result" false: nothing and the services table's text (getErrorMsg),
//     which is nothing for an expired session (-40001): this manager asks for
//     no token refresh;
//   - a transport failure: nothing and "请求超时" (time-out) or "请求失败";
//   - neither (a body that is not JSON, or no current session and so no URL,
//     which completes at once on the calling thread): nothing and "请求失败".
// The families below say where they differ.
//
// Text arguments: a null QString is an absent value and leaves its key out;
// so does an undefined QJsonValue or an empty optional. Number arguments are
// always sent.
//
// The manager keeps no session data: each operation reads the current session
// record when it is called. Operations may be started from any thread; no
// lock is taken. Ownership: shared through the facade.

#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/services/CameraRecords.h"
#include "network/Manager/services/OfflineDownloadApi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DRVProtocolManager;

class NetworkOthersManager {
 public:
  using ReplyCompletion = DeviceCompletion<QJsonObject>;  // the whole reply
  using DataCompletion = DeviceCompletion<QJsonValue>;    // the reply's "data"

  // The device paths of the services families.
  static const QString kFilePath;      // "/drvapi/v1/file": safe box, favourites, shares, details
  static const QString kBaiduPath;     // "/drvapi/app/netdisk/baidu"
  static const QString kCameraPath;    // "/drvapi/camera"
  static const QString kBackupPath;    // "/drvapi/backup"
  static const QString kEtmPath;       // "/drvapi/v1/app/etm": the Xunlei app
  static const QString kDownloadPath;  // "/drvapi/v1/app/download": offline-download permission

  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkOthersManager();

  // A new manager (the facade makes its services manager with this).
  static std::shared_ptr<NetworkOthersManager> createOthersManager();

  // Non-owning: the shared feature table of the connection.
  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

  // ---- Texts -------------------------------------------------------------------

  // The services error table: -40001 gives no text; four Baidu codes give their
  // own number as text; the neither branch gives "请求失败".
  static const DeviceErrorTable &errorTable();
  // The table's text for a reply (nothing for no reply, -40001, or an unknown
  // code without "msg").
  static std::optional<QString> getErrorMsg(const std::optional<QJsonObject> &reply);
  // "请求超时" for a time-out, else "请求失败".
  static QString getSysErrorMsg(const TransportError &error);
  // "请求超时" for a time-out; else the description; else "请求失败".
  static QString getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                           const std::optional<QString> &description);

  // ---- Safe box ("/drvapi/v1/file", method "safebox") --------------------------

  // "data": {"status": "uninited" | "mounted" | "unmounted"}.
  void doGetSafeBoxStatusWithCompletion(DataCompletion done);
  // "data": the question catalogue, [{"qid", "question"}].
  void doListSafeBoxQuestionWithCompletion(DataCompletion done);
  // qna: [{"qid", "answer"}]. Whole reply.
  void doSetupSafeBoxPassword(const QString &password, const QJsonValue &qna, ReplyCompletion done);
  // cmd "open" opens the safe box, "delete" resets it. Whole reply.
  void doOperateSafeBoxWithCmd(const QString &cmd, const QString &password, ReplyCompletion done);
  // Whole reply.
  void doModifyPasswordSafeBoxWithOldPassword(const QString &oldPassword, const QString &newPassword,
                                              ReplyCompletion done);
  // "data": the questions chosen at setup.
  void doGetSafeBoxStorageQuestionWithCompletion(DataCompletion done);
  // "data": {"reqid"} for the password reset that follows.
  void doCheckSafeBoxAnswerWithQnaArray(const QJsonValue &qna, DataCompletion done);
  // A forgotten password set anew with the reqid of the answer check. Whole reply.
  void doModifyPasswordSafeBoxWithReqid(const QJsonValue &reqid, const QString &newPassword,
                                        ReplyCompletion done);

  // ---- Favourites, shares between users of the device, file details ------------
  // ("/drvapi/v1/file"; success text "请求成功")

  // Favourites page in the stored sort order. "data".
  void doGetStarFileListWithPage(qint64 page, qint64 num, DataCompletion done);
  // cmd "add" or "remove"; an array not given is left out. Whole reply.
  void doOperateStarWithCmd(const QString &cmd, const std::optional<QJsonArray> &fids,
                            const std::optional<QStringList> &paths, ReplyCompletion done);
  // type "from_me" or "to_me". "data".
  void doGetFenXiangFileListWithType(const QString &type, qint64 page, qint64 limit, DataCompletion done);
  // The files of one share. "data".
  void doGetFenXiangFileListWithSid(qint64 sid, DataCompletion done);
  // Shares the paths with the users; the title names the first file (see
  // shareTitle). Whole reply.
  void doAddFenXiangFileWithPathArray(const QStringList &paths, qint64 ctime, const QJsonArray &toUsers,
                                      ReplyCompletion done);
  // cmd "del" (own shares) or "quit" (received shares). Whole reply.
  void doDeleteFenXiangFileWithSids(const QJsonArray &sids, const QString &cmd, ReplyCompletion done);
  // Details by path or id; an array not given is left out. "data".
  void doGetFileListDetailWithPathArray(const std::optional<QStringList> &paths,
                                        const std::optional<QJsonArray> &fids, DataCompletion done);

  // The title of a new share: the first path's last component, or
  // "“<it>”等<n>个文件" for n > 1 paths; null (left out) for none.
  static QString shareTitle(const QStringList &paths);

  // ---- Baidu netdisk run by the device ("/drvapi/app/netdisk/baidu") ----------

  // Any method with the caller's params (nothing: no "params"). "data". With
  // neither a reply nor an error it gives no text at all.
  void getBaiduMultiMethod(const QString &method, const std::optional<QJsonObject> &params,
                           DataCompletion done);
  // Success text "设备绑定百度账号成功". "data".
  void doRegisterBaiduAccessToken(const QString &accessToken, DataCompletion done);
  // Device paths to a netdisk folder. "data".
  void doAddBaiduUploadTaskWithFileArray(const QJsonValue &paths, const QString &toDir, DataCompletion done);
  // Netdisk entries ({"id", "path", "size", "type"}) to a device folder. "data".
  void doAddBaiduDownloadTaskWithFileArray(const QJsonValue &files, const QString &toDir,
                                           DataCompletion done);
  void doGetBaiduTaskListWithType(qint64 type, qint64 status, DataCompletion done);
  void doManagerBaiduTaskWithType(qint64 type, qint64 id, qint64 action, DataCompletion done);
  void doCleanBaiduTasksWithType(qint64 type, qint64 status, DataCompletion done);
  // Sends "params" as an empty object.
  void doUnbindBaiduWithCompletion(DataCompletion done);

  // ---- Cameras ("/drvapi/camera", method "mi"; each gives "data") ---------------

  // The completion comes first, as callers have always passed it.
  void doFetcherCameraListWithCompletion(DataCompletion done, const QString &did);
  // Sends the PIN, or else the configured default PIN (CameraSettings); with
  // neither, no "pin_code" and the device decides. A failure reads
  // "添加摄像头失败,<table text>" (the word alone when the table has none).
  void doAddCameraWithInfo(const CameraUnSettedDirectInfo &info, const QString &pinCode, DataCompletion done);
  void doFetcherHourListWithDid(const QString &did, const QJsonValue &day, DataCompletion done);
  void doFetcherDateListWithDid(const QString &did, DataCompletion done);
  void doFetcherVideoListWithDid(const QString &did, const QJsonValue &date, const QJsonValue &hour,
                                 DataCompletion done);
  void doModifyCameraInfoWithDid(const QString &did, const QString &name, const QString &desc,
                                 DataCompletion done);
  void doModifyCameraTimerWithDid(const QString &did, const QJsonValue &timeSwitch, const QJsonValue &type,
                                  const QJsonValue &typeParam, const QJsonValue &stTime,
                                  const QJsonValue &endTime, DataCompletion done);
  void doModifyStorageTimeCycleWithDid(const QString &did, const QJsonValue &cycle, DataCompletion done);
  void doSwitchWithDid(const QString &did, qint64 recordSwitch, DataCompletion done);
  void doClearVideoWithDid(const QString &did, const QJsonValue &times, const QJsonValue &videoIds,
                           DataCompletion done);
  void doRemoveCameraWithDid(const QString &did, DataCompletion done);

  // ---- Contacts backup ("/drvapi/backup", method "contacts") -------------------
  // Success gives the whole reply and no text; a transport failure reads
  // "请求超时,-1001" or "请求失败,<code>[,<reason>]".

  void doContactsListRecordsWithCompletion(ReplyCompletion done);
  // page and num are sent cut to 32 bits.
  void doContactsListContactsWithRecordID(const QJsonValue &recordId, qint64 page, qint64 num,
                                          ReplyCompletion done);
  // Opens a backup for this installation ("cli_sn") and application version.
  void doContactsBeginUploadWithCompletion(ReplyCompletion done);
  // "id" is the record identifier's integer value (0 when missing).
  void doContactsUploadWithRecordID(const QJsonValue &recordId, const QJsonValue &contacts,
                                    ReplyCompletion done);
  void doContactsDeleteWithRecordID(const QJsonValue &recordId, ReplyCompletion done);
  // The backups of one client. A "result" false reply gives no text.
  void doContactsFilterWithKey(const QString &key, ReplyCompletion done);

  // ---- Offline downloads -----------------------------------------------------------
  // The aria2 and qBittorrent operations (their own reply rules, no device
  // envelope); stateless, like the rest of the manager.
  const OfflineDownloadApi &offlineDownloads() const { return m_offlineDownloads; }

  // The Xunlei download app ("/drvapi/v1/app/etm"). "data": its "auth" is 1
  // when the current user may use the app.
  void testETMIsAllowedWithCompletion(DataCompletion done);
  // "data": its "url" is the app's web page.
  void doFetcherETMUrlWithCompletion(DataCompletion done);

  // The offline-download permission ("/drvapi/v1/app/download"). Firmware up
  // to 5010401 has none: the completion then gets at once (nothing,
  // "此系统版本不支持离线下载权限管理") and nothing is sent. Otherwise, as
  // contacts backup: the whole reply and no text, a transport failure with
  // its code.
  void doTestBTAuthWithCompletion(ReplyCompletion done);
  // mode undefined: left out.
  void doOptBTAuthConfWithMode(const QJsonValue &mode, ReplyCompletion done);
  // Asks the device to look for download tasks again.
  void doNotifyRescanBTTaskWithCompletion(ReplyCompletion done);

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
  OfflineDownloadApi m_offlineDownloads;
};

// The camera PIN sent when the caller gives none. Kept as a setting, never
// built in; empty when not configured. Never logged.
namespace CameraSettings {
QString getDefaultPinCode();
void setDefaultPinCode(const QString &pin);
}  // namespace CameraSettings
