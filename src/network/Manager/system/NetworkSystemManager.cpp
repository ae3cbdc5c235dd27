// The system manager's own parts: its error tables and texts, power, apps,
// versions and upgrades, and the file services. Users and spaces are in
// NetworkSystemManagerUsers.cpp; network, disks, group spaces and share links
// in NetworkSystemManagerDevice.cpp.
#include "network/Manager/system/NetworkSystemManager.h"
#include "network/Manager/call/DevicePaths.h"
#include "network/Manager/call/DeviceText.h"

#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "network/Manager/call/DeviceJson.h"
#include "network/Manager/connection/DRVProtocolManager.h"
#include "network/Manager/system/SystemManagerRequest.h"

using namespace systemmanager;

// Shared by the version checks of the Samba guest and DLNA operations, so that each refusal reads
// the same.
const QString NetworkSystemManager::kVersionRefused =
    QStringLiteral("当前设备版本不支持该功能，请升级到最新版本");

namespace systemmanager {

// Ties the system error table to the request, so operations built here translate device codes
// alike. Building a request sends nothing; callers may still change its fields before they start
// it.
DeviceRequest request(const QString &path, const QString &method, std::optional<QJsonObject> params,
                      DeviceTexts texts) {
  return DeviceCall::request(path, method, std::move(params), std::move(texts),
                             NetworkSystemManager::errorTable());
}

DeviceTexts shortTexts(const char *failureWord) {
  return {DeviceText::requestOk(), QString::fromUtf8(failureWord), FailureForm::Short};
}

DeviceTexts noReplyTexts() {
  return {DeviceText::requestOk(), QString(), FailureForm::TableNoReply};
}

// Gives 0 without a session record. The version checks refuse numbers at or below their limit, so
// 0 is refused by each of them, just like old firmware.
qint64 currentVerno() {
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  return record ? record->sysVerno() : 0;
}

}  // namespace systemmanager

NetworkSystemManager::NetworkSystemManager()
    : m_protocolHandler(DRVProtocolManager::getProtocolManagerHandler()) {}

// ---- Texts -------------------------------------------------------------------------

const DeviceErrorTable &NetworkSystemManager::errorTable() {
  // Built once, on the first call, and alive until the program ends, so the returned reference
  // stays valid for requests still waiting for a reply. Rows such as -40010 have the code itself
  // as text; -40001 is the one row that carries an effect.
  static const DeviceErrorTable kTable{
      QStringLiteral("system"),
      {
          {-40000, QStringLiteral("请求失败")},
          {-40001, QStringLiteral("token失效正在刷新，稍候重试"), DeviceErrorEffect::ExpireThenRefreshToken},
          {-40002, QStringLiteral("参数错误")},
          {-40003, QStringLiteral("权限拒绝（仅管理员可操作）")},
          {-40004, QStringLiteral("请求失败")},
          {-40005, QStringLiteral("目标文件已存在")},
          {-40010, QStringLiteral("-40010")},
          {-40011, QStringLiteral("正在重建数据库")},
          {-40017, QStringLiteral("APP需要升级")},
          {-40040, QStringLiteral("原硬盘可挂载，不允许执行换盘逻辑")},
          {-40041, QStringLiteral("无硬盘可挂载")},
          {-40042, QStringLiteral("管理员不一致")},
          {-40043, QStringLiteral("设备最大用户数不足")},
          {-41010, QStringLiteral("用户群组数量超过上限（最多20个）")},
          {-41020, QStringLiteral("用户名称已存在")},
          {-42027, QStringLiteral("文件夹嵌套 非法操作")},
          {-43003, QStringLiteral("权限拒绝（仅管理员可操作）")},
          {-43004, QStringLiteral("读取硬盘错误")},
          {-43007, QStringLiteral("-43007")},
          {-43008, QStringLiteral("磁盘初始信息未获取到")},
          {-43009, QStringLiteral("更新磁盘组信息失败")},
          {-43011, QStringLiteral("从盘容量不足")},
          {-43012, QStringLiteral("-43012")},
          {-43014, QStringLiteral("-43014")},
          {-43017, QStringLiteral("默认网关无效")},
          {-43018, QStringLiteral("IP地址已被占用")},
          {-43019, QStringLiteral("IP地址和默认网关不在同一网段")},
          {-43020, QStringLiteral("首选DNS无效")},
          {-43021, QStringLiteral("备选DNS无效")},
          {-45403, QStringLiteral("文件大小超过上限")},
          {-47001, QStringLiteral("转码任务已存在，无法添加")},
          {-47303, QStringLiteral("压缩失败")},
          {-47304, QStringLiteral("解压需要密码")},
          {-47305, QStringLiteral("解压密码错误")},
          {-48001, QStringLiteral("状态更新失败")},
      },
      UnknownCodeText::MsgOrEmpty,
      QStringLiteral("请求异常"),  // no reply
      QStringLiteral("请求异常"),  // neither reply nor error
  };
  return kTable;
}

