#pragma once
// NetworkSystemManager: the device's system and administration API: power,
// device apps, firmware versions and upgrades, users, permissions and spaces,
// file services (USB eject, Samba, DLNA, LED), network, clock and sleep,
// disks and RAID, group spaces, share links, the LAN session, device tasks and
// the document address.
//
// Every operation sends one device request through DeviceCall (see there for
// the reply branches) and reports exactly once through its completion with
// (result or nothing, text or nothing), on the main thread. Device error codes
// read through the system error table (its -40001 row expires the access
// token and asks for a refresh); a reply that never came reads "请求异常".
// With no current session an operation completes at once on the calling
// thread with (nothing, "请求异常") and sends nothing; so does an operation
// that the firmware is too old for (with the refusal text) and a power
// command that is neither reboot nor halt.
//
// Operations addressed to a base URL of the caller's send the session token
// and the account token only when that URL is the current session's device.
//
// Text arguments: a null QString is an absent value and leaves its key out;
// so does an undefined QJsonValue or an empty optional. Numbers are always
// sent.
//
// The manager keeps no session data; any number of operations may run at
// once. Operations return at once, except doGetUserSpace, which blocks (see
// there). protocolHandler is non-owning and is not read by any operation.

#include "network/Manager/call/DeviceCall.h"
#include "network/Manager/system/PluginInfo.h"
#include "network/Manager/system/Users.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DRVProtocolManager;

// The two power commands of the device. 96 is the device's own code for a
// restart; no other value halts the device.
enum class DevicePower : int {
  Reboot = 96,
  Halt = 97,
};

class NetworkSystemManager {
 public:
  using ReplyCompletion = DeviceCompletion<QJsonObject>;  // the whole reply
  using DataCompletion = DeviceCompletion<QJsonValue>;    // the reply's "data"

  // The refusal text of operations the firmware is too old for.
  static const QString kVersionRefused;  // "当前设备版本不支持该功能，请升级到最新版本"

  // protocolHandler is the shared DRVProtocolManager (created on first use).
  NetworkSystemManager();

  std::weak_ptr<DRVProtocolManager> protocolHandler() const { return m_protocolHandler; }
  void setProtocolHandler(std::weak_ptr<DRVProtocolManager> handler) {
    m_protocolHandler = std::move(handler);
  }

  // ---- Texts ---------------------------------------------------------------------

