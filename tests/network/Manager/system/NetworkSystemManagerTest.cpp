// Every operation of the system manager against the fake device, one table
// row each: the request it sends (path, "method", whether the session goes
// along, the exact params so absent keys show too), the result it decodes from
// a scripted reply with its success text, the system table's texts for device
// errors, the expired session, and the texts of a bad status and a time-out.
#include "network/Manager/system/SystemManagerTestKit.h"

#include <string>
#include <vector>

using namespace devicetest;
using Sink = DeviceCapture::Sink;
using testkit::Reply;

namespace {

// The session's device, for the operations that take a base URL.
QString sessionBase() {
  // The record pointer is tested before use, so a missing user record gives an empty string
  // instead of a crash.
  const auto record = DRVGlobalInfo::getGlobalUserInfo();
  // Two absences end in the same value: no record at all, and a record whose optional base URL is
  // unset. The rows that pass this result are the ones marked ownBase.
  return record ? record->baseUrl().value_or(QString()) : QString();
}

// Builds the argument of the app operations with just the two fields their requests depend on. In
// the rows, the pack becomes the "pack" parameter and the state becomes the method: app("samba",
// "on") is sent as method "on" with {"pack":"samba"}. An uninstall sends "delete" even when the
// state is "on".
PluginInfo app(const char *pack, const char *stat) {
  PluginInfo p;
  p.pack = QString::fromUtf8(pack);
  // A null stat is skipped rather than converted, so the field keeps the value a fresh PluginInfo
  // has. The row SwitchAppWithoutStateSendsNoMethod depends on this: it expects a request with no
  // method at all, not one with an empty method.
  if (stat) p.stat = QString::fromUtf8(stat);
  return p;
}

// In the result column a null pointer stands for no result, which is not the same as the text
// "null". NoDataGivesNothing gets {"result":true} and expects nothing back, while
// ClockScheduleWithoutDataSucceeds gets the same reply and expects a JSON null as a successful
// result.
constexpr const char *kNoData = nullptr;

// Texts of a bad HTTP status (-1011) and of a time-out, by failure-text form.
struct Fail {
  // The helpers below fill this struct by position, so the bad-status text must stay first and the
  // time-out text second. Both are QString, so swapping them would still compile.
  QString badStatus;
  QString timeout;
};
// The general form, for operations whose two texts follow neither of the patterns below.
// EjectUsbDisk needs it because its code follows the word without a comma ("弹出失败-1011"), and
// DeleteUser because both its failures read alike.
Fail fail(const char *badStatus, const char *timeout) {
  return {QString::fromUtf8(badStatus), QString::fromUtf8(timeout)};
}
// "<word>,<code>".
Fail withCode(const char *word) {
  // Decoded once and shared by both texts; the words are UTF-8 literals holding Chinese
  // characters.
  const QString w = QString::fromUtf8(word);
  // The separator is a plain ASCII comma with no space, and the texts have to match to the
  // character. withCode("重启失败") gives "重启失败,-1011" for a bad status and "重启失败,-1001" for a
  // time-out.
  return {w + ",-1011", w + ",-1001"};
}
// The word, or "请求超时" for a time-out.
Fail shortFail(const char *word) {
  // Only the bad status keeps the operation's own word, and no code is added to it. The time-out
  // text is common to every row of this form, so shortFail("samba设置失败") gives "samba设置失败" and
  // "请求超时".
  return fail(word, "请求超时");
}
// These constants must stay above kOps. Objects of one source file are initialised in the order
// they are defined, and the table copies these strings while it is being built, so a constant
// moved below it would be copied before it exists. This one shares its word with kFullFailed, but
// a bad status here reads "请求失败" with no code.
const Fail kShortFailed = shortFail("请求失败");
// This text is not limited to the storage query: the rows for Smart, UsbList and most group-space
// operations expect it too. For doGetTotalSpace it covers transport failures only. A reply without
// a "dev" entry gives "请升级固件版本", and a zero capacity or a null figure gives no result with an
// empty text.
const Fail kSpaceFailed = shortFail("获取Marvek家庭存储空间失败");
// Operations of this form don't tell a time-out from a bad status. The same text is what the gated
// operations give when there is no session, so for these rows the text alone doesn't show which of
// the three happened.
const Fail kNoReply = fail("请求异常", "请求异常");
// The variant that keeps the code: "请求失败,-1011" and "请求失败,-1001". Picking it or kShortFailed for a
// new row depends on whether the operation puts the number in its text.
const Fail kFullFailed = withCode("请求失败");

// The part of a row that is particular to this manager; the shared OperationRow holds it as its
// member more. Rows don't brace it: they give a Fail and then, if needed, the two flags, and
// aggregate initialisation spreads these over the fields in order. Adding or reordering fields
// here would therefore shift the trailing values of existing rows. In "true, false, true" the
// third value already belongs to the member of OperationRow that follows more.
struct SystemRow {
  Fail fail;
  // Cleared in two rows, VersionSendsMethodAlone and LanSessionRenewalSendsNoSession. It describes
  // the request sent, not whether a session must exist: both rows still run in the suite without a
  // session.
  bool session = true;   // the session token goes along
  // Set for the serial number, sleep state and device task rows, which pass sessionBase().
  // sessionGatedOps() reads it to leave them out. As it comes after session, a row has to spell
  // out session as well to set it.
  bool ownBase = false;  // sent to a base URL of the caller's
};
using OpCase = OperationRow<NetworkSystemManager, SystemRow>;

// Columns in order: name, call, path, method, params, scripted reply, expected result, success
// text, then the SystemRow values. A null method or params means the key is not sent, while "{}"
// means an empty object is. kDataReply in both reply and result columns means the whole reply is
// handed back. Other rows pin conversions: a quota of 2 is 2 × 1024³ = 2147483648 bytes, and with
// 1073741824 used, free is 1073741824 and percent 0.5. A quota of 0 with 500 used gives free 0 and
// percent 0, not a negative figure or a division by zero.
const OpCase kOps[] = {
    // ---- Power, apps, versions and upgrades ----
    {"Reboot", DEVICE_CALL(doOperationDevice(DevicePower::Reboot, done)), "/drvapi/user", "reboot", nullptr,
     kDataReply, kDataReply, "重启成功", withCode("重启失败")},
    {"Halt", DEVICE_CALL(doOperationDevice(DevicePower::Halt, done)), "/drvapi/sys", "halt", nullptr,
     kDataReply, kDataReply, "关机中...", withCode("关机失败")},
    {"SwitchAppOn", DEVICE_CALL(doOperateApp(app("samba", "on"), false, done)), "/drvapi/app", "on",
     R"({"pack":"samba"})", kDataReply, kDataReply, "APP操作成功", withCode("APP操作失败")},
    {"UninstallAppWhateverItsState", DEVICE_CALL(doOperateApp(app("webdav", "on"), true, done)),
     "/drvapi/app", "delete", R"({"pack":"webdav"})", kDataReply, kDataReply, "APP操作成功",
     withCode("APP操作失败")},
    {"SwitchAppWithoutStateSendsNoMethod", DEVICE_CALL(doOperateApp(app("baidu", nullptr), false, done)),
     "/drvapi/app", nullptr, R"({"pack":"baidu"})", kDataReply, kDataReply, "APP操作成功",
     withCode("APP操作失败")},
    {"AppList", DEVICE_CALL(doGetAppsListWithCompletion(done)), "/drvapi/app", "list", nullptr,
     R"({"result":true,"data":[{"pack":"samba","ver":"1.2","name":"Samba","stat":"on","logo":"l","url":"u",
         "candel":1,"canstat":true,"canoff":"0"},{"pack":"dlna"}]})",
     R"([{"pack":"samba","ver":"1.2","name":"Samba","stat":"on","logo":"l","url":"u","candel":true,"canstat":true,
         "canoff":false},
         {"pack":"dlna","ver":null,"name":null,"stat":null,"logo":null,"url":null,"candel":false,"canstat":false,
          "canoff":false}])",
     "获取应用列表成功", withCode("无法获取应用列表")},
    {"AppListWithoutData", DEVICE_CALL(doGetAppsListWithCompletion(done)), "/drvapi/app", "list", nullptr,
     R"({"result":true})", "[]", "获取应用列表成功", withCode("无法获取应用列表")},
    {"AppState", DEVICE_CALL(doGetAppStat(app("samba", "on"), done)), "/drvapi/app", "stat",
     R"({"pack":"samba"})", kDataReply, kData, "成功获取应用状态", withCode("无法获取应用状态")},
    {"SystemState", DEVICE_CALL(doGetSysStateWithCompletion(done)), "/drvapi/v1/sys", "stat", "{}",
     kDataReply, kDataReply, "请求成功", kShortFailed},
    {"CheckForUpgrade", DEVICE_CALL(doTestUpgradeSysWithCompletion(done)), "/drvapi/sys", "upgrade", nullptr,
     kDataReply, kData, "获取系统信息成功", withCode("无法获取系统信息")},
    {"InstallUpgradeGivesAnEmptyObject", DEVICE_CALL(doUpgradeSysWithSysURL("http://fw/x.bin", done)),
     "/drvapi/sys", "install", R"({"online":true,"url":"http://fw/x.bin"})", kDataReply, "{}", "开始系统升级",
     withCode("系统升级失败")},
    {"AutoUpgradeSwitch", DEVICE_CALL(doSwitchAutoUpgradeWithCmd("state", done)), "/drvapi/v1/sys",
     "switchAutoUpgrade", R"({"cmd":"state"})", kDataReply, kData, "请求成功", kShortFailed},
    {"SerialNumberOfTheSessionDevice", DEVICE_CALL(doGetSNWithURL(sessionBase(), done)), "/drvapi/v1/sys",
     "sn", nullptr, kDataReply, kData, "请求成功", kFullFailed, true, true},
    {"VersionSendsMethodAlone", DEVICE_CALL(doGetVersionWithCompletion(done)), "/drvapi/sys", "getversion",
     nullptr, kDataReply, kData, "请求成功", kFullFailed, false},
    {"DeviceLogOn", DEVICE_CALL(doSetDeviceLogWithOption(QJsonValue("on"), done)), "/drvapi/log", "report",
     R"({"enable":"on"})", kDataReply, kData, "请求成功", kFullFailed},
    {"DeviceLogWithoutOption", DEVICE_CALL(doSetDeviceLogWithOption(QJsonValue(), done)), "/drvapi/log",
     "report", nullptr, kDataReply, kData, "请求成功", kFullFailed},
    {"DatabaseStatus", DEVICE_CALL(doGetMysqlStatusWithCompletion(done)), "/drvapi/sys", "mysql",
     R"({"cmd":"status"})", kDataReply, kData, "请求成功", kFullFailed},
    {"DatabaseRebuild", DEVICE_CALL(doRebuildMysqlStatusWithCompletion(done)), "/drvapi/sys", "mysql",
     R"({"cmd":"rebuild"})", kDataReply, kData, "修复成功", kFullFailed},
    // ---- Users, permissions and spaces ----
    {"UsersList", DEVICE_CALL(doGetUsersListWithCompletion(done)), "/drvapi/v1/user", "list", "{}",
     R"({"result":true,"data":[{"uid":"1000","username":null,"type":2,"admin":true},
         {"uid":1001,"username":"bob","nickname":"B","login_at":5,"alias_name":"bb"}]})",
     R"([{"uid":"1000","username":"1000","nickname":null,"type":2,"login_at":0,"alias_name":"","admin":true},
         {"uid":"1001","username":"bob","nickname":"B","type":"absent","login_at":5,"alias_name":"bb",
          "admin":false}])",
     "获取应用列表成功", shortFail("无法获取用户列表")},
    {"UserSpaceBlocks", DEVICE_CALL(doGetUserSpace("1000", done)), "/drvapi/user", "space",
     R"({"username":"1000"})", R"({"result":true,"data":{"space":2,"used":1073741824}})",
     R"({"total":2147483648,"free":1073741824,"used":1073741824,"percent":0.5,"totalSpace":"2.00GB",
         "freeSpace":"1.00GB","usedSpace":"1.00GB"})",
     "获取当前用户空间成功", withCode("获取当前用户空间失败"), true, false, true},
    {"UserSpaceWithoutQuota", DEVICE_CALL(doGetUserSpace("1000", done)), "/drvapi/user", "space",
     R"({"username":"1000"})", R"({"result":true,"data":{"space":0,"used":500}})",
     R"({"total":0,"free":0,"used":500,"percent":0,"totalSpace":"0B","freeSpace":"0B","usedSpace":"500B"})",
     "获取当前用户空间成功", withCode("获取当前用户空间失败"), true, false, true},
    {"TotalSpaceFromDev", DEVICE_CALL(doGetTotalSpace(done)), "/drvapi/sys", "hdsmart", nullptr,
     R"({"result":true,"data":{"dev":{"capacity":1000,"available":250}}})",
     R"([{"total":1000,"free":250,"used":750,"percent":0.75,"totalSpace":"1000B","freeSpace":"250B",
          "usedSpace":"750B"}])",
     "获取Marvek家庭存储空间成功", kSpaceFailed},
    {"TotalSpaceWithoutEntry", DEVICE_CALL(doGetTotalSpace(done)), "/drvapi/sys", "hdsmart", nullptr,
     R"({"result":true,"data":{"vfs":{"blocks":1,"bsize":1}}})", nullptr, "请升级固件版本", kSpaceFailed},
    {"TotalSpaceOfNoCapacity", DEVICE_CALL(doGetTotalSpace(done)), "/drvapi/sys", "hdsmart", nullptr,
     R"({"result":true,"data":{"dev":{"capacity":0,"available":0}}})", nullptr, "", kSpaceFailed},
    {"TotalSpaceWithNullFigure", DEVICE_CALL(doGetTotalSpace(done)), "/drvapi/sys", "hdsmart", nullptr,
     R"({"result":true,"data":{"dev":{"capacity":1000,"available":null}}})", nullptr, "", kSpaceFailed},
    {"ChangeQuota", DEVICE_CALL(doChangeUserSpace("bob", 1.5, done)), "/drvapi/user", "space",
     R"({"username":"bob","space":1.5})", kDataReply, kDataReply, "修改配额成功", withCode("无法修改配额")},
    {"ReadSharingAccount", DEVICE_CALL(doChangeUserPassword(QString(), QString(), done)), "/drvapi/user",
     "samba", "{}", kDataReply, kDataReply, "修改密码成功", withCode("修改密码失败")},
    {"SetSharingPassword", DEVICE_CALL(doChangeUserPassword(QString(), "pw", done)), "/drvapi/user", "samba",
     R"({"password":"pw"})", kDataReply, kDataReply, "修改密码成功", withCode("修改密码失败")},
    {"AddUserReports", DEVICE_CALL(doAddUser("carl", "pw", done)), "/drvapi/user", "add",
     R"({"username":"carl","password":"pw"})", kDataReply, kDataReply, "添加用户成功",
     withCode("添加用户失败")},
    {"DeleteUser", DEVICE_CALL(doDeleteUser("bob", done)), "/drvapi/user", "delete", R"({"username":"bob"})",
     kDataReply, kDataReply, "删除用户成功", fail("删除用户失败", "删除用户失败")},
    {"ClearUsers", DEVICE_CALL(doClearUserWithCompletion(done)), "/drvapi/user", "clear", "{}", kDataReply,
     kDataReply, "删除用户成功", fail("删除用户失败", "删除用户失败")},
    {"HandOverAdminReports", DEVICE_CALL(doModifyAdmin("bob", done)), "/drvapi/user", "admin",
     R"({"username":"bob"})", kDataReply, kDataReply, "修改管理员成功", withCode("修改管理员失败")},
    {"ReadPermissions", DEVICE_CALL(doFetcherUserPermWithUser("bob", QJsonArray{"usbdisk", "share"}, done)),
     "/drvapi/v1/user", "fperm", R"({"cmd":"auth","username":"bob","perm_name":["usbdisk","share"]})",
     kDataReply, kDataReply, "查权限成功", kNoReply},
    {"GrantPermission", DEVICE_CALL(doSetUserPermWithCmd("grant", "rw", "bob", "share", done)),
     "/drvapi/v1/user", "fperm", R"({"cmd":"grant","perm":"rw","username":"bob","perm_name":"share"})",
     kDataReply, kDataReply, "查权限成功", shortFail("查用户权限")},
    {"BanSendsNoPerm", DEVICE_CALL(doSetUserPermWithCmd("ban", "rw", "bob", "share", done)),
     "/drvapi/v1/user", "fperm", R"({"cmd":"ban","username":"bob","perm_name":"share"})", kDataReply,
     kDataReply, "查权限成功", shortFail("查用户权限")},
    {"SetPermissionShort", DEVICE_CALL(doSetUserPermWithCmd("ban", "bob", "usbdisk", done)),
     "/drvapi/v1/user", "fperm", R"({"cmd":"ban","username":"bob","perm_name":"usbdisk"})", kDataReply,
     kDataReply, "查权限成功", kNoReply},
    // ---- File services ----
    {"EjectUsbDisk", DEVICE_CALL(doUmountUSBWithPath("/sata/usb1", done)), "/drvapi/sys", "usbmount",
     R"({"cmd":"umount","path":"/sata/usb1"})", kDataReply, kData, "弹出成功",
     fail("弹出失败-1011", "弹出失败-1001")},
    {"SambaGuestOn", DEVICE_CALL(doOperateSambaOpt(1, done)), "/drvapi/v1/app/samba", "conf",
     R"({"cmd":"guest","guest":"yes"})", kDataReply, kDataReply, "samba设置成功", withCode("samba设置失败")},
    {"SambaGuestRead", DEVICE_CALL(doOperateSambaOpt(-1, done)), "/drvapi/v1/app/samba", "conf",
     R"({"cmd":"guest"})", kDataReply, kDataReply, "samba设置成功", withCode("samba设置失败")},
    {"SambaNameServiceOff", DEVICE_CALL(doOperateSambaCodeOpt(0, done)), "/drvapi/v1/app/samba", "conf",
     R"({"cmd":"nmbd","nmbd":"no"})", kDataReply, kDataReply, "samba设置成功", shortFail("samba设置失败")},
    {"SambaFoldersRead", DEVICE_CALL(doOperateSambaAccessPath(false, true, true, true, done)),
     "/drvapi/v1/app/samba", "conf", R"({"cmd":"visiable"})", kDataReply, kDataReply, "samba请求成功",
     shortFail("samba请求失败")},
    {"SambaFoldersSet", DEVICE_CALL(doOperateSambaAccessPath(true, true, false, true, done)),
     "/drvapi/v1/app/samba", "conf", R"({"cmd":"visiable","dirs":{"usbdisk":0,"download":1,"owapp":1}})",
     kDataReply, kDataReply, "samba请求成功", shortFail("samba请求失败")},
    {"DlnaRescan", DEVICE_CALL(doRescanDLNAWithCompletion(done)), "/drvapi/v1/app/dlna", "rescan", nullptr,
     kDataReply, kDataReply, "dlna请求成功", withCode("dlna请求失败")},
    {"Led", DEVICE_CALL(doOperateLEDWithOpt(QJsonValue("off"), done)), "/drvapi/v1/sys", "led",
     R"({"cmd":"off"})", kDataReply, kDataReply, "LED请求成功", withCode("LED请求失败")},
    // ---- Network, clock and sleep ----
    {"NetworkSettingsEth0", DEVICE_CALL(doGetNetiniWithCompletion(done)), "/drvapi/v1/net", "ifconfig",
     R"({"cmd":"get","iface":"eth0"})", kDataReply, kDataReply, "请求成功", kShortFailed},
    {"WiredInterface", DEVICE_CALL(getNetworkIface("bond0", done)), "/drvapi/v1/net", "getwire",
     R"({"iface":"bond0"})", kDataReply, kData, "请求成功", kNoReply},
    {"SetWiredParams",
     DEVICE_CALL(setNetworkParams(QJsonObject{{"iface", "bond0"}, {"bond-miimon", "100"}}, done)),
     "/drvapi/v1/net", "setwire", R"({"iface":"bond0","bond-miimon":"100"})", kDataReply, kData, "请求成功",
     kNoReply},
    {"SetWiredParamsWithoutDictionary", DEVICE_CALL(setNetworkParams(std::nullopt, done)), "/drvapi/v1/net",
     "setwire", nullptr, kDataReply, kData, "请求成功", kNoReply},
    {"ClockSetWeekZero", DEVICE_CALL(setClockSettingTimeon("08:00", "23:00", 0, done)),
     "/drvapi/v1/app/clock", "setSetting", R"({"time_on":"08:00","time_off":"23:00","week":0})", kDataReply,
     kData, "请求成功", kShortFailed},
    {"ClockGet", DEVICE_CALL(getClockSettingWithCompletion(done)), "/drvapi/v1/app/clock", "getSetting", "{}",
     kDataReply, kData, "请求成功", kShortFailed},
    {"ClockSwitch", DEVICE_CALL(doClockSettingMethod("stat", "clock", done)), "/drvapi/v1/app", "stat",
     R"({"pack":"clock"})", kDataReply, kData, "请求成功", kShortFailed},
    {"SleepStateOfTheSessionDevice", DEVICE_CALL(doSleepOpt("status", sessionBase(), done)),
     "/drvapi/standby", "status", R"({"token":"acc-1"})", kDataReply, kData, "请求成功", kNoReply, true,
     true},
    {"SleepSchedule", DEVICE_CALL(doSetSleepTimeWithStartTime("01:00", "06:00", {1, 2}, done)),
     "/drvapi/standby", "set", R"({"start":"01:00","end":"06:00","repeat":[1,2]})", kDataReply, kData,
     "请求成功", kNoReply},
    {"BaiduAppState", DEVICE_CALL(getBaiduStatusMethod("stat", done)), "/drvapi/v1/app/netdisk/baidu", "stat",
     "{}", kDataReply, kData, "请求成功", kShortFailed},
    {"DiskSleepOnSendsInterval", DEVICE_CALL(pushAppAutoSleepMethod("standby", "on", 30, done)),
     "/drvapi/v1/hd", "standby", R"({"cmd":"on","interval":30})", kDataReply, kData, "请求成功",
     kShortFailed},
    {"DiskSleepOtherCmdSendsNoInterval", DEVICE_CALL(pushAppAutoSleepMethod("standby", "On", 30, done)),
     "/drvapi/v1/hd", "standby", R"({"cmd":"On"})", kDataReply, kData, "请求成功", kShortFailed},
    // ---- Disks and RAID ----
    {"Smart", DEVICE_CALL(doGetHdSmartInfoWithCompletion(done)), "/drvapi/sys", "hdsmart", nullptr,
     kDataReply, kData, "请求成功", kSpaceFailed},
    {"DiskTest", DEVICE_CALL(doHDCheckWithOpt("read", done)), "/drvapi/v1/sys", "disktest",
     R"({"cmd":"read"})", kDataReply, kData, "请求成功", kShortFailed},
    {"RaidProgress", DEVICE_CALL(doCheckHdRaidProgressWithCompletion(done)), "/drvapi/v1/sys", "raidsync",
     nullptr, kDataReply, kData, "请求成功", kShortFailed},
    {"DiskGroups", DEVICE_CALL(doHdGroupInfoWithCompletion(done)), "/drvapi/v1/sys", "hdgroup", "{}",
     kDataReply, kDataReply, "请求成功", shortFail("磁盘组信息获取失败")},
    {"DiskInfo", DEVICE_CALL(doHdInfoWithCompletion(done)), "/drvapi/v1/sys", "hdinfo", nullptr, kDataReply,
     kData, "请求成功", kShortFailed},
    {"UsbList", DEVICE_CALL(getUSBListMethod("usbList", done)), "/drvapi/v1/sys", "usbList", "{}", kDataReply,
     kData, "请求成功", kSpaceFailed},
    // ---- Group spaces ----
    {"GroupList", DEVICE_CALL(getGroupSpaceMethod("group_space", done)), "/drvapi/v1/user", "group_space",
     R"({"cmd":"list","order":"time_desc"})", kDataReply, kData, "请求成功", kSpaceFailed},
    {"GroupAddSendsEmptyDesc", DEVICE_CALL(groupSpaceAddNewMethod("group_space", "team", done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"add","name":"team","desc":""})", kDataReply, kData,
     "请求成功", kSpaceFailed},
    {"GroupRename", DEVICE_CALL(groupSpacrRefreshMethod("group_space", QJsonValue(7), "new", done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"update","gid":7,"name":"new"})", kDataReply, kData,
     "请求成功", kSpaceFailed},
    {"GroupDelete", DEVICE_CALL(groupSpaceDeleteMethod("group_space", QJsonValue("g7"), done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"del","gid":"g7"})", kDataReply, kData, "请求成功",
     kSpaceFailed},
    {"GroupMembers", DEVICE_CALL(getGroupSpacePeopleMethod("group_space", QJsonValue(7), done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"list_member","gid":7})", kDataReply, kData, "请求成功",
     kSpaceFailed},
    {"GroupAddOneMemberAsArray",
     DEVICE_CALL(groupSpaceAddPeppleMethod("group_space", QJsonValue(7), {"bob"}, done)), "/drvapi/v1/user",
     "group_space", R"({"cmd":"add_member","gid":7,"username":["bob"]})", kDataReply, kData, "请求成功",
     kSpaceFailed},
    {"GroupRemoveMember", DEVICE_CALL(groupSpaceDeletePeoleMethod("group_space", QJsonValue(7), "bob", done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"del_member","gid":7,"username":"bob"})", kDataReply, kData,
     "请求成功", kSpaceFailed},
    {"GroupMemberPermission",
     DEVICE_CALL(groupSpacRefreshMemberMethod("group_space", QJsonValue(7), "bob", "rw", done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"up_member","gid":7,"username":"bob","perm":"rw"})",
     kDataReply, kData, "请求成功", kSpaceFailed},
    {"GroupHandOver", DEVICE_CALL(doModifyGroupSpaceAdminPermissionWithGid(QJsonValue(7), "bob", done)),
     "/drvapi/v1/user", "group_space", R"({"cmd":"ch_admin","gid":7,"to_user":"bob"})", kDataReply, kData,
     "请求成功", kShortFailed},
    // ---- Share links, LAN session, device tasks, documents ----
    {"DeviceShareLinks",
     DEVICE_CALL(getNewShareLinkMethod("list", QJsonObject{{"num", 100000}, {"page", 0}}, done)),
     "/drvapi/v1/share", "list", R"({"num":100000,"page":0})", kDataReply, kData, "请求成功", kShortFailed},
    {"LanSessionRenewalSendsNoSession", DEVICE_CALL(doRefreshNativeLoginSessionWithToken("rt-1", done)),
     "/drvapi/v1/auth", "refresh_session", R"({"token":"rt-1"})", kDataReply, kData, "请求成功", kShortFailed,
     false},
    {"DeviceTasksOfTheSessionDevice",
     DEVICE_CALL(doFetcherDeviceTransferTaskWithBaseURL(sessionBase(), done)), "/drvapi/v1/file/task", "todo",
     "{}", R"({"result":true,"data":{"exist":true}})", R"({"exist":true})", "请求成功", kShortFailed, true,
     true},
    {"LanLoginInfo",
     DEVICE_CALL(doOptNativeModelWithParams(QJsonObject{{"cmd", "info"}, {"username", "u1"}}, done)),
     "/drvapi/v1/user", "native", R"({"cmd":"info","username":"u1"})", kDataReply, kData, "请求成功",
     kShortFailed},
    {"LanLoginWithoutParamsSendsEmpty", DEVICE_CALL(doOptNativeModelWithParams(std::nullopt, done)),
     "/drvapi/v1/user", "native", "{}", kDataReply, kData, "请求成功", kShortFailed},
    {"DocumentAddress", DEVICE_CALL(getDocumentAdressFid(QJsonValue(42), done)), "/drvapi/v1/app/wps", "edit",
     R"({"id":42})", R"({"result":true,"data":{"url":"u","token":"t"}})", R"({"url":"u","token":"t"})",
     "请求成功", kShortFailed},
    {"NoDataGivesNothing", DEVICE_CALL(getDocumentAdressFid(QJsonValue(42), done)), "/drvapi/v1/app/wps",
     "edit", R"({"id":42})", R"({"result":true})", kNoData, "请求成功", kShortFailed},
    // The clock, standby and automatic-sleep writes succeed without data too.
    {"ClockScheduleWithoutDataSucceeds", DEVICE_CALL(setClockSettingTimeon("07:00", "22:00", 31, done)),
     "/drvapi/v1/app/clock", "setSetting", R"({"time_on":"07:00","time_off":"22:00","week":31})",
     R"({"result":true})", "null", "请求成功", kShortFailed},
    {"ClockAppWithoutDataSucceeds", DEVICE_CALL(doClockSettingMethod("on", "clock", done)), "/drvapi/v1/app",
     "on", R"({"pack":"clock"})", R"({"result":true})", "null", "请求成功", kShortFailed},
    {"SleepScheduleWithoutDataSucceeds",
     DEVICE_CALL(doSetSleepTimeWithStartTime("23:00", "07:00", {6, 0}, done)), "/drvapi/standby", "set",
     R"({"start":"23:00","end":"07:00","repeat":[6,0]})", R"({"result":true})", "null", "请求成功", kNoReply},
    {"WireSettingsWithoutDataSucceed", DEVICE_CALL(setNetworkParams(QJsonObject{{"iface", "bond0"}}, done)),
     "/drvapi/v1/net", "setwire", R"({"iface":"bond0"})", R"({"result":true})", "null", "请求成功", kNoReply},
    {"DiskSleepOffWithoutDataSucceeds", DEVICE_CALL(pushAppAutoSleepMethod("standby", "off", 30, done)),
     "/drvapi/v1/hd", "standby", R"({"cmd":"off"})", R"({"result":true})", "null", "请求成功", kShortFailed},
};

