#pragma once
// The client of the account server: sign-in, the account's devices and their
// members, device administration, invitations and terminals, share links,
// cloud-drive bindings, and the Baidu netdisk's own OAuth and open API.
//
// Every operation builds one request, sends it through the HTTP exchange and
// calls its completion exactly once with (data, message): data is Undefined
// for nothing, else an object or a list as each operation says; the message
// is the user-facing text and is never missing. Completions run on the main
// thread; the two local refusals (over-long feedback, share codes that cannot
// be written as JSON) complete at once on the caller's thread, before the
// operation returns.
//
// Operations may be called from any thread; they only build the request and
// hand it to the main thread. Query and form values are percent-encoded (see
// ServerQuery.h). Nothing here logs a secret: the exchange's log lines pass
// through the redaction of common/Redact.h.

#include "network/server/ServerReply.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

struct FileAttributeInfo;

// The optional texts of a "nas" download, each sent only when given.
struct BaiduDownloadOptions {
  std::optional<QString> fs_ids;  // JSON array text of the netdisk entries
  std::optional<QString> source_path;
  std::optional<QString> selected_idx;
  std::optional<QString> sha1;
  std::optional<QString> save_path;  // the device folder
  std::optional<QString> task_name;
};

using ServerCompletion = std::function<void(const QJsonValue &data, const QString &message)>;

class DRVNetworkServerManager {
 public:
  DRVNetworkServerManager() = delete;

  // The error table's text for a code; the empty text for a code not in it.
  static QString getErrorMessageWithErr(qint64 code);

  // --- Sign-in and the account -------------------------------------------
  // Data of all: the reply's "data" object.
  static void doFetcherUserInfoToCenterWithCompletion(ServerCompletion completion);
  static void doReportToCenterWithCompletion(ServerCompletion completion);
  static void doLoginToCenterWithCode(const QString &code, ServerCompletion completion);
  static void doFetcherLoginCodeToCenterWithCompletion(ServerCompletion completion);
  static void doFetcherLoginCodeDetailToCenterWithCode(const QString &code, ServerCompletion completion);
  static void doFetcherLoginFromCodeCenterWithToken(const QString &token, const QString &code,
                                                    const QString &sn, const QString &lanIp,
                                                    ServerCompletion completion);
  static void doRegisterToCenterWithSid(const QString &sid, const QString &code, const QString &password,
                                        const QString &nickname, ServerCompletion completion);
  static void sendVierfCodeToCenterWithNation(const QString &nation, const QString &phone,
                                              ServerCompletion completion);
  static void refindPasswordToCenterWithSid(const QString &sid, const QString &code,
                                            const QString &newPassword, ServerCompletion completion);
  static void changePasswordToCenterWithToken(const QString &token, const QString &password,
                                              const QString &newPassword, ServerCompletion completion);

  // --- Devices, binding and members --------------------------------------
  // Data: the list of device objects, or nothing.
  static void doFetcherDeviceListToCenterWithToken(const QString &token, ServerCompletion completion);
  // The MAC address is accepted and never sent.
  static void doBindDeviceToCenterWithSn(const QString &sn, const std::optional<QString> &mac,
                                         const QString &token, ServerCompletion completion);
  static void doUnbindDeviceToCenterWithSn(const QString &sn, const QString &token,
                                           ServerCompletion completion);
  static void doInviteUserToCenterWithToken(const QString &token, const QString &sn, const QString &nation,
                                            const QString &phone, ServerCompletion completion);
  // Data: a list of member records, one per member in the reply's order: the
  // member's "user" object with its "admin" and "create_at" replaced by the
  // member's own (create_at left out when the member has no number there).
  static void doFetcherUsersListToCenterWithToken(const QString &token, const QString &sn,
                                                  ServerCompletion completion);
  // Data: an empty list on success.
  static void doDeleteUserToCenterWithToken(const QString &token, const QString &sn, const QString &delUid,
                                            ServerCompletion completion);
  // Data: the list of {"sid", "state"} objects.
  static void doGetPPTUNStatusWithSid(const QStringList &sid, const QString &token,
                                      ServerCompletion completion);