  // The system error table: 35 rows; -40001 sets the session's access-token
  // expiry to 0 and asks for a token refresh; an unknown code gives "msg" or
  // the empty text; no reply gives "请求异常".
  static const DeviceErrorTable &errorTable();
  // The share error table of the share-link server: 5 rows, no refresh; no
  // reply gives the empty text.
  static const DeviceErrorTable &shareErrorTable();
  static QString getErrorMsg(const std::optional<QJsonObject> &reply);
  static QString getShareErrorMsg(const std::optional<QJsonObject> &reply);
  // "请求超时" for a time-out (-1001), else the description, else "请求失败".
  static QString getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                           const std::optional<QString> &description);

  // ---- Power, apps, versions and upgrades --------------------------------------

  // Reboot: "reboot" to /drvapi/user; halt: "halt" to /drvapi/sys. Any other
  // value (a cast integer) is refused with (nothing, "参数错误").
  void doOperationDevice(DevicePower command, ReplyCompletion done);
  // The app's stat is the method (uninstall: "delete").
  void doOperateApp(const PluginInfo &app, bool isUninstall, ReplyCompletion done);
  void doGetAppsListWithCompletion(DeviceCompletion<QList<PluginInfo>> done);
  void doGetAppStat(const PluginInfo &app, DataCompletion done);
  void doGetSysStateWithCompletion(ReplyCompletion done);
  void doTestUpgradeSysWithCompletion(DataCompletion done);
  // Success gives an empty object, not the reply.
  void doUpgradeSysWithSysURL(const QString &url, ReplyCompletion done);
  void doSwitchAutoUpgradeWithCmd(const QString &cmd, DataCompletion done);
  // To baseUrl (10 s time-out).
  void doGetSNWithURL(const QString &baseUrl, DataCompletion done);
  // The body carries "method" alone.
  void doGetVersionWithCompletion(DataCompletion done);
  // No option: no "params".
  void doSetDeviceLogWithOption(const QJsonValue &option, DataCompletion done);
  void doGetMysqlStatusWithCompletion(DataCompletion done);
  void doRebuildMysqlStatusWithCompletion(DataCompletion done);

  // ---- Users, permissions and spaces -------------------------------------------

  void doGetUsersListWithCompletion(DeviceCompletion<QList<Users>> done);
  // Blocking: returns after the completion ran; call it off the main thread
  // (on the main thread it fails at once with the failure word).
  void doGetUserSpace(const QString &userName, DeviceCompletion<SpaceInfo> done);
  // The device's storage as one record ("vfs" on the P7 family, else "dev").
  void doGetTotalSpace(DeviceCompletion<QList<SpaceInfo>> done);
  void doChangeUserSpace(const QString &userName, double space, ReplyCompletion done);
  // Neither argument: reads the file-sharing account.
  void doChangeUserPassword(const QString &name, const QString &password, ReplyCompletion done);
  void doAddUser(const QString &userName, const QString &password, ReplyCompletion done);
  // A transport error wins over a reply body and reads "删除用户失败".
  void doDeleteUser(const QString &userName, ReplyCompletion done);
  void doClearUserWithCompletion(ReplyCompletion done);
  void doModifyAdmin(const QString &userName, ReplyCompletion done);
  // permName: one name or an array of names.
  void doFetcherUserPermWithUser(const QString &userName, const QJsonValue &permName, ReplyCompletion done);
  // "perm" only with cmd "grant".
  void doSetUserPermWithCmd(const QString &cmd, const QString &perm, const QString &userName,
                            const QString &permName, ReplyCompletion done);
  void doSetUserPermWithCmd(const QString &cmd, const QString &userName, const QString &permName,
                            ReplyCompletion done);

  // A user's quota from the reply's "data": "space" in GiB, "used" in bytes.
  // Always a record; a quota beyond the 64-bit byte range reads as no quota,
  // a usage that leaves no representable free space as no usage.
  static std::optional<SpaceInfo> getUserSpaceFromResult(const QJsonObject &reply);
  // Space decoders: nothing for a JSON null figure, a total of 0, or figures
  // whose byte counts overflow 64 bits.
  static std::optional<SpaceInfo> getSpaceInfoFromResult(const QJsonObject &entry);
  static std::optional<SpaceInfo> getP7SpaceInfoFromResult(const QJsonObject &entry);

  // ---- File services ----------------------------------------------------------------

  // Ejects the disk mounted at path ("usbmount" with "cmd" "umount").
  void doUmountUSBWithPath(const QString &path, DataCompletion done);
  // The same request, telling a refusal from no answer: ok when the device
  // ejected it; answered when the device replied at all (a refusal when not
  // ok), false when the transport failed and the text is the transport's.
  using AnsweredCompletion = std::function<void(bool ok, std::optional<QString> text, bool answered)>;
  void doUmountUSBWithPath(const QString &path, AnsweredCompletion done);
  // Guest access: 1 on, 0 off, anything else reads it. Firmware above 5010300.
  void doOperateSambaOpt(int option, ReplyCompletion done);
  // The name service: 1 on, 0 off, anything else reads it.
  void doOperateSambaCodeOpt(int option, ReplyCompletion done);
  // Visible folders; set false reads them.
  void doOperateSambaAccessPath(bool set, bool offDownload, bool usb, bool gameDownload,
                                ReplyCompletion done);
  // The media folder, then a rescan; the completion runs after the rescan.
  // Firmware above 5010300 with a path, above 5010200 without.
  void doOperateDLNAAccessPath(const QString &path, ReplyCompletion done);
  // Firmware above 5010200.
  void doRescanDLNAWithCompletion(ReplyCompletion done);
  void doOperateLEDWithOpt(const QJsonValue &option, ReplyCompletion done);

  // ---- Network, clock and sleep ----------------------------------------------------

  void doGetNetiniWithCompletion(ReplyCompletion done);
  void getNetworkIface(const QString &iface, DataCompletion done);
  // No dictionary: no "params". Success always has a result.
  void setNetworkParams(const std::optional<QJsonObject> &params, DataCompletion done);
  // Operations marked "Success always has a result" answer a reply whose
  // "result" is true with its "data", or JSON null when it has none.
  // Success always has a result.
  void setClockSettingTimeon(const QString &timeOn, const QString &timeOff, qint32 week, DataCompletion done);
  void getClockSettingWithCompletion(DataCompletion done);
  // Success always has a result.
  void doClockSettingMethod(const QString &method, const QString &pack, DataCompletion done);
  // To baseUrl; the session and access tokens go only to the session's device.
  // Success always has a result.
  void doSleepOpt(const QString &method, const QString &baseUrl, DataCompletion done);
  // "repeat" is the list of day numbers (0 Sunday to 6 Saturday). Success
  // always has a result.
  void doSetSleepTimeWithStartTime(const QString &start, const QString &end, const QList<int> &repeat,
                                   DataCompletion done);
  void getBaiduStatusMethod(const QString &method, DataCompletion done);
  // "interval" only with cmd "on". Success always has a result.
  void pushAppAutoSleepMethod(const QString &method, const QString &cmd, qint32 interval,
                              DataCompletion done);

  // ---- Disks and RAID --------------------------------------------------------------

  void doGetHdSmartInfoWithCompletion(DataCompletion done);
  void doHDCheckWithOpt(const QString &opt, DataCompletion done);
  void doCheckHdRaidProgressWithCompletion(DataCompletion done);
  void doHdGroupInfoWithCompletion(ReplyCompletion done);
  void doHdInfoWithCompletion(DataCompletion done);
  void getUSBListMethod(const QString &method, DataCompletion done);

  // ---- Group spaces (the reply's "data") ----------------------------------------

  void getGroupSpaceMethod(const QString &method, DataCompletion done);
  void groupSpaceAddNewMethod(const QString &method, const QString &name, DataCompletion done);
  void groupSpacrRefreshMethod(const QString &method, const QJsonValue &gid, const QString &name,
                               DataCompletion done);
  void groupSpaceDeleteMethod(const QString &method, const QJsonValue &gid, DataCompletion done);
  void getGroupSpacePeopleMethod(const QString &method, const QJsonValue &gid, DataCompletion done);
  void groupSpaceAddPeppleMethod(const QString &method, const QJsonValue &gid, const QStringList &userNames,
                                 DataCompletion done);
  void groupSpaceDeletePeoleMethod(const QString &method, const QJsonValue &gid, const QString &userName,
                                   DataCompletion done);
  void groupSpacRefreshMemberMethod(const QString &method, const QJsonValue &gid, const QString &userName,
                                    const QString &perm, DataCompletion done);
  void doModifyGroupSpaceAdminPermissionWithGid(const QJsonValue &gid, const QString &toUser,
                                                DataCompletion done);

  // ---- Share links, LAN session, device tasks, documents -------------------------

  void getNewShareLinkMethod(const QString &method, const std::optional<QJsonObject> &params,
                             DataCompletion done);
  // GET to the share-link server (setting "SHARE_LINK_SERVER") + path + "?"
  // + the params, every key and value percent-encoded; share error table.
  void getNewFromShareLinkURL(const QString &path, const QJsonObject &params, DataCompletion done);
  // No "session": the refresh token is all it sends.
  void doRefreshNativeLoginSessionWithToken(const QString &token, DataCompletion done);
  void doFetcherDeviceTransferTaskWithBaseURL(const QString &baseUrl, DataCompletion done);
  // No dictionary: an empty "params".
  void doOptNativeModelWithParams(const std::optional<QJsonObject> &params, DataCompletion done);
  // Waits up to 120 s.
  void getDocumentAdressFid(const QJsonValue &fid, DataCompletion done);

  // The share-link server's address (no trailing "/").
  static QString shareLinkServer();

 private:
  std::weak_ptr<DRVProtocolManager> m_protocolHandler;
};
