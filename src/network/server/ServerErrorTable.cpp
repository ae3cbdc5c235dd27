/*
 * Turns numeric error codes into display texts and lends out the same constant rows for walking.
 * The rows live as long as the process, so the span stays valid, and the class method only
 * forwards to the free function.
 */
#include "network/server/ServerErrorTable.h"

#include "network/server/DRVNetworkServerManager.h"

#include <array>

namespace {

// The size must match the number of rows: more rows do not compile, and a larger size adds rows
// with code 0 and a null text.
constexpr std::array<ServerErrorRow, 34> kRows{{
    {-48013, "超过每个设备能绑定最大用户数限制"},
    {-48012, "超过每个用户能绑定最大设备数限制"},
    {-48011, "设备未注册到百度网盘"},
    {-48003, "设备未绑定百度网盘"},
    {-48002, "设备已绑定百度网盘"},
    {-47005, "摄像机PIN码错误"},
    {-47004, "用户未绑定该摄像机"},
    {-47003, "授权过期，请重新授权登录 (-47003)"},
    {-47001, "返回的未知错误"},
    {-46001, "请求失败（服务器返回错误）"},
    {-45008, "设备用户数量已达上限"},
    {-45007, "-45007"},
    {-45006, "无效的设备SN"},
    {-45005, "设备离线"},
    {-45004, "设备不存在"},
    {-45002, "设备已被其他用户绑定"},
    {-45001, "设备已存在"},
    {-41031, "-41031"},
    {-41012, "被邀请用户已在设备上"},
    {-41011, "邀请码已被使用"},
    {-41010, "二维码已失效"},
    {-41005, "用户被邀请但未注册"},
    {-41004, "验证码错误"},
    {-41003, "用户已存在"},
    {-41002, "用户密码错误"},
    {-41001, "用户不存在"},
    {-40030, "请求太频繁"},
    {-40010, "硬盘未格式化"},
    {-40008, "请求超时"},
    {-40006, "链接已过期"},
    {-40003, "权限拒绝"},
    {-40002, "参数错误"},
    {-40001, "token失效，请重新登录账号"},
    {-40000, "请求失败（无法确定原因）"},
}};

}  // namespace

std::span<const ServerErrorRow> serverErrorTable() {
  return kRows;
}

QString serverErrorMessage(qint64 code) {
  // A linear search, so row order does not matter while codes are unique: -45005 gives 设备离线, and
  // -45003 matches no row and gives empty text.
  for (const ServerErrorRow &row : kRows) {
    if (row.code == code) return QString::fromUtf8(row.text);
  }
  return QString();
}

// The class's own name for the lookup, which the reply rules and the screens call.
QString DRVNetworkServerManager::getErrorMessageWithErr(qint64 code) {
  return serverErrorMessage(code);
}