  // --- Device administration ---------------------------------------------
  static void doModifyAdminToCenterWithToken(const QString &token, const QString &sn, const QString &toUid,
                                             ServerCompletion completion);
  static void doModifyDeviceNameToCenterWithToken(const QString &token, const QString &sn,
                                                  const QString &name, ServerCompletion completion);
  static void doModifyDeviceInfoToCenterWithToken(const QString &token, const QString &sn,
                                                  const QString &name, ServerCompletion completion);
  static void doFormatToCenterWithSn(const QString &sn, const std::optional<QString> &mode,
                                     ServerCompletion completion);
  static void doTestFormatResultToCenterWithSn(const QString &sn, ServerCompletion completion);
  static void doRebootToCenterWithSn(const QString &sn, ServerCompletion completion);
  static void doGetDeviceStatusToCenterWithSn(const QString &sn, ServerCompletion completion);
  // Data: the whole list when its first record is bound, else nothing.
  static void doFetcherDeviceBindInfoToCenterWithToken(const QString &token, const QString &sn,
                                                       ServerCompletion completion);
  // Data: the list of device records.
  static void doFetcherDeviceInfoToCenterWithToken(const QString &token, const QString &sn,
                                                   ServerCompletion completion);
  static void doRefreshTokenToCenterWithRefreshToken(const QString &refreshToken,
                                                     ServerCompletion completion);
  // The same, waiting up to answerWithinSeconds of silence for the answer
  // (the token keeper stops waiting sooner, and still takes a later answer).
  static void doRefreshTokenToCenterWithRefreshToken(const QString &refreshToken, int answerWithinSeconds,
                                                     ServerCompletion completion);

  // --- Invitations, terminals, feedback and the rest ---------------------
  // The remark is accepted and never sent.
  static void doGenInviteCodeToCenterWithToken(const QString &token, const QString &sn, const QString &remark,
                                               ServerCompletion completion);
  static void doJoinDeviceByInviteCodeToCenterWithToken(const QString &token, const QString &code,
                                                        ServerCompletion completion);
  static void doModifyUserMarkWithMarkName(const std::optional<QString> &markName,
                                           const std::optional<QString> &frdUid, ServerCompletion completion);
  // Data on refusal: the whole reply object.
  static void doFetcherDeviceUserWithToken(const QString &token, const QString &sn,
                                           ServerCompletion completion);
  static void doFAQToCenterWithToken(const QString &token, const QString &contact, const QString &content,
                                     ServerCompletion completion);
  // Data: the list of cameras, or nothing.
  static void doFetcherCameraListToCenterWithToken(const QString &token, ServerCompletion completion);
  static void doTestCameraPinToCenterWithToken(const QString &token, const QString &did, const QString &pin,
                                               ServerCompletion completion);
  static void doLogOperationToCenterWithToken(const QString &token, const QString &action,
                                              const QString &devSrcVer, const QString &devDstVer,
                                              ServerCompletion completion);
  static void doCheckAppUpgradeToCenterWithCompletion(ServerCompletion completion);
  static void doFetcherTerminalInfoToCenterWithUid(const std::optional<QString> &uid,
                                                   const std::optional<QString> &sn,
                                                   ServerCompletion completion);
  // Data: the list of terminals.
  static void doFetcherTerminalListToCenterWithUid(const std::optional<QString> &uid,
                                                   const std::optional<QString> &sn,
                                                   ServerCompletion completion);
  static void doDeleteTerminalListToCenterWithUid(const std::optional<QString> &uid,
                                                  const std::optional<QString> &sn,
                                                  const QStringList &tidArray, ServerCompletion completion);

  // --- Share links --------------------------------------------------------
  static void doFenXiangFilesToCenterWithTitle(const QString &title, qint64 duration, const QString &files,
                                               ServerCompletion completion);
  static void doDeleteShareRecordToCenterWithCode(const QStringList &codes, ServerCompletion completion);
  static void doFetcherShareListToCenterWithNum(qint64 num, int page, ServerCompletion completion);
  static void doFetcherShareInfoToCenterWithCode(const QString &code, ServerCompletion completion);
  static void doFetcherFenXiangFileDetailToCenterWithCode(const QString &code, const QString &password,
                                                          ServerCompletion completion);
  static void doFetcherShareListDirToCenterWithShareToken(const QString &shareToken, qint64 id,
                                                          const QString &code,
                                                          const std::optional<QString> &dir, int num,
                                                          int page, ServerCompletion completion);

  // --- Cloud-drive bindings (type 0 Baidu, any other Tianyi) -------------
  static void doFetcherThirdServerBindingInfoToCenterWithType(int type, const QString &token,
                                                              const QString &sn, ServerCompletion completion);
  static void doThirdServerRefreshTokenWithDeviceToCenterWithType(int type, const QString &token,
                                                                  const QString &sn,
                                                                  const QString &thirdAccessToken,
                                                                  ServerCompletion completion);
  static void doBindThirdServerWithDeviceToCenterWithType(int type, const QString &token, const QString &did,
                                                          const QString &sn, const QString &deviceName,
                                                          const QString &deviceVersion,
                                                          const QString &thirdAccessToken,
                                                          ServerCompletion completion);
  static void doUnBindThirdServerWithDeviceToCenterWithType(int type, const QString &token, const QString &sn,
                                                            ServerCompletion completion);