// Runs each test below once per row of kOps, so a new row gets all four without further code. The
// checks themselves are mostly inherited helpers that read the row through GetParam().
class NetworkSystemManagerTest : public DeviceOperationTest<NetworkSystemManager, SystemRow> {
 protected:
  // The base set-up has to run first, because the lines after it use the user record without a
  // null check. The suite without a session inherits this set-up as well.
  void SetUp() override {
    DeviceOperationTest::SetUp();
    // SleepStateOfTheSessionDevice expects exactly this token among its parameters
    // ({"token":"acc-1"}), so the two values must change together.
    DRVGlobalInfo::getGlobalUserInfo()->setAccess_token(QStringLiteral("acc-1"));
    // A recognisable non-zero lifetime. Later tests compare against it: it must still be 7200
    // after ordinary device errors and must have dropped to 0 once the session has expired.
    DRVGlobalInfo::getGlobalUserInfo()->setAccessTokenExpiredTime(7200);
  }
};

TEST_P(NetworkSystemManagerTest, SendsItsRequestAndDecodesTheReply) {
  // The row is the whole specification of this test. For Reboot that means path "/drvapi/user",
  // method "reboot" and no params going out, then the reply handed back unchanged with the text
  // "重启成功".
  expectTheRowsExchange();
}

// Every operation is run against every error reply, since the error lookup should give the same
// text whichever operation received it. No row's own failure text plays a part here.
TEST_P(NetworkSystemManagerTest, DeviceErrorsReadThroughTheSystemTable) {
  struct ErrorCase {
    const char *reply;
    const char *text;
  };
  // The cases fix the order of the lookup. A numeric code found in the table wins over the reply's
  // message, so -40002 with "m" reads "参数错误". A code outside the table falls back to the message,
  // and to an empty text if there is none. The code must be a number: "-40002" as a string is not
  // matched and its message "as text" is shown. A reply with no error object also gives an empty
  // text.
  const ErrorCase cases[] = {
      {R"({"result":false,"error":{"code":-40002,"msg":"m"}})", "参数错误"},
      {R"({"result":false,"error":{"code":-41010}})", "用户群组数量超过上限（最多20个）"},
      // Codes without a message of their own read as their number.
      {R"({"result":false,"error":{"code":-40010}})", "-40010"},
      {R"({"result":false,"error":{"code":-43007}})", "-43007"},
      {R"({"result":false,"error":{"code":-43012,"msg":"m"}})", "-43012"},
      {R"({"result":false,"error":{"code":-43014}})", "-43014"},
      {R"({"result":false,"error":{"code":"-40002","msg":"as text"}})", "as text"},
      {R"({"result":false,"error":{"code":-49999,"msg":"unknown"}})", "unknown"},
      {R"({"result":false,"error":{"code":-49999}})", ""},
      {R"({"result":false})", ""},
  };
  for (const ErrorCase &c : cases) {
    // All replies share the same two expectations, so the trace is what tells a failing one from
    // the others. The checks are EXPECT ones, which lets the loop go on to the remaining replies
    // after a failure.
    SCOPED_TRACE(c.reply);
    // A new capture for each reply, so that a result or text left by the previous one can't
    // satisfy the checks.
    DeviceCapture got;
    runWithReply(got, Reply::json(QByteArray(c.reply)));
    EXPECT_FALSE(got.result.has_value());
    EXPECT_EQ(got.text, QString::fromUtf8(c.text));
  }
  // Checked after the loop, so it covers all ten replies together: none of them may be taken for
  // an expired session, not even -40002, the neighbour of the expiry code -40001.
  EXPECT_EQ(refreshes(), 0);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->accessTokenExpiredTime(), 7200);
}

