#pragma once
// The client of the account server: sign-in, the account's devices and their
// members, device administration, invitations and terminals, share links and
// cloud-drive bindings.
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

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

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
};