  // --- Baidu netdisk: authorisation and the device's Baidu binding -------
  // Baidu requests go to the configured Baidu hosts (BaiduSettings) and read
  // Baidu's own replies (BaiduReply); the binding family goes to the account
  // server with the operation-texts rule ("请求成功" / "请求失败").
  //
  // OAuth code exchange with the client secret that the device's feature 50
  // picks. Data: the whole token reply ("access_token", "refresh_token",
  // "expires_in", ...).
  static void doFetcherBaiduTokenWithCode(const QString &code, const QString &clientId,
                                          const QString &redirectUri, ServerCompletion completion);
  // The netdisk user: sends the given token and client id, signed with the
  // record's Baidu token and device id. Data: the whole reply ("baidu_name",
  // "netdisk_name", "avatar_url", "vip_type"); an expired authorisation gives
  // the message "-6".
  static void doFetcherBaiduUserInfoWithAccess_token(const QString &accessToken, const QString &clientId,
                                                     ServerCompletion completion);
  // The request signature for a time text; nothing when the current record
  // lacks its Baidu token or device id.
  static std::optional<QString> getBaiduRandWithTime(const QString &time);
  // Data: the binding ("oauth_valid", "access_token", "device_id") or nothing.
  // Refusals -48003 (not bound) and -47003 (authorisation expired) give
  // exactly "-48003" and "-47003".
  static void doFetcherBaiduBindingInfoToCenterWithToken(const QString &token, const QString &sn,
                                                         ServerCompletion completion);
  // Hands a new Baidu token to the account server; bind records a new binding.
  // Both add the record's Baidu refresh token and lifetime when it has them.
  static void doBaiduRefreshTokenWithDeviceToCenterWithToken(const QString &token, const QString &sn,
                                                             const QString &baiduAccessToken,
                                                             ServerCompletion completion);
  static void doBindBaiduWithDeviceToCenterWithToken(const QString &token, const QString &did,
                                                     const QString &sn, const QString &deviceName,
                                                     const QString &deviceVersion,
                                                     const QString &baiduAccessToken,
                                                     ServerCompletion completion);
  static void doUnBindBaiduWithDeviceToCenterWithToken(const QString &token, const QString &sn,
                                                       ServerCompletion completion);

  // --- Baidu netdisk: files and transfer tasks ---------------------------
  // Every request carries the signed common fields; without the record's
  // Baidu token and device id nothing is sent and the completion hears the
  // request's failure text. Integer arguments of 0 or less leave their
  // optional fields out; absent texts leave theirs out.
  //
  // (records in the reply's order, or nothing on failure; message; the
  // netdisk's own error number when a failed reply carried one, so that a
  // caller tells a refused token (-6) from other failures whatever the
  // message says). Entries without a numeric "fs_id", or with neither a name
  // nor a path, are skipped.
  using BaiduFileListCompletion =
      std::function<void(std::optional<QList<std::shared_ptr<FileAttributeInfo>>> records,
                         const QString &message, std::optional<qint64> errnoValue)>;
  static void doFetcherBaiduFileListWithDir(const std::optional<QString> &dir, qint64 page, qint64 num,
                                            qint64 start, qint64 limit, const std::optional<QString> &web,
                                            qint64 folder, qint64 showempty,
                                            BaiduFileListCompletion completion);
  // The record of one list entry, or null when the entry cannot be one.
  static std::shared_ptr<FileAttributeInfo> getBaiduFileAttributeInfoWithDic(const QJsonObject &entry);
  // Texts "新建目录成功" / "新建目录失败". Data: the whole reply.
  static void doBaiduCreateDirWithPath(const QString &path, ServerCompletion completion);
  // Netdisk to device ("nas" download) and device to netdisk ("nas" upload);
  // failures without "errmsg" read "百度请求失败, " + the transfer errno text.
  static void doBaiduDownloadWithDevice_id(const QString &deviceId, qint64 type,
                                           const BaiduDownloadOptions &options, ServerCompletion completion);
  static void doBaiduUploadWithPathArray(const QString &list, const QString &savePath,
                                         ServerCompletion completion);
  // Task progress, one task's operation, several tasks' operation.
  static void doBaiduTaskQueryWithType(qint64 type, qint64 status, ServerCompletion completion);
  static void doBaiduTaskOperateWithTask_id(qint64 taskId, const QString &deviceId, qint64 action,
                                            ServerCompletion completion);
  static void doBaiduTaskBatchWithDevice_id(const QString &deviceId, qint64 type, qint64 status,
                                            const std::optional<QString> &taskIds, qint64 action,
                                            ServerCompletion completion);
};