// Code -40001 is the one device error that also changes the session, so this test checks the side
// effects as well as the text.
TEST_P(NetworkSystemManagerTest, ExpiredSessionExpiresTheTokenAndAsksForARefresh) {
  // An HTTP error whose body is a device reply takes the reply branch, except
  // for the user deletion, which reads the transport error first.
  DeviceCapture got;
  // The status 500 is deliberate: it makes the reply both a transport error and a readable device
  // error, which shows which of the two an operation looks at first.
  runWithReply(got, Reply::json(QByteArray(R"({"result":false,"error":{"code":-40001}})"), 500));
  EXPECT_FALSE(got.result.has_value());
  // Wrapping the name in std::string makes this a comparison of characters, where two C strings
  // would be compared by address. ClearUsers has the same failure texts as DeleteUser but is not
  // excepted, so it is expected to read the reply and ask for the refresh.
  if (std::string(GetParam().name) == "DeleteUser") {
    EXPECT_EQ(got.text, QStringLiteral("删除用户失败"));
    // Leaves before the session checks, because this operation reports its bad-status text and
    // never gets to the -40001 in the body.
    return;
  }
  EXPECT_EQ(got.text, QStringLiteral("token失效正在刷新，稍候重试"));
  // Exactly one refresh is expected for the single expired reply.
  EXPECT_EQ(refreshes(), 1);
  // SetUp stored 7200, so a 0 here can only come from handling the reply.
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->accessTokenExpiredTime(), 0);
}