const DeviceErrorTable &NetworkSystemManager::shareErrorTable() {
  // Kept apart from the system table because the same code can mean something else here: -40004
  // reads "分享不存在" for a share but "请求失败" for the system. There is no -40001 row, so a share reply
  // cannot expire the device session's token through this table.
  static const DeviceErrorTable kTable{
      QStringLiteral("share"),
      {
          {-40000, QStringLiteral("请求失败")},
          {-40002, QStringLiteral("参数错误")},
          {-40004, QStringLiteral("分享不存在")},
          {-40006, QStringLiteral("分享已过期")},
          {-40007, QStringLiteral("分享已取消")},
      },
      UnknownCodeText::MsgOrEmpty,
      QStringLiteral(""),
      QStringLiteral(""),
  };
  return kTable;
}

// Turns "no text" into a null QString, so callers need not handle an optional. A reply with code
// -40002 gives "参数错误".
QString NetworkSystemManager::getErrorMsg(const std::optional<QJsonObject> &reply) {
  return errorTable().message(reply).value_or(QString());
}

QString NetworkSystemManager::getShareErrorMsg(const std::optional<QJsonObject> &reply) {
  return shareErrorTable().message(reply).value_or(QString());
}

// Works from the transport error and the description alone; the device error table plays no part,
// since no device code is involved.
QString NetworkSystemManager::getSystemErrorMsgWithCode(const std::optional<TransportError> &error,
                                                        const std::optional<QString> &description) {
  return DeviceFailureText::shortText(error, description);
}

// ---- Power, apps, versions and upgrades -------------------------------------------

namespace {

// Takes UTF-8 literals, which is why the Chinese texts can be passed as plain strings. Operations
// that need another failure form build their DeviceTexts themselves.
DeviceTexts full(const char *success, const char *failureWord) {
  return {QString::fromUtf8(success), QString::fromUtf8(failureWord), FailureForm::Full};
}

// The app is named to the device by its pack alone; doOperateApp and doGetAppStat both send these
// params. An absent pack leaves the key out.
QJsonObject withPack(const PluginInfo &app) {
  return DeviceParams().set("pack", app.pack);
}

}  // namespace

// Both cases return, so the lines after the switch are reached only by a value cast from another
// integer, for example 95. There is deliberately no default that falls back to one of the
// commands.
void NetworkSystemManager::doOperationDevice(DevicePower command, ReplyCompletion done) {
  switch (command) {
    case DevicePower::Reboot:
      DeviceCall::start(
          request(DevicePath::kUser, QStringLiteral("reboot"), std::nullopt, full("重启成功", "重启失败")),
          DeviceCall::wholeReply, std::move(done));
      return;
    case DevicePower::Halt:
      DeviceCall::start(
          request(DevicePath::kSys, QStringLiteral("halt"), std::nullopt, full("关机中...", "关机失败")),
          DeviceCall::wholeReply, std::move(done));
      return;
  }
  // A power code that names neither command must not shut the device down.
  DRVLOG("power command %d refused", static_cast<int>(command));
  completeNow(done, QStringLiteral("参数错误"));
}

void NetworkSystemManager::doOperateApp(const PluginInfo &app, bool isUninstall, ReplyCompletion done) {
  // The caller chooses the action by setting app.stat beforehand, as its text is sent unchanged as
  // the method name. When uninstalling, stat is ignored; without a stat the method is an empty
  // string.
  const QString method = isUninstall ? QStringLiteral("delete") : app.stat.value_or(QString());
  DeviceCall::start(request(DevicePath::kApp, method, withPack(app), full("APP操作成功", "APP操作失败")),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doGetAppsListWithCompletion(DeviceCompletion<QList<PluginInfo>> done) {
  DeviceCall::start(
      DeviceCall::largeReply(request(DevicePath::kApp, QStringLiteral("list"), std::nullopt,
                                     full("获取应用列表成功", "无法获取应用列表"))),
      [](const QJsonObject &reply) -> std::optional<QList<PluginInfo>> {
        // A reply without a "data" array still counts as a success and gives an empty list,
        // because toArray() returns an empty array for other types. An entry that is not an object
        // reaches initPluginInfo as an empty object.
        QList<PluginInfo> apps;
        for (const QJsonValue &entry : reply.value(QStringLiteral("data")).toArray())
          apps.append(PluginInfo::initPluginInfo(entry.toObject()));
        return apps;
      },
      std::move(done));
}

void NetworkSystemManager::doGetAppStat(const PluginInfo &app, DataCompletion done) {
  DeviceCall::start(request(DevicePath::kApp, QStringLiteral("stat"), withPack(app),
                            full("成功获取应用状态", "无法获取应用状态")),
                    DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doGetSysStateWithCompletion(ReplyCompletion done) {
  // Passes an empty object where the operations without arguments pass std::nullopt: here the
  // params are present but empty, there they are absent.
  DeviceCall::start(request(DevicePath::kSysV1, QStringLiteral("stat"), QJsonObject(), shortTexts()),
                    DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doTestUpgradeSysWithCompletion(DataCompletion done) {
  DeviceCall::start(request(DevicePath::kSys, QStringLiteral("upgrade"), std::nullopt,
                            full("获取系统信息成功", "无法获取系统信息")),
                    DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doUpgradeSysWithSysURL(const QString &url, ReplyCompletion done) {
  const QJsonObject params = DeviceParams().set("online", QJsonValue(true)).set("url", url);
  // The decoder drops the reply's content but returns a filled optional. The caller can thus tell
  // a started upgrade, which gives an empty object, from a failure, which gives nothing.
  DeviceCall::start(
      request(DevicePath::kSys, QStringLiteral("install"), params, full("开始系统升级", "系统升级失败")),
      [](const QJsonObject &) -> std::optional<QJsonObject> { return QJsonObject(); }, std::move(done));
}

void NetworkSystemManager::doSwitchAutoUpgradeWithCmd(const QString &cmd, DataCompletion done) {
  DeviceCall::start(request(DevicePath::kSysV1, QStringLiteral("switchAutoUpgrade"),
                            DeviceParams().set("cmd", cmd), shortTexts()),
                    DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doGetSNWithURL(const QString &baseUrl, DataCompletion done) {
  // request() has no arguments for the address or the time-out, so both are set on the finished
  // request before it is moved into start().
  DeviceRequest r = request(DevicePath::kSysV1, QStringLiteral("sn"), std::nullopt,
                            full(DeviceText::kRequestOk, DeviceText::kRequestFailed));
  r.baseUrl = baseUrl;  // the session token goes along only to the session's device
  r.timeoutSeconds = 10;
  DeviceCall::start(std::move(r), DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doGetVersionWithCompletion(DataCompletion done) {
  DeviceRequest r = request(DevicePath::kSys, QStringLiteral("getversion"), std::nullopt,
                            full(DeviceText::kRequestOk, DeviceText::kRequestFailed));
  // Keeps the session field out of the request, which otherwise has no params either.
  r.session = DeviceSessionField::None;
  DeviceCall::start(std::move(r), DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doSetDeviceLogWithOption(const QJsonValue &option, DataCompletion done) {
  // Only null and undefined count as "no option". A JSON false is a real value and is sent as
  // "enable": false, so do not shorten the test to a truth check.
  std::optional<QJsonObject> params;
  if (!option.isUndefined() && !option.isNull()) params = DeviceParams().set("enable", option).object();
  DeviceCall::start(DeviceCall::largeReply(request(DevicePath::kLog, QStringLiteral("report"), params,
                                                   full(DeviceText::kRequestOk, DeviceText::kRequestFailed))),
                    DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doGetMysqlStatusWithCompletion(DataCompletion done) {
  // Status and rebuild use the same device method, "mysql"; "cmd" alone separates the harmless
  // query from the rebuild.
  DeviceCall::start(request(DevicePath::kSys, QStringLiteral("mysql"), DeviceParams().set("cmd", "status"),
                            full(DeviceText::kRequestOk, DeviceText::kRequestFailed)),
                    DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doRebuildMysqlStatusWithCompletion(DataCompletion done) {
  DeviceCall::start(request(DevicePath::kSys, QStringLiteral("mysql"), DeviceParams().set("cmd", "rebuild"),
                            full("修复成功", DeviceText::kRequestFailed)),
                    DeviceCall::replyData, std::move(done));
}

// ---- File services ---------------------------------------------------------------

namespace {

// Firmware at or below these numbers lacks the service's API.
constexpr qint64 kSambaGuestAfter = 5010300;
// Setting a folder needs newer firmware than reading it or rescanning. Version 5010250, for
// example, passes the check against kDlnaAfter but not this one.
constexpr qint64 kDlnaPathAfter = 5010300;
constexpr qint64 kDlnaAfter = 5010200;

// Undefined makes DeviceParams leave the key out, which turns the request into a read. With
// "guest", 1 sends "guest": "yes", 0 sends "no", and 2 or -1 sends the "cmd" alone.
QJsonValue yesNo(int option) {
  if (option == 1) return QStringLiteral("yes");
  if (option == 0) return QStringLiteral("no");
  return QJsonValue(QJsonValue::Undefined);
}

// Serves both the public rescan and the one after a folder change. The version is read afresh
// here, so in the second case it is checked again with the record of that moment.
void rescan(NetworkSystemManager::ReplyCompletion done) {
  if (currentVerno() <= kDlnaAfter) {
    completeNow(done, NetworkSystemManager::kVersionRefused);
    return;
  }
  DeviceCall::start(request(DevicePath::kDlnaV1, QStringLiteral("rescan"), std::nullopt,
                            full("dlna请求成功", "dlna请求失败")),
                    DeviceCall::wholeReply, std::move(done));
}

}  // namespace

namespace {

// Shared by both eject overloads, so they send the same request and differ only in what they
// report.
DeviceRequest umountRequest(const QString &path) {
  return request(DevicePath::kSys, QStringLiteral("usbmount"),
                 DeviceParams().set("cmd", "umount").set("path", path),
                 {QStringLiteral("弹出成功"), QStringLiteral("弹出失败"), FailureForm::WordThenCode});
}

}  // namespace

// The type of the completion picks the overload: this one takes (data, text), the other (ok, text,
// answered).
void NetworkSystemManager::doUmountUSBWithPath(const QString &path, DataCompletion done) {
  DeviceCall::start(umountRequest(path), DeviceCall::replyData, std::move(done));
}

void NetworkSystemManager::doUmountUSBWithPath(const QString &path, AnsweredCompletion done) {
  // The request is kept by copy in the callback as well, because decide() needs its texts, error
  // table and flags once the exchange is over.
  const DeviceRequest umount = umountRequest(path);
  // The exchange as start() runs it, keeping what came back: a reply means
  // the device itself decided.
  DeviceCall::exchange(umount, [umount, done = std::move(done)](std::optional<QJsonValue> reply,
                                                                std::optional<TransportError> error) {
    DeviceCall::Outcome outcome = DeviceCall::decide(umount, reply, error);
    // A reply with no transport error counts as answered. If both came back, transportErrorFirst
    // settles it: when set, the error wins and this is false; when not set, the reply counts and
    // this is true. With no reply it is false in either case.
    const bool answered = reply.has_value() && !(error && umount.transportErrorFirst);
    if (done) done(outcome.successReply.has_value(), std::move(outcome.text), answered);
  });
}

void NetworkSystemManager::doOperateSambaOpt(int option, ReplyCompletion done) {
  if (currentVerno() <= kSambaGuestAfter) {
    // A read on old firmware is answered with nothing at all.
    completeNow(done, option == 0 || option == 1 ? std::optional<QString>(kVersionRefused) : std::nullopt);
    return;
  }
  // The same "guest" command sets and reads. yesNo() drops the value for options other than 0 and
  // 1, and what is left is the read.
  DeviceCall::start(request(DevicePath::kSambaV1, QStringLiteral("conf"),
                            DeviceParams().set("cmd", "guest").set("guest", yesNo(option)),
                            full("samba设置成功", "samba设置失败")),
                    DeviceCall::wholeReply, std::move(done));
}

// Built like the guest switch but with the "nmbd" key, without a firmware check and with the short
// failure form. A read therefore goes out on old firmware too.
void NetworkSystemManager::doOperateSambaCodeOpt(int option, ReplyCompletion done) {
  DeviceCall::start(
      request(DevicePath::kSambaV1, QStringLiteral("conf"),
              DeviceParams().set("cmd", "nmbd").set("nmbd", yesNo(option)),
              {QStringLiteral("samba设置成功"), QStringLiteral("samba设置失败"), FailureForm::Short}),
      DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doOperateSambaAccessPath(bool set, bool offDownload, bool usb, bool gameDownload,
                                                    ReplyCompletion done) {
  // The command is sent exactly as spelled here, so correcting the spelling would change the
  // request.
  DeviceParams params = DeviceParams().set("cmd", "visiable");
  if (set) {
    // The three folders always go together, so the caller must pass the full wanted state, not
    // just the change. With only usb true, "usbdisk" is 1 and "download" and "owapp" are 0. When
    // set is false the flags are ignored and "dirs" is left out.
    params.set("dirs", QJsonObject{{QStringLiteral("usbdisk"), usb ? 1 : 0},
                                   {QStringLiteral("download"), offDownload ? 1 : 0},
                                   {QStringLiteral("owapp"), gameDownload ? 1 : 0}});
  }
  DeviceCall::start(
      request(DevicePath::kSambaV1, QStringLiteral("conf"), params,
              {QStringLiteral("samba请求成功"), QStringLiteral("samba请求失败"), FailureForm::Short}),
      DeviceCall::wholeReply, std::move(done));
}

void NetworkSystemManager::doOperateDLNAAccessPath(const QString &path, ReplyCompletion done) {
  // Only a null path means a read. An empty but non-null string counts as a path and needs the
  // newer firmware.
  if (currentVerno() <= (path.isNull() ? kDlnaAfter : kDlnaPathAfter)) {
    completeNow(done, kVersionRefused);
    return;
  }
  DeviceCall::start(request(DevicePath::kDlnaV1, QStringLiteral("conf"), DeviceParams().set("path", path),
                            full("dlna请求成功", "dlna请求失败")),
                    [done = std::move(done)](DeviceCall::Outcome outcome) {
                      // When the folder change fails, its text goes to the caller and no rescan is
                      // started.
                      if (!outcome.successReply) {
                        if (done) done(std::nullopt, std::move(outcome.text));
                        return;
                      }
                      // The new folder is only served after a rescan; the caller
                      // hears of the change once that has run.
                      rescan([done, reply = *outcome.successReply](std::optional<QJsonObject> rescanReply,
                                                                   std::optional<QString> text) {
                        // A failed rescan is only logged. The device has already accepted the new
                        // folder, so the caller still gets the reply to that change with the
                        // success text, not the rescan's reply or error.
                        if (!rescanReply)
                          DRVLOG("dlna rescan after a folder change failed: %s",
                                 qUtf8Printable(text.value_or(QString())));
                        if (done) done(reply, QStringLiteral("dlna请求成功"));
                      });
                    });
}

// Adds no check of its own; old firmware is refused inside rescan().
void NetworkSystemManager::doRescanDLNAWithCompletion(ReplyCompletion done) {
  rescan(std::move(done));
}

// The option becomes "cmd" in whatever JSON type the caller gives it, without a check of its
// value. An undefined option leaves "cmd" out.
void NetworkSystemManager::doOperateLEDWithOpt(const QJsonValue &option, ReplyCompletion done) {
  DeviceCall::start(request(DevicePath::kSysV1, QStringLiteral("led"), DeviceParams().set("cmd", option),
                            full("LED请求成功", "LED请求失败")),
                    DeviceCall::wholeReply, std::move(done));
}