// The counterpart of the device error test: here no device reply decides the text, so each
// operation's own wording shows. Reboot must give "重启失败,-1011" and "重启失败,-1001",
// SambaNameServiceOff "samba设置失败" and "请求超时".
TEST_P(NetworkSystemManagerTest, TransportFailureReadsInTheOperationsForm) {
  expectTransportFailures(GetParam().more.fail.badStatus, GetParam().more.fail.timeout);
}

// The operations sent to the device's own base URL, less those whose
// firmware test answers first (NetworkSystemManagerGateTest).
std::vector<OpCase> sessionGatedOps() {
  // Built by exclusion, so a row added to kOps joins the suite without a session by default. An
  // operation that answers in some other way when there is no session has to be excluded here.
  std::vector<OpCase> out;
  for (const OpCase &op : kOps) {
    const std::string name = op.name;
    // The three names must match their rows in kOps exactly. If one of those rows is renamed,
    // nothing fails to compile; the row simply passes the filter and is run without a session.
    // SambaNameServiceOff and the two SambaFolders rows are not excluded.
    if (op.more.ownBase || name == "SambaGuestOn" || name == "SambaGuestRead" || name == "DlnaRescan")
      continue;
    out.push_back(op);
  }
  return out;
}

// Adds nothing to its parent but a separate suite name, which lets it be instantiated with a
// different list of rows. GoogleTest ties each TEST_P to the suite it names, so the parent's four
// tests are not repeated here.
class NetworkSystemManagerWithoutSessionTest : public NetworkSystemManagerTest {};

TEST_P(NetworkSystemManagerWithoutSessionTest, CompletesAtOnceAndSendsNothing) {
  DeviceCapture got;
  runWithoutSession(got);
  EXPECT_FALSE(got.result.has_value());
  // One text holds for all gated operations, whatever their row says about failures: Reboot gives
  // "请求异常" here, not its own "重启失败".
  EXPECT_EQ(got.text, QStringLiteral("请求异常"));
}

// The last argument names each instance after its row, as in
// Operations/NetworkSystemManagerTest.SendsItsRequestAndDecodesTheReply/Reboot. GoogleTest accepts
// only letters, digits and underscores in such names and requires them to be unique, so row names
// can't contain spaces or be repeated.
INSTANTIATE_TEST_SUITE_P(Operations, NetworkSystemManagerTest, ::testing::ValuesIn(kOps),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Operations, NetworkSystemManagerWithoutSessionTest,
                         ::testing::ValuesIn(sessionGatedOps()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
